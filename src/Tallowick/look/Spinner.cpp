/*
 * Turns an arc over a full ring, driven by a timer that runs only between the show and hide
 * events.
 */
#include "look/Spinner.hpp"

#include <QPainter>

#include "look/Color.hpp"
#include <QShowEvent>
#include <QHideEvent>
#include <QTimerEvent>

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAccessibleName(QStringLiteral("In progress"));
}

void Spinner::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Zero means no timer, so a repeated show event does not start a second one.
    if (!timer_) timer_ = startTimer(60);
}

void Spinner::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    if (timer_) killTimer(timer_);
    timer_ = 0;
}

void Spinner::timerEvent(QTimerEvent*) {
    // Twelve steps of 60 ms make a full turn, about 0.7 s.
    angle_ = (angle_ + 30) % 360;
    update();
}

void Spinner::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(2, 2, -2, -2);
    painter.setPen(QPen(Color::rule.color(), 2));
    painter.drawEllipse(box);
    painter.setPen(QPen(Color::muted.color(), 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arcs in sixteenths of a degree, counterclockwise; the negated start makes the 100°
    // arc turn clockwise.
    painter.drawArc(box, -angle_ * 16, 100 * 16);
}
