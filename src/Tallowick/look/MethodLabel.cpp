/*
 * Measures and paints a short text on a rounded tint, either as a widget or straight into a
 * painter that another widget owns. Both routes go through the same static size and paint
 * functions, so a row that paints itself gets the same box as the widget. The widget takes its
 * text and colour from the span in setSpan and keeps no reference to the span.
 */
#include "look/MethodLabel.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <cmath>

#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/PlainText.hpp"
#include "shell/Presentation.hpp"

namespace {

struct BadgeMetrics {
    double horizontal, vertical, radius;
};
BadgeMetrics badgeMetrics(bool large) { return large ? BadgeMetrics{9, 5, 6} : BadgeMetrics{6, 3, 4}; }

}  // namespace

MethodLabel::MethodLabel(const TraceCore::Span& span, bool large, QWidget* parent)
    : QWidget(parent), colour_(spanMethodColor(span)), large_(large) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setSpan(span);
}

void MethodLabel::setSpan(const TraceCore::Span& span) {
    text_ = qtext(methodBadgeText(span));
    colour_ = spanMethodColor(span);
    setAccessibleName(text_);
    // A new text can change the width, so the layout has to ask for the size again.
    updateGeometry();
    update();
}

QFont MethodLabel::font(bool large) { return Font::monospaced(large ? 13 : 10.5, QFont::Bold); }

QSizeF MethodLabel::size(const QString& badgeText, bool large) {
    QFontMetricsF metrics(font(large));
    BadgeMetrics m = badgeMetrics(large);
    // The text is rounded up before the padding is added, so the box has whole sides: a small
    // badge with text 31.2 wide is 32 + 12 = 44 wide.
    return {std::ceil(metrics.horizontalAdvance(badgeText)) + 2 * m.horizontal,
            std::ceil(metrics.height()) + 2 * m.vertical};
}

QSizeF MethodLabel::size(const TraceCore::Span& span, bool large) {
    return size(qtext(methodBadgeText(span)), large);
}

QRectF MethodLabel::paint(QPainter& painter, const QPointF& at, const QString& badgeText, Ink colour, bool large) {
    QRectF box(at, size(badgeText, large));
    BadgeMetrics m = badgeMetrics(large);
    // The painter may belong to a row that goes on drawing, so its pen, brush, font and hints are
    // put back at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour.opacity(0.12));
    painter.drawRoundedRect(box, m.radius, m.radius);
    painter.setFont(font(large));
    painter.setPen(colour.color());
    QRectF inner = box.adjusted(m.horizontal, m.vertical, -m.horizontal, -m.vertical);
    // Sized to its text, so eliding only shows when a caller paints into less room.
    QString shown = QFontMetricsF(painter.font()).elidedText(badgeText, Qt::ElideRight, inner.width() + 0.5);
    painter.drawText(inner, Qt::AlignCenter | Qt::TextSingleLine, shown);
    painter.restore();
    return box;
}

QRectF MethodLabel::paint(QPainter& painter, const QPointF& at, const TraceCore::Span& span, bool large) {
    return paint(painter, at, qtext(methodBadgeText(span)), spanMethodColor(span), large);
}

// The sides are already whole numbers, so toSize() loses nothing.
QSize MethodLabel::sizeHint() const { return size(text_, large_).toSize(); }

void MethodLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paint(painter, QPointF(0, 0), text_, colour_, large_);
}
