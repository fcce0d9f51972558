/*
 * Exercises the settings pane for team updates: choosing a release folder, checking it now or at
 * launch, and switching it off. The pane stores the folder in the settings file, and the update
 * status reads it from the same file through a settings object of its own. A check ends only while
 * the event loop runs, so tests look at the "Checking…" state first and then wait for the outcome.
 * The release folder stays empty, which makes that outcome the same known line each time.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include "SettingsSupport.hpp"
#include "look/Appearance.hpp"
#include "setup/Form.hpp"
#include "setup/UpdatePane.hpp"

using namespace settings_testing;
using namespace testing_support;

namespace {

// The status a check ends with when the folder is there but holds no app.
const QString waiting = QStringLiteral("Waiting for Tallowick.app in this folder.");

class UpdatePaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        Appearance::shared().force(false);
        updates = makeUpdates(folder);
        pane = std::make_unique<UpdateSettings>(*updates, store);
        // The pane gets a plain pointer and the fixture keeps the panels, so they are declared
        // before the pane and outlive it.
        pane->setPanels(&panels);
        // A fixed width, so that the long path in the last test can't fit.
        pane->resize(490, 160);
    }

    // What the pane shows, top to bottom, apart from the explanation.
    QStringList shown() const {
        QStringList out;
        // `isHidden` reports only what was hidden explicitly, so it also works while the pane
        // itself isn't on screen. A status line that is shown but empty counts as an entry and
        // appears as "".
        for (QPushButton* button : {pane->chooseButton(), pane->checkButton(), pane->disableButton()})
            if (!button->isHidden()) out << button->text();
        if (!pane->pathLine()->isHidden()) out << pane->pathLine()->text();
        if (!pane->statusLine()->isHidden()) out << pane->statusLine()->text();
        return out;
    }
    // Runs the event loop until the check is over and gives false if it still runs after 60,000
    // ms, a full minute. The wait ends as soon as the check does.
    bool finishes() { return QTest::qWaitFor([&] { return !updates->checking(); }, 60000); }

    QTemporaryDir folder;
    // Initialised from `folder`, which therefore has to be declared above it.
    Defaults store{settingsFile(folder)};
    ScriptedPanels panels;
    std::unique_ptr<Updates> updates;
    std::unique_ptr<UpdateSettings> pane;
    QTemporaryDir release;
};

}  // namespace

TEST_F(UpdatePaneTest, WithoutAFolderOnlyTheChoiceIsOffered) {
    EXPECT_EQ(pane->explanation()->text(),
              "Optional team updates check a shared folder at launch and every six hours. Newer signed "
              "copies of Tallowick.app install automatically for the next launch.");
    EXPECT_EQ(shown(), QStringList{"Choose Release Folder…"});
    pane->chooseButton()->click();  // cancelled
    // One prompt shows that the question was really asked, so the missing setting is the result of
    // the cancel.
    EXPECT_EQ(panels.prompts.size(), 1);
    EXPECT_FALSE(store.contains("releaseFolder"));
    EXPECT_FALSE(updates->checking());
    EXPECT_EQ(shown(), QStringList{"Choose Release Folder…"});

    panels.answers = {Panels::Answer{true, std::nullopt}};  // confirmed without a location
    pane->chooseButton()->click();
    EXPECT_FALSE(store.contains("releaseFolder"));
}

TEST_F(UpdatePaneTest, ChoosingAFolderChecksAtOnce) {
    panels.answers = {Panels::Answer::chose(release.path())};
    pane->chooseButton()->click();
    EXPECT_EQ(store.string("releaseFolder"), release.path());
    ASSERT_TRUE(updates->checking());
    EXPECT_EQ(shown(), (QStringList{"Choose Release Folder…", "Check Now", "Disable", release.path(), "Checking…"}));
    // All three buttons are off during a check, so a click can't change the folder or start
    // another check under it.
    EXPECT_FALSE(pane->chooseButton()->isEnabled());
    EXPECT_FALSE(pane->checkButton()->isEnabled());
    EXPECT_FALSE(pane->disableButton()->isEnabled());

    ASSERT_TRUE(finishes());
    EXPECT_EQ(shown(), (QStringList{"Choose Release Folder…", "Check Now", "Disable", release.path(), waiting}));
    EXPECT_TRUE(pane->chooseButton()->isEnabled());
    EXPECT_TRUE(pane->disableButton()->isEnabled());
}

TEST_F(UpdatePaneTest, TheChosenPathIsKeptAsThePanelGaveIt) {
    // A link to the release folder tells the two paths apart: the setting must hold the link and
    // not its target.
    const QString link = folder.filePath("releases");
    ASSERT_TRUE(QFile::link(release.path(), link));
    panels.answers = {Panels::Answer::chose(link), Panels::Answer::chose(link)};
    pane->chooseButton()->click();
    EXPECT_EQ(store.string("releaseFolder"), link);
    ASSERT_TRUE(finishes());
    // Both checks end with the same text, so a different one is put in between. Without it, the
    // last line would pass on the first check's result.
    updates->setStatus("earlier");

    // The same folder again: stored again, and a new check.
    pane->chooseButton()->click();
    EXPECT_EQ(store.string("releaseFolder"), link);
    EXPECT_TRUE(updates->checking());
    EXPECT_EQ(pane->statusLine()->text(), "Checking…");
    ASSERT_TRUE(finishes());
    EXPECT_EQ(pane->statusLine()->text(), waiting);
}

TEST_F(UpdatePaneTest, CheckNowStartsACheck) {
    // Written past the pane, which shows the folder only after `refresh`. No check has run yet,
    // hence the empty status at the end of the list.
    store.setString("releaseFolder", release.path());
    pane->refresh();
    EXPECT_EQ(shown(), (QStringList{"Choose Release Folder…", "Check Now", "Disable", release.path(), ""}));
    pane->checkButton()->click();
    EXPECT_TRUE(updates->checking());
    EXPECT_EQ(pane->statusLine()->text(), "Checking…");
    ASSERT_TRUE(finishes());
    EXPECT_EQ(pane->statusLine()->text(), waiting);
}

TEST_F(UpdatePaneTest, DisableHidesTheFolderAndItsStatus) {
    store.setString("releaseFolder", release.path());
    // Set by hand so that there is a status to clear; disabling must remove it along with the
    // folder.
    updates->setStatus("Up to date · build 3");
    pane->refresh();
    EXPECT_EQ(shown().last(), "Up to date · build 3");

    pane->disableButton()->click();
    EXPECT_EQ(store.string("releaseFolder"), QString());
    EXPECT_EQ(updates->status(), QString());
    EXPECT_EQ(shown(), QStringList{"Choose Release Folder…"});
    updates->check();  // what the schedule does: nothing without a folder
    EXPECT_FALSE(updates->checking());

    // Chosen again: shown again, with an empty status until the new check ends.
    panels.answers = {Panels::Answer::chose(release.path())};
    pane->chooseButton()->click();
    ASSERT_TRUE(updates->checking());
    EXPECT_EQ(shown(), (QStringList{"Choose Release Folder…", "Check Now", "Disable", release.path(), "Checking…"}));
    ASSERT_TRUE(finishes());
    EXPECT_EQ(shown().last(), waiting);
}

TEST_F(UpdatePaneTest, DisablingDuringACheckLetsItFinish) {
    store.setString("releaseFolder", release.path());
    updates->check();
    ASSERT_TRUE(updates->checking());
    // Called directly because the button is off during a check and a click on it would do nothing.
    pane->disable();
    EXPECT_TRUE(updates->checking());
    EXPECT_EQ(shown(), QStringList{"Choose Release Folder…"});
    ASSERT_TRUE(finishes());
    // The outcome arrives after the folder is gone and must not bring the path or status line
    // back.
    EXPECT_EQ(shown(), QStringList{"Choose Release Folder…"});
}

TEST_F(UpdatePaneTest, LaunchCheckShowsCheckingThenItsOutcome) {
    store.setString("releaseFolder", release.path());
    updates->start();  // what start-up does
    pane->show();
    // The check began before the pane was shown and `refresh` isn't called here, so the pane has
    // to pick up the running check itself.
    EXPECT_EQ(pane->statusLine()->text(), "Checking…");
    ASSERT_TRUE(finishes());
    EXPECT_EQ(pane->statusLine()->text(), waiting);
}

TEST_F(UpdatePaneTest, LongPathLosesItsMiddle) {
    // 20 + 30 × 7 + 18 = 248 characters, far more than the pane is wide. The folder needn't exist,
    // as no check is started.
    const QString path = "/Volumes/Team Share/" + QString("nested/").repeated(30) + "Tallowick releases";
    store.setString("releaseFolder", path);
    pane->refresh();
    pane->show();
    // Lets the pending layout happen, so the line has its final width before the shortened text is
    // measured against it.
    QCoreApplication::processEvents();
    MiddleElided* line = pane->pathLine();
    // `text` stays the whole path while `shown` is what fits: its beginning and end, joined by an
    // ellipsis.
    EXPECT_EQ(line->text(), path);
    const QString visible = line->shown();
    EXPECT_LT(visible.size(), path.size());
    EXPECT_TRUE(visible.startsWith("/Volumes/"));
    EXPECT_TRUE(visible.endsWith("releases"));
    EXPECT_TRUE(visible.contains(QChar(0x2026)));
    EXPECT_LE(QFontMetrics(line->font()).horizontalAdvance(visible), line->width());
    EXPECT_EQ(line->height(), QFontMetrics(line->font()).height());  // one line
    EXPECT_TRUE(line->toolTip().contains("Tallowick releases"));
    shoot(*pane, "update-pane-long-path");
}
