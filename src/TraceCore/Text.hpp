#pragma once
// Text rules shared by the core and the application: user-perceived character counts,
// hexadecimal digits (fullwidth forms included), canonical equivalence, and numbers
// written with "." whatever the process locale.
#include <cstdint>
#include <string>
#include <string_view>

namespace TraceCore::Text {

// Extended grapheme clusters; ASCII text is counted without ICU.
std::size_t characters(std::string_view utf8);
bool validUtf8(std::string_view bytes) noexcept;
// Every character is 0-9, a-f, A-F or one of their fullwidth forms.
bool hexDigits(std::string_view utf8);
// True when the text contains a character whose first scalar has the White_Space property.
bool containsWhiteSpace(std::string_view utf8);
// Canonical equivalence (NFD comparison); plain byte equality for ASCII.
bool canonicallyEqual(std::string_view a, std::string_view b);
// printf("%.Nf") with "." as separator and no grouping, in every locale.
std::string fixed(double value, int decimals);
// The first `count` characters (grapheme clusters) of the text.
std::string prefix(std::string_view utf8, std::size_t count);

}  // namespace TraceCore::Text
