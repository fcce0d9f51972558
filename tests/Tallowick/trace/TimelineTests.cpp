/*
 * Drives the trace screen as a user would and checks how its parts stay in step. A sandboxed
 * session and a built trace go into a timeline widget, which is resized and shown, then clicked or
 * changed through the session. The main subject is which step is active: the one chosen by the
 * user, a target set in the session, or a fallback that depends on the tab. Changes in the session
 * reach the widget only through the event loop, so tests process events before they read the
 * result. Other tests cover the pin, findings, jump and investigate buttons, and the sample
 * traces.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QScrollBar>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "ScreenSupport.hpp"
#include "TraceCore/CriticalPath.hpp"
#include "TraceCore/Insights.hpp"
#include "Traces.hpp"
#include "look/Appearance.hpp"
#include "look/Color.hpp"
#include "look/PlainButton.hpp"
#include "look/SoftButton.hpp"
#include "trace/Inspector.hpp"
#include "trace/PathView.hpp"
#include "trace/RouteHeader.hpp"
#include "trace/SpanDetails.hpp"
#include "trace/Timeline.hpp"
#include "trace/Waterfall.hpp"

using namespace WaterfallTesting;
using namespace ScreenTesting;
using Mode = Timeline::Mode;

namespace {

// Turns the small numbers used in built traces into the string form in which the widgets report
// their steps.
std::string id(std::uint64_t n) { return spanId(n).str(); }

// A request whose largest self time (2) is on the critical path, with a cache lookup (3)
// that runs inside 2's time as its sibling, so the path never visits it.
Trace offPath() {
    // The query runs from 100 to 700 and the lookup from 200 to 300, wholly inside it. Self times
    // are 600 for the query, 400 for the request (1000 less the 600 its children cover) and 100
    // for the lookup, so the hotspot is 2.
    return built({request(1).at(0, 1000), sql(2).under(1).at(100, 600), cache(3).under(1).at(200, 100)});
}

// A timeline on screen at a known size. The tests declare the session's sandbox first, so it is
// destroyed last and outlives the view that refers to it.
struct Screen {
    explicit Screen(Session& session, const Trace& trace, QSize size = {1100, 760})
        : view(std::make_unique<Timeline>(session, trace)) {
        view->resize(size);
        view->show();
        // Lets the first layout and paint take place; without them, row positions and scroll
        // ranges might not be settled when a test clicks.
        QCoreApplication::processEvents();
    }
    // Asks the view that is showing for its own selection. That can differ from the user's choice,
    // which the timeline keeps separately and the tests read through chosen().
    std::string selected() const {
        if (view->mode() == Mode::path) return view->pathView()->table()->selected();
        return view->waterfall()->selected();
    }
    std::unique_ptr<Timeline> view;
};

}  // namespace

TEST(Timeline, ActiveStepRules) {
    const Trace trace = offPath();
    const std::string hot(trace.hotspot().id());
    // The table below is written for these ids. If the hotspot moved, or the path came to visit 3,
    // its cases would no longer test what their names say, so both are settled first.
    ASSERT_EQ(hot, id(2));
    const CriticalPath path(trace);
    ASSERT_NE(path.dominant(), nullptr);
    const std::string dominant(path.dominant()->id());
    ASSERT_FALSE(TraceCore::CriticalPath(trace).entries().empty());
    for (const auto& entry : path.entries()) ASSERT_NE(entry.id(), id(3));

    struct Case {
        const char* name;
        Mode mode;
        std::optional<std::string> chosen, target;
        std::string active;
    };
    const std::optional<std::string> none;
    // The order is choice, then target, then fallback, and only one wanted id is tried. If it
    // names no step, or no step on the path in path mode, the fallback is the hotspot, or the
    // dominant path entry in path mode. An unknown choice therefore hides a perfectly good target.
    const Case cases[] = {
        {"nothing wanted", Mode::waterfall, none, none, hot},
        {"nothing wanted, ranking", Mode::ranking, none, none, hot},
        {"chosen", Mode::waterfall, id(3), none, id(3)},
        {"chosen wins over target", Mode::ranking, id(3), id(1), id(3)},
        {"target alone", Mode::waterfall, none, id(1), id(1)},
        // The chosen id is the wanted one even when it names no step: no turn to the target.
        {"chosen unknown, target known", Mode::waterfall, std::string("ffffffffffffffff"), id(1), hot},
        {"target of another trace", Mode::waterfall, none, std::string("0123456789abcdef"), hot},
        {"path: chosen on the path", Mode::path, id(1), none, id(1)},
        {"path: chosen off the path", Mode::path, id(3), none, dominant},
        {"path: nothing wanted", Mode::path, none, none, dominant},
        {"path: target off the path", Mode::path, none, id(3), dominant},
    };
    for (const Case& c : cases)
        EXPECT_EQ(std::string(Timeline::active(trace, c.mode, c.chosen, c.target).id()), c.active) << c.name;

    // A path without entries falls back to the hotspot.
    const Trace still = built({request(1).at(0, 0)});
    ASSERT_EQ(CriticalPath(still).dominant(), nullptr);
    EXPECT_EQ(Timeline::active(still, Mode::path, none, none).id(), still.hotspot().id());
}

TEST(Timeline, TabsChooseTheContentAndKeepTheChoice) {
    Sandbox box;
    Screen screen(box.session, offPath());
    Timeline& view = *screen.view;
    EXPECT_EQ(view.mode(), Mode::waterfall);
    // Waterfall and ranking are one widget with a flag, so moving between them keeps its
    // selection; only the path has a view of its own.
    EXPECT_EQ(view.content(), view.waterfall());
    EXPECT_FALSE(view.waterfall()->ranking());
    EXPECT_TRUE(view.tab(Mode::waterfall)->isChecked());
    EXPECT_EQ(view.tab(Mode::waterfall)->ink(), Color::controlAccent);
    EXPECT_EQ(view.tab(Mode::path)->ink(), Color::muted);
    EXPECT_TRUE(view.tab(Mode::ranking)->toolTip().contains("Rank operations by time outside their recorded children."));
    EXPECT_TRUE(view.tab(Mode::waterfall)->toolTip().isEmpty());

    // A click in the waterfall chooses a span that the critical path does not visit.
    const auto row = *view.waterfall()->indexOf(id(3));
    // The click goes to the viewport because rowRect gives positions there, and the scroll area
    // itself does not take the row clicks.
    QTest::mouseClick(view.waterfall()->viewport(), Qt::LeftButton, {},
                      view.waterfall()->rowRect(row).center().toPoint());
    EXPECT_EQ(view.chosen(), id(3));
    EXPECT_EQ(screen.selected(), id(3));
    EXPECT_EQ(view.inspector()->step().id(), id(3));

    view.tab(Mode::ranking)->click();
    EXPECT_EQ(view.content(), view.waterfall());
    EXPECT_TRUE(view.waterfall()->ranking());
    EXPECT_TRUE(view.tab(Mode::ranking)->isChecked());
    EXPECT_FALSE(view.tab(Mode::waterfall)->isChecked());
    EXPECT_EQ(screen.selected(), id(3));

    view.tab(Mode::path)->click();
    // Checked before use, as the selection helper reads the path view's table without asking
    // whether it exists.
    ASSERT_NE(view.pathView(), nullptr);
    EXPECT_EQ(view.content(), view.pathView());
    const std::string dominant(CriticalPath(view.trace()).dominant()->id());
    // The chosen step 3 is not on the path, so the table and the inspector both turn to the
    // dominant entry while the choice itself stays.
    EXPECT_EQ(screen.selected(), dominant);
    EXPECT_EQ(view.inspector()->step().id(), dominant);
    EXPECT_EQ(view.chosen(), id(3));  // unchanged by the fallback

    view.tab(Mode::waterfall)->click();
    EXPECT_FALSE(view.waterfall()->ranking());
    // The way back proves that the fallback was only shown and never stored: had it replaced the
    // choice, the dominant step would be selected here.
    EXPECT_EQ(screen.selected(), id(3));
    EXPECT_EQ(view.inspector()->step().id(), id(3));
}

TEST(Timeline, FocusRequestRevealsADeepSpan) {
    Sandbox box;
    TraceCore::History history;
    history.add(busyRequest(2000));
    box.session.setLive(history);
    // Taken from the session's own list, so that the id passed to show() below belongs to a trace
    // the session holds.
    const Trace trace = box.session.traces().front();
    Screen screen(box.session, trace, {1100, 800});
    Timeline& view = *screen.view;
    // Starts on another tab, because otherwise the switch to the waterfall would go unnoticed.
    view.tab(Mode::path)->click();
    ASSERT_EQ(view.mode(), Mode::path);

    // Far down a list of about two thousand rows, so it cannot be in view unless the request
    // scrolls to it.
    const std::string deep(trace.steps()[1700].id());
    box.session.show(trace.id(), deep);
    QCoreApplication::processEvents();  // the coalesced refresh
    QCoreApplication::processEvents();  // the centring posted after it

    EXPECT_EQ(view.mode(), Mode::waterfall);
    EXPECT_EQ(view.chosen(), deep);
    EXPECT_EQ(view.content(), view.waterfall());
    EXPECT_EQ(view.waterfall()->selected(), deep);
    EXPECT_EQ(view.inspector()->step().id(), deep);
    const QRectF rect = view.waterfall()->rowRect(*view.waterfall()->indexOf(deep));
    // The row's middle has to lie within 1 of the viewport's middle; merely being visible is not
    // enough.
    EXPECT_NEAR(rect.center().y(), view.waterfall()->viewport()->height() / 2.0, 1);
}

TEST(Timeline, FocusRequestWithoutTargetChangesNothing) {
    Sandbox box;
    const Trace trace = offPath();
    // A request made before the screen exists is not one it answers.
    box.session.setTargetSpan(id(1));
    // A new focus id is what makes a request; the target only says which step it means. The second
    // half of the test sends an id without a target.
    box.session.setFocusID(QUuid::createUuid());
    Screen screen(box.session, trace);
    Timeline& view = *screen.view;
    // The older request is not taken as a choice, but its target still feeds the active step. The
    // inspector therefore shows 1, where the hotspot would be 2.
    EXPECT_EQ(view.chosen(), std::nullopt);
    EXPECT_EQ(view.inspector()->step().id(), id(1));  // the target is still wanted

    // Leaves the default tab so that an unwanted switch back to the waterfall would show.
    view.tab(Mode::ranking)->click();
    box.session.setTargetSpan(std::nullopt);
    box.session.setFocusID(QUuid::createUuid());
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(view.mode(), Mode::ranking);
    EXPECT_EQ(view.chosen(), std::nullopt);
    // With neither choice nor target left, the inspector goes back to the hotspot.
    EXPECT_EQ(view.inspector()->step().id(), trace.hotspot().id());
}

TEST(Timeline, RefreshesOncePerTurn) {
    Sandbox box;
    const Trace trace = offPath();
    Screen screen(box.session, trace);
    PlainButton* pin = screen.view->pinButton();
    // Four changes within one turn. The button has to end up with the last state, trace pinned,
    // and must not follow the steps in between.
    box.session.setBaseline(trace);
    box.session.setBudget(100);
    box.session.setBaseline(std::nullopt);
    box.session.setBaseline(trace);
    EXPECT_EQ(pin->symbolName(), "pin");  // nothing yet: the refresh waits for the next turn
    QCoreApplication::processEvents();
    EXPECT_EQ(pin->symbolName(), "pin.fill");
}

TEST(Timeline, PinReplacesAndClearsTheBaseline) {
    Sandbox box;
    const Trace trace = offPath();
    // A different trace number gives a different id, so the button starts as unpinned although the
    // session does have a baseline.
    const Trace other = built({request(1).trace(2).at(0, 10)});
    box.session.setBaseline(other);
    Screen screen(box.session, trace);
    PlainButton* pin = screen.view->pinButton();
    EXPECT_EQ(pin->symbolName(), "pin");
    EXPECT_EQ(pin->ink(), Color::bodyInk);
    EXPECT_TRUE(pin->toolTip().contains("Pin or unpin the comparison baseline"));

    pin->click();
    // The session changes at once with the click, but the button's symbol and colour follow only
    // after events are processed.
    ASSERT_TRUE(box.session.baseline());
    EXPECT_EQ(box.session.baseline()->id(), trace.id());
    QCoreApplication::processEvents();
    EXPECT_EQ(pin->symbolName(), "pin.fill");
    EXPECT_EQ(pin->ink(), Color::honey);

    // A click while this trace is the baseline clears it; a click while another one is pinned, as
    // above, replaces that one directly.
    pin->click();
    EXPECT_FALSE(box.session.baseline());
}

TEST(Timeline, FindingsButtonOpensTheIssuesOfThisTrace) {
    Sandbox box;
    // Over a 500 ms budget: one finding, the trace has not failed.
    const Trace slow = built({request(1).at(0, 900000), sql(2).under(1).at(10, 100)});
    ASSERT_FALSE(slow.findings(500).empty());
    Screen screen(box.session, slow);
    PlainButton* findings = screen.view->findingsButton();
    ASSERT_FALSE(findings->isHidden());
    EXPECT_EQ(findings->label(), QString::number(slow.findings(500).size()));
    EXPECT_EQ(findings->ink(), Color::honey);
    EXPECT_EQ(findings->symbolName(), "exclamationmark.triangle");

    findings->click();
    // One click sets three things in the session: the selected trace, the restriction to its
    // issues, and the page.
    EXPECT_EQ(box.session.selection(), slow.id());
    EXPECT_TRUE(box.session.selectedIssuesOnly());
    EXPECT_EQ(box.session.page(), Page::issues);

    // The failure colour follows the trace's failure flag alone.
    const Trace failed = built({request(1).at(0, 900000).status(500), sql(2).under(1).at(10, 100)});
    Screen second(box.session, failed);
    EXPECT_EQ(second.view->findingsButton()->ink(), Color::failure);

    const Trace quiet = built({request(1).at(0, 1000).status(200)});
    ASSERT_TRUE(quiet.findings(500).empty());
    Screen third(box.session, quiet);
    // With no findings the button disappears instead of showing a zero.
    EXPECT_TRUE(third.view->findingsButton()->isHidden());
}

TEST(Timeline, ScopeJumpsToTheLargestContribution) {
    Sandbox box;
    // 300 queries one after another; the one in the middle takes the most time.
    std::vector<Span> spans{request(1)};
    double t = 0;
    for (std::uint64_t i = 0; i < 300; ++i) {
        // Ids start at 2 for the queries, so i = 150 becomes id 152. The total is 299 × 100 +
        // 50000 = 79900, covered entirely by the queries, which leaves the request no self time of
        // its own.
        const double length = i == 150 ? 50000 : 100;
        spans.push_back(sql(i + 2).under(1).at(t, length));
        t += length;
    }
    spans[0] = request(1).at(0, t);
    const Trace trace = built(spans);
    const std::string hot(trace.hotspot().id());
    ASSERT_EQ(hot, id(152));
    Screen screen(box.session, trace, {1100, 700});
    Timeline& view = *screen.view;
    PlainButton* scope = view.scopeButton();
    EXPECT_EQ(scope->ink(), spanTint(trace.hotspot().span()));
    EXPECT_EQ(scope->accessibleName(), "Largest self time");
    EXPECT_TRUE(scope->toolTip().contains("Jump to the largest self time"));

    // Back to the top, so that the row to be clicked is inside the viewport. Row 0 is the request
    // and row 1 is id 2, so row 2 is id 3, a step other than the hotspot.
    view.waterfall()->verticalScrollBar()->setValue(0);
    QTest::mouseClick(view.waterfall()->viewport(), Qt::LeftButton, {},
                      view.waterfall()->rowRect(2).center().toPoint());
    ASSERT_EQ(view.chosen(), id(3));
    scope->click();
    // The jump counts as a choice of the user: it replaces the earlier one and also centres the
    // row, as a focus request does.
    EXPECT_EQ(view.chosen(), hot);
    EXPECT_EQ(view.waterfall()->selected(), hot);
    const QRectF rect = view.waterfall()->rowRect(*view.waterfall()->indexOf(hot));
    EXPECT_NEAR(rect.center().y(), view.waterfall()->viewport()->height() / 2.0, 1);

    // On the path tab the same button has another goal: its colour, accessible name, tooltip and
    // jump all follow the dominant entry instead of the hotspot.
    view.tab(Mode::path)->click();
    const CriticalPath path(trace);
    EXPECT_EQ(scope->ink(), spanTint(path.dominant()->step.span()));
    EXPECT_EQ(scope->accessibleName(), "Largest path contribution");
    EXPECT_TRUE(scope->toolTip().contains("Jump to the largest path contribution"));
    scope->click();
    EXPECT_EQ(view.chosen(), std::string(path.dominant()->id()));

    // A path without a dominant entry: the ocean colour, and the hotspot.
    const Trace still = built({request(1).at(0, 0)});
    Screen empty(box.session, still);
    empty.view->tab(Mode::path)->click();
    EXPECT_EQ(empty.view->scopeButton()->ink(), Color::ocean);
    empty.view->scopeButton()->click();
    EXPECT_EQ(empty.view->chosen(), std::string(still.hotspot().id()));
}

TEST(Timeline, InvestigateAsksTheWindowForTheSheet) {
    Sandbox box;
    const Trace trace = offPath();
    Screen screen(box.session, trace, {640, 700});
    SoftButton* investigate = screen.view->investigateButton();
    EXPECT_EQ(investigate->label(), "Investigate");
    EXPECT_TRUE(investigate->toolTip().contains("Investigate this request ("));
    // Kept at its ideal size however narrow the window.
    EXPECT_EQ(investigate->width(), investigate->sizeHint().width());
    investigate->click();
    // The button only stores the trace in the session. Whatever shows the sheet reads it from
    // there, so no sheet has to exist in this test.
    ASSERT_TRUE(box.session.investigating());
    EXPECT_EQ(box.session.investigating()->id(), trace.id());
}

// A trace with the same id counts as a newer version of the one shown and keeps tab and choice;
// another id resets both.
TEST(Timeline, NewVersionKeepsTheStateAnotherTraceStartsOver) {
    Sandbox box;
    std::vector<Span> spans{request(1).at(0, 1000), sql(2).under(1).at(100, 600), cache(3).under(1).at(200, 100)};
    Screen screen(box.session, built(spans));
    Timeline& view = *screen.view;
    view.tab(Mode::ranking)->click();
    QTest::mouseClick(view.waterfall()->viewport(), Qt::LeftButton, {},
                      view.waterfall()->rowRect(*view.waterfall()->indexOf(id(3))).center().toPoint());
    // Both builds use the default trace number, so the added query makes a new version. The four
    // rows below show that the new data did arrive and the state was not kept by ignoring it.
    spans.push_back(sql(4).under(1).at(800, 50));
    view.setTrace(built(spans));
    EXPECT_EQ(view.mode(), Mode::ranking);
    EXPECT_EQ(view.chosen(), id(3));
    EXPECT_EQ(view.waterfall()->rows().size(), 4U);

    view.setTrace(built({request(1).trace(7).at(0, 10)}));
    EXPECT_EQ(view.mode(), Mode::waterfall);
    EXPECT_EQ(view.chosen(), std::nullopt);
}

TEST(Timeline, SampleTracesOpenNoSource) {
    Sandbox box;
    auto history = samples();
    if (!history) GTEST_SKIP() << "no sample traces in this build";
    box.session.setExamples(*history);
    ASSERT_FALSE(box.session.isLive());
    // Counts the traces tried. Three are enough, as each opens a screen of its own.
    int framed = 0;
    for (const Trace& trace : box.session.traces())
        for (const auto& step : trace.steps()) {
            // Frames can be absent or recorded as an empty list, and neither kind gives the
            // inspector a location to offer.
            if (!step.span().frames || step.span().frames->empty()) continue;
            Screen screen(box.session, trace, {1100, 700});
            // Choose the framed step as a click would.
            const auto row = *screen.view->waterfall()->indexOf(step.id());
            // The step may lie below the visible rows, where a click would miss. The row's
            // rectangle is read only after scrolling, since its position in the viewport changes
            // with it.
            screen.view->waterfall()->scrollTo(step.id(), ScrollAnchor::centre);
            QTest::mouseClick(screen.view->waterfall()->viewport(), Qt::LeftButton, {},
                              screen.view->waterfall()->rowRect(row).center().toPoint());
            ASSERT_EQ(screen.view->inspector()->step().id(), step.id());
            // The step does have frames, so the button is hidden because these are example traces
            // and not for want of a location.
            EXPECT_TRUE(screen.view->inspector()->sourceButton()->isHidden());
            screen.view->inspector()->detailsButton()->click();
            ASSERT_NE(screen.view->inspector()->details(), nullptr);
            // The frames start folded, yet their texts are already there to be read.
            EXPECT_FALSE(screen.view->inspector()->details()->framesOpen());
            EXPECT_FALSE(screen.view->inspector()->details()->frames().isEmpty());
            // The details have a window of their own, so it is closed before the next trace opens
            // another.
            screen.view->inspector()->details()->window()->hide();
            if (++framed == 3) return;
            break;  // one step per trace
        }
    // Reached when fewer than three traces had frames. It keeps the test from passing without
    // having checked a single step.
    EXPECT_GT(framed, 0);
}

TEST(Timeline, ScreenshotsOfTheSampleTraces) {
    Sandbox box;
    auto history = samples();
    if (!history) GTEST_SKIP() << "no sample traces in this build";
    box.session.setExamples(*history);
    const auto traces = box.session.traces();
    ASSERT_FALSE(traces.empty());
    for (bool dark : {false, true}) {
        Appearance::shared().force(dark);
        QCoreApplication::processEvents();  // the new palette reaches every widget
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        int n = 0;
        for (const Trace& trace : traces) {
            Screen screen(box.session, trace, {1100, 760});
            // The counter goes up here, so pictures are numbered from 1, and the check for 1 below
            // means the first trace. Only that one is also shot on the path and ranking tabs.
            shoot(*screen.view, QStringLiteral("timeline-sample-%1-%2").arg(++n).arg(scheme));
            if (n == 1) {
                screen.view->tab(Mode::path)->click();
                QCoreApplication::processEvents();
                shoot(*screen.view, QStringLiteral("timeline-sample-1-path-%1").arg(scheme));
                screen.view->tab(Mode::ranking)->click();
                QCoreApplication::processEvents();
                shoot(*screen.view, QStringLiteral("timeline-sample-1-ranking-%1").arg(scheme));
            }
        }
    }
    Appearance::shared().force(std::nullopt);
}
