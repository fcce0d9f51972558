#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "FakeModel.hpp"
#include "TraceCore/Investigation.hpp"
#include "analysis/InvestigationSheet.hpp"
#include "analysis/LocalExplanation.hpp"
#include "look/Appearance.hpp"
#include "look/Color.hpp"
#include "look/Paragraph.hpp"
#include "look/PlainText.hpp"
#include "look/Spinner.hpp"
#include "tests/Tallowick/support/StandInModelServer.hpp"
#include "tests/Tallowick/trace/ScreenSupport.hpp"
#include "tests/Tallowick/trace/Traces.hpp"
#include "trace/PathView.hpp"
#include "trace/Revisions.hpp"

using namespace WaterfallTesting;
using namespace ScreenTesting;
using Availability = LanguageModel::Availability;

namespace {

std::string id(std::uint64_t n) { return spanId(n).str(); }

// One run of the "shop · GET /orders" route: a request with one query holding half of it.
std::vector<Span> run(std::uint64_t trace, double offset, double duration) {
    return {request(1).trace(trace).at(offset, duration), sql(2).trace(trace).under(1).at(offset + 10, duration / 2)};
}

// `priors` earlier runs of `priorDuration` each, then the run investigated (trace 1).
History history(double duration, std::size_t priors, double priorDuration) {
    History out;
    for (std::size_t i = 0; i < priors; ++i) out.add(run(100 + i, static_cast<double>(i) * 1e6, priorDuration));
    out.add(run(1, 1e9, duration));
    return out;
}

Trace traceOf(const Session& session, std::uint64_t number) {
    for (const Trace& trace : session.traces())
        if (trace.id() == traceId(number).str()) return trace;
    throw std::runtime_error("no such trace");
}

struct Sheet {
    Sheet(Session& session, const Trace& trace, std::shared_ptr<LanguageModel> model = std::make_shared<FakeModel>())
        : view(std::make_unique<InvestigationSheet>(session, trace, std::move(model))) {
        view->show();
        QCoreApplication::processEvents();
    }
    std::vector<QString> titles() const {
        std::vector<QString> out;
        for (const auto& metric : view->metrics()) out.push_back(metric.title);
        return out;
    }
    bool shown(const QWidget* part) const { return part->isVisibleTo(view.get()); }
    std::unique_ptr<InvestigationSheet> view;
};

// A sandbox whose live traces are these.
struct Live {
    explicit Live(const History& traces) { box.session.setLive(traces); }
    Sandbox box;
};

Span withFrames(Span span, std::vector<std::string> frames) {
    span.frames = std::move(frames);
    return span;
}

}  // namespace

TEST(InvestigationSheet, HeaderAndFixedSize) {
    Live live(history(1000, 0, 0));
    Sheet sheet(live.box.session, traceOf(live.box.session, 1));
    EXPECT_EQ(sheet.view->size(), QSize(650, 540));
    EXPECT_EQ(sheet.view->routeLabel()->fullText(), QStringLiteral("shop · GET /orders"));
    EXPECT_EQ(sheet.view->doneButton()->label(), QStringLiteral("Done"));
}

TEST(InvestigationSheet, MetricCells) {
    const struct {
        const char* name;
        double duration;
        std::size_t priors;
        double priorDuration;
        std::vector<QString> titles;
        QString change;  // empty: no change cell
        Ink colour;
    } cases[] = {
        {"no earlier run", 1000, 0, 0, {"Response", "Queries", "HTTP calls"}, {}, Color::good},
        {"one earlier run",
         1000,
         1,
         1000,
         {"Response", "Previous run", "Change", "Queries", "HTTP calls"},
         "+0.0%",
         Color::good},
        {"seven earlier runs",
         2000,
         7,
         1000,
         {"Response", "Median · 7", "Change", "Queries", "HTTP calls"},
         "+100.0%",
         Color::honey},
        {"half as long",
         500,
         3,
         1000,
         {"Response", "Median · 3", "Change", "Queries", "HTTP calls"},
         "-50.0%",
         Color::good},
        {"prior median of 0", 1000, 2, 0, {"Response", "Median · 2", "Queries", "HTTP calls"}, {}, Color::good},
        {"at most 20 runs",
         1000,
         25,
         1000,
         {"Response", "Median · 20", "Change", "Queries", "HTTP calls"},
         "+0.0%",
         Color::good},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Live live(history(c.duration, c.priors, c.priorDuration));
        Sheet sheet(live.box.session, traceOf(live.box.session, 1));
        EXPECT_EQ(sheet.titles(), c.titles);
        const auto metrics = sheet.view->metrics();
        EXPECT_EQ(metrics.front().value, qtext(elapsed(c.duration)));
        EXPECT_EQ(metrics[metrics.size() - 2].value, QStringLiteral("1"));
        EXPECT_EQ(metrics.back().value, QStringLiteral("0"));
        if (!c.change.isEmpty()) {
            EXPECT_EQ(metrics[2].value, c.change);
            EXPECT_EQ(metrics[2].colour, c.colour.color());
        }
    }
}

TEST(InvestigationSheet, AJobIsTitledJobDuration) {
    History traces;
    traces.add({job(1).at(0, 4000)});
    Live live(traces);
    Sheet sheet(live.box.session, live.box.session.traces().front());
    EXPECT_EQ(sheet.titles().front(), QStringLiteral("Job duration"));
}

TEST(InvestigationSheet, PartialCaptureNoticeOnlyForIncompleteTraces) {
    for (bool incomplete : {false, true}) {
        SpanBuilder root = request(1).at(0, 1000);
        if (incomplete) root.omitted(2);
        History traces;
        traces.add({root, sql(2).under(1).at(10, 500)});
        Live live(traces);
        Sheet sheet(live.box.session, live.box.session.traces().front());
        EXPECT_EQ(sheet.shown(sheet.view->partialNotice()), incomplete);
        EXPECT_TRUE(sheet.shown(sheet.view->panel()));
    }
}

TEST(InvestigationSheet, LargestContributionPanel) {
    History traces;
    traces.add({request(1).at(0, 1000), sql(2).under(1).name("select * from orders").at(100, 600)});
    Live live(traces);
    const Trace trace = live.box.session.traces().front();
    Sheet sheet(live.box.session, trace);
    const Investigation& investigation = sheet.view->investigation();
    ASSERT_NE(investigation.path().dominant(), nullptr);
    ASSERT_EQ(investigation.path().dominant()->id(), id(2));
    EXPECT_TRUE(sheet.shown(sheet.view->panel()));
    EXPECT_EQ(sheet.view->operationRow()->name(), QStringLiteral("select * from orders"));
    EXPECT_EQ(sheet.view->operationRow()->app(), QStringLiteral("· shop"));
    EXPECT_EQ(sheet.view->operationRow()->amount(), QStringLiteral("600 µs  ·  60.0%"));
    EXPECT_EQ(sheet.view->operationRow()->toolTip(),
              PlainText::tooltip(QStringLiteral("Inspect this operation in Waterfall")));
    EXPECT_EQ(sheet.view->adviceText()->content(), qtext(investigation.advice()));
    // Every entry's intervals are drawn; the others fade behind the dominant one.
    const auto marks = sheet.view->contributionBar()->marks(600, 10);
    ASSERT_FALSE(marks.empty());
    for (const auto& mark : marks) {
        const bool dominant = investigation.path().entries()[mark.entry].id() == id(2);
        EXPECT_DOUBLE_EQ(mark.opacity, dominant ? 1.0 : 0.45);
    }
}

TEST(InvestigationSheet, NoPanelWithoutADominantEntry) {
    // A root of no duration leaves the path empty: the explanation follows the metrics.
    History traces;
    traces.add({request(1).at(0, 0)});
    Live live(traces);
    Sheet sheet(live.box.session, live.box.session.traces().front());
    EXPECT_EQ(sheet.view->investigation().path().dominant(), nullptr);
    EXPECT_FALSE(sheet.shown(sheet.view->panel()));
    EXPECT_EQ(sheet.view->metrics().front().value, QStringLiteral("0.0 ms"));
}

TEST(InvestigationSheet, DominantRowShowsTheSpanAndCloses) {
    History traces;
    traces.add({request(1).at(0, 1000), sql(2).under(1).at(100, 600)});
    Live live(traces);
    Session& session = live.box.session;
    const Trace trace = session.traces().front();
    session.setInvestigating(trace);
    session.setSearch(QStringLiteral("orders"));
    Sheet sheet(session, trace);
    QSignalSpy dismissed(sheet.view.get(), &InvestigationSheet::dismissed);
    sheet.view->operationRow()->click();
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_EQ(session.investigating(), std::nullopt);
    EXPECT_EQ(session.page(), Page::traces);
    EXPECT_EQ(session.selection(), trace.id());
    EXPECT_EQ(session.targetSpan(), id(2));
    EXPECT_TRUE(session.search().isEmpty());
}

TEST(InvestigationSheet, SourceLinkOnlyForLiveTracesWithFrames) {
    History traces;
    traces.add({request(1).at(0, 1000),
                withFrames(sql(2).under(1).at(100, 600), {"app/Http/Controllers/OrderController.php:42", "b.php:1"})});
    Live live(traces);
    Session& session = live.box.session;
    {
        Sheet sheet(session, session.traces().front());
        ASSERT_TRUE(sheet.shown(sheet.view->sourceLink()));
        EXPECT_EQ(sheet.view->sourceLink()->label(), QStringLiteral("app/Http/Controllers/OrderController.php:42"));
        // The sheet stays open: the span reports no project, so nothing opens either.
        sheet.view->sourceLink()->click();
        EXPECT_TRUE(sheet.view->isVisible());
        EXPECT_EQ(session.error(), std::nullopt);
    }
    // Not live: an opened trace file.
    session.setImported(session.traces().front());
    {
        Sheet sheet(session, session.traces().front());
        EXPECT_TRUE(sheet.shown(sheet.view->panel()));
        EXPECT_FALSE(sheet.shown(sheet.view->sourceLink()));
    }
    session.setImported(std::nullopt);
    // A dominant span without frames.
    History plain;
    plain.add({request(1).at(0, 1000), sql(2).under(1).at(100, 600)});
    session.setLive(plain);
    Sheet sheet(session, session.traces().front());
    EXPECT_FALSE(sheet.shown(sheet.view->sourceLink()));
}

TEST(InvestigationSheet, RevisionsAndTheCompareShortcut) {
    // Three earlier runs: the newest at the same commit, the one before at another.
    const auto at = [](std::uint64_t trace, double offset, std::uint64_t commit) {
        return std::vector<Span>{request(1).trace(trace).at(offset, 1000).revision("main", commitOf(commit)),
                                 sql(2).trace(trace).under(1).at(offset + 10, 400)};
    };
    History traces;
    traces.add(at(10, 0, 7));
    traces.add(at(11, 1e6, 8));
    traces.add(at(12, 2e6, 9));
    traces.add(at(1, 3e6, 9));
    Live live(traces);
    Session& session = live.box.session;
    const Trace trace = traceOf(session, 1);
    session.setInvestigating(trace);
    session.setSearch(QStringLiteral("orders"));
    session.setFilter(Filter::errors);
    session.setPage(Page::overview);
    Sheet sheet(session, trace);
    EXPECT_TRUE(sheet.shown(sheet.view->revisions()));
    EXPECT_EQ(sheet.view->revisionList()->rows().size(), 1U);
    ASSERT_TRUE(sheet.shown(sheet.view->compareButton()));
    EXPECT_EQ(sheet.view->compareButton()->label(), QStringLiteral("Compare with previous revision · 1.0 ms"));
    EXPECT_EQ(sheet.view->compareButton()->symbolName(), QStringLiteral("rectangle.split.2x1"));

    sheet.view->compareButton()->click();
    ASSERT_TRUE(session.baseline());
    EXPECT_EQ(session.baseline()->id(), traceId(11).str());
    EXPECT_EQ(session.selection(), trace.id());
    EXPECT_EQ(session.page(), Page::compare);
    EXPECT_TRUE(session.search().isEmpty());
    EXPECT_EQ(session.filter(), Filter::latest);
    EXPECT_EQ(session.investigating(), std::nullopt);
}

TEST(InvestigationSheet, RevisionsWithoutAPreviousOneShowTheListOnly) {
    History traces;
    traces.add({request(1).trace(10).at(0, 1000).revision("main", commitOf(9))});
    traces.add({request(1).at(1e6, 1000).revision("main", commitOf(9))});
    Live live(traces);
    Sheet sheet(live.box.session, traceOf(live.box.session, 1));
    EXPECT_TRUE(sheet.shown(sheet.view->revisions()));
    EXPECT_TRUE(sheet.shown(sheet.view->revisionList()));
    EXPECT_FALSE(sheet.shown(sheet.view->compareButton()));
}

TEST(InvestigationSheet, NoRevisionsNoRevisionSection) {
    Live live(history(1000, 2, 1000));
    Sheet sheet(live.box.session, traceOf(live.box.session, 1));
    EXPECT_FALSE(sheet.shown(sheet.view->revisions()));
}

TEST(InvestigationSheet, ZeroFindings) {
    History traces;
    traces.add({request(1).status(200).at(0, 1000)});
    Live live(traces);
    Sheet sheet(live.box.session, live.box.session.traces().front());
    ASSERT_TRUE(sheet.view->investigation().findings().empty());
    EXPECT_EQ(sheet.view->findingsHeading()->fullText(), QStringLiteral("Findings  ·  0"));
    EXPECT_TRUE(sheet.shown(sheet.view->emptyNote()));
    EXPECT_EQ(sheet.view->emptyNote()->fullText(),
              QStringLiteral("No failures or performance warnings for this trace."));
    EXPECT_FALSE(sheet.shown(sheet.view->findingList()));
}

TEST(InvestigationSheet, FindingRowsShowTheirSpan) {
    History traces;
    traces.add({request(1).status(500).at(0, 1000), sql(2).under(1).at(100, 600)});
    Live live(traces);
    Session& session = live.box.session;
    const Trace trace = session.traces().front();
    session.setInvestigating(trace);
    Sheet sheet(session, trace);
    const auto& findings = sheet.view->investigation().findings();
    ASSERT_FALSE(findings.empty());
    EXPECT_EQ(sheet.view->findingsHeading()->fullText(), QStringLiteral("Findings  ·  %1").arg(findings.size()));
    EXPECT_FALSE(sheet.shown(sheet.view->emptyNote()));
    FindingList* list = sheet.view->findingList();
    EXPECT_EQ(list->findings(), findings);
    const std::string span = findings.front().span;
    const QPoint centre = list->rowRect(0).center().toPoint();
    QTest::mouseMove(list, centre);
    EXPECT_EQ(list->hovered(), std::optional<std::size_t>(0));
    QTest::mouseClick(list, Qt::LeftButton, {}, centre);
    EXPECT_EQ(session.investigating(), std::nullopt);
    EXPECT_EQ(session.page(), Page::traces);
    EXPECT_EQ(session.selection(), trace.id());
    EXPECT_EQ(session.targetSpan(), span);
}

TEST(InvestigationSheet, FindingRowsAnswerTheKeyboard) {
    FindingList list;
    list.resize(500, 400);
    std::vector<Finding> findings;
    for (int i = 0; i < 3; ++i) findings.push_back({"t", std::to_string(i), "Slow query", "detail", false});
    list.set(findings);
    list.show();
    QSignalSpy chosen(&list, &FindingList::chosen);
    QTest::keyClick(&list, Qt::Key_Down);
    QTest::keyClick(&list, Qt::Key_Down);
    QTest::keyClick(&list, Qt::Key_Down);  // stays on the last row
    QTest::keyClick(&list, Qt::Key_Up);
    QTest::keyClick(&list, Qt::Key_Return);
    ASSERT_EQ(chosen.count(), 1);
    EXPECT_EQ(chosen.at(0).at(0).value<Finding>().span, "1");
}

TEST(InvestigationSheet, FindingRowsPaintOnlyWhatIsInView) {
    // 60 slow queries of different tables, one finding each.
    std::vector<Span> spans{request(1).status(200).at(0, 60 * 120000 + 100)};
    for (std::uint64_t i = 0; i < 60; ++i)
        spans.push_back(sql(2 + i)
                            .under(1)
                            .name("select * from table" + std::to_string(i))
                            .at(50 + static_cast<double>(i) * 120000, 110000));
    History traces;
    traces.add(spans);
    Live live(traces);
    Sheet sheet(live.box.session, live.box.session.traces().front());
    FindingList* list = sheet.view->findingList();
    const std::size_t count = list->findings().size();
    ASSERT_GE(count, 60U);
    sheet.view->grab();
    EXPECT_GT(list->paintedRows(), 0U);
    EXPECT_LT(list->paintedRows(), count);
    EXPECT_EQ(list->rowAt(list->rowRect(count - 1).center()), std::optional<std::size_t>(count - 1));
}

TEST(InvestigationSheet, DoneAndEscapeDismiss) {
    Live live(history(1000, 0, 0));
    Session& session = live.box.session;
    const Trace trace = traceOf(session, 1);
    {
        session.setInvestigating(trace);
        Sheet sheet(session, trace);
        sheet.view->doneButton()->click();
        EXPECT_EQ(session.investigating(), std::nullopt);
    }
    session.setInvestigating(trace);
    Sheet sheet(session, trace);
    QApplication::setActiveWindow(sheet.view.get());
    ASSERT_TRUE(QTest::qWaitForWindowActive(sheet.view.get()));
    QSignalSpy dismissed(sheet.view.get(), &InvestigationSheet::dismissed);
    QTest::keyClick(sheet.view->findingsHeading(), Qt::Key_Escape);
    EXPECT_EQ(dismissed.count(), 1);
    EXPECT_EQ(session.investigating(), std::nullopt);
}

TEST(InvestigationSheet, TheTraceIsACopyAndTheRestFollowsTheHistory) {
    Live live(history(1000, 0, 0));
    Session& session = live.box.session;
    const Trace trace = traceOf(session, 1);
    Sheet sheet(session, trace);
    EXPECT_EQ(sheet.titles().size(), 3U);
    // An earlier run arrives, and a late span of the investigated trace.
    History more = session.live();
    more.add(run(50, 0, 500));
    more.add({sql(3).trace(1).under(1).at(1e9 + 700, 100)});
    session.setLive(more);
    QCoreApplication::processEvents();
    EXPECT_EQ(sheet.titles(), (std::vector<QString>{"Response", "Previous run", "Change", "Queries", "HTTP calls"}));
    EXPECT_EQ(sheet.view->metrics()[3].value, QStringLiteral("1"));
    EXPECT_TRUE(sheet.view->trace().sameBuild(trace));
}

// ---------------------------------------------------------------------------------------
// The explanation, with a model the test answers

namespace {

struct Explaining {
    Explaining() : live(history(1000, 0, 0)), model(std::make_shared<FakeModel>()) {
        sheet = std::make_unique<Sheet>(live.box.session, traceOf(live.box.session, 1), model);
    }
    InvestigationSheet& view() const { return *sheet->view; }
    bool shown(const QWidget* part) const { return sheet->shown(part); }
    void click() {
        const std::size_t before = model->requests.size();
        view().explainButton()->click();
        ASSERT_EQ(model->requests.size(), before + 1);
    }
    void answer(std::optional<std::string> reply) {
        const std::shared_ptr<const ExplanationTask> job = view().job();
        const bool cancelled = job->cancelled();
        if (reply) model->reply(*reply);
        else model->fail();
        if (cancelled) QTest::qWait(50);  // the late answer has come and gone
        else ASSERT_TRUE(QTest::qWaitFor([job] { return job->finished(); }, 10000));
    }

    Live live;
    std::shared_ptr<FakeModel> model;
    std::unique_ptr<Sheet> sheet;
};

}  // namespace

TEST(Explanation, ReadyRunningExplained) {
    Explaining e;
    EXPECT_TRUE(e.shown(e.view().explainButton()));
    EXPECT_EQ(e.view().explainButton()->label(), QStringLiteral("Explain with the on-device model"));
    EXPECT_EQ(e.view().note()->fullText(), LocalExplanation::privacyNote());
    EXPECT_FALSE(e.shown(e.view().spinner()));

    ASSERT_NO_FATAL_FAILURE(e.click());
    EXPECT_TRUE(e.view().running());
    EXPECT_TRUE(e.shown(e.view().spinner()));
    EXPECT_TRUE(e.shown(e.view().cancelButton()));
    EXPECT_FALSE(e.shown(e.view().explainButton()));
    // Exactly the facts go as the prompt; the instructions travel with the conversation.
    ASSERT_EQ(e.model->requests.size(), 1U);
    EXPECT_EQ(e.model->requests[0].prompt, e.view().investigation().modelFacts());
    EXPECT_EQ(e.model->requests[0].instructions, std::string(LocalExplanation::instructions()));

    ASSERT_NO_FATAL_FAILURE(e.answer("  The query holds half the response.\n"));
    EXPECT_FALSE(e.view().running());
    EXPECT_EQ(e.view().explanation(), QStringLiteral("The query holds half the response."));
    EXPECT_TRUE(e.shown(e.view().explanationText()));
    EXPECT_EQ(e.view().explanationText()->content(), QStringLiteral("The query holds half the response."));
    EXPECT_EQ(e.view().explainButton()->label(), QStringLiteral("Explain again"));
    EXPECT_EQ(e.view().note()->fullText(), LocalExplanation::explainedNote());
    EXPECT_EQ(e.view().note()->fullText(),
              QStringLiteral("Generated locally by the on-device model. Verify suggestions against the trace."));
    EXPECT_FALSE(e.shown(e.view().spinner()));
}

TEST(Explanation, AnotherRequestKeepsTheFirstReplyThroughAFailure) {
    Explaining e;
    ASSERT_NO_FATAL_FAILURE(e.click());
    ASSERT_NO_FATAL_FAILURE(e.answer("First."));
    ASSERT_NO_FATAL_FAILURE(e.click());
    EXPECT_EQ(e.view().explanationText()->content(), QStringLiteral("First."));
    EXPECT_TRUE(e.shown(e.view().explanationText()));
    EXPECT_EQ(e.view().note()->fullText(), LocalExplanation::explainedNote());
    ASSERT_NO_FATAL_FAILURE(e.answer(std::nullopt));
    EXPECT_EQ(e.view().explanation(), QStringLiteral("First."));
    EXPECT_EQ(e.view().note()->fullText(),
              QStringLiteral("Couldn’t generate an explanation. The measured findings are still available."));
    EXPECT_EQ(e.view().explainButton()->label(), QStringLiteral("Explain again"));
    // A success clears the failure and replaces the reply.
    ASSERT_NO_FATAL_FAILURE(e.click());
    EXPECT_EQ(e.view().failure(), std::nullopt);
    ASSERT_NO_FATAL_FAILURE(e.answer("Second."));
    EXPECT_EQ(e.view().explanation(), QStringLiteral("Second."));
    EXPECT_EQ(e.view().note()->fullText(), LocalExplanation::explainedNote());
}

TEST(Explanation, CancelBringsTheButtonBackAndTheLateReplyChangesNothing) {
    Explaining e;
    ASSERT_NO_FATAL_FAILURE(e.click());
    const std::shared_ptr<const ExplanationTask> job = e.view().job();
    e.view().cancelButton()->click();
    EXPECT_FALSE(e.view().running());
    EXPECT_TRUE(e.shown(e.view().explainButton()));
    EXPECT_FALSE(e.shown(e.view().cancelButton()));
    EXPECT_TRUE(job->cancelled());
    EXPECT_EQ(e.view().job(), job);
    EXPECT_EQ(e.model->cancels, 1);
    // This model answers all the same.
    ASSERT_NO_FATAL_FAILURE(e.answer("Too late."));
    EXPECT_TRUE(e.view().explanation().isEmpty());
    EXPECT_EQ(e.view().failure(), std::nullopt);
    EXPECT_EQ(e.view().note()->fullText(), LocalExplanation::privacyNote());
}

TEST(Explanation, AnUnavailableModelIsSeenOnTheNextRefresh) {
    Explaining e;
    e.model->state = Availability::intelligenceNotEnabled;
    e.view().refresh();
    EXPECT_FALSE(e.shown(e.view().explainButton()));
    EXPECT_EQ(e.view().note()->fullText(),
              QStringLiteral("Start a local model server (for example “ollama serve”) for optional explanations."));
    e.model->state = Availability::available;
    e.view().refresh();
    EXPECT_TRUE(e.shown(e.view().explainButton()));
    EXPECT_EQ(e.view().note()->fullText(), LocalExplanation::privacyNote());
}

TEST(Explanation, UnavailableAtTheMomentOfTheRequestFails) {
    Explaining e;
    e.model->state = Availability::modelNotReady;
    e.view().explainButton()->click();
    const std::shared_ptr<const ExplanationTask> job = e.view().job();
    ASSERT_TRUE(QTest::qWaitFor([job] { return job->finished(); }, 10000));
    EXPECT_TRUE(e.model->requests.empty());
    // The failure shows in place of the unavailability note.
    EXPECT_EQ(e.view().note()->fullText(), LocalExplanation::failureMessage());
}

TEST(Explanation, LeavingTheScreenCancelsTheRequest) {
    Explaining e;
    ASSERT_NO_FATAL_FAILURE(e.click());
    const std::shared_ptr<const ExplanationTask> job = e.view().job();
    e.view().hide();
    EXPECT_TRUE(job->cancelled());
    ASSERT_NO_FATAL_FAILURE(e.answer("Nobody reads this."));
    EXPECT_TRUE(e.view().explanation().isEmpty());
    // A new sheet starts ready.
    Sheet again(e.live.box.session, traceOf(e.live.box.session, 1), e.model);
    EXPECT_FALSE(again.view->running());
    EXPECT_EQ(again.view->job(), nullptr);
    EXPECT_EQ(again.view->note()->fullText(), LocalExplanation::privacyNote());
}

TEST(Explanation, ClosingTheSheetWhileItRunsDropsTheReply) {
    Explaining e;
    ASSERT_NO_FATAL_FAILURE(e.click());
    const std::shared_ptr<const ExplanationTask> job = e.view().job();
    ASSERT_NE(job, nullptr);
    e.sheet.reset();
    EXPECT_TRUE(job->cancelled());
    EXPECT_TRUE(job->finished());
    // The reply reaches a task whose sheet is gone: it is dropped, never handed on.
    e.model->reply("Gone.");
    QTest::qWait(50);
}

// ---------------------------------------------------------------------------------------
// The explanation, with a model server on the loopback address

namespace {

// A sheet whose model is a model server at `url`, once its first look has answered.
struct Served {
    explicit Served(QString url = {}, std::chrono::milliseconds limit = ModelServer::requestLimit)
        : live(history(1000, 0, 0)),
          model(std::make_shared<ModelServer>(url.isEmpty() ? server.url() : url, QString(), limit)) {
        sheet = std::make_unique<Sheet>(live.box.session, traceOf(live.box.session, 1), model);
        EXPECT_TRUE(QTest::qWaitFor([&] { return model->availability() != Availability::other; }, 10000));
    }
    InvestigationSheet& view() const { return *sheet->view; }
    bool shown(const QWidget* part) const { return sheet->shown(part); }
    // Presses the button; true once the request has finished.
    bool explain() {
        view().explainButton()->click();
        const std::shared_ptr<const ExplanationTask> job = view().job();
        return QTest::qWaitFor([job] { return job->finished(); }, 10000);
    }

    StandInModelServer server;
    Live live;
    std::shared_ptr<ModelServer> model;
    std::unique_ptr<Sheet> sheet;
};

const QString notEnabled =
    QStringLiteral("Start a local model server (for example “ollama serve”) for optional explanations.");
const QString notReady = QStringLiteral(
    "The local model server has no model to answer with. Pull one (for example “ollama pull llama3.2”) or check "
    "TALLOWICK_MODEL, then try again.");

}  // namespace

TEST(ServedExplanation, AvailabilityAsTheServerAnswers) {
    const struct {
        const char* name;
        bool listening;
        QStringList models;
        QString named;
        QString note;  // empty: available
    } cases[] = {
        {"nothing listening", false, {}, {}, notEnabled},
        {"no model", true, {}, {}, notReady},
        {"another model than the named one", true, {"qwen2.5:0.5b"}, "llama3.2", notReady},
        {"the named one", true, {"qwen2.5:0.5b", "llama3.2:latest"}, "llama3.2", {}},
        {"the first listed", true, {"qwen2.5:0.5b"}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StandInModelServer server;
        server.modelsAnswer = StandInModelServer::models(c.models);
        const QString url =
            c.listening ? server.url() : QStringLiteral("http://127.0.0.1:%1").arg(StandInModelServer::closedPort());
        Live live(history(1000, 0, 0));
        const auto model = std::make_shared<ModelServer>(url, c.named);
        Sheet sheet(live.box.session, traceOf(live.box.session, 1), model);
        ASSERT_TRUE(QTest::qWaitFor([&] { return model->availability() != Availability::other; }, 10000));
        EXPECT_EQ(sheet.shown(sheet.view->explainButton()), c.note.isEmpty());
        EXPECT_EQ(sheet.view->note()->fullText(), c.note.isEmpty() ? LocalExplanation::privacyNote() : c.note);
    }
}

TEST(ServedExplanation, ARefusedAddressSaysSoAndOffersNothing) {
    Live live(history(1000, 0, 0));
    Sheet sheet(live.box.session, traceOf(live.box.session, 1),
                std::make_shared<ModelServer>(QStringLiteral("http://192.0.2.10:11434")));
    QTest::qWait(50);
    EXPECT_FALSE(sheet.shown(sheet.view->explainButton()));
    EXPECT_EQ(sheet.view->note()->fullText(),
              QStringLiteral("On-device explanations require a local model server on the loopback address."));
}

// The sheet looks when it opens and every few seconds while it is open, so a server started
// or a model removed in the meantime shows; the button never outlives the model.
TEST(ServedExplanation, TheOpenSheetLooksAgain) {
    const quint16 port = StandInModelServer::closedPort();
    Served s(QStringLiteral("http://127.0.0.1:%1").arg(port));
    EXPECT_TRUE(s.view().lookTimer()->isActive());
    EXPECT_LE(s.view().lookTimer()->interval(), 5000);
    EXPECT_EQ(s.view().note()->fullText(), notEnabled);
    s.view().lookTimer()->setInterval(20);

    StandInModelServer late(QHostAddress::LocalHost, port);
    ASSERT_TRUE(late.listening());
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.shown(s.view().explainButton()); }, 10000));
    EXPECT_EQ(s.view().note()->fullText(), LocalExplanation::privacyNote());

    late.modelsAnswer = StandInModelServer::models({});
    ASSERT_TRUE(QTest::qWaitFor([&] { return !s.shown(s.view().explainButton()); }, 10000));
    EXPECT_EQ(s.view().note()->fullText(), notReady);

    s.view().hide();
    EXPECT_FALSE(s.view().lookTimer()->isActive());
    const int looks = late.count("/v1/models");
    QTest::qWait(100);
    EXPECT_EQ(late.count("/v1/models"), looks);
}

TEST(ServedExplanation, AnExplanationTrimmed) {
    Served s;
    s.server.chatAnswer = StandInModelServer::chat(QStringLiteral("\n\n  Check the orders index. \t\n"));
    ASSERT_TRUE(s.explain());
    EXPECT_EQ(s.view().explanation(), QStringLiteral("Check the orders index."));
    EXPECT_EQ(s.view().explanationText()->content(), QStringLiteral("Check the orders index."));
    EXPECT_EQ(s.view().note()->fullText(), LocalExplanation::explainedNote());
    // The press looked again, then asked with the facts of the sheet.
    ASSERT_EQ(s.server.requests.size(), 3U);
    EXPECT_EQ(s.server.requests[1].path, "/v1/models");
    const QJsonObject body = s.server.requests[2].json();
    const QJsonArray messages = body.value("messages").toArray();
    ASSERT_EQ(messages.size(), 2);
    EXPECT_EQ(messages[0].toObject().value("content").toString().toStdString(), LocalExplanation::instructions());
    EXPECT_EQ(messages[1].toObject().value("content").toString().toStdString(), s.view().investigation().modelFacts());
    EXPECT_EQ(body.value("temperature").toDouble(), 0.15);
    EXPECT_EQ(body.value("max_tokens").toInt(), 170);
    EXPECT_EQ(body.value("model").toString(), QStringLiteral("llama3.2:latest"));
}

TEST(ServedExplanation, EveryFailureGivesTheOneMessage) {
    using Way = StandInModelServer::Way;
    const QByteArray whole = StandInModelServer::chat(QStringLiteral("A reply cut short.")).body;
    // Where a redirect points: it would answer, if it were followed.
    StandInModelServer elsewhere;
    elsewhere.chatAnswer = StandInModelServer::chat(QStringLiteral("Redirected."));
    const QByteArray there = elsewhere.url().toUtf8() + "/v1/chat/completions";
    const struct {
        const char* name;
        StandInModelServer::Answer chat;
    } cases[] = {
        {"an empty reply", StandInModelServer::chat(QString())},
        {"a reply of white space", StandInModelServer::chat(QStringLiteral(" \n\t \n"))},
        {"an HTTP 500", {500, "{\"error\":{\"message\":\"model crashed\"}}"}},
        {"a malformed body", {200, "{\"choices\":[{\"message\":{\"content\":\"unfinished"}},
        {"another shape", {200, "{\"message\":{\"role\":\"assistant\",\"content\":\"Ollama's own shape\"}}"}},
        {"no choice", {200, "{\"choices\":[]}"}},
        {"content that is not text", {200, "{\"choices\":[{\"message\":{\"content\":null}}]}"}},
        {"a redirect", {307, {}, Way::answer, there}},
        {"a server that closes mid-reply", {200, whole, Way::closeHalfway}},
        {"a server that never answers", {200, {}, Way::silent}},
        {"a reply far too long", StandInModelServer::chat(QString(600000, u'x') + QString(600000, u'y'))},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Served s({}, std::chrono::milliseconds(300));
        s.server.chatAnswer = c.chat;
        ASSERT_TRUE(s.explain());
        EXPECT_FALSE(s.view().running());
        EXPECT_TRUE(s.view().explanation().isEmpty());
        EXPECT_EQ(s.view().note()->fullText(),
                  QStringLiteral("Couldn’t generate an explanation. The measured findings are still available."));
        EXPECT_TRUE(s.shown(s.view().explainButton()));
        EXPECT_EQ(s.server.count("/v1/chat/completions"), 1);
    }
    EXPECT_EQ(elsewhere.connections, 0);
}

TEST(ServedExplanation, AServerGoneByThePressIsAFailure) {
    auto s = std::make_unique<Served>();
    ASSERT_TRUE(s->shown(s->view().explainButton()));
    s->server.modelsAnswer = StandInModelServer::models({});
    ASSERT_TRUE(s->explain());
    EXPECT_EQ(s->server.count("/v1/chat/completions"), 0);
    EXPECT_EQ(s->view().note()->fullText(), LocalExplanation::failureMessage());
    EXPECT_FALSE(s->shown(s->view().explainButton()));
}

TEST(ServedExplanation, CancelThenALateReply) {
    Served s;
    s.server.chatAnswer = StandInModelServer::held();
    s.view().explainButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.server.stillHeld() == 1; }, 10000));
    s.view().cancelButton()->click();
    EXPECT_FALSE(s.view().running());
    EXPECT_TRUE(s.shown(s.view().explainButton()));
    s.server.release(StandInModelServer::chat(QStringLiteral("Too late.")));
    QTest::qWait(100);
    EXPECT_TRUE(s.view().explanation().isEmpty());
    EXPECT_EQ(s.view().failure(), std::nullopt);
    EXPECT_EQ(s.view().note()->fullText(), LocalExplanation::privacyNote());
    EXPECT_EQ(s.server.stillHeld(), 0);  // the server was told to stop
}

TEST(ServedExplanation, ClosingTheSheetDuringARequest) {
    Served s;
    s.server.chatAnswer = StandInModelServer::held();
    s.view().explainButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return s.server.stillHeld() == 1; }, 10000));
    const std::shared_ptr<const ExplanationTask> job = s.view().job();
    s.sheet.reset();
    EXPECT_TRUE(job->cancelled());
    EXPECT_TRUE(QTest::qWaitFor([&] { return s.server.stillHeld() == 0; }, 10000));
    s.server.release(StandInModelServer::chat(QStringLiteral("Nobody reads this.")));
    QTest::qWait(50);
    // A new sheet starts ready.
    Sheet again(s.live.box.session, traceOf(s.live.box.session, 1), s.model);
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.shown(again.view->explainButton()); }, 10000));
    EXPECT_TRUE(again.view->explanation().isEmpty());
    EXPECT_EQ(again.view->note()->fullText(), LocalExplanation::privacyNote());
}

// ---------------------------------------------------------------------------------------
// Screenshots

TEST(InvestigationSheet, SampleTracesAndScreenshots) {
    Sandbox box;
    box.session.toggleExamples();
    ASSERT_FALSE(box.session.isLive());
    const std::vector<Trace> traces = box.session.traces();
    ASSERT_FALSE(traces.empty());
    auto model = std::make_shared<FakeModel>();
    for (bool dark : {false, true}) {
        Appearance::shared().force(dark);
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        int n = 0;
        for (const Trace& trace : traces) {
            ++n;
            Sheet sheet(box.session, trace, model);
            const Investigation& investigation = sheet.view->investigation();
            // Every section reads the investigation of this trace.
            EXPECT_EQ(sheet.view->routeLabel()->fullText(), qtext(trace.routeKey()));
            const auto metrics = sheet.view->metrics();
            EXPECT_EQ(metrics.front().title,
                      trace.root().kind == Kind::job ? QStringLiteral("Job duration") : QStringLiteral("Response"));
            EXPECT_EQ(metrics[metrics.size() - 2].value, QString::number(trace.queryCount()));
            EXPECT_EQ(metrics.back().value, QString::number(trace.httpCount()));
            EXPECT_EQ(sheet.shown(sheet.view->panel()), investigation.path().dominant() != nullptr);
            EXPECT_FALSE(sheet.shown(sheet.view->sourceLink()));  // samples are not live
            EXPECT_EQ(sheet.shown(sheet.view->revisions()), !trace.revisions().empty());
            EXPECT_EQ(sheet.shown(sheet.view->compareButton()), investigation.previousRevision().has_value());
            EXPECT_EQ(sheet.view->findingList()->findings(), investigation.findings());
            if (n <= 3 || !investigation.findings().empty())
                shoot(*sheet.view, QStringLiteral("investigation-sample-%1-%2").arg(n).arg(scheme));
        }
    }
    Appearance::shared().force(std::nullopt);
}

// The explanation's five states, as a model server on the loopback address gives them.
TEST(InvestigationSheet, ExplanationStatesScreenshots) {
    Sandbox box;
    box.session.toggleExamples();
    const Trace trace = box.session.traces().front();
    const QString reply = QStringLiteral(
        "Most of the response waits on one query. Check whether it uses an index on the filtered column, then rerun "
        "the request and compare its time.");
    for (bool dark : {false, true}) {
        Appearance::shared().force(dark);
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        const auto shot = [&](Sheet& sheet, const char* state) {
            QCoreApplication::processEvents();
            sheet.view->scrollArea()->verticalScrollBar()->setValue(0);
            shoot(*sheet.view, QStringLiteral("investigation-%1-%2").arg(QLatin1String(state), scheme));
        };
        {
            const auto model = std::make_shared<ModelServer>(
                QStringLiteral("http://127.0.0.1:%1").arg(StandInModelServer::closedPort()));
            Sheet sheet(box.session, trace, model);
            ASSERT_TRUE(QTest::qWaitFor([&] { return model->availability() != Availability::other; }, 10000));
            EXPECT_EQ(sheet.view->note()->fullText(), notEnabled);
            shot(sheet, "unavailable");
        }
        StandInModelServer server;
        const auto model = std::make_shared<ModelServer>(server.url());
        Sheet sheet(box.session, trace, model);
        ASSERT_TRUE(QTest::qWaitFor([&] { return sheet.shown(sheet.view->explainButton()); }, 10000));
        shot(sheet, "ready");

        server.chatAnswer = StandInModelServer::held();
        sheet.view->explainButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.stillHeld() == 1; }, 10000));
        EXPECT_TRUE(sheet.shown(sheet.view->cancelButton()));
        shot(sheet, "running");

        server.release(StandInModelServer::chat(reply));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.view->running(); }, 10000));
        EXPECT_EQ(sheet.view->explanation(), reply);
        shot(sheet, "explained");

        server.chatAnswer = {500, "{}"};
        sheet.view->explainButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !sheet.view->running(); }, 10000));
        EXPECT_EQ(sheet.view->failure(), LocalExplanation::failureMessage());
        shot(sheet, "failed");
    }
    Appearance::shared().force(std::nullopt);
}
