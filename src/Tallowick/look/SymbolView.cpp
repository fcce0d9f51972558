#include "look/SymbolView.hpp"

#include <QPainter>
#include <cmath>

#include "look/Color.hpp"
#include "look/Symbols.hpp"

SymbolView::SymbolView(const QString& name, Ink ink, double side, QFont::Weight weight, QWidget* parent)
    : QWidget(parent), name_(name), ink_(ink), side_(side), weight_(weight) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SymbolView::sizeHint() const {
    const int side = static_cast<int>(std::ceil(side_));
    return {side, side};
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF box((width() - side_) / 2, (height() - side_) / 2, side_, side_);
    const QPixmap image = symbol(name_, ink_.color(), side_, weight_, devicePixelRatioF());
    painter.drawPixmap(box, image, QRectF(image.rect()));
}
