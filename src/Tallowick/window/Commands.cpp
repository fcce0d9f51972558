/*
 * Holds the command rows in one constant table and mirrors them as a list of QActions on the
 * window, row i belonging to action i. A triggered action finds its row by id, tests the row's
 * rule against the session and then runs it. Titles and enabled states flow the other way, read
 * from the session by update. The menus are filled by walking table and actions with the same
 * index, so the table's order decides both the menus and that pairing.
 */
#include "window/Commands.hpp"

#include <QAction>
#include <QMenu>
#include <QMenuBar>
#include <QWidget>

#include <array>
#include <stdexcept>

#include "TraceCore/Projects.hpp"
#include "TraceCore/Uuid.hpp"
#include "look/Shortcuts.hpp"
#include "shell/Refresh.hpp"

namespace {

QKeySequence keys(QKeyCombination combination) { return QKeySequence(combination); }

bool always(const Session&) { return true; }

QString text(const char* utf8) { return QString::fromUtf8(utf8); }

// Stores nothing but an empty group with a fresh random id as the one being edited; the main
// window answers that with its workspace editor sheet. An exception becomes the session's error
// text, which the window shows as an alert.
void newWorkspace(Session& session) {
    try {
        session.setEditingGroup(TraceCore::ProjectGroup(TraceCore::Uuid::random(), std::string(), {}));
    } catch (const std::exception& failure) {
        session.setError(QString::fromUtf8(failure.what()));
    }
}

// The toggle is guarded because in live mode it would switch to the samples instead of leaving
// them. The reset is the same call that "Clear Filters" makes.
void followLatest(Session& session) {
    if (!session.isLive()) session.toggleExamples();
    session.setPage(Page::traces);
    session.reset();
}

// Built on first use and kept until the process ends, so references and spans into it stay valid.
// The array size must match the number of rows: a row too few would leave an empty one whose null
// function pointers the Commands constructor would call.
const std::array<Command, 12>& table() {
    static const std::array<Command, 12> commands = {{
        {CommandId::connect, CommandMenu::file, keys(Qt::CTRL | Qt::Key_O), false,
         [](const Session&) { return text("Connect Laravel App…"); }, always,
         [](Session& s) { s.setSetup(true); }},
        {CommandId::openTrace, CommandMenu::file, keys(Qt::CTRL | Qt::SHIFT | Qt::Key_O), false,
         [](const Session&) { return text("Open Trace…"); }, always, [](Session& s) { s.openTrace(); }},
        {CommandId::copyReport, CommandMenu::file, keys(Qt::CTRL | Qt::SHIFT | Qt::Key_C), false,
         [](const Session&) { return text("Copy Performance Report"); }, traceShown,
         [](Session& s) { s.report(); }},
        {CommandId::exportRaw, CommandMenu::file, QKeySequence(), false,
         [](const Session&) { return text("Export Raw JSON…"); }, traceShown, [](Session& s) { s.save(Export::raw); }},
        {CommandId::exportTrace, CommandMenu::file, keys(Qt::CTRL | Qt::Key_S), false,
         [](const Session&) { return text("Export Trace…"); }, traceShown, [](Session& s) { s.save(Export::anonymised); }},

        {CommandId::pause, CommandMenu::capture, keys(Qt::CTRL | Qt::SHIFT | Qt::Key_P), false,
         [](const Session& s) { return s.paused() ? text("Resume Capture") : text("Pause Capture"); },
         [](const Session& s) { return !s.problem().has_value(); },
         [](Session& s) { s.setPaused(!s.paused()); }},
        {CommandId::investigate, CommandMenu::capture, keys(Qt::CTRL | Qt::Key_I), false,
         [](const Session&) { return text("Investigate Trace"); }, traceShown,
         [](Session& s) { s.setInvestigating(s.selected()); }},
        {CommandId::newWorkspace, CommandMenu::capture, keys(Qt::CTRL | Qt::SHIFT | Qt::Key_N), false,
         [](const Session&) { return text("New Workspace…"); }, always, newWorkspace},
        {CommandId::findTrace, CommandMenu::capture, Shortcut::findTrace(), false,
         [](const Session&) { return text("Find Trace"); }, always, [](Session& s) { s.setFocusSearch(true); }},
        {CommandId::followLatest, CommandMenu::capture, Shortcut::followLatest(), false,
         [](const Session&) { return text("Follow Latest Request"); }, always, followLatest},
        {CommandId::clearLive, CommandMenu::capture, Shortcut::clearLive(), false,
         [](const Session&) { return text("Clear Live Traces…"); },
         [](const Session& s) { return s.isLive() && !s.scoped().empty(); },
         [](Session& s) { s.setClearing(true); }},
        {CommandId::samples, CommandMenu::capture, keys(Qt::CTRL | Qt::SHIFT | Qt::Key_D), true,
         [](const Session& s) { return s.isLive() ? text("Explore Sample Traces") : text("Return to Live Traces"); },
         always, [](Session& s) { s.toggleExamples(); }},
    }};
    return commands;
}

}  // namespace

std::span<const Command> commandTable() { return table(); }

// Throws for an id without a row, where Commands::action returns null.
const Command& command(CommandId id) {
    for (const Command& c : table())
        if (c.id == id) return c;
    throw std::out_of_range("unknown command");
}

bool traceShown(const Session& session) { return session.page() == Page::traces && session.selected().has_value(); }

namespace Shortcut {
// Control-Command-S elsewhere; with Command as Ctrl here, Alt takes Control's place.
QKeySequence toggleSidebar() { return QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S); }
QKeySequence quit() { return QKeySequence(Qt::CTRL | Qt::Key_Q); }
}  // namespace Shortcut

// Actions and this object are children of the window, while the session is held by reference and
// must outlive them.
Commands::Commands(Session& session, QWidget& window) : QObject(&window), session_(session) {
    for (const Command& c : table()) {
        auto* action = new QAction(c.title(session_), &window);
        if (!c.shortcut.isEmpty()) action->setShortcut(c.shortcut);
        action->setShortcutContext(Qt::WindowShortcut);
        // Registers the action with the window itself, so its shortcut does not depend on a menu
        // being installed.
        window.addAction(action);
        const CommandId id = c.id;
        connect(action, &QAction::triggered, this, [this, id] {
            const Command& which = command(id);
            if (which.enabled(session_)) which.run(session_);
        });
        actions_.push_back(action);
    }
    // Comes after the loop because update indexes actions_ up to the table's size and needs every
    // action in place.
    refresh_ = new Refresh(session_, this, [this] { update(); });
    update();
}

void Commands::install(QMenuBar& bar, const std::function<void(QMenu&)>& fileExtras) {
    QMenu* file = bar.addMenu(QStringLiteral("File"));
    QMenu* capture = bar.addMenu(QStringLiteral("Capture"));
    const std::span<const Command> all = commandTable();
    // Rows 0 to 4 go to File and 5 to 11 to Capture, with one separator, before the samples row.
    for (std::size_t i = 0; i < all.size(); ++i) {
        QMenu* menu = all[i].menu == CommandMenu::file ? file : capture;
        if (all[i].dividerBefore) menu->addSeparator();
        menu->addAction(actions_[i]);
    }
    // The default argument is an empty function, and calling that would throw.
    if (fileExtras) fileExtras(*file);
}

QAction* Commands::action(CommandId id) const {
    const std::span<const Command> all = commandTable();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].id == id) return actions_[i];
    return nullptr;
}

// Titles are set again as well as states because some depend on the session: the pause row reads
// "Resume Capture" while capture is paused.
void Commands::update() {
    const std::span<const Command> all = commandTable();
    for (std::size_t i = 0; i < all.size(); ++i) {
        actions_[i]->setText(all[i].title(session_));
        actions_[i]->setEnabled(all[i].enabled(session_));
    }
}
