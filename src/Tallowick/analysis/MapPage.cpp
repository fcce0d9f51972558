#include "analysis/MapPage.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "TraceCore/Insights.hpp"
#include "analysis/OperationsPage.hpp"
#include "shell/Presentation.hpp"

using TraceCore::Kind;

namespace {

constexpr char arrowUtf8[] = " \xE2\x86\x92 ";            // " → "
constexpr char16_t spacedJoiner[] = u"   \u00B7   ";       // three spaces each side of " · "
constexpr double rowPadding = 12;
constexpr double rowSpacing = 16;
constexpr double rowRadius = 12;
constexpr double chosenOpacity = 0.07;
constexpr double middleSpacing = 6;
constexpr double dotSize = 7;
constexpr double lineHeight = 2;
constexpr double overlap = 4;
constexpr double nodeRadius = 10;
constexpr double nodePadding = 10;
constexpr double nodeSpacing = 6;
constexpr double pageMargin = 26;
constexpr double pageSpacing = 12;
constexpr double titleAbove = 7;
constexpr double listPadding = 20;

QString duration(double microseconds) { return qtext(elapsed(microseconds)); }
double arrowSide() { return symbolSize(13); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Link

std::string Link::id() const { return from + arrowUtf8 + to; }

std::vector<double> Link::durations() const {
    std::vector<double> values;
    values.reserve(calls.size());
    for (const Record& call : calls) values.push_back(call.span().duration);
    return values;
}

Ink Link::ink() const noexcept {
    if (errors > 0) return Color::failure;
    if (median >= ServiceMap::slowMedian) return Color::honey;
    return Color::sea;
}

QString Link::callsLine() const {
    return QString::number(calls.size()) + QStringLiteral(" calls") + QString::fromUtf16(spacedJoiner) +
           duration(median) + QStringLiteral(" median");
}

QString Link::errorsLine() const {
    return QString::number(errors) + (errors == 1 ? QStringLiteral(" error") : QStringLiteral(" errors")) +
           QString::fromUtf16(spacedJoiner) + duration(p95) + QStringLiteral(" P95");
}

// ---------------------------------------------------------------------------------------
// ServiceMap

namespace ServiceMap {

std::vector<Link> links(const Records& records) {
    std::vector<Link> result;
    std::unordered_map<std::string, std::size_t> slotOf;
    std::string key;
    for (const Record& record : records) {
        const TraceCore::Span& span = record.span();
        if (span.kind != Kind::http) continue;
        const auto& destination = record.step->destination;
        std::string to = destination ? *destination : spanPath(span);
        key.assign(span.app).append(arrowUtf8).append(to);
        const auto [slot, added] = slotOf.try_emplace(key, result.size());
        if (added) result.push_back(Link{span.app, std::move(to), {}});
        result[slot->second].calls.push_back(record);
    }
    for (Link& link : result) {
        std::vector<double> values = link.durations();
        link.median = TraceCore::Stats::percentile(values, 0.5);
        link.p95 = TraceCore::Stats::percentile(std::move(values), 0.95);
        link.errors = static_cast<std::size_t>(std::count_if(
            link.calls.begin(), link.calls.end(), [](const Record& call) { return call.span().failed(); }));
    }
    std::stable_sort(result.begin(), result.end(), [](const Link& a, const Link& b) { return a.median > b.median; });
    return result;
}

std::optional<std::size_t> chosen(const std::vector<Link>& links, const std::optional<std::string>& edge) {
    if (links.empty()) return std::nullopt;
    if (edge)
        for (std::size_t i = 0; i < links.size(); ++i)
            if (links[i].id() == *edge) return i;
    return 0;
}

}  // namespace ServiceMap

// ---------------------------------------------------------------------------------------
// NodeBox

NodeBox::NodeBox(const QString& name, QWidget* parent) : QWidget(parent) {
    setFixedSize(boxWidth, boxHeight);
    setAttribute(Qt::WA_TranslucentBackground);
    setName(name);
}

void NodeBox::setName(const QString& name) {
    if (name == name_) return;
    name_ = name;
    setToolTip(name_.isEmpty() ? QString() : PlainText::tooltip(name_));
    setAccessibleName(name_);
    update();
}

QString NodeBox::shown() const {
    const double side = symbolSize(13);
    const double room = boxWidth - 2 * nodePadding - side - nodeSpacing;
    return QFontMetricsF(Font::headline()).elidedText(name_, Qt::ElideMiddle, room);
}

void NodeBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Color::raised.color());
    painter.drawRoundedRect(QRectF(rect()), nodeRadius, nodeRadius);

    const QFont font = Font::headline();
    const QFontMetricsF metrics(font);
    const double side = symbolSize(13);
    const QString text = shown();
    const double textWidth = text.isEmpty() ? 0 : metrics.horizontalAdvance(text);
    const double total = side + (text.isEmpty() ? 0 : nodeSpacing + textWidth);
    const double left = (width() - total) / 2;
    const double middle = height() / 2.0;
    const QColor ink = Color::titleInk.color();
    drawSymbol(painter, QRectF(left, middle - side / 2, side, side), u"square.stack.3d.up", ink);
    if (text.isEmpty()) return;
    painter.setFont(font);
    painter.setPen(ink);
    painter.drawText(QRectF(left + side + nodeSpacing, middle - metrics.height() / 2, textWidth + 1, metrics.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, text);
}

// ---------------------------------------------------------------------------------------
// Connector

Connector::Connector(QWidget* parent) : QWidget(parent), ink_(Color::sea) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
}

void Connector::setInk(Ink ink) {
    if (ink == ink_) return;
    ink_ = ink;
    update();
}

QSize Connector::sizeHint() const { return minimumSizeHint() + QSize(40, 0); }

QSize Connector::minimumSizeHint() const {
    const double side = arrowSide();
    return {static_cast<int>(std::ceil(dotSize + side - overlap)), static_cast<int>(std::ceil(side))};
}

void Connector::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor colour = ink_.color();
    const double side = arrowSide();
    const double middle = height() / 2.0;
    // Dot, line and head overlap by 4 pt each: the line runs from under the dot into the head.
    const double lineLeft = dotSize - overlap;
    const double headLeft = std::max(lineLeft, width() - side);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRect(QRectF(lineLeft, middle - lineHeight / 2, std::max(0.0, headLeft + overlap - lineLeft), lineHeight));
    painter.drawEllipse(QRectF(0, middle - dotSize / 2, dotSize, dotSize));
    drawSymbol(painter, QRectF(headLeft, middle - side / 2, side, side), u"arrowtriangle.right.fill", colour);
}

// ---------------------------------------------------------------------------------------
// LinkRow

LinkRow::LinkRow(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_TranslucentBackground);

    from_ = MapPage::node(QString(), this);
    to_ = MapPage::node(QString(), this);
    calls_ = new TextLine(QString(), Font::system(13, QFont::Medium), Color::titleInk, this);
    errors_ = new TextLine(QString(), Font::callout(), Color::muted, this);
    calls_->setAlignment(Qt::AlignCenter);
    errors_->setAlignment(Qt::AlignCenter);
    connector_ = new Connector(this);

    auto* middle = new QVBoxLayout();
    middle->setContentsMargins(0, 0, 0, 0);
    middle->setSpacing(static_cast<int>(middleSpacing));
    middle->addWidget(calls_);
    middle->addWidget(connector_);
    middle->addWidget(errors_);

    auto* row = new QHBoxLayout(this);
    const int pad = static_cast<int>(rowPadding);
    row->setContentsMargins(pad, pad, pad, pad);
    row->setSpacing(static_cast<int>(rowSpacing));
    row->addWidget(from_, 0, Qt::AlignVCenter);
    row->addLayout(middle, 1);
    row->addWidget(to_, 0, Qt::AlignVCenter);
}

void LinkRow::set(const Link& link, bool chosen) {
    id_ = link.id();
    chosen_ = chosen;
    from_->setName(qtext(link.from));
    to_->setName(qtext(link.to));
    calls_->setText(link.callsLine());
    errors_->setText(link.errorsLine());
    connector_->setInk(link.ink());
    setAccessibleName(qtext(id_));
    update();
}

void LinkRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (chosen_) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink().opacity(chosenOpacity));
        painter.drawRoundedRect(QRectF(rect()), rowRadius, rowRadius);
    }
    if (hasFocus()) {
        painter.setPen(QPen(Color::controlAccent.opacity(0.6), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), rowRadius, rowRadius);
    }
}

// ---------------------------------------------------------------------------------------
// MapPage

NodeBox* MapPage::node(const QString& app, QWidget* parent) { return new NodeBox(app, parent); }

MapPage::MapPage(AnalysisView& frame) : AnalysisPage(frame) {
    PageArea* area = frame.area();
    // The call list adds its own 20 pt below the page's margin.
    area->setMargins(QMarginsF(pageMargin, pageMargin, pageMargin, pageMargin + listPadding));
    area->setSpacing(pageSpacing);

    empty_ = frame.empty(QStringLiteral("No service connections"),
                         QStringLiteral("Make a request through Laravel\u2019s HTTP client."));
    area->addWidget(empty_);

    column_ = new QWidget();
    auto* column = new QVBoxLayout(column_);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(static_cast<int>(pageSpacing));
    area->addWidget(column_);

    rule_ = new Rule();
    area->addWidget(rule_);
    QFont bold = Font::title3();
    bold.setBold(true);
    title_ = new TextLine(QString(), bold, Color::titleInk);
    area->addWidget(title_, pageSpacing + titleAbove);
    calls_ = std::make_unique<OperationTable>(frame, Kind::http, listPadding, pageSpacing + listPadding);
}

MapPage::~MapPage() = default;

void MapPage::fillRows() {
    auto* column = static_cast<QVBoxLayout*>(column_->layout());
    while (rows_.size() > links_.size()) {
        delete rows_.back();
        rows_.pop_back();
    }
    while (rows_.size() < links_.size()) {
        auto* row = new LinkRow(column_);
        QObject::connect(row, &QAbstractButton::clicked, row, [this, row] { frame_.setEdge(row->linkId()); });
        column->addWidget(row);
        rows_.push_back(row);
    }
    for (std::size_t i = 0; i < links_.size(); ++i) rows_[i]->set(links_[i], chosen_ == i);
}

void MapPage::refresh() {
    Records records = frame_.records();
    std::vector<Link> links = ServiceMap::links(records);
    // Links and calls point into the traces and routes held by `records`, which stay in
    // place when moved.
    records_ = std::move(records);
    links_ = std::move(links);
    chosen_ = ServiceMap::chosen(links_, frame_.edge());
    fillRows();

    const bool any = !links_.empty();
    empty_->setVisible(!any);
    column_->setVisible(any);
    rule_->setVisible(chosen_.has_value());
    title_->setVisible(chosen_.has_value());
    std::vector<Record> calls;
    if (chosen_) {
        const Link& link = links_[*chosen_];
        title_->setText(qtext(link.id()));
        calls = link.calls;
        Operations::sortByDuration(calls);
    }
    calls_->set(std::move(calls));
    calls_->setVisible(chosen_.has_value());
    frame_.area()->relayout();
}
