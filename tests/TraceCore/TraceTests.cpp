/*
 * Pins down how Trace::build turns a loose list of spans into a tree: which span becomes the root,
 * how the steps are ordered, and which times, counts and flags follow from them. The tests make
 * spans with the builders, pass them through built() and find the steps again by their small
 * numbers. A parent number that no span has, such as 9, makes a span that cannot be reached from
 * the root. Such a span becomes no step, but it can still affect whole-trace results such as
 * incomplete(), failed() and search().
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "SpanBuilders.hpp"
#include "TraceCore/Trace.hpp"

using namespace TraceCore;
using namespace TraceCore::Testing;

namespace {

// Records a failure when no trace comes out; value() then throws, which ends the test instead of
// reading an empty optional. Callers pass temporary lists and read the trace later, so a trace
// must not point back into the vector.
Trace built(const std::vector<Span>& spans) {
    std::optional<Trace> trace = Trace::build(spans);
    EXPECT_TRUE(trace.has_value());
    return trace.value();
}

// The reference is good only while the trace lives. In stepOf(built(spans), 1).exclusive the
// temporary trace lasts until the end of the whole expression, which is long enough.
const Step& stepOf(const Trace& trace, std::uint64_t id) {
    for (const Step& step : trace.steps())
        if (step.id() == spanId(id).view()) return step;
    // A reference has no empty value to return, so a missing step ends the test here.
    throw std::runtime_error("no such step");
}

}  // namespace

// Spans 2 and 3 name parent 1, but without a request or job nothing can be the root and the result
// is empty. Request 1 is then added last and still comes first in the steps.
TEST(TraceBuild, NeedsARequestOrJob) {
    // The type is written out because build is also called with a vector of SpanRef, and bare
    // braces would not say which is meant.
    EXPECT_FALSE(Trace::build(std::vector<Span>{}));
    std::vector<Span> spans{sql(2).under(1).at(10, 5), cache(3).under(1).at(20, 5)};
    EXPECT_FALSE(Trace::build(spans));

    spans.push_back(request(1).at(0, 100));
    const Trace trace = built(spans);
    EXPECT_EQ(stepIds(trace.steps()), ids({1, 2, 3}));
    EXPECT_EQ(trace.id(), traceId(1).str());
    EXPECT_FALSE(trace.incomplete());
}

TEST(TraceBuild, RootRules) {
    struct Case {
        const char* what;
        std::vector<Span> spans;
        std::uint64_t root;
        std::vector<std::string> steps;
        bool incomplete;
    };
    // The rows fix an order of preference: a request without a parent, then a job without one,
    // then a request that names a parent. Among equals the earliest start wins, then the smaller
    // id. In the first row request 1 wins with start 0 against 50; request 2 is not below it, so 2
    // and its child 3 become no steps and the trace is incomplete.
    const std::vector<Case> cases{
        {"earlier parentless request",
         {request(2).at(50, 10), request(1).at(0, 100), sql(3).under(2).at(55, 1)},
         1,
         ids({1}),
         true},
        {"equal starts: smaller id",
         {request(2).at(0, 10), request(1).at(0, 10)},
         1,
         ids({1}),
         true},
        {"parentless request before an earlier parentless job",
         {job(1).at(0, 10), request(2).at(5, 10)},
         2,
         ids({2}),
         true},
        {"parentless job before a request with a parent",
         {request(2).under(7).at(0, 10), job(1).at(5, 10)},
         1,
         ids({1}),
         true},
        {"the request hangs below the job",
         {request(2).under(1).at(6, 1), job(1).at(5, 10)},
         1,
         ids({1, 2}),
         false},
        {"only requests with parents: the earliest",
         {request(2).under(9).at(10, 5), request(1).under(8).at(20, 5)},
         2,
         ids({2}),
         true},
        {"a request that is its own parent",
         {request(1).under(1).at(0, 10)},
         1,
         ids({1}),
         true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        const Trace trace = built(test.spans);
        EXPECT_EQ(trace.root().id, spanId(test.root));
        EXPECT_EQ(trace.steps().front().depth, 0);
        EXPECT_EQ(stepIds(trace.steps()), test.steps);
        EXPECT_EQ(trace.incomplete(), test.incomplete);
    }
}

// The input is shuffled, so only parent, start and id can give this order. The walk takes 1, then
// 2 with its children 3 (start 11) and 7 (start 12), then 4 with its child 6, and 5 last. A step's
// whole subtree comes before its next sibling, which is why 6 precedes 5.
TEST(TraceBuild, StepsArePreOrderWithSiblingsByStartThenId) {
    const std::vector<Span> spans{
        sql(6).under(4).at(31, 1),   //
        middleware(4).under(1).at(30, 20),
        sql(3).under(2).at(11, 1),  //
        http(2).under(1).at(10, 10),
        request(1).at(0, 100),  //
        cache(5).under(1).at(30, 1),  // same start as 4: the smaller id first
        request(7).under(2).app("stock").at(12, 5),
    };
    const Trace trace = built(spans);
    EXPECT_EQ(stepIds(trace.steps()), ids({1, 2, 3, 7, 4, 6, 5}));
    std::vector<std::int64_t> depths;
    for (const Step& step : trace.steps()) depths.push_back(step.depth);
    EXPECT_EQ(depths, (std::vector<std::int64_t>{0, 1, 2, 2, 1, 2, 1}));
    // The http step 2 has request 7 of the app "stock" below it, and that app becomes its
    // destination. The root has none.
    EXPECT_EQ(stepOf(trace, 2).destination, "stock");
    EXPECT_EQ(stepOf(trace, 1).destination, std::nullopt);
    EXPECT_EQ(trace.apps(), (std::vector<std::string>{"shop", "stock"}));
}

TEST(TraceBuild, DuplicateIdsAndCyclesBecomeNoExtraSteps) {
    // Two copies of span 2 at one start: the first in input order is the one taken.
    const Trace duplicate = built({request(1).at(0, 100), sql(2).under(1).at(10, 5).name("first"),
                                   sql(2).under(1).at(10, 5).name("second")});
    EXPECT_EQ(stepIds(duplicate.steps()), ids({1, 2}));
    EXPECT_EQ(duplicate.steps()[1].span().name, "first");
    // Dropping the second copy is enough to mark the trace incomplete, although no id is missing.
    EXPECT_TRUE(duplicate.incomplete());

    // 3 and 4 are each other's parents: no chain reaches the root, and nothing loops.
    const Trace cycle = built({request(1).at(0, 100), sql(3).under(4).at(1, 1), sql(4).under(3).at(2, 1)});
    EXPECT_EQ(stepIds(cycle.steps()), ids({1}));
    EXPECT_TRUE(cycle.incomplete());
}

// Each span is the parent of the next, so the last of 1999 lies at depth 1998. The count stays
// just below 2000, where size alone would make the trace incomplete.
TEST(TraceBuild, DeepChainNeedsNoRecursion) {
    std::vector<Span> spans{request(1).at(0, 5000)};
    for (std::uint64_t id = 2; id <= 1999; ++id)
        spans.push_back(middleware(id).under(id - 1).at(static_cast<double>(id), 1));
    const Trace trace = built(spans);
    ASSERT_EQ(trace.steps().size(), 1999u);
    EXPECT_EQ(trace.steps().back().depth, 1998);
    EXPECT_FALSE(trace.incomplete());
}

// Exclusive time is the step's duration less the part covered by its direct children, cut to the
// step's own bounds. Children at 10 to 40 and 30 to 60 together cover 10 to 60, so 50 of 100
// remain. A child from -20 to 10 takes away only the 10 that lie inside, leaving 90.
TEST(TraceBuild, ExclusiveTimeSweep) {
    struct Case {
        const char* what;
        std::vector<Span> children;
        double exclusive;
    };
    const std::vector<Case> cases{
        {"no children", {}, 100},
        {"overlapping children count once", {sql(2).under(1).at(10, 30), sql(3).under(1).at(30, 30)}, 50},
        {"a child starting before the parent", {sql(2).under(1).at(-20, 30)}, 90},
        {"a child ending after the parent", {sql(2).under(1).at(90, 60)}, 90},
        {"a child inside another", {sql(2).under(1).at(10, 50), sql(3).under(1).at(20, 10)}, 50},
        {"children covering everything", {sql(2).under(1).at(-10, 70), sql(3).under(1).at(50, 80)}, 0},
        {"a grandchild does not count", {sql(2).under(1).at(0, 10), sql(3).under(2).at(20, 50)}, 90},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        std::vector<Span> spans{request(1).at(0, 100)};
        spans.insert(spans.end(), test.children.begin(), test.children.end());
        EXPECT_DOUBLE_EQ(stepOf(built(spans), 1).exclusive, test.exclusive);
    }
    // A child's own exclusive time never falls below zero either.
    const Trace trace = built({request(1).at(0, 100), sql(2).under(1).at(0, 10), cache(3).under(2).at(0, 20)});
    // Span 3 lasts 20 µs but its parent only 10. Cut to the parent it covers 10, which leaves 0
    // and not -10.
    EXPECT_DOUBLE_EQ(stepOf(trace, 2).exclusive, 0);
}

// The hotspot is the step with the most exclusive time. In the first trace the root keeps only 100
// - 80 = 20 µs, so the choice is between its children.
TEST(TraceBuild, Hotspot) {
    // Steps 2 and 3 tie with 40 µs each: the earlier in step order wins.
    const Trace tie = built({request(1).at(0, 100), sql(2).under(1).at(0, 40), sql(3).under(1).at(50, 40)});
    EXPECT_EQ(tie.hotspot().id(), spanId(2).view());

    // The root's 50 µs equal its child's: the root stays.
    const Trace root = built({request(1).at(0, 100), sql(2).under(1).at(0, 50)});
    EXPECT_EQ(root.hotspot().id(), spanId(1).view());

    // One microsecond more decides it: the child has 51 and the root 49.
    const Trace child = built({request(1).at(0, 100), sql(2).under(1).at(0, 51)});
    EXPECT_EQ(child.hotspot().id(), spanId(2).view());
}

// The extent reaches to the latest end of a step: the call starts at 100 and lasts 50, which gives
// 150 although the root ends at 100.
TEST(TraceBuild, Extent) {
    EXPECT_DOUBLE_EQ(built({request(1).at(0, 100), http(2).under(1).at(100, 50)}).extent(), 150);
    EXPECT_DOUBLE_EQ(built({request(1).at(0, 100), sql(2).under(1).at(10, 20)}).extent(), 100);
    // A span that is no step does not stretch the trace.
    EXPECT_DOUBLE_EQ(built({request(1).at(0, 100), sql(2).under(9).at(10, 500)}).extent(), 100);
}

TEST(TraceBuild, IncompleteByOwnedSpans) {
    // Request 1 owns its two queries; the nested request 4 and its five spans do not
    // count for it.
    auto spans = [](std::int64_t outer, std::int64_t inner) {
        // outer and inner are the numbers of spans that requests 1 and 4 say they own; the spans
        // themselves stay the same in each call.
        std::vector<Span> result{request(1).at(0, 100).expected(outer), sql(2).under(1).at(1, 1),
                                 sql(3).under(1).at(2, 1),
                                 request(4).under(1).app("stock").at(4, 40).expected(inner)};
        for (std::uint64_t id = 5; id <= 9; ++id) result.push_back(sql(id).under(4).at(static_cast<double>(id), 1));
        return result;
    };
    // Three are expected and only queries 2 and 3 count, so this would come out complete if
    // request 4 or its spans were counted too.
    EXPECT_TRUE(built(spans(3, 5)).incomplete());
    EXPECT_FALSE(built(spans(2, 5)).incomplete());
    // Request 1 has its two, but request 4 owns five and expects six; one unmet request is enough.
    EXPECT_TRUE(built(spans(2, 6)).incomplete());
    // Owning more than expected is fine: the number is a minimum.
    EXPECT_FALSE(built(spans(0, 0)).incomplete());

    // A span of another kind owns nothing, so any expectation on it is unmet.
    EXPECT_TRUE(built({request(1).at(0, 100), sql(2).under(1).at(1, 1).expected(1)}).incomplete());
    EXPECT_FALSE(built({request(1).at(0, 100), sql(2).under(1).at(1, 1).expected(0)}).incomplete());
}

TEST(TraceBuild, IncompleteByOmittedAndSize) {
    // Both spans become steps, so the omitted count alone makes the trace incomplete.
    EXPECT_TRUE(built({request(1).at(0, 100), sql(2).under(1).at(1, 1).omitted(1)}).incomplete());

    // Gives count spans in all, the request included. Each is reachable, so nothing but their
    // number can make the trace incomplete.
    auto flat = [](std::uint64_t count) {
        std::vector<Span> spans{request(1).at(0, 10000)};
        for (std::uint64_t id = 2; id <= count; ++id) spans.push_back(sql(id).under(1).at(static_cast<double>(id), 1));
        return spans;
    };
    EXPECT_FALSE(built(flat(1999)).incomplete());
    EXPECT_TRUE(built(flat(2000)).incomplete());
}

TEST(TraceBuild, Failed) {
    // 399 is the last status below the failing range, and the query, which has no status, does not
    // count as failed.
    EXPECT_FALSE(built({request(1).at(0, 10).status(399), sql(2).under(1).at(1, 1)}).failed());
    EXPECT_TRUE(built({request(1).at(0, 10).status(404)}).failed());
    EXPECT_TRUE(built({request(1).at(0, 10).status(200), http(2).under(1).at(1, 1).status(0)}).failed());
    // A failure nothing reaches still counts.
    EXPECT_TRUE(built({request(1).at(0, 10).status(200), http(2).under(5).at(1, 1).status(500)}).failed());
}

TEST(TraceBuild, SearchText) {
    const Trace plain = built({request(1).at(0, 10).status(200), sql(2).under(1).at(1, 1).name("select 1")});
    // Each span gives its app, name and status, separated by spaces. The query has no status,
    // which leaves the space at the end; the leading space follows the revision part, which is
    // empty here.
    EXPECT_EQ(plain.search(), " shop GET /orders 200 shop select 1 ");

    // Both commits begin with eight zeros, so their short forms are alike and only the full
    // commits tell them apart.
    const std::string first = commitOf(0xabc), second = commitOf(0xdef);
    const Trace revised = built({request(1).at(0, 10).revision("main", first), sql(7).under(9).at(1, 1).name("x"),
                                 request(2).app("stock").at(5, 1).status(500).revision(std::nullopt, second)});
    // Revisions come first, each as its label and full commit, followed by the spans. Span 7 and
    // request 2 are no steps, yet their text and the second revision are included. Two spaces meet
    // where a span without a status is followed by another.
    EXPECT_EQ(revised.search(), "main \u00b7 " + first.substr(0, 8) + " " + first + " Detached \u00b7 " +
                                    second.substr(0, 8) + " " + second +
                                    " shop GET /orders  shop x  stock GET /orders 500");
}

TEST(TraceBuild, AppsCompareByCanonicalEquivalence) {
    const std::string composed = "caf\u00e9", decomposed = "cafe\u0301";
    const Trace trace = built({request(1).app(composed).at(0, 100), sql(2).under(1).app("shop").at(1, 1),
                               sql(3).under(1).app(decomposed).at(2, 1), sql(4).under(1).app(composed).at(3, 1),
                               // U+037E is canonically a plain semicolon.
                               sql(5).under(1).app("a;b").at(4, 1), sql(6).under(1).app("a\u037eb").at(5, 1)});
    // The spelling met first is kept: span 1 settles the accented name for span 3, and span 5
    // settles "a;b" for span 6.
    EXPECT_EQ(trace.apps(), (std::vector<std::string>{composed, "shop", "a;b"}));
}

// Counts and sums look at steps only. Queries 2 and 3 give a count of two and 10 + 2.5 = 12.5 µs;
// the orphan 5 and the second copy of 3 add neither to the count nor to the time.
TEST(TraceBuild, DerivedMembers) {
    const Trace trace = built({
        request(1).at(0, 100).localProject("0123456789abcdef"),
        sql(2).under(1).at(1, 10),
        sql(3).under(1).at(20, 2.5),
        http(4).under(1).at(30, 5),
        sql(5).under(8).at(40, 100),  // unreachable
        sql(3).under(1).at(20, 50),   // second copy of an id
    });
    EXPECT_EQ(trace.routeKey(), "shop \u00b7 GET /orders");
    EXPECT_EQ(trace.queryCount(), 2);
    EXPECT_EQ(trace.httpCount(), 1);
    EXPECT_DOUBLE_EQ(trace.sqlTime(), 12.5);
    EXPECT_EQ(trace.projectKey(), "0123456789abcdef");
    EXPECT_EQ(spanIds(trace.spans()), ids({1, 2, 3, 4}));
    EXPECT_EQ(trace.spanRefs().size(), 4u);
    // Compares addresses: the first entry is the very object the root uses, not an equal copy.
    EXPECT_EQ(trace.spanRefs()[0].get(), trace.rootRef().get());

    const Trace none = built({request(1).at(0, 100).project("billing"), cache(2).under(1).at(1, 1)});
    EXPECT_EQ(none.queryCount(), 0);
    EXPECT_EQ(none.sqlTime(), 0);
    // The key follows the root span: without a local project its project is used, and with neither
    // the app.
    EXPECT_EQ(none.projectKey(), "billing");
    EXPECT_EQ(built({request(1).at(0, 1)}).projectKey(), "app:shop");
}

TEST(TraceBuild, SharesSpansWithItsInput) {
    // span() refers into a temporary builder, which is fine because make_shared copies the span
    // before that builder is gone.
    std::vector<SpanRef> refs{std::make_shared<const Span>(request(1).at(0, 10).span()),
                              std::make_shared<const Span>(sql(2).under(1).at(1, 1).span())};
    const std::optional<Trace> trace = Trace::build(refs);
    ASSERT_TRUE(trace);
    // The step points at the same object that was passed in, so building from refs copies no span.
    EXPECT_EQ(trace->steps()[1].ref.get(), refs[1].get());
    const Trace copy = *trace;
    // A copied trace still counts as the same build as its source.
    EXPECT_TRUE(copy.sameBuild(*trace));
}
