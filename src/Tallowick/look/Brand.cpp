#include "look/Brand.hpp"

#include <QPainter>
#include <algorithm>
#include <cmath>

#include "look/Color.hpp"
#include "look/Font.hpp"

namespace {

// With the prominent button's face, the only colour value outside the palette.
constexpr Ink brandMiddle = Color::ink(0x98A8FF, 0x4356CA);

constexpr double markWidth = 26;
constexpr double brandGap = 8;
constexpr double capsuleHeight = 4;
constexpr double capsuleGap = 2.5;
const QString productWord = QStringLiteral("Tallowick");

QFont brandFont() { return Font::system(15, QFont::DemiBold); }

}  // namespace

Brand::Brand(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(productWord);
}

QSize Brand::sizeHint() const {
    QFontMetricsF metrics(brandFont());
    double width = markWidth + brandGap + metrics.horizontalAdvance(productWord);
    double height = std::max(3 * capsuleHeight + 2 * capsuleGap, metrics.height());
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height))};
}

void Brand::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // The stack is as wide as its widest capsule, centred in the mark's frame, capsules
    // aligned to its trailing edge; the first is shifted left without moving the others.
    constexpr double stackWidth = 19;
    const double trailing = (markWidth + stackWidth) / 2;
    const double stackHeight = 3 * capsuleHeight + 2 * capsuleGap;
    double y = (height() - stackHeight) / 2;
    struct Capsule {
        double width;
        Ink colour;
        double offset;
    };
    const Capsule capsules[] = {{19, Color::ocean, -4}, {17, brandMiddle, 0}, {12, Color::honey, 0}};
    for (const Capsule& capsule : capsules) {
        painter.setBrush(capsule.colour.color());
        QRectF shape(trailing - capsule.width + capsule.offset, y, capsule.width, capsuleHeight);
        painter.drawRoundedRect(shape, capsuleHeight / 2, capsuleHeight / 2);
        y += capsuleHeight + capsuleGap;
    }
    painter.setFont(brandFont());
    painter.setPen(Color::titleInk.color());
    painter.drawText(QRectF(markWidth + brandGap, 0, width() - markWidth - brandGap, height()),
                     Qt::AlignLeft | Qt::AlignVCenter, productWord);
}
