/*
 * Checks the menu and shortcut commands against a real Session: their order, titles, keys, enabled
 * states and effects. Tests put the session into some state, let the Commands object refresh its
 * actions, then read or trigger them and look at the session again. The refresh runs either
 * directly through update() or from the event loop after a session change. Since QAction::trigger
 * does nothing on a disabled action, a test that triggers a command that depends on captured
 * traces has to refresh first.
 */
#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <functional>
#include <map>
#include <set>

#include "tests/Tallowick/shell/SessionSupport.hpp"
#include "window/Commands.hpp"
#include "look/Shortcuts.hpp"

using namespace testing_support;
using TraceCore::Uuid;

namespace {

// Members are built in the order declared, and Commands keeps working with the session and the
// window, so it must come after both and is destroyed before them. SetUp runs once all of them
// exist.
class CommandsTest : public ::testing::Test {
protected:
    void SetUp() override { forgetArchive(); }

    // Ids count from 1 and the time value grows by 1e6 per trace, so the highest id is the newest:
    // after captureLive(3) that is traceId(3).
    void captureLive(std::size_t count) {
        for (std::size_t i = 0; i < count; ++i)
            session->capture(trace(traceId(i + 1), 1, 1.7e15 + double(i) * 1e6), std::nullopt, Recency::older);
    }

    QTemporaryDir folder;
    std::unique_ptr<Session> session = makeSession(folder);
    QWidget window;
    Commands commands{*session, window};
};

// Enabled in every situation tested below, even with no trace at all.
const std::set<CommandId> always = {CommandId::connect,    CommandId::openTrace,    CommandId::newWorkspace,
                                    CommandId::findTrace,  CommandId::followLatest, CommandId::samples};
// These act on the trace on show, so they need the traces page and at least one trace left visible
// there. Live, sample and opened traces all count.
const std::set<CommandId> traceCommands = {CommandId::copyReport, CommandId::exportRaw, CommandId::exportTrace,
                                           CommandId::investigate};

// `base` is taken by value, so the shared constants stay unchanged while the sets are merged into
// the copy.
std::set<CommandId> with(std::set<CommandId> base, std::initializer_list<std::set<CommandId>> more) {
    for (const auto& set : more) base.insert(set.begin(), set.end());
    return base;
}

}  // namespace

TEST_F(CommandsTest, MenusHoldTheCommandsInOrder) {
    QMenuBar bar;
    commands.install(bar);
    ASSERT_EQ(bar.actions().size(), 2);
    EXPECT_EQ(bar.actions()[0]->text(), "File");
    EXPECT_EQ(bar.actions()[1]->text(), "Capture");
    QStringList file, capture;
    for (QAction* a : bar.actions()[0]->menu()->actions()) file << a->text();
    // Separators have no text, so they are written as a dash to pin their position. The File list
    // has no such mapping, and a separator there would show up as an empty entry and fail the
    // comparison.
    for (QAction* a : bar.actions()[1]->menu()->actions()) capture << (a->isSeparator() ? "—" : a->text());
    EXPECT_EQ(file, QStringList({"Connect Laravel App…", "Open Trace…", "Copy Performance Report",
                                 "Export Raw JSON…", "Export Trace…"}));
    EXPECT_EQ(capture, QStringList({"Pause Capture", "Investigate Trace", "New Workspace…", "Find Trace",
                                    "Follow Latest Request", "Clear Live Traces…", "—",
                                    "Explore Sample Traces"}));
}

TEST_F(CommandsTest, ShortcutsAreCtrlForCommandAndNeverATextEditingKey) {
    // Lists a key for each command. The lookup uses at(), which throws on an id that isn't here,
    // so a command added to the table needs an entry too, empty if it has no shortcut.
    const std::map<CommandId, QString> expected = {
        {CommandId::connect, "Ctrl+O"},         {CommandId::openTrace, "Ctrl+Shift+O"},
        {CommandId::copyReport, "Ctrl+Shift+C"}, {CommandId::exportRaw, ""},
        {CommandId::exportTrace, "Ctrl+S"},     {CommandId::pause, "Ctrl+Shift+P"},
        {CommandId::investigate, "Ctrl+I"},     {CommandId::newWorkspace, "Ctrl+Shift+N"},
        {CommandId::findTrace, "Ctrl+F"},       {CommandId::followLatest, "Ctrl+L"},
        {CommandId::clearLive, "Ctrl+Shift+K"}, {CommandId::samples, "Ctrl+Shift+D"},
    };
    for (const Command& c : commandTable()) {
        EXPECT_EQ(c.shortcut.toString(QKeySequence::PortableText), expected.at(c.id)) << int(c.id);
        // The table and the live action are compared separately, since a correct table doesn't
        // prove that the key reached the action.
        EXPECT_EQ(commands.action(c.id)->shortcut(), c.shortcut);
    }

    // The keys a focused text field takes for itself, on every keyboard scheme of this
    // desktop: the standard editing keys, and the Emacs-style line keys of X11.
    std::set<QKeySequence> editing = {QKeySequence(Qt::CTRL | Qt::Key_K), QKeySequence(Qt::CTRL | Qt::Key_U),
                                      QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A)};
    for (QKeySequence::StandardKey key :
         {QKeySequence::Copy, QKeySequence::Cut, QKeySequence::Paste, QKeySequence::Undo, QKeySequence::Redo,
          QKeySequence::SelectAll, QKeySequence::Delete, QKeySequence::DeleteStartOfWord,
          QKeySequence::DeleteEndOfWord, QKeySequence::DeleteEndOfLine, QKeySequence::DeleteCompleteLine,
          QKeySequence::Deselect, QKeySequence::Backspace, QKeySequence::MoveToStartOfLine,
          QKeySequence::MoveToEndOfLine, QKeySequence::SelectStartOfLine, QKeySequence::SelectEndOfLine})
        for (const QKeySequence& keys : QKeySequence::keyBindings(key)) editing.insert(keys);

    std::set<QKeySequence> seen;
    // Starts with the shortcuts that live outside the command table, so a clash between those and
    // a command is found too. Commands without a key are left out, because two empty sequences
    // would count as a duplicate.
    std::vector<QKeySequence> all = {Shortcut::toggleSidebar(), Shortcut::settings(), Shortcut::quit()};
    for (const Command& c : commandTable())
        if (!c.shortcut.isEmpty()) all.push_back(c.shortcut);
    for (const QKeySequence& keys : all) {
        EXPECT_FALSE(editing.count(keys)) << keys.toString().toStdString();
        // insert() reports false in `second` when the key is already in the set, which is how a
        // key used twice shows up.
        EXPECT_TRUE(seen.insert(keys).second) << "used twice: " << keys.toString().toStdString();
    }
    EXPECT_EQ(Shortcut::toggleSidebar().toString(QKeySequence::PortableText), "Ctrl+Alt+S");
}

TEST_F(CommandsTest, EnablingFollowsTheSession) {
    const Uuid shop = Uuid::parse("5D2E5C4A-1B8E-4F9B-9C51-6F1E0F2A7B10").value();
    // `arrange` changes a session that already holds three traces, or none if `traces` is false;
    // `enabled` is the complete set expected afterwards, so a command that is wrongly enabled
    // fails as well as a missing one.
    struct Case {
        const char* situation;
        std::function<void(Session&)> arrange;
        std::set<CommandId> enabled;
        bool traces = true;
    };
    // Pause drops out only when the receiver has failed. Clearing needs live traces in the current
    // workspace and is off while samples or an opened trace are shown, but a search that hides
    // every trace or a move to another page doesn't affect it.
    const std::vector<Case> cases = {
        {"no traces", [](Session&) {}, with(always, {{CommandId::pause}}), false},
        {"live traces on the traces page", [](Session&) {},
         with(always, {traceCommands, {CommandId::pause, CommandId::clearLive}})},
        {"live traces on the overview page", [](Session& s) { s.setPage(Page::overview); },
         with(always, {{CommandId::pause, CommandId::clearLive}})},
        {"a search that hides every trace", [](Session& s) { s.setSearch("nothing like this"); },
         with(always, {{CommandId::pause, CommandId::clearLive}})},
        {"sample traces shown", [](Session& s) { s.toggleExamples(); },
         with(always, {traceCommands, {CommandId::pause}})},
        {"an opened trace shown", [](Session& s) { s.setImported(s.live().traces().front()); },
         with(always, {traceCommands, {CommandId::pause}})},
        {"paused", [](Session& s) { s.setPaused(true); },
         with(always, {traceCommands, {CommandId::pause, CommandId::clearLive}})},
        {"the receiver failed", [](Session& s) { s.setProblem(QStringLiteral("Address already in use")); },
         with(always, {traceCommands, {CommandId::clearLive}})},
        {"a workspace without live traces",
         [&](Session& s) {
             // The group contains only a project that no captured trace belongs to, so the three
             // traces exist but none falls within the workspace.
             s.setGroups({TraceCore::ProjectGroup(shop, "Shop", {"nothing-captured"})});
             s.setGroupID(shop);
         },
         with(always, {{CommandId::pause}})},
    };
    for (const Case& c : cases) {
        // Each case gets its own folder, session, window and commands, so a pause, search or group
        // set by one can't leak into the next.
        QTemporaryDir own;
        const std::unique_ptr<Session> state = makeSession(own);
        QWidget frame;
        Commands fresh(*state, frame);
        if (c.traces)
            for (unsigned long long n = 1; n <= 3; ++n)
                state->capture(trace(traceId(n), 1, 1.7e15 + double(n) * 1e6), std::nullopt, Recency::older);
        // Runs after the capture because one of the cases opens the first live trace.
        c.arrange(*state);
        // Refreshes directly, so the result doesn't depend on when the event loop would have done
        // it.
        fresh.update();
        std::set<CommandId> got;
        for (const Command& command : commandTable())
            if (fresh.action(command.id)->isEnabled()) got.insert(command.id);
        // Checks the actions as refreshed; the loop below asks each command's own enabled() about
        // the same session, so the two can't drift apart.
        EXPECT_EQ(got, c.enabled) << c.situation;
        for (const Command& command : commandTable())
            EXPECT_EQ(command.enabled(*state), c.enabled.count(command.id) == 1) << c.situation;
    }
}

// Titles are the initial ones until update() runs. The pause action is a toggle: triggered while
// paused, it resumes.
TEST_F(CommandsTest, TitlesFollowPauseAndMode) {
    EXPECT_EQ(commands.action(CommandId::pause)->text(), "Pause Capture");
    EXPECT_EQ(commands.action(CommandId::samples)->text(), "Explore Sample Traces");
    session->setPaused(true);
    session->toggleExamples();
    commands.update();
    EXPECT_EQ(commands.action(CommandId::pause)->text(), "Resume Capture");
    EXPECT_EQ(commands.action(CommandId::samples)->text(), "Return to Live Traces");
    commands.action(CommandId::pause)->trigger();
    EXPECT_FALSE(session->paused());
}

// Never calls update(): the session's change alone must lead to a refresh, which is deferred, so
// events are processed after each step.
TEST_F(CommandsTest, EnabledStatesAreRecomputedAfterEveryChange) {
    captureLive(1);
    QCoreApplication::processEvents();
    EXPECT_TRUE(commands.action(CommandId::investigate)->isEnabled());
    session->setPage(Page::queries);
    QCoreApplication::processEvents();
    EXPECT_FALSE(commands.action(CommandId::investigate)->isEnabled());
}

// The action is still enabled when triggered, so its handler really runs. It has to check the
// session again at that moment rather than rely on the last refresh.
TEST_F(CommandsTest, AStaleEnabledStateRunsNothing) {
    captureLive(1);
    commands.update();
    // The page changes and the action fires before any refresh could run.
    session->setPage(Page::overview);
    commands.action(CommandId::investigate)->trigger();
    EXPECT_FALSE(session->investigating());
}

TEST_F(CommandsTest, ActionsSetTheirSessionMembers) {
    captureLive(2);
    // Without this refresh the clear and investigate actions would still be disabled from when the
    // session was empty, and triggering them would do nothing.
    commands.update();
    commands.action(CommandId::connect)->trigger();
    EXPECT_TRUE(session->setup());
    commands.action(CommandId::findTrace)->trigger();
    EXPECT_TRUE(session->focusSearch());
    // Only raises the request to clear. The traces are still there, which is why investigating the
    // selected one works right after it.
    commands.action(CommandId::clearLive)->trigger();
    EXPECT_TRUE(session->clearing());
    commands.action(CommandId::investigate)->trigger();
    ASSERT_TRUE(session->investigating());
    EXPECT_EQ(maybeId(session->investigating()), maybeId(session->selected()));

    // Opens a blank draft, with no name and no projects. Triggering it again must start another
    // draft with a new id, not reuse the first.
    commands.action(CommandId::newWorkspace)->trigger();
    ASSERT_TRUE(session->editingGroup());
    const Uuid first = session->editingGroup()->id;
    EXPECT_EQ(session->editingGroup()->name, "");
    EXPECT_TRUE(session->editingGroup()->projects.empty());
    commands.action(CommandId::newWorkspace)->trigger();
    ASSERT_TRUE(session->editingGroup());
    EXPECT_NE(session->editingGroup()->id, first);
}

TEST_F(CommandsTest, FollowLatestReturnsToLiveAndSelectsTheNewest) {
    captureLive(3);
    // Moves the session away from the latest request in every way the command has to undo: an
    // older trace selected, a search, the samples and another page.
    session->setSelection(traceId(1));
    session->setSearch("GET");
    session->toggleExamples();
    session->setPage(Page::map);
    commands.update();
    commands.action(CommandId::followLatest)->trigger();
    EXPECT_TRUE(session->isLive());
    EXPECT_EQ(session->page(), Page::traces);
    // selection() is the explicit choice and must be empty, while selected() still yields a trace,
    // the newest one. Selecting traceId(3) explicitly would fail here.
    EXPECT_FALSE(session->selection());
    EXPECT_EQ(session->search(), "");
    ASSERT_TRUE(session->selected());
    EXPECT_EQ(session->selected()->id(), traceId(3));
}
