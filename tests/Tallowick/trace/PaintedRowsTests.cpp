// What the painted lists share: the rows' geometry with gaps and insets, and the ways a
// list takes clicks and arrow keys, each as the request list, the waterfall or the
// critical-path table asks for it.
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>

#include <string>
#include <vector>

#include "trace/PaintedRows.hpp"
#include "trace/RowStack.hpp"

namespace {

// Five rows of 20 points, 5 apart, the first 4 below the top; it records what it is asked.
class Rows : public PaintedRows {
public:
    explicit Rows(Options options) : PaintedRows(options, nullptr) {
        resize(200, 300);
        setStack(RowStack::uniform(5, 20, {4, 4}, 5));
        show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(this));
    }
    std::optional<std::size_t> indexOf(std::string_view id) const override {
        const std::size_t row = id.empty() ? 5 : std::size_t(id[0] - '0');
        return row < 5 ? std::optional(row) : std::nullopt;
    }
    QPoint centre(std::size_t row) const { return rowRect(row).center().toPoint(); }

    std::vector<std::size_t> picked;
    std::vector<int> steps;

protected:
    void resizeEvent(QResizeEvent* event) override {
        PaintedRows::resizeEvent(event);
        fitRange();
    }
    void pick(std::size_t row) override { picked.push_back(row); }
    void step(int direction) override { steps.push_back(direction); }
};

}  // namespace

TEST(RowStack, GapsAndInsetsBelongToNoRow) {
    const RowStack stack({20, 30, 20}, {4, 9}, 3);
    EXPECT_EQ(stack.top(1), 27);
    EXPECT_EQ(stack.bottom(1), 57);
    EXPECT_EQ(stack.height(1), 30);
    EXPECT_EQ(stack.extent(), 4 + 20 + 3 + 30 + 3 + 20 + 9);
    struct Hit {
        double y;
        std::optional<std::size_t> row;
    };
    for (const Hit h : {Hit{3.9, std::nullopt}, Hit{4, 0}, Hit{23.9, 0}, Hit{24, std::nullopt}, Hit{26.9, std::nullopt},
                        Hit{27, 1}, Hit{79.9, 2}, Hit{80, std::nullopt}, Hit{84, std::nullopt}})
        EXPECT_EQ(stack.at(h.y), h.row) << h.y;
    using Range = std::pair<std::size_t, std::size_t>;
    EXPECT_EQ(stack.span(24, 26), (Range{1, 1})) << "a band in a gap meets no row";
    EXPECT_EQ(stack.span(23, 28), (Range{0, 2}));
    EXPECT_EQ(stack.span(0, 1000), (Range{0, 3}));
    EXPECT_EQ(RowStack({}, {0, 9}, 3).extent(), 9);
}

TEST(PaintedRows, EachClickPicksAsItsListAsks) {
    using Click = PaintedRows::Click;
    struct Case {
        const char* what;
        Click click;
        std::vector<std::size_t> picked;  // after a press on row 1 and a release on row 3, then a click on 2
    };
    for (const Case& c : {Case{"on the press", Click::press, {1, 2}}, Case{"on the release", Click::release, {3, 2}},
                          Case{"as a button: press and release on one row", Click::button, {2}}}) {
        Rows rows({.click = c.click});
        QTest::mousePress(rows.viewport(), Qt::LeftButton, {}, rows.centre(1));
        QTest::mouseRelease(rows.viewport(), Qt::LeftButton, {}, rows.centre(3));
        QTest::mouseClick(rows.viewport(), Qt::LeftButton, {}, rows.centre(2));
        // Neither another button nor a gap between rows picks anything.
        QTest::mouseClick(rows.viewport(), Qt::RightButton, {}, rows.centre(4));
        QTest::mouseClick(rows.viewport(), Qt::LeftButton, {}, rows.rowRect(0).bottomLeft().toPoint() + QPoint(0, 2));
        EXPECT_EQ(rows.picked, c.picked) << c.what;
    }
}

TEST(PaintedRows, ArrowsMoveTheSelectionOrScrollAsTheListAsks) {
    using Arrows = PaintedRows::Arrows;
    struct Case {
        const char* what;
        Arrows arrows;
        std::vector<int> steps;  // for Up, Down, Shift+Down, Left
    };
    for (const Case& c : {Case{"scrolling", Arrows::scroll, {}}, Case{"unmodified only", Arrows::plain, {-1, +1}},
                          Case{"with modifiers too", Arrows::modified, {-1, +1, +1}}}) {
        Rows rows({.arrows = c.arrows});
        QTest::keyClick(&rows, Qt::Key_Up);
        QTest::keyClick(&rows, Qt::Key_Down);
        QTest::keyClick(&rows, Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(&rows, Qt::Key_Left);
        EXPECT_EQ(rows.steps, c.steps) << c.what;
    }
}

TEST(PaintedRows, RevealMovesAsLittleAsItCanOrCentres) {
    Rows rows({});
    rows.resize(200, 60);
    QCoreApplication::processEvents();
    ASSERT_GT(rows.verticalScrollBar()->maximum(), 0);
    rows.reveal(4);
    EXPECT_EQ(rows.rowRect(4).bottom(), rows.viewport()->height()) << "the row's bottom at the bottom";
    rows.scrollTo("0", ScrollAnchor::none);
    EXPECT_EQ(rows.rowRect(0).top(), 0);
    rows.scrollTo("2", ScrollAnchor::centre);
    EXPECT_NEAR(rows.rowRect(2).center().y(), rows.viewport()->height() / 2.0, 1);
    rows.scrollTo("9", ScrollAnchor::centre);  // no such row: nothing moves
    EXPECT_NEAR(rows.rowRect(2).center().y(), rows.viewport()->height() / 2.0, 1);
}
