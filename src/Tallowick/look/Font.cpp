#include "look/Font.hpp"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <algorithm>
#include <cmath>

namespace {

// Sizes are logical pixels. Whole sizes are set as pixels; a fractional one (10.5) goes
// through the point size at the screen's logical resolution, since pixel sizes are whole.
void setSize(QFont& font, double size) {
    if (size == std::floor(size)) {
        font.setPixelSize(std::max(1, static_cast<int>(size)));
        return;
    }
    double dpi = 96;
    if (auto* screen = QGuiApplication::primaryScreen()) dpi = screen->logicalDotsPerInchY();
    font.setPointSizeF(size * 72.0 / dpi);
}

QFont make(QFontDatabase::SystemFont which, double size, QFont::Weight weight) {
    QFont font = QFontDatabase::systemFont(which);
    setSize(font, size);
    font.setWeight(weight);
    if (which == QFontDatabase::FixedFont) font.setStyleHint(QFont::Monospace);
    return font;
}

}  // namespace

QFont Font::system(double size, QFont::Weight weight) { return make(QFontDatabase::GeneralFont, size, weight); }
QFont Font::monospaced(double size, QFont::Weight weight) { return make(QFontDatabase::FixedFont, size, weight); }
bool Font::equalDigits(const QFont& font) {
    const QFontMetricsF metrics(font);
    const double zero = metrics.horizontalAdvance(QLatin1Char('0'));
    for (char digit = '1'; digit <= '9'; ++digit)
        if (std::abs(metrics.horizontalAdvance(QLatin1Char(digit)) - zero) > 0.01) return false;
    return true;
}

QFont Font::digits(double size, QFont::Weight weight) {
    QFont font = system(size, weight);
    // Asked once per family: the answer does not change with size or weight in practice.
    static QString checked;
    static bool equal = false;
    if (font.family() != checked) {
        checked = font.family();
        equal = equalDigits(system(13));
    }
    return equal ? font : monospaced(size, weight);
}

QFont Font::body() { return system(13); }
QFont Font::callout() { return system(12); }
QFont Font::headline() { return system(13, QFont::DemiBold); }
QFont Font::title3() { return system(15); }
QFont Font::caption() { return system(10); }

QFont tracked(QFont font, double spacing) {
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return font;
}
