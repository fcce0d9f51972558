// The shared controls, painted by hand so they look the same on every desktop style.
#include <QEnterEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <algorithm>
#include <cmath>

#include "look/Style.hpp"

namespace {

// The only colour values outside the palette: the middle capsule of the mark and the
// prominent button's face.
constexpr Ink brandMiddle = Color::ink(0x98A8FF, 0x4356CA);
constexpr Ink prominentFill = Color::ink(0xF2F2F2, 0x475BD1);
constexpr Ink prominentLabel = Color::ink(0x0A0A0A, 0xFFFFFF);

constexpr double buttonPadding = 12;
constexpr double buttonRadius = 8;
constexpr double symbolGap = 6;

// Replaces the alpha instead of scaling it, and does not clamp, so callers pass 0 to 1.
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
        // The cast needs an image with 32-bit QRgb pixels, and the clamp below needs them
        // premultiplied; the layer that paintEvent builds is both. The walk covers device pixels,
        // not logical ones.
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            QRgb pixel = line[x];
            int alpha = qAlpha(pixel);
            if (alpha == 0) continue;
            // A premultiplied channel can't exceed its alpha, so the shift is scaled by alpha and
            // the result held within 0 to alpha. With 0.06, an opaque pixel gains 15 (15.3
            // rounded) and one at alpha 128 gains 8, which keeps antialiased edges in step with
            // the face.
            int delta = static_cast<int>(std::lround(shift * alpha));
            auto channel = [&](int value) { return std::clamp(value + delta, 0, alpha); };
            line[x] = qRgba(channel(qRed(pixel)), channel(qGreen(pixel)), channel(qBlue(pixel)), alpha);
        }
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------
// SoftButton

SoftButton::SoftButton(const QString& label, bool prominent, Ink tint, QWidget* parent)
    : QAbstractButton(parent), prominent_(prominent), tint_(tint) {
    // The button joins the Tab order, but a click doesn't take focus from the widget that has it.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCursor(Qt::ArrowCursor);
    setLabel(label);
}

void SoftButton::setLabel(const QString& label) {
    label_ = label;
    setAccessibleName(label);
    updateGeometry();
    update();
}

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

void SoftButton::setTint(Ink tint) {
    tint_ = tint;
    update();
}

// Works from its arguments alone, so a state can be computed without a widget. The tint comes
// already resolved while the other colours are picked by dark, so both have to come from the same
// appearance. Pressed wins over hovering for brightness; a plain button shows hovering through its
// tint instead.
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
        // sizeHint repeats the two heights as literals, so a change here has to be made there too.
        face.height = 28;
    }
    face.opacity = enabled ? 1.0 : 0.45;
    return face;
}

QSize SoftButton::sizeHint() const {
    QFontMetricsF metrics(buttonFont());
    double width = 2 * buttonPadding + metrics.horizontalAdvance(label_);
    // The gap counts only between a symbol and a text. A label 40 wide without a symbol gives 12 +
    // 40 + 12 = 64; paintEvent repeats this sum without the padding, so the two must agree.
    if (!symbol_.isEmpty()) width += symbolSize(12) + (label_.isEmpty() ? 0 : symbolGap);
    return {static_cast<int>(std::ceil(width)), prominent_ ? 32 : 28};
}

void SoftButton::paintEvent(QPaintEvent*) {
    Face f = face(prominent_, tint_.color(), hovering_, isDown(), isEnabled(), Appearance::shared().dark());
    double ratio = devicePixelRatioF();
    // The face is drawn to an image first so that brightness and opacity act on the finished
    // picture; at 45% opacity, drawn piece by piece, the fill would show through the outline and
    // text. The image is sized in device pixels: 100 by 28 at a ratio of 1.5 gives 150 by 42.
    QImage layer((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
    layer.setDevicePixelRatio(ratio);
    // A new QImage holds undefined pixels, so it must be cleared before the rounded corners leave
    // some of them untouched.
    layer.fill(Qt::transparent);
    {
        // This painter lives in its own scope so that it has ended before brighten writes to the
        // image.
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
        // A 1-wide pen straddles its path, so half a unit of inset keeps the line in the area, and
        // the radius shrinks by the same half to stay concentric.
        QRectF inset = area.adjusted(0.5, 0.5, -0.5, -0.5);
        painter.drawRoundedRect(inset, buttonRadius - 0.5, buttonRadius - 0.5);

        QFont font = buttonFont();
        QFontMetricsF metrics(font);
        double content = metrics.horizontalAdvance(label_);
        double icon = symbol_.isEmpty() ? 0 : symbolSize(12);
        if (icon > 0) content += icon + (label_.isEmpty() ? 0 : symbolGap);
        double x = (area.width() - content) / 2;
        if (icon > 0) {
            drawSymbol(painter, QRectF(x, (area.height() - icon) / 2, icon, icon), symbol_, f.label, QFont::DemiBold);
            x += icon + symbolGap;
        }
        painter.setFont(font);
        painter.setPen(f.label);
        painter.drawText(QRectF(x, 0, area.width() - x, area.height()), Qt::AlignLeft | Qt::AlignVCenter, label_);

        if (hasFocus() && keyboardFocus_) {
            painter.setPen(QPen(withOpacity(Color::controlAccent.color(), 0.7), 2));
            painter.drawRoundedRect(area.adjusted(1, 1, -1, -1), buttonRadius - 1, buttonRadius - 1);
        }
    }
    // Brightness comes before opacity: it works on the layer's own alpha, while a disabled
    // button's 0.45 applies only when the layer is drawn.
    brighten(layer, f.brightness);
    QPainter painter(this);
    painter.setOpacity(f.opacity);
    painter.drawImage(QPointF(0, 0), layer);
}

void SoftButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void SoftButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void SoftButton::focusInEvent(QFocusEvent* event) {
    // Focus given by a shortcut or by code leaves the flag false, so no ring appears. The base
    // handler requests the repaint, so no update() is needed here.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    QAbstractButton::focusInEvent(event);
}

void SoftButton::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
}

bool SoftButton::hitButton(const QPoint& pos) const { return rect().contains(pos); }

// ---------------------------------------------------------------------------------------
// Brand

namespace {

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
    // The mark is 3 * 4 + 2 * 2.5 = 17 high, so the text decides the height only when its line is
    // taller.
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
    // (26 + 19) / 2 puts the shared right edge at 22.5; the middle capsule then starts at 5.5 and
    // the last at 10.5.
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

// ---------------------------------------------------------------------------------------
// LiveDot and Rule

LiveDot::LiveDot(Ink color, QWidget* parent) : QWidget(parent), color_(color) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // 15 across leaves a margin of 4 on each side of the 7-wide core, which keeps it centred in
    // the halo.
    setFixedSize(15, 15);
}

void LiveDot::setColor(Ink color) {
    color_ = color;
    update();
}

void LiveDot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color_.opacity(0.12));
    painter.drawEllipse(QRectF(0, 0, 15, 15));
    painter.setBrush(color_.color());
    painter.drawEllipse(QRectF(4, 4, 7, 7));
}

Rule::Rule(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(1);
}

void Rule::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Color::rule.color());
}

RaisedPanel::RaisedPanel(double radius, QWidget* parent) : QWidget(parent), radius_(radius) {}

void RaisedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath face;
    face.addRoundedRect(QRectF(rect()), radius_, radius_);
    painter.fillPath(face, Color::raised.color());
}

// ---------------------------------------------------------------------------------------
// MethodLabel

namespace {

struct BadgeMetrics {
    double horizontal, vertical, radius;
};
// size() adds this padding and paint() takes it off again, so both must read it for the same large
// flag.
BadgeMetrics badgeMetrics(bool large) { return large ? BadgeMetrics{9, 5, 6} : BadgeMetrics{6, 3, 4}; }

}  // namespace

// Ink has no default constructor, so colour_ must be initialised here even though setSpan sets it
// again.
MethodLabel::MethodLabel(const TraceCore::Span& span, bool large, QWidget* parent)
    : QWidget(parent), colour_(spanMethodColor(span)), large_(large) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setSpan(span);
}

void MethodLabel::setSpan(const TraceCore::Span& span) {
    text_ = qtext(methodBadgeText(span));
    colour_ = spanMethodColor(span);
    setAccessibleName(text_);
    updateGeometry();
    update();
}

QFont MethodLabel::font(bool large) { return Font::monospaced(large ? 13 : 10.5, QFont::Bold); }

QSizeF MethodLabel::size(const QString& badgeText, bool large) {
    QFontMetricsF metrics(font(large));
    BadgeMetrics m = badgeMetrics(large);
    // The text is rounded up before padding is added: 30.2 wide in the small badge gives 31 + 12 =
    // 43. The paddings are whole, so the result is too.
    return {std::ceil(metrics.horizontalAdvance(badgeText)) + 2 * m.horizontal,
            std::ceil(metrics.height()) + 2 * m.vertical};
}

QSizeF MethodLabel::size(const TraceCore::Span& span, bool large) {
    return size(qtext(methodBadgeText(span)), large);
}

// Draws the badge with its top left corner at the given point, on a painter the caller may go on
// using, hence the save and restore. The box it returns lets the caller place what follows.
QRectF MethodLabel::paint(QPainter& painter, const QPointF& at, const QString& badgeText, Ink colour, bool large) {
    QRectF box(at, size(badgeText, large));
    BadgeMetrics m = badgeMetrics(large);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour.opacity(0.12));
    painter.drawRoundedRect(box, m.radius, m.radius);
    painter.setFont(font(large));
    painter.setPen(colour.color());
    QRectF inner = box.adjusted(m.horizontal, m.vertical, -m.horizontal, -m.vertical);
    // Sized to its text, so eliding only shows when a caller paints into less room.
    QString shown = QFontMetricsF(painter.font()).elidedText(badgeText, Qt::ElideRight, inner.width() + 0.5);
    painter.drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, shown);
    painter.restore();
    return box;
}

QRectF MethodLabel::paint(QPainter& painter, const QPointF& at, const TraceCore::Span& span, bool large) {
    return paint(painter, at, qtext(methodBadgeText(span)), spanMethodColor(span), large);
}

// size() yields whole numbers, so toSize() has nothing to round away.
QSize MethodLabel::sizeHint() const { return size(text_, large_).toSize(); }

void MethodLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QPointF(0, 0), text_, colour_, large_);
}
