/*
 * Paints a small status dot over a faint halo, both taken from one palette entry that is turned
 * into a colour at each paint.
 */
#include "look/LiveDot.hpp"

#include <QPainter>

#include "look/Color.hpp"

LiveDot::LiveDot(Ink color, QWidget* parent) : QWidget(parent), color_(color) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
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
    // Inset by 4 on each side: 4 + 7 + 4 = 15.
    painter.drawEllipse(QRectF(4, 4, 7, 7));
}
