#include "look/WindowFit.hpp"

#include <QGuiApplication>
#include <QStringList>
#include <QWidget>
#include <QWindow>
#include <algorithm>

namespace WindowFit {

namespace {

// A title bar and thin borders, for a window whose frame the window manager has not
// reported yet (it does so only once the window is mapped).
constexpr QMargins decorationAllowance{1, 37, 1, 1};

QRect outer(QRect content, QMargins frame) { return content.marginsAdded(frame); }

bool fitsIn(QSize content, QSize room, QMargins frame) {
    return content.width() + frame.left() + frame.right() <= room.width() &&
           content.height() + frame.top() + frame.bottom() <= room.height();
}

}  // namespace

QSize size(QSize wanted, QSize minimum, QSize room, QMargins frame) {
    const int width = std::min(wanted.width(), room.width() - frame.left() - frame.right());
    const int height = std::min(wanted.height(), room.height() - frame.top() - frame.bottom());
    return {std::max(width, minimum.width()), std::max(height, minimum.height())};
}

QRect centred(QSize content, QRect room, QMargins frame) {
    const QSize whole = content.grownBy(frame);
    const int x = room.x() + std::max(0, (room.width() - whole.width()) / 2);
    const int y = room.y() + std::max(0, (room.height() - whole.height()) / 2);
    return {QPoint(x + frame.left(), y + frame.top()), content};
}

QRect place(std::optional<QRect> saved, QSize wanted, QSize minimum, const QList<QRect>& rooms, QRect primary,
            QMargins frame) {
    QRect room = primary;
    if (saved) {
        const bool large = saved->width() >= minimum.width() && saved->height() >= minimum.height();
        for (const QRect& candidate : rooms)
            if (large && candidate.contains(outer(*saved, frame))) return *saved;
        // The screen it was on, if it is still there.
        for (const QRect& candidate : rooms)
            if (candidate.contains(saved->center())) {
                room = candidate;
                break;
            }
        if (large && fitsIn(saved->size(), room.size(), frame)) return centred(saved->size(), room, frame);
    }
    return centred(size(wanted, minimum, room.size(), frame), room, frame);
}

int sheetTop(int top, int height, int lowest, const QList<std::pair<int, int>>& controls, int clearance) {
    int y = top;
    // Covering one control may bring the edge across the next; each pass moves down only.
    for (int pass = 0; pass <= controls.size(); ++pass) {
        bool moved = false;
        for (const auto& [above, below] : controls) {
            const int bottom = y + height;
            if (below <= y || bottom <= above - clearance || bottom >= below + clearance) continue;
            const int down = below + clearance - bottom;
            if (bottom + down > lowest) continue;
            y += down;
            moved = true;
        }
        if (!moved) break;
    }
    return y;
}

QString encode(QRect geometry) {
    return QStringLiteral("%1 %2 %3 %4")
        .arg(geometry.x())
        .arg(geometry.y())
        .arg(geometry.width())
        .arg(geometry.height());
}

std::optional<QRect> decode(const QString& text) {
    const QStringList parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4) return std::nullopt;
    int values[4];
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        values[i] = parts[i].toInt(&ok);
        if (!ok) return std::nullopt;
    }
    if (values[2] <= 0 || values[3] <= 0) return std::nullopt;
    return QRect(values[0], values[1], values[2], values[3]);
}

QMargins frame(const QWidget& window) {
    const QWindow* handle = window.windowHandle();
    const QMargins known = handle ? handle->frameMargins() : QMargins();
    if (!known.isNull()) return known;
    // Offscreen and minimal platforms draw no frame; a desktop's window manager does.
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb") || platform.startsWith(QLatin1String("wayland"))) return decorationAllowance;
    return {};
}

}  // namespace WindowFit
