#include "trace/Popover.hpp"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QWindow>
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
    (void)winId();  // the platform window, whose frame (if any) counts in what must fit
    const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
    const QRect button(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size());
    QSize outer = size().grownBy(frame);
    QPoint at(button.center().x() - outer.width() / 2, button.bottom() + 1 + gap);
    if (const QScreen* screen = anchor_->screen()) {
        const QRect room = screen->availableGeometry();
        // No taller than the screen; its content is laid out for what it gets.
        if (outer.height() > room.height()) {
            resize(width(), room.height() - frame.top() - frame.bottom());
            outer = size().grownBy(frame);
        }
        const int lowest = room.bottom() + 1 - outer.height();
        if (at.y() > lowest) {
            // Above the control when it fits there, else as low as the screen lets it hang.
            const int above = button.top() - gap - outer.height();
            at.setY(above >= room.top() ? above : std::max(room.top(), lowest));
        }
        at.setX(std::clamp(at.x(), room.left(), std::max(room.left(), room.right() + 1 - outer.width())));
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
