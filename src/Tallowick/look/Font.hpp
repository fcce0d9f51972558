#pragma once
// Fonts: the desktop's general font for text and for digits of equal width, its fixed
// font for the monospaced design. Sizes are in points, taken as logical pixels.
#include <QFont>

namespace Font {

QFont system(double size, QFont::Weight weight = QFont::Normal);
QFont monospaced(double size, QFont::Weight weight = QFont::Normal);
// The system font where a text wants digits of equal width (durations, counts, times):
// the general font itself when its ten digits share one advance, as the desktop's usual
// sans fonts (DejaVu Sans, Noto Sans, Cantarell) draw them; otherwise the fixed font.
QFont digits(double size, QFont::Weight weight = QFont::Normal);
// Whether the ten digits of a font share one advance.
bool equalDigits(const QFont& font);

// Text styles.
QFont body();      // 13
QFont callout();   // 12
QFont headline();  // 13 semibold
QFont title3();    // 15
QFont caption();   // 10

}  // namespace Font

// A font with letter spacing, in points.
QFont tracked(QFont font, double spacing);
