#include "TraceCore/Text.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <simdjson.h>

#include <array>
#include <charconv>
#include <memory>
#include <system_error>

namespace TraceCore::Text {

namespace {

// Senders write ASCII; everything below skips ICU for it. Written as one OR so that the
// compiler can vectorise it.
bool ascii(std::string_view text) noexcept {
    unsigned char bits = 0;
    for (char c : text) bits |= static_cast<unsigned char>(c);
    return bits < 0x80;
}

// One character iterator per thread: creating one loads rule data and costs far more
// than a count.
icu::BreakIterator* clusters() {
    thread_local std::unique_ptr<icu::BreakIterator> iterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::BreakIterator> made(
            icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status)) made.reset();
        return made;
    }();
    return iterator.get();
}

// Points the thread's character iterator at UTF-8 text without copying it; the text must
// outlive the use of the iterator.
class ClusterScan {
public:
    explicit ClusterScan(std::string_view utf8) : iterator_(clusters()) {
        if (!iterator_) return;
        UErrorCode status = U_ZERO_ERROR;
        utext_openUTF8(&text_, utf8.data(), static_cast<int64_t>(utf8.size()), &status);
        if (U_FAILURE(status)) {
            iterator_ = nullptr;
            return;
        }
        iterator_->setText(&text_, status);
        if (U_FAILURE(status)) iterator_ = nullptr;
    }
    ~ClusterScan() { utext_close(&text_); }
    ClusterScan(const ClusterScan&) = delete;
    ClusterScan& operator=(const ClusterScan&) = delete;

    bool ready() const noexcept { return iterator_ != nullptr; }
    icu::BreakIterator& iterator() noexcept { return *iterator_; }

private:
    icu::BreakIterator* iterator_;
    UText text_ = UTEXT_INITIALIZER;
};

// Code points, for the rare case that ICU's iterator is unavailable.
std::size_t scalars(std::string_view utf8) {
    std::size_t count = 0;
    int32_t i = 0;
    const auto length = static_cast<int32_t>(utf8.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        (void)c;
        ++count;
    }
    return count;
}

constexpr bool hexScalar(UChar32 c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') ||
           (c >= 0xFF10 && c <= 0xFF19) || (c >= 0xFF21 && c <= 0xFF26) || (c >= 0xFF41 && c <= 0xFF46);
}

bool asciiSpace(char c) noexcept {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

}  // namespace

std::size_t characters(std::string_view utf8) {
    if (ascii(utf8)) {
        // Every ASCII character is its own cluster except CR LF, which is one.
        std::size_t count = utf8.size();
        for (std::size_t i = 1; i < utf8.size(); ++i) {
            if (utf8[i] == '\n' && utf8[i - 1] == '\r') --count;
        }
        return count;
    }
    ClusterScan scan(utf8);
    if (!scan.ready()) return scalars(utf8);
    std::size_t count = 0;
    auto& iterator = scan.iterator();
    iterator.first();
    while (iterator.next() != icu::BreakIterator::DONE) ++count;
    return count;
}

bool validUtf8(std::string_view bytes) noexcept {
    return simdjson::validate_utf8(bytes.data(), bytes.size());
}

// A table rather than comparisons: digits and letters alternate at random in ids, and a
// branch on which of the two a byte is would be mispredicted half the time.
constexpr auto asciiHexTable = [] {
    std::array<unsigned char, 256> table{};
    for (int c = 0; c < 0x80; ++c) table[static_cast<std::size_t>(c)] = hexScalar(c) ? 1 : 0;
    return table;
}();

inline bool asciiHex(unsigned char c) noexcept { return asciiHexTable[c] != 0; }

bool hexDigits(std::string_view utf8) {
    // Ids are checked by the thousand, and senders write ASCII digits.
    unsigned char all = 1;
    for (char c : utf8) all &= asciiHexTable[static_cast<unsigned char>(c)];
    if (all) return true;
    if (ascii(utf8)) return false;
    std::size_t start = 0;
    while (asciiHex(static_cast<unsigned char>(utf8[start]))) ++start;
    // A character made of several scalars has a non-digit among them, so testing every
    // scalar decides the same as testing every character.
    auto i = static_cast<int32_t>(start);
    const auto length = static_cast<int32_t>(utf8.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    while (i < length) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || !hexScalar(c)) return false;
    }
    return true;
}

bool containsWhiteSpace(std::string_view utf8) {
    if (ascii(utf8)) {
        for (char c : utf8) {
            if (asciiSpace(c)) return true;
        }
        return false;
    }
    const auto length = static_cast<int32_t>(utf8.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    ClusterScan scan(utf8);
    if (!scan.ready()) {
        for (int32_t i = 0; i < length;) {
            UChar32 c;
            U8_NEXT(bytes, i, length, c);
            if (c >= 0 && u_isUWhiteSpace(c)) return true;
        }
        return false;
    }
    // Only the first scalar of each character counts (a space after a prepended mark is
    // part of that mark's character).
    auto& iterator = scan.iterator();
    for (int32_t at = iterator.first(); at != icu::BreakIterator::DONE && at < length; at = iterator.next()) {
        int32_t i = at;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c >= 0 && u_isUWhiteSpace(c)) return true;
    }
    return false;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) return true;
    // Non-ASCII text can still be equivalent to ASCII text (the Kelvin sign decomposes
    // to K), so only two ASCII texts are decided by their bytes.
    if (ascii(a) && ascii(b)) return false;
    if (!validUtf8(a) || !validUtf8(b)) return false;
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || !nfd) return false;
    icu::UnicodeString left = nfd->normalize(icu::UnicodeString::fromUTF8(a), status);
    icu::UnicodeString right = nfd->normalize(icu::UnicodeString::fromUTF8(b), status);
    if (U_FAILURE(status)) return false;
    return left == right;
}

std::string fixed(double value, int decimals) {
    if (decimals < 0) decimals = 0;
    // The largest double has 309 integral digits; sign, point and decimals come on top.
    std::string text(320 + static_cast<std::size_t>(decimals), '\0');
    auto result = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) return {};
    text.resize(static_cast<std::size_t>(result.ptr - text.data()));
    return text;
}

std::string prefix(std::string_view utf8, std::size_t count) {
    if (ascii(utf8)) {
        std::size_t i = 0;
        for (std::size_t taken = 0; taken < count && i < utf8.size(); ++taken) {
            i += (utf8[i] == '\r' && i + 1 < utf8.size() && utf8[i + 1] == '\n') ? 2 : 1;
        }
        return std::string(utf8.substr(0, i));
    }
    if (count == 0) return {};
    ClusterScan scan(utf8);
    if (!scan.ready()) return std::string(utf8);
    auto& iterator = scan.iterator();
    iterator.first();
    int32_t end = iterator.next(static_cast<int32_t>(std::min<std::size_t>(count, INT32_MAX)));
    if (end == icu::BreakIterator::DONE) return std::string(utf8);
    return std::string(utf8.substr(0, static_cast<std::size_t>(end)));
}

}  // namespace TraceCore::Text
