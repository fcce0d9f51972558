#include "look/PaintedButton.hpp"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QPainter>

#include "look/Color.hpp"

PaintedButton::PaintedButton(QWidget* parent) : QAbstractButton(parent) { setFocusPolicy(Qt::TabFocus); }

void PaintedButton::setLabel(const QString& label) {
    // The same label again changes nothing: screens set theirs on every refresh, and a
    // new geometry would lay out the whole row again.
    if (label == label_) return;
    // A name the owner gave the button stays; one taken from the label follows it.
    if (accessibleName().isEmpty() || accessibleName() == label_) setAccessibleName(label);
    label_ = label;
    updateGeometry();
    update();
}

void PaintedButton::paintFocusRing(QPainter& painter, const QRectF& shape, double radius, double width,
                                   double opacity) const {
    if (!keyboardFocus()) return;
    painter.save();
    painter.setOpacity(1);
    painter.setPen(QPen(Color::controlAccent.opacity(opacity), width));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(shape, radius, radius);
    painter.restore();
}

void PaintedButton::enterEvent(QEnterEvent* event) {
    hovering_ = true;
    update();
    QAbstractButton::enterEvent(event);
}

void PaintedButton::leaveEvent(QEvent* event) {
    hovering_ = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void PaintedButton::focusInEvent(QFocusEvent* event) {
    keyboardFocus_ = keyboardReason(event->reason());
    QAbstractButton::focusInEvent(event);
}

void PaintedButton::focusOutEvent(QFocusEvent* event) {
    keyboardFocus_ = false;
    QAbstractButton::focusOutEvent(event);
}

bool keyboardReason(Qt::FocusReason reason) noexcept {
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}
