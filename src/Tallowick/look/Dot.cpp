/*
 * Paints one filled circle, centred in whatever size the widget gets; the hint rounds up, so a
 * side of 6.5 asks for 7 and leaves 0.25 clear at each edge.
 */
#include "look/Dot.hpp"

#include <QPainter>
#include <cmath>

#include "look/Color.hpp"

Dot::Dot(Ink ink, double side, QWidget* parent) : QWidget(parent), ink_(ink), side_(side) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Dot::sizeHint() const {
    const int side = static_cast<int>(std::ceil(side_));
    return {side, side};
}

void Dot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink_.color());
    painter.drawEllipse(QRectF((width() - side_) / 2, (height() - side_) / 2, side_, side_));
}
