#pragma once
// The keyboard shortcuts of the menu commands that views name in their help texts and
// hints. The commands own the shortcuts; views only show them, in this desktop's own
// notation ("Ctrl+L").
#include <QKeySequence>
#include <QString>

namespace Shortcut {

inline QKeySequence findTrace() { return QKeySequence(Qt::CTRL | Qt::Key_F); }
inline QKeySequence followLatest() { return QKeySequence(Qt::CTRL | Qt::Key_L); }
// Ctrl+K alone deletes to the end of the line in this desktop's text fields (the search
// field among them), so clearing takes Shift as well.
inline QKeySequence clearLive() { return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_K); }
inline QKeySequence settings() { return QKeySequence(Qt::CTRL | Qt::Key_Comma); }

inline QString native(const QKeySequence& keys) { return keys.toString(QKeySequence::NativeText); }

// A help text with its shortcut in parentheses: "Follow latest (Ctrl+L)".
inline QString help(const QString& text, const QKeySequence& keys) {
    return text + QStringLiteral(" (") + native(keys) + QLatin1Char(')');
}

}  // namespace Shortcut
