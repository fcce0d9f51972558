// The first size of a window on the screens its users have, and a saved frame restored
// only where it still fits: tables of screens in logical pixels, as a scale divides them.
#include <gtest/gtest.h>

#include <ostream>

#include "look/WindowFit.hpp"

// Rectangles in failure messages as people write them.
inline void PrintTo(const QRect& r, std::ostream* out) {
    *out << r.x() << "," << r.y() << " " << r.width() << "×" << r.height();
}
inline void PrintTo(const QSize& s, std::ostream* out) { *out << s.width() << "×" << s.height(); }

namespace {

// A title bar and thin borders, as a window manager draws them.
const QMargins frame(1, 37, 1, 1);
const QSize wanted(1320, 842);
const QSize minimum(1005, 680);

QRect screen(int width, int height, int x = 0) { return {x, 0, width, height}; }

}  // namespace

TEST(WindowFit, TheFirstSizeFitsTheScreenAndNeverGoesBelowTheMinimum) {
    struct Case {
        const char* screen;
        QSize room;  // the physical size divided by the scale
        QSize size;
    };
    const Case cases[] = {
        {"1366×768 at 1", {1366, 768}, {1320, 730}},    {"1366×768 at 1.5", {910, 512}, {1005, 680}},
        {"1366×768 at 2", {683, 384}, {1005, 680}},     {"1920×1080 at 1", {1920, 1080}, {1320, 842}},
        {"1920×1080 at 1.5", {1280, 720}, {1278, 682}}, {"1920×1080 at 2", {960, 540}, {1005, 680}},
        {"2560×1600 at 1", {2560, 1600}, {1320, 842}},  {"2560×1600 at 1.5", {1706, 1066}, {1320, 842}},
        {"2560×1600 at 2", {1280, 800}, {1278, 762}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screen);
        const QSize size = WindowFit::size(wanted, minimum, c.room, frame);
        EXPECT_EQ(size, c.size);
        // Where the minimum leaves room, the whole frame is on the screen, centred.
        const QRect placed = WindowFit::place(std::nullopt, wanted, minimum, {screen(c.room.width(), c.room.height())},
                                              screen(c.room.width(), c.room.height()), frame);
        EXPECT_EQ(placed.size(), size);
        const QRect whole = placed.marginsAdded(frame);
        if (minimum.width() + 2 <= c.room.width()) {
            EXPECT_GE(whole.left(), 0);
            EXPECT_LE(whole.right(), c.room.width() - 1);
            EXPECT_LE(std::abs(whole.left() - (c.room.width() - 1 - whole.right())), 1) << "centred";
        } else {
            EXPECT_EQ(whole.left(), 0) << "the title bar stays in reach";
        }
        if (minimum.height() + 38 <= c.room.height()) EXPECT_LE(whole.bottom(), c.room.height() - 1);
        else EXPECT_EQ(whole.top(), 0);
    }
}

TEST(WindowFit, ASavedFrameComesBackOnlyWhereItStillFits) {
    const QRect laptop = screen(1366, 768);
    const QRect second = screen(1920, 1080, 1366);
    struct Case {
        const char* what;
        std::optional<QRect> saved;
        QList<QRect> screens;
        QRect expected;
    };
    const Case cases[] = {
        {"nothing saved", std::nullopt, {laptop}, QRect(23, 37, 1320, 730)},
        {"on the screen as it was", QRect(40, 60, 1200, 700), {laptop}, QRect(40, 60, 1200, 700)},
        {"on the second screen", QRect(1500, 100, 1320, 842), {laptop, second}, QRect(1500, 100, 1320, 842)},
        // The second screen went: the size still fits the laptop, so it comes back centred there.
        {"its screen gone", QRect(1500, 100, 1100, 700), {laptop}, QRect(133, 52, 1100, 700)},
        // Saved on a larger screen: too tall for this one, so the default is fitted to it.
        {"too large now", QRect(0, 0, 1800, 1000), {laptop}, QRect(23, 37, 1320, 730)},
        // Half off the screen's edge: its size comes back, in the middle.
        {"hanging off the edge", QRect(900, 300, 1100, 700), {laptop}, QRect(133, 52, 1100, 700)},
        {"below the minimum", QRect(10, 40, 600, 400), {laptop}, QRect(23, 37, 1320, 730)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(WindowFit::place(c.saved, wanted, minimum, c.screens, laptop, frame), c.expected);
    }
}

TEST(WindowFit, StoredFramesReadBackOrNotAtAll) {
    const QRect frame(-20, 35, 1320, 842);
    EXPECT_EQ(WindowFit::decode(WindowFit::encode(frame)), frame);
    for (const char* text : {"", "1 2 3", "1 2 3 4 5", "a b c d", "0 0 0 10", "0 0 10 -1", "0 0 1e3 10"})
        EXPECT_EQ(WindowFit::decode(QString::fromLatin1(text)), std::nullopt) << text;
}

TEST(WindowFit, ASheetsLowerEdgeNeverCutsAButton) {
    // A sheet 360 tall dropping from 100, over a window whose content ends at 900.
    const int clearance = 8;
    struct Case {
        const char* what;
        QList<std::pair<int, int>> buttons;
        int top;
        int lowest = 900;
    };
    const Case cases[] = {
        {"nothing under it", {}, 100},
        {"a button well below", {{520, 552}}, 100},
        {"a button well inside", {{300, 332}}, 100},
        {"a button far above", {{10, 40}}, 100},
        // 3 px of the button showed under the sheet: it now covers the button whole.
        {"a sliver of a button", {{432, 463}}, 100 + 463 + clearance - 460},
        {"an edge just above a button", {{464, 496}}, 100 + 496 + clearance - 460},
        // Covering the first brings the edge across a second, right under it.
        {"two buttons in a column", {{440, 470}, {476, 506}}, 100 + 506 + clearance - 460},
        // Covering it would pass the window's end: it stays where it was.
        {"no room to cover it", {{450, 482}}, 100, 480},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int top = WindowFit::sheetTop(100, 360, c.lowest, c.buttons, clearance);
        EXPECT_EQ(top, c.top);
    }
}
