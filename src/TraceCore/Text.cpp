#include "TraceCore/Text.hpp"

#include <unicode/brkiter.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <simdjson.h>

#include <algorithm>
#include <array>
#include <bitset>
#include <charconv>
#include <memory>
#include <system_error>
#include <vector>

namespace TraceCore::Text {

// Written as one OR so that the compiler can vectorise it.
bool ascii(std::string_view text) noexcept {
    unsigned char bits = 0;
    for (char c : text) bits |= static_cast<unsigned char>(c);
    return bits < 0x80;
}

namespace {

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

// ---- case-insensitive containment ----------------------------------------------------

namespace {

const icu::Normalizer2* decomposition() {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
    return U_SUCCESS(status) ? nfd : nullptr;
}

UChar32 folded(UChar32 c) { return u_foldCase(c, U_FOLD_CASE_DEFAULT); }

// The form in which two spellings compare: decomposed, case folded, and decomposed again
// (folding can turn a mark into a letter that sorts differently among its neighbours).
icu::UnicodeString matchingForm(const icu::UnicodeString& text) {
    const icu::Normalizer2* nfd = decomposition();
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString decomposed = nfd ? nfd->normalize(text, status) : text;
    if (U_FAILURE(status)) decomposed = text;
    icu::UnicodeString result;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        result.append(folded(c));
        i += U16_LENGTH(c);
    }
    status = U_ZERO_ERROR;
    if (nfd && !nfd->isNormalized(result, status) && U_SUCCESS(status)) {
        icu::UnicodeString again = nfd->normalize(result, status);
        if (U_SUCCESS(status)) result = std::move(again);
    }
    return result;
}

// A character that stands alone in every text: unchanged by decomposition and by case
// folding, and never joined to a neighbour into one user-perceived character. Between
// such characters and ASCII, every character is one code point (but CR LF), so text
// made of them compares byte by byte.
bool standsAlone(UChar32 c) {
    const icu::Normalizer2* nfd = decomposition();
    return nfd && folded(c) == c && nfd->isInert(c) &&
           u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_OTHER;
}

bool standsAloneCached(UChar32 c) {
    // The basic plane is asked once per character; the others are rare enough to ask ICU.
    static const std::bitset<0x10000> basic = [] {
        std::bitset<0x10000> table;
        for (UChar32 code = 0x80; code < 0x10000; ++code) table[static_cast<std::size_t>(code)] = standsAlone(code);
        return table;
    }();
    return c < 0x10000 ? basic[static_cast<std::size_t>(c)] : standsAlone(c);
}

// Valid UTF-8 of ASCII and characters that stand alone.
bool plain(std::string_view utf8) {
    if (ascii(utf8)) return true;
    const auto length = static_cast<int32_t>(utf8.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(utf8.data());
    for (int32_t i = 0; i < length;) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || !standsAloneCached(c)) return false;
    }
    return true;
}

char lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether a byte range of the text begins or ends inside CR LF, the one pair of plain
// characters that is a single user-perceived character.
bool splitsLineBreak(std::string_view text, std::size_t begin, std::size_t end) noexcept {
    const auto crlf = [&](std::size_t at) { return at > 0 && at < text.size() && text[at - 1] == '\r' && text[at] == '\n'; };
    return crlf(begin) || crlf(end);
}

}  // namespace

Matcher::Matcher(std::string_view typed) {
    if (typed.empty()) return;
    if (ascii(typed)) {
        folded_.assign(typed);
        for (char& c : folded_) c = lower(c);
        folded16_.assign(folded_.begin(), folded_.end());
        return;
    }
    const icu::UnicodeString form =
        matchingForm(icu::UnicodeString::fromUTF8(icu::StringPiece(typed.data(), static_cast<int32_t>(typed.size()))));
    form.toUTF8String(folded_);
    folded16_.assign(form.getBuffer(), static_cast<std::size_t>(form.length()));
}

bool Matcher::matches(std::string_view utf8) const {
    if (folded_.empty()) return true;
    if (!plain(utf8)) return matchesByCharacters(utf8);
    // Plain text is its own decomposition, and ASCII folds to lower case, so the typed
    // text's form is looked for byte by byte.
    const auto same = [](char a, char b) { return lower(a) == b; };
    for (auto at = utf8.begin();; ++at) {
        at = std::search(at, utf8.end(), folded_.begin(), folded_.end(), same);
        if (at == utf8.end()) return false;
        const auto begin = static_cast<std::size_t>(at - utf8.begin());
        if (!splitsLineBreak(utf8, begin, begin + folded_.size())) return true;
    }
}

bool Matcher::matchesByCharacters(std::string_view utf8) const {
    if (folded16_.empty()) return true;
    const icu::UnicodeString text =
        icu::UnicodeString::fromUTF8(icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
    // The text's form, built one user-perceived character at a time, with the offsets in
    // it where a character ends: a match must start and end on one of them.
    icu::UnicodeString form;
    std::vector<bool> edge(1, true);
    const auto append = [&](const icu::UnicodeString& piece) {
        form.append(piece);
        edge.resize(static_cast<std::size_t>(form.length()) + 1, false);
        edge.back() = true;
    };
    const auto appendCharacter = [&](int32_t begin, int32_t end) {
        const icu::UnicodeString piece = text.tempSubStringBetween(begin, end);
        const UChar32 first = piece.char32At(0);
        if (U16_LENGTH(first) == piece.length() && (first < 0x80 || standsAloneCached(first)))
            append(icu::UnicodeString(folded(first)));
        else
            append(matchingForm(piece));
    };
    icu::BreakIterator* iterator = clusters();
    if (iterator) {
        iterator->setText(text);
        int32_t begin = iterator->first();
        for (int32_t end = iterator->next(); end != icu::BreakIterator::DONE; begin = end, end = iterator->next())
            appendCharacter(begin, end);
    } else {
        for (int32_t i = 0; i < text.length();) {
            const int32_t next = text.moveIndex32(i, 1);
            appendCharacter(i, next);
            i = next;
        }
    }
    const icu::UnicodeString needle(false, folded16_.data(), static_cast<int32_t>(folded16_.size()));
    for (int32_t at = form.indexOf(needle); at >= 0; at = form.indexOf(needle, at + 1)) {
        if (edge[static_cast<std::size_t>(at)] && edge[static_cast<std::size_t>(at + needle.length())]) return true;
    }
    return false;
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
