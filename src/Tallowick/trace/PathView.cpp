#include "trace/PathView.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "TraceCore/Text.hpp"
#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/InkLabel.hpp"
#include "look/PlainText.hpp"
#include "look/Rule.hpp"
#include "look/Symbols.hpp"
#include "shell/Presentation.hpp"

using TraceCore::CriticalPath;
using TraceCore::Span;

namespace {

constexpr double spacing = 8;
constexpr double iconColumn = 18;
constexpr double rowBarHeight = 8;
const QString rowHelp = QStringLiteral("Select to see the full span in the inspector");
const QString emptyText = QStringLiteral("No elapsed time recorded.");
constexpr double emptyMargin = 16;  // the desktop's usual margin around a lone text

// The summary card's band colour, reaching to the card's edges.
class Card : public QWidget {
public:
    explicit Card(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Color::rail.color());
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------
// ContributionBar

ContributionBar::ContributionBar(CriticalPath path, Span root, std::optional<std::string> selected, QWidget* parent)
    : QWidget(parent), path_(std::move(path)), root_(std::move(root)), selected_(std::move(selected)) {
    setFixedHeight(10);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

void ContributionBar::set(CriticalPath path, Span root, std::optional<std::string> selected) {
    path_ = std::move(path);
    root_ = std::move(root);
    selected_ = std::move(selected);
    update();
}

std::vector<ContributionBar::Mark> ContributionBar::marks(double width, double height) const {
    std::vector<Mark> out;
    const double k = width / std::max(root_.duration, 1.0);
    for (std::size_t i = 0; i < path_.entries().size(); ++i) {
        const CriticalPath::Entry& entry = path_.entries()[i];
        const double opacity = !selected_ || *selected_ == entry.id() ? 1.0 : 0.45;
        for (const CriticalPath::Segment& segment : entry.intervals)
            out.push_back(
                {QRectF((segment.start - root_.start) * k, 0, (segment.end - segment.start) * k, height), i, opacity});
    }
    return out;
}

void ContributionBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 3, 3);
    painter.setClipPath(shape);
    painter.setPen(Qt::NoPen);
    for (const Mark& mark : marks(width(), height())) {
        painter.setBrush(spanTint(path_.entries()[mark.entry].step.span()).opacity(mark.opacity));
        painter.drawRect(mark.rect);
    }
}

// ---------------------------------------------------------------------------------------
// PathTable

PathTable::PathTable(QWidget* parent) : PaintedRows({.click = Click::release}, parent) {
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setCursor(Qt::PointingHandCursor);
    verticalScrollBar()->setSingleStep(20);
    setAccessibleName(QStringLiteral("Estimated response path"));
}

void PathTable::set(const TraceCore::Trace& trace, CriticalPath path, std::string selected) {
    path_ = std::move(path);
    rootStart_ = trace.root().start;
    total_ = std::max(trace.root().duration, 1.0);
    selected_ = std::move(selected);
    setStack(RowStack::uniform(path_->entries().size(), rowHeight, {}));
    viewport()->update();
}

std::optional<std::size_t> PathTable::indexOf(std::string_view span) const {
    if (!path_) return std::nullopt;
    const auto& entries = path_->entries();
    for (std::size_t i = 0; i < entries.size(); ++i)
        if (entries[i].id() == span) return i;
    return std::nullopt;
}

QString PathTable::timeText(std::size_t row) const { return qtext(elapsed(path_->entries()[row].time)); }

QString PathTable::shareText(std::size_t row) const {
    return qtext(TraceCore::Text::fixed(path_->entries()[row].time / total_ * 100, 1)) + QLatin1Char('%');
}

std::vector<std::pair<double, double>> PathTable::barMarks(std::size_t row) const {
    std::vector<std::pair<double, double>> marks;
    const double k = barWidth / total_;
    for (const CriticalPath::Segment& segment : path_->entries()[row].intervals)
        marks.emplace_back((segment.start - rootStart_) * k, std::max((segment.end - segment.start) * k, 1.5));
    return marks;
}

void PathTable::resizeEvent(QResizeEvent* event) {
    // Something above took room (a banner): the selected row, in view until now, stays so.
    const bool keep = wasInView(indexOf(selected_), *event);
    PaintedRows::resizeEvent(event);
    fitRange();
    if (keep) scrollTo(selected_, ScrollAnchor::none);
}

void PathTable::showEvent(QShowEvent* event) {
    PaintedRows::showEvent(event);
    // Each time the table is shown, the selected row comes into view once layout has settled.
    QMetaObject::invokeMethod(
        this, [this] { scrollTo(selected_, ScrollAnchor::none); }, Qt::QueuedConnection);
}

QString PathTable::rowTip(std::size_t) const { return rowHelp; }

void PathTable::pick(std::size_t row) {
    if (choose_) choose_(std::string(path_->entries()[row].id()));
}

void PathTable::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QRect area = event->rect();
    painter.fillRect(area, Color::desk.color());
    if (!path_) return;
    const auto& entries = path_->entries();
    if (entries.empty()) {
        painter.setPen(Color::bodyInk.color());
        painter.setFont(Font::body());
        painter.drawText(QRectF(viewport()->rect()).adjusted(emptyMargin, emptyMargin, -emptyMargin, -emptyMargin),
                         Qt::AlignHCenter | Qt::AlignTop, emptyText);
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);
    const auto [first, last] = rowsIn(area);

    const QFont nameFont = Font::monospaced(13, QFont::Medium);
    const QFont appFont = Font::caption();
    const QFont digits = Font::digits(13);
    const QFontMetricsF nameMetrics(nameFont), appMetrics(appFont);
    // Columns are placed on the table's whole width, as the headers above are: the scroll
    // bar lies within the right inset.
    const double width = this->width();
    const double shareX = width - inset - shareColumn;
    const double timeX = shareX - spacing - timeColumn;
    const double barX = timeX - spacing - barWidth;
    const double textX = inset + iconColumn + spacing;
    const double room = std::max(0.0, barX - spacing - textX);
    const double iconSide = symbolSize(13);

    for (std::size_t i = first; i < last; ++i) {
        const CriticalPath::Entry& entry = entries[i];
        const Span& span = entry.step.span();
        const Ink tint = spanTint(span);
        const QRectF row = rowRect(i);
        if (entry.id() == selected_) {
            painter.fillRect(row, tint.opacity(0.09));
            painter.fillRect(QRectF(row.left(), row.top(), 3, row.height()), tint.color());
        }
        const double top = row.top();

        const QPixmap icon = symbol(span.kind, tint.color(), iconSide, QFont::Normal, devicePixelRatioF());
        painter.drawPixmap(
            QRectF(inset + (iconColumn - iconSide) / 2, top + (rowHeight - iconSide) / 2, iconSide, iconSide), icon,
            QRectF(icon.rect()));

        const double stack = nameMetrics.height() + 3 + appMetrics.height();
        const double y = top + (rowHeight - stack) / 2;
        painter.setFont(nameFont);
        painter.setPen(Color::titleInk.color());
        painter.drawText(QRectF(textX, y, room, nameMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         nameMetrics.elidedText(qtext(span.name), Qt::ElideMiddle, room));
        painter.setFont(appFont);
        painter.setPen(Color::muted.color());
        painter.drawText(QRectF(textX, y + nameMetrics.height() + 3, room, appMetrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         appMetrics.elidedText(qtext(span.app), Qt::ElideMiddle, room));

        const QRectF bar(barX, top + (rowHeight - rowBarHeight) / 2, barWidth, rowBarHeight);
        painter.save();
        QPainterPath shape;
        shape.addRoundedRect(bar, 2, 2);
        painter.setClipPath(shape, Qt::IntersectClip);
        painter.fillRect(bar, Color::muted.opacity(0.1));
        for (const auto& [x, w] : barMarks(i))
            painter.fillRect(QRectF(bar.left() + x, bar.top(), w, bar.height()), tint.color());
        painter.restore();

        painter.setFont(digits);
        painter.setPen(tint.color());
        painter.drawText(QRectF(timeX, top, timeColumn, rowHeight), Qt::AlignRight | Qt::AlignVCenter, timeText(i));
        painter.setPen(Color::titleInk.color());
        painter.drawText(QRectF(shareX, top, shareColumn, rowHeight), Qt::AlignRight | Qt::AlignVCenter, shareText(i));
    }
}

// ---------------------------------------------------------------------------------------
// PathView

PathView::PathView(TraceCore::Trace trace, CriticalPath path, std::string selected, ScrollReader* reader, Choose choose,
                   QWidget* parent)
    : QWidget(parent), trace_(std::move(trace)) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    auto* card = new Card(this);
    auto* items = new QVBoxLayout(card);
    items->setContentsMargins(25, 14, 25, 14);
    items->setSpacing(9);
    auto* title = new QHBoxLayout;
    title->setSpacing(8);
    auto* heading = new InkLabel(QStringLiteral("Estimated response path"), card);
    heading->setFont(Font::headline());
    heading->setInk(Color::titleInk);
    title->addWidget(heading);
    partial_ = new InkLabel(QStringLiteral("Partial data"), card);
    partial_->setObjectName(QStringLiteral("partial"));
    partial_->setInk(Color::honey);
    title->addWidget(partial_);
    title->addStretch(1);
    total_ = new InkLabel(QString(), card);
    total_->setObjectName(QStringLiteral("total"));
    total_->setFont(Font::digits(13));
    title->addWidget(total_);
    items->addLayout(title);
    bar_ = new ContributionBar(path, trace_.root(), selected, card);
    items->addWidget(bar_);
    note_ = new InkLabel(QString(), card);
    note_->setObjectName(QStringLiteral("note"));
    note_->setFont(Font::callout());
    note_->setInk(Color::muted);
    note_->setWordWrap(true);
    items->addWidget(note_);
    later_ = new InkLabel(QString(), card);
    later_->setObjectName(QStringLiteral("later"));
    later_->setFont(Font::callout());
    later_->setInk(Color::muted);
    later_->setWordWrap(true);
    items->addWidget(later_);
    stack->addWidget(card);
    stack->addWidget(new Rule(this));

    auto* columns = new QWidget(this);
    columns->setFixedHeight(34);
    auto* header = new QHBoxLayout(columns);
    header->setContentsMargins(25, 0, 25, 0);
    header->setSpacing(static_cast<int>(spacing));
    const auto column = [&](const QString& text, Qt::Alignment align, int width) {
        auto* label = new InkLabel(text, columns);
        label->setFont(Font::callout());
        label->setInk(Color::muted);
        label->setAlignment(align | Qt::AlignVCenter);
        if (width > 0) label->setFixedWidth(width);
        header->addWidget(label, width > 0 ? 0 : 1);
    };
    column(QStringLiteral("Operation"), Qt::AlignLeft, 0);
    column(QStringLiteral("Time on path"), Qt::AlignRight, static_cast<int>(PathTable::timeColumn));
    column(QStringLiteral("Share"), Qt::AlignRight, static_cast<int>(PathTable::shareColumn));
    stack->addWidget(columns);
    stack->addWidget(new Rule(this));

    table_ = new PathTable(this);
    table_->setChoose(std::move(choose));
    table_->setReader(reader);
    stack->addWidget(table_, 1);

    set(trace_, std::move(path), std::move(selected));
}

void PathView::set(TraceCore::Trace trace, CriticalPath path, std::string selected) {
    trace_ = std::move(trace);
    partial_->setVisible(trace_.incomplete());
    total_->setFullText(qtext(elapsed(trace_.root().duration)));
    note_->setFullText(path.overlaps()
                           ? QStringLiteral("Overlaps favour the call that finishes last. Timing alone "
                                            "cannot confirm which call blocked the response.")
                           : QStringLiteral("Each interval counts once. Work after the response is excluded."));
    later_->setVisible(path.outsideResponse() > 0);
    if (path.outsideResponse() > 0)
        later_->setFullText(QString::number(path.outsideResponse()) +
                            QStringLiteral(" later operations are visible in Waterfall."));
    bar_->set(path, trace_.root(), selected);
    table_->set(trace_, std::move(path), std::move(selected));
}

QStringList PathView::summary() const {
    QStringList texts{QStringLiteral("Estimated response path")};
    if (!partial_->isHidden()) texts << partial_->fullText();
    texts << total_->fullText() << note_->fullText();
    if (!later_->isHidden()) texts << later_->fullText();
    return texts;
}
