#include "trace/Popover.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <algorithm>

#include "look/Color.hpp"

namespace {
constexpr int gap = 6;  // between the control and the panel, where the arrow would be
}

Popover::Popover(QWidget* anchor) : QFrame(anchor, Qt::Popup), anchor_(anchor) {
    setAttribute(Qt::WA_DeleteOnClose, false);
    setFrameShape(QFrame::NoFrame);
}

void Popover::present() {
    adjustSize();
    const QRect button(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size());
    QPoint at(button.center().x() - width() / 2, button.bottom() + 1 + gap);
    if (const QScreen* screen = anchor_->screen()) {
        const QRect room = screen->availableGeometry();
        if (at.y() + height() > room.bottom() && button.top() - gap - height() >= room.top())
            at.setY(button.top() - gap - height());
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() - width())));
    }
    move(at);
    show();
    raise();
}

void Popover::hideEvent(QHideEvent* event) {
    QFrame::hideEvent(event);
    emit closed();
}

void Popover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Color::raised.color());
    painter.setPen(QPen(Color::rule.color(), 1));
    painter.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}
