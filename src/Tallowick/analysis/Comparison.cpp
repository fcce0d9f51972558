/*
 * Sets a baseline trace beside a second one, with a chooser card, a metric column and a waterfall
 * for each. On refresh() the static rules base() and candidate() pick the two traces from the
 * session's baseline, selection and trace list and from second_; the results are handed to the
 * widgets, and arrange() then shows the ones that apply. Clicks travel the other way: a card
 * changes the session's baseline or second_ and schedules a refresh, while a click on a waterfall
 * row opens that span through the session. Apart from the revision lists, the widgets are made
 * once in the constructor and refilled afterwards.
 */
#include "analysis/Comparison.hpp"

#include <QDateTime>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMenu>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "TraceCore/Text.hpp"
#include "analysis/EmptyState.hpp"
#include "analysis/PageArea.hpp"
#include "analysis/TextLine.hpp"
#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/Pixels.hpp"
#include "look/PlainText.hpp"
#include "look/Rule.hpp"
#include "look/SymbolView.hpp"
#include "look/Symbols.hpp"
#include "model/CompareScale.hpp"
#include "shell/Presentation.hpp"
#include "shell/Session.hpp"
#include "trace/Revisions.hpp"
#include "trace/RouteHeader.hpp"

using TraceCore::Span;
using TraceCore::Step;
using TraceCore::Trace;

namespace {

using Pixels::up;

QString duration(double microseconds) { return qtext(elapsed(microseconds)); }

// Bytes in one displayed MB, 1024 times 1024.
constexpr double megabyte = 1048576;

// ---- the chooser card's measures
constexpr double cardRadius = 9;
// The space left, right and below the button; above it cardTop applies instead.
constexpr double cardInset = 12;
constexpr double cardTop = 33;  // the inset and 21 pt more for the caption
constexpr double captionLeft = 12;
constexpr double captionTop = 10;
constexpr double chevronSide = 9;
constexpr double chevronGap = 5;
constexpr double pullDownPadding = 2;

QFont labelFont() { return Font::body(); }

}  // namespace

// ---------------------------------------------------------------------------------------
// PullDown

PullDown::PullDown(QMenu* menu, QWidget* parent) : PaintedButton(parent), menu_(menu) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_TranslucentBackground);
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (!menu_) return;
        // The menu opens at the button's lower left corner. popup() emits aboutToShow before the
        // menu appears, which is when ChooserCard fills it, and returns without waiting for a
        // choice.
        menu_->popup(mapToGlobal(QPoint(0, height())));
    });
}

void PullDown::setLabel(const QString& text) {
    if (text == label()) return;
    PaintedButton::setLabel(text);
    // The accessible description keeps the whole text even when the painted label is shortened.
    setAccessibleDescription(text);
    updateTip();
}

// What the chevron and its gap leave for the text: a button 100 wide has 100 - 5 - 9 = 86. The
// clamp covers buttons narrower than the 14 those two take.
double PullDown::textWidth() const { return std::max(0.0, width() - chevronGap - chevronSide); }

// Shortening in the middle keeps both ends of a trace name: the application at the front, the time
// and id at the back.
QString PullDown::shownLabel() const {
    return QFontMetricsF(labelFont()).elidedText(label(), Qt::ElideMiddle, textWidth());
}

// The result depends on the label and on the width, so it has to run after a change of either one.
void PullDown::updateTip() {
    // A shortened label carries the whole text as its help text.
    PlainText::help(*this, shownLabel() != label() ? label() : QString());
}

QSize PullDown::sizeHint() const {
    const QFontMetricsF metrics(labelFont());
    // The extra 1 is slack, so that a button given its hinted width does not shorten its own
    // label.
    return {up(metrics.horizontalAdvance(label()) + chevronGap + chevronSide) + 1,
            up(metrics.height() + 2 * pullDownPadding)};
}

// Room for an ellipsis and the chevron is enough, so a long trace name cannot force the card, and
// with it the page, to stay wide.
QSize PullDown::minimumSizeHint() const {
    const QFontMetricsF metrics(labelFont());
    return {up(metrics.horizontalAdvance(QChar(0x2026)) + chevronGap + chevronSide) + 1, sizeHint().height()};
}

void PullDown::resizeEvent(QResizeEvent* event) {
    QAbstractButton::resizeEvent(event);
    updateTip();
}

void PullDown::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetricsF metrics(labelFont());
    const QString shown = shownLabel();
    // The chevron follows the text instead of sitting at the right edge: in a button 200 wide, a
    // text of 60 puts it at 65. A shortened text is held to the room that textWidth() gives.
    const double textWidthNow = std::min(textWidth(), metrics.horizontalAdvance(shown));
    const QColor ink = (isDown() ? Color::muted : Color::titleInk).color();
    painter.setFont(labelFont());
    painter.setPen(ink);
    painter.drawText(QRectF(0, 0, textWidthNow + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, shown);
    drawSymbol(painter, QRectF(textWidthNow + chevronGap, (height() - chevronSide) / 2, chevronSide, chevronSide),
               QStringLiteral("chevron.down"), Color::muted.color(), QFont::DemiBold);
    paintFocusRing(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4);
}

// ---------------------------------------------------------------------------------------
// ChooserCard

ChooserCard::ChooserCard(const QString& caption, Options options, Pick pick, QWidget* parent)
    : QWidget(parent), caption_(caption), options_(std::move(options)), pick_(std::move(pick)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    menu_ = new QMenu(this);
    // Built as it opens, so traffic while the page is shown costs no menu rebuild.
    connect(menu_, &QMenu::aboutToShow, this, &ChooserCard::fill);
    // The caption becomes the button's accessible name, and the chosen trace its description
    // through setLabel().
    button_ = new PullDown(menu_, this);
    button_->setAccessibleName(caption);
}

// Cheap enough for every refresh: exclude is merely stored here and is read when the menu next
// opens.
void ChooserCard::set(const Trace& trace, std::optional<std::string> exclude) {
    trace_ = trace;
    exclude_ = std::move(exclude);
    button_->setLabel(Comparison::name(trace));
}

// Runs each time the menu is about to show. The excluded trace is left out, so the comparison card
// does not offer the current baseline; the baseline card excludes nothing and lists every trace.
void ChooserCard::fill() {
    menu_->clear();
    if (!options_) return;
    for (const Trace& trace : options_()) {
        if (exclude_ && trace.id() == *exclude_) continue;
        QAction* item = menu_->addAction(PlainText::action(Comparison::name(trace)));
        // The action holds its own copy of the trace, because the list it came from is gone once
        // this loop ends.
        connect(item, &QAction::triggered, this, [this, trace] {
            if (pick_) pick_(trace);
        });
    }
}

QSize ChooserCard::sizeHint() const {
    const QSize button = button_->sizeHint();
    // With the button's height h the card is 33 + h + 12 high: the caption's band, the button and
    // the lower inset.
    return {up(button.width() + 2 * cardInset), up(cardTop + button.height() + cardInset)};
}

QSize ChooserCard::minimumSizeHint() const {
    const QSize button = button_->minimumSizeHint();
    // The width may shrink with the button, but the height is that of sizeHint(), as the card does
    // not change height with its width.
    return {up(button.width() + 2 * cardInset), sizeHint().height()};
}

void ChooserCard::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The button keeps its hinted height and takes the rest of the width: a card 300 wide gives it
    // 300 - 24 = 276, and the clamp stops a very narrow card from asking for a negative width.
    const int h = button_->sizeHint().height();
    button_->setGeometry(static_cast<int>(cardInset), static_cast<int>(cardTop),
                         std::max(0, width() - static_cast<int>(2 * cardInset)), h);
}

void ChooserCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Color::raised.color());
    // The corners outside the rounded shape stay unpainted, which is why the widget is marked
    // translucent.
    painter.drawRoundedRect(QRectF(rect()), cardRadius, cardRadius);
    const QFontMetricsF metrics(Font::callout());
    painter.setFont(Font::callout());
    painter.setPen(Color::muted.color());
    painter.drawText(QRectF(captionLeft, captionTop, width() - captionLeft, metrics.height()),
                     Qt::AlignLeft | Qt::AlignTop, caption_);
}

// ---------------------------------------------------------------------------------------
// MetricLine

MetricLine::MetricLine(const QFont& title, const QFont& cells, Ink ink, QWidget* parent) : QWidget(parent) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(static_cast<int>(spacing));
    title_ = new TextLine(QString(), title, ink, this);
    title_->setElide(Qt::ElideRight);
    // The title takes all the spare width while the cells are fixed, so columns line up across
    // lines that are separate widgets with separate layouts.
    row->addWidget(title_, 1);
    // The order of the pointers is the order of the columns from left to right.
    for (TextLine** cell : {&base_, &candidate_, &change_}) {
        *cell = new TextLine(QString(), cells, ink, this);
        (*cell)->setElide(Qt::ElideRight);
        (*cell)->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        (*cell)->setFixedWidth(static_cast<int>(cellWidth));
        row->addWidget(*cell);
    }
}

MetricLine::MetricLine(QWidget* parent) : MetricLine(Font::body(), Font::digits(13), Color::titleInk, parent) {}

// The header is an ordinary line filled with captions, so its columns share the widths of the
// lines below it.
MetricLine* MetricLine::header(QWidget* parent) {
    auto* line = new MetricLine(Font::callout(), Font::callout(), Color::muted, parent);
    line->set(MetricRow{QStringLiteral("Metric"), QStringLiteral("Baseline"), QStringLiteral("Comparison"),
                        QStringLiteral("Change"), Color::muted});
    return line;
}

void MetricLine::set(const MetricRow& row) {
    row_ = row;
    title_->setText(row.title);
    base_->setText(row.base);
    candidate_->setText(row.candidate);
    change_->setText(row.change);
    // The change cell is the one whose ink varies by row; the others keep the ink given at
    // construction.
    change_->setInk(row.changeInk);
}

// ---------------------------------------------------------------------------------------
// WaterfallColumn

namespace {

QFont nameFont() { return Font::callout(); }
QFont timeFont() { return Font::digits(12); }

}  // namespace

WaterfallColumn::WaterfallColumn(Open open, QWidget* parent) : QWidget(parent), open_(std::move(open)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

// Both columns must be given the same total, or equal bar lengths would no longer mean equal
// times. Height depends on the number of steps alone, so the layout is asked again just when that
// number differs.
void WaterfallColumn::setTrace(const Trace& trace, double total) {
    const bool resized = !trace_ || trace_->steps().size() != trace.steps().size();
    trace_ = trace;
    total_ = total;
    // A remembered row number could mean another span in the new trace, so a press that began
    // before the change must not complete as a click.
    pressed_.reset();
    if (resized) updateGeometry();
    update();
}

// Zero without a trace, which lets rowAt(), tooltip() and sizeHint() work before the first
// setTrace().
std::size_t WaterfallColumn::rows() const { return trace_ ? trace_->steps().size() : 0; }

// The strip between the name and the time. In a column too narrow for both it has zero width
// rather than a negative one.
QRectF WaterfallColumn::barArea(const QRectF& row) const {
    const double left = row.left() + nameWidth + spacing;
    const double right = row.right() - timeWidth - spacing;
    return QRectF(left, row.top(), std::max(0.0, right - left), row.height());
}

QRectF WaterfallColumn::rowRect(std::size_t row) const {
    return QRectF(0, static_cast<double>(row) * (rowHeight + rowSpacing), width(), rowHeight);
}

std::optional<std::size_t> WaterfallColumn::rowAt(const QPointF& point) const {
    // Negative positions are turned away before the cast below, since converting a negative double
    // to an unsigned type is undefined.
    if (point.y() < 0 || point.x() < 0 || point.x() > width()) return std::nullopt;
    // The division counts the gap under a row as part of that row, and the contains() test then
    // rejects it. Were rows 20 high and 4 apart, y = 45 would give row 1, which covers 24 to 44,
    // so nothing is hit.
    const auto row = static_cast<std::size_t>(point.y() / (rowHeight + rowSpacing));
    if (row >= rows() || !rowRect(row).contains(point)) return std::nullopt;
    return row;
}

QString WaterfallColumn::tooltip(std::size_t row) const {
    if (row >= rows()) return {};
    const Span& span = trace_->steps()[row].span();
    return qtext(span.app) + QStringLiteral(" · ") + qtext(span.name);
}

QSize WaterfallColumn::sizeHint() const {
    const std::size_t count = rows();
    // A gap follows every row but the last, so one spacing is taken off. Zero rows are handled
    // apart, as the formula would give a negative height.
    const double height = count == 0 ? 0 : static_cast<double>(count) * (rowHeight + rowSpacing) - rowSpacing;
    // The 80 is the preferred room for bars; minimumSizeHint() leaves it out, so at that width the
    // bars have none.
    return {up(nameWidth + timeWidth + 2 * spacing + 80), up(height)};
}

QSize WaterfallColumn::minimumSizeHint() const {
    return {up(nameWidth + timeWidth + 2 * spacing), sizeHint().height()};
}

void WaterfallColumn::paintEvent(QPaintEvent* event) {
    // Counts the rows drawn by the latest paint, and is zero when there is no trace.
    painted_ = 0;
    if (!trace_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const std::vector<Step>& steps = trace_->steps();
    const double rootStart = trace_->root().start;
    const QFontMetricsF names(nameFont());
    const double step = rowHeight + rowSpacing;
    // Only the rows that meet the exposed band.
    const QRect exposed = event->rect();
    const auto first = static_cast<std::size_t>(std::max(0.0, std::floor(exposed.top() / step)));
    // QRect::bottom() is the last row of pixels inside the rectangle, so 1 is added to reach its
    // edge. At a pitch of 24, an exposed band from 30 to 77 gives first = 1 and ceil(78 / 24) = 4,
    // so rows 1, 2 and 3 are painted.
    const double bottom = std::max(0.0, std::ceil((exposed.bottom() + 1) / step));
    const auto last = std::min(steps.size(), static_cast<std::size_t>(bottom));
    for (std::size_t i = first; i < last; ++i) {
        const Span& span = steps[i].span();
        const QRectF row = rowRect(i);
        ++painted_;

        const QRectF name(row.left(), row.top(), nameWidth, row.height());
        painter.setFont(nameFont());
        painter.setPen(Color::titleInk.color());
        painter.drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
                         names.elidedText(qtext(span.name), Qt::ElideMiddle, nameWidth));

        const QRectF area = barArea(row);
        // Offsets are measured from this trace's own root, so both waterfalls start at the left
        // edge however far apart the two runs were.
        const CompareScale::Bar shape = CompareScale::bar(span, rootStart, total_, area.width());
        const QRectF box(area.left() + shape.offset, area.center().y() - barHeight / 2, shape.width, barHeight);
        // The clip has to be undone before the time is drawn, because the time lies outside the
        // bar area and would be cut off.
        painter.save();
        // A span that outlasts the axis (one that starts before its root) stays in its area.
        painter.setClipRect(area.adjusted(0, 0, 1, 0));
        painter.setPen(Qt::NoPen);
        painter.setBrush(spanTint(span).color());
        // Held to half the bar's width and height, so a bar 2 wide gets a radius of at most 1.
        const double radius = std::min({barRadius, box.width() / 2, box.height() / 2});
        painter.drawRoundedRect(box, radius, radius);
        painter.restore();

        const QRectF time(row.right() - timeWidth, row.top(), timeWidth, row.height());
        painter.setFont(timeFont());
        painter.setPen(Color::titleInk.color());
        painter.drawText(time, Qt::AlignRight | Qt::AlignVCenter, duration(span.duration));
    }
}

void WaterfallColumn::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    // Empty when the press lands in a gap, so the release that follows opens nothing.
    pressed_ = rowAt(event->position());
    event->accept();
}

void WaterfallColumn::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    // The press is forgotten on every left release, including one that does not count as a click.
    const auto pressed = std::exchange(pressed_, std::nullopt);
    const auto row = rowAt(event->position());
    event->accept();
    // A click is a press and a release on the same row.
    if (!pressed || !row || *pressed != *row || !trace_ || !open_) return;
    // The ids are copied into locals because the callback takes them by reference and may lead to
    // this column's trace being replaced.
    const std::string trace = trace_->id();
    const std::string span(trace_->steps()[*row].id());
    // Opening the trace leaves the page; nothing here is touched after it.
    open_(trace, span);
}

bool WaterfallColumn::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // The row's rectangle goes along with the text, so Qt drops the tooltip when the pointer
        // leaves that row. Over a gap an open tooltip is hidden.
        if (const auto row = rowAt(help->pos()))
            QToolTip::showText(help->globalPos(), PlainText::tooltip(tooltip(*row)), this, rowRect(*row).toRect());
        else QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

// ---------------------------------------------------------------------------------------
// Comparison: the rules

bool Comparison::sameWork(const Trace& a, const Trace& b) {
    // Both keys have to match: the same route in another project counts as different work.
    return a.projectKey() == b.projectKey() && a.routeKey() == b.routeKey();
}

bool Comparison::warns(const Trace& base, const Trace& candidate) {
    return !sameWork(base, candidate) || base.incomplete() || candidate.incomplete();
}

std::optional<Trace> Comparison::base(const std::optional<Trace>& baseline, const std::optional<Trace>& selected,
                                      const std::vector<Trace>& traces) {
    // A pinned baseline stands, whether or not it is still captured.
    if (baseline) return baseline;
    // Without a pinned baseline the search starts from the selected trace, or from the newest one
    // if none is selected. With starts 300, 200 and 100 and 200 selected, 100 becomes the base,
    // although 300 is more recent.
    const Trace* reference = selected ? &*selected : traces.empty() ? nullptr : &traces.front();
    if (!reference) return std::nullopt;
    const double start = reference->root().start;
    // The list is newest first: the first earlier run is the most recent one.
    for (const Trace& trace : traces)
        if (trace.root().start < start && sameWork(trace, *reference)) return trace;
    // No earlier run did the same work, so any earlier trace will do.
    for (const Trace& trace : traces)
        if (trace.root().start < start) return trace;
    // With nothing earlier the reference is itself the base, and candidate() then looks for
    // another trace to set against it.
    return *reference;
}

std::optional<Trace> Comparison::candidate(const std::optional<Trace>& base, const std::optional<std::string>& second,
                                           const std::optional<Trace>& selected, const std::vector<Trace>& traces) {
    // Pointers into traces avoid copying each trace; they last for this call, and the result is
    // returned as a copy.
    std::vector<const Trace*> options;
    options.reserve(traces.size());
    for (const Trace& trace : traces)
        if (!base || trace.id() != base->id()) options.push_back(&trace);
    // Reached with no traces, or when the base is the sole one; refresh() then shows the empty
    // state.
    if (options.empty()) return std::nullopt;
    // Looks among the options alone, so an id that names the base or has left the list finds
    // nothing and the next rule applies. The rules run from the user's pick to the selection, then
    // the newest trace with the same work, then the newest of all.
    const auto named = [&](const std::string& id) -> const Trace* {
        for (const Trace* option : options)
            if (option->id() == id) return option;
        return nullptr;
    };
    if (second)
        if (const Trace* picked = named(*second)) return *picked;
    if (selected)
        if (const Trace* chosen = named(selected->id())) return *chosen;
    if (base)
        for (const Trace* option : options)
            if (sameWork(*option, *base)) return *option;
    return *options.front();
}

// Rewrites the locale's own pattern field by field, which keeps its order and separators: "dddd,
// MMMM d, yyyy" becomes "MMM d, yyyy".
QString Comparison::shortDate(double start, const QLocale& locale) {
    // The locale's long date order, with the month abbreviated and the weekday dropped.
    const QString format = locale.dateFormat(QLocale::LongFormat);
    QString out;
    // Text in single quotes is literal, as in "d 'de' MMMM", so its letters must not be read as
    // date fields. The quotes are copied too, because toString() needs them. A doubled quote flips
    // the flag twice and leaves it unchanged.
    bool quoted = false;
    for (qsizetype i = 0; i < format.size();) {
        const QChar c = format[i];
        if (c == QLatin1Char('\'')) {
            quoted = !quoted;
            out += c;
            ++i;
            continue;
        }
        if (quoted || !c.isLetter()) {
            out += c;
            ++i;
            continue;
        }
        // The length of a run of one letter decides its meaning: d and dd are the day of the
        // month, ddd and dddd the weekday.
        qsizetype run = 1;
        while (i + run < format.size() && format[i + run] == c) ++run;
        if (c == QLatin1Char('d') && run >= 3) {
            // The weekday goes with the separators that follow it.
            i += run;
            while (i < format.size() && !format[i].isLetter() && format[i] != QLatin1Char('\'')) ++i;
            continue;
        }
        // Just the full month name is shortened; numeric months (M, MM) and an already short MMM
        // pass through unchanged.
        out += (c == QLatin1Char('M') && run >= 4) ? QStringLiteral("MMM") : format.mid(i, run);
        i += run;
    }
    while (!out.isEmpty() && (out.back().isSpace() || out.back() == QLatin1Char(','))) out.chop(1);
    // Start times are in microseconds. floor() also rounds times before the epoch downwards: -1500
    // becomes -2 ms, where a plain cast would give -1. The date is then taken in local time.
    const auto ms = static_cast<qint64>(std::floor(start / 1000.0));
    return locale.toString(QDateTime::fromMSecsSinceEpoch(ms).date(), out.trimmed());
}

QString Comparison::name(const Trace& trace, const QLocale& locale) {
    const Span& root = trace.root();
    const QString wide = QStringLiteral("   ·   ");
    QString text = qtext(root.app) + QStringLiteral(" · ") + qtext(root.name) + wide + duration(root.duration);
    if (root.extra().revision) text += QStringLiteral(" · ") + qtext(root.extra().revision->label());
    text += wide + shortDate(root.start, locale) + QLatin1Char(' ') + RouteHeader::clockText(root.start, locale);
    // The first six characters of the id tell apart runs whose other parts read the same; a
    // shorter id is used whole.
    text += wide + qtext(trace.id()).left(6);
    return text;
}

QString Comparison::whole(double value) { return QString::number(value, 'f', 0); }

QString Comparison::change(double base, double candidate, const Format& format) {
    // Tested before the zero base, so 0 against 0 reads "No change" and not "+0".
    if (base == candidate) return QStringLiteral("No change");
    // No percentage exists for a base of zero, so the new value itself is shown: 0 to 3 queries
    // reads "+3".
    if (base == 0) return QLatin1Char('+') + format(candidate);
    // The change is relative to the base: 200 to 150 is -50 * 100 / 200, shown as "-25.0%", and
    // 200 to 250 is "+25.0%".
    const std::string percent = TraceCore::Text::fixed((candidate - base) * 100 / base, 1);
    // An explicit sign, as printf's "+" flag writes it (a negative zero keeps its "-").
    return (percent.starts_with('-') ? QString() : QStringLiteral("+")) + qtext(percent) + QLatin1Char('%');
}

MetricRow Comparison::metric(const QString& title, double base, double candidate, const Format& format) {
    MetricRow row;
    row.title = title;
    row.base = format(base);
    row.candidate = format(candidate);
    row.change = change(base, candidate, format);
    // A smaller value on the comparison side is better, for every row.
    row.changeInk = base == candidate ? Color::muted : base > candidate ? Color::good : Color::failure;
    return row;
}

std::vector<MetricRow> Comparison::metrics(const Trace& base, const Trace& candidate) {
    const Format time = [](double value) { return duration(value); };
    std::vector<MetricRow> rows{
        metric(QStringLiteral("End to end"), base.root().duration, candidate.root().duration, time),
        metric(QStringLiteral("Combined database time"), base.sqlTime(), candidate.sqlTime(), time),
        metric(QStringLiteral("Queries"), static_cast<double>(base.queryCount()),
               static_cast<double>(candidate.queryCount())),
        metric(QStringLiteral("Outgoing HTTP calls"), static_cast<double>(base.httpCount()),
               static_cast<double>(candidate.httpCount())),
    };
    // Memory is optional in a trace, and a row with one side missing could not be compared, so
    // both must have it. This makes the result four or five rows long.
    if (base.root().extra().memory && candidate.root().extra().memory) {
        const Format memory = [](double bytes) { return qtext(TraceCore::Text::fixed(bytes / megabyte, 1)) + " MB"; };
        rows.push_back(metric(QStringLiteral("Peak memory"), static_cast<double>(*base.root().extra().memory),
                              static_cast<double>(*candidate.root().extra().memory), memory));
    }
    return rows;
}

// ---------------------------------------------------------------------------------------
// Comparison: the page

namespace {

QFont bold(QFont font) {
    font.setBold(true);
    return font;
}

// Constructing the layout with the widget installs it there, so the widget owns the returned
// layout.
QHBoxLayout* bareRow(QWidget* widget, int spacing) {
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(spacing);
    return row;
}

}  // namespace

Comparison::Comparison(AnalysisView& frame) : AnalysisPage(frame) {
    PageArea* area = frame.area();
    area->setSpacing(14);

    empty_ = new EmptyState(AnalysisView::symbolName(Page::compare), QStringLiteral("Two traces needed"),
                            QStringLiteral("Pin a baseline in Traces, then run the route again."));
    area->addWidget(empty_);

    // Called each time a menu opens, so the choices are the session's traces at that moment.
    const ChooserCard::Options traces = [this] { return frame_.session().traces(); };
    choosers_ = new QWidget();
    {
        auto* row = bareRow(choosers_, 18);
        baseCard_ =
            new ChooserCard(QStringLiteral("Baseline"), traces, [this](const Trace& trace) { pickBaseline(trace); });
        // The comparison side is remembered by id, so the choice lapses if that trace leaves the
        // session's list. The baseline is handed over as a whole trace and does not depend on the
        // list.
        candidateCard_ = new ChooserCard(QStringLiteral("Comparison"), traces,
                                         [this](const Trace& trace) { setSecond(trace.id()); });
        row->addWidget(baseCard_, 1, Qt::AlignVCenter);
        row->addWidget(candidateCard_, 1, Qt::AlignVCenter);
    }

    // The revision lists are made with their first traces (a list always shows one).
    revisions_ = new QWidget();
    bareRow(revisions_, 18)->setAlignment(Qt::AlignTop);

    warning_ = new QWidget();
    {
        auto* row = bareRow(warning_, 6);
        auto* symbol = new SymbolView(QStringLiteral("info.circle"), Color::honey, symbolSize(12));
        row->addWidget(symbol, 0, Qt::AlignVCenter);
        warningText_ = new TextLine(
            QStringLiteral("Different routes or partial data. These timings may represent different work."),
            Font::callout(), Color::honey);
        warningText_->setElide(Qt::ElideRight);
        row->addWidget(warningText_, 1);
    }

    header_ = MetricLine::header();
    auto* above = new Rule();
    // The order here is the order on the page from top to bottom.
    std::vector<QWidget*> widgets{choosers_, revisions_, warning_, header_, above};
    // One line for each row metrics() can return: four fixed ones and peak memory. A further
    // metric needs another line here, because refresh() drops rows that have none.
    for (int i = 0; i < 5; ++i) {
        lines_.push_back(new MetricLine());
        widgets.push_back(lines_.back());
    }
    widgets.push_back(new Rule());

    auto* heading = new QWidget();
    {
        auto* row = bareRow(heading, 8);
        row->addWidget(new TextLine(QStringLiteral("Aligned waterfalls"), bold(Font::title3()), Color::titleInk), 0,
                       Qt::AlignVCenter);
        row->addStretch(1);
        scale_ = new TextLine(QString(), Font::callout(), Color::muted);
        scale_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        row->addWidget(scale_, 0, Qt::AlignVCenter);
    }
    widgets.push_back(heading);

    waterfalls_ = new QWidget();
    {
        auto* row = bareRow(waterfalls_, 22);
        // Both columns get a copy of the same callback; the ids passed to it tell which trace was
        // clicked.
        const WaterfallColumn::Open open = [this](const std::string& trace, const std::string& span) {
            frame_.session().show(trace, span);
        };
        baseColumn_ = new WaterfallColumn(open);
        candidateColumn_ = new WaterfallColumn(open);
        row->addWidget(baseColumn_, 1, Qt::AlignTop);
        row->addWidget(candidateColumn_, 1, Qt::AlignTop);
    }
    widgets.push_back(waterfalls_);

    // Everything but the empty state, so arrange() can switch between the two by walking this
    // list.
    content_ = widgets;
    for (QWidget* widget : content_) area->addWidget(widget);
}

Comparison::~Comparison() = default;

std::optional<Trace> Comparison::base() const {
    const Session& session = frame_.session();
    return base(session.baseline(), session.selected(), session.traces());
}

// Worked out from the session as it is now, so between a change and its refresh it can differ from
// what the page shows.
std::optional<Trace> Comparison::candidate() const {
    const Session& session = frame_.session();
    const std::vector<Trace> traces = session.traces();
    const std::optional<Trace> selected = session.selected();
    return candidate(base(session.baseline(), selected, traces), second_, selected, traces);
}

// Passing no id hands the choice back to the rules in candidate().
void Comparison::setSecond(std::optional<std::string> id) {
    if (id == second_) return;
    second_ = std::move(id);
    frame_.schedule();
}

void Comparison::pickBaseline(const Trace& trace) {
    // A new baseline starts the comparison side over.
    second_.reset();
    frame_.session().setBaseline(trace);
    // second_ belongs to the page and not to the session, so the page asks for the refresh itself.
    frame_.schedule();
}

void Comparison::arrange(bool content, bool revised, bool warned, std::size_t metrics) {
    // arranged_ makes the first call set the margins even if contentShown_ already holds the
    // wanted value.
    if (content != contentShown_ || !arranged_) {
        // The empty state stands 100 pt below the top; its own padding gives 90 of them.
        frame_.area()->setMargins(content ? QMarginsF(28, 28, 28, 28) : QMarginsF(0, 10, 0, 0));
        contentShown_ = content;
        arranged_ = true;
    }
    const auto set = [](QWidget* widget, bool on) {
        // Only real changes: each one lays the area out again.
        if (widget->isHidden() == on) widget->setVisible(on);
    };
    set(empty_, !content);
    // The revisions and the warning have conditions of their own on top of the content being
    // shown.
    for (QWidget* widget : content_) {
        bool on = content;
        if (widget == revisions_) on = content && revised;
        else if (widget == warning_) on = content && warned;
        set(widget, on);
    }
    // The lines are part of content_ as well, so this has to follow the loop above: with four
    // metrics it hides the fifth line again.
    for (std::size_t i = 0; i < lines_.size(); ++i) set(lines_[i], content && i < metrics);
}

void Comparison::refresh() {
    // The session is read once into locals, so both sides are picked from the same list and
    // selection.
    const Session& session = frame_.session();
    const std::vector<Trace> traces = session.traces();
    const std::optional<Trace> selected = session.selected();
    const std::optional<Trace> left = base(session.baseline(), selected, traces);
    const std::optional<Trace> right = left ? candidate(left, second_, selected, traces) : std::nullopt;
    if (!left || !right) {
        arrange(false, false, false, 0);
        frame_.area()->relayout();
        return;
    }

    baseCard_->set(*left, std::nullopt);
    candidateCard_->set(*right, left->id());

    // One side with revisions is enough to show the pair, which keeps the two halves of the row
    // aligned with the cards above. When neither has any, the lists keep their old traces and are
    // hidden.
    const bool revised = !left->revisions().empty() || !right->revisions().empty();
    if (revised) {
        // The two lists are made together, so testing one covers both.
        if (!baseRevisions_) {
            baseRevisions_ = new RevisionList(*left);
            candidateRevisions_ = new RevisionList(*right);
            // The cast holds because bareRow() gave this widget a QHBoxLayout in the constructor.
            auto* row = static_cast<QHBoxLayout*>(revisions_->layout());
            row->addWidget(baseRevisions_, 1, Qt::AlignTop);
            row->addWidget(candidateRevisions_, 1, Qt::AlignTop);
        } else {
            baseRevisions_->setTrace(*left);
            candidateRevisions_->setTrace(*right);
        }
    }

    const auto rows = metrics(*left, *right);
    for (std::size_t i = 0; i < lines_.size() && i < rows.size(); ++i) lines_[i]->set(rows[i]);

    // One axis for both traces, which is what makes the bars in the two columns comparable by eye.
    const double axis = CompareScale::total(*left, *right);
    scale_->setText(QStringLiteral("0 — ") + duration(axis));
    baseColumn_->setTrace(*left, axis);
    candidateColumn_->setTrace(*right, axis);

    // Visibility is settled after the widgets have their new data, and the area is laid out last,
    // when both the sizes and the set of shown widgets are final.
    arrange(true, revised, warns(*left, *right), rows.size());
    frame_.area()->relayout();
}
