/*
 * Fills a widget fixed at one logical pixel high, which takes whatever width its layout offers.
 */
#include "look/Rule.hpp"

#include <QPainter>

#include "look/Color.hpp"

Rule::Rule(QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFixedHeight(1);
}

void Rule::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Color::rule.color());
}
