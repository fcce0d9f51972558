// The whole application on the one screen this run was given (TALLOWICK_SCREEN names it):
// the main window's first size fits the screen and never goes below its minimum, a saved
// frame comes back only where it still fits, and the settings window fits the screen,
// its form scrolling with the bar shown while it overflows.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QDialog>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QStyle>

#include "look/Appearance.hpp"
#include "look/SoftButton.hpp"
#include "look/WindowFit.hpp"
#include "setup/Preferences.hpp"
#include "tests/Tallowick/window/WindowSupport.hpp"
#include "window/Toolbar.hpp"

using namespace testing_support;

namespace {

QString screenName() { return qEnvironmentVariable("TALLOWICK_SCREEN", QStringLiteral("default")); }

// Whether `inner`, in global coordinates, lies on the screen's free area along one axis.
bool within(const QRect& room, const QRect& inner, Qt::Orientation axis) {
    return axis == Qt::Horizontal ? room.left() <= inner.left() && inner.right() <= room.right()
                                  : room.top() <= inner.top() && inner.bottom() <= room.bottom();
}

QRect global(const QWidget& widget) { return {widget.mapToGlobal(QPoint(0, 0)), widget.size()}; }

}  // namespace

TEST(Screens, TheMainWindowFitsTheScreenAboveItsMinimum) {
    Running running({"tallowick", "--sample"});
    MainWindow& window = running.window();
    const QRect room = window.screen()->availableGeometry();
    const QSize least = window.minimumSizeHint();
    const QRect whole = window.frameGeometry();
    const QSize frame = whole.size() - window.size();
    RecordProperty("screen", screenName().toStdString());
    RecordProperty("window", QStringLiteral("%1x%2").arg(window.width()).arg(window.height()).toStdString());

    EXPECT_GE(window.width(), least.width());
    EXPECT_GE(window.height(), least.height());
    EXPECT_LE(window.width(), MainWindow::defaultSize.width());
    EXPECT_LE(window.height(), MainWindow::defaultSize.height());
    for (const Qt::Orientation axis : {Qt::Horizontal, Qt::Vertical}) {
        const bool horizontal = axis == Qt::Horizontal;
        const int need = horizontal ? least.width() + frame.width() : least.height() + frame.height();
        const int have = horizontal ? room.width() : room.height();
        if (need <= have) {
            EXPECT_TRUE(within(room, whole, axis)) << (horizontal ? "width" : "height");
            // What was cut off before: the toolbar's last button and the trace screen's.
            const Toolbar* toolbar = window.toolbar();
            EXPECT_TRUE(within(room, global(*toolbar->connectButton()), axis));
            auto* investigate = window.findChild<SoftButton*>(QStringLiteral("investigate"));
            ASSERT_NE(investigate, nullptr);
            EXPECT_TRUE(within(room, global(*investigate), axis));
        } else {
            // Below the minimum the content would be cut; the window keeps it.
            EXPECT_EQ(horizontal ? window.width() : window.height(), horizontal ? least.width() : least.height());
            EXPECT_EQ(horizontal ? whole.left() : whole.top(), horizontal ? room.left() : room.top());
        }
    }
    const QSize roomy = MainWindow::defaultSize + frame;
    if (roomy.width() <= room.width() && roomy.height() <= room.height()) {
        EXPECT_EQ(window.size(), MainWindow::defaultSize);
    }

    for (bool dark : {false, true}) {
        Appearance::shared().force(dark);
        settle();
        shoot(window, QStringLiteral("screen-%1-%2").arg(screenName(), dark ? "dark" : "light"));
    }
    Appearance::shared().force(false);
}

TEST(Screens, ASavedFrameComesBackWhereItFitsAndTheClosedWindowKeepsItsOwn) {
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    // A frame of the least size near the screen's corner, and one larger than the screen.
    std::optional<QRect> fits;
    {
        Running probe;
        const QSize least = probe.window().minimumSizeHint();
        if (least.width() + 40 <= room.width() && least.height() + 60 <= room.height())
            fits = QRect(room.topLeft() + QPoint(10, 40), least);
    }
    if (fits) {
        Running running({"tallowick"}, [&](Session& session) {
            session.defaults().setString(QString::fromLatin1(MainWindow::frameKey), WindowFit::encode(*fits));
        });
        EXPECT_EQ(running.window().geometry(), *fits);
    }
    Running large({"tallowick"}, [&](Session& session) {
        session.defaults().setString(QString::fromLatin1(MainWindow::frameKey),
                                     WindowFit::encode(QRect(0, 0, room.width() * 2, room.height() * 2)));
    });
    MainWindow& window = large.window();
    EXPECT_LE(window.width(), std::max(MainWindow::defaultSize.width(), window.minimumSizeHint().width()));
    EXPECT_LE(window.height(), std::max(MainWindow::defaultSize.height(), window.minimumSizeHint().height()));

    // Closing keeps where it was.
    window.move(window.pos() + QPoint(3, 0));
    settle();
    const QRect left = window.geometry();
    window.close();
    EXPECT_EQ(WindowFit::decode(
                  large.session->defaults().string(QString::fromLatin1(MainWindow::frameKey)).value_or(QString())),
              left);
}

TEST(Screens, TheSettingsWindowFitsAndItsFormScrollsWithItsBarShown) {
    Running running;
    running.session->setProjects({"/home/dev/Code/shop", "/home/dev/Code/api"});
    running.app->showSettings();
    settle();
    SettingsWindow& settings = running.app->settings();
    const QRect room = settings.screen()->availableGeometry();
    const QRect whole = settings.frameGeometry();
    EXPECT_EQ(settings.width(), Preferences::fixedWidth);
    EXPECT_LE(settings.height(), Preferences::fixedHeight);
    EXPECT_GE(settings.height(), Preferences::leastHeight);
    if (Preferences::leastHeight + (whole.height() - settings.height()) <= room.height()) {
        EXPECT_LE(whole.height(), room.height());
    }

    QScrollArea* scroll = settings.preferences().scrollArea();
    const QWidget* form = scroll->widget();
    QScrollBar* bar = scroll->verticalScrollBar();
    const bool overflows = form->minimumSizeHint().height() > scroll->viewport()->height();
    RecordProperty("settings", QStringLiteral("%1x%2, form %3 tall")
                                   .arg(settings.width())
                                   .arg(settings.height())
                                   .arg(form->minimumSizeHint().height())
                                   .toStdString());
    EXPECT_EQ(bar->isVisible(), overflows);
    if (overflows) {
        // Shown, not only while scrolling, and beside the form rather than over it.
        EXPECT_FALSE(bar->style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, bar));
        EXPECT_LE(scroll->viewport()->width() + bar->width(), scroll->width());
    }
    for (bool dark : {false, true}) {
        Appearance::shared().force(dark);
        settle();
        shoot(settings, QStringLiteral("screen-%1-settings-%2").arg(screenName(), dark ? "dark" : "light"));
    }
    Appearance::shared().force(false);
}

namespace {

// No button or line of text of the window shows a sliver under the sheet: each is covered
// whole or clear of it.
void expectNoSliver(MainWindow& window, QDialog& sheet) {
    const QRect outer = sheet.frameGeometry();
    int counted = 0;
    for (const QWidget* button : window.contentView()->findChildren<QWidget*>()) {
        if (!qobject_cast<const QAbstractButton*>(button) && !qobject_cast<const QLabel*>(button)) continue;
        if (!button->isVisible() || button->height() > MainWindow::sheetObstacle) continue;
        const QRect place = global(*button);
        if (place.right() < outer.left() || place.left() > outer.right()) continue;
        ++counted;
        const int edge = outer.bottom() + 1;
        EXPECT_TRUE(edge <= place.top() - MainWindow::sheetClearance ||
                    edge >= place.bottom() + 1 + MainWindow::sheetClearance)
            << "the sheet's edge at " << edge << " cuts " << button->metaObject()->className() << " at " << place.top()
            << "–" << place.bottom();
    }
    EXPECT_GT(counted, 0) << "the waiting view's buttons lie under the sheet's width";
}

// The main window with its sheet drawn where it stands, for people to look at.
void shootWithSheet(MainWindow& window, QDialog& sheet, const QString& name) {
    QPixmap picture = window.grab();
    QPainter painter(&picture);
    const QPoint at = sheet.mapToGlobal(QPoint(0, 0)) - window.mapToGlobal(QPoint(0, 0));
    painter.drawPixmap(at, sheet.grab());
    painter.end();
    EXPECT_TRUE(picture.save(Shots::shots() + QLatin1Char('/') + name + QStringLiteral(".png")));
}

}  // namespace

TEST(Screens, TheConnectSheetLeavesNoSliverOfTheWaitingView) {
    Running running;
    MainWindow& window = running.window();
    ASSERT_EQ(window.content(), MainWindow::Content::waiting);
    running.session->setSetup(true);
    settle();
    QDialog* sheet = window.sheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_GE(sheet->frameGeometry().top(), global(*window.centralWidget()).top()) << "under the toolbar";
    expectNoSliver(window, *sheet);
    for (bool dark : {false, true}) {
        Appearance::shared().force(dark);
        settle();
        shootWithSheet(window, *sheet,
                       QStringLiteral("screen-%1-connect-sheet-%2").arg(screenName(), dark ? "dark" : "light"));
    }
    Appearance::shared().force(false);
    // A chosen project makes the sheet taller; it still cuts no button, whatever its height.
    for (int grow = 20; grow <= 200; grow += 20) {
        SCOPED_TRACE(grow);
        sheet->setFixedHeight(sheet->minimumSizeHint().height() + grow);
        settle();
        expectNoSliver(window, *sheet);
    }
}
