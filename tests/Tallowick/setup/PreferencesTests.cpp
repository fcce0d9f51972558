#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include <atomic>

#include "SettingsSupport.hpp"
#include "look/Appearance.hpp"
#include "setup/Form.hpp"
#include "setup/Preferences.hpp"
#include "setup/UpdatePane.hpp"
#include "tests/Tallowick/platform/PrivateBus.hpp"

using namespace settings_testing;
using namespace testing_support;

namespace {

class PreferencesTest : public ::testing::Test {
protected:
    void SetUp() override {
        forgetArchive();
        Appearance::shared().force(false);
        session = makeSession(folder);
        updates = makeUpdates(folder);
        view = std::make_unique<Preferences>(*session, *updates);
        auto owned = std::make_unique<ScriptedPanels>();
        panels = owned.get();
        view->setPanels(std::move(owned));
    }
    void TearDown() override {
        view.reset();
        forgetArchive();
    }

    Defaults store() const { return Defaults(settingsFile(folder)); }

    // The user picks an entry of a picker.
    static void choose(QComboBox* picker, const QString& label) {
        const int index = picker->findText(label);
        ASSERT_GE(index, 0) << label.toStdString();
        emit picker->activated(index);
    }
    static QPushButton* button(QMessageBox* box, const QString& text) {
        for (QAbstractButton* b : box->buttons())
            if (b->text() == text) return qobject_cast<QPushButton*>(b);
        return nullptr;
    }
    static QStringList items(const QComboBox* picker) {
        QStringList out;
        for (int i = 0; i < picker->count(); ++i) out << picker->itemText(i);
        return out;
    }
    void settle() {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    QTemporaryDir folder;
    std::unique_ptr<Session> session;
    std::unique_ptr<Updates> updates;
    std::unique_ptr<Preferences> view;
    ScriptedPanels* panels = nullptr;
};

}  // namespace

TEST_F(PreferencesTest, FormHoldsItsSectionsAndChoicesInOrder) {
    EXPECT_EQ(view->size(), QSize(530, 560));
    QStringList sections;
    for (const FormSection* section : view->findChildren<FormSection*>()) sections << section->title();
    EXPECT_EQ(sections, (QStringList{"Capture", "Project folders", "Updates"}));

    EXPECT_EQ(items(view->retention()),
              (QStringList{"Memory only", "1 day", "7 days", "14 days", "30 days", "90 days"}));
    EXPECT_EQ(view->retention()->currentText(), "7 days");  // the session's default
    EXPECT_EQ(items(view->editor()), (QStringList{"Cursor", "Visual Studio Code", "PhpStorm"}));
    EXPECT_EQ(view->editor()->currentText(), "Cursor");
    EXPECT_EQ(view->notifications()->text(), "Notify me about slow requests");
    EXPECT_EQ(view->git()->text(), "Record local Git branch and commit");
    EXPECT_TRUE(view->git()->isChecked());
    EXPECT_EQ(view->menuBar()->text(), "Show recent requests in the tray");
    EXPECT_TRUE(view->menuBar()->isChecked());  // on while nothing is stored
    EXPECT_EQ(view->addFolderButton()->text(), "Add Project Folder…");

    QStringList labels;
    for (const QLabel* label : view->findChildren<QLabel*>()) labels << label->text();
    EXPECT_TRUE(labels.contains("Keep up to 500 traces"));
    EXPECT_TRUE(labels.contains("Open source in"));
    EXPECT_TRUE(
        labels.contains("Map a local source folder or a shared Docker or Sail project. This also watches "
                        "storage/framework/tallowick for incoming traces."));
}

TEST_F(PreferencesTest, RetentionLabelsAndMessages) {
    EXPECT_EQ(Preferences::retentionLabel(0), "Memory only");
    EXPECT_EQ(Preferences::retentionLabel(1), "1 day");
    EXPECT_EQ(Preferences::retentionLabel(90), "90 days");
    EXPECT_EQ(Preferences::retentionMessage(7), "Traces older than 7 days will be deleted from disk.");
    EXPECT_EQ(Preferences::retentionMessage(1), "Traces older than 1 days will be deleted from disk.");
    EXPECT_EQ(Preferences::retentionMessage(0), "This clears saved history and keeps current traces in memory.");
}

TEST_F(PreferencesTest, LoweringRetentionAsksFirst) {
    struct Case {
        std::int64_t from;
        QString pick;
        std::int64_t pending;
        QString message;
    };
    for (const Case& c : {Case{30, "7 days", 7, "Traces older than 7 days will be deleted from disk."},
                          Case{7, "1 day", 1, "Traces older than 1 days will be deleted from disk."},
                          Case{90, "Memory only", 0, "This clears saved history and keeps current traces in memory."},
                          Case{1, "Memory only", 0, "This clears saved history and keeps current traces in memory."}}) {
        for (bool change : {false, true}) {
            SCOPED_TRACE(c.pick.toStdString() + (change ? " changed" : " cancelled"));
            session->setDays(c.from);
            view->refresh();
            ASSERT_NO_FATAL_FAILURE(choose(view->retention(), c.pick));

            ASSERT_TRUE(view->confirm());
            EXPECT_EQ(view->pending(), c.pending);
            EXPECT_EQ(session->days(), c.from);  // nothing changes before the answer
            EXPECT_EQ(view->retention()->currentText(), Preferences::retentionLabel(c.from));
            QMessageBox* alert = view->alert();
            ASSERT_TRUE(alert);
            EXPECT_TRUE(alert->isVisible());
            EXPECT_EQ(alert->windowTitle(), "Remove older saved traces?");
            EXPECT_EQ(alert->text(), c.message);
            EXPECT_TRUE(alert->informativeText().isEmpty());
            QPushButton* cancel = button(alert, "Cancel");
            QPushButton* confirm = button(alert, "Change Retention");
            ASSERT_TRUE(cancel && confirm);
            EXPECT_EQ(alert->buttonRole(cancel), QMessageBox::RejectRole);
            EXPECT_EQ(alert->buttonRole(confirm), QMessageBox::DestructiveRole);

            (change ? confirm : cancel)->click();
            EXPECT_FALSE(view->confirm());
            EXPECT_FALSE(view->alert());
            EXPECT_EQ(view->pending(), c.pending);  // kept until the next lowering
            const std::int64_t now = change ? c.pending : c.from;
            EXPECT_EQ(session->days(), now);
            EXPECT_EQ(store().integer("days"), now);
            EXPECT_EQ(view->retention()->currentText(), Preferences::retentionLabel(now));
        }
    }
}

TEST_F(PreferencesTest, OneQuestionAtATime) {
    session->setDays(30);
    view->refresh();
    view->pick(7);
    QMessageBox* first = view->alert();
    view->pick(0);
    EXPECT_EQ(view->alert(), first);
    EXPECT_EQ(view->findChildren<QMessageBox*>().size(), 1);
    EXPECT_EQ(first->text(), "This clears saved history and keeps current traces in memory.");
    button(first, "Change Retention")->click();
    EXPECT_EQ(session->days(), 0);
}

TEST_F(PreferencesTest, ClosingTheQuestionChangesNothing) {
    session->setDays(30);
    view->refresh();
    ASSERT_NO_FATAL_FAILURE(choose(view->retention(), "14 days"));
    ASSERT_TRUE(view->alert());
    QTest::keyClick(view->alert(), Qt::Key_Escape);
    EXPECT_FALSE(view->confirm());
    EXPECT_EQ(session->days(), 30);
}

TEST_F(PreferencesTest, LongerOrEqualRetentionChangesAtOnce) {
    struct Case {
        std::int64_t from;
        QString pick;
        std::int64_t to;
    };
    for (const Case& c :
         {Case{0, "1 day", 1}, Case{0, "90 days", 90}, Case{7, "30 days", 30}, Case{14, "14 days", 14}}) {
        SCOPED_TRACE(c.pick.toStdString());
        session->setDays(c.from);
        view->refresh();
        ASSERT_NO_FATAL_FAILURE(choose(view->retention(), c.pick));
        EXPECT_FALSE(view->confirm());
        EXPECT_FALSE(view->alert());
        EXPECT_EQ(session->days(), c.to);
        EXPECT_EQ(store().integer("days"), c.to);
        EXPECT_EQ(view->retention()->currentText(), c.pick);
    }
}

TEST_F(PreferencesTest, RetentionOutsideTheChoicesShowsNoChoice) {
    session->setDays(3);
    settle();
    EXPECT_EQ(view->retention()->currentIndex(), -1);
    ASSERT_NO_FATAL_FAILURE(choose(view->retention(), "1 day"));  // still a lowering
    EXPECT_TRUE(view->confirm());
    button(view->alert(), "Cancel")->click();
    ASSERT_NO_FATAL_FAILURE(choose(view->retention(), "7 days"));
    EXPECT_EQ(session->days(), 7);
}

TEST_F(PreferencesTest, BudgetStepsByFiftyWithinItsRange) {
    BudgetStepper* stepper = view->budget();
    EXPECT_EQ(session->budget(), 500);
    EXPECT_EQ(stepper->text(), "Default request budget    500 ms");
    EXPECT_EQ(BudgetStepper::label(500), "Default request budget    500 ms");

    stepper->stepBy(1);
    EXPECT_EQ(session->budget(), 550);
    EXPECT_EQ(store().integer("budget"), 550);
    EXPECT_EQ(stepper->text(), "Default request budget    550 ms");
    QTest::keyClick(stepper, Qt::Key_Down);
    QTest::keyClick(stepper, Qt::Key_Down);
    EXPECT_EQ(session->budget(), 450);

    struct Case {
        std::int64_t from;
        int steps;
        std::int64_t to;
    };
    for (const Case& c :
         {Case{50, -1, 50}, Case{100, -1, 50}, Case{30000, 1, 30000}, Case{29950, 1, 30000}, Case{29990, 1, 30000},
          Case{20, 1, 70}, Case{20, -1, 20}, Case{40000, 1, 40000}, Case{40000, -1, 30000}, Case{500, 10, 1000}}) {
        SCOPED_TRACE(std::to_string(c.from) + " by " + std::to_string(c.steps));
        session->setBudget(c.from);
        settle();
        EXPECT_EQ(stepper->text(), BudgetStepper::label(c.from));
        stepper->stepBy(c.steps);
        EXPECT_EQ(session->budget(), c.to);
        EXPECT_EQ(stepper->text(), BudgetStepper::label(c.to));
    }
}

TEST_F(PreferencesTest, BudgetCannotBeTypedIn) {
    BudgetStepper* stepper = view->budget();
    stepper->setFocus();
    QTest::keyClicks(stepper, "9");
    QTest::keyClick(stepper, Qt::Key_Return);
    EXPECT_EQ(session->budget(), 500);
    EXPECT_EQ(stepper->text(), "Default request budget    500 ms");
}

TEST_F(PreferencesTest, GitRecordingWritesTheInverseSetting) {
    std::atomic<int> reads{0};
    session->setRevisionReader([&](const std::string&) {
        ++reads;
        return std::optional<TraceCore::Revision>(TraceCore::Revision{std::nullopt, "abc"});
    });

    view->git()->click();
    EXPECT_FALSE(view->git()->isChecked());
    EXPECT_TRUE(store().contains("disableGit"));
    EXPECT_TRUE(store().boolean("disableGit"));
    session->capture(trace(traceId(1), 1), folder.path(), Recency::recent);
    session->lookups().waitForDone();
    EXPECT_EQ(reads.load(), 0);

    view->git()->click();
    EXPECT_TRUE(view->git()->isChecked());
    EXPECT_FALSE(store().boolean("disableGit"));
    session->capture(trace(traceId(2), 1), folder.path(), Recency::recent);
    session->lookups().waitForDone();
    EXPECT_EQ(reads.load(), 1);
}

TEST_F(PreferencesTest, MenuBarToggleWritesTheSettingAndSaysSo) {
    QSignalSpy said(view.get(), &Preferences::menuBarChanged);
    view->menuBar()->click();
    EXPECT_FALSE(view->menuBar()->isChecked());
    EXPECT_TRUE(store().contains("menuBar"));
    EXPECT_FALSE(store().boolean("menuBar"));
    view->menuBar()->click();
    EXPECT_TRUE(store().boolean("menuBar"));
    ASSERT_EQ(said.count(), 2);
    EXPECT_FALSE(said[0][0].toBool());
    EXPECT_TRUE(said[1][0].toBool());
}

TEST_F(PreferencesTest, EditorPickerWritesExactlyTheThreeValues) {
    for (const auto& [label, value] : std::vector<std::pair<QString, QString>>{
             {"Visual Studio Code", "vscode"}, {"PhpStorm", "phpstorm"}, {"Cursor", "cursor"}}) {
        ASSERT_NO_FATAL_FAILURE(choose(view->editor(), label));
        EXPECT_EQ(store().string("editor"), value);
        EXPECT_EQ(view->editor()->currentText(), label);
    }
}

TEST_F(PreferencesTest, ShowingTheWindowReadsTheStoredSettingsAgain) {
    session->defaults().setString("editor", "phpstorm");
    session->defaults().setBoolean("menuBar", false);
    session->defaults().setBoolean("disableGit", true);
    view->show();
    EXPECT_EQ(view->editor()->currentText(), "PhpStorm");
    EXPECT_FALSE(view->menuBar()->isChecked());
    EXPECT_FALSE(view->git()->isChecked());
    view->hide();
    session->defaults().setString("editor", "emacs");  // not one of ours: no choice shown
    view->show();
    EXPECT_EQ(view->editor()->currentIndex(), -1);
}

TEST_F(PreferencesTest, NotificationToggleGoesThroughTheSession) {
    // Without a notification service nothing is granted: the box stays off.
    view->notifications()->click();
    EXPECT_FALSE(view->notifications()->isChecked());
    EXPECT_FALSE(session->notification());

    PrivateBus bus;
    ASSERT_TRUE(bus.running());
    RecordingServer server(bus.connect(), {"body"});
    auto granted = makeSession(folder, std::make_unique<Notifications>(bus.connect()));
    Preferences window(*granted, *updates);
    window.notifications()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return granted->notification(); }, 10000));
    settle();
    EXPECT_TRUE(window.notifications()->isChecked());
    EXPECT_TRUE(store().boolean("notify"));

    window.notifications()->click();
    EXPECT_FALSE(granted->notification());
    EXPECT_FALSE(window.notifications()->isChecked());
    EXPECT_TRUE(store().contains("notify"));
    EXPECT_FALSE(store().boolean("notify"));
}

TEST_F(PreferencesTest, FoldersAreListedInOrderAndForgottenEveryTime) {
    session->setProjects({"/srv/shop", "/srv/blog", "/srv/shop"});
    settle();
    EXPECT_EQ(view->listedFolders(), (QStringList{"/srv/shop", "/srv/blog", "/srv/shop"}));
    QList<MiddleElided*> paths = view->findChildren<MiddleElided*>();
    QStringList shown;
    for (const MiddleElided* path : paths)
        if (path->parentWidget()->findChild<QPushButton*>("forget")) shown << path->text();
    EXPECT_EQ(shown, (QStringList{"/srv/shop", "/srv/blog", "/srv/shop"}));
    ASSERT_TRUE(view->forgetButton(2));
    EXPECT_EQ(view->forgetButton(2)->text(), "Forget");
    EXPECT_FALSE(view->forgetButton(3));

    view->forgetButton(2)->click();
    EXPECT_EQ(session->projects(), QStringList{"/srv/blog"});
    EXPECT_EQ(store().strings("projects"), QStringList{"/srv/blog"});
    settle();
    EXPECT_EQ(view->listedFolders(), QStringList{"/srv/blog"});
}

TEST_F(PreferencesTest, ForgettingKeepsWorkspaces) {
    const std::string key = TraceCore::ProjectGroup::key("/srv/shop");
    session->setGroups({TraceCore::ProjectGroup(TraceCore::Uuid::random(), "Shop", {key})});
    session->setProjects({"/srv/shop"});
    settle();
    view->forgetButton(0)->click();
    EXPECT_TRUE(session->projects().isEmpty());
    ASSERT_EQ(session->groups().size(), 1u);
    EXPECT_TRUE(session->groups()[0].projects.count(key));
}

TEST_F(PreferencesTest, AddingAFolderRegistersItOnce) {
    QTemporaryDir projects;
    const QString shop = projects.filePath("shop");
    QDir().mkpath(shop);
    const QString link = projects.filePath("link");
    ASSERT_TRUE(QFile::link(shop, link));
    const QString real = QFileInfo(shop).canonicalFilePath();

    panels->answers = {Panels::Answer::chose(link), Panels::Answer::chose(shop), Panels::Answer::cancelled(),
                       Panels::Answer{true, std::nullopt}};
    for (int i = 0; i < 4; ++i) view->addFolderButton()->click();
    EXPECT_EQ(panels->prompts.size(), 4);
    EXPECT_EQ(session->projects(), QStringList{real});  // links resolved, the second time already there
    EXPECT_EQ(store().strings("projects"), QStringList{real});
    settle();
    EXPECT_EQ(view->listedFolders(), QStringList{real});

    // Any folder counts, Laravel project or not.
    panels->answers = {Panels::Answer::chose(projects.path())};
    view->addFolderButton()->click();
    EXPECT_EQ(session->projects(), (QStringList{real, QFileInfo(projects.path()).canonicalFilePath()}));
}

TEST_F(PreferencesTest, UpdatesSectionWritesTheSessionStore) {
    QTemporaryDir release;
    panels->answers = {Panels::Answer::chose(release.path())};
    view->updatePane()->chooseButton()->click();
    EXPECT_EQ(panels->prompts.size(), 1);
    EXPECT_EQ(session->defaults().string("releaseFolder"), release.path());
    EXPECT_TRUE(updates->checking());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !updates->checking(); }, 60000));
    EXPECT_EQ(view->updatePane()->statusLine()->text(), "Waiting for Tallowick.app in this folder.");
}

TEST_F(PreferencesTest, Pictures) {
    QTemporaryDir release;
    session->defaults().setString("releaseFolder", release.path() + "/a/rather/long/path/to/the/team/releases");
    session->setProjects({"/home/dev/Code/shop",
                          "/home/dev/Code/a-project-with-a-very-long-name/services/"
                          "billing-and-invoices/api"});
    updates->setStatus("Up to date · build 42");
    for (bool dark : {false, true}) {
        Appearance::shared().force(dark);
        view->show();
        settle();
        shoot(*view, dark ? "preferences-dark" : "preferences-light");
        view->scrollArea()->verticalScrollBar()->setValue(view->scrollArea()->verticalScrollBar()->maximum());
        settle();
        shoot(*view, dark ? "preferences-bottom-dark" : "preferences-bottom-light");
        view->scrollArea()->verticalScrollBar()->setValue(0);
    }
    session->setDays(30);
    settle();
    ASSERT_NO_FATAL_FAILURE(choose(view->retention(), "7 days"));
    ASSERT_TRUE(view->alert());
    settle();
    shoot(*view->alert(), "preferences-alert-dark");
    button(view->alert(), "Cancel")->click();
    Appearance::shared().force(false);
}
