/*
 * Checks the analysis frame and the row widgets its pages are built from. The frame tests put
 * traces into a Fixture, open a frame on a page and read its header, filter and sort controls;
 * after a change to the session they call settle() before looking again, because refreshes are
 * gathered and run later. The remaining tests drive RowStyle, RowButton, Cell and PageArea
 * directly, without a session, and compare sizes and positions with figures worked out by hand.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPainter>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include "AnalysisSupport.hpp"
#include "analysis/FilterField.hpp"
#include "analysis/PageArea.hpp"
#include "analysis/RowStyle.hpp"
#include "analysis/TextLine.hpp"
#include "look/Color.hpp"
#include "look/Font.hpp"

using namespace analysis_testing;

namespace {

// The two requests differ in route, start and child spans, so that a test can tell them apart; the
// first one alone serves where a single trace is needed.
std::vector<std::vector<Span>> twoTraces() {
    return {requestTrace(1, 0, 20000, {sql(2).at(10, 30), cache(3).name("Hit").at(50, 5)}, "GET /a"),
            requestTrace(2, 100000, 40000, {http(2).at(10, 300)}, "POST /b")};
}

}  // namespace

TEST(AnalysisFrame, HeaderTitleDescriptionAndControlsFollowThePage) {
    Fixture f;
    f.setTraces(twoTraces());
    struct Case {
        Page page;
        const char* description;
        bool count, selected, sort, filter;
    };
    // The four flags are the expected visibility of the trace count, the "Selected trace" box, the
    // sort picker and the filter field, in that order. The page name is added to those failures,
    // since the same lines run for all seven pages.
    for (const Case& c : {
             Case{Page::overview, "Latency and reliability across captured requests", true, false, false, false},
             Case{Page::issues, "Performance findings and failed operations", false, true, false, true},
             Case{Page::compare, "Compare a baseline and a second trace on the same time scale", true, false, false, false},
             Case{Page::queries, "Database operations across all applications", false, false, true, true},
             Case{Page::http, "Outgoing transfers and their destination applications", false, false, true, true},
             Case{Page::queues, "Worker execution, attempts and time since dispatch", false, false, true, true},
             Case{Page::map, "Service dependencies across captured traces", true, false, false, false},
         }) {
        const auto view = f.frame(c.page);
        EXPECT_EQ(view->titleLine()->text(), rawValue(c.page));
        EXPECT_EQ(view->descriptionLine()->text(), QString::fromUtf8(c.description));
        EXPECT_EQ(view->countLine()->isVisible(), c.count) << rawValue(c.page).toStdString();
        EXPECT_EQ(view->selectedBox()->isVisible(), c.selected) << rawValue(c.page).toStdString();
        EXPECT_EQ(view->sortPicker()->isVisible(), c.sort) << rawValue(c.page).toStdString();
        EXPECT_EQ(view->filterField()->isVisible(), c.filter) << rawValue(c.page).toStdString();
    }
}

TEST(AnalysisFrame, CountsTracesInTheHeader) {
    Fixture f;
    f.setTraces({twoTraces()[0]});
    const auto view = f.frame(Page::map);
    EXPECT_EQ(view->countLine()->text(), "1 trace");
    // The frame stays open while the traces change, so this also shows that the header follows the
    // session. One trace takes the singular, two the plural.
    f.setTraces(twoTraces());
    Fixture::settle();
    EXPECT_EQ(view->countLine()->text(), "2 traces");
}

TEST(AnalysisFrame, FilterFieldShowsClearWhileItHasText) {
    Fixture f;
    f.setTraces(twoTraces());
    const auto view = f.frame(Page::issues);
    FilterField* field = view->filterField();
    EXPECT_FALSE(field->clearButton()->isVisible());
    EXPECT_EQ(field->edit()->placeholderText(), "Filter");
    QTest::keyClicks(field->edit(), "Sel");
    EXPECT_EQ(view->search(), "Sel");
    EXPECT_TRUE(field->clearButton()->isVisible());
    EXPECT_EQ(field->clearButton()->accessibleName(), "Clear");
    // Clearing has to empty both the field and the view's search; if one were left behind, the
    // list would be filtered by text the user cannot see, or the reverse.
    QTest::mouseClick(field->clearButton(), Qt::LeftButton);
    EXPECT_EQ(view->search(), "");
    EXPECT_EQ(field->text(), "");
    EXPECT_FALSE(field->clearButton()->isVisible());
}

TEST(AnalysisFrame, ANewFrameStartsWithFreshViewState) {
    Fixture f;
    f.setTraces(twoTraces());
    {
        const auto view = f.frame(Page::queries);
        QComboBox* sort = view->sortPicker();
        EXPECT_EQ(sort->count(), 2);
        EXPECT_EQ(sort->itemText(0), "Slowest");
        EXPECT_EQ(sort->itemText(1), "Latest");
        sort->setCurrentIndex(1);
        // QComboBox emits activated only for a choice made by the user, not for setCurrentIndex,
        // so the test sends the signal itself to act as that user.
        emit sort->activated(1);
        QTest::keyClicks(view->filterField()->edit(), "orders");
        EXPECT_EQ(view->order(), Order::latest);
        EXPECT_EQ(view->search(), "orders");
        view->setRoute("shop · GET /a");
    }
    // The scope of the first frame has ended, while the fixture and its session live on. Order,
    // search and route were all changed there, so defaults here prove that they are not kept in
    // the session.
    const auto again = f.frame(Page::queries);
    EXPECT_EQ(again->order(), Order::slowest);
    EXPECT_EQ(again->sortPicker()->currentText(), "Slowest");
    EXPECT_EQ(again->search(), "");
    EXPECT_EQ(again->filterField()->text(), "");
    EXPECT_FALSE(again->route());
    EXPECT_FALSE(again->edge());
}

TEST(AnalysisFrame, AnotherPageInTheSameFrameStartsOver) {
    Fixture f;
    f.setTraces(twoTraces());
    const auto view = f.frame(Page::queries);
    view->setSearch("x");
    view->setOrder(Order::latest);
    // The page changes through the session while the frame stays the same object, so the search
    // and order set above must be reset by the frame itself.
    f.session->setPage(Page::issues);
    Fixture::settle();
    EXPECT_EQ(view->page(), Page::issues);
    EXPECT_EQ(view->titleLine()->text(), "Issues");
    EXPECT_EQ(view->search(), "");
    EXPECT_EQ(view->order(), Order::slowest);
    EXPECT_TRUE(view->selectedBox()->isVisible());
}

TEST(AnalysisFrame, SelectedTraceCheckboxIsTheSessionsFlag) {
    Fixture f;
    f.setTraces(twoTraces());
    const auto view = f.frame(Page::issues);
    QCheckBox* box = view->selectedBox();
    EXPECT_EQ(box->text(), "Selected trace");
    EXPECT_FALSE(box->isChecked());
    // The click has to reach the session without a settle in between; the opposite direction, from
    // session to box, is read after settling.
    box->click();
    EXPECT_TRUE(f.session->selectedIssuesOnly());
    // A change made elsewhere shows at once.
    f.session->setSelectedIssuesOnly(false);
    Fixture::settle();
    EXPECT_FALSE(box->isChecked());
    f.session->setSelectedIssuesOnly(true);
    Fixture::settle();
    EXPECT_TRUE(box->isChecked());
}

TEST(AnalysisFrame, ABurstOfChangesCostsOneRefresh) {
    Fixture f;
    f.setTraces(twoTraces());
    const auto view = f.frame(Page::overview);
    // Taken after the frame is open, so refreshes from opening it do not count. The 20 budget
    // changes and the route change that follow make 21 requests, which must end in one refresh.
    const auto before = view->refreshes();
    for (int i = 0; i < 20; ++i) f.session->setBudget(100 + i);
    view->setRoute("shop · GET /a");
    // Still pending here: had the refresh run inside one of the setters, the burst could not be
    // merged.
    EXPECT_TRUE(view->pending());
    Fixture::settle();
    EXPECT_EQ(view->refreshes(), before + 1);
}

TEST(AnalysisFrame, PagesWithoutContentShowTheirTitleOnly) {
    Fixture f;
    f.setTraces(twoTraces());
    // Only the Traces page has no analysis content; the window never shows the frame there.
    const auto view = f.frame(Page::traces);
    EXPECT_EQ(view->titleLine()->text(), "Traces");
    // The content object still exists on a page that has nothing to show; its height of 0 is what
    // makes the page empty.
    ASSERT_NE(view->content(), nullptr);
    EXPECT_DOUBLE_EQ(view->area()->contentHeight(), 0);
}

TEST(RowStyle, PressedWinsOverHover) {
    struct Case {
        bool pressed, hover;
        double opacity;
    };
    // All four combinations: a pressed row has 0.24 with or without hover, hover alone gives 0.12,
    // and neither gives no tint.
    for (const Case& c : {Case{true, true, 0.24}, Case{true, false, 0.24}, Case{false, true, 0.12}, Case{false, false, 0}})
        EXPECT_DOUBLE_EQ(RowStyle::opacity({c.pressed, c.hover}), c.opacity) << c.pressed << c.hover;
}

TEST(RowButton, HoverAndClicksCoverTheWholeRow) {
    RowButton row;
    auto* label = new TextLine("Slow query", Font::body(), Color::titleInk);
    row.setContent(label);
    row.resize(300, row.sizeHint().height());
    row.show();
    // The row adds 24 to the label's height as padding, which is why the point (3, 3) below lies
    // outside the label and must still count as a click.
    EXPECT_EQ(row.height(), label->sizeHint().height() + 24);
    int clicks = 0;
    QObject::connect(&row, &QAbstractButton::clicked, [&] { ++clicks; });
    // On the label and in the padding alike.
    QTest::mouseClick(&row, Qt::LeftButton, {}, label->geometry().center());
    QTest::mouseClick(&row, Qt::LeftButton, {}, QPoint(3, 3));
    EXPECT_EQ(clicks, 2);
}

TEST(Cell, CutsAtTheEndAndKeepsTheWholeTextAsHelp) {
    const QString longText = "select * from orders where customer_id = ?";
    Cell cell(longText, Color::bodyInk);
    cell.resize(cell.width(), 20);
    EXPECT_EQ(cell.width(), 98);
    EXPECT_TRUE(cell.cut());
    // U+2026 is the ellipsis character. The end of the query is cut from the shown text, so the
    // tooltip has to supply it.
    EXPECT_TRUE(cell.shown().endsWith(QChar(0x2026)));
    EXPECT_TRUE(cell.toolTip().contains("customer_id = ?"));
    Cell shortCell("12", Color::bodyInk);
    EXPECT_FALSE(shortCell.cut());
    EXPECT_TRUE(shortCell.toolTip().contains("12"));
    // Sender text is shown as it is.
    Cell markup("<b>x</b>", Color::bodyInk);
    // Qt renders a tooltip that looks like HTML as rich text; with the brackets escaped, the user
    // sees the tags instead of bold text.
    EXPECT_TRUE(markup.toolTip().contains("&lt;b&gt;"));
}

TEST(Cell, BoxesStandAtTheRightEndOfARow) {
    // The row's rectangle runs from 12 to 588. The last box takes 490 to 588, and after a gap of 8
    // the one before it ends at 482.
    const auto boxes = Cell::boxes(QRectF(12, 0, 600 - 24, 20), 2);
    EXPECT_DOUBLE_EQ(boxes[1].right(), 588);
    EXPECT_DOUBLE_EQ(boxes[1].width(), 98);
    EXPECT_DOUBLE_EQ(boxes[0].right(), 588 - 98 - 8);
}

namespace {

// A list of n rows of one height that counts what it paints.
class CountingRows : public RowList {
public:
    explicit CountingRows(std::size_t n) : n_(n) {}
    std::size_t count() const override { return n_; }
    // The same height at any width lets positions be computed without visiting rows: within the
    // list, row r starts at 40 * r.
    std::optional<double> uniformHeight(double) const override { return 40; }
    void paint(QPainter& painter, std::size_t row, const QRectF& rect, RowStyle::Row state) const override {
        RowStyle::paint(painter, rect, state);
        painter.drawText(rect, QString::number(row));
    }
    void activate(std::size_t row) override { activated.push_back(row); }
    std::vector<std::size_t> activated;

private:
    std::size_t n_;
};

}  // namespace

TEST(PageArea, PaintsOnlyTheRowsInView) {
    // Declared before the area, so destroyed after it: the area works through a pointer to the
    // rows. The other tests with rows keep the same order.
    CountingRows rows(1000000);
    PageArea area;
    area.setMargins(QMarginsF(10, 10, 10, 10));
    area.addRows(&rows);
    area.resize(600, 400);
    area.show();
    QCoreApplication::processEvents();
    area.viewport()->repaint();
    // Below the top margin, 390 of the 400 pixels remain, which is 9.75 rows of 40. The bounds of
    // 9 and 12 leave room for rows cut at the edges.
    EXPECT_LE(area.paintedRows(), 12u);
    EXPECT_GE(area.paintedRows(), 9u);
    EXPECT_DOUBLE_EQ(area.contentHeight(), 20 + 40.0 * 1000000);
    // Far down the list, the same few rows.
    area.verticalScrollBar()->setValue(30000000);
    area.viewport()->repaint();
    EXPECT_LE(area.paintedRows(), 12u);
    const auto hit = area.rowAt(QPointF(100, 5));
    ASSERT_TRUE(hit);
    // The scroll offset plus the point's y, less the top margin, gives 29999995; whole division by
    // 40 yields row 749999.
    EXPECT_EQ(hit->row, (30000000 + 5 - 10) / 40);
    area.clear();
}

TEST(PageArea, AClickOnARowActivatesIt) {
    CountingRows rows(50);
    PageArea area;
    area.addRows(&rows);
    area.resize(600, 400);
    area.show();
    // With no margins set, row 3 covers y 120 to 160, and 3 * 40 + 20 = 140 is its middle.
    QTest::mouseMove(area.viewport(), QPoint(100, 3 * 40 + 20));
    ASSERT_TRUE(area.hovered());
    EXPECT_EQ(area.hovered()->row, 3u);
    QTest::mouseClick(area.viewport(), Qt::LeftButton, {}, QPoint(100, 3 * 40 + 20));
    EXPECT_EQ(rows.activated, std::vector<std::size_t>{3});
    // A press on one row released over another activates nothing.
    QTest::mousePress(area.viewport(), Qt::LeftButton, {}, QPoint(100, 20));
    // The press at y 20 is on row 0 and the release at y 100 on row 2, so the list must still hold
    // just the earlier activation.
    QTest::mouseRelease(area.viewport(), Qt::LeftButton, {}, QPoint(100, 100));
    EXPECT_EQ(rows.activated.size(), 1u);
    area.clear();
}

TEST(PageArea, HiddenWidgetsTakeNoRoom) {
    PageArea area;
    area.setSpacing(20);
    auto* first = new TextLine("one", Font::body(), Color::titleInk);
    auto* second = new TextLine("two", Font::body(), Color::titleInk);
    CountingRows rows(2);
    area.addWidget(first);
    area.addWidget(second);
    // The 0 stands in for the spacing of 20 above the rows, so the total is two lines, one gap of
    // 20 and 2 * 40 for the rows.
    area.addRows(&rows, 0);
    area.resize(400, 400);
    area.show();
    const double line = first->sizeHint().height();
    EXPECT_DOUBLE_EQ(area.contentHeight(), line + 20 + line + 80);
    second->hide();
    area.relayout();
    // Hiding the second line takes away its height and the gap before it. The rows move up to
    // directly below the first line, so row 1 starts 40 further down.
    EXPECT_DOUBLE_EQ(area.contentHeight(), line + 80);
    ASSERT_TRUE(area.rowRect(&rows, 1).has_value());
    EXPECT_DOUBLE_EQ(area.rowRect(&rows, 1)->top(), line + 40);
    area.clear();
}
