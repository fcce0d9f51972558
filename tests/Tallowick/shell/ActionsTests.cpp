// Sample traces, switching between display modes, and the text report.
#include <gtest/gtest.h>

#include <QTest>

#include <set>
#include <simdjson.h>

#include "tests/TraceCore/SpanBuilders.hpp"
#include "ActionsSupport.hpp"
#include "TraceCore/Insights.hpp"
#include "TraceCore/Json.hpp"
#include "TraceCore/Revision.hpp"

using namespace testing_support;
using namespace TraceCore::Testing;
using TraceCore::History;
using TraceCore::Span;

namespace {

// The sample file's batches, decoded one by one.
std::vector<std::vector<Span>> sampleBatches() {
    // The ":/" prefix makes Qt read the file from the resources built into the program, so the
    // working directory does not matter.
    QFile file(":/samples/Captured.json");
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The parser owns the memory that root and its elements point into, so it has to stay alive
    // through both loops.
    simdjson::dom::parser parser;
    simdjson::dom::element root;
    EXPECT_FALSE(parser.parse(bytes.constData(), std::size_t(bytes.size())).get(root));
    std::vector<std::vector<Span>> batches;
    for (simdjson::dom::element batch : root.get_array()) {
        std::vector<Span> spans;
        for (simdjson::dom::element record : batch.get_array()) {
            std::optional<Span> span = TraceCore::Json::decodeSpan(record);
            EXPECT_TRUE(span);
            // A record that does not decode is reported and skipped, so the remaining records are
            // still checked and no empty optional is read.
            if (span) spans.push_back(*span);
        }
        batches.push_back(std::move(spans));
    }
    return batches;
}

// Adds the batches in the order given. The result of add is not looked at, so a refused batch
// shows only in what the caller then expects of the history.
History historyOf(std::initializer_list<std::vector<Span>> batches) {
    History history;
    for (const auto& batch : batches) history.add(batch);
    return history;
}

}  // namespace

TEST(SampleTraces, EveryBatchIsAcceptedByTheHistory) {
    const std::vector<std::vector<Span>> batches = sampleBatches();
    // Too few batches would let the loop below pass with hardly anything checked.
    ASSERT_GT(batches.size(), 10u);
    History history;
    std::set<std::string> traces;
    for (const std::vector<Span>& batch : batches) {
        // The next line calls front(), which is undefined on an empty batch.
        ASSERT_FALSE(batch.empty());
        const std::string trace = batch.front().trace.str();
        // One trace may come in several batches, so growth is measured for each batch: 3 spans
        // held and a batch of 4 must give 7. A refused batch, or spans that replace ones already
        // held, would leave the count short.
        const std::size_t before = history.spans(trace).size();
        history.add(batch);
        EXPECT_EQ(history.spans(trace).size(), before + batch.size()) << "batch of " << trace << " refused";
        traces.insert(trace);
    }
    // The set holds each id once, so a trace split over several batches counts as one on both
    // sides.
    EXPECT_EQ(history.traces().size(), traces.size()) << "every trace builds";
}

TEST(SampleTraces, ExerciseEveryFindingAndView) {
    ActionSession s;
    s.session->toggleExamples();
    ASSERT_TRUE(s.session->examples());
    // The message is built only when the check fails, which is when error() holds a value to read.
    ASSERT_FALSE(s.session->error()) << s.session->error()->toStdString();
    const std::vector<TraceCore::Trace> traces = s.session->traces();

    std::set<std::string> titles;
    // Equal titles fall together in the set, so each title listed below has to occur at least
    // once; further titles do no harm.
    for (const TraceCore::Finding& finding : s.session->findings()) titles.insert(finding.title);
    for (const char* title :
         {"Incomplete capture", "Duration over budget", "Memory over budget", "Failed", "HTTP 503", "Slow HTTP call",
          "Slow query", "Slow middleware", "Frequent cache misses", "Sequential HTTP calls", "Query count over budget",
          "Possible N+1 query", "Repeated query pattern", "Repeated endpoint", "Slower than usual"})
        EXPECT_TRUE(titles.contains(title)) << "no sample shows " << title;

    std::set<std::string> apps;
    // Each flag is or-ed over the traces, so one sample is enough to set it and different samples
    // may set different flags.
    bool job = false, crossApp = false, revisions = false, failed = false, incomplete = false;
    std::set<TraceCore::Kind> kinds;
    for (const TraceCore::Trace& trace : traces) {
        apps.insert(trace.apps().begin(), trace.apps().end());
        job = job || trace.root().kind == TraceCore::Kind::job;
        revisions = revisions || !trace.revisions().empty();
        failed = failed || trace.failed();
        incomplete = incomplete || trace.incomplete();
        for (const TraceCore::Step& step : trace.steps()) {
            crossApp = crossApp || step.destination.has_value();
            kinds.insert(step.span().kind);
        }
    }
    EXPECT_GE(apps.size(), 3u);
    EXPECT_TRUE(job && crossApp && revisions && failed && incomplete);
    EXPECT_EQ(kinds.size(), std::size(TraceCore::allKinds)) << "every kind appears";
}

TEST(ToggleExamples, TogglingTwiceShowsSamplesThenLiveWithTheListResetEachTime) {
    ActionSession s;
    Session& session = *s.session;
    session.setLive(historyOf({{request(1).trace(7).at(0, 1000)}}));
    // Gives six settings a value other than the one expectReset wants. The baseline comes from
    // live(), so this also works while the samples are shown.
    const auto dirty = [&] {
        session.setSearch("orders");
        session.setFilter(Filter::errors);
        session.setSelection("x");
        session.setSelectedIssuesOnly(true);
        session.setPage(Page::queries);
        session.setBaseline(session.live().traces().front());
    };
    const auto expectReset = [&] {
        EXPECT_TRUE(session.search().isEmpty());
        EXPECT_EQ(session.filter(), Filter::latest);
        EXPECT_FALSE(session.selection());
        EXPECT_FALSE(session.selectedIssuesOnly());
        EXPECT_EQ(session.page(), Page::traces);
        EXPECT_FALSE(session.baseline());
    };

    // Without this the checks after the toggle could pass on values that were never changed.
    dirty();
    session.toggleExamples();
    expectReset();
    EXPECT_EQ(session.mode(), "Sample traces");
    EXPECT_FALSE(session.isLive());
    // The live history holds a single trace, so more than one means that the samples are showing.
    EXPECT_GT(session.traces().size(), 1u);

    dirty();
    session.toggleExamples();
    expectReset();
    EXPECT_EQ(session.mode(), "Live traces");
    ASSERT_EQ(session.traces().size(), 1u);
    // Trace 7 was put in before the first toggle, so showing the samples must not have cost the
    // live history anything.
    EXPECT_EQ(session.traces().front().id(), TraceCore::Testing::traceId(7).str());
    EXPECT_FALSE(session.error());
}

TEST(ToggleExamples, FromAnOpenedTraceReturnsToLiveNotToTheSamples) {
    ActionSession s;
    Session& session = *s.session;
    // With an opened trace the toggle closes it and goes live; from plain live mode the same call
    // would show the samples.
    session.setImported(TraceCore::Trace::build(std::vector<Span>{request(1).at(0, 10)}));
    session.toggleExamples();
    EXPECT_TRUE(session.isLive());
    EXPECT_FALSE(session.examples());
    EXPECT_FALSE(session.imported());
}

// ---- the report ----------------------------------------------------------------------

TEST(Report, TraceWithStatusAndADominantEntryWithoutFindings) {
    ActionSession s;
    // Times are in microseconds. The request lasts 120000 and its query 30000, so 120 - 30 = 90 ms
    // is left as the request's own time, the largest entry.
    s.session->setLive(historyOf({{request(1).status(200).at(0, 120000), sql(2).under(1).at(10000, 30000)}}));
    s.session->report();
    ASSERT_EQ(s.clipboard->texts.size(), 1u);
    EXPECT_EQ(s.clipboard->texts[0].toStdString(),
              "**Tallowick · 200 · 120 ms**\n"
              "1 apps · 1 queries (30.0 ms combined) · 0 HTTP calls\n"
              "Largest self time · Request · 90.0 ms\n"
              "Estimated critical path · Request · 90.0 ms\n");
    EXPECT_TRUE(s.session->copied());
}

TEST(Report, TraceWithoutStatusOrPathTimingListsItsFindings) {
    ActionSession s;
    // A root of no duration leaves the path nothing to share out.
    s.session->setLive(historyOf({{request(1).at(0, 0), http(2).under(1).status(503).at(0, 1000),
                                   sql(3).under(1).at(1000, 150000), sql(4).under(1).at(151000, 20)}}));
    s.session->report();
    ASSERT_EQ(s.clipboard->texts.size(), 1u);
    // The queries add up to 150000 + 20 = 150020 microseconds, printed as 150 ms. The root has no
    // status, so the title says Trace in its place.
    EXPECT_EQ(s.clipboard->texts[0].toStdString(),
              "**Tallowick · Trace · 0.0 ms**\n"
              "1 apps · 2 queries (150 ms combined) · 1 HTTP calls\n"
              "Largest self time · Database · 150 ms\n"
              "No path timing\n"
              "• HTTP 503\n"
              "• Slow query");
}

TEST(Report, CopiedTurnsBackOffAfterItsWaitAndNothingHappensWithoutATrace) {
    ActionSession s;
    // No trace is there yet, so report() must leave both the clipboard and the copied flag as they
    // were.
    s.session->report();
    EXPECT_TRUE(s.clipboard->texts.empty());
    EXPECT_FALSE(s.session->copied());

    s.session->setLive(historyOf({{request(1).at(0, 1000)}}));
    s.session->report();
    EXPECT_TRUE(s.session->copied());
    // qWaitFor keeps handling events, which lets the flag be turned off meanwhile. The 10000 ms
    // are an upper limit, not the wait expected.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !s.session->copied(); }, 10000));
}
