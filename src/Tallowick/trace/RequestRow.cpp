// One row of the request list, painted straight onto the list's viewport.
#include <QDateTime>
#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/MethodLabel.hpp"
#include "look/PlainText.hpp"
#include "look/Symbols.hpp"
#include "shell/Presentation.hpp"
#include "trace/Requests.hpp"

namespace {

constexpr double padX = 12;
constexpr double padY = 9;
constexpr double lineGap = 8;      // between the card's three lines
constexpr double itemGap = 8;      // between the items of the first line
constexpr double secondGap = 8;    // the platform's default spacing, on the second line
constexpr double minTimeGap = 3;   // the spacer before the start time
constexpr double barHeight = 2;
constexpr double radius = 10;
const QString arrow = QStringLiteral("  \u2192  ");

QFont routeFont() { return Font::system(14, QFont::DemiBold); }
QFont durationFont() { return Font::digits(12, QFont::Medium); }
QFont secondFont() { return Font::system(11.5); }
QFont timeFont() { return Font::digits(11.5); }
// The warning mark in the caption text style.
double warningSide() { return symbolSize(10); }

double firstLineHeight() {
    return std::max({MethodLabel::size(QStringLiteral("GET"), false).height(), QFontMetricsF(routeFont()).height(),
                     QFontMetricsF(durationFont()).height(), warningSide()});
}

double secondLineHeight() {
    return std::max(QFontMetricsF(secondFont()).height(), QFontMetricsF(timeFont()).height());
}

// The locale's long time form without its time-zone field: hours, minutes and seconds,
// and the day-period marker where the locale counts hours to twelve.
QString timeFormat(const QLocale& locale) {
    const QString full = locale.timeFormat(QLocale::LongFormat);
    QString kept;
    bool quoted = false;
    for (const QChar c : full) {
        if (c == QLatin1Char('\'')) quoted = !quoted;
        if (!quoted && c == QLatin1Char('t')) continue;
        kept += c;
    }
    // The zone leaves its separating blank (or a stray comma) behind.
    kept = kept.trimmed();
    while (kept.endsWith(QLatin1Char(',')) || kept.endsWith(QLatin1Char('('))) kept = kept.chopped(1).trimmed();
    kept.replace(QStringLiteral("()"), QString());
    return kept.simplified();
}

QRectF capsule(double x, double y, double width) { return {x, y, width, barHeight}; }

void fillCapsule(QPainter& painter, const QRectF& rect, const QColor& colour) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    const double r = rect.height() / 2;
    painter.drawRoundedRect(rect, r, r);
}

}  // namespace

double RequestRow::height() {
    return padY + firstLineHeight() + lineGap + secondLineHeight() + lineGap + barHeight + padY;
}

QString RequestRow::appChain(const TraceCore::Trace& trace) {
    QStringList names;
    for (const std::string& app : trace.apps()) names << qtext(app);
    return names.join(arrow);
}

QString RequestRow::timeOfDay(double startMicroseconds, const QLocale& locale) {
    const double milliseconds = std::floor(startMicroseconds / 1000.0);
    if (!std::isfinite(milliseconds)) return {};
    const QDateTime instant = QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(milliseconds));
    return locale.toString(instant.time(), timeFormat(locale));
}

QString RequestRow::helpText(const TraceCore::Trace& trace) {
    return qtext(trace.root().name) + QStringLiteral(" · ") + qtext(elapsed(trace.root().duration)) +
           QStringLiteral("\nThe bar compares duration with the longest visible request.");
}

QString RequestRow::accessibleName(const TraceCore::Trace& trace) {
    return qtext(trace.root().name) + QStringLiteral(", ") + qtext(elapsed(trace.root().duration));
}

RequestRow::Layout RequestRow::layout(const QRectF& card, const QLocale& locale) const {
    Layout out;
    const TraceCore::Span& root = trace.root();
    const QRectF inner = card.adjusted(padX, padY, -padX, -padY);
    const double h1 = firstLineHeight();
    const double h2 = secondLineHeight();
    const double mid1 = inner.top() + h1 / 2;

    // First line: the duration keeps its natural width; the route gives way.
    const QSizeF badge = MethodLabel::size(root, false);
    out.badge = QRectF(QPointF(inner.left(), mid1 - badge.height() / 2), badge);
    out.durationText = qtext(elapsed(root.duration));
    const QFontMetricsF durationMetrics(durationFont());
    const double durationWidth = std::ceil(durationMetrics.horizontalAdvance(out.durationText));
    out.duration = QRectF(inner.right() - durationWidth, mid1 - durationMetrics.height() / 2, durationWidth,
                          durationMetrics.height());
    const double routeLeft = out.badge.right() + itemGap;
    // The spacer before the duration has no length of its own but sits between two gaps.
    double routeRoom = out.duration.left() - 2 * itemGap - routeLeft;
    if (trace.failed()) routeRoom -= warningSide() + itemGap;
    routeRoom = std::max(0.0, routeRoom);
    const QFontMetricsF routeMetrics(routeFont());
    const QString route = qtext(spanPath(root));
    out.routeText = routeMetrics.horizontalAdvance(route) <= routeRoom
                        ? route
                        : routeMetrics.elidedText(route, Qt::ElideMiddle, routeRoom);
    const double routeWidth = std::min(routeRoom, std::ceil(routeMetrics.horizontalAdvance(out.routeText)));
    out.route = QRectF(routeLeft, mid1 - routeMetrics.height() / 2, routeWidth, routeMetrics.height());
    if (trace.failed()) {
        const double side = warningSide();
        out.warning = QRectF(out.route.right() + itemGap, mid1 - side / 2, side, side);
    }

    // Second line: the start time keeps its width; the application chain gives way.
    const double top2 = inner.top() + h1 + lineGap;
    const double mid2 = top2 + h2 / 2;
    out.timeText = timeOfDay(root.start, locale);
    const QFontMetricsF timeMetrics(timeFont());
    const double timeWidth = std::ceil(timeMetrics.horizontalAdvance(out.timeText));
    out.time = QRectF(inner.right() - timeWidth, mid2 - timeMetrics.height() / 2, timeWidth, timeMetrics.height());
    const QFontMetricsF appsMetrics(secondFont());
    const double appsRoom = std::max(0.0, out.time.left() - (secondGap + minTimeGap + secondGap) - inner.left());
    // Drawn with each name isolated: an override inside one cannot turn the rest around.
    QStringList isolatedNames;
    for (const std::string& app : trace.apps()) isolatedNames << senderText(app);
    const QString chain = isolatedNames.join(arrow);
    out.appsText = appsMetrics.horizontalAdvance(chain) <= appsRoom
                       ? chain
                       : appsMetrics.elidedText(chain, Qt::ElideMiddle, appsRoom);
    const double appsWidth = std::min(appsRoom, std::ceil(appsMetrics.horizontalAdvance(out.appsText)));
    out.apps = QRectF(inner.left(), mid2 - appsMetrics.height() / 2, appsWidth, appsMetrics.height());

    // The bar: the longest visible request fills the track; every request shows 2 pt.
    const double top3 = top2 + h2 + lineGap;
    out.track = capsule(inner.left(), top3, inner.width());
    const double scale = longest > 0 ? longest : 1.0;
    const double fraction = std::isfinite(root.duration / scale) ? root.duration / scale : 0.0;
    const double width = std::clamp(inner.width() * fraction, 2.0, std::max(2.0, inner.width()));
    out.bar = capsule(inner.left(), top3, width);
    return out;
}

RequestRow::Colours RequestRow::colours() const {
    Colours out;
    const bool failed = trace.failed();
    out.duration = failed ? Color::failure.color() : selected ? Color::controlAccent.color() : Color::bodyInk.color();
    out.secondary = selected ? Color::bodyInk.color() : Color::muted.color();
    out.bar = failed ? Color::failure.color() : selected ? Color::controlAccent.color() : Color::controlAccent.opacity(0.52);
    out.background = selected ? Color::controlAccent.opacity(0.12) : hover ? Color::muted.opacity(0.08) : QColor(Qt::transparent);
    out.border = !selected ? QColor(Qt::transparent)
                           : focused ? Color::controlAccent.opacity(0.75) : Color::controlAccent.opacity(0.32);
    return out;
}

RequestRow::Layout RequestRow::moved(Layout layout, const QPointF& offset) {
    for (QRectF* rect : {&layout.badge, &layout.route, &layout.duration, &layout.apps, &layout.time, &layout.track,
                         &layout.bar})
        rect->translate(offset);
    if (layout.warning) layout.warning->translate(offset);
    return layout;
}

void RequestRow::paint(QPainter& painter, const QRectF& card, const QLocale& locale) const {
    paint(painter, card, layout(card, locale));
}

void RequestRow::paint(QPainter& painter, const QRectF& card, const Layout& parts) const {
    const Colours ink = colours();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    if (ink.background.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink.background);
        painter.drawRoundedRect(card, radius, radius);
    }
    if (ink.border.alpha() > 0) {
        // Stroked inside the card's shape.
        painter.setPen(QPen(ink.border, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
    }

    MethodLabel::paint(painter, parts.badge.topLeft(), trace.root(), false);
    painter.setFont(routeFont());
    painter.setPen(Color::titleInk.color());
    painter.drawText(parts.route.adjusted(0, 0, 1, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     parts.routeText);
    if (parts.warning)
        drawSymbol(painter, *parts.warning, QStringLiteral("exclamationmark.triangle.fill"), Color::failure.color());
    painter.setFont(durationFont());
    painter.setPen(ink.duration);
    painter.drawText(parts.duration.adjusted(-1, 0, 1, 0), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                     parts.durationText);

    painter.setPen(ink.secondary);
    painter.setFont(secondFont());
    painter.drawText(parts.apps.adjusted(0, 0, 1, 0), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                     parts.appsText);
    painter.setFont(timeFont());
    painter.drawText(parts.time.adjusted(-1, 0, 1, 0), Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine,
                     parts.timeText);

    fillCapsule(painter, parts.track, Color::muted.opacity(0.12));
    fillCapsule(painter, parts.bar, ink.bar);
    painter.restore();
}
