/*
 * Checks which findings a trace yields, how repeated and concurrent reads of them behave, and the
 * percentile and regression statistics over lists of traces. The rule checks are table-driven:
 * cases() lists spans with the findings expected of them, and a single parameterized test builds a
 * Trace from each row, asks for its findings under the row's budget and compares them in order.
 * The regression tests instead describe runs as Sample values, which runs() turns into single-span
 * traces one second apart. Most rows sit right on a limit or just past it, so a changed
 * comparison, rounding or sort order shows up as a failing row.
 */
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TraceCore/Insights.hpp"
#include "TraceCore/Trace.hpp"
#include "tests/TraceCore/SpanBuilders.hpp"

using namespace TraceCore;

namespace {

constexpr const char* traceId = "0af7651916cd43dd8448eb211c80319c";
// Times are in microseconds. At this size a double still resolves a quarter of a microsecond, so
// the cases that differ by a single microsecond stay exact.
constexpr double t0 = 1.7e15;
constexpr double ms = 1000;

std::string sid(int n) { return Testing::spanId(n).str(); }

// A span of the test trace: id and parent are small numbers (0 for no parent),
// times are milliseconds after t0.
const Testing::TraceRows span(traceId, t0, ms);

// The root most cases hang their spans on: id 1, no parent, starting at t0. Its 100 ms lies well
// under the default budget, so it adds no finding by itself.
Span request(double durationMs = 100, std::string app = "shop") {
    return span(1, 0, Kind::request, 0, durationMs, "GET /orders", std::move(app));
}

// Takes the span by value and returns the changed copy, so a span can be adjusted inside an
// initializer list.
Span with(Span s, auto&& change) {
    change(s);
    return s;
}

// One finding as a row states it. The span is the small number of the span the finding points at;
// the default 1 is the root, so rows name it only for findings on other spans.
struct Expected {
    std::string title;
    std::string detail;
    int span = 1;
    bool error = false;
};

struct Case {
    const char* name;
    std::vector<Span> spans;
    std::vector<Expected> expected;
    double budget = 500;
};

// GoogleTest finds this through argument-dependent lookup and prints the case name on a failure,
// not the raw bytes of the struct.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

std::vector<Case> cases() {
    std::vector<Case> all;
    // The default has to be repeated here because a default member initializer of Case does not
    // reach the parameters of this lambda. Both are 500.
    auto add = [&](const char* name, std::vector<Span> spans, std::vector<Expected> expected, double budget = 500) {
        all.push_back({name, std::move(spans), std::move(expected), budget});
    };

    add("within every limit",
        {request(120), span(2, 1, Kind::sql, 1, 20, "select 1"), span(3, 1, Kind::http, 30, 50, "GET api"),
         span(4, 1, Kind::middleware, 90, 5, "Auth")},
        {});

    // The count of omitted spans does not appear in the text: three missing spans give the same
    // sentence as one.
    add("incomplete capture on the root", {with(request(), [](Span& s) { s.omitted = 3; })},
        {{"Incomplete capture", "One or more spans are missing. Timings may change as data arrives."}});

    // The comparison uses the unrounded duration. 250.04 exceeds 250 although the text shows it
    // rounded to 250.0.
    add("over the budget argument", {request(250.04)}, {{"Duration over budget", "shop · 250.0 ms exceeded 250 ms."}},
        250);
    add("exactly the budget", {request(250)}, {}, 250);
    // Durations are rounded to one decimal but limits are cut to whole numbers: 250.9 appears as
    // 250, not 251.
    add("budget argument truncated in the text", {request(251)},
        {{"Duration over budget", "shop · 251.0 ms exceeded 250 ms."}}, 250.9);
    // 100 ms is far below the default budget of 500, so this finding can only come from the span's
    // own limit of 99.9.
    add("own requestMs limit shown truncated",
        {with(request(100),
              [](Span& s) {
                  s.editExtra().limits = SpanMap<double>{{"requestMs", 99.9}};
              })},
        {{"Duration over budget", "shop · 100.0 ms exceeded 99 ms."}});
    // The entry's own limit replaces the budget instead of the stricter of the two applying: 600
    // exceeds 500 but not 1000, so nothing is found.
    add("own requestMs above the budget wins",
        {with(request(600),
              [](Span& s) {
                  s.editExtra().limits = SpanMap<double>{{"requestMs", 1000}};
              })},
        {});
    add("jobs are entries too", {span(1, 0, Kind::job, 0, 700, "SendInvoice", "worker")},
        {{"Duration over budget", "worker · 700.0 ms exceeded 500 ms."}});

    // Memory is held in bytes and its limit in units of 1048576 bytes. 64 units exceed 63.9, and
    // the text cuts the limit to 63.
    add("memory over its own budget",
        {with(request(),
              [](Span& s) {
                  s.editExtra().memory = 64 * 1048576;
                  s.editExtra().limits = SpanMap<double>{{"memoryMB", 63.9}};
              })},
        {{"Memory over budget", "shop · peak memory exceeded 63 MB."}});
    add("memory exactly at its budget",
        {with(request(),
              [](Span& s) {
                  s.editExtra().memory = 64 * 1048576;
                  s.editExtra().limits = SpanMap<double>{{"memoryMB", 64}};
              })},
        {});
    // Without a memoryMB limit even 2^40 bytes pass. The shift needs the 64-bit operand, since it
    // would overflow an int.
    add("no default memory budget", {with(request(), [](Span& s) { s.editExtra().memory = std::int64_t{1} << 40; })},
        {});

    // Status 0 counts as a failure and is titled "Failed", while the 404 in the next case puts its
    // code in the title. Both set the error flag, which the limit findings leave off.
    add("status 0 fails", {with(request(), [](Span& s) { s.status = 0; })},
        {{"Failed", "shop · GET /orders", 1, true}});
    // Two findings may name the same span. The failure comes before the slowness, and the root's
    // budget finding before both.
    add("HTTP error on a call, then its slowness",
        {request(900),
         with(span(2, 1, Kind::http, 1, 450, "GET https://api.example.test/rates"), [](Span& s) { s.status = 404; })},
        {{"Duration over budget", "shop · 900.0 ms exceeded 500 ms."},
         {"HTTP 404", "shop · GET https://api.example.test/rates", 2, true},
         {"Slow HTTP call", "GET https://api.example.test/rates · 450.0 ms exceeded 400 ms.", 2}});
    add("status 399 is no failure", {with(request(), [](Span& s) { s.status = 399; })}, {});

    // Limits are exceeded only by going past them. Exactly 100 ms passes; 100.1 in the next case
    // does not.
    add("query of exactly 100 ms", {request(), span(2, 1, Kind::sql, 1, 100, "select * from orders")}, {});
    add("query of 100.1 ms", {request(), span(2, 1, Kind::sql, 1, 100.1, "select * from orders")},
        {{"Slow query", "select * from orders · 100.1 ms exceeded 100 ms.", 2}});
    // 40.06 is shown as 40.1 because durations are rounded to one decimal.
    add("slow middleware", {request(), span(2, 1, Kind::middleware, 1, 40.06, "Auth")},
        {{"Slow middleware", "Auth · 40.1 ms exceeded 40 ms.", 2}});

    // shop's last entry sets queryMs 50 for every shop query, wherever it sits; the
    // inventory application keeps the default.
    add("limits of the application's last entry",
        {with(request(300),
              [](Span& s) {
                  // Both queries take 60 ms and sit under the inventory request. Span 4 belongs to
                  // inventory and is held to the default 100, span 5 belongs to shop and is held
                  // to 50, so the application of the query decides and not the entry around it.
                  s.editExtra().limits = SpanMap<double>{{"queryMs", 50}};
              }),
         span(2, 1, Kind::http, 10, 200, "GET inventory"),
         span(3, 2, Kind::request, 11, 180, "GET /stock", "inventory"),
         span(4, 3, Kind::sql, 12, 60, "select stock", "inventory"),
         span(5, 3, Kind::sql, 80, 60, "select shop", "shop")},
        {{"Slow query", "select shop · 60.0 ms exceeded 50 ms.", 5}});
    // The query runs before the job starts, under a request that allows 50 ms, yet its 60 ms are
    // judged by the default 100. The last entry of the application settles the limits for the
    // whole trace, even when it carries none.
    add("a later entry without limits resets the application",
        {with(request(300),
              [](Span& s) {
                  s.editExtra().limits = SpanMap<double>{{"queryMs", 50}};
              }),
         span(2, 1, Kind::sql, 10, 60, "select a"), span(3, 1, Kind::job, 100, 100, "Later")},
        {});

    // Only hits and misses are lookups, so the write is left out and the count reads 5 of 6. The
    // finding points at the first miss, span 3, not at the first lookup.
    add("frequent cache misses",
        {request(), span(2, 1, Kind::cache, 1, 1, "Hit"), span(3, 1, Kind::cache, 2, 1, "Miss"),
         span(4, 1, Kind::cache, 3, 1, "Miss"), span(5, 1, Kind::cache, 4, 1, "Miss"),
         span(6, 1, Kind::cache, 5, 1, "Miss"), span(7, 1, Kind::cache, 6, 1, "Miss"),
         span(8, 1, Kind::cache, 7, 1, "Write")},
        {{"Frequent cache misses", "shop · 5 of 6 lookups missed. Check key reuse and expiry.", 3}});
    // All lookups miss, but four misses are too few to report, however high the share.
    add("four misses of four",
        {request(), span(2, 1, Kind::cache, 1, 1, "Miss"), span(3, 1, Kind::cache, 2, 1, "Miss"),
         span(4, 1, Kind::cache, 3, 1, "Miss"), span(5, 1, Kind::cache, 4, 1, "Miss")},
        {});
    // Five misses are enough in number, but 5 of 7 is about 71 percent, too low a share. The 5 of
    // 6 reported above is about 83 percent.
    add("five misses of seven",
        {request(), span(2, 1, Kind::cache, 1, 1, "Miss"), span(3, 1, Kind::cache, 2, 1, "Miss"),
         span(4, 1, Kind::cache, 3, 1, "Miss"), span(5, 1, Kind::cache, 4, 1, "Miss"),
         span(6, 1, Kind::cache, 5, 1, "Miss"), span(7, 1, Kind::cache, 6, 1, "Hit"),
         span(8, 1, Kind::cache, 7, 1, "Hit")},
        {});

    // The second call starts at 20, exactly when the first ends, and the third follows after a gap
    // of 5 ms. Touching and spaced calls both count as a sequence, and the finding points at its
    // first call.
    add("sequential HTTP calls",
        {request(), span(2, 1, Kind::http, 10, 10, "GET a"), span(3, 1, Kind::http, 20, 10, "GET b"),
         span(4, 1, Kind::http, 35, 10, "GET c")},
        {{"Sequential HTTP calls",
          "3 transfers ran in sequence. If independent, test Http::pool() and compare the response time.", 2}});
    // The second call ends at 30.001 and the third starts at 30, which is enough to break the
    // sequence.
    add("one microsecond of overlap",
        {request(), span(2, 1, Kind::http, 10, 10, "GET a"), span(3, 1, Kind::http, 20, 10.001, "GET b"),
         span(4, 1, Kind::http, 30, 10, "GET c")},
        {});
    add("two calls never",
        {request(), span(2, 1, Kind::http, 10, 10, "GET a"), span(3, 1, Kind::http, 20, 10, "GET b")}, {});

    {
        // Eleven queries belong to the request and five to the job nested in it. The expected text
        // says 11, not 16, and 11 exceeds 10.9 although the limit is shown as 10.
        std::vector<Span> spans{with(request(),
                                     [](Span& s) {
                                         s.editExtra().limits = SpanMap<double>{{"queries", 10.9}};
                                     }),
                                span(2, 1, Kind::job, 50, 40, "Nested")};
        // The ids start at 10 and 30 to stay clear of spans 1 and 2 and of each other. The queries
        // carry no fingerprint, so they form no repeated group that would add a second finding.
        for (int i = 0; i < 11; ++i) spans.push_back(span(10 + i, 1, Kind::sql, 1 + i, 1, "q" + std::to_string(i)));
        for (int i = 0; i < 5; ++i) spans.push_back(span(30 + i, 2, Kind::sql, 51 + i, 1, "j" + std::to_string(i)));
        add("query count over its budget", spans,
            {{"Query count over budget", "11 queries exceeded the limit of 10."}});
    }
    {
        // The request's own ten queries just meet its limit. Counting the job's five as well would
        // give 15 and a finding.
        std::vector<Span> spans{with(request(),
                                     [](Span& s) {
                                         s.editExtra().limits = SpanMap<double>{{"queries", 10}};
                                     }),
                                span(2, 1, Kind::job, 50, 40, "Nested")};
        for (int i = 0; i < 10; ++i) spans.push_back(span(10 + i, 1, Kind::sql, 1 + i, 1, "q" + std::to_string(i)));
        for (int i = 0; i < 5; ++i) spans.push_back(span(30 + i, 2, Kind::sql, 51 + i, 1, "j" + std::to_string(i)));
        add("queries of a nested job are the job's", spans, {});
    }

    // Each query lasts 1.5 ms, which is where the combined times come from: 3.0 ms for two calls
    // and 4.5 ms for three. Queries group by fingerprint, so that argument decides which of them
    // belong together.
    auto query = [](int id, int parent, double start, std::string fingerprint,
                    std::string name = "SELECT * FROM users WHERE id = ?") {
        return with(span(id, parent, Kind::sql, start, 1.5, std::move(name)),
                    [&](Span& s) { s.fingerprint = std::move(fingerprint); });
    };
    add("two alike queries are a pattern", {request(), query(2, 1, 1, "f1"), query(3, 1, 3, "f1")},
        {{"Repeated query pattern",
          "SELECT * FROM users WHERE id = ? · 2 calls, 3.0 ms combined. Check whether results can be reused.", 2}});
    add("three alike selects may be N+1", {request(), query(2, 1, 1, "f1"), query(3, 1, 3, "f1"), query(4, 1, 5, "f1")},
        {{"Possible N+1 query",
          "SELECT * FROM users WHERE id = ? · 3 calls, 4.5 ms combined. Check for queries inside a loop. Try with() "
          "or a single whereIn() lookup.",
          2}});
    // Three calls alone do not make an N+1 finding. The statement must also begin with SELECT, as
    // the case above has it.
    add("three alike updates are a pattern",
        {request(), query(2, 1, 1, "f2", "update users set seen = ?"),
         query(3, 1, 3, "f2", "update users set seen = ?"), query(4, 1, 5, "f2", "update users set seen = ?")},
        {{"Repeated query pattern",
          "update users set seen = ? · 3 calls, 4.5 ms combined. Check whether results can be reused.", 2}});
    add("select is matched case-sensitively",
        {request(), query(2, 1, 1, "f1", "select 1"), query(3, 1, 3, "f1", "select 1"),
         query(4, 1, 5, "f1", "select 1")},
        {{"Repeated query pattern", "select 1 · 3 calls, 4.5 ms combined. Check whether results can be reused.", 2}});
    // One lazy span among the three is enough to change the advice, even though it is the last of
    // the group and the finding points at the first.
    add("lazy loading advice wins",
        {request(), query(2, 1, 1, "f1"), query(3, 1, 3, "f1"),
         with(query(4, 1, 5, "f1"), [](Span& s) { s.lazy = true; })},
        {{"Possible N+1 query",
          "SELECT * FROM users WHERE id = ? · 3 calls, 4.5 ms combined. Eloquent lazy loading detected. Try with() "
          "before iterating.",
          2}});
    // HTTP calls group by fingerprint as queries do, with a title and advice of their own. The
    // calls overlap, yet the combined time is the plain sum, 10 + 10 = 20 ms.
    add("repeated endpoint",
        {request(), with(span(2, 1, Kind::http, 1, 10, "GET rates"), [](Span& s) { s.fingerprint = "r"; }),
         with(span(3, 1, Kind::http, 5, 10, "GET rates"), [](Span& s) { s.fingerprint = "r"; })},
        {{"Repeated endpoint", "GET rates · 2 calls, 20.0 ms combined. Check whether calls can be combined or cached.",
          2}});
    // The inner request is an entry of its own, so its two queries are not added to the outer two.
    // One group of four would be titled as a possible N+1 query instead.
    add("one fingerprint under two requests is two groups",
        {request(), query(2, 1, 1, "f1"), query(3, 1, 3, "f1"), span(4, 1, Kind::http, 10, 40, "GET inner"),
         span(5, 4, Kind::request, 11, 30, "GET /inner"), query(6, 5, 12, "f1"), query(7, 5, 14, "f1")},
        {{"Repeated query pattern",
          "SELECT * FROM users WHERE id = ? · 2 calls, 3.0 ms combined. Check whether results can be reused.", 2},
         {"Repeated query pattern",
          "SELECT * FROM users WHERE id = ? · 2 calls, 3.0 ms combined. Check whether results can be reused.", 6}});
    add("two connections are two groups",
        {request(), with(query(2, 1, 1, "f1"), [](Span& s) { s.connection = "mysql"; }),
         with(query(3, 1, 3, "f1"), [](Span& s) { s.connection = "replica"; })},
        {});
    // Joined with a bar, both pairs would read "a|b|c": connection a with fingerprint b|c, and
    // connection a|b with fingerprint c. The grouping must keep the parts distinct.
    add("a separator inside a name joins nothing",
        {request(), with(query(2, 1, 1, "b|c"), [](Span& s) { s.connection = "a"; }),
         with(query(3, 1, 3, "c"), [](Span& s) { s.connection = "a|b"; })},
        {});
    // The two cache spans share a fingerprint but are neither queries nor HTTP calls. The two
    // queries have the same name but no fingerprint, and missing fingerprints must not count as
    // equal.
    add("other kinds and missing fingerprints form no groups",
        {request(), with(span(2, 1, Kind::cache, 1, 1, "Hit"), [](Span& s) { s.fingerprint = "k"; }),
         with(span(3, 1, Kind::cache, 2, 1, "Hit"), [](Span& s) { s.fingerprint = "k"; }),
         span(4, 1, Kind::sql, 3, 1, "select 1"), span(5, 1, Kind::sql, 4, 1, "select 1")},
        {});
    // The late pattern comes first in step order (inside the middleware), the early one
    // starts first.
    add("groups ordered by their first start",
        {request(), span(2, 1, Kind::middleware, 1, 30, "Auth"), query(3, 2, 25, "late", "select late"),
         query(4, 2, 28, "late", "select late"), query(5, 1, 10, "early", "select early"),
         query(6, 1, 60, "early", "select early")},
        {{"Repeated query pattern", "select early · 2 calls, 3.0 ms combined. Check whether results can be reused.", 5},
         {"Repeated query pattern", "select late · 2 calls, 3.0 ms combined. Check whether results can be reused.",
          3}});

    // Every rule at once: the result keeps the order of the rules.
    add("rules in their order",
        {with(request(900),
              [](Span& s) {
                  // The numbers are chosen so that each rule fires once. The first HTTP call ends
                  // at 510, just as the second starts, which makes it slow, failed and part of a
                  // sequence at the same time. Two queries against a limit of 1 also form the
                  // repeated pair.
                  s.omitted = 1;
                  s.editExtra().memory = 200 * 1048576;
                  s.editExtra().limits = SpanMap<double>{{"memoryMB", 100}, {"queries", 1}};
              }),
         with(span(2, 1, Kind::http, 10, 500, "GET a"), [](Span& s) { s.status = 0; }),
         span(3, 1, Kind::http, 510, 10, "GET b"), span(4, 1, Kind::http, 530, 10, "GET c"), query(5, 1, 600, "f"),
         query(6, 1, 602, "f"), span(7, 1, Kind::cache, 700, 1, "Miss"), span(8, 1, Kind::cache, 701, 1, "Miss"),
         span(9, 1, Kind::cache, 702, 1, "Miss"), span(10, 1, Kind::cache, 703, 1, "Miss"),
         span(11, 1, Kind::cache, 704, 1, "Miss")},
        {{"Incomplete capture", "One or more spans are missing. Timings may change as data arrives."},
         {"Duration over budget", "shop · 900.0 ms exceeded 500 ms."},
         {"Memory over budget", "shop · peak memory exceeded 100 MB."},
         {"Failed", "shop · GET a", 2, true},
         {"Slow HTTP call", "GET a · 500.0 ms exceeded 400 ms.", 2},
         {"Frequent cache misses", "shop · 5 of 5 lookups missed. Check key reuse and expiry.", 7},
         {"Sequential HTTP calls",
          "3 transfers ran in sequence. If independent, test Http::pool() and compare the response time.", 2},
         {"Query count over budget", "2 queries exceeded the limit of 1."},
         {"Repeated query pattern",
          "SELECT * FROM users WHERE id = ? · 2 calls, 3.0 ms combined. Check whether results can be reused.", 5}});
    return all;
}

// An empty fixture that only carries the parameter. The instantiated suite is named
// Rules/Findings, so the plain TEST(Findings, ...) cases further down do not mix with it.
class Findings : public testing::TestWithParam<Case> {};

// Converts the findings into the form of the table before comparing. Position matters: the
// findings must match the row one by one, in the same order.
TEST_P(Findings, TitlesAndDetails) {
    const Case& c = GetParam();
    const std::optional<Trace> trace = Trace::build(c.spans);
    ASSERT_TRUE(trace);
    const std::vector<Finding> found = trace->findings(c.budget);
    std::vector<Expected> got;
    for (const Finding& f : found) {
        EXPECT_EQ(f.trace, traceId);
        got.push_back({f.title, f.detail, 0, f.error});
        // Span ids are hexadecimal text, so base 16 gives back the small number the row was
        // written with. A value too large for an int would throw.
        got.back().span = std::stoi(f.span, nullptr, 16);
    }
    // This must be an ASSERT, because the loop below indexes both lists by the same position. The
    // lambda lists what was found, since a bare difference in size would not say which rule fired.
    ASSERT_EQ(got.size(), c.expected.size()) << [&] {
        std::string all;
        for (const Expected& e : got) all += "\n  " + e.title + ": " + e.detail;
        return all;
    }();
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].title, c.expected[i].title);
        EXPECT_EQ(got[i].detail, c.expected[i].detail);
        EXPECT_EQ(got[i].span, c.expected[i].span);
        EXPECT_EQ(got[i].error, c.expected[i].error);
    }
}

// GoogleTest accepts only letters, digits and underscores in these names and requires them to be
// unique, so "query of 100.1 ms" becomes query_of_100_1_ms. Two cases whose names differ only in
// punctuation would collide. The cast is needed because isalnum is undefined for negative char
// values.
INSTANTIATE_TEST_SUITE_P(Rules, Findings, testing::ValuesIn(cases()), [](const auto& info) {
    std::string name;
    for (const char* c = info.param.name; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
});

// The id is the three parts put together without a separator. The detail takes no part in it.
TEST(Finding, IdJoinsTraceSpanAndTitle) {
    const Finding f{"t", "s", "Slow query", "d", false};
    EXPECT_EQ(f.id(), "tsSlow query");
}

// Application names that differ only in their Unicode form are one application.
TEST(Findings, CanonicallyEquivalentApplicationsShareLimits) {
    // The same visible word in two encodings: the single character é, and a plain e followed by a
    // combining accent. As byte strings they differ.
    const std::string composed = "caf\u00e9";
    const std::string decomposed = "cafe\u0301";
    const std::vector<Span> spans{with(request(100, composed),
                                       [](Span& s) {
                                           s.editExtra().limits = SpanMap<double>{{"queryMs", 10}};
                                       }),
                                  span(2, 1, Kind::sql, 1, 20, "select 1", decomposed)};
    const std::optional<Trace> trace = Trace::build(spans);
    ASSERT_TRUE(trace.has_value());
    const std::vector<Finding> found = trace->findings(500);
    ASSERT_EQ(found.size(), 1u);
    // The query belongs to the decomposed name and the limit of 10 to the composed one. Its 20 ms
    // are under the default 100, so this finding appears only if the two names are taken as one
    // application.
    EXPECT_EQ(found[0].detail, "select 1 · 20.0 ms exceeded 10 ms.");
}

// A trace is read again on every refresh; each read must give what a first look at a
// build of the same spans gives, under whichever budget is asked. Entries with and without
// a budget of their own interleave, so the budget's findings must land between the others.
TEST(Findings, RepeatedReadsEqualAFreshComputation) {
    // Spans 1 and 3 have no requestMs limit and depend on the budget asked for, while span 2 sits
    // between them with a limit of 1 ms of its own. The memory and query findings do not depend on
    // the budget at all.
    const std::vector<Span> spans{with(request(300),
                                       [](Span& s) {
                                           s.editExtra().memory = 2 * 1048576;
                                           s.editExtra().limits = SpanMap<double>{{"memoryMB", 1}};
                                       }),
                                  with(span(2, 1, Kind::job, 10, 5, "SendInvoice"),
                                       [](Span& s) {
                                           s.editExtra().limits = SpanMap<double>{{"requestMs", 1}};
                                       }),
                                  span(3, 1, Kind::job, 20, 260, "SyncStock"),
                                  span(4, 3, Kind::sql, 21, 150, "SELECT * FROM users")};
    const std::optional<Trace> trace = Trace::build(spans);
    ASSERT_TRUE(trace);
    // Builds a new trace from the same spans on each call, so the result cannot come from an
    // earlier read of the trace under test.
    const auto fresh = [&](double budget) { return Trace::build(trace->spanRefs()).value().findings(budget); };
    const auto titles = [](const std::vector<Finding>& found) {
        std::vector<std::string> out;
        // Position 15 is the last digit of a 16-digit span id, which is enough while the ids stay
        // in single digits.
        for (const Finding& f : found) out.push_back(f.title + " " + f.span.substr(15));
        return out;
    };
    // At 250 both the 300 ms request and the 260 ms job are over. At 500 neither is, but the 5 ms
    // job still exceeds its own limit, so the list has to shrink at two separate places.
    EXPECT_EQ(titles(fresh(250)),
              (std::vector<std::string>{"Duration over budget 1", "Memory over budget 1", "Duration over budget 2",
                                        "Duration over budget 3", "Slow query 4"}));
    EXPECT_EQ(titles(fresh(500)),
              (std::vector<std::string>{"Memory over budget 1", "Duration over budget 2", "Slow query 4"}));

    // The order covers a repeat of the same budget, a change, a return to an earlier one and a
    // budget not asked before.
    for (const double budget : {250.0, 250.0, 500.0, 500.0, 250.0, 100.0}) {
        SCOPED_TRACE(budget);
        EXPECT_EQ(trace->findings(budget), fresh(budget));
    }
    // A copy shares the build and what was found in it; a caller's changes stay its own.
    const Trace copy = *trace;
    ASSERT_TRUE(copy.sameBuild(*trace));
    // Clearing this list must not empty what the copy or the original returns afterwards.
    std::vector<Finding> mine = copy.findings(250);
    mine.clear();
    EXPECT_EQ(copy.findings(250), fresh(250));
    EXPECT_EQ(trace->findings(500), fresh(500));
}

// Copies of one build read on several threads at once: whichever reads first works the
// findings out, and every reader gets the list of its own budget.
TEST(Findings, CopiesReadOnSeveralThreadsAgree) {
    const std::vector<Span> spans{request(300), span(2, 1, Kind::sql, 1, 150, "SELECT * FROM users"),
                                  span(3, 1, Kind::sql, 160, 2, "SELECT * FROM users")};
    const std::optional<Trace> trace = Trace::build(spans);
    ASSERT_TRUE(trace);
    // The reference lists come from builds of their own, so the shared trace has not been read
    // when the threads start and the first read really happens among them.
    const std::vector<Finding> at250 = Trace::build(spans).value().findings(250);
    const std::vector<Finding> at500 = Trace::build(spans).value().findings(500);
    // The 300 ms request is over 250 but not over 500. If the two lists were equal, a reader given
    // the wrong one would go unnoticed.
    ASSERT_NE(at250, at500);
    std::atomic<int> wrong = 0;
    std::vector<std::thread> readers;
    // Each thread gets its own copy of the trace and of its number, both taken on this thread
    // before the new one starts. Everything else is captured by reference.
    for (int t = 0; t < 8; ++t)
        readers.emplace_back([&, copy = *trace, t] {
            for (int i = 0; i < 200; ++i) {
                // The thread number shifts the pattern, so threads ask for different budgets at
                // the same moment. On their first read threads 0, 3 and 6 ask for 250 and the
                // others for 500.
                const bool low = (i + t) % 3 == 0;
                if (copy.findings(low ? 250 : 500) != (low ? at250 : at500)) ++wrong;
            }
        });
    // All threads must have ended before the counter is judged and before the locals they refer to
    // go out of scope.
    for (std::thread& reader : readers) reader.join();
    EXPECT_EQ(wrong.load(), 0);
}

// --- Statistics ---

TEST(Percentile, NearestRank) {
    // The value at rank p times the count, rounded up, in sorted order. For four values 0.5 gives
    // rank 2 and 0.95 gives 3.8, so rank 4. A p below 0 or NaN gives the smallest value, a p above
    // 1 the largest, and an empty list gives 0.
    struct Row {
        std::vector<double> values;
        double p;
        double expected;
    };
    const std::vector<Row> rows{
        {{}, 0.5, 0},
        {{}, 0, 0},
        {{}, 1, 0},
        {{5}, 0, 5},
        {{5}, 0.5, 5},
        {{5}, 1, 5},
        {{4, 1, 3, 2}, 0.5, 2},
        {{4, 1, 3, 2}, 0.95, 4},
        {{4, 1, 3, 2}, 0, 1},
        {{4, 1, 3, 2}, -1, 1},
        {{4, 1, 3, 2}, 2, 4},
        {{4, 1, 3, 2}, std::nan(""), 1},
        {{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 0.5, 5},
        {{10, 9, 8, 7, 6, 5, 4, 3, 2, 1}, 0.95, 10},
        {{5, 1, 4, 2, 3}, 0.5, 3},
    };
    for (const Row& row : rows) {
        // The values are deliberately unsorted. Comparing with this copy shows that the caller's
        // list is not reordered.
        const std::vector<double> before = row.values;
        EXPECT_EQ(Stats::percentile(row.values, row.p), row.expected) << "p = " << row.p;
        EXPECT_EQ(row.values, before);
    }
}

std::string tid(int n) { return Testing::traceId(n).str(); }

// The tests fill this by position, so the order of the fields matters: {900, 500} is a 900 ms run
// with status 500. The defaults describe a complete, successful request.
struct Sample {
    double durationMs;
    std::optional<std::int64_t> status = 200;
    std::string app = "shop";
    std::string name = "GET /orders";
    std::optional<std::string> project = std::string("shop");
    std::int64_t omitted = 0;
    Kind kind = Kind::request;
};

// Runs oldest first, one second apart; trace ids count up from `firstId`.
std::vector<Trace> runs(const std::vector<Sample>& list, int firstId = 1, double firstStart = t0) {
    std::vector<Trace> traces;
    for (std::size_t i = 0; i < list.size(); ++i) {
        const Sample& run = list[i];
        // Each run is a trace holding only its root, always span 1. The step of 1e6 microseconds
        // sets the runs one second apart, which settles which of them is newest.
        Span s = Testing::SpanBuilder(run.kind, 1)
                     .trace(tid(firstId + static_cast<int>(i)))
                     .app(run.app)
                     .name(run.name)
                     .status(run.status)
                     .start(firstStart + static_cast<double>(i) * 1e6)
                     .duration(run.durationMs * ms)
                     .omitted(run.omitted);
        s.editExtra().project = run.project;
        // value() throws if a trace cannot be built, so a bad sample fails the test at once
        // instead of shortening the list.
        traces.push_back(Trace::build(std::vector<Span>{s}).value());
    }
    return traces;
}

std::vector<Sample> alike(int count, double durationMs) {
    return std::vector<Sample>(static_cast<std::size_t>(count), Sample{durationMs});
}

// Appends the run to be judged. It becomes the newest, because runs() gives later positions later
// start times.
std::vector<Sample> then(std::vector<Sample> list, Sample last) {
    list.push_back(std::move(last));
    return list;
}

std::vector<std::string> details(const std::vector<Finding>& findings) {
    std::vector<std::string> out;
    for (const Finding& f : findings) out.push_back(f.detail);
    return out;
}

TEST(Regressions, Thresholds) {
    using Details = std::vector<std::string>;
    // Four earlier runs are too few to compare with, so even 10000 ms against 100 ms is not
    // reported. Five are enough.
    EXPECT_EQ(details(Stats::regressions(runs(then(alike(4, 100), {10000})))), Details{});
    EXPECT_EQ(details(Stats::regressions(runs(then(alike(5, 100), {150})))), Details{});
    EXPECT_EQ(details(Stats::regressions(runs(then(alike(5, 100), {150.001})))),
              Details{"Latest 150 ms vs 100 ms median of the previous 5 successful requests."});
    // The newest run must be more than half again as slow as the median and also more than 50 ms
    // slower. At 200 ms the first condition decides (300 against 250), at 40 ms the second (60
    // against 90), and at 100 ms both meet at 150.
    EXPECT_EQ(details(Stats::regressions(runs(then(alike(5, 200), {300})))), Details{});
    EXPECT_EQ(details(Stats::regressions(runs(then(alike(5, 200), {300.001})))).size(), 1u);
    EXPECT_EQ(details(Stats::regressions(runs(then(alike(5, 40), {90})))), Details{});
    EXPECT_EQ(details(Stats::regressions(runs(then(alike(5, 40), {90.001})))).size(), 1u);
    // Both numbers are cut to whole milliseconds, not rounded: 1234.9 becomes 1234 and 500.6
    // becomes 500.
    EXPECT_EQ(details(Stats::regressions(runs(then(alike(5, 500.6), {1234.9})))),
              Details{"Latest 1234 ms vs 500 ms median of the previous 5 successful requests."});
}

TEST(Regressions, FindingIsOnTheLatestRoot) {
    const std::vector<Trace> traces = runs(then(alike(7, 100), {400}));
    const std::vector<Finding> found = Stats::regressions(traces);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].trace, traces.back().id());
    EXPECT_EQ(found[0].span, sid(1));
    EXPECT_EQ(found[0].title, "Slower than usual");
    EXPECT_FALSE(found[0].error);
    EXPECT_EQ(found[0].detail, "Latest 400 ms vs 100 ms median of the previous 7 successful requests.");
}

TEST(Regressions, FailedAndIncompleteRunsDoNotCount) {
    // Five good runs and a failed one: not enough to compare.
    EXPECT_TRUE(Stats::regressions(runs(then(alike(5, 100), {900, 500}))).empty());
    // The last argument marks two spans as omitted. The run succeeded but is left out, so the
    // newest of the five good runs has only four before it.
    EXPECT_TRUE(Stats::regressions(runs(then(alike(5, 100), {900, 200, "shop", "GET /orders", "shop", 2}))).empty());
    // The newest run failed: the newest successful one is compared.
    const std::vector<Trace> traces = runs(then(then(alike(6, 100), {900}), {2000, 0}));
    const std::vector<Finding> found = Stats::regressions(traces);
    ASSERT_EQ(found.size(), 1u);
    // Index 6 is the 900 ms run, after six of 100 ms. The failed run at index 7 is neither judged
    // nor part of the median.
    EXPECT_EQ(found[0].trace, traces[6].id());
    EXPECT_EQ(found[0].detail, "Latest 900 ms vs 100 ms median of the previous 6 successful requests.");
}

TEST(Regressions, OnlyTwentyPreviousRunsCount) {
    // Window of 20: 9 runs of 100 ms and 11 of 1000 ms; median 1000 ms. With the nine
    // older runs of 100 ms counted too the median would be 100 ms.
    std::vector<Sample> list = alike(9, 100);
    for (Sample run : alike(9, 100)) list.push_back(run);
    for (Sample run : alike(11, 1000)) list.push_back(run);
    // 1200 ms is only 1.2 times the median of 1000 and passes. Against a median of 100 it would be
    // reported, so an empty result shows that the window is limited.
    EXPECT_TRUE(Stats::regressions(runs(then(list, {1200}))).empty());
    EXPECT_EQ(details(Stats::regressions(runs(then(list, {2000})))),
              std::vector<std::string>{"Latest 2000 ms vs 1000 ms median of the previous 20 successful requests."});
}

TEST(Regressions, NewestByStartNotByInputOrder) {
    std::vector<Trace> traces = runs(then(alike(6, 100), {900}));
    // The newest run now comes first in the input. Its start time must still make it the one that
    // is judged.
    std::reverse(traces.begin(), traces.end());
    const std::vector<Finding> found = Stats::regressions(traces);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].trace, tid(7));
}

TEST(Regressions, OperationIsProjectAndRoute) {
    // Three runs in each of two projects, or of two applications: never six of one.
    std::vector<Sample> projects = alike(3, 100);
    for (Sample run : alike(2, 100)) projects.push_back({run.durationMs, 200, "shop", "GET /orders", "other"});
    // Taken together the six runs would be five of 100 ms and a newest one of 900, which would be
    // reported. Split by project, the newest has only two to compare with.
    projects.push_back({900, 200, "shop", "GET /orders", "other"});
    EXPECT_TRUE(Stats::regressions(runs(projects)).empty());

    std::vector<Sample> apps = alike(3, 100);
    // Project and name stay the same here and only the application differs, which alone must keep
    // the runs apart.
    for (Sample run : alike(2, 100)) apps.push_back({run.durationMs, 200, "admin", "GET /orders", "shop"});
    apps.push_back({900, 200, "admin", "GET /orders", "shop"});
    EXPECT_TRUE(Stats::regressions(runs(apps)).empty());
}

TEST(Regressions, JobsAndOrderByTraceId) {
    // Jobs with high trace ids that ran first, then requests with low ids.
    std::vector<Sample> jobs;
    // Jobs have no status, and a missing status counts as success. Otherwise none of these runs
    // could be compared.
    for (int i = 0; i < 6; ++i)
        jobs.push_back({i == 5 ? 900.0 : 100.0, std::nullopt, "worker", "SendInvoice", "shop", 0, Kind::job});
    std::vector<Trace> traces = runs(jobs, 100, t0);
    // The requests start 1000 seconds after the first job and are appended behind the jobs, so
    // neither start time nor input order would put them first.
    for (const Trace& trace : runs(then(alike(5, 100), {900}), 1, t0 + 1e9)) traces.push_back(trace);
    const std::vector<Finding> found = Stats::regressions(traces);
    ASSERT_EQ(found.size(), 2u);
    // The findings are sorted by trace id: the request with id 6 comes before the job with id 105.
    EXPECT_EQ(found[0].trace, tid(6));
    EXPECT_EQ(found[1].trace, tid(105));
    EXPECT_EQ(found[1].detail, "Latest 900 ms vs 100 ms median of the previous 5 successful requests.");
}

}  // namespace
