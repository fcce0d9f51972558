// The investigation of one trace against earlier runs of its route.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "TraceCore/Investigation.hpp"
#include "TreeText.hpp"
#include "tests/TraceCore/SpanBuilders.hpp"

using namespace TraceCore;
using TraceCoreTests::TreeText;

namespace {

// Expectations go through this as well, so traceId(1022) names the run that was made as number
// 1022.
std::string traceId(int number) { return Testing::traceId(static_cast<std::uint64_t>(number)).str(); }

// The trace of the text, its id made from `number`, started `shift` ms after the base.
Trace run(const std::string& text, int number, double shift, const std::function<void(TreeText&)>& change = {}) {
    // Each line of the text is a span: name, kind, start and duration in ms, with the indentation
    // giving the parent. `q sql 10 150` under the root is a query from 10 to 160 ms.
    TreeText tree(text, traceId(number), shift);
    // The edits come before spans() is read, so the built trace sees them. An empty function tests
    // false, which is how the default argument and a `{}` in a table mean no change.
    if (change) change(tree);
    auto trace = Trace::build(tree.spans());
    if (!trace) throw std::runtime_error("no trace");
    return *trace;
}

// Runs before the investigated one, the newest first: run i starts i + 1 seconds earlier.
std::vector<Trace> priorRuns(const std::string& text, int count,
                             const std::function<void(TreeText&, int)>& change = {}) {
    // Run 0 is number 1000 at one second earlier, run 4 is number 1004 at five seconds earlier.
    // Numbers from 1000 up keep clear of the small ones given to the investigated traces, as a run
    // with the same id would not count as prior.
    std::vector<Trace> runs;
    for (int i = 0; i < count; ++i) {
        runs.push_back(run(text, 1000 + i, -1000.0 * (i + 1), [&](TreeText& tree) {
            if (change) change(tree, i);
        }));
    }
    return runs;
}

// Keeps the order of the findings, so comparing against a list checks the ranking as well as the
// set.
std::vector<std::string> titles(const Investigation& investigation) {
    std::vector<std::string> out;
    for (const auto& finding : investigation.findings()) out.push_back(finding.title);
    return out;
}

// Null when no finding has the title, so tests check the pointer before reading through it; with
// equal titles the first is returned. The investigation stays in a named variable while the
// pointer is used.
const Finding* titled(const Investigation& investigation, const std::string& title) {
    for (const auto& finding : investigation.findings()) {
        if (finding.title == title) return &finding;
    }
    return nullptr;
}

// In milliseconds, like the numbers in the texts. Traces of 160 ms stay below it, so the
// comparison tests get no budget finding mixed in, while the one of 600 ms exceeds it.
constexpr std::int64_t budget = 500;
const char* const largest = "Largest increase on the response path";

TEST(Investigation, WithoutHistory) {
    const Trace trace = run(R"(root request 0 600
                                 q sql 10 150)",
                            1, 0);
    // The second history holds the investigated trace itself, which must not count as its own
    // prior run, so both passes expect the same results.
    for (const auto& history : {std::vector<Trace>{}, std::vector<Trace>{trace}}) {
        const Investigation investigation(trace, history, budget);
        EXPECT_EQ(investigation.priorCount(), 0);
        EXPECT_EQ(investigation.priorMedian(), std::nullopt);
        EXPECT_FALSE(investigation.previousRevision());
        // The root holds 450 ms of the path, the query 150 ms.
        EXPECT_EQ(titles(investigation), (std::vector<std::string>{"Duration over budget", "Slow query"}));
        EXPECT_TRUE(investigation.trace().sameBuild(trace));
        EXPECT_EQ(investigation.path().entries().size(), 2u);
    }
}

TEST(Investigation, OnlyEarlierSuccessfulRunsOfTheSameRouteAndProjectArePrior) {
    const std::string text = "root request 0 100";
    const Trace trace = run(text, 1, 0);
    // Between the first and the last, each entry breaks a single rule, so a filter that lost that
    // rule would raise the count. They last 100 ms and the accepted run 80 ms, so the median tells
    // which one got through.
    std::vector<Trace> history{
        trace,
        run(text, 2, 5000),                                                     // later
        run(text, 1, -5000),                                                    // same id
        run(text, 3, -5000, [](TreeText& t) { t.span("root").status = 500; }),  // failed
        run(text, 4, -5000, [](TreeText& t) { t.span("root").omitted = 1; }),   // incomplete
        run(text, 5, -5000,
            [](TreeText& t) { t.span("root").editExtra().localProject = "0123456789abcdef"; }),  // project
        run(text, 6, -5000, [](TreeText& t) { t.span("root").name = "other"; }),                 // route
        run(text, 7, -5000, [](TreeText& t) { t.span("root").app = "api"; }),                    // application
        run(text, 8, 0),                                                                         // same start
        run("root request 0 80", 9, -5000),
    };
    const Investigation investigation(trace, history, budget);
    EXPECT_EQ(investigation.priorCount(), 1);
    // 80 ms in microseconds: the texts are in ms, the spans and the median in µs.
    EXPECT_EQ(investigation.priorMedian(), 80000);
}

// The median takes the twenty newest prior runs, while the search for another commit goes on past
// them. Having 25 runs, with the change of commit at the 23rd, keeps the two ranges apart.
TEST(Investigation, RecentRunsAreTheTwentyNewestAndThePreviousRevisionIsSearchedInAll) {
    const std::string text = "root request 0 100\n  q sql 10 5";
    const Revision here{"main", std::string(40, 'a')};
    const Revision before{"main", std::string(40, 'b')};
    // The inner lambda copies the revision, as it is called after this one has returned.
    const auto at = [](const Revision& revision) {
        return [revision](TreeText& tree) { tree.span("root").editExtra().revision = revision; };
    };
    const Trace trace = run(text, 1, 0, at(here));
    // Run i lasts 100 + i ms; the 23rd newest is the first at another commit.
    auto history = priorRuns(text, 25, [&](TreeText& tree, int i) {
        // Spans hold microseconds: run 0 gets 100000 and run 19, the last inside the window,
        // 119000. A median over all 25 runs would be 112000.
        tree.span("root").duration = (100 + i) * 1000.0;
        tree.span("root").editExtra().revision = i == 22 ? before : here;
        if (i == 23) tree.span("q").editExtra().revision = before;  // an older one, also at another commit
    });
    // Now the oldest comes first, so the result cannot depend on the history arriving newest
    // first.
    std::reverse(history.begin(), history.end());  // any order

    const Investigation investigation(trace, history, budget);
    EXPECT_EQ(investigation.priorCount(), 20);
    // With an even count the lower of the two middle values is taken, 109 ms and not the mean of
    // 109.5 ms.
    EXPECT_EQ(investigation.priorMedian(), 109000);  // the 10th of 100..119 ms
    ASSERT_TRUE(investigation.previousRevision());
    // 1000 + 22. Run 23 is further back and differs too, through its query, so this also checks
    // that the nearest differing run is chosen.
    EXPECT_EQ(investigation.previousRevision()->id(), traceId(1022));

    // Without revisions of its own a trace has no previous revision.
    EXPECT_FALSE(Investigation(run(text, 1, 0), history, budget).previousRevision());

    // Equivalent spellings of the project are one project, also for its commits.
    const auto spelled = [](const char* project, const Revision& revision) {
        return [project, revision](TreeText& tree) {
            tree.span("root").editExtra().project = project;
            tree.span("root").editExtra().revision = revision;
        };
    };
    // This spelling writes é as one code point (C3 A9), the other as e plus a combining accent (CC
    // 81). Compared byte by byte they would be two projects, leaving no prior run and no previous
    // revision.
    const Trace composed = run(text, 2, 0, spelled("caf\xC3\xA9", here));
    const std::vector<Trace> earlier{run(text, 3, -1000, spelled("cafe\xCC\x81", before))};
    const Investigation across(composed, earlier, budget);
    EXPECT_EQ(across.priorCount(), 1);
    ASSERT_TRUE(across.previousRevision());
    EXPECT_EQ(across.previousRevision()->id(), traceId(3));
}

// Prior runs of 100 ms: the root's own time 35 ms and four operations of 10 ms and a query
// of 25 ms.
const char* const usual = R"(root request 0 100
                               a cache 0 10
                               b cache 10 10
                               c cache 20 10
                               d cache 30 10
                               q sql 40 25)";

// The root's own time is 160 - 4 * 22 - 40 = 32 ms against 35 ms before, so it is no candidate
// although the whole run grew by 60 ms.
TEST(Investigation, RegressionNeedsFivePriorRunsAndNamesTheLargestIncrease) {
    // 160 ms: a, b, c, d grew by 12 ms each, the query by 15 ms.
    const Trace trace = run(R"(root request 0 160
                                 a cache 0 22
                                 b cache 22 22
                                 c cache 44 22
                                 d cache 66 22
                                 q sql 88 40)",
                            1, 0);

    const Investigation four(trace, priorRuns(usual, 4), budget);
    EXPECT_EQ(four.priorCount(), 4);
    EXPECT_TRUE(four.findings().empty());

    const Investigation five(trace, priorRuns(usual, 5), budget);
    // The query holds 40 ms of the path, the root (the regression's span) 32 ms.
    ASSERT_EQ(titles(five), (std::vector<std::string>{largest, "Slower than usual"}));
    const Finding& increase = five.findings()[0];
    // Steps follow the text: the root is 0, a to d are 1 to 4, the query is 5.
    EXPECT_EQ(increase.span, trace.steps()[5].id());
    EXPECT_EQ(increase.detail, "shop · q · 40 ms vs 25 ms median across 5 prior runs. Includes repeated calls.");
    EXPECT_FALSE(increase.error);
    EXPECT_EQ(increase.trace, trace.id());

    // Failed or incomplete, the same trace gets no comparison findings.
    for (const auto& change :
         std::vector<std::function<void(TreeText&)>>{[](TreeText& t) { t.span("q").status = 0; },
                                                     [](TreeText& t) { t.span("root").editExtra().expected = 99; }}) {
        // Unspoiled, this trace would have an increase to report: the root's own time is 160 - 40
        // = 120 ms against 35 ms. A query status of 0 makes it failed, and an expected count of 99
        // against two spans makes it incomplete.
        const Trace spoiled = run(R"(root request 0 160
                                       q sql 88 40)",
                                  1, 0, change);
        const Investigation spoilt(spoiled, priorRuns(usual, 5), budget);
        EXPECT_EQ(titled(spoilt, "Slower than usual"), nullptr);
        EXPECT_EQ(titled(spoilt, largest), nullptr);
    }
}

// The limit is exclusive. The 60 ms between the runs is split into six shares of exactly 10 ms,
// four caches, the query and the event, so the run is slower as a whole while no single operation
// is named.
TEST(Investigation, AnIncreaseOfExactlyTenMillisecondsIsNotReported) {
    const Trace trace = run(R"(root request 0 160
                                 a cache 0 20
                                 b cache 20 20
                                 c cache 40 20
                                 d cache 60 20
                                 q sql 80 35
                                 e event 115 10)",
                            1, 0);
    const auto history = priorRuns(R"(root request 0 100
                                        a cache 0 10
                                        b cache 10 10
                                        c cache 20 10
                                        d cache 30 10
                                        q sql 40 25)",
                                   5);
    // Every operation grew by exactly 10 ms (the event is new), the root's own time stayed.
    const Investigation investigation(trace, history, budget);
    EXPECT_EQ(titles(investigation), (std::vector<std::string>{"Slower than usual"}));
}

// The root's own time grew as well, from 100 to 120 ms. Counting the new call as 0 ms before gives
// it an increase of 40 ms, which beats the root's 20 ms.
TEST(Investigation, AnOperationMissingFromPriorRunsCountsZero) {
    const Trace trace = run(R"(root request 0 160
                                 fresh http 10 40)",
                            1, 0);
    const Investigation investigation(trace, priorRuns("root request 0 100", 5), budget);
    const Finding* increase = titled(investigation, largest);
    ASSERT_NE(increase, nullptr);
    EXPECT_EQ(increase->detail, "shop · fresh · 40 ms vs 0 ms median across 5 prior runs. Includes repeated calls.");
}

TEST(Investigation, RepeatedExecutionsOfOneQueryAddUp) {
    // A shared fingerprint and connection make the three spans one operation, although q2 has
    // another name. That name in the detail line shows which execution was picked: the longest.
    const auto query = [](TreeText& tree) {
        for (const char* name : {"q1", "q2", "q3"}) {
            tree.span(name).fingerprint = "orders-by-user";
            tree.span(name).connection = "mysql";
        }
        tree.span("q2").name = "select * from orders where user_id = 7";
    };
    // Singly, the largest growth of a query is 20 ms (q2, from 5 to 25), less than the root's 25
    // ms. Added up the queries grew by 35 ms, so the expected finding depends on the grouping.
    const Trace trace = run(R"(root request 0 160
                                 q1 sql 10 10
                                 q2 sql 30 25
                                 q3 sql 60 15)",
                            1, 0, query);
    const auto history = priorRuns(R"(root request 0 100
                                        q1 sql 10 5
                                        q2 sql 30 5
                                        q3 sql 60 5)",
                                   5, [&](TreeText& tree, int) { query(tree); });
    // The queries: 50 ms against 15 ms; the root's own time: 110 ms against 85 ms.
    const Investigation investigation(trace, history, budget);
    const Finding* increase = titled(investigation, largest);
    ASSERT_NE(increase, nullptr);
    EXPECT_EQ(increase->span, trace.steps()[2].id());
    EXPECT_EQ(increase->detail,
              "shop · select * from orders where user_id = 7 · 50 ms vs 15 ms median across 5 prior runs. "
              "Includes repeated calls.");
}

// The root has the path up to 70 ms and q from 70 to 110 ms, where v takes over until 230 ms. q2
// lies entirely inside v, so it ranks last; e lies inside q and still comes first because it
// failed.
TEST(Investigation, FindingsErrorsFirstThenByPathTime) {
    // The root holds 70 ms of the path, the slow query q 40 ms; the failed cache e and
    // the slow query q2 are hidden and hold none.
    const Trace trace = run(R"(root request 0 230
                                 q sql 70 101
                                 e cache 80 10
                                 v view 110 120
                                 q2 sql 115 101)",
                            1, 0, [](TreeText& t) { t.span("e").status = 0; });
    const Investigation investigation(trace, {}, 100);
    EXPECT_EQ(titles(investigation),
              (std::vector<std::string>{"Failed", "Duration over budget", "Slow query", "Slow query"}));
    EXPECT_EQ(investigation.findings()[2].span, trace.steps()[1].id());
    EXPECT_EQ(investigation.findings()[3].span, trace.steps()[4].id());
}

TEST(Investigation, Advice) {
    const std::string measure =
        "This interval includes work without child spans. Wrap suspected application code with the provider’s "
        "measure() helper and rerun.";
    // The rows also fix which rule wins. A lazy query in an incomplete trace gets the advice to
    // capture again, so incompleteness comes before laziness. An http call gets other advice once
    // a request of another app hangs below it. An event has no advice of its own and falls back to
    // the general text, even when it takes 90 of 100 ms.
    const struct {
        const char* name;
        const char* tree;
        std::function<void(TreeText&)> change;
        std::string advice;
    } cases[] = {
        {"incomplete", "root request 0 100\n  q sql 0 90",
         [](TreeText& t) {
             t.span("q").lazy = true;
             t.span("root").omitted = 2;
         },
         "Capture the full request again before comparing. A missing child can inflate its parent’s share."},
        {"lazy query", "root request 0 100\n  q sql 0 90", [](TreeText& t) { t.span("q").lazy = true; },
         "Eloquent loaded a relationship on demand. Try with() or loadMissing() before iterating and compare query "
         "counts."},
        {"linked call", "root request 0 100\n  call http 0 90\n    api request 1 10",
         [](TreeText& t) { t.span("api").app = "api"; },
         "Compare the client duration with the linked API request. Inspect the transfer phases for time outside "
         "the server."},
        {"call",
         "root request 0 100\n  call http 0 90",
         {},
         "Check the transfer phases and connect the destination app to separate server work from client wait."},
        {"query", "root request 0 100\n  q sql 0 90", [](TreeText& t) { t.span("q").lazy = false; },
         "Inspect the query plan and check indexes on filtered and joined columns. Rerun the same request to "
         "measure the change."},
        {"boot",
         "root request 0 100\n  b boot 0 90",
         {},
         "Inspect service providers for database or HTTP work during boot. Compare runs with a warm PHP process."},
        {"cache",
         "root request 0 100\n  c cache 0 90",
         {},
         "Check repeated lookups and misses. Compare a cold request with a warm one using the same inputs."},
        {"redis",
         "root request 0 100\n  r redis 0 90",
         {},
         "Check repeated lookups and misses. Compare a cold request with a warm one using the same inputs."},
        {"job",
         "root request 0 100\n  j job 0 90",
         {},
         "Check whether this job runs synchronously. Only move it to a worker if the response can finish without "
         "its result."},
        {"middleware",
         "root request 0 100\n  m middleware 0 90",
         {},
         "Check what runs before the next middleware, especially authentication and remote lookups."},
        {"view",
         "root request 0 100\n  v view 0 90",
         {},
         "Check the render loop for relationship access or repeated component work. Compare model counts between "
         "runs."},
        {"livewire",
         "root request 0 100\n  l livewire 0 90",
         {},
         "Check the render loop for relationship access or repeated component work. Compare model counts between "
         "runs."},
        {"bare root", "root request 0 100", {}, measure},
        {"event", "root request 0 100\n  e event 0 90", {}, measure},
        {"zero-duration root takes the hotspot",
         "root request 0 0\n  q sql 0 10",
         {},
         "Inspect the query plan and check indexes on filtered and joined columns. Rerun the same request to "
         "measure the change."},
    };
    // In the last row the root lasts 0 ms while its query runs for 10 ms, and the advice still
    // goes to the query.
    for (const auto& c : cases) {
        const Investigation investigation(run(c.tree, 1, 0, c.change), {}, budget);
        EXPECT_EQ(investigation.advice(), c.advice) << c.name;
    }
}

TEST(Investigation, ModelFacts) {
    // 412.9 ms, a query of 230.4 ms first, 37 more queries of which three repeat one
    // SELECT, one HTTP call.
    std::string text = "root request 0 412.9\n  slow sql 0 230.4\n";
    // Back to back without overlap: q0 runs from 231 to 232 ms and q36 from 267 to 268 ms, before
    // the call at 270 ms. That keeps the overlapping-work fact false.
    for (int i = 0; i < 37; ++i) text += "  q" + std::to_string(i) + " sql " + std::to_string(231 + i) + " 1\n";
    text += "  call http 270 10\n";
    const Trace trace = run(text, 1, 0, [](TreeText& tree) {
        for (const char* name : {"q0", "q1", "q2"}) {
            tree.span(name).fingerprint = "users";
            tree.span(name).name = "SELECT * FROM users WHERE id = ?";
        }
    });
    const Investigation investigation(trace, {}, budget);
    // Times are cut, not rounded: 412.9 gives 412. All queries together take 267.4 ms, so the 230
    // is the slow query's own share and not the sum of its kind.
    EXPECT_EQ(investigation.modelFacts(),
              "Laravel profile. Duration 412 ms. Estimated largest contribution: sql, 230 ms.\n"
              "Queries 38, HTTP calls 1, failures false, incomplete false, overlapping work false.\n"
              "Findings: Possible N+1 query, Slow query.\n"
              "Suggested check: Inspect the query plan and check indexes on filtered and joined columns. Rerun the "
              "same request to measure the change.");
}

TEST(Investigation, ModelFactsWithoutCategoriesOrPath) {
    const Trace trace = run("root request 0 0\n  q cache 0 10\n  r cache 5 10", 1, 0, [](TreeText& tree) {
        tree.span("root").omitted = 1;
        tree.span("q").status = 0;
    });
    const Investigation investigation(trace, {}, budget);
    // Both findings exist, yet the facts below list none: the failure and the missing spans are
    // told there by the two flags that are true. q and r overlap from 5 to 10 ms, but past the end
    // of the root, and the overlap flag stays false.
    ASSERT_EQ(titles(investigation), (std::vector<std::string>{"Failed", "Incomplete capture"}));
    EXPECT_EQ(investigation.modelFacts(),
              "Laravel profile. Duration 0 ms. Estimated largest contribution: unknown, 0 ms.\n"
              "Queries 0, HTTP calls 0, failures true, incomplete true, overlapping work false.\n"
              "Findings: none.\n"
              "Suggested check: Capture the full request again before comparing. A missing child can inflate its "
              "parent’s share.");
}

}  // namespace
