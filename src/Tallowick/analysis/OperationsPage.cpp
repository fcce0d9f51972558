#include "analysis/OperationsPage.hpp"

#include <QHBoxLayout>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "analysis/PageArea.hpp"
#include "analysis/RowStyle.hpp"
#include "analysis/TextLine.hpp"
#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/PlainText.hpp"
#include "look/Symbols.hpp"
#include "shell/Presentation.hpp"
#include "shell/Session.hpp"

using TraceCore::Kind;

namespace {

constexpr double iconWidth = 20;
constexpr double itemSpacing = 8;
constexpr double lineSpacing = 4;
constexpr double barOpacity = 0.85;
constexpr char16_t arrow[] = u" \u2192 ";
constexpr char16_t joiner[] = u" \u00B7 ";
constexpr char16_t dash[] = u"\u2014";

QFont operationFont() { return Font::monospaced(13, QFont::Medium); }
QFont contextFont() { return Font::callout(); }
double iconSide() { return symbolSize(13); }

QString duration(double microseconds) { return qtext(elapsed(microseconds)); }

}  // namespace

// ---------------------------------------------------------------------------------------
// Operations

namespace Operations {

QStringList columns(Kind kind) {
    switch (kind) {
    case Kind::http: return {QStringLiteral("Status"), QStringLiteral("App"), QStringLiteral("Duration")};
    case Kind::job: return {QStringLiteral("Attempt"), QStringLiteral("Since dispatch"), QStringLiteral("Duration")};
    default: return {QStringLiteral("Connection"), QStringLiteral("App"), QStringLiteral("Duration")};
    }
}

QString emptyMessage(Kind kind) {
    if (kind == Kind::job)
        return QStringLiteral("Dispatch a job with the provider enabled in both the app and worker.");
    return QStringLiteral("Capture more requests or clear the filter.");
}

double barWidth(double duration, double longest) {
    const double scale = longest < 1 ? 1.0 : longest;
    const double width = trackWidth * duration / scale;
    if (!(width >= thinnest)) return thinnest;
    return std::min(width, trackWidth);
}

std::array<CellText, 3> cells(const Record& record, Kind kind) {
    const TraceCore::Span& span = record.span();
    const CellText last{duration(span.duration), spanTint(span)};
    const QString app = qtext(span.app);
    switch (kind) {
    case Kind::http: {
        QString status = QString::fromUtf16(dash);
        if (span.status) status = *span.status == 0 ? QStringLiteral("Failed") : QString::number(*span.status);
        return {CellText{status, Color::bodyInk}, CellText{app, Color::bodyInk}, last};
    }
    case Kind::job: {
        const CellText attempt =
            span.failed()
                ? CellText{QStringLiteral("Failed"), Color::failure}
                : CellText{QLatin1Char('#') + QString::number(span.extra().attempt.value_or(1)), Color::bodyInk};
        const QString wait = span.extra().wait ? duration(*span.extra().wait) : QString::fromUtf16(dash);
        return {attempt, CellText{wait, Color::bodyInk}, last};
    }
    default: {
        const QString connection = span.connection ? qtext(*span.connection) : QString::fromUtf16(dash);
        return {CellText{connection, Color::bodyInk}, CellText{app, Color::bodyInk}, last};
    }
    }
}

QString operation(const Record& record) {
    QString text = senderText(record.span().name);
    if (const auto& destination = record.step->destination)
        text += QString::fromUtf16(arrow) + senderText(*destination);
    return text;
}

QString context(const Record& record) {
    QString text = senderText(record.route);
    if (const auto& queue = record.span().extra().queue) text += QString::fromUtf16(joiner) + senderText(*queue);
    return text;
}

}  // namespace Operations

// ---------------------------------------------------------------------------------------
// The rows

class OperationTable::Rows : public RowList {
public:
    Rows(Session& session, const OperationTable& table, double inset)
        : session_(session), table_(table), inset_(inset) {}

    void set(std::vector<Record> records) {
        records_ = std::move(records);
        longest_ = Operations::longest(records_);
    }
    void setShown(bool shown) { shown_ = shown; }
    const std::vector<Record>& records() const noexcept { return records_; }
    double inset() const noexcept { return inset_; }
    double scale() const noexcept { return longest_; }

    std::size_t count() const override { return shown_ ? records_.size() : 0; }

    std::optional<double> uniformHeight(double) const override {
        const double text =
            QFontMetricsF(operationFont()).height() + lineSpacing + QFontMetricsF(contextFont()).height();
        const double line = std::max({text, QFontMetricsF(Cell::font()).height(), iconSide()});
        return 2 * RowStyle::padding + std::ceil(line);
    }

    void paint(QPainter& painter, std::size_t row, const QRectF& rect, RowStyle::Row state) const override {
        const Record& record = records_[row];
        const TraceCore::Span& span = record.span();
        const Layout layout = table_.layout(row, rect);
        RowStyle::paint(painter, layout.face, state);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor tint = spanTint(span).color();
        drawSymbol(painter, layout.icon, QString::fromLatin1(kindSymbol(span.kind)), tint);

        painter.setFont(operationFont());
        painter.setPen(Color::titleInk.color());
        painter.drawText(layout.operation, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(operationFont())
                             .elidedText(Operations::operation(record), Qt::ElideMiddle, layout.operation.width()));
        painter.setFont(contextFont());
        painter.setPen(Color::muted.color());
        painter.drawText(layout.context, Qt::AlignLeft | Qt::AlignVCenter,
                         QFontMetricsF(contextFont())
                             .elidedText(Operations::context(record), Qt::ElideMiddle, layout.context.width()));

        painter.setPen(Qt::NoPen);
        painter.setBrush(spanTint(span).opacity(barOpacity));
        const double radius = std::min(layout.bar.width(), layout.bar.height()) / 2;
        painter.drawRoundedRect(layout.bar, radius, radius);

        const auto cells = Operations::cells(record, table_.kind());
        for (std::size_t i = 0; i < cells.size(); ++i)
            Cell::paint(painter, layout.cells[i], cells[i].text, cells[i].ink);
    }

    void activate(std::size_t row) override {
        // Copied first: showing the trace changes the session, which rebuilds this list.
        const std::string trace(records_[row].trace);
        const std::string span(records_[row].step->id());
        session_.show(trace, span);
    }

    QString tooltip(std::size_t row, const QRectF& rect, const QPointF& at) const override {
        const Record& record = records_[row];
        const Layout layout = table_.layout(row, rect);
        const auto cells = Operations::cells(record, table_.kind());
        for (std::size_t i = 0; i < cells.size(); ++i)
            if (layout.cells[i].contains(at)) return PlainText::tooltip(cells[i].text);
        // A cut line carries its whole text.
        const auto whole = [&](const QRectF& line, const QString& text, const QFont& font) {
            if (!line.contains(at) || QFontMetricsF(font).horizontalAdvance(text) <= line.width()) return QString();
            return PlainText::tooltip(text);
        };
        QString tip = whole(layout.operation, Operations::operation(record), operationFont());
        if (tip.isEmpty()) tip = whole(layout.context, Operations::context(record), contextFont());
        return tip;
    }

private:
    Session& session_;
    const OperationTable& table_;
    double inset_;
    bool shown_ = true;
    std::vector<Record> records_;
    double longest_ = 1;
};

// ---------------------------------------------------------------------------------------
// OperationTable

OperationTable::OperationTable(AnalysisView& frame, Kind kind, double inset, std::optional<double> gap)
    : kind_(kind), rows_(std::make_unique<Rows>(frame.session(), *this, inset)) {
    PageArea* area = frame.area();
    empty_ = frame.empty(QStringLiteral("No matching operations"), Operations::emptyMessage(kind));
    area->addWidget(empty_, gap);

    headerBox_ = new QWidget();
    auto* row = new QHBoxLayout(headerBox_);
    const int pad = static_cast<int>(inset);
    row->setContentsMargins(pad, 0, pad, 0);
    header_ = AnalysisView::header(Operations::columns(kind));
    row->addWidget(header_);
    area->addWidget(headerBox_, gap);
    area->addRows(rows_.get(), 0);
    follow();
}

OperationTable::~OperationTable() = default;

const std::vector<Record>& OperationTable::records() const noexcept { return rows_->records(); }

RowList* OperationTable::rows() const noexcept { return rows_.get(); }

void OperationTable::set(std::vector<Record> records) {
    rows_->set(std::move(records));
    follow();
}

void OperationTable::setVisible(bool shown) {
    shown_ = shown;
    follow();
}

void OperationTable::follow() {
    const bool any = !rows_->records().empty();
    rows_->setShown(shown_);
    empty_->setVisible(shown_ && !any);
    headerBox_->setVisible(shown_ && any);
}

OperationTable::Layout OperationTable::layout(std::size_t row, const QRectF& rect) const {
    Layout parts;
    const double inset = rows_->inset();
    parts.face = rect.adjusted(inset, 0, -inset, 0);
    const QRectF content = RowStyle::content(parts.face);
    const double middle = content.center().y();
    const auto boxes = Cell::boxes(content, 3);
    std::copy(boxes.begin(), boxes.end(), parts.cells.begin());

    const double side = iconSide();
    parts.icon = QRectF(content.left() + (iconWidth - side) / 2, middle - side / 2, side, side);
    const double trackRight = parts.cells[0].left() - Cell::spacing;
    parts.track = QRectF(trackRight - Operations::trackWidth, middle - Operations::trackHeight / 2,
                         Operations::trackWidth, Operations::trackHeight);
    const double left = content.left() + iconWidth + itemSpacing;
    const double textWidth = std::max(0.0, parts.track.left() - itemSpacing - left);
    const double top = QFontMetricsF(operationFont()).height();
    const double bottom = QFontMetricsF(contextFont()).height();
    const double textTop = middle - (top + lineSpacing + bottom) / 2;
    parts.operation = QRectF(left, textTop, textWidth, top);
    parts.context = QRectF(left, textTop + top + lineSpacing, textWidth, bottom);

    const auto& records = rows_->records();
    const double width = row < records.size() ? Operations::barWidth(records[row].span().duration, rows_->scale())
                                              : Operations::thinnest;
    parts.bar = QRectF(parts.track.left(), parts.track.top(), width, parts.track.height());
    return parts;
}

// ---------------------------------------------------------------------------------------
// OperationsPage

OperationsPage::OperationsPage(AnalysisView& frame) : AnalysisPage(frame) {
    PageArea* area = frame.area();
    area->setMargins(QMarginsF(20, 20, 20, 20));
    area->setSpacing(0);
    table_ = std::make_unique<OperationTable>(frame, Operations::kindOf(frame.page()));
}

OperationsPage::~OperationsPage() = default;

void OperationsPage::refresh() {
    if (!built_.changed(frame_.session().tracesVersion(), frame_.search(), frame_.order())) return;
    Records records = frame_.records();
    std::vector<Record> shown = Operations::select(records, kind(), frame_.search(), frame_.order());
    // The shown records point into the traces and routes held by `records`, which stay in
    // place when moved.
    records_ = std::move(records);
    table_->set(std::move(shown));
    frame_.area()->relayout();
}
