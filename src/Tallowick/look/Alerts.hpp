#pragma once
// The application's alerts: stock message boxes shaped once, the same way everywhere.
#include <QAbstractButton>
#include <QMessageBox>

namespace Alerts {

// The narrowest an alert's text column gets, in logical pixels: wide enough that a
// two-sentence message takes two or three lines and the title is not cut in the title bar.
inline constexpr int textWidth = 380;

// Shapes `box` after its texts and buttons are set: its texts stay plain (no markup, no
// links), its text column keeps `textWidth`, and `destructive` (if any) is drawn in the
// failure colour so that it stands apart from "Cancel". The button order is the platform's,
// which the roles given to addButton decide.
void shape(QMessageBox& box, QAbstractButton* destructive = nullptr);

}  // namespace Alerts
