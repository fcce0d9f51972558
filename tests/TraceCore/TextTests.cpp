#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>

#include "TraceCore/Text.hpp"

using namespace TraceCore;

namespace {

TEST(Text, CountsUserPerceivedCharacters) {
    const std::pair<std::string_view, std::size_t> cases[] = {
        {"", 0},
        {"abc", 3},
        {"a\r\nb", 3},                    // CR LF is one character
        {"\n\r", 2},                      // LF CR is two
        {"caf\u00E9", 4},                 // precomposed
        {"cafe\u0301", 4},                // combining accent
        {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},  // one family
        {"\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 2},      // two flags
        {"\uD55C\uAD6D\uC5B4", 3},        // Hangul syllables
        {"\u1100\u1161\u11A8", 1},        // one syllable from conjoining jamo
        {"\u0600 ", 1},                   // a prepended mark joins what follows
    };
    for (auto [text, count] : cases) EXPECT_EQ(Text::characters(text), count) << text;
}

TEST(Text, CountsBrokenUtf8WithoutFailing) {
    EXPECT_GE(Text::characters("a\xFF\xFE" "b"), 3u);
    EXPECT_LE(Text::characters("a\xFF\xFE" "b"), 4u);
}

TEST(Text, ValidatesUtf8) {
    EXPECT_TRUE(Text::validUtf8(""));
    EXPECT_TRUE(Text::validUtf8("caf\u00E9 \U0001F600"));
    EXPECT_FALSE(Text::validUtf8("\xC3\x28"));
    EXPECT_FALSE(Text::validUtf8("\xED\xA0\x80"));  // surrogate
    EXPECT_FALSE(Text::validUtf8("\xC0\xAF"));      // overlong
    EXPECT_FALSE(Text::validUtf8("\xE2\x82"));      // truncated
}

TEST(Text, HexDigitsIncludeFullwidthForms) {
    EXPECT_TRUE(Text::hexDigits("0123456789abcdefABCDEF"));
    EXPECT_TRUE(Text::hexDigits("\uFF10\uFF19\uFF21\uFF26\uFF41\uFF46"));
    EXPECT_FALSE(Text::hexDigits("g"));
    EXPECT_FALSE(Text::hexDigits("\uFF27"));    // fullwidth G
    EXPECT_FALSE(Text::hexDigits("\uFF47"));    // fullwidth g
    EXPECT_FALSE(Text::hexDigits("\u0660"));    // Arabic-Indic zero
    EXPECT_FALSE(Text::hexDigits("a\u0301"));   // a digit with a mark is another character
    EXPECT_FALSE(Text::hexDigits("a\xFF"));
    EXPECT_FALSE(Text::hexDigits("a b"));
}

TEST(Text, FindsWhiteSpaceAtTheStartOfACharacter) {
    for (std::string_view text : {" ", "a b", "a\t", "\n", "\x0B", "\x0C", "\r", "a\u0085", "\u2028", "\u2029",
                                  "\u00A0", "\u1680", "\u2003", "\u202F", "\u3000", " \u0301"}) {
        EXPECT_TRUE(Text::containsWhiteSpace(text)) << text;
    }
    for (std::string_view text : {"", "main", "feature/x-1", "\u200B", "caf\u00E9", "\u0600 "}) {
        EXPECT_FALSE(Text::containsWhiteSpace(text)) << text;
    }
}

TEST(Text, ComparesByCanonicalEquivalence) {
    EXPECT_TRUE(Text::canonicallyEqual("GET /orders", "GET /orders"));
    EXPECT_FALSE(Text::canonicallyEqual("GET /orders", "GET /Orders"));
    EXPECT_TRUE(Text::canonicallyEqual("caf\u00E9", "cafe\u0301"));
    EXPECT_TRUE(Text::canonicallyEqual("\u212A", "K"));  // Kelvin sign
    EXPECT_TRUE(Text::canonicallyEqual("a\u0323\u0307", "a\u0307\u0323"));  // mark order
    EXPECT_FALSE(Text::canonicallyEqual("\uFB01", "fi"));  // compatibility only
    EXPECT_FALSE(Text::canonicallyEqual("caf\u00E9", "cafe"));
    EXPECT_FALSE(Text::canonicallyEqual("a\xFF", "a\xFE"));
}

// Both paths of the matcher answer every case: the byte-wise one that matches() takes
// for plain text must agree with the character-by-character one.
TEST(Text, MatcherIgnoresCaseAndSpellingButNotCharacters) {
    struct Case {
        std::string_view typed;
        std::string_view text;
        bool found;
    };
    const Case cases[] = {
        {"", "anything", true},
        {"", "", true},
        {"a", "", false},
        // Letter case.
        {"ORDERS", "select * from orders", true},
        {"from Ord", "SELECT * FROM ORDERS", true},
        {" orders", "select * from orders", true},
        {"orders ", "select * from orders", false},  // not trimmed
        {"invoices", "select * from orders", false},
        {"CAF\u00C9", "caf\u00E9 au lait", true},
        {"\u00E9", "CAF\u00C9", true},
        {"\u03A3\u0391\u03A3", "\u03C3\u03B1\u03C2", true},  // final sigma folds to sigma
        {"kelvin", "\u212Aelvin \u00B7 scale", true},        // the Kelvin sign folds to k
        {"\u212A", "k", true},
        {"last", "la\u017Ft \u00B7 \u00B7", true},           // the long s folds to s
        {"strasse", "stra\u00DFe", false},                   // one letter is not two
        // Canonical equivalence, both ways.
        {"cafe\u0301", "caf\u00E9", true},
        {"caf\u00E9", "CAFE\u0301 au lait", true},
        {"\u00C5ngstr\u00F6m", "\u212Bngstro\u0308m", true},  // the Angstrom sign is A with a ring
        {"q\u0307\u0323", "Q\u0323\u0307", true},             // marks in either order
        {"\u1100\u1161", "\uAC00", true},                     // jamo spell the syllable
        {"\uAC00", "\u1100\u1161", true},
        // A match never splits a character.
        {"cafe", "caf\u00E9 au lait", false},  // accents count
        {"cafe", "cafe\u0301 au lait", false},
        {"o", "\u00F6", false},
        {"e", "e\u0301", false},
        {"\u0301", "cafe\u0301", false},
        {"\u1100", "\uAC00", false},
        {"\r", "a\r\nb", false},
        {"\n", "a\r\nb", false},
        {"\r\n", "a\r\nb", true},
        {"\n", "a\n\rb", true},
        // Plain text: ASCII with characters that stand alone.
        {"shop \u00B7 get", "Shop \u00B7 GET /orders", true},
        {"shop get", "Shop \u00B7 GET /orders", false},
        {"\u00B7", "a \u00B7 b", true},
        {"GET", "\u00B7GET\u00B7", true},
        {"\U0001F600", "fast \U0001F600 path", true},
    };
    for (const Case& c : cases) {
        const Text::Matcher matcher(c.typed);
        EXPECT_EQ(matcher.matches(c.text), c.found) << '"' << c.typed << "\" in \"" << c.text << '"';
        EXPECT_EQ(matcher.matchesByCharacters(c.text), c.found) << '"' << c.typed << "\" in \"" << c.text << '"';
        EXPECT_EQ(matcher.empty(), c.typed.empty());
    }
}

TEST(Text, FixedMatchesPrintfInTheCLocale) {
    const double values[] = {0, -0.0, 0.5, 1.5, 2.5, 0.125, 0.375, 1.005, 123456.789, -42.4242, 1e21, 5e-324,
                             std::numeric_limits<double>::max()};
    for (double value : values) {
        for (int decimals : {0, 1, 2, 3}) {
            char expected[400];
            std::snprintf(expected, sizeof expected, "%.*f", decimals, value);
            EXPECT_EQ(Text::fixed(value, decimals), expected) << value << " " << decimals;
        }
    }
    EXPECT_EQ(Text::fixed(1234567.891, 1), "1234567.9");
    EXPECT_EQ(Text::fixed(0.05, 2), "0.05");
}

TEST(Text, FixedIgnoresTheProcessLocale) {
    const char* previous = std::setlocale(LC_ALL, nullptr);
    std::string saved = previous ? previous : "C";
    bool switched = false;
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"}) {
        if (std::setlocale(LC_ALL, name)) {
            switched = true;
            break;
        }
    }
    if (!switched) GTEST_SKIP() << "no locale with a decimal comma is installed";
    std::string text = Text::fixed(1234.5, 1);
    std::setlocale(LC_ALL, saved.c_str());
    EXPECT_EQ(text, "1234.5");
}

TEST(Text, PrefixTakesWholeCharacters) {
    EXPECT_EQ(Text::prefix("0123abcdef", 8), "0123abcd");
    EXPECT_EQ(Text::prefix("abc", 8), "abc");
    EXPECT_EQ(Text::prefix("abc", 0), "");
    EXPECT_EQ(Text::prefix("a\r\nb", 2), "a\r\n");
    EXPECT_EQ(Text::prefix("cafe\u0301s", 4), "cafe\u0301");
    EXPECT_EQ(Text::prefix("\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 1), "\U0001F1E9\U0001F1EA");
    EXPECT_EQ(Text::prefix("\u00E9\u00E9", 5), "\u00E9\u00E9");
}

}  // namespace
