/*
 * Checks that an exported trace keeps its shape and timings but loses what identifies its source,
 * and that reading accepts only one well-formed trace. Small span lists pass through build() into
 * a Trace, which Transfer::exportTrace turns into bytes. The export tests decode those bytes with
 * Json::decodeSpans, so they judge the file itself and not what Transfer::read makes of it. The
 * read tests start mostly from the five spans of complete(), encode them raw or exported, and
 * expect either an equal tree or the single Transfer::Failure that rejected() looks for.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "TraceCore/Json.hpp"
#include "TraceCore/Trace.hpp"
#include "TraceCore/Transfer.hpp"
#include "tests/TraceCore/SpanBuilders.hpp"

using namespace TraceCore;

namespace {

constexpr const char* traceId = "4bf92f3577b34da6a3ce929d0e0e4736";
// Sixteen digits stay below 2^53, so t0 plus a small whole offset is exact in a double and starts
// can be compared with plain equality.
constexpr double t0 = 1712345678901234;

std::string sid(int n) { return Testing::spanId(n).str(); }

// A span of the test trace: id and parent are small numbers (0 for no parent), times are
// microseconds after t0.
const Testing::TraceRows span(traceId, t0);

// EXPECT_TRUE only records the failure and goes on; value() then throws on an empty optional,
// which ends the test instead of letting it run on a made-up trace.
Trace build(const std::vector<Span>& spans) {
    std::optional<Trace> trace = Trace::build(spans);
    EXPECT_TRUE(trace);
    return trace.value();
}

// Goes through the real bytes, so a field counts as exported only if it was written and decoded
// again. Bytes that do not decode record a failure and give an empty vector.
std::vector<Span> exported(const Trace& trace) {
    std::optional<std::vector<Span>> spans = Json::decodeSpans(Transfer::exportTrace(trace));
    EXPECT_TRUE(spans);
    return spans.value_or(std::vector<Span>{});
}

// True only when read() throws Transfer::Failure, whose value and message are checked on the way.
// An exception of another type is not caught here and fails the calling test, so a parser error
// that leaks out does not pass as a rejection.
bool rejected(std::string_view bytes) {
    try {
        Transfer::read(bytes);
        return false;
    } catch (const Transfer::Failure& failure) {
        EXPECT_EQ(failure, Transfer::Failure::invalid);
        EXPECT_STREQ(failure.what(), "Select one valid Tallowick trace under 8 MB.");
        return true;
    }
}

TEST(TransferExport, OneRequest) {
    const std::vector<Span> out = exported(build({span(1, 0, Kind::request, 0, 5000, "GET /orders/42")}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].id.str(), "0000000000000001");
    EXPECT_FALSE(out[0].parent);
    EXPECT_EQ(out[0].app, "App 1");
    EXPECT_EQ(out[0].name, "Request /route");
    // The root started at t0 but leaves with a fixed start, the value of Transfer::epoch. Later
    // steps keep their distance from the root, so durations and gaps survive while the time of
    // recording does not.
    EXPECT_EQ(out[0].start, 946684800000000.0);
    EXPECT_EQ(out[0].duration, 5000);
    EXPECT_EQ(out[0].trace.size(), 32u);
    // The id must be a new one in the usual form: 32 characters, and on the next line no character
    // outside lowercase hex.
    EXPECT_NE(out[0].trace.str(), traceId);
    EXPECT_EQ(out[0].trace.view().find_first_not_of("0123456789abcdef"), std::string_view::npos);
    EXPECT_TRUE(out[0].valid());
}

TEST(TransferExport, FreshTraceIdEveryTime) {
    const Trace trace = build({span(1, 0, Kind::request, 0, 5000, "GET /")});
    // The same Trace object is exported twice, so an id derived from the trace's content, a hash
    // for instance, would fail here.
    EXPECT_NE(exported(trace)[0].trace, exported(trace)[0].trace);
}

TEST(TransferExport, NumbersApplicationsAndSpansInStepOrder) {
    // Spans are listed by id, yet steps run depth first with siblings by start: span 5 lies under
    // 3 and comes before span 4, which starts at 950 under the root. The export renumbers by that
    // order, so old 5 becomes 4 and old 4 becomes 5. Applications are numbered at first
    // appearance: billing is 1, accounts 2, audit 3, and the last step is billing again, hence App
    // 1.
    const std::vector<Span> out = exported(build({
        span(1, 0, Kind::request, 0, 1000, "GET /a", "billing"),
        span(2, 1, Kind::http, 10, 900, "GET accounts", "billing"),
        span(3, 2, Kind::request, 20, 800, "GET /accounts", "accounts"),
        span(4, 1, Kind::sql, 950, 10, "select 1", "billing"),
        span(5, 3, Kind::job, 30, 5, "Audit", "audit"),
    }));
    ASSERT_EQ(out.size(), 5u);
    // Step order: 1, 2, 3, 5, 4.
    const std::vector<std::string> apps{"App 1", "App 1", "App 2", "App 3", "App 1"};
    const std::vector<std::string> names{"Request /route", "HTTP call", "Request /route", "Queue job", "Query"};
    // Parents are given in the new numbers. Spans 1 to 3 keep theirs, so the old link from 5 to 3
    // now reads as 4 to 3, and the one from 4 to 1 as 5 to 1.
    const std::vector<std::optional<std::string>> parents{std::nullopt, sid(1), sid(2), sid(3), sid(1)};
    const std::vector<double> starts{0, 10, 20, 30, 950};
    for (std::size_t i = 0; i < out.size(); ++i) {
        EXPECT_EQ(out[i].id.str(), sid(static_cast<int>(i + 1)));
        EXPECT_EQ(out[i].app, apps[i]);
        EXPECT_EQ(out[i].name, names[i]);
        // Turns an optional id into an optional string, so that the root's missing parent compares
        // equal to nullopt without being dereferenced.
        EXPECT_EQ(out[i].parent ? std::optional<std::string>(out[i].parent->str()) : std::nullopt, parents[i]);
        EXPECT_EQ(out[i].start, Transfer::epoch + starts[i]);
    }
}

TEST(TransferExport, GenericNameOfEveryKind) {
    // Kind::request is left out because the root below already has it. A new kind needs a row here
    // to have its exported name checked.
    const std::vector<std::pair<Kind, std::string>> names{
        {Kind::http, "HTTP call"},        {Kind::sql, "Query"},   {Kind::boot, "Boot"},
        {Kind::cache, "Cache"},           {Kind::redis, "Redis"}, {Kind::job, "Queue job"},
        {Kind::middleware, "Middleware"}, {Kind::event, "Event"}, {Kind::view, "View"},
        {Kind::livewire, "Livewire"}};
    std::vector<Span> spans{span(1, 0, Kind::request, 0, 1000, "GET /")};
    // Ids begin at 2, after the root, and starts rise with i, so step order equals table order and
    // row i comes back as out[i + 1].
    for (std::size_t i = 0; i < names.size(); ++i)
        spans.push_back(span(static_cast<int>(i + 2), 1, names[i].first, static_cast<double>(i + 1), 1, "x"));
    const std::vector<Span> out = exported(build(spans));
    ASSERT_EQ(out.size(), names.size() + 1);
    for (std::size_t i = 0; i < names.size(); ++i) {
        EXPECT_EQ(out[i + 1].kind, names[i].first);
        EXPECT_EQ(out[i + 1].name, names[i].second);
    }
}

TEST(TransferExport, RootWithUncapturedParentLosesIt) {
    // No span has id 99, yet the trace still builds, since a root may name a parent that was not
    // captured. The export must drop that link, as the old id would otherwise leave with the file.
    const std::vector<Span> out = exported(build({span(1, 99, Kind::request, 0, 1000, "GET /")}));
    ASSERT_EQ(out.size(), 1u);
    EXPECT_FALSE(out[0].parent);
}

TEST(TransferExport, KeepsOnlyTheTransferPhases) {
    Span withWait = span(2, 1, Kind::http, 1, 10, "GET a");
    // Phase names match by exact case: "DNS" stays, while "Wait" and the lowercase "dns" go.
    withWait.editExtra().phases = SpanMap<double>{{"DNS", 12}, {"Wait", 40}, {"dns", 3}};
    Span waitOnly = span(3, 1, Kind::http, 20, 10, "GET b");
    waitOnly.editExtra().phases = SpanMap<double>{{"Wait", 40}};
    Span all = span(4, 1, Kind::http, 40, 10, "GET c");
    all.editExtra().phases =
        SpanMap<double>{{"DNS", 1}, {"Connect", 2}, {"TLS", 3}, {"First byte", 4}, {"Download", 5}};
    const std::vector<Span> out = exported(build({span(1, 0, Kind::request, 0, 1000, "GET /"), withWait, waitOnly, all,
                                                  span(5, 1, Kind::http, 60, 10, "GET d")}));
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[1].extra().phases, (SpanMap<double>{{"DNS", 12}}));
    // Filtering away every phase leaves a map that is present but empty, which differs from the
    // last span, where no phases were recorded and none appear.
    EXPECT_EQ(out[2].extra().phases, SpanMap<double>{});
    EXPECT_EQ(out[3].extra().phases, all.extra().phases);
    EXPECT_FALSE(out[4].extra().phases);
}

TEST(TransferExport, KeepsMeasurementsDropsDetails) {
    Span root = span(1, 0, Kind::job, 0, 1000, "SendInvoice");
    // The fields set on the root down to wait are plain numbers and must come back unchanged, the
    // fraction in 2500.5 included. From queue on, the values are names, limits or revisions and
    // must vanish, as must the query's extras.
    root.status = 503;
    root.omitted = 2;
    root.editExtra().expected = 7;
    root.editExtra().memory = 123456;
    root.editExtra().attempt = 3;
    root.editExtra().wait = 2500.5;
    root.editExtra().queue = "invoices";
    root.editExtra().limits = SpanMap<double>{{"requestMs", 100}};
    root.editExtra().revision = Revision{std::string("main"), "0123456789abcdef0123456789abcdef01234567"};
    Span query = span(2, 1, Kind::sql, 5, 20, "select 1");
    query.lazy = true;
    query.fingerprint = "abc";
    query.connection = "mysql";
    query.editExtra().models = SpanMap<std::int64_t>{{"User", 3}};
    query.frames = std::vector<std::string>{"app/Jobs/SendInvoice.php:12"};
    query.editExtra().project = "shop";
    query.editExtra().localProject = "0011223344556677";
    const std::vector<Span> out = exported(build({root, query}));
    ASSERT_EQ(out.size(), 2u);
    EXPECT_EQ(out[0].status, 503);
    EXPECT_EQ(out[0].omitted, 2);
    EXPECT_EQ(out[0].extra().expected, 7);
    EXPECT_EQ(out[0].extra().memory, 123456);
    EXPECT_EQ(out[0].extra().attempt, 3);
    EXPECT_EQ(out[0].extra().wait, 2500.5);
    EXPECT_FALSE(out[0].extra().queue);
    EXPECT_FALSE(out[0].extra().limits);
    EXPECT_FALSE(out[0].extra().revision);
    EXPECT_FALSE(out[1].lazy);
    EXPECT_FALSE(out[1].fingerprint);
    EXPECT_FALSE(out[1].connection);
    EXPECT_FALSE(out[1].extra().models);
    EXPECT_FALSE(out[1].frames);
    EXPECT_FALSE(out[1].extra().project);
    EXPECT_FALSE(out[1].extra().localProject);
    EXPECT_EQ(out[1].duration, 20);
}

// Nothing the developer's trace said about their code, data or machines survives.
TEST(TransferExport, LeavesNothingIdentifying) {
    // Entries are used by index below, so insert new ones at the end only; one placed earlier
    // would shift the others into the wrong fields. The trace id, the two span ids and the last
    // entry, the digits of t0, are not indexed: they enter the trace through span() itself.
    const std::vector<std::string> secrets{traceId,
                                           sid(0xa11ce),
                                           sid(0xb0b),
                                           "acme-storefront",
                                           "acme-internal-api",
                                           "GET /customers/jane.doe@example.com/invoices",
                                           "select * from customers where email = 'jane.doe@example.com'",
                                           "https://payments.acme-corp.test/v1/charges",
                                           "redis-prod-7.acme.lan",
                                           "app/Http/Controllers/InvoiceController.php:88",
                                           "fp-9c1e5d7a",
                                           "mysql-primary",
                                           "App\\Models\\Customer",
                                           "requestMs",
                                           "queryMs",
                                           "invoices-high",
                                           "feature/secret-merger",
                                           "d3adb33fd3adb33fd3adb33fd3adb33fd3adb33f",
                                           "Wait",
                                           "acme-project",
                                           "9f8e7d6c5b4a3210",
                                           "1712345678901234"};
    Span root = span(0xa11ce, 0, Kind::request, 0, 90000, secrets[5], secrets[3]);
    root.editExtra().project = secrets[19];
    root.editExtra().localProject = secrets[20];
    root.editExtra().revision = Revision{secrets[16], secrets[17]};
    root.editExtra().limits = SpanMap<double>{{secrets[13], 300}, {secrets[14], 50}};
    root.frames = std::vector<std::string>{secrets[9]};
    Span query = span(0xb0b, 0xa11ce, Kind::sql, 100, 2000, secrets[6], secrets[3]);
    query.fingerprint = secrets[10];
    query.connection = secrets[11];
    query.editExtra().models = SpanMap<std::int64_t>{{secrets[12], 1}};
    query.lazy = true;
    Span call = span(0xc0ffee, 0xa11ce, Kind::http, 3000, 5000, secrets[7], secrets[3]);
    call.editExtra().phases = SpanMap<double>{{"DNS", 100}, {secrets[18], 200}};
    call.connection = secrets[8];
    Span inner = span(0xd00d, 0xc0ffee, Kind::job, 3100, 4000, "ChargeCustomer", secrets[4]);
    inner.editExtra().queue = secrets[15];
    inner.frames = std::vector<std::string>{secrets[9]};
    Span cache = span(0xcace, 0xd00d, Kind::cache, 3200, 10, "Miss", secrets[4]);
    cache.connection = secrets[8];

    const std::string bytes = Transfer::exportTrace(build({root, query, call, inner, cache}));
    // Each value is sought twice, as it stands and as JSON would write it. App\Models\Customer has
    // its backslashes doubled inside a JSON string, so the raw search alone would miss it. The
    // substr() strips the quotes that the writer puts around the text, to find it inside a longer
    // string too.
    for (const std::string& secret : secrets) {
        EXPECT_EQ(bytes.find(secret), std::string::npos) << secret;
        Json::Writer escaped;
        escaped.string(secret);
        const std::string& quoted = escaped.text();
        EXPECT_EQ(bytes.find(quoted.substr(1, quoted.size() - 2)), std::string::npos) << quoted;
    }
    for (const char* name : {"ChargeCustomer", "Miss"}) EXPECT_EQ(bytes.find(name), std::string::npos) << name;
}

// Ids already follow step order, 1 to 5, so the export's renumbering leaves them as they are.
// Tests change elements by index: 1 is the query, 2 the outgoing call and 4 the cache span, two
// levels below that call.
std::vector<Span> complete() {
    Span root = span(1, 0, Kind::request, 0, 10000, "GET /orders");
    root.status = 200;
    Span call = span(3, 1, Kind::http, 3000, 4000, "GET api");
    call.status = 502;
    return {root, span(2, 1, Kind::sql, 100, 500, "select 1"), call,
            span(4, 3, Kind::request, 3100, 3000, "GET /api", "api"), span(5, 4, Kind::cache, 3200, 20, "Miss", "api")};
}

TEST(TransferRead, ExportOfACompleteTraceReadsBack) {
    const Trace original = build(complete());
    const Trace back = Transfer::read(Transfer::exportTrace(original));
    ASSERT_EQ(back.steps().size(), original.steps().size());
    EXPECT_FALSE(back.incomplete());
    for (std::size_t i = 0; i < back.steps().size(); ++i) {
        const Span& a = original.steps()[i].span();
        const Span& b = back.steps()[i].span();
        EXPECT_EQ(a.kind, b.kind);
        EXPECT_EQ(a.duration, b.duration);
        EXPECT_EQ(a.status, b.status);
        EXPECT_EQ(back.steps()[i].depth, original.steps()[i].depth);
        EXPECT_EQ(b.id.str(), sid(static_cast<int>(i + 1)));
    }
    // Parent links by position: each step's parent is the same step as before.
    for (std::size_t i = 1; i < back.steps().size(); ++i) {
        // Finds a step's position by id, or the step count if there is none. Comparing positions
        // instead of ids keeps the check valid whatever numbers the export hands out. The loop
        // starts at 1 because the root has no parent to dereference.
        const auto position = [](const Trace& trace, const Id& id) {
            for (std::size_t j = 0; j < trace.steps().size(); ++j)
                if (trace.steps()[j].span().id == id) return j;
            return trace.steps().size();
        };
        EXPECT_EQ(position(back, *back.steps()[i].span().parent),
                  position(original, *original.steps()[i].span().parent));
    }
}

TEST(TransferRead, RawExportReadsUnchanged) {
    const Trace original = build(complete());
    // Encodes the spans without the export's rewriting, so the original trace id, names and
    // applications must come through: read() itself renames nothing.
    const Trace back = Transfer::read(Json::encodeSpans(original.spans()));
    EXPECT_EQ(back.id(), traceId);
    ASSERT_EQ(back.steps().size(), 5u);
    EXPECT_EQ(back.root().name, "GET /orders");
    EXPECT_EQ(back.steps()[3].span().app, "api");
    EXPECT_TRUE(back.failed());
}

// Trailing spaces are legal JSON white space, so only the size changes and the content stays
// valid. The size must not be below the current length, or resize() would cut the text.
std::string padded(std::string bytes, std::size_t size) {
    bytes.resize(size, ' ');
    return bytes;
}

TEST(TransferRead, SizeLimit) {
    const std::string file = Json::encodeSpans(complete());
    // The limit is inclusive: exactly maxBytes reads, one byte more does not.
    EXPECT_NO_THROW(Transfer::read(padded(file, Transfer::maxBytes)));
    EXPECT_TRUE(rejected(padded(file, Transfer::maxBytes + 1)));
}

TEST(TransferRead, KeepsAnUnknownKeyNestedAsDeepAsTheSizeLimitAllows) {
    std::string file = Json::encodeSpans(complete());
    const std::string key = R"(,"deep":)";
    // Each level costs two bytes, one opening and one closing bracket, so half of the room left is
    // the deepest nesting that fits. The division may leave one byte over, which padded() fills. A
    // parser that recursed once per level could exhaust the stack here.
    const std::size_t levels = (Transfer::maxBytes - file.size() - key.size()) / 2;
    // Inserts before the first closing brace, where an object already has members; the key text
    // therefore starts with a comma.
    file.insert(file.find('}'), key + std::string(levels, '[') + std::string(levels, ']'));
    EXPECT_EQ(Transfer::read(padded(file, Transfer::maxBytes)).steps().size(), 5u);
}

std::string spansJson(const std::vector<Span>& spans) { return Json::encodeSpans(spans); }

// The span lists derived from complete() start out valid and are then spoiled, so that a check
// dropped from read() shows up under the label of its row.
TEST(TransferRead, RejectsEveryMalformedFile) {
    std::vector<Span> many{span(1, 0, Kind::request, 0, 1e6, "GET /")};
    // Ids 2 to 2001 make 2000 children, 2001 spans with the root.
    for (int i = 2; i <= 2001; ++i) many.push_back(span(i, 1, Kind::event, i, 1, "e"));
    std::vector<Span> foreign = complete();
    foreign[2].trace = "00000000000000000000000000000001";
    std::vector<Span> twice = complete();
    twice[2].id = twice[1].id;
    std::vector<Span> invalid = complete();
    invalid[1].duration = -1;
    std::vector<Span> cut = complete();
    // Only a root may have a parent that is not in the file; span 5 is no root, so a parent of 77
    // leaves it unreachable.
    cut[4].parent.emplace(sid(77));
    std::vector<Span> twoRoots = complete();
    twoRoots.push_back(span(9, 0, Kind::request, 5, 10, "GET /other"));
    // The root is found only by its kind; its parent is a span of the same file.
    const std::vector<Span> rootInside{span(1, 2, Kind::request, 0, 100, "GET /"), span(2, 1, Kind::sql, 1, 10, "q")};
    // A cycle of parents below the root: unreachable.
    const std::vector<Span> cycle{span(1, 0, Kind::request, 0, 100, "GET /"), span(2, 3, Kind::sql, 1, 10, "a"),
                                  span(3, 2, Kind::sql, 2, 10, "b")};

    // This text of 400,000 bytes and the one of about 2 MB below stay under the size limit, so
    // they must be refused for their content.
    std::string deep(200000, '[');
    deep += std::string(200000, ']');
    std::string numbers = "[";
    for (int i = 0; i < 1000000; ++i) numbers += "1,";
    numbers += "1]";
    std::string invalidUtf8 = spansJson(complete());
    // Replaces the three letters of GET with three bytes, inside a string, so the JSON structure
    // stays intact. C3 opens a two-byte sequence that 28 cannot continue, and FF never occurs in
    // UTF-8.
    invalidUtf8.replace(invalidUtf8.find("GET /orders"), 3, "\xC3\x28\xFF");

    // The first member labels a failed row. The NUL row passes its length explicitly, since a
    // string built from a plain literal would end at the zero byte.
    const std::vector<std::pair<const char*, std::string>> files{
        {"empty", ""},
        {"empty array", "[]"},
        {"object", R"({"trace":"x"})"},
        {"not JSON", "hello"},
        {"truncated", spansJson(complete()).substr(0, 200)},
        {"array of numbers", "[1,2,3]"},
        {"huge array", numbers},
        {"deep nesting of no spans", deep},
        {"invalid UTF-8", invalidUtf8},
        {"NUL bytes", std::string("[\0]", 3)},
        {"2001 spans", spansJson(many)},
        {"two spans with one id", spansJson(twice)},
        {"span of another trace", spansJson(foreign)},
        {"invalid span", spansJson(invalid)},
        {"no request or job", spansJson({span(2, 1, Kind::sql, 1, 10, "q")})},
        {"unreachable span", spansJson(cut)},
        {"two roots", spansJson(twoRoots)},
        {"root whose parent is inside", spansJson(rootInside)},
        {"cycle of parents", spansJson(cycle)},
    };
    for (const auto& [name, bytes] : files) EXPECT_TRUE(rejected(bytes)) << name;

    // 2000 spans are the most a file may hold.
    many.pop_back();
    // The same list less its last span, so the count alone made the difference above.
    EXPECT_EQ(Transfer::read(spansJson(many)).steps().size(), 2000u);
}

TEST(TransferRead, FailureIsOneValue) {
    const Transfer::Failure a;
    const Transfer::Failure b(Transfer::Failure::invalid);
    EXPECT_EQ(a, b);
    // Equal values must hash alike, or unordered containers would treat them as different keys.
    EXPECT_EQ(std::hash<Transfer::Failure>{}(a), std::hash<Transfer::Failure>{}(b));
    EXPECT_STREQ(a.what(), "Select one valid Tallowick trace under 8 MB.");
}

}  // namespace
