/*
 * Checks how the Compare page chooses two traces, how it turns their figures into rows and labels,
 * and how the page behaves once shown. The first tests call the static functions of Comparison on
 * traces built in memory. The page tests set traces on a Fixture session, open a frame on the
 * page, change something through the session, the page or its widgets, let events run, and then
 * read the widgets back. Traces are built by number, and the same number finds them again by id,
 * so a check does not depend on their place in a list. The last test also saves pictures of the
 * page.
 */
#include <gtest/gtest.h>

#include <QMenu>
#include <QTest>

#include "AnalysisSupport.hpp"
#include "analysis/Comparison.hpp"
#include "analysis/TextLine.hpp"
#include "look/Appearance.hpp"
#include "look/Color.hpp"
#include "look/PlainText.hpp"
#include "trace/Revisions.hpp"
#include "trace/RouteHeader.hpp"

using namespace analysis_testing;

namespace {

// A request of trace `number` starting `number` seconds after the fixed instant.
std::vector<Span> run(std::uint64_t number, double milliseconds, std::string name = "GET /orders",
                      std::vector<Span> below = {}) {
    // Times are in microseconds: run(2, 10) starts at 2e6 (two seconds) and lasts 10 * 1000 =
    // 10000 (ten milliseconds). A higher number therefore means a later trace, which is what the
    // choice tests rely on for earlier and newest.
    return requestTrace(number, 1e6 * static_cast<double>(number), milliseconds * 1000, std::move(below),
                        std::move(name));
}

// The result is unwrapped without a check, so pass only spans that form a trace.
Trace built(const std::vector<Span>& spans) { return Trace::build(spans).value(); }

std::vector<Trace> traces(const std::vector<std::vector<Span>>& batches) {
    return testing_support::historyOf(batches).traces();
}

// The result points into the given list, so the list must be a named variable that outlives it,
// not a temporary.
const Trace& byNumber(const std::vector<Trace>& list, std::uint64_t number) {
    for (const Trace& trace : list)
        if (trace.id() == traceId(number).str()) return trace;
    // Throwing makes GoogleTest fail the test that asked for a wrong number, where a fallback
    // trace could let it pass.
    throw std::out_of_range("no such trace");
}

// Turning an absent trace into "none" lets one string comparison cover both outcomes, and a
// failure then prints the ids. A plain Trace also fits here, through the conversion to optional.
std::string idOf(const std::optional<Trace>& trace) { return trace ? trace->id() : std::string("none"); }
std::string idOf(std::uint64_t number) { return traceId(number).str(); }

// The cast is to a reference, so it throws std::bad_cast when the frame is showing another page.
// Call it again after the session has changed page.
Comparison& pageOf(AnalysisView& view) { return dynamic_cast<Comparison&>(*view.content()); }

// The card's menu is filled by hand here and never opened, so no popup has to be handled in a
// test.
QStringList menuTitles(ChooserCard& card) {
    card.fill();
    QStringList titles;
    for (QAction* action : card.menu()->actions()) titles << action->text();
    return titles;
}

// Finds the entry by the title the menu would show and returns null when there is none. Some tests
// expect that null; those that trigger the entry need the trace to be on offer.
QAction* menuItem(ChooserCard& card, const Trace& trace) {
    card.fill();
    // The name goes through the same escaping as the menu text, otherwise a name with an ampersand
    // would never match.
    const QString title = PlainText::action(Comparison::name(trace));
    for (QAction* action : card.menu()->actions())
        if (action->text() == title) return action;
    return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Which two traces

TEST(ComparisonChoice, WithoutPinTheSelectedMeetsItsLatestEarlierRun) {
    // Oldest first: 1 /orders, 2 /cart, 3 /orders, 4 /orders.
    const auto list = traces({run(1, 10), run(2, 10, "GET /cart"), run(3, 10), run(4, 10)});
    const auto& newest = byNumber(list, 4);
    // The first argument is the pinned baseline, here none; the second is the selected trace.
    const auto base = Comparison::base(std::nullopt, newest, list);
    EXPECT_EQ(idOf(base), idOf(3));
    // The second argument of candidate is the page's own pick. Without one, the selected trace 4
    // is taken, since it is not the base.
    EXPECT_EQ(idOf(Comparison::candidate(base, std::nullopt, newest, list)), idOf(4));
    // No selection: the newest trace is the reference.
    EXPECT_EQ(idOf(Comparison::base(std::nullopt, std::nullopt, list)), idOf(3));
    // With no traces there is nothing to fall back on, so the result is empty.
    EXPECT_EQ(idOf(Comparison::base(std::nullopt, std::nullopt, {})), "none");
}

// Each case gives the traces, the number of the selected one, and the expected base, candidate and
// warning, all without a pin or a pick.
TEST(ComparisonChoice, EdgesOfTheBaselineRule) {
    struct Case {
        const char* what;
        std::vector<std::vector<Span>> batches;
        std::uint64_t selected;
        std::uint64_t base;
        std::string candidate;  // a trace id, or "none"
        bool warns;
    };
    // Trace 5 normally starts at 5e6; less 3e6 that is 2e6, exactly the start of trace 2. Trace 2
    // is then not earlier than the selected trace, so the base has to be trace 1.
    std::vector<Span> sameStart = run(5, 10);
    for (Span& span : sameStart) span.start -= 3e6;  // starts with trace 2
    // In the second case the selected trace 1 is already the base, so it cannot be the candidate
    // too; trace 4 is the newest other /orders run. In the fourth, trace 3 has only /cart and /up
    // before it, so the later of them, trace 2, becomes the base and the differing routes warn.
    const std::vector<Case> cases{
        {"one trace: itself, nothing to compare", {run(1, 10)}, 1, 1, "none", false},
        {"the oldest selected is its own base; the newest same run compares",
         {run(1, 10), run(2, 10), run(3, 10, "GET /cart"), run(4, 10)}, 1, 1, idOf(4), false},
        {"the oldest selected without a same run: the newest other",
         {run(1, 10), run(2, 10, "GET /cart"), run(3, 10, "GET /cart")}, 1, 1, idOf(3), true},
        {"no earlier same work: the latest earlier trace of any route",
         {run(1, 10, "GET /cart"), run(2, 10, "GET /up"), run(3, 10)}, 3, 2, idOf(3), true},
        {"equal starts are not earlier", {run(1, 10), run(2, 10), sameStart}, 5, 1, idOf(5), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto list = traces(c.batches);
        const Trace& selected = byNumber(list, c.selected);
        const auto base = Comparison::base(std::nullopt, selected, list);
        EXPECT_EQ(idOf(base), idOf(c.base));
        const auto candidate = Comparison::candidate(base, std::nullopt, selected, list);
        EXPECT_EQ(idOf(candidate), c.candidate);
        // The first case has no candidate, so its warning column is not checked.
        if (base && candidate) {
            EXPECT_EQ(Comparison::warns(*base, *candidate), c.warns);
        }
    }
}

TEST(ComparisonChoice, APinnedBaselineMeetsTheSelectedTrace) {
    const auto list = traces({run(1, 10), run(2, 10, "GET /cart"), run(3, 10), run(4, 10, "GET /cart")});
    const Trace& pinned = byNumber(list, 1);
    // Another trace selected: that one, whatever its route.
    EXPECT_EQ(idOf(Comparison::candidate(pinned, std::nullopt, byNumber(list, 2), list)), idOf(2));
    // The pinned trace selected itself: the newest other run of its route, else the first other.
    EXPECT_EQ(idOf(Comparison::base(pinned, pinned, list)), idOf(1));
    // Trace 4 is newer but belongs to /cart, so the same route counts for more than the later
    // start.
    EXPECT_EQ(idOf(Comparison::candidate(pinned, std::nullopt, pinned, list)), idOf(3));
    // No other trace shares the route of trace 1 here, so the newest of the others, trace 4, is
    // expected.
    const auto alone = traces({run(1, 10), run(2, 10, "GET /cart"), run(4, 10, "GET /up")});
    EXPECT_EQ(idOf(Comparison::candidate(byNumber(alone, 1), std::nullopt, byNumber(alone, 1), alone)), idOf(4));
}

TEST(ComparisonChoice, APinnedBaselineThatLeftTheTracesStays) {
    // Trace 9 is built apart and never joins the list. The base must come from the pin itself, not
    // from looking its id up in the list.
    const Trace gone = built(run(9, 10));
    const auto list = traces({run(1, 10, "GET /cart"), run(2, 10, "GET /cart")});
    EXPECT_EQ(idOf(Comparison::base(gone, byNumber(list, 2), list)), idOf(9));
    // Every trace is an option, the picked one included.
    EXPECT_EQ(idOf(Comparison::candidate(gone, idOf(1), std::nullopt, list)), idOf(1));
    // Nothing in the list matches the /orders route of the pin, and there is neither pick nor
    // selection, so the newest trace is left.
    EXPECT_EQ(idOf(Comparison::candidate(gone, std::nullopt, std::nullopt, list)), idOf(2));
}

// The order under test is the page's pick, then the selected trace, then the newest run of the
// same work. A pick counts only while it is in the list and is not the base.
TEST(ComparisonChoice, ThePagesOwnPickWinsWhileItIsAnOption) {
    const auto list = traces({run(1, 10), run(2, 10), run(3, 10), run(4, 10)});
    const Trace& base = byNumber(list, 1);
    const Trace& selected = byNumber(list, 3);
    EXPECT_EQ(idOf(Comparison::candidate(base, idOf(2), selected, list)), idOf(2));
    // A pick that became the base, or left the traces, falls through to the selection.
    EXPECT_EQ(idOf(Comparison::candidate(base, idOf(1), selected, list)), idOf(3));
    // No trace has the number 77, so this pick stands for one that has left the list.
    EXPECT_EQ(idOf(Comparison::candidate(base, idOf(77), selected, list)), idOf(3));
    // Then the first run of the same work, newest first.
    EXPECT_EQ(idOf(Comparison::candidate(base, idOf(77), std::nullopt, list)), idOf(4));
}

// Same work and the warning are separate questions: a partial trace can still be the same work,
// yet its timings call for a warning.
TEST(ComparisonChoice, SameWorkIsTheSameProjectAndRoute) {
    auto elsewhere = run(2, 10);
    elsewhere[0].editExtra().project = "billing";
    auto partial = run(3, 10);
    partial[0].omitted = 2;
    const Trace base = built(run(1, 10));
    // The durations differ, 10 and 20 milliseconds, and must play no part in the answer.
    EXPECT_TRUE(Comparison::sameWork(base, built(run(4, 20))));
    EXPECT_FALSE(Comparison::sameWork(base, built(elsewhere)));
    EXPECT_FALSE(Comparison::warns(base, built(run(4, 20))));
    EXPECT_TRUE(Comparison::warns(base, built(elsewhere)));
    // The same route and project, but one side partial.
    ASSERT_TRUE(built(partial).incomplete());
    EXPECT_TRUE(Comparison::sameWork(base, built(partial)));
    EXPECT_TRUE(Comparison::warns(base, built(partial)));
    // The warning must not depend on which side is the partial one.
    EXPECT_TRUE(Comparison::warns(built(partial), base));
}

// ---------------------------------------------------------------------------------------
// Metrics

TEST(ComparisonMetrics, ChangeTextsAndColours) {
    // Timed rows hold microseconds and need this format. Rows without one show plain counts.
    const Comparison::Format time = [](double value) { return qtext(elapsed(value)); };
    struct Case {
        double base, candidate;
        bool timed;
        QString change;
        Ink ink;
    };
    // The change is relative to the base: (150000 - 200000) / 200000 gives -25.0%, and the way
    // back is 50000 / 150000, or +33.3%. A base of zero cannot be divided by, so the plain
    // difference is shown. The colour follows the raw values, not the rounded text: one
    // microsecond in 100000 reads +0.0% but still counts as worse.
    const std::vector<Case> cases{
        {200000, 150000, true, "-25.0%", Color::good},
        {150000, 200000, true, "+33.3%", Color::failure},
        {0, 3, false, "+3", Color::failure},
        {0, 0, false, "No change", Color::muted},
        {0, 2500, true, "+2.5 ms", Color::failure},
        {100000, 100001, true, "+0.0%", Color::failure},
        {100001, 100000, true, "-0.0%", Color::good},
        {4, 4, false, "No change", Color::muted},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change.toStdString());
        const MetricRow row = c.timed ? Comparison::metric("Row", c.base, c.candidate, time)
                                      : Comparison::metric("Row", c.base, c.candidate);
        EXPECT_EQ(row.change, c.change);
        EXPECT_EQ(row.changeInk, c.ink);
    }
    EXPECT_EQ(Comparison::metric("Queries", 0, 3).base, "0");
    EXPECT_EQ(Comparison::metric("Queries", 0, 3).candidate, "3");
}

TEST(ComparisonMetrics, RowsOfTwoTraces) {
    // The second argument of at is the duration. The two queries add up to 4000 + 6000 = 10000
    // microseconds, the 10.0 ms expected below; the HTTP call is counted in its own row and adds
    // nothing to database time.
    auto base = run(1, 200, "GET /orders", {sql(2).at(10, 4000), sql(3).at(5000, 6000), http(4).at(20000, 1000)});
    auto candidate = run(2, 150, "GET /orders", {sql(2).at(10, 4000)});
    // Joins each row into one line of text, so a single comparison covers titles, values, changes
    // and the order of the rows.
    auto titles = [](const std::vector<MetricRow>& rows) {
        QStringList out;
        for (const MetricRow& row : rows)
            out << row.title + ": " + row.base + " → " + row.candidate + " " + row.change;
        return out;
    };
    EXPECT_EQ(titles(Comparison::metrics(built(base), built(candidate))),
              (QStringList{"End to end: 200 ms → 150 ms -25.0%", "Combined database time: 10.0 ms → 4.0 ms -60.0%",
                           "Queries: 2 → 1 -50.0%", "Outgoing HTTP calls: 1 → 0 -100.0%"}));
    // Peak memory only when both roots carry it.
    base[0].editExtra().memory = 50 * 1048576;
    // Only the base has a memory figure at this point, so the fifth row must still be missing.
    EXPECT_EQ(Comparison::metrics(built(base), built(candidate)).size(), 4u);
    candidate[0].editExtra().memory = 25 * 1048576;
    const auto rows = Comparison::metrics(built(base), built(candidate));
    // Stops the test here if the row is missing, since the lines below index it.
    ASSERT_EQ(rows.size(), 5u);
    EXPECT_EQ(rows[4].title, "Peak memory");
    EXPECT_EQ(rows[4].base, "50.0 MB");
    EXPECT_EQ(rows[4].candidate, "25.0 MB");
    EXPECT_EQ(rows[4].change, "-50.0%");
}

TEST(ComparisonLabel, NamesRouteDurationRevisionTimeAndId) {
    auto spans = run(1, 12.5);
    // A fixed locale keeps the expected text independent of the machine's settings.
    const QLocale locale(QLocale::English, QLocale::UnitedStates);
    const QString plain = Comparison::name(built(spans), locale);
    // Date and clock come from the page's own helpers, so the expected label holds in whatever
    // time zone the test runs.
    const QString date = Comparison::shortDate(spans[0].start, locale);
    const QString clock = RouteHeader::clockText(spans[0].start, locale);
    EXPECT_EQ(plain, "shop · GET /orders   ·   12.5 ms   ·   " + date + " " + clock + "   ·   000000");
    // The label shows just the first eight characters of the commit, which are zeros here; the
    // digits of the number come later in the hash.
    spans[0].editExtra().revision = Revision{"main", commitOf(0xabcdef12)};
    EXPECT_TRUE(Comparison::name(built(spans), locale)
                    .startsWith("shop · GET /orders   ·   12.5 ms · main · 00000000   ·   " + date));
    // An abbreviated month, no weekday, the year.
    EXPECT_EQ(Comparison::shortDate(epoch + 12 * 3600e6, locale), "Mar 1, 2024");
    // The German form puts the day first, so the order of the parts must come from the locale and
    // not from a fixed pattern.
    EXPECT_EQ(Comparison::shortDate(epoch + 12 * 3600e6, QLocale(QLocale::German, QLocale::Germany)), "1. März 2024");
}

// ---------------------------------------------------------------------------------------
// The shared scale

// ---------------------------------------------------------------------------------------
// The page

TEST(ComparisonPage, OneTraceNeedsASecond) {
    Fixture f;
    f.setTraces({run(1, 10)});
    auto view = f.frame(Page::compare);
    Comparison& page = pageOf(*view);
    EXPECT_EQ(view->countLine()->text(), "1 trace");
    EXPECT_FALSE(page.emptyState()->isHidden());
    EXPECT_EQ(page.emptyState()->title(), "Two traces needed");
    EXPECT_EQ(page.emptyState()->message(), "Pin a baseline in Traces, then run the route again.");
    EXPECT_EQ(page.emptyState()->symbolName(), "rectangle.split.2x1");
    // isVisibleTo also takes hidden parents below the frame into account, where isHidden looks
    // only at the widget's own flag.
    EXPECT_FALSE(page.baseCard()->isVisibleTo(view.get()));
    EXPECT_FALSE(page.baseColumn()->isVisibleTo(view.get()));

    // A second run arrives: the page fills in.
    f.setTraces({run(1, 10), run(2, 20)});
    // Lets pending events run before the widgets are read. The page reference from above stays in
    // use, because new traces do not change the page.
    f.settle();
    EXPECT_TRUE(page.emptyState()->isHidden());
    EXPECT_TRUE(page.baseCard()->isVisibleTo(view.get()));
    EXPECT_EQ(view->countLine()->text(), "2 traces");
}

TEST(ComparisonPage, ShowsBothTracesWithTheirMetricsAndRevisions) {
    Fixture f;
    auto older = run(1, 200, "GET /orders", {sql(2).at(10, 4000)});
    auto newer = run(2, 150, "GET /orders", {sql(2).at(10, 2000), sql(3).at(3000, 2000)});
    // Only the older trace gets a revision. The row must still show, with one entry on the base
    // side and none on the other.
    older[0].editExtra().revision = Revision{"main", commitOf(1)};
    f.setTraces({older, newer});
    auto view = f.frame(Page::compare);
    Comparison& page = pageOf(*view);

    EXPECT_EQ(page.baseCard()->caption(), "Baseline");
    EXPECT_EQ(page.candidateCard()->caption(), "Comparison");
    EXPECT_EQ(idOf(page.baseCard()->trace()), idOf(1));
    EXPECT_EQ(idOf(page.candidateCard()->trace()), idOf(2));
    ASSERT_TRUE(page.base().has_value());
    EXPECT_EQ(page.baseCard()->pullDown()->label(), Comparison::name(*page.base()));
    EXPECT_FALSE(page.revisionRow()->isHidden());
    ASSERT_NE(page.baseRevisions(), nullptr);
    EXPECT_EQ(page.baseRevisions()->rows().size(), 1u);
    EXPECT_TRUE(page.candidateRevisions()->rows().empty());
    EXPECT_TRUE(page.warning()->isHidden());

    QStringList header;
    for (TextLine* line : page.tableHeader()->lines()) header << line->text();
    EXPECT_EQ(header, (QStringList{"Metric", "Baseline", "Comparison", "Change"}));
    // The lines keep the order of the metrics: 0 end to end, 2 queries, 3 outgoing HTTP calls, 4
    // peak memory. Queries go from one to two, hence +100.0%.
    const auto& lines = page.metricLines();
    EXPECT_EQ(lines[0]->row().change, "-25.0%");
    EXPECT_EQ(lines[2]->row().change, "+100.0%");
    // Cell 3 is the Change column, in the same order as the header.
    EXPECT_EQ(lines[2]->lines()[3]->ink(), Color::failure);
    // Neither trace makes an HTTP call, yet that line stays; the memory line is the one hidden for
    // lack of figures.
    EXPECT_FALSE(lines[3]->isHidden());
    EXPECT_TRUE(lines[4]->isHidden());  // no memory figures
    EXPECT_EQ(page.scaleText()->text(), "0 — 200 ms");
    // The root span takes a row as well: one query makes two rows, two queries make three.
    EXPECT_EQ(page.baseColumn()->rows(), 2u);
    EXPECT_EQ(page.candidateColumn()->rows(), 3u);
    // The candidate itself lasts 150 ms, but its column is scaled to the longer trace, 200 ms, so
    // that bar lengths can be compared across the columns.
    EXPECT_DOUBLE_EQ(page.candidateColumn()->total(), 200000);
    EXPECT_EQ(page.candidateColumn()->tooltip(2), "shop · select * from orders where id = ?");
    // Side by side, the same width, on one scale.
    EXPECT_EQ(page.baseColumn()->width(), page.candidateColumn()->width());
    // Positions are mapped to the frame first, because x() alone is relative to each widget's own
    // parent.
    EXPECT_LT(page.baseColumn()->mapTo(view.get(), QPoint()).x(),
              page.candidateColumn()->mapTo(view.get(), QPoint()).x());
    // Three rows of 28 pixels less one make 83.
    EXPECT_EQ(page.candidateColumn()->height(), 3 * 28 - 1);

    // Another route on one side warns.
    f.setTraces({older, run(3, 100, "GET /cart")});
    // Trace 3 has no earlier /cart run, so the older /orders trace becomes its base and the routes
    // differ.
    f.settle();
    EXPECT_FALSE(page.warning()->isHidden());
    EXPECT_EQ(page.warningText()->text(),
              "Different routes or partial data. These timings may represent different work.");
}

TEST(ComparisonPage, ChoosersPinTheBaselineAndPickTheSecond) {
    Fixture f;
    f.setTraces({run(1, 10), run(2, 20), run(3, 30), run(4, 40)});
    auto view = f.frame(Page::compare);
    Comparison& page = pageOf(*view);
    // A copy of the list, so references taken from it stay valid while the session changes below.
    const auto list = f.session->traces();
    EXPECT_EQ(idOf(page.base()), idOf(3));
    EXPECT_EQ(idOf(page.candidate()), idOf(4));

    // The Comparison menu leaves out the base; picking one is the page's own choice.
    EXPECT_EQ(menuTitles(*page.candidateCard()).size(), 3);
    // Trace 3 is the base at this point, so the menu must not offer it for comparison with itself.
    EXPECT_EQ(menuItem(*page.candidateCard(), byNumber(list, 3)), nullptr);
    menuItem(*page.candidateCard(), byNumber(list, 1))->trigger();
    f.settle();
    EXPECT_EQ(page.second(), idOf(1));
    EXPECT_EQ(idOf(page.candidateCard()->trace()), idOf(1));
    // Picking a second trace is local to the page and must not pin anything in the session.
    EXPECT_FALSE(f.session->baseline());

    // The Baseline menu lists every trace; picking pins it and drops the page's pick.
    EXPECT_EQ(menuTitles(*page.baseCard()).size(), 4);
    menuItem(*page.baseCard(), byNumber(list, 2))->trigger();
    f.settle();
    EXPECT_EQ(idOf(f.session->baseline()), idOf(2));
    EXPECT_FALSE(page.second());
    EXPECT_EQ(idOf(page.baseCard()->trace()), idOf(2));
    // The selection (the newest trace) takes the other side.
    EXPECT_EQ(idOf(page.candidateCard()->trace()), idOf(4));
    EXPECT_EQ(menuItem(*page.candidateCard(), byNumber(list, 2)), nullptr);

    // The pinned baseline no longer follows the selection.
    f.session->setSelection(idOf(1));
    f.settle();
    // Without the pin, selecting the oldest trace would have made trace 1 its own base.
    EXPECT_EQ(idOf(page.baseCard()->trace()), idOf(2));
    EXPECT_EQ(idOf(page.candidateCard()->trace()), idOf(1));
}

TEST(ComparisonPage, MenuTitlesAreShownAsTheyAre) {
    Fixture f;
    f.setTraces({run(1, 10, "GET /a&b <i>x</i>"), run(2, 10, "GET /a&b <i>x</i>")});
    auto view = f.frame(Page::compare);
    Comparison& page = pageOf(*view);
    // Qt reads a single ampersand in an action's text as a shortcut mark, so the menu title
    // doubles it. The label of the closed chooser is expected to keep the plain text, and the tags
    // must appear as typed in both.
    const QStringList titles = menuTitles(*page.baseCard());
    ASSERT_EQ(titles.size(), 2);
    EXPECT_TRUE(titles[0].startsWith("shop · GET /a&&b <i>x</i>"));
    EXPECT_TRUE(page.baseCard()->pullDown()->label().startsWith("shop · GET /a&b <i>x</i>"));
}

TEST(ComparisonPage, ARowOpensItsSpanAndAReturnStartsWithoutAPick) {
    Fixture f;
    f.setTraces({run(1, 10, "GET /orders", {sql(2).at(10, 4000)}), run(2, 10), run(3, 10)});
    // The session lists the newest trace first, so the last one is trace 1, the only one with a
    // query below its root.
    f.session->setBaseline(f.session->traces().back());
    auto view = f.frame(Page::compare);
    Comparison& page = pageOf(*view);
    page.setSecond(idOf(2));
    f.settle();
    // The click below only proves something if trace 1 is on the base side, so the starting state
    // is asserted first.
    ASSERT_EQ(idOf(page.base()), idOf(1));
    ASSERT_EQ(idOf(page.candidateCard()->trace()), idOf(2));
    WaterfallColumn* column = page.baseColumn();
    // Row 0 is the root, so row 1 is the query with span id 2. The click has to select both the
    // trace and that span.
    const QPoint second = column->rowRect(1).center().toPoint();
    QTest::mouseClick(column, Qt::LeftButton, {}, second);
    EXPECT_EQ(f.session->page(), Page::traces);
    EXPECT_EQ(f.session->selection(), idOf(1));
    EXPECT_EQ(f.session->targetSpan(), spanId(2).str());
    f.settle();

    f.session->setPage(Page::compare);
    f.settle();
    // Fetched again rather than reusing the earlier reference, since the frame has shown another
    // page in between.
    Comparison& again = pageOf(*view);
    EXPECT_FALSE(again.second());
    EXPECT_EQ(idOf(again.base()), idOf(1));
    // The pin stays; the selected trace is the baseline, so the newest other run compares.
    EXPECT_EQ(idOf(again.candidate()), idOf(3));
}

TEST(ComparisonPage, WaterfallsPaintOnlyTheRowsInView) {
    Fixture f;
    std::vector<Span> many;
    // The ids 2 to 399 give 398 queries; with the root that makes the 399 rows expected below.
    for (std::uint64_t i = 2; i < 400; ++i) many.push_back(sql(i).at(static_cast<double>(i) * 100, 50));
    f.setTraces({run(1, 100, "GET /orders", many), run(2, 100, "GET /orders", many)});
    auto view = f.frame(Page::compare, {1100, 700});
    Comparison& page = pageOf(*view);
    ASSERT_EQ(page.baseColumn()->rows(), 399u);
    // repaint paints at once, while update would only queue it, so the count is ready on the next
    // line.
    page.baseColumn()->repaint();
    EXPECT_GT(page.baseColumn()->paintedRows(), 0u);
    // At 28 pixels a row, a window 700 pixels high has room for 25 rows, so 40 leaves some slack
    // and is still far below 399.
    EXPECT_LT(page.baseColumn()->paintedRows(), 40u);
}

TEST(ComparisonPage, SampleScreenshots) {
    Fixture f;
    f.session->toggleExamples();
    ASSERT_FALSE(f.session->isLive());
    f.session->setPage(Page::compare);
    for (bool dark : {false, true}) {
        // Set before the frame is built, so that each picture starts out in the wanted appearance.
        Appearance::shared().force(dark);
        auto view = f.frame(Page::compare, {1180, 900});
        Comparison& page = pageOf(*view);
        ASSERT_TRUE(page.base());
        ASSERT_TRUE(page.candidate());
        EXPECT_FALSE(page.revisionRow()->isHidden());
        EXPECT_FALSE(page.metricLines()[4]->isHidden());  // the samples carry memory
        shoot(*view, dark ? "analysis-compare-dark" : "analysis-compare-light");
    }
    // A pinned baseline of another route shows the warning.
    const auto list = f.session->traces();
    // Every trace with this root name is pinned in turn, so the last match in the list stays as
    // the baseline.
    for (const Trace& trace : list)
        if (trace.root().name == "POST /checkout") f.session->setBaseline(trace);
    Appearance::shared().force(false);
    auto view = f.frame(Page::compare, {1180, 900});
    EXPECT_FALSE(pageOf(*view).warning()->isHidden());
    shoot(*view, "analysis-compare-warning");
    // The appearance object is shared by the whole process, so the forced setting is cleared for
    // the tests that follow.
    Appearance::shared().force(std::nullopt);
}
