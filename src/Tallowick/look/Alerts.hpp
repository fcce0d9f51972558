#pragma once
// The application's alerts: stock message boxes made and shaped one way everywhere, and
// the dialog marks every alert and sheet gives the window manager.
#include <QAbstractButton>
#include <QMessageBox>
#include <QString>

class QWidget;

namespace Alerts {

// The narrowest an alert's text column gets, in logical pixels: wide enough that a
// two-sentence message takes two or three lines and the title is not cut in the title bar.
inline constexpr int textWidth = 380;

// A window-modal warning over `parent`: its title once, in its title bar, and the message
// as its text (the title repeated as a first line of the text said nothing new).
QMessageBox* make(QWidget* parent, const QString& title, const QString& message);

// Shapes `box` after its texts and buttons are set: its texts stay plain (no markup, no
// links), its text column keeps `textWidth`, it is marked as a dialog, and `destructive`
// (if any) is drawn in the failure colour so that it stands apart from "Cancel". The
// button order is the platform's, which the roles given to addButton decide.
void shape(QMessageBox& box, QAbstractButton* destructive = nullptr);

// Marks a top-level `window` as a dialog to the window manager, with a title and a close
// button but no minimise or maximise button: an alert or a sheet belongs to its window
// and goes only by its own answer. Call before it is first shown.
void asDialog(QWidget& window);

}  // namespace Alerts
