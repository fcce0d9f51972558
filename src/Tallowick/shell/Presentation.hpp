#pragma once
// How durations and spans read on every screen, in notification texts and in the
// performance report. Plain text only (UTF-8), so the shell can use it without a GUI.
#include <string>
#include <string_view>

#include "TraceCore/Span.hpp"

// Microseconds as "12.3 ms", "999 µs", "100 ms" or "1.00 s"; "." as decimal separator
// in every locale, no grouping, a leading "-" for negative values.
std::string elapsed(double microseconds);

// Display name of a kind: "Request", "HTTP client", "Database", ...
std::string_view kindLabel(TraceCore::Kind kind) noexcept;
// Symbol name of a kind's icon ("square.stack.3d.up", ...), for symbol() of the look.
std::string_view kindSymbol(TraceCore::Kind kind) noexcept;

// "JOB" for a job; otherwise the name up to its first space, or the whole name.
std::string spanMethod(const TraceCore::Span& span);
// The whole name of a job; otherwise everything after the first space (more spaces
// included), or nothing when the name has no space.
std::string spanPath(const TraceCore::Span& span);
// The method as the method badge shows it: its first nine characters.
std::string methodBadgeText(const TraceCore::Span& span);

// Palette entries a span can be drawn in, so Qt-free code can name them too.
enum class Tone { ocean, plum, honey, sea, good, failure };
// failure for a failed status (0, or 400 and above), else the kind's colour.
Tone spanTone(const TraceCore::Span& span) noexcept;
// good for GET/HEAD, ocean for POST, failure for DELETE, honey for PUT/PATCH, else plum;
// compared exactly (case-sensitive).
Tone methodTone(const TraceCore::Span& span);
