// The toolbar's workspace menu and the workspace editor, driven offscreen.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QEnterEvent>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QTimer>

#include <deque>
#include <set>

#include "SettingsSupport.hpp"
#include "TraceCore/Text.hpp"
#include "look/Appearance.hpp"
#include "look/Brand.hpp"
#include "look/Color.hpp"
#include "look/PlainButton.hpp"
#include "look/PlainText.hpp"
#include "look/SoftButton.hpp"
#include "setup/Workspaces.hpp"
#include "tests/TraceCore/SpanBuilders.hpp"

using TraceCore::ProjectGroup;
using TraceCore::Uuid;
using namespace testing_support;
namespace build = TraceCore::Testing;

namespace {

using Keys = std::set<std::string, std::less<>>;

// Answers each folder question with the next scripted list of folders (a cancel once
// they run out, or for an empty optional).
class FolderPanels : public Panels {
public:
    // An empty optional is a scripted cancel, which lets a test place a cancel between or after
    // real answers. A list can hold several folders, as the user may pick more than one at a time.
    std::deque<std::optional<QStringList>> answers;
    // Counts questions, not answers, so a cancelled one is included.
    int asked = 0;

    std::optional<QStringList> chooseFolders(const QString&) override {
        ++asked;
        if (answers.empty()) return std::nullopt;
        std::optional<QStringList> next = answers.front();
        answers.pop_front();
        return next;
    }
    Answer chooseFolder(const QString&) override { return Answer::cancelled(); }
    Answer openFile(const QStringList&) override { return Answer::cancelled(); }
    Answer saveFile(const QString&, const QString&, const QString&) override { return Answer::cancelled(); }
};

// A request trace whose root belongs to a project by one of the three key forms.
struct Root {
    // Becomes the trace's identity, so roots in one history need different numbers to count as
    // separate traces.
    std::uint64_t number;
    std::string app;
    // Set to the key of a folder on this machine when the trace should be matched to that folder.
    // With this and `project` both empty, the root is known by its application alone, as in
    // "app:worker".
    std::optional<std::string> local;
    std::optional<std::string> project;
    // Places the root in time. When two roots share a key but not a name, the one with the larger
    // offset is the newer, and its name is the one offered.
    double offset = 0;
};

// Builds a trace of a single successful request. The two optional keys are set only when given,
// because a root without them must fall back to its application.
std::vector<TraceCore::Span> spansOf(const Root& root) {
    build::SpanBuilder span = build::request(1).trace(root.number).app(root.app).status(200).at(root.offset, 1000);
    if (root.local) span.localProject(*root.local);
    if (root.project) span.project(*root.project);
    return {span};
}

// A root that belongs to its application only.
Root plain(std::uint64_t number) { return {number, "shop", std::nullopt, std::nullopt, 0}; }

// Expects a canonical path, as makeFolder returns it, so that the key equals the one the editor
// derives for the same folder.
std::string key(const QString& path) { return ProjectGroup::key(path.toStdString()); }

// Gives the same identifier for the same number and different ones for different numbers, since
// only the last byte varies. That lets tests name a workspace by number, such as uuid(2), without
// keeping it in a variable.
Uuid uuid(std::uint8_t last) {
    Uuid::Bytes bytes{};
    bytes[15] = last;
    bytes[6] = 0x40;
    return Uuid(bytes);
}

// Lets the widgets catch up with the session, whose changes reach them through the event loop.
// Handling one event can post another, so a single round might stop halfway.
void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

class WorkspacesTest : public ::testing::Test {
protected:
    void SetUp() override {
        forgetArchive();
        Appearance::shared().force(false);
        session = makeSession(folder);
    }
    void TearDown() override {
        // Some tests end in the dark appearance, which is shared by the whole program, so it is
        // put back to light for the next one.
        Appearance::shared().force(false);
        forgetArchive();
    }

    // Replaces the whole live history, so a test passes all its roots in one call.
    void live(const std::vector<Root>& roots) {
        TraceCore::History history;
        for (const Root& root : roots) history.add(spansOf(root));
        session->setLive(std::move(history));
    }
    // Two stored workspaces, the first active.
    void twoGroups() {
        // The names, keys and identifiers here are relied on throughout: "Shop" is uuid(1) and
        // active, "Back office" is uuid(2) and second in the list.
        session->setGroups({ProjectGroup(uuid(1), "Shop", {"aaaa"}), ProjectGroup(uuid(2), "Back office", {"bbbb"})});
        session->setGroupID(uuid(1));
    }
    QString makeFolder(const QString& name) {
        // The folder has to be created first, because canonicalFilePath() returns an empty string
        // for a path that doesn't exist.
        QDir(folder.path()).mkpath(name);
        return QFileInfo(folder.filePath(name)).canonicalFilePath();
    }
    // Opens the session's settings file anew, so a test reads what was really stored and not what
    // the session holds in memory.
    Defaults store() const { return Defaults(settingsFile(folder)); }

    // Declared before the session so that it is destroyed after it, and the settings file is there
    // for as long as the session is.
    QTemporaryDir folder;
    std::unique_ptr<Session> session;
};

// ---- picker ---------------------------------------------------------------------------

struct Item {
    QString text;  // "—" for the divider
    QString symbol;
    // Lets whole menus be compared in one expectation, covering text, symbol and order together.
    friend bool operator==(const Item&, const Item&) = default;
};

// Used by GoogleTest to print a row as "Shop [checkmark]" when two menus differ.
std::ostream& operator<<(std::ostream& out, const Item& item) {
    return out << item.text.toStdString() << " [" << item.symbol.toStdString() << "]";
}

// Reads the menu in its own order and turns a separator into a "—" row, so its position is
// compared as well. An action without a symbol gives an empty one.
std::vector<Item> items(const ProjectPicker& picker) {
    std::vector<Item> out;
    for (QAction* action : picker.list()->actions())
        out.push_back(action->isSeparator() ? Item{"—", {}}
                                            : Item{action->text(), action->property("symbol").toString()});
    return out;
}

// Finds a row by its exact text and gives null when there is none. Tests use the null to show that
// a row is gone, and otherwise trigger the result directly, so the text must match the menu's.
QAction* action(const ProjectPicker& picker, const QString& text) {
    for (QAction* a : picker.list()->actions())
        if (a->text() == text) return a;
    return nullptr;
}

class PickerTest : public WorkspacesTest {};

TEST_F(PickerTest, WithoutWorkspacesOffersAllProjectsAndANewOne) {
    ProjectPicker picker(*session);
    EXPECT_EQ(picker.width(), 156);
    EXPECT_EQ(picker.toolTip(), "Switch project workspace");
    EXPECT_EQ(ProjectPicker::title(*session), "All projects");
    EXPECT_EQ(picker.accessibleName(), "All projects");
    // With no active workspace there is nothing to edit, so the menu ends at "New workspace…".
    EXPECT_EQ(items(picker), (std::vector<Item>{{"All projects", "checkmark"}, {"—", {}}, {"New workspace…", {}}}));
}

TEST_F(PickerTest, MarksTheActiveWorkspaceOnlyWhileLiveTracesAreShown) {
    twoGroups();
    ProjectPicker picker(*session);
    EXPECT_EQ(picker.accessibleName(), "Shop");
    EXPECT_EQ(items(picker), (std::vector<Item>{{"All projects", "tray.2"},
                                                {"Shop", "checkmark"},
                                                {"Back office", "folder"},
                                                {"—", {}},
                                                {"New workspace…", {}},
                                                {"Edit Shop…", {}}}));

    // An opened trace: nothing is checked, yet the active workspace can still be edited.
    session->setImported(TraceCore::Trace::build(spansOf(plain(7))));
    // Refreshed by hand here, so the rows can be read without running the event loop. After the
    // choice further down, the picker has to follow by itself and settle() gives it the chance.
    picker.refresh();
    EXPECT_EQ(picker.accessibleName(), "Workspaces");
    EXPECT_EQ(items(picker), (std::vector<Item>{{"All projects", "tray.2"},
                                                {"Shop", "folder"},
                                                {"Back office", "folder"},
                                                {"—", {}},
                                                {"New workspace…", {}},
                                                {"Edit Shop…", {}}}));

    // Choosing a workspace returns to the live traces.
    action(picker, "Back office")->trigger();
    // The session has changed as soon as the action is triggered; the picker's label and check
    // mark follow once events are processed.
    EXPECT_TRUE(session->isLive());
    EXPECT_EQ(session->groupID(), uuid(2));
    settle();
    EXPECT_EQ(picker.accessibleName(), "Back office");
    EXPECT_EQ(action(picker, "Back office")->property("symbol").toString(), "checkmark");
}

TEST_F(PickerTest, HoverFollowsThePointerOnceItsMenuCloses) {
    twoGroups();
    QWidget window;
    // Belongs to the window, which deletes it at the end of the test.
    auto* picker = new ProjectPicker(*session, &window);
    picker->move(20, 20);
    window.resize(300, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    // In screen coordinates, which is what QCursor::setPos needs. The enter event takes the local
    // centre as well.
    const QPoint inside = picker->mapToGlobal(picker->rect().center());
    for (const bool pointerStays : {false, true}) {
        SCOPED_TRACE(pointerStays ? "the pointer comes back to the button" : "the pointer is elsewhere");
        QCursor::setPos(inside);
        QEnterEvent enter(picker->rect().center(), picker->rect().center(), inside);
        // Sent by hand, so the hover starts whether or not the platform reports the moved cursor.
        QApplication::sendEvent(picker, &enter);
        ASSERT_TRUE(picker->hovering());
        // A choice in the menu: the pointer goes over the menu, which holds it, so the
        // button hears of no leave; the menu then closes where the choice was made.
        QTimer::singleShot(50, picker->list(), [&] {
            QCursor::setPos(pointerStays ? inside : picker->list()->geometry().center());
            // Position 2 is "Back office", after "All projects" and "Shop". Triggering an action
            // from code doesn't close the menu, so it is closed explicitly afterwards.
            picker->list()->actions().at(2)->trigger();
            picker->list()->close();
        });
        picker->showMenu();
        settle();
        EXPECT_FALSE(picker->isDown());
        // The button got no leave event, so it has to look at where the pointer really is. With
        // the pointer over the closed menu's place the hover must end; with it back on the button
        // the hover must stay.
        EXPECT_EQ(picker->hovering(), pointerStays);
        EXPECT_EQ(session->groupID(), uuid(2));
        if (!pointerStays) {
            for (bool dark : {false, true}) {
                Appearance::shared().force(dark);
                QCoreApplication::processEvents();
                Shots::shoot(window, QStringLiteral("workspace-picker-after-choice-") + (dark ? "dark" : "light"));
            }
            Appearance::shared().force(false);
        }
    }
}

TEST_F(PickerTest, AWorkspaceThatNoLongerExistsCountsAsAllProjects) {
    twoGroups();
    // Points the session at an identifier that none of the two workspaces has. The picker must
    // fall back to "All projects", checked, and offer no workspace for editing.
    session->setGroupID(uuid(9));
    ProjectPicker picker(*session);
    EXPECT_EQ(picker.accessibleName(), "All projects");
    EXPECT_EQ(items(picker), (std::vector<Item>{{"All projects", "checkmark"},
                                                {"Shop", "folder"},
                                                {"Back office", "folder"},
                                                {"—", {}},
                                                {"New workspace…", {}}}));
}

TEST_F(PickerTest, ListsEveryIdentifierOnce) {
    // Two workspaces share uuid(1). The menu must keep the first, "Shop", and drop "Shop copy",
    // because one identifier can stand for only one row.
    session->setGroups({ProjectGroup(uuid(1), "Shop", {"aaaa"}), ProjectGroup(uuid(1), "Shop copy", {"bbbb"}),
                        ProjectGroup(uuid(2), "Back office", {"cccc"})});
    ProjectPicker picker(*session);
    std::vector<QString> rows;
    // Only workspace rows carry a "workspace" property, so this skips "All projects", the divider
    // and the commands below it.
    for (QAction* a : picker.list()->actions())
        if (!a->property("workspace").toString().isEmpty()) rows.push_back(a->text());
    EXPECT_EQ(rows, (std::vector<QString>{"Shop", "Back office"}));
}

TEST_F(PickerTest, SwitchingGoesThroughTheSession) {
    twoGroups();
    // An example history, another page, a search and a baseline are set up first, so that the
    // checks after the switch can show each of them being reset.
    session->setExamples(TraceCore::History());
    session->setPage(Page::map);
    session->setSearch("orders");
    session->setBaseline(TraceCore::Trace::build(spansOf(plain(3))));
    ProjectPicker picker(*session);

    action(picker, "Back office")->trigger();
    EXPECT_EQ(session->groupID(), uuid(2));
    // Read from the settings file, to show that the choice is stored and not just held by the
    // session.
    EXPECT_EQ(store().string("workspace"), QString::fromStdString(uuid(2).string()));
    EXPECT_TRUE(session->isLive());
    EXPECT_EQ(session->page(), Page::traces);
    EXPECT_EQ(session->search(), "");
    EXPECT_FALSE(session->baseline());

    action(picker, "All projects")->trigger();
    EXPECT_FALSE(session->groupID());
    // "All projects" is stored by removing the entry, so no stale identifier is left to be read
    // back.
    EXPECT_FALSE(store().contains("workspace"));
}

TEST_F(PickerTest, TrafficLeavesAnOpenMenuAlone) {
    twoGroups();
    ProjectPicker picker(*session);
    picker.show();
    // popup() returns at once with the menu open, unlike showMenu(), so the test can change the
    // session while the menu is up.
    picker.list()->popup(picker.mapToGlobal(QPoint(0, picker.height())));
    ASSERT_TRUE(picker.list()->isVisible());
    // Becomes null if the action is deleted, which reveals a menu that was rebuilt under the
    // user's pointer, even if a new row has the same text.
    QPointer<QAction> shop = action(picker, "Shop");
    ASSERT_TRUE(shop);

    session->setSearch("orders");
    settle();
    EXPECT_TRUE(shop);
    EXPECT_EQ(action(picker, "Shop"), shop.data());

    // Closed, it follows the session again.
    picker.list()->hide();
    // With the menu closed, a change to the workspaces must reach it again. Back office is gone
    // from the session, so its row has to go too.
    session->setGroups({ProjectGroup(uuid(1), "Shop", {"aaaa"})});
    settle();
    EXPECT_FALSE(action(picker, "Back office"));
}

TEST_F(PickerTest, OpensTheEditorOnANewOrTheActiveWorkspace) {
    twoGroups();
    ProjectPicker picker(*session);

    action(picker, "New workspace…")->trigger();
    ASSERT_TRUE(session->editingGroup());
    // Copied, because the next "New workspace…" replaces the session's draft and the two
    // identifiers are compared afterwards.
    const ProjectGroup first = *session->editingGroup();
    EXPECT_EQ(first.name, "");
    EXPECT_TRUE(first.projects.empty());
    EXPECT_NE(first.id, uuid(1));
    EXPECT_NE(first.id, uuid(2));
    action(picker, "New workspace…")->trigger();
    ASSERT_TRUE(session->editingGroup());
    EXPECT_NE(session->editingGroup()->id, first.id);  // a fresh identifier every time
    EXPECT_EQ(session->groups().size(), 2u);           // nothing stored yet

    action(picker, "Edit Shop…")->trigger();
    // The draft equals the stored workspace in full, so the editor starts from its name and keys
    // and saves under the same identifier.
    EXPECT_EQ(session->editingGroup(), session->groups()[0]);
    EXPECT_EQ(session->groupID(), uuid(1));  // editing switches nothing
}

TEST_F(PickerTest, LongAndOddNamesShowWholeInTheMenuAndCutInTheLabel) {
    const std::string name = "Customer portal & billing services for the northern region";
    session->setGroups({ProjectGroup(uuid(1), name, {"aaaa"}), ProjectGroup(uuid(2), "Shop", {"bbbb"})});
    session->setGroupID(uuid(1));
    ProjectPicker picker(*session);
    // There is no layout to give the picker its size here, and the size decides how much of the
    // title fits.
    picker.resize(picker.sizeHint());

    const QString shown = picker.shownTitle();
    // The name is plain ASCII, so its byte count equals its character count and the two sizes can
    // be compared.
    EXPECT_LT(shown.size(), qsizetype(name.size()));
    // The cut is made in the middle: the start and the end of the name remain, with an ellipsis
    // between them.
    EXPECT_TRUE(shown.startsWith("Cus")) << shown.toStdString();
    EXPECT_TRUE(shown.endsWith("ion")) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QChar(0x2026)));
    // "&" is shown, never taken for a mnemonic.
    ASSERT_TRUE(action(picker, PlainText::action(QString::fromStdString(name))));
    EXPECT_TRUE(action(picker, PlainText::action("Edit " + QString::fromStdString(name) + "…")));

    // Renamed: the same place in the list, the new name.
    std::vector<ProjectGroup> groups = session->groups();
    // Only the name changes. The identifier is kept, which is why the workspace stays active and
    // checked after the renaming.
    groups[0].name = "Portal";
    session->setGroups(groups);
    settle();
    // Row 0 is "All projects", so the first workspace is at index 1.
    EXPECT_EQ(items(picker)[1], (Item{"Portal", "checkmark"}));
    EXPECT_EQ(picker.shownTitle(), "Portal");
}

TEST_F(PickerTest, Screenshots) {
    twoGroups();
    for (bool dark : {false, true}) {
        Appearance::shared().force(dark);
        // Made anew for each appearance, and its brand and picker go with it at the end of the
        // pass.
        QWidget bar;
        bar.setAutoFillBackground(true);
        auto* layout = new QHBoxLayout(&bar);
        auto* brand = new Brand(&bar);
        layout->addWidget(brand);
        auto* picker = new ProjectPicker(*session, &bar);
        layout->addWidget(picker);
        layout->addStretch(1);
        bar.resize(420, 52);
        bar.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
        settle();
        settings_testing::shoot(bar, dark ? "workspace-picker-dark" : "workspace-picker-light");
        // The menu is a window of its own and wouldn't be in a picture of the bar, so it is opened
        // separately and drawn by itself.
        picker->list()->popup(picker->mapToGlobal(QPoint(0, picker->height())));
        settle();
        settings_testing::shoot(*picker->list(), dark ? "workspace-menu-dark" : "workspace-menu-light");
        picker->list()->hide();
    }
}

// ---- editor ---------------------------------------------------------------------------

}  // namespace

// Readable failures.
void PrintTo(const GroupEditor::Choice& choice, std::ostream* out) {
    *out << "{" << choice.id << ", " << choice.title.toStdString() << ", " << choice.detail.toStdString() << "}";
}

namespace {

class EditorTest : public WorkspacesTest {
protected:
    // Takes the draft by value, so edits stay in the editor until it saves. Each call points
    // `panels` at the newest editor's script; the editor owns it, so queue answers only while that
    // editor is alive.
    std::unique_ptr<GroupEditor> editor(ProjectGroup draft) {
        auto made = std::make_unique<GroupEditor>(*session, std::move(draft));
        auto owned = std::make_unique<FolderPanels>();
        panels = owned.get();
        made->setPanels(std::move(owned));
        return made;
    }
    // The identifier 50 is not among the stored workspaces, and that is what makes the editor
    // treat the draft as a new one.
    std::unique_ptr<GroupEditor> fresh() { return editor(ProjectGroup(uuid(50), "", {})); }

    static QStringList titles(const GroupEditor& view) {
        QStringList out;
        for (const ChoiceButton* row : view.rows()) out << row->title();
        return out;
    }
    // Finds a row by project key, since titles can be equal. The tests look a row up again at each
    // use, because the set of rows changes as keys are checked, unchecked or added.
    static ChoiceButton* row(const GroupEditor& view, const std::string& key) {
        for (ChoiceButton* r : view.rows())
            if (r->key() == key) return r;
        return nullptr;
    }

    FolderPanels* panels = nullptr;
};

TEST_F(EditorTest, ANewDraftWithNothingToOfferShowsTheEmptyState) {
    auto view = fresh();
    EXPECT_EQ(view->width(), 510);
    EXPECT_EQ(view->titleLabel()->text(), "New workspace");
    EXPECT_TRUE(view->subtitleLabel()->text().startsWith("Choose where requests start. "));
    EXPECT_TRUE(view->subtitleLabel()->wordWrap());
    EXPECT_EQ(view->nameField()->placeholderText(), "Workspace name");
    EXPECT_EQ(view->addButton()->label(), "Add folder…");
    EXPECT_EQ(view->addButton()->symbolName(), "folder.badge.plus");
    EXPECT_EQ(view->note()->text(),
              "Adding a folder maps source files, Git and Sail traces. Use Connect app to install the provider.");
    // isHidden() tells whether the editor itself hid the widget. isVisible() would be false for
    // everything here, as the editor is not shown.
    EXPECT_TRUE(view->list()->isHidden());
    EXPECT_FALSE(view->emptyState()->isHidden());
    EXPECT_EQ(view->emptyState()->height(), 175);
    EXPECT_EQ(view->emptyState()->accessibleName(), "No projects yet");
    EXPECT_EQ(view->emptyState()->accessibleDescription(), "Add an existing folder or connect a Laravel app first.");
    EXPECT_TRUE(view->deleteButton()->isHidden());
    EXPECT_EQ(view->saveButton()->label(), "Create workspace");
    // A new draft has neither a name nor a project, and saving needs both.
    EXPECT_FALSE(view->saveButton()->isEnabled());
    EXPECT_TRUE(view->notice()->isHidden());
}

TEST_F(EditorTest, AStoredDraftIsEditedAndCanBeDeleted) {
    twoGroups();
    auto view = editor(session->groups()[1]);
    EXPECT_TRUE(view->saved());
    EXPECT_EQ(view->titleLabel()->text(), "Edit workspace");
    EXPECT_EQ(view->nameField()->text(), "Back office");
    EXPECT_EQ(view->saveButton()->label(), "Save changes");
    EXPECT_TRUE(view->saveButton()->isEnabled());
    EXPECT_FALSE(view->deleteButton()->isHidden());
    EXPECT_EQ(view->deleteButton()->label(), "Delete workspace");
    EXPECT_EQ(view->deleteButton()->ink(), Color::failure);

    // The mode follows the session, not the moment the sheet opened.
    session->setGroups({session->groups()[0]});
    settle();
    EXPECT_EQ(view->titleLabel()->text(), "New workspace");
    EXPECT_EQ(view->saveButton()->label(), "Create workspace");
    EXPECT_TRUE(view->deleteButton()->isHidden());
}

TEST_F(EditorTest, TheNameIsCutToFortyFiveCharactersAsItIsTyped) {
    auto view = fresh();
    QLineEdit* field = view->nameField();

    // Fifty characters are typed and the last five must be dropped, from the field as well as from
    // the draft.
    QTest::keyClicks(field, QString(50, QLatin1Char('x')));
    EXPECT_EQ(field->text(), QString(45, QLatin1Char('x')));
    EXPECT_EQ(view->draft().name, std::string(45, 'x'));

    // Pasted: characters as the reader sees them, so a flag of two code points is one, and
    // spaces around the name count until it is saved.
    const QString flag = QString::fromUtf8("\U0001F1E9\U0001F1EA");
    field->clear();
    // Inserted in one go, as a paste would be: two spaces and 50 flags make 52 characters, so 45
    // leaves the spaces and 43 flags. A flag takes four UTF-16 units, so a limit counted in units
    // would cut far earlier.
    field->insert("  " + flag.repeated(50));
    EXPECT_EQ(field->text(), "  " + flag.repeated(43));
    EXPECT_EQ(TraceCore::Text::characters(view->draft().name), 45u);

    field->clear();
    field->insert(QString::fromUtf8("Caf\u00e9 \u00e9quipe"));  // short text stays as typed
    EXPECT_EQ(view->draft().name, "Caf\u00e9 \u00e9quipe");
}

TEST_F(EditorTest, SavingNeedsANameOfItsOwnAndAProject) {
    twoGroups();
    struct Case {
        QString name;
        Keys projects;
        // Whether this name together with these projects may be saved.
        bool allowed;
        // Whether the name clashes with another workspace. An empty name or a lack of projects
        // also stops saving, but without this notice.
        bool notice;
    };
    const std::vector<Case> cases{
        {"Storefront", {"aaaa"}, true, false},
        {"   ", {"aaaa"}, false, false},
        {"\n\t", {"aaaa"}, false, false},
        {"", {"aaaa"}, false, false},
        {"Storefront", {}, false, false},
        {"shop", {"aaaa"}, false, true},         // another workspace, in other letter case
        {"  SHOP \n", {"aaaa"}, false, true},    // and with spaces around the draft's name
        {"Back office", {"aaaa"}, true, false},  // its own stored name
        {"Shop floor", {"aaaa"}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        // The draft carries uuid(2), the stored "Back office". Its own name must therefore not
        // count as taken, while "Shop", which belongs to uuid(1), must.
        auto view = editor(ProjectGroup(uuid(2), "Back office", c.projects));
        view->nameField()->setText(c.name);
        EXPECT_EQ(view->canSave(), c.allowed);
        EXPECT_EQ(view->saveButton()->isEnabled(), c.allowed);
        EXPECT_EQ(view->duplicate(), c.notice);
        EXPECT_EQ(!view->notice()->isHidden(), c.notice);
        EXPECT_EQ(view->notice()->text(), "This name is already in use.");
        // Called directly, past the disabled button, so save() has to check the rules itself. For
        // a refused case the stored name must still be "Back office".
        view->save();  // refused unless allowed
        EXPECT_EQ(session->groups()[1].name, c.allowed ? GroupEditor::trimmed(c.name).toStdString() : "Back office");
        // Undoes a save that was allowed, so that each case meets the same two workspaces.
        session->setGroups({ProjectGroup(uuid(1), "Shop", {"aaaa"}), ProjectGroup(uuid(2), "Back office", {"bbbb"})});
    }
}

TEST_F(EditorTest, TheSheetIsAsTallAsItsContent) {
    twoGroups();
    auto view = editor(ProjectGroup(uuid(50), "", {"aaaa"}));
    // The height without the notice, against which the later heights are measured.
    const int plain = view->height();
    EXPECT_EQ(plain, view->sizeHint().height());
    view->nameField()->setText("shop");
    // "shop" clashes with the stored "Shop", so the notice appears and the sheet grows by the
    // notice's own height plus 16. "shops" is free again, and the sheet must shrink back to where
    // it was.
    EXPECT_EQ(view->height(), plain + view->notice()->sizeHint().height() + 16);
    view->nameField()->setText("shops");
    EXPECT_EQ(view->height(), plain);
}

TEST_F(EditorTest, OffersFoldersTrafficAndUnexplainedKeysInTitleOrder) {
    const QString shop = makeFolder("shop");
    const QString api = makeFolder("api");
    session->setProjects({shop, api});
    // Traces 1 and 2 share a key, so they make one row, named by the newer one. Trace 3 carries
    // the key of the shop folder, so it adds no row and its name "shop-web" isn't used. Trace 4
    // has only its application and gets the key "app:worker".
    live({
        {1, "storefront", std::nullopt, std::string("acme/storefront"), 0},
        {2, "Storefront", std::nullopt, std::string("acme/storefront"), 1e6},  // newer: names it
        {3, "shop-web", key(shop), std::nullopt, 2e6},                         // the folder wins
        {4, "worker", std::nullopt, std::nullopt, 3e6},
    });
    // "app:worker" is explained by the traffic above, while nothing explains the other key. It
    // still needs a row, or the user couldn't see or remove it.
    auto view = editor(ProjectGroup(uuid(50), "", {"ffff0000ffff0000", "app:worker"}));

    // A traffic row shows at most the first 12 characters of its key: "acme/storefront" becomes
    // "acme/storefr", while "app:worker", with 10, stays whole. Folder rows show the path instead.
    const std::vector<GroupEditor::Choice> expected{
        {"app:worker", "worker", "Recent traffic · app:worker"},
        {key(api), "api", api},
        {key(shop), "shop", shop},
        {"acme/storefront", "Storefront", "Recent traffic · acme/storefr"},
        {"ffff0000ffff0000", "Unmapped project", "ffff0000ffff0000"},
    };
    // Code points, not the locale: "Storefront" and "Unmapped project" after the lower-case ones.
    std::vector<GroupEditor::Choice> sorted = expected;
    // Sorts by the UTF-8 bytes of the title, which is code point order, and by key when titles are
    // equal. Capitals come before lower-case letters, so "Storefront" is ahead of "api".
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return std::pair(a.title.toUtf8(), a.id) < std::pair(b.title.toUtf8(), b.id);
    });
    EXPECT_EQ(view->choices(), sorted);
    EXPECT_EQ(titles(*view), (QStringList{"Storefront", "Unmapped project", "api", "shop", "worker"}));
    EXPECT_FALSE(view->list()->isHidden());
    EXPECT_TRUE(view->emptyState()->isHidden());
    EXPECT_EQ(view->list()->height(), 198);

    EXPECT_TRUE(row(*view, "app:worker")->isChecked());
    EXPECT_FALSE(row(*view, key(shop))->isChecked());
    EXPECT_EQ(row(*view, key(shop))->toolTip(), PlainText::tooltip(shop));

    // Checking and unchecking edits the draft; an unexplained key, once unchecked, has
    // nothing left to show it.
    row(*view, key(shop))->click();
    // A row's click changes the draft at once, whereas the list of rows is read only after
    // settle() below.
    EXPECT_TRUE(view->draft().projects.contains(key(shop)));
    row(*view, "ffff0000ffff0000")->click();
    EXPECT_FALSE(view->draft().projects.contains("ffff0000ffff0000"));
    settle();
    EXPECT_EQ(titles(*view), (QStringList{"Storefront", "api", "shop", "worker"}));

    // The whole live history, whatever the window shows or the active workspace holds.
    session->setGroups({ProjectGroup(uuid(1), "Other", {"nothing"})});
    // Makes a workspace active whose only key matches no trace here. If the editor took its
    // choices from the filtered view, the traffic rows would vanish.
    session->setGroupID(uuid(1));
    session->setExamples(TraceCore::History());
    settle();
    EXPECT_EQ(titles(*view), (QStringList{"Storefront", "api", "shop", "worker"}));
}

TEST_F(EditorTest, EqualTitlesAreOrderedByKey) {
    // b-shop comes before a-shop in the history, so the expected order can't arise from the order
    // of the traces.
    live({{1, "shop", std::nullopt, std::string("b-shop"), 0},
          {2, "shop", std::nullopt, std::string("a-shop"), 1e6},
          {3, "\u00c9cole", std::nullopt, std::string("e1"), 2e6},
          {4, "E\u0301cole", std::nullopt, std::string("e0"), 3e6}});
    auto view = fresh();
    std::vector<std::string> keys;
    for (const GroupEditor::Choice& choice : view->choices()) keys.push_back(choice.id);
    // Both spellings of "École" compose alike, so their keys decide; É sorts after s.
    EXPECT_EQ(keys, (std::vector<std::string>{"a-shop", "b-shop", "e0", "e1"}));
}

TEST_F(EditorTest, AddedFoldersStartCheckedAndAreRegisteredOnlyIfStillChecked) {
    const QString shop = makeFolder("shop");
    const QString api = makeFolder("api");
    const QString admin = makeFolder("admin");
    // A second path to the same folder. Picking the link must give the row, key and registration
    // of the folder it leads to.
    ASSERT_TRUE(QFile::link(shop, folder.filePath("shop-link")));
    auto view = editor(ProjectGroup(uuid(50), "Storefront", {}));

    // The link and the real folder come in separate answers, so the repeat has to be recognised
    // across two calls of add().
    panels->answers.push_back(QStringList{folder.filePath("shop-link"), api});
    panels->answers.push_back(QStringList{shop, admin});  // the same folder again, and one more
    panels->answers.push_back(std::nullopt);              // cancelled
    view->add();
    view->add();
    view->add();
    EXPECT_EQ(panels->asked, 3);
    // Resolved paths in the order they were added, with shop listed once although it was picked
    // twice.
    EXPECT_EQ(view->pending(), (QStringList{shop, api, admin}));
    EXPECT_EQ(view->draft().projects, (Keys{key(shop), key(api), key(admin)}));
    EXPECT_EQ(titles(*view), (QStringList{"admin", "api", "shop"}));
    EXPECT_TRUE(session->projects().isEmpty());  // nothing registered yet

    // Unchecking takes the key out of the draft. On saving, api must then be left out of the
    // registered folders as well as out of the workspace.
    row(*view, key(api))->click();  // unchecked again
    ASSERT_TRUE(view->saveButton()->isEnabled());
    view->saveButton()->click();
    EXPECT_EQ(session->projects(), (QStringList{shop, admin}));
    // The settings file must hold the same folders, so the registration outlasts the session.
    EXPECT_EQ(store().strings("projects"), (QStringList{shop, admin}));
    EXPECT_EQ(session->groups().back().projects, (Keys{key(shop), key(admin)}));
}

TEST_F(EditorTest, CreatingAppendsTheTrimmedWorkspaceAndMakesItActive) {
    twoGroups();
    session->setEditingGroup(ProjectGroup(uuid(50), "", {}));
    // Shows an opened trace instead of the live ones, so the test can see that creating a
    // workspace returns to them. The assertion that follows makes sure the draft is still there.
    session->setImported(TraceCore::Trace::build(spansOf(plain(7))));
    ASSERT_TRUE(session->editingGroup());
    auto view = editor(*session->editingGroup());
    view->nameField()->setText("  Storefront \n");
    // Adds a key directly, without a row to click, since no traffic or folder offers it.
    view->setIncluded("acme/storefront", true);
    ASSERT_TRUE(view->canSave());
    view->save();

    ASSERT_EQ(session->groups().size(), 3u);
    EXPECT_EQ(session->groups()[2], ProjectGroup(uuid(50), "Storefront", {"acme/storefront"}));
    EXPECT_EQ(session->groupID(), uuid(50));
    EXPECT_TRUE(session->isLive());
    EXPECT_FALSE(session->editingGroup());  // dismissed
    // Decodes what was written to the settings file and compares it with the session, which covers
    // the stored order as well as the names and keys. If nothing was stored, the decoder gets
    // empty data.
    EXPECT_EQ(TraceCore::decodeGroups(store().data("workspaces").value_or(QByteArray()).toStdString()),
              session->groups());

    // The draft is still valid, so the refusal has to come from the editor having been dismissed.
    // Without it, a quick second press of Return could save twice.
    view->save();  // once dismissed, nothing more happens
    EXPECT_EQ(session->groups().size(), 3u);
}

TEST_F(EditorTest, SavingAStoredWorkspaceKeepsItsPlace) {
    twoGroups();
    auto view = editor(session->groups()[0]);
    int dismissed = 0;
    // Replaces what the editor does when it closes with a counter, so the test can see that one
    // save dismisses it once.
    view->setDismiss([&] { ++dismissed; });
    view->nameField()->setText("Shop floor");
    view->setIncluded("cccc", true);
    view->save();
    // The first workspace is changed where it stands. Appending the new version, as for a new
    // workspace, would move it behind "Back office" in the menu.
    EXPECT_EQ(session->groups(), (std::vector<ProjectGroup>{ProjectGroup(uuid(1), "Shop floor", {"aaaa", "cccc"}),
                                                            ProjectGroup(uuid(2), "Back office", {"bbbb"})}));
    EXPECT_EQ(session->groupID(), uuid(1));
    EXPECT_EQ(dismissed, 1);
}

TEST_F(EditorTest, CancelChangesNothingInTheSession) {
    twoGroups();
    const QString shop = makeFolder("shop");
    session->setEditingGroup(session->groups()[1]);
    ASSERT_TRUE(session->editingGroup());
    auto view = editor(*session->editingGroup());
    panels->answers.push_back(QStringList{shop});
    // Leaves a folder waiting in the editor. Cancelling must drop it, and no folder may be
    // registered in the session.
    view->add();
    view->nameField()->setText("Renamed");
    view->cancelButton()->click();
    EXPECT_FALSE(session->editingGroup());
    EXPECT_TRUE(session->projects().isEmpty());
    EXPECT_EQ(session->groups()[1], ProjectGroup(uuid(2), "Back office", {"bbbb"}));
    EXPECT_EQ(session->groupID(), uuid(1));
}

TEST_F(EditorTest, EscapeCancelsAndReturnSavesWhenAllowed) {
    twoGroups();
    for (bool escape : {true, false}) {
        SCOPED_TRACE(escape ? "escape" : "return");
        // The draft already has a project, so the missing name is the one thing that keeps Return
        // from saving.
        session->setEditingGroup(ProjectGroup(uuid(50), "", {"aaaa"}));
        ASSERT_TRUE(session->editingGroup());
        auto view = editor(*session->editingGroup());
        view->show();
        view->activateWindow();
        // The keys are sent to the focused name field, and a widget gets the focus only in an
        // active window.
        ASSERT_TRUE(QTest::qWaitForWindowActive(view.get()));
        view->nameField()->setFocus();

        if (escape) {
            QTest::keyClicks(view->nameField(), "Storefront");
            QTest::keyClick(view->nameField(), Qt::Key_Escape);
            EXPECT_FALSE(session->editingGroup());
            EXPECT_EQ(session->groups().size(), 2u);
        } else {
            // Return has to obey the same rules as the button: with an empty name the editor stays
            // open, and the text typed next goes into the same draft.
            QTest::keyClick(view->nameField(), Qt::Key_Return);  // no name yet: refused
            EXPECT_TRUE(session->editingGroup());
            QTest::keyClicks(view->nameField(), "Storefront");
            QTest::keyClick(view->nameField(), Qt::Key_Return);
            EXPECT_FALSE(session->editingGroup());
            // Three, because the Escape pass before this one stored nothing and left the two
            // original workspaces.
            ASSERT_EQ(session->groups().size(), 3u);
            EXPECT_EQ(session->groups()[2].name, "Storefront");
        }
    }
}

TEST_F(EditorTest, DeletingAsksFirstAndLeavesAllProjectsActive) {
    twoGroups();
    const QString shop = makeFolder("shop");
    session->setProjects({shop});
    // Keeping comes first, since deleting removes the workspace that both passes work on.
    for (bool confirm : {false, true}) {
        SCOPED_TRACE(confirm ? "deleted" : "kept");
        // Shop is the active workspace, yet deleting Back office must still leave no workspace
        // active, as the confirmed pass checks.
        session->setEditingGroup(session->groups()[1]);  // not the active one
        ASSERT_TRUE(session->editingGroup());
        auto view = editor(*session->editingGroup());
        view->show();
        view->deleteButton()->click();
        EXPECT_TRUE(view->removing());
        // The click has returned with the question still open, so the alert doesn't block and the
        // test can inspect it and answer it.
        QMessageBox* alert = view->alert();
        ASSERT_TRUE(alert);
        EXPECT_TRUE(alert->isVisible());
        EXPECT_EQ(alert->windowTitle(), "Delete workspace?");
        EXPECT_EQ(alert->text(), "Project files, mappings and trace history will be kept.");
        EXPECT_TRUE(alert->informativeText().isEmpty());
        QPushButton* remove = nullptr;
        QPushButton* keep = nullptr;
        // The buttons are found by their text and their roles are checked separately, so a swapped
        // role shows up as a failure.
        for (QAbstractButton* b : alert->buttons()) {
            if (b->text() == "Delete") remove = qobject_cast<QPushButton*>(b);
            if (b->text() == "Cancel") keep = qobject_cast<QPushButton*>(b);
        }
        ASSERT_TRUE(remove && keep);
        EXPECT_EQ(alert->buttonRole(remove), QMessageBox::DestructiveRole);
        EXPECT_EQ(alert->buttonRole(keep), QMessageBox::RejectRole);

        (confirm ? remove : keep)->click();
        settle();
        EXPECT_FALSE(view->removing());
        // The editor must let go of the alert after either answer, so that asking again starts
        // with a new one.
        EXPECT_FALSE(view->alert());
        if (confirm) {
            EXPECT_EQ(session->groups(), (std::vector<ProjectGroup>{ProjectGroup(uuid(1), "Shop", {"aaaa"})}));
            EXPECT_FALSE(session->groupID());
            EXPECT_FALSE(session->editingGroup());
        } else {
            EXPECT_EQ(session->groups().size(), 2u);
            EXPECT_EQ(session->groupID(), uuid(1));
            EXPECT_TRUE(session->editingGroup());
        }
        // Checked after both answers: deleting a workspace removes only the grouping, and the
        // registered folder stays.
        EXPECT_EQ(session->projects(), QStringList{shop});
    }
}

TEST_F(EditorTest, Screenshots) {
    const QString shop = makeFolder("storefront");
    session->setProjects({shop, makeFolder("inventory-api")});
    session->setGroups({ProjectGroup(uuid(1), "Shop", {key(shop)})});
    live(
        {{1, "billing", std::nullopt, std::string("acme/billing"), 0}, {2, "worker", std::nullopt, std::nullopt, 1e6}});
    for (bool dark : {false, true}) {
        Appearance::shared().force(dark);
        // Has the identifier of the stored Shop, so the picture shows the form for editing. Its
        // extra billing key adds a checked traffic row next to the checked folder.
        auto view = editor(ProjectGroup(uuid(1), "Shop", {key(shop), "acme/billing"}));
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        settle();
        settings_testing::shoot(*view, dark ? "workspace-editor-dark" : "workspace-editor-light");

        auto empty = fresh();
        // "shop" is already taken by the stored workspace, so this picture also shows the notice
        // about a name in use.
        empty->nameField()->setText("shop");
        empty->show();
        settle();
        settings_testing::shoot(*empty, dark ? "workspace-editor-new-dark" : "workspace-editor-new-light");
    }
}

}  // namespace
