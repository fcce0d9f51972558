// The application's button, painted by hand so it looks the same on every desktop style.
#include "look/SoftButton.hpp"

#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

#include "look/Appearance.hpp"
#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/Symbols.hpp"

namespace {

// With the mark's middle capsule, the only colour values outside the palette: the
// prominent button's face.
constexpr Ink prominentFill = Color::ink(0xF2F2F2, 0x475BD1);
constexpr Ink prominentLabel = Color::ink(0x0A0A0A, 0xFFFFFF);

// Enters only the size hint: paintEvent() centres the content, so this much room appears on both
// sides at the hinted width.
constexpr double buttonPadding = 12;
constexpr double buttonRadius = 8;
constexpr double symbolGap = 6;

QColor withOpacity(QColor colour, double opacity) {
    colour.setAlphaF(static_cast<float>(opacity));
    return colour;
}

QFont buttonFont() { return Font::system(12, QFont::DemiBold); }

// Adds `shift` (of full scale) to the colour channels of every pixel, in proportion to its
// coverage, as a brightness adjustment of a whole layer does.
void brighten(QImage& image, double shift) {
    if (shift == 0) return;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            QRgb pixel = line[x];
            int alpha = qAlpha(pixel);
            // A pixel without coverage stays fully transparent, so the corners outside the shape
            // do not change.
            if (alpha == 0) continue;
            // The pixels are premultiplied, so the shift is scaled by alpha: -0.07 takes 18 from
            // an opaque pixel and 9 from one with alpha 128.
            int delta = static_cast<int>(std::lround(shift * alpha));
            // A premultiplied channel may not exceed its alpha, hence that upper bound: 242
            // brightened by 15 stops at 255.
            auto channel = [&](int value) { return std::clamp(value + delta, 0, alpha); };
            line[x] = qRgba(channel(qRed(pixel)), channel(qGreen(pixel)), channel(qBlue(pixel)), alpha);
        }
    }
}

}  // namespace

SoftButton::SoftButton(const QString& label, bool prominent, Ink tint, QWidget* parent)
    : PaintedButton(parent), prominent_(prominent), tint_(tint) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::ArrowCursor);
    setLabel(label);
}

// An empty name removes the symbol. The symbol takes part in the width, so the layout has to ask
// for the size again.
void SoftButton::setSymbol(const QString& name) {
    symbol_ = name;
    updateGeometry();
    update();
}

void SoftButton::setProminent(bool prominent) {
    prominent_ = prominent;
    updateGeometry();
    update();
}

// The tint changes no measurement, so a repaint is enough.
void SoftButton::setTint(Ink tint) {
    tint_ = tint;
    update();
}

// Depends on its arguments alone, so a state can be examined without a widget. Pressed wins over
// hovering for a prominent button's brightness; a plain one keeps its hover colours and darkens on
// top of them. Disabling changes only the opacity.
SoftButton::Face SoftButton::face(bool prominent, const QColor& tint, bool hovering, bool pressed, bool enabled,
                                  bool dark) {
    Face face;
    if (prominent) {
        face.label = prominentLabel.resolve(dark);
        face.fill = prominentFill.resolve(dark);
        face.outline = withOpacity(Qt::white, 0.16);
        face.brightness = pressed ? -0.07 : hovering ? 0.06 : 0;
        face.height = 32;
    } else {
        face.label = hovering ? tint : Color::bodyInk.resolve(dark);
        face.fill = hovering ? withOpacity(tint, 0.1) : Color::raised.resolve(dark);
        face.outline = hovering ? withOpacity(tint, 0.45) : Color::rule.resolve(dark);
        face.brightness = pressed ? -0.07 : 0;
        face.height = 28;
    }
    face.opacity = enabled ? 1.0 : 0.45;
    return face;
}

// Rounds up so a fractional text width is not cut: a 50.3 wide label without a symbol gives 74.3,
// hence 75. The heights repeat those in face() and must change together with them.
QSize SoftButton::sizeHint() const {
    QFontMetricsF metrics(buttonFont());
    double width = 2 * buttonPadding + metrics.horizontalAdvance(label());
    if (!symbol_.isEmpty()) width += symbolSize(12) + (label().isEmpty() ? 0 : symbolGap);
    return {static_cast<int>(std::ceil(width)), prominent_ ? 32 : 28};
}

// Draws everything into an image first, so that brightness and opacity act on the finished button
// as a whole. Fading each shape separately would let the fill show through the outline and label.
void SoftButton::paintEvent(QPaintEvent*) {
    Face f = face(prominent_, tint_.color(), hovering(), isDown(), isEnabled(), Appearance::shared().dark());
    double ratio = devicePixelRatioF();
    // The image is sized in device pixels, 150 × 42 for a 100 × 28 button at ratio 1.5; the ratio
    // set on it next lets the drawing below keep logical coordinates.
    QImage layer((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    layer.fill(Qt::transparent);
    {
        // This painter must end with its block, before brighten() writes to the same pixels.
        QPainter painter(&layer);
        painter.setRenderHint(QPainter::Antialiasing);
        QRectF area = QRectF(rect());
        QPainterPath shape;
        shape.addRoundedRect(area, buttonRadius, buttonRadius);
        painter.fillPath(shape, f.fill);
        // A 1-pt line inside the shape: the shape inset by half the line.
        QPen outline(f.outline, 1.0, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
        outline.setMiterLimit(10);
        painter.setPen(outline);
        painter.setBrush(Qt::NoBrush);
        QRectF inset = area.adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(inset, buttonRadius - 0.5, buttonRadius - 0.5);

        QFont font = buttonFont();
        QFontMetricsF metrics(font);
        double content = metrics.horizontalAdvance(label());
        double icon = symbol_.isEmpty() ? 0 : symbolSize(12);
        if (icon > 0) content += icon + (label().isEmpty() ? 0 : symbolGap);
        // Symbol, gap and label are centred as one run: 60 of content in a width of 100 starts at
        // 20.
        double x = (area.width() - content) / 2;
        if (icon > 0) {
            drawSymbol(painter, QRectF(x, (area.height() - icon) / 2, icon, icon), symbol_, f.label, QFont::DemiBold);
            x += icon + symbolGap;
        }
        painter.setFont(font);
        painter.setPen(f.label);
        painter.drawText(QRectF(x, 0, area.width() - x, area.height()), Qt::AlignLeft | Qt::AlignVCenter, label());

        // Drawn into the layer, so the ring is brightened and faded along with the face.
        paintFocusRing(painter, area.adjusted(1, 1, -1, -1), buttonRadius - 1, 2, 0.7);
    }
    brighten(layer, f.brightness);
    QPainter painter(this);
    painter.setOpacity(f.opacity);
    painter.drawImage(QPointF(0, 0), layer);
}
