/*
 * Draws a borderless button from an optional symbol and a label, measured and painted by the same
 * rules. Setters that can change the size also ask for a new layout, while ink and link only
 * repaint. naturalWidth feeds both size hints; at paint time shownLabel fits the text to the width
 * the layout really gave. Hover and focus events keep flags that paintEvent turns into the
 * underline and the focus ring.
 */
#include "look/FlatButton.hpp"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/PlainText.hpp"
#include "look/Symbols.hpp"

FlatButton::FlatButton(const QString& text, Ink ink, QWidget* parent)
    : QAbstractButton(parent), ink_(ink), font_(Font::body()) {
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setLabel(text);
}

void FlatButton::setLabel(const QString& text) {
    label_ = text;
    // An empty text leaves the earlier accessible name, so a button with only a symbol can keep a
    // name given to it.
    if (!text.isEmpty()) setAccessibleName(text);
    updateGeometry();
    update();
}

void FlatButton::setSymbol(const QString& name, double size, QFont::Weight weight) {
    symbol_ = name;
    symbolSide_ = size;
    symbolWeight_ = weight;
    updateGeometry();
    update();
}

void FlatButton::setInk(Ink ink) {
    ink_ = ink;
    update();
}

void FlatButton::setLabelFont(const QFont& font) {
    font_ = font;
    updateGeometry();
    update();
}

void FlatButton::setSpacing(double spacing) {
    spacing_ = spacing;
    updateGeometry();
    update();
}

void FlatButton::setLink(bool link) {
    link_ = link;
    update();
}

void FlatButton::setHelp(const QString& text) { setToolTip(PlainText::tooltip(text)); }

double FlatButton::naturalWidth() const {
    double width = 0;
    if (!symbol_.isEmpty()) width += symbolSide_;
    if (!label_.isEmpty()) width += (symbol_.isEmpty() ? 0 : spacing_) + QFontMetricsF(font_).horizontalAdvance(label_);
    return width;
}

QSize FlatButton::sizeHint() const {
    const double height = std::max(symbol_.isEmpty() ? 0.0 : symbolSide_,
                                   label_.isEmpty() ? 0.0 : QFontMetricsF(font_).height());
    return {static_cast<int>(std::ceil(naturalWidth())), static_cast<int>(std::ceil(height))};
}

QSize FlatButton::minimumSizeHint() const {
    if (sizePolicy().horizontalPolicy() == QSizePolicy::Fixed || label_.isEmpty()) return sizeHint();
    // A button that may shrink still needs room for its symbol and an ellipsis; naturalWidth caps
    // that, since a very short label can be narrower than the ellipsis.
    const double least = (symbol_.isEmpty() ? 0 : symbolSide_ + spacing_) +
                         QFontMetricsF(font_).horizontalAdvance(QStringLiteral("…"));
    return {static_cast<int>(std::ceil(std::min(least, naturalWidth()))), sizeHint().height()};
}

QString FlatButton::shownLabel() const {
    const double room = width() - (symbol_.isEmpty() ? 0 : symbolSide_ + spacing_);
    const QFontMetricsF metrics(font_);
    // Half a unit of slack keeps rounding from shortening a label that fits: 40.3 in a room of 40
    // is shown whole.
    if (metrics.horizontalAdvance(label_) <= room + 0.5) return label_;
    return metrics.elidedText(label_, Qt::ElideMiddle, std::max(0.0, room));
}

void FlatButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour = ink_.color();
    // Disabled wins over pressed, and the alpha carries to symbol and text alike.
    if (!isEnabled()) colour.setAlphaF(0.45F);
    else if (isDown()) colour.setAlphaF(0.7F);
    double x = 0;
    if (!symbol_.isEmpty()) {
        const QRectF box(0, (height() - symbolSide_) / 2, symbolSide_, symbolSide_);
        const QPixmap image = symbol(symbol_, colour, symbolSide_, symbolWeight_, devicePixelRatioF());
        // The source rectangle spans the pixmap's device pixels and the target is in logical
        // units, so the symbol keeps its size on a high-density screen.
        painter.drawPixmap(box, image, QRectF(image.rect()));
        x += symbolSide_ + spacing_;
    }
    if (!label_.isEmpty()) {
        // A copy, so the underline does not stay in font_ after the pointer leaves.
        QFont font = font_;
        if (link_ && hovering_) font.setUnderline(true);
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, shownLabel());
    }
    if (keyboardFocus_ && hasFocus()) {
        QColor ring = Color::controlAccent.color();
        ring.setAlphaF(0.6F);
        painter.setPen(QPen(ring, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
}

void FlatButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovering_ = true;
    update();
}

void FlatButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    update();
}

void FlatButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    // Focus set by code or a shortcut shows no ring.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    update();
}

void FlatButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    keyboardFocus_ = false;
    update();
}
