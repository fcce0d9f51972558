#pragma once
// The menu commands of the main window: the File menu's five trace commands and the
// Capture menu, each with its title, shortcut, enabling rule and action as one row of a
// table. The enabled states are recomputed after every change of the session, and every
// action checks its rule again when it fires, so a stale state never runs a command.
#include <QKeySequence>
#include <QObject>
#include <QString>

#include <functional>
#include <span>
#include <vector>

#include "shell/Navigation.hpp"

class Session;
class QAction;
class QMenu;
class QMenuBar;
class QWidget;
class Refresh;

enum class CommandId {
    connect,
    openTrace,
    copyReport,
    exportRaw,
    exportTrace,
    pause,
    investigate,
    newWorkspace,
    findTrace,
    followLatest,
    clearLive,
    samples,
};

enum class CommandMenu { file, capture };

struct Command {
    CommandId id;
    CommandMenu menu;
    QKeySequence shortcut;  // empty for none
    bool dividerBefore;
    QString (*title)(const Session&);
    bool (*enabled)(const Session&);
    void (*run)(Session&);
};

// Every command, in menu order.
std::span<const Command> commandTable();
const Command& command(CommandId id);

// The traces page shows a trace: what the report, export and investigate commands need.
bool traceShown(const Session& session);

namespace Shortcut {
// Shortcuts that belong to no menu command but to the window and its toolbar.
QKeySequence toggleSidebar();
QKeySequence quit();
}  // namespace Shortcut

class Commands : public QObject {
    Q_OBJECT
public:
    // The actions live as children of `window`, so their shortcuts work in it.
    Commands(Session& session, QWidget& window);

    // Adds the File and Capture menus. `fileExtras` is given the File menu after its five
    // commands, for the entries the application adds there (settings, close, quit).
    void install(QMenuBar& bar, const std::function<void(QMenu&)>& fileExtras = {});

    QAction* action(CommandId id) const;
    // Recomputes every title and enabled state from the session now.
    void update();

private:
    Session& session_;
    std::vector<QAction*> actions_;  // in table order
    Refresh* refresh_ = nullptr;
};
