/*
 * Pins down how span records are read from and written to JSON: which arrays decode, which are
 * refused as a whole, and that encoded spans read back unchanged. The refusal tests mostly take
 * one valid record as text and change a single key. The round-trip tests start from a span with
 * its optional fields filled, and several writing tests parse the output with simdjson directly,
 * so a mistake shared by writer and reader would still show. Parser state can outlive a call, so
 * small documents are decoded again after deep or large ones.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <simdjson.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>

#include "TraceCore/Json.hpp"

using namespace TraceCore;

namespace {

// The eight required keys of a valid record, as a sender writes them.
const std::vector<std::pair<std::string, std::string>> required = {
    {"trace", R"("0123456789abcdef0123456789abcdef")"},
    {"id", R"("0123456789abcdef")"},
    {"app", R"("shop")"},
    {"name", R"("GET /orders")"},
    {"kind", R"("request")"},
    {"start", "1700000000123456.5"},
    {"duration", "1500"},
    {"omitted", "0"},
};

// One record in an array: the required keys with `changes` applied. A change to an
// existing key replaces its value, an empty value removes the key, a new key is appended.
std::string record(const std::map<std::string, std::string>& changes = {}) {
    // Values are pasted in as raw JSON, so a string has to bring its own quotes. Tests splice
    // further keys in at size() - 2, which relies on the text ending in exactly a closing brace
    // and bracket.
    std::string text = "[{";
    bool first = true;
    // The comma goes before each pair but the first one written, so the text stays well formed
    // even when trace, the first key, is removed.
    auto put = [&](const std::string& key, const std::string& value) {
        if (!first) text += ',';
        first = false;
        text += '"' + key + "\":" + value;
    };
    // Required keys keep their order, so a replaced value stays in place. An empty change matches
    // neither branch, which drops the key.
    for (const auto& [key, value] : required) {
        auto change = changes.find(key);
        if (change == changes.end()) {
            put(key, value);
        } else if (!change->second.empty()) {
            put(key, change->second);
        }
    }
    // Adds the keys not in the required list, in the map's sorted order. An empty value removes
    // nothing here and would leave a key without a value, so it is meant for required keys.
    for (const auto& [key, value] : changes) {
        bool known = false;
        for (const auto& entry : required) known = known || entry.first == key;
        if (!known) put(key, value);
    }
    return text + "}]";
}

struct Case {
    const char* what;
    std::string json;
    bool decodes;
};

// googletest finds this by argument lookup and prints the row's words and text on failure instead
// of the raw bytes of the struct.
void PrintTo(const Case& value, std::ostream* out) { *out << value.what << ": " << value.json; }

class Decoding : public testing::TestWithParam<Case> {};

TEST_P(Decoding, AcceptsOrRejectsTheWholeArray) {
    const auto& param = GetParam();
    auto spans = Json::decodeSpans(param.json);
    EXPECT_EQ(spans.has_value(), param.decodes);
    // An array parsed already, as a trace file is read, goes by the same rules.
    simdjson::dom::parser parser;
    // The element points into the parser's memory, so the parser is declared first and outlives
    // it.
    simdjson::dom::element root;
    // Text that does not parse has no root to decode, and the first expectation has already
    // covered it.
    if (!Json::parse(parser, param.json, root)) return;
    EXPECT_EQ(Json::decodeSpans(root).has_value(), param.decodes);
}

// deep(2) is [[]]: two bytes a level, with nothing in the innermost array.
std::string deep(int levels) { return std::string(levels, '[') + std::string(levels, ']'); }

// Many rows sit on either side of a limit. 9223372036854775807 is the largest signed 64-bit value
// and passes as a status; one more fails, also when written as a double. Whole-number fields go by
// the value and not the spelling, so 2.0 and 1e3 pass and 1.5 fails. null means absent, which an
// optional key survives and a required one does not, nor does an entry inside frames or phases.
// Cutting three bytes off a record leaves omitted without its value, and deep(5000) is 10000
// bytes, so keeping 9999 drops just the last bracket.
INSTANTIATE_TEST_SUITE_P(
    Records, Decoding,
    testing::Values(
        Case{"only the required keys", record(), true},
        Case{"every required key is needed", record({{"omitted", ""}}), false},
        Case{"missing trace", record({{"trace", ""}}), false}, Case{"missing kind", record({{"kind", ""}}), false},
        Case{"missing start", record({{"start", ""}}), false},
        Case{"null parent is absent", record({{"parent", "null"}}), true},
        Case{"null trace fails", record({{"trace", "null"}}), false},
        Case{"null duration fails", record({{"duration", "null"}}), false},
        Case{"capitalised kind", record({{"kind", R"("Request")"}}), false},
        Case{"word that is no kind", record({{"kind", R"("queue")"}}), false},
        Case{"kind as a number", record({{"kind", "0"}}), false},
        Case{"unknown key ignored", record({{"colour", R"({"deep":[1,2,{"x":null}]})"}}), true},
        Case{"key names are case-sensitive", record({{"Trace", R"("x")"}}), true},
        Case{"omitted of one and a half", record({{"omitted", "1.5"}}), false},
        Case{"omitted written 2.0 is whole", record({{"omitted", "2.0"}}), true},
        Case{"omitted written 1e3 is whole", record({{"omitted", "1e3"}}), true},
        Case{"omitted as a string", record({{"omitted", R"("0")"}}), false},
        Case{"status as a string", record({{"status", R"("200")"}}), false},
        Case{"status null is absent", record({{"status", "null"}}), true},
        Case{"status at the signed limit", record({{"status", "9223372036854775807"}}), true},
        Case{"status past the signed limit", record({{"status", "9223372036854775808"}}), false},
        Case{"status at the negative limit", record({{"status", "-9223372036854775808"}}), true},
        Case{"status as a double past the limit", record({{"status", "9.3e18"}}), false},
        Case{"status as a double of 2^63", record({{"status", "9223372036854775808.0"}}), false},
        Case{"integer past 64 bits", record({{"attempt", "18446744073709551616"}}), false},
        Case{"start written as a whole number", record({{"start", "1700000000000000"}}), true},
        Case{"start as a string", record({{"start", R"("1")"}}), false},
        Case{"start out of double range", record({{"start", "1e400"}}), false},
        Case{"duration as a boolean", record({{"duration", "true"}}), false},
        Case{"trace as a number", record({{"trace", "1"}}), false}, Case{"lazy true", record({{"lazy", "true"}}), true},
        Case{"lazy as a number", record({{"lazy", "1"}}), false},
        Case{"wait as a number", record({{"wait", "12.5"}}), true},
        Case{"wait as a string", record({{"wait", R"("12")"}}), false},
        Case{"memory as a fraction", record({{"memory", "1024.5"}}), false},
        Case{"expected as a fraction", record({{"expected", "0.5"}}), false},
        Case{"project as a number", record({{"project", "3"}}), false},
        Case{"empty frames", record({{"frames", "[]"}}), true},
        Case{"frames of strings", record({{"frames", R"(["app/A.php:3","routes/web.php:9"])"}}), true},
        Case{"frames holding null", record({{"frames", R"(["app/A.php:3",null])"}}), false},
        Case{"frames as a string", record({{"frames", R"("app/A.php:3")"}}), false},
        Case{"frames as an object of strings", record({{"frames", R"({"app/A.php":"3"})"}}), false},
        Case{"phases of numbers", record({{"phases", R"({"DNS":1,"TLS":2.5})"}}), true},
        Case{"phases holding a string", record({{"phases", R"({"DNS":"1"})"}}), false},
        Case{"phases holding null", record({{"phases", R"({"DNS":null})"}}), false},
        Case{"phases as an array", record({{"phases", "[1]"}}), false},
        Case{"models of whole numbers", record({{"models", R"({"App\\Models\\User":3,"Post":4.0})"}}), true},
        Case{"models holding a fraction", record({{"models", R"({"User":1.5})"}}), false},
        Case{"limits of numbers", record({{"limits", R"({"requestMs":250.5})"}}), true},
        Case{"limits holding a boolean", record({{"limits", R"({"requestMs":true})"}}), false},
        Case{"revision with a branch", record({{"revision", R"({"branch":"main","commit":"abc"})"}}), true},
        Case{"revision without a branch", record({{"revision", R"({"commit":"abc","extra":1})"}}), true},
        Case{"revision with a null branch", record({{"revision", R"({"branch":null,"commit":"abc"})"}}), true},
        Case{"revision without a commit", record({{"revision", R"({"branch":"main"})"}}), false},
        Case{"revision with a null commit", record({{"revision", R"({"commit":null})"}}), false},
        Case{"revision with a numeric branch", record({{"revision", R"({"branch":1,"commit":"abc"})"}}), false},
        Case{"revision as a string", record({{"revision", R"("abc")"}}), false},
        Case{"revision null is absent", record({{"revision", "null"}}), true},
        Case{"escaped key names count",
             R"([{"tr\u0061ce":"0123456789abcdef0123456789abcdef","id":"0123456789abcdef",)"
             R"("app":"a","name":"n","kind":"sql","start":1,"duration":0,"omitted":0}])",
             true},
        Case{"empty array", "[]", true}, Case{"an object at the top", record().substr(1, record().size() - 2), false},
        Case{"a string at the top", R"("[]")", false}, Case{"a number in the array", "[1]", false},
        Case{"null in the array", "[null]", false},
        Case{"one bad record fails its neighbours", "[" + record().substr(1, record().size() - 2) + ",{}]", false},
        Case{"truncated text", record().substr(0, record().size() - 3), false},
        Case{"trailing text", record() + " []", false}, Case{"empty text", "", false},
        Case{"invalid UTF-8 in a value", record({{"app", "\"sh\xC3\x28p\""}}), false},
        Case{"invalid UTF-8 in an unknown key", record({{"note", "\"\xFF\""}}), false},
        Case{"unknown key nested within the parser's default depth", record({{"deep", deep(100)}}), true},
        Case{"unknown key nested past the parser's default depth", record({{"deep", deep(5000)}}), true},
        Case{"deep nesting left open", record({{"deep", deep(5000).substr(0, 9999)}}), false}));

// A record whose unknown key "deep" is nested as far as `size` bytes allow: arrays in
// arrays (two bytes a level), or objects in objects (five).
std::string nestedTo(std::size_t size, bool objects) {
    // The bytes left for the value once the record and the key around it are paid for. The plain
    // record takes 176 bytes and the key with its comma and colon 8, so 8192 leaves 8008. The
    // subtraction is unsigned, so `size` has to exceed their sum.
    const std::size_t room = size - record().size() - std::string_view(R"(,"deep":)").size();
    std::string value;
    if (objects) {
        // A level costs four bytes to open and one to close, and the innermost 0 takes one more. A
        // room of 8008 gives 8007 / 5 = 1601 levels and two bytes over, filled with spaces, which
        // JSON allows after a value.
        const std::size_t levels = (room - 1) / 5;
        for (std::size_t i = 0; i < levels; ++i) value += R"({"":)";
        value += '0';
        value += std::string(room - 1 - 5 * levels, ' ');
        value += std::string(levels, '}');
    } else {
        value = deep(static_cast<int>(room / 2));
        // An odd room has one byte over, filled by a 0 in the innermost array. Size 8191 leaves
        // 8007 bytes: 4003 levels and the 0.
        if (room % 2) value.insert(room / 2, "0");
    }
    std::string json = record({{"deep", value}});
    // Guards the arithmetic above: a text of another size would not test the depth that just fits.
    EXPECT_EQ(json.size(), size);
    return json;
}

// 8192 bytes have room for 4004 nested arrays or 1601 nested objects, both past simdjson's default
// depth of 1024. A decoder held to that depth would refuse a good record over a key it does not
// know.
TEST(Json, UnknownKeysAreKeptNestedAsDeepAsTheDocumentsSizeAllows) {
    struct Case {
        const char* what;
        std::size_t size;
        bool objects;
    };
    for (const Case& c : {Case{"a datagram of arrays", 8192, false}, Case{"a datagram of objects", 8192, true},
                          Case{"a drop file of arrays", 4 << 20, false}, Case{"an odd size", 8191, false}}) {
        SCOPED_TRACE(c.what);
        const auto spans = Json::decodeSpans(nestedTo(c.size, c.objects));
        ASSERT_TRUE(spans);
        ASSERT_EQ(spans->size(), 1u);
        EXPECT_EQ(spans->front().app, "shop");
        EXPECT_TRUE(spans->front().valid());
    }
    // The thread's parser, deepened by the datagrams, still reads plain ones.
    EXPECT_TRUE(Json::decodeSpans(record()));
}

TEST(Json, NullAfterAValueMakesARequiredKeyMissing) {
    std::string json = record();
    // Lands inside the object, after the good value. The later null counts, so trace is treated as
    // if it had not been sent.
    json.insert(json.size() - 2, R"(,"trace":null)");
    EXPECT_FALSE(Json::decodeSpans(json));
}

TEST(Json, DecodesEveryFieldAndTheRequiredTypes) {
    // Several values are written in another form than they are held: start as an integer for a
    // double, omitted as 3.0 for an integer, and the revision with its commit before its branch.
    auto spans = Json::decodeSpans(record({{"parent", R"("fedcba9876543210")"},
                                           {"status", "404"},
                                           {"start", "1700000000000000"},
                                           {"omitted", "3.0"},
                                           {"revision", R"({"commit":"ab","branch":"main"})"},
                                           {"models", R"({"User":2})"},
                                           {"wait", "7"}}));
    ASSERT_TRUE(spans);
    ASSERT_EQ(spans->size(), 1u);
    const Span& span = spans->front();
    EXPECT_EQ(span.trace, "0123456789abcdef0123456789abcdef");
    EXPECT_EQ(span.parent, Id("fedcba9876543210"));
    EXPECT_EQ(span.kind, Kind::request);
    EXPECT_EQ(span.status, 404);
    EXPECT_EQ(span.start, 1700000000000000.0);
    EXPECT_EQ(span.duration, 1500.0);
    EXPECT_EQ(span.omitted, 3);
    EXPECT_EQ(span.extra().revision, (Revision{"main", "ab"}));
    EXPECT_EQ(span.extra().models->at("User"), 2);
    EXPECT_EQ(span.extra().wait, 7.0);
    EXPECT_FALSE(span.extra().project);
    EXPECT_FALSE(span.frames);
}

TEST(Json, RequiredKeysOnlyEncodeBackToTheSameEightKeys) {
    auto spans = Json::decodeSpans(record());
    ASSERT_TRUE(spans);
    EXPECT_TRUE(spans->front().valid());
    std::string encoded = Json::encodeSpans(*spans);
    simdjson::dom::parser parser;
    simdjson::dom::element root = parser.parse(encoded);
    std::vector<std::string> keys;
    simdjson::dom::object object = root.at(0).get_object();
    for (auto field : object) keys.emplace_back(field.key);
    // Absent fields are left out, not written as null: one extra key would fail this. The matcher
    // ignores the order, so the writer is free to choose it.
    EXPECT_THAT(keys,
                testing::UnorderedElementsAre("trace", "id", "app", "name", "kind", "start", "duration", "omitted"));
}

// Many fields get a value that is easy to lose: an empty project and a status of 0 differ from
// absent ones, lazy is false and not unset, and the integers reach both ends of the 64-bit range.
// A new field needs a value here and a line in expectSame, or the round trip does not cover it.
Span everyField() {
    Span span;
    span.trace = "0123456789ABCDEF0123456789abcdef";
    span.id = "00000000000000ff";
    span.parent = Id("00000000000000fe");
    span.app = "shop \u00B7 caf\u00E9 \U0001F600";
    // Holds a backslash followed by n next to a real line break; escaping has to keep the two
    // apart.
    span.name = "select * from \"orders\" where note = '\\n'\n\t\x01";
    span.kind = Kind::sql;
    span.status = 0;
    span.start = 1700000000123456.7;
    span.duration = 0.1;
    span.omitted = 1'000'000;
    span.editExtra().project = "";
    span.editExtra().localProject = "0123456789abcdef";
    span.editExtra().revision = Revision{std::nullopt, std::string(40, 'a')};
    span.frames = std::vector<std::string>{"app/Http/Controllers/OrderController.php:42", ""};
    span.editExtra().expected = 2000;
    span.lazy = false;
    // 2^63 - 1 has no exact double, so a detour through one would give 2^63, which is out of
    // range.
    span.editExtra().memory = std::numeric_limits<std::int64_t>::max();
    span.fingerprint = "fp";
    span.connection = "mysql";
    span.editExtra().phases = SpanMap<double>{{"DNS", 1e-7}, {"First byte", 12345.678}, {"TLS", 0}};
    span.editExtra().models = SpanMap<std::int64_t>{{"App\\Models\\Order", 1'000'000'000}};
    span.editExtra().limits = SpanMap<double>{{"requestMs", 500}, {"memoryMB", 0.5}};
    span.editExtra().queue = "default";
    span.editExtra().attempt = std::numeric_limits<std::int64_t>::min();
    span.editExtra().wait = 1e14;
    return span;
}

void expectSame(const Span& a, const Span& b) {
    EXPECT_EQ(a.trace, b.trace);
    EXPECT_EQ(a.id, b.id);
    EXPECT_EQ(a.parent, b.parent);
    EXPECT_EQ(a.app, b.app);
    EXPECT_EQ(a.name, b.name);
    EXPECT_EQ(a.kind, b.kind);
    EXPECT_EQ(a.status, b.status);
    EXPECT_EQ(a.start, b.start);
    EXPECT_EQ(a.duration, b.duration);
    EXPECT_EQ(a.omitted, b.omitted);
    EXPECT_EQ(a.extra().project, b.extra().project);
    EXPECT_EQ(a.extra().localProject, b.extra().localProject);
    EXPECT_EQ(a.extra().revision, b.extra().revision);
    EXPECT_EQ(a.frames, b.frames);
    EXPECT_EQ(a.extra().expected, b.extra().expected);
    EXPECT_EQ(a.lazy, b.lazy);
    EXPECT_EQ(a.extra().memory, b.extra().memory);
    EXPECT_EQ(a.fingerprint, b.fingerprint);
    EXPECT_EQ(a.connection, b.connection);
    EXPECT_EQ(a.extra().phases, b.extra().phases);
    EXPECT_EQ(a.extra().models, b.extra().models);
    EXPECT_EQ(a.extra().limits, b.extra().limits);
    EXPECT_EQ(a.extra().queue, b.extra().queue);
    EXPECT_EQ(a.extra().attempt, b.extra().attempt);
    EXPECT_EQ(a.extra().wait, b.extra().wait);
}

TEST(Json, EveryFieldSurvivesARoundTrip) {
    Span span = everyField();
    EXPECT_TRUE(span.valid());
    // Two spans bring a separator between records into the text. Just the first is compared field
    // by field; the second is covered by encoding again and comparing the whole text.
    std::string encoded = Json::encodeSpans(std::vector<Span>{span, Span(span)});
    auto decoded = Json::decodeSpans(encoded);
    ASSERT_TRUE(decoded);
    ASSERT_EQ(decoded->size(), 2u);
    expectSame(decoded->front(), span);
    EXPECT_EQ(Json::encodeSpans(*decoded), encoded);
}

TEST(Json, SharedSpansEncodeLikeValues) {
    Span span = everyField();
    std::vector<SpanRef> refs{std::make_shared<const Span>(span)};
    EXPECT_EQ(Json::encodeSpans(refs), Json::encodeSpans(std::vector<Span>{span}));
}

TEST(Json, DoublesReadBackToTheSameValue) {
    // These are values where formatting easily loses something: the smallest subnormal, the
    // smallest normal and the largest double, negative zero, a half beside 10^15. 2^64 matters
    // because, written as bare digits, it would read as an integer past 64 bits, which the record
    // table refuses.
    const double values[] = {0.1,
                             1.0 / 3.0,
                             3.0,
                             -0.0,
                             5e-324,
                             2.2250738585072014e-308,
                             1.7976931348623157e308,
                             -1.7976931348623157e308,
                             9007199254740993.0,  // rounds to 2^53
                             1e15 + 0.5,
                             1700000000123456.7,
                             9.223372036854775e18,
                             1.2345678901234567e19,
                             1.2345678901234567e20,
                             std::ldexp(1.0, 63),
                             std::ldexp(1.0, 64),
                             -std::ldexp(1.0, 63),
                             8.64e10,
                             1e16};
    for (double value : values) {
        Span span = everyField();
        // The value goes through two required fields, an optional one and a map. Decoding does not
        // judge it: a negative duration still comes back here.
        span.start = value;
        span.duration = value;
        span.editExtra().wait = value;
        span.editExtra().phases = SpanMap<double>{{"x", value}};
        auto decoded = Json::decodeSpans(Json::encodeSpans(std::vector<Span>{span}));
        ASSERT_TRUE(decoded) << value;
        const Span& back = decoded->front();
        for (double read : {back.start, back.duration, *back.extra().wait, back.extra().phases->at("x")}) {
            EXPECT_EQ(read, value) << Json::encodeSpans(std::vector<Span>{span});
            // -0.0 == 0.0 holds, so the comparison above would miss a lost sign.
            EXPECT_EQ(std::signbit(read), std::signbit(value)) << value;
        }
    }
}

TEST(Json, NonFiniteNumbersStillGiveWellFormedJson) {
    Span span = everyField();
    // JSON has no number for NaN or infinity. One goes into a required field, the others into an
    // optional one and a map entry, and none may break the text around it.
    span.duration = std::numeric_limits<double>::quiet_NaN();
    span.editExtra().wait = std::numeric_limits<double>::infinity();
    span.editExtra().phases = SpanMap<double>{{"DNS", -std::numeric_limits<double>::infinity()}};
    std::string encoded = Json::encodeSpans(std::vector<Span>{span});
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    EXPECT_EQ(parser.parse(encoded).get(root), simdjson::SUCCESS) << encoded;
    // A required number that is no number cannot come back.
    EXPECT_FALSE(Json::decodeSpans(encoded));
}

TEST(Json, StringsAreEscaped) {
    Json::Writer writer;
    std::string nasty = "quote \" backslash \\ slash / newline \n tab \t nul ";
    // Added as a char, since a literal converted to a string would end at the nul.
    nasty += '\0';
    nasty += " bell \x07 escape \x1F delete \x7F caf\u00E9 \u2028 \U0001F600";
    writer.beginArray().string(nasty).string("").endArray();
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    ASSERT_EQ(parser.parse(writer.text()).get(root), simdjson::SUCCESS) << writer.text();
    EXPECT_EQ(std::string_view(root.at(0).get_string().value()), nasty);
    EXPECT_EQ(std::string_view(root.at(1).get_string().value()), "");
    // JSON forbids bare characters below 0x20 in strings, so they have to be escaped. The cast
    // matters where char is signed: the bytes of é would be negative and fail the check.
    for (char c : writer.text()) EXPECT_GE(static_cast<unsigned char>(c), 0x20);
}

TEST(Json, BrokenUtf8IsWrittenAsReplacementCharacters) {
    // The literal is cut before b, c and d because a hex escape takes in all the hex digits that
    // follow: \x80b would be read as one escape.
    Json::Writer writer;
    // A lone continuation byte, a truncated sequence, an overlong form and a surrogate.
    writer.beginArray()
        .string(
            "a\x80"
            "b\xE2\x82"
            "c\xC0\xAF"
            "d\xED\xA0\x80")
        .endArray();
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    ASSERT_EQ(parser.parse(writer.text()).get(root), simdjson::SUCCESS) << writer.text();
    std::string_view text = root.at(0).get_string().value();
    // The letter a and the three bytes of U+FFFD, which is what the lone 0x80 turns into. The
    // later sequences are not compared byte for byte; the search below makes sure that no 0x80
    // byte is left.
    EXPECT_EQ(text.substr(0, 4),
              "a\xEF\xBF\xBD"
              "");
    EXPECT_EQ(text.find('\x80'), std::string_view::npos);
}

TEST(Json, WriterSeparatesValuesAndKeys) {
    Json::Writer writer;
    // The calls name keys and values alone; commas and colons come from the writer. The raw value
    // needs its comma like the others, and the empty object must not leave one behind.
    writer.beginObject()
        .key("a")
        .integer(-1)
        .key("b")
        .beginArray()
        .boolean(true)
        .null()
        .number(2.5)
        .raw(R"({"x":1})")
        .endArray()
        .key("c")
        .beginObject()
        .endObject()
        .endObject();
    EXPECT_EQ(writer.text(), R"({"a":-1,"b":[true,null,2.5,{"x":1}],"c":{}})");
}

TEST(Json, DuplicateKeysTakeTheLastValue) {
    std::string json = record();
    json.insert(json.size() - 2, R"(,"app":"second")");
    auto spans = Json::decodeSpans(json);
    ASSERT_TRUE(spans);
    EXPECT_EQ(spans->front().app, "second");
    // An earlier duplicate that breaks the rules still refuses the record.
    std::string broken = record({{"app", "1"}});
    // The last app is a valid string and would win, but the number before it is checked as well.
    broken.insert(broken.size() - 2, R"(,"app":"second")");
    EXPECT_FALSE(Json::decodeSpans(broken));
}

TEST(Json, LargeArraysDecodeWhole) {
    std::vector<Span> spans(30'000, everyField());
    std::string encoded = Json::encodeSpans(spans);
    // Makes sure the text really exceeds 1 MiB, so the test cannot turn into a small one unnoticed
    // if the span shrinks.
    ASSERT_GT(encoded.size(), std::size_t{1} << 20);
    auto decoded = Json::decodeSpans(encoded);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->size(), spans.size());
    // The thread's own parser still serves small documents afterwards.
    EXPECT_TRUE(Json::decodeSpans(record()));
}

}  // namespace
