/*
 * Fills the whole widget with an antialiased rounded face, asking for the colour at each paint;
 * child widgets are drawn over it.
 */
#include "look/RaisedPanel.hpp"

#include <QPainter>
#include <QPainterPath>

#include "look/Color.hpp"

RaisedPanel::RaisedPanel(double radius, QWidget* parent) : QWidget(parent), radius_(radius) {}

void RaisedPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath face;
    face.addRoundedRect(QRectF(rect()), radius_, radius_);
    painter.fillPath(face, Color::raised.color());
}
