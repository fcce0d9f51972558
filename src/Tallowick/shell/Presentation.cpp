#include "shell/Presentation.hpp"

#include "TraceCore/Text.hpp"

#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

using TraceCore::Kind;
using TraceCore::Span;
using TraceCore::Text::ascii;
using TraceCore::Text::fixed;

namespace {

// Byte offsets where the user-perceived characters of the text end, in order.
std::vector<std::size_t> characterEnds(std::string_view utf8) {
    std::vector<std::size_t> ends;
    if (ascii(utf8)) {
        // In ASCII only CR LF joins two bytes into one character.
        for (std::size_t i = 0; i < utf8.size(); ++i) {
            if (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') ++i;
            ends.push_back(i + 1);
        }
        return ends;
    }
    UErrorCode status = U_ZERO_ERROR;
    // One iterator per thread: creating one loads the rules, which costs far more than a split.
    thread_local std::unique_ptr<icu::BreakIterator> iterator(
        icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (!iterator) {
        for (std::size_t i = 0; i < utf8.size(); ++i) ends.push_back(i + 1);
        return ends;
    }
    status = U_ZERO_ERROR;
    UText* text = utext_openUTF8(nullptr, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
    if (U_FAILURE(status)) {
        utext_close(text);
        for (std::size_t i = 0; i < utf8.size(); ++i) ends.push_back(i + 1);
        return ends;
    }
    iterator->setText(text, status);
    for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; end = iterator->next())
        ends.push_back(static_cast<std::size_t>(end));
    // The iterator keeps only a shallow clone that is replaced on the next setText.
    utext_close(text);
    return ends;
}

struct Split {
    std::size_t methodEnd;        // bytes of the method word
    std::optional<std::size_t> pathStart;  // none when the name has no space character
};

// The first character that is exactly one space separates the method from the path; a
// space joined with a following combining mark is another character and does not count.
Split split(std::string_view name) {
    if (ascii(name)) {
        auto space = name.find(' ');
        if (space == std::string_view::npos) return {name.size(), std::nullopt};
        return {space, space + 1};
    }
    std::size_t begin = 0;
    for (std::size_t end : characterEnds(name)) {
        if (name.substr(begin, end - begin) == " ") return {begin, end};
        begin = end;
    }
    return {name.size(), std::nullopt};
}

}  // namespace

std::string elapsed(double microseconds) {
    if (microseconds >= 1'000'000) return fixed(microseconds / 1'000'000, 2) + " s";
    if (microseconds > 0 && microseconds < 1000) return fixed(microseconds, 0) + " \u00B5s";
    // 1 ms up to a second, and zero, negative and not-a-number values; the format is
    // chosen on the raw value, so 99,999 µs reads "100.0 ms".
    return fixed(microseconds / 1000, microseconds >= 100'000 ? 0 : 1) + " ms";
}

std::string_view kindLabel(Kind kind) noexcept {
    switch (kind) {
    case Kind::request: return "Request";
    case Kind::http: return "HTTP client";
    case Kind::sql: return "Database";
    case Kind::boot: return "Startup";
    case Kind::cache: return "Cache";
    case Kind::redis: return "Redis";
    case Kind::job: return "Queue job";
    case Kind::middleware: return "Middleware";
    case Kind::event: return "Event";
    case Kind::view: return "View";
    case Kind::livewire: return "Livewire";
    }
    return "Request";
}

std::string_view kindSymbol(Kind kind) noexcept {
    switch (kind) {
    case Kind::request: return "square.stack.3d.up";
    case Kind::http: return "arrow.up.right";
    case Kind::sql: return "cylinder.split.1x2";
    case Kind::boot: return "bolt";
    case Kind::cache: return "archivebox";
    case Kind::redis: return "square.stack";
    case Kind::job: return "shippingbox";
    case Kind::middleware: return "square.3.layers.3d";
    case Kind::event: return "bolt.horizontal";
    case Kind::view: return "rectangle.on.rectangle";
    case Kind::livewire: return "bolt.circle";
    }
    return "square.stack.3d.up";
}

std::string spanMethod(const Span& span) {
    if (span.kind == Kind::job) return "JOB";
    return std::string(span.name.substr(0, split(span.name).methodEnd));
}

std::string spanPath(const Span& span) {
    if (span.kind == Kind::job) return span.name.str();
    auto parts = split(span.name);
    if (!parts.pathStart) return {};
    return std::string(span.name.substr(*parts.pathStart));
}

std::string methodBadgeText(const Span& span) {
    return TraceCore::Text::prefix(spanMethod(span), 9);
}

Tone spanTone(const Span& span) noexcept {
    if (span.failed()) return Tone::failure;
    switch (span.kind) {
    case Kind::request:
    case Kind::view: return Tone::ocean;
    case Kind::sql:
    case Kind::event: return Tone::honey;
    case Kind::boot:
    case Kind::middleware: return Tone::sea;
    case Kind::cache: return Tone::good;
    case Kind::redis: return Tone::failure;
    case Kind::http:
    case Kind::job:
    case Kind::livewire: return Tone::plum;
    }
    return Tone::plum;
}

Tone methodTone(const Span& span) {
    std::string method = spanMethod(span);
    if (method == "GET" || method == "HEAD") return Tone::good;
    if (method == "POST") return Tone::ocean;
    if (method == "DELETE") return Tone::failure;
    if (method == "PUT" || method == "PATCH") return Tone::honey;
    return Tone::plum;
}
