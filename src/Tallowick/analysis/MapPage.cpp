#include "analysis/MapPage.hpp"

#include <QPainter>
#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "TraceCore/Insights.hpp"
#include "analysis/OperationsPage.hpp"
#include "analysis/PageArea.hpp"
#include "analysis/RowStyle.hpp"
#include "analysis/TextLine.hpp"
#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/PlainText.hpp"
#include "look/Rule.hpp"
#include "look/Symbols.hpp"
#include "shell/Presentation.hpp"
#include "shell/Session.hpp"

using TraceCore::Kind;

namespace {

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

double arrowSide() { return symbolSize(13); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Node

namespace Node {

QString shown(const QString& name) {
    const double room = width - 2 * nodePadding - symbolSize(13) - nodeSpacing;
    return QFontMetricsF(Font::headline()).elidedText(name, Qt::ElideMiddle, room);
}

void paint(QPainter& painter, const QRectF& box, const QString& name) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Color::raised.color());
    painter.drawRoundedRect(box, nodeRadius, nodeRadius);

    const QFont font = Font::headline();
    const QFontMetricsF metrics(font);
    const double side = symbolSize(13);
    const QString text = shown(name);
    const double textWidth = text.isEmpty() ? 0 : metrics.horizontalAdvance(text);
    const double total = side + (text.isEmpty() ? 0 : nodeSpacing + textWidth);
    const double left = box.left() + (box.width() - total) / 2;
    const double middle = box.center().y();
    const QColor ink = Color::titleInk.color();
    drawSymbol(painter, QRectF(left, middle - side / 2, side, side), u"square.stack.3d.up", ink);
    if (!text.isEmpty()) {
        painter.setFont(font);
        painter.setPen(ink);
        painter.drawText(
            QRectF(left + side + nodeSpacing, middle - metrics.height() / 2, textWidth + 1, metrics.height()),
            Qt::AlignLeft | Qt::AlignVCenter, text);
    }
    painter.restore();
}

}  // namespace Node

// ---------------------------------------------------------------------------------------
// LinkRows

namespace {

QFont callsFont() { return Font::system(13, QFont::Medium); }
QFont errorsFont() { return Font::callout(); }

void paintConnector(QPainter& painter, const QRectF& box, const QColor& colour) {
    const double side = arrowSide();
    const double middle = box.center().y();
    // Dot, line and head overlap by 4 pt each: the line runs from under the dot into the head.
    const double lineLeft = box.left() + dotSize - overlap;
    const double headLeft = std::max(lineLeft, box.right() - side);
    painter.setPen(Qt::NoPen);
    painter.setBrush(colour);
    painter.drawRect(
        QRectF(lineLeft, middle - lineHeight / 2, std::max(0.0, headLeft + overlap - lineLeft), lineHeight));
    painter.drawEllipse(QRectF(box.left(), middle - dotSize / 2, dotSize, dotSize));
    drawSymbol(painter, QRectF(headLeft, middle - side / 2, side, side), u"arrowtriangle.right.fill", colour);
}

void paintLine(QPainter& painter, const QRectF& box, const QString& text, const QFont& font, Ink ink) {
    painter.setFont(font);
    painter.setPen(ink.color());
    painter.drawText(box, Qt::AlignCenter, QFontMetricsF(font).elidedText(text, Qt::ElideRight, box.width()));
}

}  // namespace

LinkRows::LinkRows(Choose choose) : choose_(std::move(choose)) { setSpacing(pageSpacing); }

void LinkRows::set(const std::vector<Link>* links, std::optional<std::size_t> chosen) {
    links_ = links;
    chosen_ = chosen;
}

std::size_t LinkRows::count() const { return links_ ? links_->size() : 0; }

namespace {

double middleHeight() {
    return QFontMetricsF(callsFont()).height() + middleSpacing + arrowSide() + middleSpacing +
           QFontMetricsF(errorsFont()).height();
}

}  // namespace

std::optional<double> LinkRows::uniformHeight(double) const {
    return 2 * rowPadding + std::ceil(std::max(Node::height, middleHeight()));
}

LinkRows::Layout LinkRows::layout(const QRectF& rect) {
    const QRectF content = rect.adjusted(rowPadding, rowPadding, -rowPadding, -rowPadding);
    const double middle = content.center().y();
    Layout parts;
    parts.from = QRectF(content.left(), middle - Node::height / 2, Node::width, Node::height);
    parts.to = QRectF(content.right() - Node::width, middle - Node::height / 2, Node::width, Node::height);
    const double left = parts.from.right() + rowSpacing;
    const double width = std::max(0.0, parts.to.left() - rowSpacing - left);
    const double calls = QFontMetricsF(callsFont()).height();
    const double errors = QFontMetricsF(errorsFont()).height();
    double y = middle - middleHeight() / 2;
    parts.calls = QRectF(left, y, width, calls);
    y += calls + middleSpacing;
    parts.connector = QRectF(left, y, width, arrowSide());
    y += arrowSide() + middleSpacing;
    parts.errors = QRectF(left, y, width, errors);
    return parts;
}

void LinkRows::paint(QPainter& painter, std::size_t row, const QRectF& rect, RowStyle::Row) const {
    const Link& link = (*links_)[row];
    const Ink ink = Color::of(link.tone());
    painter.setRenderHint(QPainter::Antialiasing);
    if (chosen_ == row) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ink.opacity(chosenOpacity));
        painter.drawRoundedRect(rect, rowRadius, rowRadius);
    }
    const Layout parts = layout(rect);
    Node::paint(painter, parts.from, qtext(link.from));
    Node::paint(painter, parts.to, qtext(link.to));
    paintLine(painter, parts.calls, link.callsLine(), callsFont(), Color::titleInk);
    paintConnector(painter, parts.connector, ink.color());
    paintLine(painter, parts.errors, link.errorsLine(), errorsFont(), Color::muted);
}

void LinkRows::activate(std::size_t row) {
    // Copied first: choosing rebuilds the links.
    const std::string id = (*links_)[row].id();
    choose_(id);
}

QString LinkRows::tooltip(std::size_t row, const QRectF& rect, const QPointF& at) const {
    const Link& link = (*links_)[row];
    const Layout parts = layout(rect);
    if (parts.from.contains(at)) return link.from.empty() ? QString() : PlainText::tooltip(qtext(link.from));
    if (parts.to.contains(at)) return link.to.empty() ? QString() : PlainText::tooltip(qtext(link.to));
    const auto whole = [&](const QRectF& box, const QString& text, const QFont& font) {
        if (!box.contains(at) || QFontMetricsF(font).horizontalAdvance(text) <= box.width()) return QString();
        return PlainText::tooltip(text);
    };
    QString tip = whole(parts.calls, link.callsLine(), callsFont());
    if (tip.isEmpty()) tip = whole(parts.errors, link.errorsLine(), errorsFont());
    return tip;
}

// ---------------------------------------------------------------------------------------
// MapPage

MapPage::MapPage(AnalysisView& frame)
    : AnalysisPage(frame), rows_(std::make_unique<LinkRows>([this](const std::string& id) { frame_.setEdge(id); })) {
    PageArea* area = frame.area();
    // The call list adds its own 20 pt below the page's margin.
    area->setMargins(QMarginsF(pageMargin, pageMargin, pageMargin, pageMargin + listPadding));
    area->setSpacing(pageSpacing);

    empty_ = frame.empty(QStringLiteral("No service connections"),
                         QStringLiteral("Make a request through Laravel\u2019s HTTP client."));
    area->addWidget(empty_);
    area->addRows(rows_.get());

    rule_ = new Rule();
    area->addWidget(rule_);
    QFont bold = Font::title3();
    bold.setBold(true);
    title_ = new TextLine(QString(), bold, Color::titleInk);
    area->addWidget(title_, pageSpacing + titleAbove);
    calls_ = std::make_unique<OperationTable>(frame, Kind::http, listPadding, pageSpacing + listPadding);
}

MapPage::~MapPage() = default;

RowList* MapPage::linkRows() const noexcept { return rows_.get(); }

void MapPage::refresh() {
    if (!built_.changed(frame_.session().tracesVersion(), frame_.edge())) return;
    Records records = frame_.records();
    std::vector<Link> links = ServiceMap::links(records);
    // Links and calls point into the traces and routes held by `records`, which stay in
    // place when moved.
    records_ = std::move(records);
    links_ = std::move(links);
    chosen_ = ServiceMap::chosen(links_, frame_.edge());
    rows_->set(&links_, chosen_);

    empty_->setVisible(links_.empty());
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
