#include "trace/Waterfall.hpp"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QScrollBar>
#include <algorithm>
#include <cmath>

#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/PlainText.hpp"
#include "look/Symbols.hpp"
#include "shell/Presentation.hpp"

using TraceCore::Kind;
using TraceCore::Span;
namespace G = WaterfallGeometry;

namespace {

constexpr int headerHeight = static_cast<int>(G::header + G::rule);

QString joined(std::initializer_list<QString> parts, const QString& joiner) {
    QStringList list(parts);
    return list.join(joiner);
}

}  // namespace

// The header band with the column titles and the ruler, above the row list.
class Waterfall::Header : public QWidget {
public:
    explicit Header(Waterfall* owner) : QWidget(owner), owner_(owner) {
        setMouseTracking(true);
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter painter(this);
        owner_->paintHeader(painter, event->rect());
    }

private:
    Waterfall* owner_;
};

// The time cursor, laid over the whole view; clicks pass through it to the rows.
class Waterfall::Overlay : public QWidget {
public:
    explicit Overlay(Waterfall* owner) : QWidget(owner), owner_(owner) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        owner_->paintCursor(painter);
    }

private:
    Waterfall* owner_;
};

Waterfall::Waterfall(QWidget* parent)
    : PaintedRows({.click = Click::press, .arrows = Arrows::plain, .hover = true}, parent) {
    installAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_MacShowFocusRect, false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setViewportMargins(0, headerHeight, 0, 0);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    verticalScrollBar()->setSingleStep(20);
    horizontalScrollBar()->setSingleStep(20);
    header_ = new Header(this);
    header_->installEventFilter(this);
    overlay_ = new Overlay(this);
    overlay_->raise();
}

Waterfall::Waterfall(TraceCore::Trace trace, std::string selected, bool ranking, ScrollReader* reader, Choose choose,
                     QWidget* parent)
    : Waterfall(parent) {
    selected_ = std::move(selected);
    ranking_ = ranking;
    choose_ = std::move(choose);
    setReader(reader);
    setTrace(std::move(trace));
}

void Waterfall::setTrace(TraceCore::Trace trace) {
    const bool same = trace_ && trace_->id() == trace.id();
    trace_ = std::move(trace);
    rebuild();
    relayout();
    if (!same) {
        // Another trace reads as a newly shown list: from the top, with the active row brought in.
        verticalScrollBar()->setValue(0);
        horizontalScrollBar()->setValue(0);
        if (shown_ && static_cast<double>(rows_.size()) * G::tallestRow + 36 > height()) postScrollToSelected();
    }
    viewport()->update();
    header_->update();
}

void Waterfall::setSelected(std::string span) {
    if (span == selected_) return;
    selected_ = std::move(span);
    viewport()->update();
    if (const auto row = indexOf(selected_)) announceSelected(*row, false);
}

void Waterfall::setRanking(bool ranking) {
    if (ranking == ranking_) return;
    ranking_ = ranking;
    rebuild();
    relayout();
    viewport()->update();
    header_->update();
    scrollTo(selected_, ScrollAnchor::centre);
}

void Waterfall::rebuild() {
    renew();
    rows_.clear();
    index_.clear();
    setHovered(std::nullopt);
    if (!trace_) return;
    rows_ = ranking_ ? Branch::ranked(trace_->steps()) : Branch::tree(trace_->steps());
    index_.reserve(rows_.size());
    for (std::size_t i = 0; i < rows_.size(); ++i) index_.emplace(rows_[i].id(), i);
    total_ = G::total(trace_->extent());
    start_ = trace_->root().start;
}

void Waterfall::relayout() {
    const double width = viewport()->width();
    labels_ = G::labels(width);
    track_ = G::track(width);
    content_ = G::content(width);
    const bool compact = G::compact(height(), rows_.size());
    const bool changed = compact != compact_;
    compact_ = compact;

    std::vector<double> heights;
    heights.reserve(rows_.size());
    for (const Branch& row : rows_) heights.push_back(G::rowHeight(row.step.span().kind, ranking_, compact_));
    setStack(G::RowStack(heights));
    horizontalScrollBar()->setPageStep(viewport()->width());
    horizontalScrollBar()->setRange(0, std::max(0, static_cast<int>(std::ceil(content_)) - viewport()->width()));

    // The rows changed height under the active one: bring it back once layout has settled.
    if (changed && shown_) postScrollToSelected();
}

void Waterfall::postScrollToSelected() {
    QMetaObject::invokeMethod(
        this, [this] { scrollTo(selected_, ScrollAnchor::none); }, Qt::QueuedConnection);
}

double Waterfall::trackLeft() const noexcept { return G::inset + labels_ - horizontalScrollBar()->value(); }

Lane Waterfall::lane(std::size_t row) const {
    Lane lane;
    lane.row = &rows_[row];
    lane.selected = rows_[row].id() == selected_;
    lane.ranking = ranking_;
    lane.labels = labels_;
    lane.width = track_;
    lane.total = total_;
    lane.start = start_;
    lane.compact = compact_;
    lane.focused = focused_;
    lane.hovering = hoveredRow() == row;
    return lane;
}

std::pair<double, double> Waterfall::rowBand() const {
    return {-static_cast<double>(horizontalScrollBar()->value()),
            std::max(content_, static_cast<double>(viewport()->width()))};
}

std::optional<std::size_t> Waterfall::indexOf(std::string_view span) const {
    const auto found = index_.find(span);
    if (found == index_.end()) return std::nullopt;
    return found->second;
}

QString Waterfall::timeTitle() const { return ranking_ ? QStringLiteral("Self time") : QStringLiteral("Duration"); }

QStringList Waterfall::rulerTexts() const {
    QStringList texts;
    for (const auto& tick : G::ticks(track_))
        texts << (tick.index == 0 ? QStringLiteral("0 ms") : qtext(elapsed(total_ * tick.index * 0.25)));
    return texts;
}

QString Waterfall::cursorText() const {
    if (!offset_) return {};
    return qtext(elapsed(G::Scale{track_, total_}.time(*offset_)));
}

QString Waterfall::tooltip(std::size_t row) const {
    const Span& span = rows_[row].step.span();
    return qtext(span.app) + QStringLiteral(" · ") + qtext(span.name) + QLatin1Char('\n') +
           qtext(elapsed(span.start - start_)) + QStringLiteral(" – ") + qtext(elapsed(span.end() - start_));
}

QString Waterfall::accessibleLabel(std::size_t row) const {
    const Lane l = lane(row);
    const Span& span = l.span();
    return joined({qtext(span.app), qtext(kindLabel(span.kind)), qtext(span.name), qtext(elapsed(l.value()))},
                  QStringLiteral(", "));
}

QString Waterfall::rowTip(std::size_t row) const { return PlainText::tooltip(tooltip(row)); }

void Waterfall::pick(std::size_t row) {
    focused_ = true;
    setFocus(Qt::MouseFocusReason);
    viewport()->update();
    if (choose_) choose_(std::string(rows_[row].id()));
}

void Waterfall::point(std::optional<QPoint> at) {
    pointer_ = at;
    const std::optional<double> offset = at ? G::cursorOffset(at->x(), trackLeft(), track_) : std::nullopt;
    if (offset == offset_) return;
    const QRect before = cursorRect(offset_);
    offset_ = offset;
    overlay_->update(before.united(cursorRect(offset_)));
}

QRect Waterfall::cursorRect(std::optional<double> offset) const {
    if (!offset) return {};
    const double centre = *offset + trackLeft();
    const QFontMetricsF metrics(Font::monospaced(11, QFont::DemiBold));
    const double label = metrics.horizontalAdvance(qtext(elapsed(G::Scale{track_, total_}.time(*offset)))) + 14;
    const double width = std::max(G::cursorColumn, label) + 4;
    return QRectF(centre - width / 2, 0, width, height()).toAlignedRect();
}

const QPixmap& Waterfall::icon(Kind kind, const QColor& colour, double ratio) {
    const quint64 key = (quint64(static_cast<std::uint8_t>(kind)) << 48) |
                        (quint64(std::lround(ratio * 100) & 0xFFFF) << 32) | colour.rgba();
    auto found = icons_.find(key);
    if (found == icons_.end()) found = icons_.insert(key, symbol(kind, colour, symbolSize(13), QFont::Medium, ratio));
    return *found;
}

// ---- events

void Waterfall::resizeEvent(QResizeEvent* event) {
    // Something above took room (a banner): the active row, in view until now, stays so.
    const bool keep = shown_ && wasInView(indexOf(selected_), *event);
    PaintedRows::resizeEvent(event);
    header_->setGeometry(0, 0, width(), headerHeight);
    overlay_->setGeometry(rect());
    overlay_->raise();
    relayout();
    if (keep) scrollTo(selected_, ScrollAnchor::none);
}

void Waterfall::showEvent(QShowEvent* event) {
    PaintedRows::showEvent(event);
    // The window coming back from the task bar does not show the list anew; the trace
    // screen showing it again after another tab does.
    if (shown_ && event->spontaneous()) return;
    if (!shown_) {
        shown_ = true;
        relayout();
    }
    // The rows might not fit under the header: bring the active row in after the layout.
    if (static_cast<double>(rows_.size()) * G::tallestRow + 36 > height()) postScrollToSelected();
}

void Waterfall::step(int direction) {
    const auto target = G::moveSelection(rows_, selected_, direction);
    if (!target) return;
    const std::string id(rows_[*target].id());
    QPointer<Waterfall> alive(this);
    if (choose_) choose_(id);
    if (!alive) return;
    if (reader()) reader()->scrollTo(id, ScrollAnchor::none);
    else scrollTo(id, ScrollAnchor::none);
}

void Waterfall::focusInEvent(QFocusEvent* event) {
    PaintedRows::focusInEvent(event);
    focused_ = true;
    viewport()->update();
}

void Waterfall::focusOutEvent(QFocusEvent* event) {
    PaintedRows::focusOutEvent(event);
    focused_ = false;
    viewport()->update();
}

void Waterfall::leaveEvent(QEvent* event) {
    PaintedRows::leaveEvent(event);
    point(std::nullopt);
    setHovered(std::nullopt);
}

bool Waterfall::viewportEvent(QEvent* event) {
    // The time cursor follows the pointer over the rows as over the header.
    if (event->type() == QEvent::MouseMove)
        point(viewport()->mapTo(this, static_cast<QMouseEvent*>(event)->position().toPoint()));
    return PaintedRows::viewportEvent(event);
}

bool Waterfall::eventFilter(QObject* watched, QEvent* event) {
    if (watched == header_ && event->type() == QEvent::MouseMove) {
        point(header_->mapTo(this, static_cast<QMouseEvent*>(event)->position().toPoint()));
        setHovered(std::nullopt);
    }
    return PaintedRows::eventFilter(watched, event);
}

void Waterfall::scrollContentsBy(int dx, int) {
    viewport()->update();
    if (dx != 0) header_->update();
    // The content moved under a resting pointer.
    if (pointer_) {
        const QPoint at = *pointer_;
        point(at);
        setHovered(rowAt(viewport()->mapFrom(this, at)));
    }
}

void Waterfall::changeEvent(QEvent* event) {
    PaintedRows::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) {
        icons_.clear();
        viewport()->update();
        header_->update();
        overlay_->update();
    }
}

// ---- painting

void Waterfall::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    paintRows(painter, event->rect());
}

void Waterfall::paintHeader(QPainter& painter, const QRect& area) const {
    painter.fillRect(area, Color::rail.color());
    painter.fillRect(QRectF(0, G::header, header_->width(), G::rule), Color::rule.color());

    const double x = -horizontalScrollBar()->value() + G::inset;
    painter.setPen(Color::muted.color());
    painter.setFont(Font::system(11.5, QFont::Medium));
    painter.drawText(QRectF(x, 0, labels_, G::header), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Operation"));
    painter.drawText(QRectF(x + labels_ + track_, 0, G::timeColumn, G::header), Qt::AlignRight | Qt::AlignVCenter,
                     timeTitle());

    painter.setFont(Font::monospaced(11.5, QFont::Medium));
    const QStringList texts = rulerTexts();
    const auto ticks = G::ticks(track_);
    for (std::size_t i = 0; i < ticks.size(); ++i) {
        const auto& tick = ticks[i];
        const Qt::Alignment align = tick.align == G::Align::leading    ? Qt::AlignLeft
                                    : tick.align == G::Align::trailing ? Qt::AlignRight
                                                                       : Qt::AlignHCenter;
        painter.drawText(QRectF(x + labels_ + tick.x, 0, G::rulerLabel, G::header), align | Qt::AlignVCenter,
                         texts[static_cast<qsizetype>(i)]);
    }
}

void Waterfall::paintCursor(QPainter& painter) const {
    if (!offset_) return;
    painter.setRenderHint(QPainter::Antialiasing);
    const double centre = *offset_ + trackLeft();
    painter.fillRect(QRectF(centre - 0.5, 26, 1, height() - 26), Color::controlAccent.opacity(0.72));

    const QFont font = Font::monospaced(11, QFont::DemiBold);
    const QString text = cursorText();
    const double width = QFontMetricsF(font).horizontalAdvance(text) + 14;
    const QRectF label(centre - width / 2, 7, width, 22);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Color::controlAccent.color());
    painter.drawRoundedRect(label, 5, 5);
    painter.setPen(Color::desk.color());
    painter.setFont(font);
    painter.drawText(label, Qt::AlignCenter, text);
}

// Where the columns of the rows stand in one paint, in viewport coordinates.
struct Waterfall::Columns {
    double scroll;  // vertical scroll offset
    double opLeft;  // the operation column's left edge
    double trackX;  // the bar track's left edge
    double timeX;   // the time column's left edge
};

// The fonts and metrics of one paint; the name size follows the label column's width.
struct Waterfall::RowFonts {
    explicit RowFonts(double labels)
        : nameSize(labels < 290 ? 11.5 : 12.5), names{{Font::system(nameSize), Font::system(nameSize, QFont::DemiBold)},
                                                      {Font::monospaced(nameSize),
                                                       Font::monospaced(nameSize, QFont::DemiBold)}},
          app(Font::system(11)),
          badge(boldCaption()), times{Font::monospaced(12.5, QFont::Medium), Font::monospaced(12.5, QFont::DemiBold)},
          appMetrics(app), badgeMetrics(badge), iconSize(symbolSize(13)) {}

    static QFont boldCaption() {
        QFont font = Font::caption();
        font.setWeight(QFont::Bold);
        return font;
    }

    double nameSize;
    QFont names[2][2];  // [monospaced][bold]
    QFont app;
    QFont badge;
    QFont times[2];  // [selected]
    QFontMetricsF appMetrics;
    QFontMetricsF badgeMetrics;
    double iconSize;
};

void Waterfall::paintRows(QPainter& painter, const QRect& area) {
    painter.fillRect(area, Color::desk.color());
    const double scroll = scrolled();
    const auto [first, last] = rowsIn(area);
    if (first == last) return;

    const double opLeft = -horizontalScrollBar()->value() + G::inset;
    const Columns columns{scroll, opLeft, opLeft + labels_, opLeft + labels_ + track_};
    paintBackgrounds(painter, first, last);
    paintGrid(painter, first, last, columns);

    const RowFonts fonts(labels_);
    for (std::size_t i = first; i < last; ++i) {
        const Lane l = lane(i);
        const double top = stack().top(i) - scroll, h = stack().height(i);
        const QColor tint = spanTint(l.span()).color();
        if (l.hasBar()) paintBar(painter, l, QRectF(columns.trackX, top, track_, h), tint);
        paintOperation(painter, l, QRectF(columns.opLeft, top, labels_, h), tint, fonts);
        paintTime(painter, l, QRectF(columns.timeX, top, G::timeColumn, h), tint, fonts);
    }
}

// Selection with its stripe, or the hover fill.
void Waterfall::paintBackgrounds(QPainter& painter, std::size_t first, std::size_t last) const {
    for (std::size_t i = first; i < last; ++i) {
        const Lane l = lane(i);
        const QRectF rect = rowRect(i);
        if (l.selected) {
            const Ink tint = spanTint(l.span());
            painter.fillRect(rect, tint.opacity(0.1));
            painter.fillRect(QRectF(rect.left(), rect.top(), l.focused ? 4 : 3, rect.height()), tint.color());
        } else if (l.hovering) {
            painter.fillRect(rect, Color::muted.opacity(0.075));
        }
    }
}

// Grid and tree guides: one path each for every row in view, so rows join into lines.
void Waterfall::paintGrid(QPainter& painter, std::size_t first, std::size_t last, const Columns& columns) const {
    QPainterPath solid, dashed, guides;
    for (std::size_t i = first; i < last; ++i) {
        const Lane l = lane(i);
        const double top = stack().top(i) - columns.scroll, h = stack().height(i);
        for (int q = 0; q <= 4; ++q) {
            const double gx = columns.trackX + G::gridX(track_, q);
            QPainterPath& path = (q == 0 || q == 4) ? solid : dashed;
            path.moveTo(gx, top);
            path.lineTo(gx, top + h);
        }
        // Whole-pixel lines: half a point across, and the elbow on a pixel row.
        const double snap = std::floor(h / 2) + 0.5 - h / 2;
        const auto y = [&](double v) { return top + (v == 0 || v == h ? v : v + snap); };
        const double gx = columns.opLeft + 0.5;
        using Verb = G::PathElement::Verb;
        for (const auto& e : l.guides()) {
            switch (e.verb) {
            case Verb::move: guides.moveTo(gx + e.x, y(e.y)); break;
            case Verb::line: guides.lineTo(gx + e.x, y(e.y)); break;
            case Verb::quad: guides.quadTo(gx + e.cx, y(e.cy), gx + e.x, y(e.y)); break;
            }
        }
    }
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    QPen grid(Color::branch.opacity(0.65), 1, Qt::SolidLine, Qt::FlatCap);
    painter.setPen(grid);
    painter.drawPath(solid);
    grid.setDashPattern({3, 3});
    painter.setPen(grid);
    painter.drawPath(dashed);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(Color::branch.color(), 1, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin));
    painter.drawPath(guides);
}

// The span's bar in the track: a gradient of its tint with a fine edge.
void Waterfall::paintBar(QPainter& painter, const Lane& l, const QRectF& track, const QColor& tint) const {
    const double bh = l.barHeight();
    const QRectF bar(track.left() + l.barX(), track.top() + (track.height() - bh) / 2, l.barWidth(), bh);
    const double radius = std::min({4.0, bar.width() / 2, bar.height() / 2});
    QLinearGradient fill(bar.topLeft(), bar.topRight());
    QColor from = tint, to = tint;
    from.setAlphaF(static_cast<float>(l.selected ? 1.0 : 0.88));
    to.setAlphaF(static_cast<float>(l.selected ? 0.84 : 0.58));
    fill.setColorAt(0, from);
    fill.setColorAt(1, to);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(bar, radius, radius);
    QColor edge = tint;
    edge.setAlphaF(0.85F);
    painter.setPen(QPen(edge, 0.8));
    painter.setBrush(Qt::NoBrush);
    const double inner = std::max(0.0, radius - 0.4);
    painter.drawRoundedRect(bar.adjusted(0.4, 0.4, -0.4, -0.4), inner, inner);
}

// The operation column: icon, name and application lines, status badge.
void Waterfall::paintOperation(QPainter& painter, const Lane& l, const QRectF& column, const QColor& tint,
                               const RowFonts& fonts) {
    const Span& span = l.span();
    const double top = column.top(), h = column.height();
    const double left = column.left() + l.indent();
    const QPixmap& pixmap = icon(span.kind, tint, painter.device()->devicePixelRatioF());
    painter.drawPixmap(
        QRectF(left + 8 - fonts.iconSize / 2, top + (h - fonts.iconSize) / 2, fonts.iconSize, fonts.iconSize), pixmap,
        QRectF(pixmap.rect()));
    double right = column.right() - 11;
    if (const auto badge = l.badge()) {
        const QString text = QString::fromStdString(*badge);
        const double width = fonts.badgeMetrics.horizontalAdvance(text);
        painter.setFont(fonts.badge);
        painter.setPen(tint);
        painter.drawText(QRectF(right - width, top, width, h), Qt::AlignRight | Qt::AlignVCenter, text);
        right -= width + 8;
    }
    const double textX = left + 16 + 8;
    const double room = std::max(0.0, right - textX);
    const QFont& nameFont = fonts.names[l.monospacedName() ? 1 : 0][l.boldName() ? 1 : 0];
    const QFontMetricsF nameMetrics(nameFont);
    const bool app = l.showsApp();
    const double stack = nameMetrics.height() + (app ? 2 + fonts.appMetrics.height() : 0);
    const double y = top + (h - stack) / 2;
    painter.setFont(nameFont);
    painter.setPen(l.selected ? tint : (span.kind == Kind::request ? Color::titleInk.color() : Color::bodyInk.color()));
    painter.drawText(QRectF(textX, y, room, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     nameMetrics.elidedText(qtext(l.name()), Qt::ElideMiddle, room));
    if (app) {
        painter.setFont(fonts.app);
        painter.setPen(Color::muted.color());
        painter.drawText(QRectF(textX, y + nameMetrics.height() + 2, room, fonts.appMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         fonts.appMetrics.elidedText(qtext(span.app), Qt::ElideRight, room));
    }
}

void Waterfall::paintTime(QPainter& painter, const Lane& l, const QRectF& column, const QColor& tint,
                          const RowFonts& fonts) const {
    painter.setFont(fonts.times[l.selected ? 1 : 0]);
    painter.setPen(l.selected || l.span().failed() ? tint : Color::bodyInk.color());
    painter.drawText(column, Qt::AlignRight | Qt::AlignVCenter, qtext(elapsed(l.value())));
}
