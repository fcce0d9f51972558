// What a screen reader is told, read through the accessibility interfaces of the running
// application on every page: descriptions are plain text (no tooltip markup), the trace
// screen's tabs are page tabs, and every list has a name.
#include <gtest/gtest.h>

#include <QAccessible>
#include <QAccessibleInterface>
#include <QDialog>

#include <functional>

#include "look/PlainButton.hpp"
#include "look/PlainText.hpp"
#include "shell/Session.hpp"
#include "tests/Tallowick/window/WindowSupport.hpp"
#include "trace/Timeline.hpp"

using namespace testing_support;

namespace {

struct Seen {
    QString where;
    QAccessible::Role role;
    QString name;
    QString description;
};

// Every interface under `root`, the first rows of long lists only.
void walk(QAccessibleInterface* root, const QString& where, std::vector<Seen>& seen, int depth = 0) {
    if (!root || !root->isValid() || depth > 40) return;
    seen.push_back({where, root->role(), root->text(QAccessible::Name), root->text(QAccessible::Description)});
    const int count = std::min(root->childCount(), 30);
    for (int i = 0; i < count; ++i) walk(root->child(i), where, seen, depth + 1);
}

std::vector<Seen> everything(QWidget& window, const QString& where) {
    std::vector<Seen> seen;
    walk(QAccessible::queryAccessibleInterface(&window), where, seen);
    return seen;
}

bool isList(QAccessible::Role role) {
    return role == QAccessible::List || role == QAccessible::Table || role == QAccessible::Tree ||
           role == QAccessible::PageTabList;
}

// Markup that a tooltip needs and a screen reader would read out.
bool markedUp(const QString& text) {
    return text.contains(QStringLiteral("white-space")) || text.contains(QStringLiteral("<p")) ||
           text.contains(QStringLiteral("&lt;")) || text.contains(QStringLiteral("&amp;")) ||
           text.contains(QStringLiteral("</"));
}

void expectPlainAndNamed(const std::vector<Seen>& seen) {
    for (const Seen& one : seen) {
        EXPECT_FALSE(markedUp(one.description)) << one.where.toStdString() << ": " << one.name.toStdString()
                                                << " is described as " << one.description.toStdString();
        if (isList(one.role)) {
            EXPECT_FALSE(one.name.isEmpty())
                << one.where.toStdString() << ": a list of role " << one.role << " has no name";
        }
    }
}

}  // namespace

TEST(Accessibility, DescriptionsArePlainAndEveryListHasANameOnEveryPage) {
    Running running({"tallowick", "--sample"});
    MainWindow& window = running.window();
    for (const Page page : {Page::traces, Page::overview, Page::issues, Page::compare, Page::queries, Page::http,
                            Page::queues, Page::map}) {
        running.session->setPage(page);
        settle();
        SCOPED_TRACE(rawValue(page).toStdString());
        expectPlainAndNamed(everything(window, rawValue(page)));
    }
    running.session->setPage(Page::traces);
    settle();
    // The critical path and the self-time ranking are lists of their own.
    auto* timeline = window.findChild<Timeline*>();
    ASSERT_NE(timeline, nullptr);
    for (const Timeline::Mode mode : {Timeline::Mode::ranking, Timeline::Mode::path, Timeline::Mode::waterfall}) {
        timeline->tab(mode)->click();
        settle();
        expectPlainAndNamed(everything(window, QStringLiteral("trace screen tab %1").arg(int(mode))));
    }
    // The settings window, and a sheet.
    running.app->showSettings();
    settle();
    expectPlainAndNamed(everything(running.app->settings(), QStringLiteral("settings")));
    running.session->setInvestigating(running.session->selected());
    settle();
    ASSERT_NE(window.sheet(), nullptr);
    expectPlainAndNamed(everything(*window.sheet(), QStringLiteral("investigation")));
}

TEST(Accessibility, HelpTextsReachTheScreenReaderAsTheyAre) {
    Running running({"tallowick", "--sample"});
    MainWindow& window = running.window();
    // A help text of the trace screen that was read out with its markup.
    QWidget* investigate = window.findChild<QWidget*>(QStringLiteral("investigate"));
    ASSERT_NE(investigate, nullptr);
    QAccessibleInterface* face = QAccessible::queryAccessibleInterface(investigate);
    EXPECT_TRUE(face->text(QAccessible::Description).startsWith(QStringLiteral("Investigate this request (")))
        << face->text(QAccessible::Description).toStdString();
    EXPECT_TRUE(investigate->toolTip().contains(QStringLiteral("Investigate this request")));
}

TEST(Accessibility, TheTraceScreensTabsArePageTabs) {
    Running running({"tallowick", "--sample"});
    MainWindow& window = running.window();
    auto* timeline = window.findChild<Timeline*>();
    ASSERT_NE(timeline, nullptr);
    std::vector<Seen> tabs;
    QAccessibleInterface* list = nullptr;
    std::function<void(QAccessibleInterface*)> find = [&](QAccessibleInterface* face) {
        if (!face) return;
        if (face->role() == QAccessible::PageTab) tabs.push_back({{}, face->role(), face->text(QAccessible::Name), {}});
        if (face->role() == QAccessible::PageTabList) list = face;
        for (int i = 0; i < face->childCount(); ++i) find(face->child(i));
    };
    find(QAccessible::queryAccessibleInterface(timeline));
    ASSERT_EQ(tabs.size(), 3U);
    EXPECT_EQ(tabs[0].name, "Waterfall");
    EXPECT_EQ(tabs[1].name, "Self time");
    EXPECT_EQ(tabs[2].name, "Critical path");
    ASSERT_NE(list, nullptr) << "the tabs sit in a page tab list";
    EXPECT_EQ(list->childCount(), 3);
    // The shown one is selected, the others not; none reads as a check box.
    for (const Timeline::Mode mode : {Timeline::Mode::path, Timeline::Mode::waterfall}) {
        timeline->tab(mode)->click();
        settle();
        for (int i = 0; i < list->childCount(); ++i) {
            QAccessibleInterface* tab = list->child(i);
            EXPECT_EQ(tab->role(), QAccessible::PageTab);
            EXPECT_EQ(bool(tab->state().selected), i == int(mode)) << i;
            EXPECT_FALSE(tab->state().checkable);
        }
    }
    // Pressing a tab as a screen reader does shows its page.
    QAccessibleActionInterface* press = list->child(1)->actionInterface();
    ASSERT_NE(press, nullptr);
    press->doAction(QAccessibleActionInterface::pressAction());
    settle();
    EXPECT_EQ(timeline->mode(), Timeline::Mode::ranking);
}
