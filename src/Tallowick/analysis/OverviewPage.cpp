/*
 * Builds the page of request statistics once, then fills the same widgets again on refresh when
 * the traces, the budget or the chosen route have changed. Refresh computes one OverviewData, and
 * the picker, tiles, chart, legend and route rows are then set from it. The chart keeps its own
 * copy of the bars, while the route rows only point into the page's data. User input goes the
 * other way: a pick sets the frame's route, and a click on the chart or a row shows a trace
 * through the session.
 */
#include "analysis/OverviewPage.hpp"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QToolTip>
#include <algorithm>
#include <array>
#include <cmath>
#include <unordered_map>

#include "TraceCore/Insights.hpp"
#include "TraceCore/Text.hpp"
#include "analysis/Metric.hpp"
#include "analysis/PageArea.hpp"
#include "analysis/RowStyle.hpp"
#include "analysis/TextLine.hpp"
#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/Picker.hpp"
#include "look/PlainText.hpp"
#include "shell/Presentation.hpp"
#include "shell/Session.hpp"

using TraceCore::Kind;
using TraceCore::Trace;

namespace {

constexpr double pickerWidth = 340;

// Takes microseconds, the unit of the route times; the chart's bars and budget are in
// milliseconds, so the two must not be mixed.
QString duration(double microseconds) { return qtext(elapsed(microseconds)); }

}  // namespace

// ---------------------------------------------------------------------------------------
// RequestChart

namespace {

// The space between the plot's right edge and the tick labels; axisWidth() already includes it.
constexpr double axisGap = 6;
constexpr double barRadius = 3;

// Shared by measuring and painting, so the room reserved for the labels fits the text drawn there.
QFont axisFont() { return Font::caption(); }

}  // namespace

RequestChart::RequestChart(Open open, QWidget* parent) : QWidget(parent), open_(std::move(open)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    setCursor(Qt::PointingHandCursor);
}

// No scale or geometry is stored: plot(), ticks() and barRect() work from these two fields
// whenever they are called, so a repaint is enough after a change.
void RequestChart::setData(std::vector<OverviewData::Bar> bars, std::int64_t budget) {
    bars_ = std::move(bars);
    budget_ = budget;
    update();
}

// Starting from the budget keeps its dashed rule inside the scale even when the bars are low or
// missing. With a budget of 500 and a tallest bar of 800 the top is about 880.
double RequestChart::top(const std::vector<OverviewData::Bar>& bars, std::int64_t budget) {
    double highest = static_cast<double>(budget);
    for (const auto& bar : bars) highest = std::max(highest, bar.milliseconds);
    return highest * 1.1;
}

// Depends on the nominal barsWidth, not on the real width of the plot: 100 bars are 4.9 wide, 12
// are about 40.8, and 11 or fewer reach the cap of 44. Zero is answered first to avoid the
// division.
double RequestChart::barWidth(std::size_t count) {
    if (count == 0) return widestBar;
    return std::min(barsWidth / static_cast<double>(count), widestBar);
}

std::vector<double> RequestChart::ticks(double top) {
    // Written as a negation so that NaN is caught too. The logarithm below needs a positive finite
    // value, and a lone tick at 0 keeps the axis drawable.
    if (!(top > 0) || !std::isfinite(top)) return {0};
    // A step of 1, 2 or 5 times a power of ten that gives about five ticks.
    const double rough = top / 5;
    // For a top of 550 the rough step is 110 and the power 100; factor 1 is too small and factor 2
    // gives 200, so the ticks are 0, 200 and 400. Factor 10 serves rough steps above five times
    // the power: a top of 300 gives 60, then a step of 100.
    const double power = std::pow(10.0, std::floor(std::log10(rough)));
    double step = power;
    for (double factor : {1.0, 2.0, 5.0, 10.0})
        if (power * factor >= rough) {
            step = power * factor;
            break;
        }
    std::vector<double> result;
    // The tiny allowance keeps the last tick when repeated addition lands just above the top.
    for (double value = 0; value <= top + step * 1e-9; value += step) result.push_back(value);
    return result;
}

// Must not call plot(), which itself subtracts this width. The labels set the width, so the plot
// narrows when the tick texts get longer.
double RequestChart::axisWidth() const {
    const QFontMetricsF metrics(axisFont());
    double widest = 0;
    for (double tick : ticks(top()))
        widest = std::max(widest, metrics.horizontalAdvance(QString::number(tick, 'g', 10)));
    return widest + axisGap;
}

// Half a label's height stays free above and below, because a label is centred on its tick and
// would otherwise be clipped at 0 or at the top. The sizes stop at zero in a very small widget.
QRectF RequestChart::plot() const {
    const double half = QFontMetricsF(axisFont()).height() / 2;
    return QRectF(0, half, std::max(0.0, width() - axisWidth()), std::max(0.0, height() - 2 * half));
}

// With 4 slots over a width of 400, x = 150 gives 1.0 and so slot 1, while x = 100 gives 0.5 and
// also rounds to 1. The exact edges give no slot: x = 0 is -0.5, which rounds to -1, and x = 400
// is 3.5, which rounds to 4.
std::optional<std::size_t> RequestChart::slotAt(double x, double plotWidth, std::size_t count) {
    if (!(plotWidth > 0) || count == 0) return std::nullopt;
    const double value = -0.5 + x / plotWidth * static_cast<double>(count);
    if (!std::isfinite(value)) return std::nullopt;
    const double index = std::round(value);  // halves away from zero
    if (index < 0 || index >= static_cast<double>(count)) return std::nullopt;
    return static_cast<std::size_t>(index);
}

// Widget y grows downwards, so the value is subtracted from the bottom: 0 lies on the bottom edge
// and top() on the upper one. A scale that is not positive puts everything on the bottom.
double RequestChart::valueY(double milliseconds) const {
    const QRectF area = plot();
    const double scale = top();
    if (!(scale > 0)) return area.bottom();
    return area.bottom() - milliseconds / scale * area.height();
}

// The index must be below the number of bars. Centres stand in the middle of equal slots, at 50,
// 150, 250 and 350 for 4 bars over 400, which must agree with slotAt() or a click would open a
// neighbour's request.
QRectF RequestChart::barRect(std::size_t index) const {
    const QRectF area = plot();
    const double n = static_cast<double>(bars_.size());
    const double centre = area.left() + (static_cast<double>(index) + 0.5) / n * area.width();
    const double w = barWidth(bars_.size());
    const double y = valueY(bars_[index].milliseconds);
    return QRectF(centre - w / 2, y, w, area.bottom() - y);
}

double RequestChart::budgetY() const { return valueY(static_cast<double>(budget_)); }

QSize RequestChart::sizeHint() const { return {600, static_cast<int>(chartHeight)}; }
QSize RequestChart::minimumSizeHint() const { return {120, static_cast<int>(chartHeight)}; }

void RequestChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = plot();
    const QFontMetricsF metrics(axisFont());

    // The vertical axis on the trailing side, with its grid lines across the plot.
    painter.setFont(axisFont());
    // The painting order matters: grid lines lie under the bars, and the budget rule is drawn last
    // so that a tall bar does not hide it.
    for (double tick : ticks(top())) {
        const double y = valueY(tick);
        painter.setPen(QPen(Color::rule.color(), 1));
        painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
        painter.setPen(Color::muted.color());
        painter.drawText(QRectF(area.right() + axisGap, y - metrics.height() / 2, axisWidth(), metrics.height()),
                         Qt::AlignLeft | Qt::AlignVCenter, QString::number(tick, 'g', 10));
    }

    painter.setPen(Qt::NoPen);
    for (std::size_t i = 0; i < bars_.size(); ++i) {
        const QRectF bar = barRect(i);
        if (bar.height() <= 0) continue;
        // The radius shrinks with the bar, so one that is 2 high gets a radius of 1 instead of 3.
        const double radius = std::min({barRadius, bar.width() / 2, bar.height() / 2});
        painter.setBrush((bars_[i].failed ? Color::failure : Color::ocean).color());
        painter.drawRoundedRect(bar, radius, radius);
    }

    QPen dashed(Color::honey.color(), 1);
    dashed.setDashPattern({4, 4});  // in units of the 1 pt width
    painter.setPen(dashed);
    const double y = budgetY();
    painter.drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
}

// QWidget's own handler ignores the press, which would pass it and the matching release to the
// parent. Accepting it here brings the release to this widget.
void RequestChart::mousePressEvent(QMouseEvent* event) { event->accept(); }

// Only the horizontal position counts, so the empty space above a short bar opens that bar's
// request too. A release beyond the plot's sides, or on a chart without bars, opens nothing.
void RequestChart::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return;
    const QRectF area = plot();
    const auto slot = slotAt(event->position().x() - area.left(), area.width(), bars_.size());
    if (slot && open_) open_(bars_[*slot].trace);
}

// ---------------------------------------------------------------------------------------
// The routes table

class OverviewPage::RouteRows : public RowList {
public:
    explicit RouteRows(Session& session) : session_(session) {}

    // The vector is borrowed, not copied, and must stay alive while the rows are in use. Until the
    // first call the pointer is null and count() is 0; the methods that take a row rely on it
    // being below count().
    void set(const std::vector<OverviewData::Route>* routes) { routes_ = routes; }

    std::size_t count() const override { return routes_ ? routes_->size() : 0; }

    // The width is ignored because a row is a single line. The taller of the two fonts decides: a
    // line of 15.6 is rounded up to 16 and gives a row of 40 with the padding of 12 on both sides.
    std::optional<double> uniformHeight(double) const override {
        const double line = std::max(QFontMetricsF(keyFont()).height(), QFontMetricsF(Cell::font()).height());
        return 2 * RowStyle::padding + std::ceil(line);
    }

    // The face goes first, since it would otherwise cover the texts. The key is cut in the middle,
    // which keeps both the start and the end of a route readable.
    void paint(QPainter& painter, std::size_t row, const QRectF& rect, RowStyle::Row state) const override {
        RowStyle::paint(painter, rect, state);
        const OverviewData::Route& route = (*routes_)[row];
        const QRectF content = RowStyle::content(rect);
        const auto boxes = Cell::boxes(content, 4);
        painter.setFont(keyFont());
        painter.setPen(Color::titleInk.color());
        const QRectF key = keyRect(content);
        painter.drawText(key, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(keyFont()).elidedText(qtext(route.key), Qt::ElideMiddle, key.width()));
        const auto texts = cells(route);
        Cell::paint(painter, boxes[0], texts[0], Color::bodyInk);
        Cell::paint(painter, boxes[1], texts[1], Color::bodyInk);
        Cell::paint(painter, boxes[2], texts[2], Color::bodyInk);
        Cell::paint(painter, boxes[3], texts[3], Color::ocean);
    }

    void activate(std::size_t row) override { session_.show((*routes_)[row].slowestTrace); }

    // Uses the same boxes, texts and key rectangle as paint(), so the help matches what is under
    // the pointer. A cell answers with its text whether cut or not, the key only when it is too
    // wide to be shown whole.
    QString tooltip(std::size_t row, const QRectF& rect, const QPointF& at) const override {
        const OverviewData::Route& route = (*routes_)[row];
        const QRectF content = RowStyle::content(rect);
        const auto boxes = Cell::boxes(content, 4);
        const auto texts = cells(route);
        for (std::size_t i = 0; i < boxes.size(); ++i)
            if (boxes[i].contains(at)) return PlainText::tooltip(texts[i]);
        const QRectF key = keyRect(content);
        const QString whole = qtext(route.key);
        if (key.contains(at) && QFontMetricsF(keyFont()).horizontalAdvance(whole) > key.width())
            return PlainText::tooltip(whole);
        return {};
    }

    static QFont keyFont() { return Font::monospaced(13, QFont::Medium); }

    static std::array<QString, 4> cells(const OverviewData::Route& route) {
        return {QString::number(route.requests), QString::number(route.errors), duration(route.p95),
                duration(route.slowest)};
    }

private:
    // The four cells take 4 * 98 + 4 * 8 = 424, so a content width of 800 leaves 376 for the key.
    // Below 424 the key gets no width instead of a negative one.
    static QRectF keyRect(const QRectF& content) {
        const double cells = 4 * Cell::columnWidth + 4 * Cell::spacing;  // the cells and the least space before them
        return QRectF(content.left(), content.top(), std::max(0.0, content.width() - cells), content.height());
    }

    Session& session_;
    const std::vector<OverviewData::Route>* routes_ = nullptr;
};

// ---------------------------------------------------------------------------------------
// OverviewPage

OverviewPage::OverviewPage(AnalysisView& frame)
    : AnalysisPage(frame), rows_(std::make_unique<RouteRows>(frame.session())) {
    PageArea* area = frame.area();
    area->setMargins(QMarginsF(28, 28, 28, 28));
    area->setSpacing(20);

    auto bold = [](QFont font) {
        font.setBold(true);
        return font;
    };

    auto* routeRow = new QWidget();
    auto* routeLayout = new QHBoxLayout(routeRow);
    routeLayout->setContentsMargins(0, 0, 0, 0);
    routeLayout->addWidget(new TextLine(QStringLiteral("Response time"), bold(Font::title3()), Color::titleInk));
    routeLayout->addStretch(1);
    picker_ = new QComboBox();
    Picker::shape(*picker_, QStringLiteral("Route"));
    picker_->setMaximumWidth(static_cast<int>(pickerWidth));
    picker_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Strong focus comes from a click or Tab but not from the wheel, so turning the wheel over the
    // picker does not focus it first and defeat the next call.
    picker_->setFocusPolicy(Qt::StrongFocus);
    scrollPastWhenUnfocused(picker_);
    // Qt emits this signal only for a choice by the user, so fillPicker() setting the index does
    // not come back here. The index is a position in choices_, where 0 holds no route and stands
    // for all of them.
    QObject::connect(picker_, &QComboBox::activated, picker_, [this](int index) {
        if (index >= 0 && static_cast<std::size_t>(index) < choices_.size())
            frame_.setRoute(choices_[static_cast<std::size_t>(index)]);
    });
    routeLayout->addWidget(picker_);
    area->addWidget(routeRow);

    empty_ = frame.empty(QStringLiteral("No complete requests"),
                         QStringLiteral("Percentiles exclude incomplete traces and standalone jobs."));
    area->addWidget(empty_);

    metrics_ = new QWidget();
    auto* metricLayout = new QHBoxLayout(metrics_);
    metricLayout->setContentsMargins(0, 0, 0, 0);
    // refresh() reads one entry of data_.tiles() per tile made here, so that result must hold at
    // least as many.
    for (int i = 0; i < 5; ++i) {
        Metric* tile = AnalysisView::metric(QString(), QString(), Color::titleInk);
        tiles_.push_back(tile);
        metricLayout->addWidget(tile, 1);
    }
    area->addWidget(metrics_);

    chart_ = new RequestChart([this](const std::string& trace) { frame_.session().show(trace); });
    chart_->setFixedHeight(static_cast<int>(RequestChart::chartHeight));
    // The gap replaces the area's spacing of 20 instead of adding to it, hence the sum.
    area->addWidget(chart_, 20 + 6);

    legendRow_ = new QWidget();
    auto* legendLayout = new QHBoxLayout(legendRow_);
    legendLayout->setContentsMargins(0, 0, 0, 0);
    legend_ = new TextLine(QString(), Font::callout(), Color::muted);
    budget_ = new TextLine(QString(), Font::callout(), Color::honey);
    // The budget text keeps its full width; the legend has the stretch and is the one that gives
    // way in a narrow window.
    budget_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    legendLayout->addWidget(legend_, 1);
    legendLayout->addWidget(budget_);
    area->addWidget(legendRow_);

    auto* heading = new QWidget();
    auto* headingLayout = new QHBoxLayout(heading);
    headingLayout->setContentsMargins(0, 0, 0, 0);
    headingLayout->addWidget(new TextLine(QStringLiteral("Slowest routes"), bold(Font::title3()), Color::titleInk));
    headingLayout->addStretch(1);
    cache_ = new TextLine(QString(), Font::body(), Color::muted);
    cache_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    headingLayout->addWidget(cache_);
    area->addWidget(heading);

    header_ = AnalysisView::header(
        {QStringLiteral("Requests"), QStringLiteral("Errors"), QStringLiteral("P95"), QStringLiteral("Slowest")});
    area->addWidget(header_);
    // The area keeps a plain pointer to the list, which rows_ goes on owning. The gap of 0 sets
    // the first row directly under the header.
    area->addRows(rows_.get(), 0);
}

// Defined here because the header only declares RouteRows, and deleting it through the unique_ptr
// needs the complete class.
OverviewPage::~OverviewPage() = default;

// The conversion to the base class also needs the complete RouteRows.
RowList* OverviewPage::routeRows() const noexcept { return rows_.get(); }

// Needs data_ to be current. With routes A and B and a chosen C that has gone, the list becomes no
// route, A, B, C. The comparison with choices_ includes the order, so a mere change of rank
// rebuilds it as well.
void OverviewPage::fillPicker() {
    std::vector<std::optional<std::string>> choices{std::nullopt};
    for (const OverviewData::Route& route : data_.routes) choices.emplace_back(route.key);
    // A chosen route whose traces are gone stays chosen and shown.
    const auto& chosen = frame_.route();
    if (chosen && std::find(choices.begin(), choices.end(), chosen) == choices.end()) choices.push_back(chosen);
    if (choices != choices_) {
        // Rebuilt only when the routes change, so an open pop-up is not closed by traffic.
        const QSignalBlocker blocker(picker_);
        choices_ = std::move(choices);
        picker_->clear();
        for (const auto& choice : choices_) picker_->addItem(choice ? qtext(*choice) : QStringLiteral("All routes"));
    }
    // Always finds an entry: no route is the first one, and a missing chosen route was appended
    // above. This runs without a rebuild too, because the chosen route can change while the list
    // stays the same.
    const auto at = std::find(choices_.begin(), choices_.end(), chosen);
    const QSignalBlocker blocker(picker_);
    picker_->setCurrentIndex(static_cast<int>(at - choices_.begin()));
}

void OverviewPage::refresh() {
    Session& session = frame_.session();
    // The three values are the whole input of the page; anything else that should alter its
    // content has to be added to built_, or the page would keep the old state.
    if (!built_.changed(session.tracesVersion(), session.budget(), frame_.route())) return;
    data_ = OverviewData::of(session.traces(), session.budget(), frame_.route(), &cacheCounts_);
    fillPicker();

    // Only the parts about the chosen route are switched. The table and its heading are left
    // alone, so other routes can still be listed beneath the empty state.
    const bool any = data_.routeTraces > 0;
    empty_->setVisible(!any);
    metrics_->setVisible(any);
    chart_->setVisible(any);
    legendRow_->setVisible(any);
    const auto tiles = data_.tiles();
    for (std::size_t i = 0; i < tiles_.size(); ++i)
        tiles_[i]->set(tiles[i].title, tiles[i].value, tiles[i].tone ? Color::of(*tiles[i].tone) : Color::titleInk);
    chart_->setData(data_.latest, data_.budget);
    legend_->setText(data_.legend());
    budget_->setText(data_.budgetText());
    const auto cache = data_.cacheText();
    cache_->setVisible(cache.has_value());
    cache_->setText(cache.value_or(QString()));
    // The rows need the new data before the relayout, which asks for their count. It comes last
    // because the visibility and texts set above also move the sections.
    rows_->set(&data_.routes);
    frame_.area()->relayout();
}
