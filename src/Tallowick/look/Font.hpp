#pragma once
// Fonts: the desktop's general font for text, its fixed font for the monospaced design
// and monospaced digits. Sizes are in points, taken as logical pixels.
#include <QFont>

namespace Font {

QFont system(double size, QFont::Weight weight = QFont::Normal);
QFont monospaced(double size, QFont::Weight weight = QFont::Normal);

// Text styles.
QFont body();      // 13
QFont callout();   // 12
QFont headline();  // 13 semibold
QFont title3();    // 15
QFont caption();   // 10

}  // namespace Font

// A font with letter spacing, in points.
QFont tracked(QFont font, double spacing);
