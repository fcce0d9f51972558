#include <gtest/gtest.h>

#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QTest>

#include <climits>
#include <vector>

#include "look/Appearance.hpp"
#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/SoftButton.hpp"
#include "look/SpacedText.hpp"
#include "tests/Tallowick/support/RequestTesting.hpp"
#include "trace/WaitingView.hpp"

using namespace RequestTesting;

namespace {

class WaitingViewTest : public ::testing::Test {
protected:
    void SetUp() override { Appearance::shared().force(false); }
    void TearDown() override { Appearance::shared().force(false); }
    TestSession session;
};

const QString connectHint =
    "Connect both Laravel apps, then open a route that calls your local API to see the timing breakdown.";
const QString offlineHint =
    "Quit the program that holds the port, then choose Retry. Until then, only apps that write trace files to "
    "storage/framework/tallowick reach Tallowick.";

// The hint says what leads to a first trace: connecting the apps, or, while the receiver is
// offline, freeing the port.
TEST_F(WaitingViewTest, TheTitleTellsTheCaptureStateAndTheHintTheWayOn) {
    struct Case {
        bool paused;
        bool problem;
        QString title;
        QString hint;
        const char* shot;
    };
    const Case cases[] = {
        {false, false, "Waiting for a request", connectHint, "waiting-view"},
        {true, false, "Capture paused", connectHint, "waiting-view-paused"},
        {true, true, "Collector offline", offlineHint, "waiting-view-offline-paused"},
        {false, true, "Collector offline", offlineHint, "waiting-view-offline"},
        {false, false, "Waiting for a request", connectHint, "waiting-view-resumed"},
    };
    WaitingView view(*session);
    view.resize(935, 600);
    view.show();
    settle();
    for (const Case& c : cases) {
        session->setPaused(c.paused);
        session->setProblem(c.problem ? std::optional<QString>("Address already in use") : std::nullopt);
        settle();
        EXPECT_EQ(view.titleLabel()->text(), c.title);
        EXPECT_EQ(view.hintText()->text(), c.hint);
        EXPECT_EQ(view.hintText()->accessibleName(), c.hint);
        EXPECT_LE(view.hintText()->width(), 345);
        EXPECT_EQ(view.illustration()->size(), QSize(272, 109));
        shoot(view, c.shot);
    }
}

TEST_F(WaitingViewTest, TheHintWrapsWithinItsWidth) {
    WaitingView view(*session);
    view.resize(935, 600);
    view.show();
    settle();
    EXPECT_LE(view.hintText()->width(), 345);
    // Too long for one line at 345 pt.
    EXPECT_GT(view.hintText()->height(), QFontMetrics(Font::body()).height() + 4);
}

// Each line of the hint stands in the middle of the view: as much room on its left as on
// its right, measured on the drawn pixels, in both schemes.
TEST_F(WaitingViewTest, TheHintsLinesAreCentred) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        Appearance::shared().force(dark);
        WaitingView view(*session);
        view.resize(935, 600);
        view.show();
        settle();
        QWidget* hint = view.hintText();
        QImage image(view.size(), QImage::Format_ARGB32);
        image.fill(Color::desk.color());
        {
            QPainter painter(&image);
            view.render(&painter);
        }
        image.save(shots() + (dark ? "/waiting-view-hint-dark.png" : "/waiting-view-hint-light.png"));
        const QRect area(hint->mapTo(&view, QPoint(0, 0)), hint->size());
        const QRgb background = image.pixel(1, area.top());
        // Rows of ink, grouped into lines of text; each line's leftmost and rightmost ink.
        struct Line {
            int left = INT_MAX, right = -1;
        };
        std::vector<Line> lines;
        bool inLine = false;
        for (int y = area.top(); y <= area.bottom(); ++y) {
            int left = INT_MAX, right = -1;
            for (int x = 0; x < image.width(); ++x)
                if (image.pixel(x, y) != background) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                }
            if (right < 0) {
                inLine = false;
                continue;
            }
            if (!inLine) lines.emplace_back();
            inLine = true;
            lines.back().left = std::min(lines.back().left, left);
            lines.back().right = std::max(lines.back().right, right);
        }
        ASSERT_GE(lines.size(), 2u) << "the hint wraps onto two lines or more";
        for (const Line& line : lines) {
            const int before = line.left;
            const int after = image.width() - 1 - line.right;
            EXPECT_NEAR(before, after, 3) << "line from x " << line.left << " to " << line.right;
        }
    }
}

TEST_F(WaitingViewTest, ConnectOpensTheConnectSheet) {
    WaitingView view(*session);
    view.show();
    settle();
    QTest::mouseClick(view.connectButton(), Qt::LeftButton);
    EXPECT_TRUE(session->setup());
}

TEST_F(WaitingViewTest, ExploreFillsTheTracesWithTheSamples) {
    WaitingView view(*session);
    view.show();
    settle();
    ASSERT_TRUE(session->traces().empty());
    QTest::mouseClick(view.samplesButton(), Qt::LeftButton);
    EXPECT_FALSE(session->isLive());
    EXPECT_FALSE(session->traces().empty());
}

// For people to look at: the palette's light and dark values.
TEST_F(WaitingViewTest, TheIllustrationInBothAppearances) {
    for (bool dark : {false, true}) {
        Appearance::shared().force(dark);
        QImage image(QSize(272, 109) * 2, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(2);
        image.fill(Color::desk.color());
        {
            QPainter painter(&image);
            WaitingIllustration::draw(painter, QSizeF(272, 109));
        }
        EXPECT_TRUE(image.save(shots() + (dark ? "/waiting-illustration-dark.png" : "/waiting-illustration.png")));
    }
}

TEST_F(WaitingViewTest, DarkAppearance) {
    Appearance::shared().force(true);
    WaitingView view(*session);
    view.resize(935, 600);
    view.show();
    settle();
    QImage image(view.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Color::desk.color());
    QPainter painter(&image);
    view.render(&painter);
    painter.end();
    EXPECT_TRUE(image.save(shots() + "/waiting-view-dark.png"));
}

}  // namespace
