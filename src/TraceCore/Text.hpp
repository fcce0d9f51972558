#pragma once
// Text rules shared by the core and the application: user-perceived character counts,
// hexadecimal digits (fullwidth forms included), canonical equivalence, case-insensitive
// containment, and numbers written with "." whatever the process locale.
#include <cstdint>
#include <string>
#include <string_view>

namespace TraceCore::Text {

// Every byte is below 0x80. Senders write ASCII, and the rules here skip ICU for it.
bool ascii(std::string_view text) noexcept;

// Extended grapheme clusters; ASCII text is counted without ICU.
std::size_t characters(std::string_view utf8);
bool validUtf8(std::string_view bytes) noexcept;
// Every character is 0-9, a-f, A-F or one of their fullwidth forms.
bool hexDigits(std::string_view utf8);
// True when the text contains a character whose first scalar has the White_Space property.
bool containsWhiteSpace(std::string_view utf8);
// Canonical equivalence (NFD comparison); plain byte equality for ASCII.
bool canonicallyEqual(std::string_view a, std::string_view b);
// Whether a text contains a typed text, as the search and filter fields test it: letter
// case is ignored (Unicode simple case folding), canonically equivalent spellings are the
// same ("cafe" with a combining acute finds "café"), and a match begins and ends between
// user-perceived characters ("o" does not find "ö"). The typed text is used as it is, not
// trimmed; an empty one is found in every text. Text of ASCII and characters that stand
// alone (the routes' middle dot) is compared byte by byte.
class Matcher {
public:
    explicit Matcher(std::string_view typed);
    bool empty() const noexcept { return folded_.empty(); }
    bool matches(std::string_view utf8) const;
    // The general comparison that matches() shortens for plain text, character by
    // character through ICU; public so that the two can be held side by side.
    bool matchesByCharacters(std::string_view utf8) const;

private:
    std::string folded_;     // the typed text decomposed and folded, as UTF-8
    std::u16string folded16_;  // the same, as UTF-16
};

// printf("%.Nf") with "." as separator and no grouping, in every locale.
std::string fixed(double value, int decimals);
// The first `count` characters (grapheme clusters) of the text.
std::string prefix(std::string_view utf8, std::size_t count);

}  // namespace TraceCore::Text
