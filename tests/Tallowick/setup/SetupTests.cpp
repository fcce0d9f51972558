/*
 * Drives the setup sheet offscreen against real project folders on disk and checks what it shows,
 * which files it writes and what it leaves in the session. A test builds a LaravelFolder, pick()
 * scripts a folder answer and clicks the folder button, and press() clicks the main button that
 * carries out the offered action. The view, the scripted panels and the tests share one session,
 * so the effects of a click are read back from the session, the widgets and the project files. A
 * press needs a picked project, because the idle sheet hides the main button.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <string>

#include "SettingsSupport.hpp"
#include "TraceCore/Connector.hpp"
#include "TraceCore/Projects.hpp"
#include "look/Appearance.hpp"
#include "look/InkLabel.hpp"
#include "look/SpacedText.hpp"
#include "setup/Setup.hpp"

using namespace settings_testing;
using namespace testing_support;

namespace {

// The providers list a project starts with. Connecting has to turn exactly these bytes into
// connectedList, and disconnecting has to bring them back, so a change to either constant needs
// the matching change in the other.
const std::string laravelList = "<?php\n\nreturn [\n    App\\Providers\\AppServiceProvider::class,\n];\n";
// Differs from laravelList by one line, the registration placed last and written with a leading
// backslash. The tests compare it byte for byte with what the installer writes.
const std::string connectedList =
    "<?php\n\nreturn [\n    App\\Providers\\AppServiceProvider::class,\n"
    "    \\App\\Providers\\TallowickServiceProvider::class,\n];\n";
const std::string providerPath = "app/Providers/TallowickServiceProvider.php";

// Gives an empty string when the resource can't be opened, so a comparison with a missing resource
// would mean little. The first test asserts that both providers are non-empty.
std::string resource(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}
std::string providerTemplate() { return resource(QStringLiteral(":/provider/TallowickServiceProvider.php")); }
std::string legacyProvider() { return resource(QStringLiteral(":/provider/LegacyProvider.php")); }

// A Laravel-shaped project folder named "shop" in a temporary folder of its own.
class LaravelFolder {
public:
    // Writes the three things the sheet looks for in a Laravel project: artisan,
    // bootstrap/providers.php and app/Providers. The folder's name matters because the sheet uses
    // it in its title and notes, as in "shop connected."
    explicit LaravelFolder(const std::string& list = laravelList, const QString& name = QStringLiteral("shop")) {
        path_ = root_.filePath(name);
        QDir().mkpath(path_ + "/app/Providers");
        QDir().mkpath(path_ + "/bootstrap");
        write("artisan", "#!/usr/bin/env php\n");
        write("bootstrap/providers.php", list);
    }
    // An empty folder of that name, for projects of other shapes.
    static std::unique_ptr<LaravelFolder> empty(const QString& name = QStringLiteral("other")) {
        // Builds the full project first and then clears it, so the result is an existing folder
        // with nothing in it. It comes as a pointer because the QTemporaryDir inside can't be
        // copied.
        auto folder = std::make_unique<LaravelFolder>(laravelList, name);
        QDir(folder->path_).removeRecursively();
        QDir().mkpath(folder->path_);
        return folder;
    }

    const QString& path() const { return path_; }
    // The session lists folders by their canonical path, which can differ from path() when the
    // temporary folder lies behind a symbolic link. QFileInfo returns an empty path for something
    // that doesn't exist, so the folder must still be there.
    QString resolved() const { return QFileInfo(path_).canonicalFilePath(); }
    // Made from the resolved path, since that is the key the sheet puts into a workspace. A key
    // made from path() could differ for the same folder.
    std::string key() const { return TraceCore::ProjectGroup::key(resolved().toStdString()); }

    // Creates missing parent folders, so a test can write "bootstrap/cache/config.php" in one
    // call, and replaces a file that exists. A failed assertion leaves only this function, so
    // callers that must stop wrap it in ASSERT_NO_FATAL_FAILURE.
    void write(const std::string& relative, const std::string& bytes) const {
        const QString file = path_ + "/" + QString::fromStdString(relative);
        QDir().mkpath(QFileInfo(file).path());
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(bytes.data(), qint64(bytes.size()));
    }
    std::string read(const std::string& relative) const {
        QFile in(path_ + "/" + QString::fromStdString(relative));
        // A marker instead of an empty string, so that a missing file can't be mistaken for an
        // empty one in a comparison.
        if (!in.open(QIODevice::ReadOnly)) return "<missing>";
        return in.readAll().toStdString();
    }
    bool exists(const std::string& relative) const {
        return QFileInfo::exists(path_ + "/" + QString::fromStdString(relative));
    }
    // Connected as the installer leaves it, with `provider` as the provider file.
    void connectWith(const std::string& provider) const {
        ASSERT_NO_FATAL_FAILURE(write(providerPath, provider));
        ASSERT_NO_FATAL_FAILURE(write("bootstrap/providers.php", connectedList));
    }

private:
    // Deletes the project from disk when the object goes, so a LaravelFolder has to outlive each
    // pick, press and read that uses it.
    QTemporaryDir root_;
    QString path_;
};

class SetupTest : public ::testing::Test {
protected:
    // The session comes before the view, which is built on a reference to it, and setup is
    // switched on first so that closing the sheet has something to switch off. The pointer to the
    // panels is taken before ownership moves to the view.
    void SetUp() override {
        forgetArchive();
        Appearance::shared().force(false);
        session = makeSession(folder);
        session->setSetup(true);
        view = std::make_unique<SetupView>(*session);
        auto owned = std::make_unique<ScriptedPanels>();
        panels = owned.get();
        view->setPanels(std::move(owned));
    }
    void TearDown() override {
        // The view goes first, while the session it refers to still exists. From here on `panels`
        // points at nothing, because the view owned it.
        view.reset();
        Appearance::shared().force(std::nullopt);
        forgetArchive();
    }

    // The user picks the folder in the panel.
    void pick(const QString& path) {
        // The answer must be queued before the click, which asks for it at once. Answers are used
        // in order, so one left over from an earlier step would be taken instead of this one.
        panels->answers.push_back(Panels::Answer::chose(path));
        QTest::mouseClick(view->folderButton(), Qt::LeftButton);
    }
    void press() {
        // The view itself is not shown in these tests, so isVisible() would be false for its
        // children; isVisibleTo() asks whether the button would appear with the sheet. The
        // assertion ends only press(), hence the ASSERT_NO_FATAL_FAILURE around its calls.
        ASSERT_TRUE(view->mainButton()->isVisibleTo(view.get()));
        QTest::mouseClick(view->mainButton(), Qt::LeftButton);
    }
    // An active workspace holding `keys`.
    TraceCore::Uuid activeWorkspace(std::set<std::string, std::less<>> keys = {}) {
        // Replaces all workspaces in the session, so a second call in a loop starts from fresh
        // ones. "Other" is there to show that an action leaves inactive workspaces alone.
        const TraceCore::Uuid id = TraceCore::Uuid::random();
        session->setGroups({TraceCore::ProjectGroup(id, "Team", std::move(keys)),
                            TraceCore::ProjectGroup(TraceCore::Uuid::random(), "Other", {})});
        session->setGroupID(id);
        return id;
    }
    const TraceCore::ProjectGroup& groupNamed(const std::string& name) const {
        for (const TraceCore::ProjectGroup& group : session->groups())
            if (group.name == name) return group;
        // There is no reference to return for an unknown name, so the exception ends the test
        // instead.
        throw std::logic_error("no such group");
    }

    QString text(const char* name) const {
        if (auto* spaced = view->findChild<SpacedText*>(QString::fromLatin1(name))) return spaced->text();
        if (auto* label = view->findChild<InkLabel*>(QString::fromLatin1(name))) return label->fullText();
        return QStringLiteral("<none>");
    }
    // A widget that doesn't exist counts as not shown, the same as a hidden one. A renamed widget
    // therefore shows up in the tests that expect it to be visible, not in those that expect it
    // hidden.
    bool shown(const char* name) const {
        QWidget* widget = view->findChild<QWidget*>(QString::fromLatin1(name));
        return widget && widget->isVisibleTo(view.get());
    }
    bool mainShown() const { return view->mainButton()->isVisibleTo(view.get()); }

    // The idle sheet: tips, a note or issue when set, and only "Done".
    void expectIdle() const {
        // Notes and issues are left out on purpose, because the sheet is idle both after a success
        // and after a refusal. Callers check those lines themselves.
        EXPECT_FALSE(view->project());
        EXPECT_TRUE(shown("tips"));
        EXPECT_FALSE(shown("chosen"));
        EXPECT_FALSE(mainShown());
        EXPECT_EQ(view->folderButton()->title(), "Choose project…");
    }

    QTemporaryDir folder;
    std::unique_ptr<Session> session;
    std::unique_ptr<SetupView> view;
    // Borrowed from the view, for queueing answers and reading prompts. It is valid until TearDown
    // resets the view.
    ScriptedPanels* panels = nullptr;
};

}  // namespace

TEST_F(SetupTest, StartsIdleWithTheTipsAndOnlyDone) {
    ASSERT_FALSE(providerTemplate().empty());
    ASSERT_FALSE(legacyProvider().empty());
    EXPECT_EQ(view->width(), 510);
    expectIdle();
    EXPECT_EQ(view->folderButton()->detail(), "Standard providers list · tested on Laravel 12 and 13");
    EXPECT_EQ(view->folderButton()->toolTip(), "Choose a Laravel project folder");
    EXPECT_FALSE(shown("note"));
    EXPECT_FALSE(shown("issue"));
    EXPECT_TRUE(view->doneButton()->isVisibleTo(view.get()));
    EXPECT_FALSE(view->upgrade());
    EXPECT_EQ(text("title"), "Connect a Laravel app");
}

TEST_F(SetupTest, ConnectsAProjectAndRegistersItsFolder) {
    LaravelFolder project;
    pick(project.path());
    EXPECT_EQ(panels->prompts, QStringList{"Select Project"});

    ASSERT_TRUE(view->project());
    EXPECT_FALSE(view->upgrade());
    EXPECT_EQ(view->action(), "Connect");
    EXPECT_EQ(view->mainButton()->label(), "Connect");
    EXPECT_EQ(text("explanation"), "Connecting adds a provider and registers it in these files.");
    EXPECT_FALSE(shown("included"));  // no workspace is active
    EXPECT_TRUE(shown("files"));
    EXPECT_EQ(text("files"), "app/Providers/TallowickServiceProvider.php\nbootstrap/providers.php");
    EXPECT_FALSE(shown("tips"));
    EXPECT_EQ(view->folderButton()->title(), "shop");
    // The sheet shows the path as it was picked, while the session, further down, lists the
    // resolved one.
    EXPECT_EQ(view->folderButton()->detail(), project.path());
    EXPECT_TRUE(session->projects().isEmpty());  // nothing happens before the button

    ASSERT_NO_FATAL_FAILURE(press());
    EXPECT_EQ(project.read(providerPath), providerTemplate());
    EXPECT_EQ(project.read("bootstrap/providers.php"), connectedList);
    EXPECT_EQ(session->projects(), QStringList{project.resolved()});
    EXPECT_TRUE(session->groups().empty());
    EXPECT_EQ(view->note(), "shop connected.");
    EXPECT_EQ(text("noteText"), "shop connected.");
    EXPECT_TRUE(shown("note"));
    // A newcomer learns what brings the first trace.
    EXPECT_EQ(view->nextStep(),
              "Next, start shop with APP_ENV=local and open one of its pages. Its requests appear in the list.");
    EXPECT_TRUE(shown("nextStep"));
    // The accessible name has to carry the whole sentence, so a screen reader gets the same advice
    // as the text on the sheet.
    EXPECT_EQ(view->findChild<QWidget*>("nextStep")->accessibleName(), *view->nextStep());
    EXPECT_FALSE(view->issue());
    expectIdle();
    EXPECT_FALSE(session->error());
}

TEST_F(SetupTest, ConnectionAddsTheProjectKeyToTheActiveWorkspaceOnce) {
    for (bool alreadyThere : {false, true}) {
        SCOPED_TRACE(alreadyThere);
        LaravelFolder project;
        // A key that belongs to no project here. It must survive the connection, which shows that
        // the project's key is added to the set and doesn't replace it.
        std::set<std::string, std::less<>> keys{"0123456789abcdef"};
        if (alreadyThere) keys.insert(project.key());
        activeWorkspace(keys);

        pick(project.path());
        EXPECT_TRUE(shown("included"));
        EXPECT_EQ(text("included"), "Included in Team");
        ASSERT_NO_FATAL_FAILURE(press());

        // Both passes must end with the same two keys: in the first the project's key is added, in
        // the second it was there from the start.
        EXPECT_EQ(groupNamed("Team").projects, (std::set<std::string, std::less<>>{"0123456789abcdef", project.key()}));
        EXPECT_TRUE(groupNamed("Other").projects.empty());
        EXPECT_EQ(view->note(), "shop connected.");
    }
}

TEST_F(SetupTest, OffersAnUpgradeOnlyForTheUnchangedPreviousProvider) {
    LaravelFolder project;
    ASSERT_NO_FATAL_FAILURE(project.connectWith(legacyProvider()));
    // The workspace starts empty, so the key found in it after the press can only come from the
    // upgrade.
    const TraceCore::Uuid id = activeWorkspace();

    pick(project.path());
    ASSERT_TRUE(view->project());
    EXPECT_TRUE(view->upgrade());
    EXPECT_EQ(view->mainButton()->label(), "Upgrade Provider");
    EXPECT_EQ(text("explanation"), "Upgrade the unmodified 0.1 provider to enable v1 profiling.");
    EXPECT_EQ(text("included"), "Included in Team");
    EXPECT_TRUE(shown("included"));

    ASSERT_NO_FATAL_FAILURE(press());
    EXPECT_EQ(project.read(providerPath), providerTemplate());
    EXPECT_EQ(project.read("bootstrap/providers.php"), connectedList);
    EXPECT_EQ(session->projects(), QStringList{project.resolved()});
    ASSERT_TRUE(session->group());
    EXPECT_EQ(session->group()->id, id);
    EXPECT_EQ(session->group()->projects, (std::set<std::string, std::less<>>{project.key()}));
    EXPECT_EQ(view->note(), "shop upgraded.");
    EXPECT_EQ(view->nextStep(), SetupView::nextStep(project.path()));
    expectIdle();
}

TEST_F(SetupTest, OffersDisconnectForAnyOtherInstalledProvider) {
    struct Case {
        const char* name;
        std::string provider;
        bool previousFound;
    };
    // One added comment line changes nothing in what the PHP does, yet it is enough to lose the
    // offer of an upgrade: the provider has to match the previous one exactly.
    const std::string edited = legacyProvider() + "// mine\n";
    for (const Case& c :
         {Case{"the current provider", providerTemplate(), true}, Case{"an edited previous provider", edited, true},
          Case{"the previous provider, its copy missing", legacyProvider(), false}}) {
        SCOPED_TRACE(c.name);
        LaravelFolder project;
        ASSERT_NO_FATAL_FAILURE(project.connectWith(c.provider));
        QTemporaryDir empty;
        // One view serves all three passes, so each pass sets the provider files it needs instead
        // of relying on what the last one left.
        if (c.previousFound) view->setProviderFiles(std::nullopt);
        else
            view->setProviderFiles(SetupView::ProviderFiles{SetupView::standardFiles().providerTemplate,
                                                            empty.filePath("LegacyProvider.php")});
        activeWorkspace();

        pick(project.path());
        ASSERT_TRUE(view->project());
        EXPECT_FALSE(view->upgrade());
        EXPECT_EQ(view->mainButton()->label(), "Disconnect");
        EXPECT_EQ(text("explanation"), "Disconnecting removes the provider and its registration.");
        EXPECT_FALSE(shown("included"));  // a disconnection adds nothing to the workspace

        // Only the edited provider is pressed. The other two cases are about what the sheet
        // offers, so their files stay as they were connected.
        if (c.provider == edited) {
            // The installer keeps the user's edits and says so.
            ASSERT_NO_FATAL_FAILURE(press());
            EXPECT_EQ(view->issue(),
                      "The provider or its registration changed. To preserve your edits, remove it manually.");
            EXPECT_EQ(project.read(providerPath), edited);
            EXPECT_EQ(project.read("bootstrap/providers.php"), connectedList);
            EXPECT_TRUE(view->project());
        }
    }
}

TEST_F(SetupTest, DisconnectsAndForgetsTheFolderButKeepsItsWorkspaceKey) {
    LaravelFolder project;
    // A second registered folder, so the test can tell removing one folder from emptying the list.
    LaravelFolder neighbour(laravelList, QStringLiteral("api"));
    // Connected by this sheet, so the list is what the installer wrote.
    pick(project.path());
    ASSERT_NO_FATAL_FAILURE(press());
    session->registerFolder(neighbour.path());
    // Set after the connection, so the key is in the workspace because the test put it there.
    // Disconnecting must leave it in place.
    activeWorkspace({project.key()});

    pick(project.path());
    EXPECT_FALSE(view->note());  // a new choice starts afresh
    EXPECT_FALSE(view->nextStep());
    EXPECT_FALSE(shown("nextStep"));
    EXPECT_EQ(view->mainButton()->label(), "Disconnect");
    ASSERT_NO_FATAL_FAILURE(press());

    EXPECT_FALSE(project.exists(providerPath));
    EXPECT_EQ(project.read("bootstrap/providers.php"), laravelList);
    EXPECT_EQ(session->projects(), QStringList{neighbour.resolved()});
    ASSERT_TRUE(session->group());
    EXPECT_EQ(session->group()->projects, (std::set<std::string, std::less<>>{project.key()}));
    EXPECT_EQ(view->note(), "shop disconnected.");
    EXPECT_FALSE(view->nextStep());  // nothing more to do
    EXPECT_FALSE(shown("nextStep"));
    expectIdle();
}

TEST_F(SetupTest, ShowsTheInstallersRefusalOfAFolderInTheIssueLine) {
    // Each case starts from a complete project and spoils one thing, so the reason shown can be
    // traced to that one change.
    struct Case {
        const char* name;
        std::function<void(const LaravelFolder&)> shape;
        QString reason;
    };
    const QString notLaravel = "Choose a Laravel project with artisan, bootstrap/providers.php and app/Providers.";
    for (const Case& c :
         {Case{"no artisan", [](const LaravelFolder& p) { QFile::remove(p.path() + "/artisan"); }, notLaravel},
          Case{"no provider folder",
               [](const LaravelFolder& p) { QDir(p.path() + "/app/Providers").removeRecursively(); }, notLaravel},
          Case{"cached configuration", [](const LaravelFolder& p) { p.write("bootstrap/cache/config.php", "<?php\n"); },
               "Configuration is cached. Run php artisan config:clear in this project, then select it again."}}) {
        SCOPED_TRACE(c.name);
        LaravelFolder project;
        c.shape(project);
        pick(project.path());

        EXPECT_EQ(view->issue(), c.reason);
        EXPECT_TRUE(shown("issue"));
        EXPECT_EQ(text("issue"), c.reason);
        // A refused folder must not remain as the chosen project, or the main button would offer
        // an action on it.
        expectIdle();
        EXPECT_TRUE(session->projects().isEmpty());
        EXPECT_FALSE(session->error());
    }
}

TEST_F(SetupTest, AFailedActionKeepsTheProjectAndChangesNothingInTheSession) {
    // The last entry lacks its comma and is followed by a comment, a shape the installer won't
    // edit. Picking still succeeds, since the needed files exist, so the refusal comes with the
    // press.
    LaravelFolder project("<?php\n\nreturn [\n    App\\Providers\\AppServiceProvider::class // no comma\n];\n");
    activeWorkspace();
    pick(project.path());
    ASSERT_NO_FATAL_FAILURE(press());

    EXPECT_EQ(view->issue(), "The provider list uses a custom format. Register the provider manually.");
    EXPECT_TRUE(shown("issue"));
    ASSERT_TRUE(view->project());
    EXPECT_EQ(view->mainButton()->label(), "Connect");
    EXPECT_TRUE(mainShown());
    EXPECT_FALSE(view->note());
    EXPECT_TRUE(session->projects().isEmpty());
    ASSERT_TRUE(session->group());
    EXPECT_TRUE(session->group()->projects.empty());
    // The provider file must not be left behind when the registration fails, or the project would
    // be half connected.
    EXPECT_FALSE(project.exists(providerPath));
    EXPECT_FALSE(session->error());

    // The user mends the list by hand and presses again.
    ASSERT_NO_FATAL_FAILURE(project.write("bootstrap/providers.php", laravelList));
    // Pressed without picking again: the project is still chosen, and the action has to read the
    // list from disk anew to succeed now.
    ASSERT_NO_FATAL_FAILURE(press());
    EXPECT_EQ(view->note(), "shop connected.");
    EXPECT_FALSE(view->issue());
    EXPECT_FALSE(shown("issue"));
}

TEST_F(SetupTest, MapsAComposerProjectWithoutWritingAnything) {
    // Without artisan or a providers list this folder would be refused as not being Laravel. The
    // provider under vendor is enough to have it mapped at once, with no button to press.
    auto project = LaravelFolder::empty();
    ASSERT_NO_FATAL_FAILURE(project->write("vendor/tallowick/laravel/TallowickServiceProvider.php", "<?php\n"));
    activeWorkspace();
    // Leaves the live traces first, so that the later check can show that mapping a project brings
    // them back.
    session->toggleExamples();
    ASSERT_FALSE(session->isLive());

    pick(project->path());
    EXPECT_EQ(view->note(), "Mapped the existing Composer provider. No files changed.");
    EXPECT_TRUE(shown("note"));
    EXPECT_EQ(view->nextStep(), SetupView::nextStep(project->path()));
    EXPECT_TRUE(shown("nextStep"));
    EXPECT_FALSE(view->issue());
    expectIdle();
    EXPECT_EQ(session->projects(), QStringList{project->resolved()});
    EXPECT_TRUE(session->isLive());
    ASSERT_TRUE(session->group());
    // Mapping registers the folder but adds no key to the active workspace, unlike connecting.
    EXPECT_TRUE(session->group()->projects.empty());
    EXPECT_EQ(QDir(project->path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries), QStringList{"vendor"});
}

TEST_F(SetupTest, ConnectingReturnsToLiveTracesAndDisconnectingDoesNot) {
    LaravelFolder project;
    session->toggleExamples();
    ASSERT_FALSE(session->isLive());
    pick(project.path());
    ASSERT_NO_FATAL_FAILURE(press());
    EXPECT_TRUE(session->isLive());

    session->toggleExamples();
    pick(project.path());
    EXPECT_EQ(view->mainButton()->label(), "Disconnect");
    ASSERT_NO_FATAL_FAILURE(press());
    EXPECT_EQ(view->note(), "shop disconnected.");
    EXPECT_FALSE(session->isLive());
}

TEST_F(SetupTest, CancellingThePanelKeepsWhatIsShown) {
    auto refused = LaravelFolder::empty();
    pick(refused->path());
    ASSERT_TRUE(view->issue());
    // Nothing was queued, so the scripted panels answer with a cancel. The issue from the refused
    // folder has to stay.
    QTest::mouseClick(view->folderButton(), Qt::LeftButton);  // cancelled
    EXPECT_TRUE(view->issue());
    EXPECT_TRUE(shown("issue"));

    LaravelFolder project;
    pick(project.path());
    // An answer that says yes but carries no path has to count as a cancel, so the project picked
    // just before remains chosen.
    panels->answers.push_back({true, std::nullopt});  // confirmed without a folder
    QTest::mouseClick(view->folderButton(), Qt::LeftButton);
    ASSERT_TRUE(view->project());
    EXPECT_EQ(view->folder(), project.path());
    EXPECT_FALSE(view->issue());
}

TEST_F(SetupTest, AnUnreadableTemplateIsShownAsTheIssue) {
    QTemporaryDir empty;
    // Only the template is missing; the previous provider stays the standard one. The folder
    // itself is fine, so the issue can come only from the unreadable template.
    view->setProviderFiles(
        SetupView::ProviderFiles{empty.filePath("TallowickServiceProvider.php"), SetupView::standardFiles().previous});
    LaravelFolder project;
    pick(project.path());
    ASSERT_TRUE(view->issue());
    // Only the start is compared, because the rest of the message gives the reason for the
    // failure, which can differ between systems.
    EXPECT_TRUE(view->issue()->startsWith("Couldn’t read TallowickServiceProvider.php: "))
        << view->issue()->toStdString();
    expectIdle();
}

TEST_F(SetupTest, FollowsTheProjectFilesOnDisk) {
    LaravelFolder project;
    pick(project.path());
    EXPECT_EQ(view->mainButton()->label(), "Connect");
    // Connected meanwhile from elsewhere.
    TraceCore::Connector(project.path().toStdString(), providerTemplate()).connect();
    // The view is asked to look again, with no new pick. The chosen folder stays and only the
    // offered action changes.
    view->refresh();
    EXPECT_EQ(view->mainButton()->label(), "Disconnect");
    EXPECT_EQ(text("explanation"), "Disconnecting removes the provider and its registration.");
}

TEST_F(SetupTest, DoneAndEscapeCloseTheSheet) {
    QSignalSpy closed(view.get(), &SetupView::dismissed);
    QTest::mouseClick(view->doneButton(), Qt::LeftButton);
    EXPECT_FALSE(session->setup());
    EXPECT_EQ(closed.count(), 1);

    // Opened again so that Escape is tested on its own; otherwise setup would already be false
    // from the click on Done.
    session->setSetup(true);
    QTest::keyClick(view.get(), Qt::Key_Escape);
    EXPECT_FALSE(session->setup());
    EXPECT_EQ(closed.count(), 2);
}

TEST_F(SetupTest, GrowsWithWhatItShows) {
    const int idle = view->height();
    EXPECT_GT(idle, 200);
    auto refused = LaravelFolder::empty();
    pick(refused->path());
    EXPECT_GT(view->height(), idle);  // the issue line adds a row
}

TEST_F(SetupTest, Screenshots) {
    LaravelFolder project;
    // Picked in both passes but not acted on, so the upgrade is still on offer when the dark pass
    // comes round.
    ASSERT_NO_FATAL_FAILURE(project.connectWith(legacyProvider()));
    for (bool dark : {false, true}) {
        Appearance::shared().force(dark);
        const QString scheme = dark ? QStringLiteral("dark") : QStringLiteral("light");
        // A sheet of its own for each appearance, with its own script. The fixture's view stays on
        // the same session but isn't drawn.
        SetupView sheet(*session);
        auto owned = std::make_unique<ScriptedPanels>();
        ScriptedPanels* script = owned.get();
        sheet.setPanels(std::move(owned));
        sheet.show();
        shoot(sheet, "setup-idle-" + scheme);

        activeWorkspace();
        script->answers.push_back(Panels::Answer::chose(project.path()));
        sheet.choose();
        ASSERT_TRUE(sheet.upgrade());
        shoot(sheet, "setup-upgrade-" + scheme);

        auto refused = LaravelFolder::empty();
        script->answers.push_back(Panels::Answer::chose(refused->path()));
        sheet.choose();
        shoot(sheet, "setup-issue-" + scheme);

        // Made anew in each pass, because act() connects it and a connected project would offer to
        // disconnect instead.
        LaravelFolder fresh(laravelList, QStringLiteral("billing"));
        script->answers.push_back(Panels::Answer::chose(fresh.path()));
        sheet.choose();
        sheet.act();
        ASSERT_EQ(sheet.note(), "billing connected.");
        shoot(sheet, "setup-connected-" + scheme);
        // The next step wraps onto a second line, and the sheet grew for it.
        auto* next = sheet.findChild<SpacedText*>(QStringLiteral("nextStepText"));
        ASSERT_NE(next, nullptr);
        // The height given must be at least what the text needs at its actual width, otherwise the
        // wrapped line would be cut off.
        EXPECT_GE(next->height(), next->heightForWidth(next->width()));
        // No workspace is active when the dark pass draws its idle sheet, just as in the light
        // pass.
        session->setGroupID(std::nullopt);
    }
}
