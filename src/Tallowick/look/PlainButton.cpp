#include "look/PlainButton.hpp"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "look/Color.hpp"
#include "look/Symbols.hpp"

PlainButton::PlainButton(const QString& label, const QString& symbol, Ink colour, const QFont& font,
                         double symbolSide, QWidget* parent)
    : QAbstractButton(parent), label_(label), symbol_(symbol), colour_(colour), font_(font), symbolSide_(symbolSide) {
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setText(label);
    if (!label.isEmpty()) setAccessibleName(label);
}

void PlainButton::setSymbolAfter(bool after) {
    symbolAfter_ = after;
    update();
}

void PlainButton::setSpacing(double spacing) {
    spacing_ = spacing;
    updateGeometry();
    update();
}

void PlainButton::setColour(Ink colour) {
    colour_ = colour;
    update();
}

QSize PlainButton::sizeHint() const {
    const QFontMetricsF metrics(font_);
    double width = 0;
    double height = symbol_.isEmpty() ? 0 : symbolSide_;
    if (!label_.isEmpty()) {
        width += metrics.horizontalAdvance(label_);
        height = std::max(height, metrics.height());
    }
    if (!symbol_.isEmpty()) width += symbolSide_ + (label_.isEmpty() ? 0 : spacing_);
    // A little room around an icon-only button so it is not a pin-point target.
    const double pad = label_.isEmpty() ? 4 : 0;
    return {int(std::ceil(width + 2 * pad)), int(std::ceil(height + 2 * pad))};
}

void PlainButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled()) painter.setOpacity(0.45);
    // Pressed shows the way the platform's plain buttons do: a little lighter.
    if (isDown()) painter.setOpacity(painter.opacity() * 0.7);
    const QColor colour = colour_.color();
    const QFontMetricsF metrics(font_);
    const double textWidth = label_.isEmpty() ? 0 : metrics.horizontalAdvance(label_);
    const double symbolWidth = symbol_.isEmpty() ? 0 : symbolSide_;
    const double gap = (label_.isEmpty() || symbol_.isEmpty()) ? 0 : spacing_;
    double x = (width() - (textWidth + gap + symbolWidth)) / 2;
    const double midY = height() / 2.0;
    auto drawLabel = [&] {
        painter.setFont(font_);
        painter.setPen(colour);
        painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, label_);
        x += textWidth + gap;
    };
    auto drawIcon = [&] {
        drawSymbol(painter, QRectF(x, midY - symbolSide_ / 2, symbolSide_, symbolSide_), symbol_, colour);
        x += symbolWidth + gap;
    };
    if (symbolAfter_) {
        if (!label_.isEmpty()) drawLabel();
        if (!symbol_.isEmpty()) drawIcon();
    } else {
        if (!symbol_.isEmpty()) drawIcon();
        if (!label_.isEmpty()) drawLabel();
    }
    if (keyboardFocus_ && hasFocus()) {
        painter.setOpacity(1);
        painter.setPen(QPen(Color::controlAccent.opacity(0.6), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4, 4);
    }
}

bool keyboardReason(Qt::FocusReason reason) noexcept {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

void PlainButton::focusInEvent(QFocusEvent* event) {
    keyboardFocus_ = keyboardReason(event->reason());
    QAbstractButton::focusInEvent(event);
}

void PlainButton::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
}
