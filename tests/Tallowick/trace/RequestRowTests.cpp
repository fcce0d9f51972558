/*
 * Checks how a request row lays out, colours, words and paints one trace. Test shapes become
 * traces, a row is built around each, and the tests mostly read the row's computed layout or
 * colours for a fixed card instead of looking at pixels. Painting is used only to write pictures
 * for people, where a test can fail just on saving the file. Colours depend on the shared
 * appearance, so the fixture sets it before each test, and a test that changes it has to put it
 * back.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QImage>
#include <QPainter>
#include <QTextLayout>

#include "look/Appearance.hpp"
#include "look/Color.hpp"
#include "trace/Requests.hpp"
#include "tests/Tallowick/support/RequestTesting.hpp"

using namespace RequestTesting;

namespace {

// The expected numbers below hang on this size: the 268 wide track is 292 less 12 on each side,
// and the time ends 12 before the right edge.
constexpr QRectF card{0, 0, 292, 70};

class RequestRowTest : public ::testing::Test {
protected:
    // Colours are compared by value, so each test starts from the same forced appearance, whatever
    // the system uses or an earlier test left behind.
    void SetUp() override { Appearance::shared().force(false); }
};

// Durations are in microseconds, so the default scale is one second: a request of 2e5 (200 ms)
// fills a fifth of the track unless the test passes another longest.
RequestRow rowOf(const TraceShape& shape, double longest = 1e6) {
    RequestRow row{traceOf(shape)};
    row.longest = longest;
    return row;
}

// Several rows painted one under another, for people to look at.
void shootRows(const std::vector<RequestRow>& rows, const QString& name) {
    const double height = RequestRow::height();
    // The width leaves 10 on each side of the card. The height gives each row its own height plus
    // a gap of 3, with 5 above the first row and 5 after the last gap, which matches the steps of
    // y below.
    QImage image(int(card.width()) + 20, int((height + 3) * double(rows.size())) + 10, QImage::Format_ARGB32_Premultiplied);
    image.fill(Color::rail.color());
    QPainter painter(&image);
    double y = 5;
    for (const RequestRow& row : rows) {
        row.paint(painter, QRectF(10, y, card.width(), height));
        y += height + 3;
    }
    // The painter must let go of the image before it is saved; its destructor would run only after
    // the save.
    painter.end();
    EXPECT_TRUE(image.save(shots() + "/" + name + ".png"));
}

// The width is the track times duration over longest, but at least 2. For 5e5 of 1e6 that is 268 ×
// 0.5 = 134; for 100 of 1e6 it would be 0.03, so the minimum applies.
TEST_F(RequestRowTest, TheBarScalesByTheLongestVisibleRequest) {
    struct Case {
        double duration;
        double longest;
        double width;  // of the filled bar; the track is 268 wide
    };
    const Case cases[] = {
        {1e6, 1e6, 268},     // the longest draws a full bar
        {5e5, 1e6, 134},     // half as long, half as wide
        {0, 1e6, 2},         // nothing still shows 2 pt
        {100, 1e6, 2},       // so does almost nothing
        {0, 1.0, 2},         // an empty list's scale of 1
    };
    for (const Case& c : cases) {
        RequestRow row = rowOf(shape(1, "GET /orders", c.duration, 0), c.longest);
        const RequestRow::Layout layout = row.layout(card);
        EXPECT_DOUBLE_EQ(layout.track.width(), 268);
        EXPECT_DOUBLE_EQ(layout.bar.width(), c.width) << c.duration;
        EXPECT_DOUBLE_EQ(layout.bar.height(), 2);
        EXPECT_DOUBLE_EQ(layout.bar.left(), layout.track.left());
    }
}

TEST_F(RequestRowTest, ColoursFollowSelectionFocusHoverAndFailure) {
    // Stands for "nothing drawn" in the table. QColor compares the colour channels even at zero
    // alpha, so the checks below turn any fully transparent result into this one first.
    const QColor clear(Qt::transparent);
    struct Case {
        const char* what;
        bool failed, selected, focused, hover;
        QColor duration, secondary, bar, background, border;
    };
    const QColor accent = Color::controlAccent.color();
    const QColor failure = Color::failure.color();
    // Failure decides the duration and bar colours, even over selection. Selection decides the
    // secondary text, background and border. Focus only strengthens the border of a selected row,
    // from 0.32 to 0.75, and hover tints the background only while the row is not selected.
    const Case cases[] = {
        {"plain", false, false, false, false, Color::bodyInk, Color::muted, Color::controlAccent.opacity(0.52), clear, clear},
        {"hovered", false, false, false, true, Color::bodyInk, Color::muted, Color::controlAccent.opacity(0.52),
         Color::muted.opacity(0.08), clear},
        {"selected, focused", false, true, true, false, accent, Color::bodyInk, accent, Color::controlAccent.opacity(0.12),
         Color::controlAccent.opacity(0.75)},
        {"selected, unfocused", false, true, false, false, accent, Color::bodyInk, accent,
         Color::controlAccent.opacity(0.12), Color::controlAccent.opacity(0.32)},
        {"selected and hovered", false, true, false, true, accent, Color::bodyInk, accent,
         Color::controlAccent.opacity(0.12), Color::controlAccent.opacity(0.32)},
        {"failed", true, false, false, false, failure, Color::muted, failure, clear, clear},
        {"failed and selected", true, true, true, false, failure, Color::bodyInk, failure,
         Color::controlAccent.opacity(0.12), Color::controlAccent.opacity(0.75)},
    };
    for (const Case& c : cases) {
        // The status is all that differs between a failed and a plain case; the row derives the
        // failure from its trace, while the other three states are set from outside.
        RequestRow row = rowOf(shape(1, "GET /orders", 2e5, 0, c.failed ? 500 : 200));
        row.selected = c.selected;
        row.focused = c.focused;
        row.hover = c.hover;
        const RequestRow::Colours ink = row.colours();
        EXPECT_EQ(ink.duration, c.duration) << c.what;
        EXPECT_EQ(ink.secondary, c.secondary) << c.what;
        EXPECT_EQ(ink.bar, c.bar) << c.what;
        EXPECT_EQ(ink.background.alpha() == 0 ? clear : ink.background, c.background) << c.what;
        EXPECT_EQ(ink.border.alpha() == 0 ? clear : ink.border, c.border) << c.what;
    }
}

TEST_F(RequestRowTest, AFailedTraceCarriesTheWarningMark) {
    EXPECT_FALSE(rowOf(shape(1, "GET /orders", 2e5, 0, 200)).layout(card).warning);
    const RequestRow::Layout failed = rowOf(shape(1, "GET /orders", 2e5, 0, 503)).layout(card);
    // The mark's place is optional, so it has to be there before the next two lines read it. They
    // keep it between the route and the duration without overlapping either.
    ASSERT_TRUE(failed.warning);
    EXPECT_GE(failed.warning->left(), failed.route.right());
    EXPECT_LE(failed.warning->right(), failed.duration.left());
}

TEST_F(RequestRowTest, LongTextsShortenInTheMiddleWhileTimesKeepTheirWidth) {
    // Different letters at the two ends show which part survives: a cut at the end would lose the
    // z's, a cut at the start the a's.
    const std::string route = "GET /" + std::string(60, 'a') + "/reports/monthly/" + std::string(60, 'z');
    TraceShape wide = shape(1, route, 2e5, 0, 200, std::string(80, 'k') + "-api");
    wide.app = "storefront-" + std::string(60, 'x');
    const RequestRow row = rowOf(wide);
    const RequestRow::Layout layout = row.layout(card);
    // A row with a short route and the same duration gives the widths that the duration and time
    // should have when nothing presses on them.
    const RequestRow::Layout plain = rowOf(shape(1, "GET /a", 2e5, 0)).layout(card);

    // The method is not part of the route text, so it starts at the slash although the name starts
    // with GET.
    EXPECT_TRUE(layout.routeText.startsWith("/aaa"));
    EXPECT_TRUE(layout.routeText.endsWith("zzz"));
    EXPECT_TRUE(layout.routeText.contains(QChar(0x2026)));
    // At least 16 stay free between route and duration, with half a unit allowed for rounding.
    EXPECT_LE(layout.route.right() + 16, layout.duration.left() + 0.5);
    EXPECT_EQ(layout.durationText, "200 ms");
    EXPECT_DOUBLE_EQ(layout.duration.width(), plain.duration.width());

    // Drawn with each name isolated (U+2068 … U+2069).
    QString apps = layout.appsText;
    // The isolating marks sit around each name, so with them in place the text would not start
    // with the first letter of the application.
    apps.remove(QChar(0x2068)).remove(QChar(0x2069));
    EXPECT_TRUE(apps.startsWith("storefront-xxx"));
    EXPECT_TRUE(apps.endsWith("kkk-api"));
    EXPECT_TRUE(layout.appsText.contains(QChar(0x2026)));
    EXPECT_LT(layout.apps.right(), layout.time.left());
    EXPECT_DOUBLE_EQ(layout.time.width(), plain.time.width());
    EXPECT_DOUBLE_EQ(layout.time.right(), card.right() - 12);

    // The help text keeps the whole name.
    EXPECT_EQ(RequestRow::helpText(row.trace), QString::fromStdString(route) +
                                                   " · 200 ms\nThe bar compares duration with the longest visible request.");
    shootRows({row, rowOf(shape(2, "GET /a", 2e5, 0))}, "request-row-long");
}

TEST_F(RequestRowTest, TheApplicationChain) {
    // The plain chain carries no isolating marks, unlike the text in the layout, so it can be
    // compared as it stands.
    EXPECT_EQ(RequestRow::appChain(traceOf(shape(1, "GET /orders", 2e5, 0))), "storefront");
    EXPECT_EQ(RequestRow::appChain(traceOf(shape(1, "GET /orders", 2e5, 0, 200, "inventory"))),
              "storefront  →  inventory");
}

// A right-to-left override in a sender's name turns that name around but stops at its
// end: the arrow and the next application still read left to right after it.
TEST_F(RequestRowTest, AnOverrideInANameDoesNotReorderWhatFollows) {
    TraceShape made = shape(1, "GET /orders", 2e5, 0, 200, "inventory");
    made.app = "shop\u202Eevil";
    RequestRow row{traceOf(made)};
    // At 2000 wide nothing is shortened, so both names are complete and can be searched for. The
    // fixed locale keeps the row independent of the machine's.
    const QString chain = row.layout(QRectF(0, 0, 2000, 70), QLocale::c()).appsText;
    QTextLayout layout(chain, QFont());
    // Lines can be created only between beginLayout and endLayout, and positions may be read once
    // the layout has ended. The generous line width keeps the whole chain on one line.
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(2000);
    layout.endLayout();
    const qsizetype arrow = chain.indexOf(u'→');
    const qsizetype next = chain.indexOf(QStringLiteral("inventory"));
    // indexOf gives -1 for a missing text, so these two checks also make sure that both were
    // found, and in this order in the string.
    ASSERT_GT(arrow, 0);
    ASSERT_GT(next, arrow);
    // Visual positions of the arrow and each letter of the following name, left to right.
    double previous = line.cursorToX(int(arrow));
    // The 9 is the length of "inventory". Had the override leaked out of the first name, these
    // letters would run from right to left and x would fall instead of rise.
    for (qsizetype i = next; i < next + 9; ++i) {
        const double x = line.cursorToX(int(i));
        EXPECT_GT(x, previous) << "character " << i << " of " << chain.toStdString();
        previous = x;
    }
}

TEST_F(RequestRowTest, TheStartIsALocalTimeOfDayWithSecondsInTheLocalesForm) {
    // Built from local time and converted, so the expected hour holds in any time zone. The 900
    // ms, plus 250 µs below, show that seconds are cut and not rounded: 45.90025 still reads 45.
    const QDateTime local(QDate(2024, 3, 1), QTime(15, 7, 45, 900));
    const double start = double(local.toMSecsSinceEpoch()) * 1000.0 + 250;
    struct Case {
        QLocale locale;
        QString text;
    };
    const Case cases[] = {
        {QLocale(QLocale::English, QLocale::UnitedStates), "3:07:45\u202FPM"},
        {QLocale(QLocale::German, QLocale::Germany), "15:07:45"},
        {QLocale(QLocale::English, QLocale::UnitedKingdom), "15:07:45"},
    };
    for (const Case& c : cases) {
        QString shown = RequestRow::timeOfDay(start, c.locale);
        // Locale data differ on the blank before the day period; both are the locale's own.
        shown.replace(QChar(' '), QChar(0x202F));
        EXPECT_EQ(shown, c.text) << c.locale.name().toStdString();
    }
}

TEST_F(RequestRowTest, TheAccessibleNameIsTheRouteAndDuration) {
    EXPECT_EQ(RequestRow::accessibleName(traceOf(shape(1, "GET /orders", 182000, 0))), "GET /orders, 182 ms");
}

TEST_F(RequestRowTest, PaintsEveryState) {
    std::vector<RequestRow> rows;
    for (int state = 0; state < 6; ++state) {
        // Duration grows by 1e5 per state against a longest of 6e5, so the bars run from one sixth
        // to full width. Odd states have a second application and the last two have failed, which
        // mixes texts, colours and states in six rows.
        RequestRow row = rowOf(shape(std::uint64_t(state + 1), state == 4 ? "DELETE /cart/items/{item}" : "GET /orders",
                                    1e5 * (state + 1), 0, state >= 4 ? 500 : 200, state % 2 ? "inventory" : ""),
                               6e5);
        row.selected = state == 1 || state == 2 || state == 5;
        row.focused = state == 1 || state == 5;
        row.hover = state == 3;
        rows.push_back(row);
    }
    shootRows(rows, "request-row-states");
    Appearance::shared().force(true);
    // The same row objects are painted again under the other appearance, so the two pictures
    // differ only in what painting takes from it.
    shootRows(rows, "request-row-states-dark");
    Appearance::shared().force(false);
}

}  // namespace
