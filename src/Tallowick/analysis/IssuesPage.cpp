#include "analysis/IssuesPage.hpp"

#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <array>
#include <cmath>

#include "analysis/PageArea.hpp"
#include "analysis/RowStyle.hpp"
#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/PlainText.hpp"
#include "look/Symbols.hpp"
#include "shell/Session.hpp"

namespace {

constexpr double markSize = 16;
constexpr double chevronSize = 12;
constexpr double itemSpacing = 14;
constexpr double lineSpacing = 5;
constexpr double leastSpace = 8;     // the flexible space never shrinks below this
constexpr double routeShare = 0.35;  // the route text gives way to the finding beyond this

QFont titleFont() { return Font::headline(); }
QFont detailFont() { return Font::body(); }
QFont routeFont() { return Font::callout(); }

// Text widths without shaping for ASCII (kerning aside, which cannot move a text across a
// line), so measuring a long list costs a table lookup per character.
class Widths {
public:
    explicit Widths(const QFont& font) : metrics_(font) {
        for (int c = 0; c < 128; ++c) ascii_[static_cast<std::size_t>(c)] = metrics_.horizontalAdvance(QChar(c));
    }

    double of(const std::string& utf8) const {
        double total = 0;
        for (char c : utf8) {
            const auto byte = static_cast<unsigned char>(c);
            if (byte >= 0x80) return metrics_.horizontalAdvance(qtext(utf8));
            total += ascii_[byte];
        }
        return total;
    }

private:
    QFontMetricsF metrics_;
    std::array<double, 128> ascii_{};
};

// The detail in at most two lines of `width`, the second one cut.
QStringList detailLines(const QString& text, double width) {
    const QFont font = detailFont();
    const QFontMetricsF metrics(font);
    if (metrics.horizontalAdvance(text) <= width) return {text};
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine first = layout.createLine();
    first.setLineWidth(width);
    const int split = first.textStart() + first.textLength();
    layout.endLayout();
    return {text.left(split).trimmed(), metrics.elidedText(text.mid(split), Qt::ElideRight, width)};
}

}  // namespace

// ---------------------------------------------------------------------------------------
// IssuesData

IssuesData IssuesData::of(std::vector<TraceCore::Finding> findings, const std::vector<TraceCore::Trace>& traces,
                          const std::optional<TraceCore::Trace>& selected, bool selectedOnly, const QString& search) {
    std::unordered_map<std::string_view, const TraceCore::Trace*> byId;
    byId.reserve(traces.size());
    for (const TraceCore::Trace& trace : traces) byId.emplace(trace.id(), &trace);

    const TextFilter filter(search);
    IssuesData data;
    for (TraceCore::Finding& finding : findings) {
        if (selectedOnly && (!selected || finding.trace != selected->id())) continue;
        if (!filter.matches(finding.title, finding.detail)) continue;
        const auto found = byId.find(finding.trace);
        std::string route = found == byId.end() ? std::string() : found->second->routeKey();
        data.issues.push_back(Issue{std::move(finding), std::move(route)});
    }
    return data;
}

// ---------------------------------------------------------------------------------------
// The rows

class IssuesPage::Rows : public RowList {
public:
    explicit Rows(Session& session)
        : session_(session), titleWidths_(titleFont()), detailWidths_(detailFont()), routeWidths_(routeFont()),
          titleHeight_(QFontMetricsF(titleFont()).height()), detailHeight_(QFontMetricsF(detailFont()).height()),
          routeHeight_(QFontMetricsF(routeFont()).height()) {
        setSpacing(2);
    }

    void set(const IssuesData* data) {
        data_ = data;
        // Widths do not depend on the row width, so a resize only does arithmetic.
        detailAdvance_.clear();
        routeAdvance_.clear();
        if (!data_) return;
        detailAdvance_.reserve(data_->issues.size());
        routeAdvance_.reserve(data_->issues.size());
        for (const IssuesData::Issue& issue : data_->issues) {
            detailAdvance_.push_back(detailWidths_.of(issue.finding.detail));
            routeAdvance_.push_back(routeWidths_.of(issue.route));
        }
    }

    std::size_t count() const override { return data_ ? data_->issues.size() : 0; }
    std::optional<double> uniformHeight(double) const override { return std::nullopt; }

    double height(std::size_t row, double width) const override {
        const Layout layout = layoutOf(row, QRectF(0, 0, width, 1000));
        return 2 * RowStyle::padding + std::max(markSize, textHeight(layout.detailLines));
    }

    void paint(QPainter& painter, std::size_t row, const QRectF& rect, RowStyle::Row state) const override {
        RowStyle::paint(painter, rect, state);
        const IssuesData::Issue& issue = data_->issues[row];
        const Layout layout = layoutOf(row, rect);
        painter.setRenderHint(QPainter::Antialiasing);
        const bool error = issue.finding.error;
        drawSymbol(painter, layout.mark, error ? u"xmark.octagon.fill" : u"exclamationmark.triangle.fill",
                   (error ? Color::failure : Color::honey).color());

        const QFontMetricsF title(titleFont());
        painter.setFont(titleFont());
        painter.setPen(Color::titleInk.color());
        QRectF line(layout.text.left(), layout.text.top(), layout.text.width(), title.height());
        painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter,
                         title.elidedText(qtext(issue.finding.title), Qt::ElideRight, line.width()));
        if (layout.detailLines > 0) {
            const QFontMetricsF detail(detailFont());
            painter.setFont(detailFont());
            painter.setPen(Color::bodyInk.color());
            line.translate(0, title.height() + lineSpacing);
            line.setHeight(detail.height());
            for (const QString& text : detailLines(qtext(issue.finding.detail), layout.text.width())) {
                painter.drawText(line, Qt::AlignLeft | Qt::AlignVCenter, text);
                line.translate(0, detail.height());
            }
        }

        painter.setFont(routeFont());
        painter.setPen(Color::muted.color());
        painter.drawText(
            layout.route, Qt::AlignRight | Qt::AlignVCenter,
            QFontMetricsF(routeFont()).elidedText(qtext(issue.route), Qt::ElideMiddle, layout.route.width()));
        drawSymbol(painter, layout.chevron, u"chevron.right", Color::muted.color());
    }

    void activate(std::size_t row) override {
        // Copied first: showing the trace changes the session, which rebuilds this list.
        const TraceCore::Finding finding = data_->issues[row].finding;
        session_.show(finding.trace, finding.span);
    }

    QString tooltip(std::size_t row, const QRectF& rect, const QPointF& at) const override {
        const IssuesData::Issue& issue = data_->issues[row];
        const Layout layout = layoutOf(row, rect);
        if (layout.route.contains(at)) {
            if (routeAdvance_[row] > layout.route.width()) return PlainText::tooltip(qtext(issue.route));
            return {};
        }
        if (!layout.text.contains(at)) return {};
        const double titleBottom = layout.text.top() + titleHeight_;
        if (at.y() < titleBottom) {
            if (titleWidths_.of(issue.finding.title) > layout.text.width())
                return PlainText::tooltip(qtext(issue.finding.title));
            return {};
        }
        const QString detail = qtext(issue.finding.detail);
        const QStringList lines = detailLines(detail, layout.text.width());
        if (lines.size() > 1 && lines.constLast().endsWith(QChar(0x2026))) return PlainText::tooltip(detail);
        return {};
    }

private:
    struct Layout {
        QRectF mark, text, route, chevron;
        int detailLines = 1;
    };

    double textHeight(int detailLines) const {
        if (detailLines == 0) return titleHeight_;
        return titleHeight_ + lineSpacing + detailLines * detailHeight_;
    }

    Layout layoutOf(std::size_t row, const QRectF& rect) const {
        const IssuesData::Issue& issue = data_->issues[row];
        const QRectF content = RowStyle::content(rect);
        Layout layout;
        const double routeWidth = std::min(std::ceil(routeAdvance_[row]), content.width() * routeShare);
        const double textWidth =
            std::max(0.0, content.width() - markSize - chevronSize - routeWidth - 3 * itemSpacing - leastSpace);
        layout.detailLines = issue.finding.detail.empty() ? 0 : detailAdvance_[row] <= textWidth ? 1 : 2;
        const double middle = content.top() + std::max(markSize, textHeight(layout.detailLines)) / 2;
        layout.mark = QRectF(content.left(), middle - markSize / 2, markSize, markSize);
        const double textHeightNow = textHeight(layout.detailLines);
        layout.text = QRectF(layout.mark.right() + itemSpacing, middle - textHeightNow / 2, textWidth, textHeightNow);
        layout.chevron = QRectF(content.right() - chevronSize, middle - chevronSize / 2, chevronSize, chevronSize);
        layout.route = QRectF(layout.chevron.left() - itemSpacing - routeWidth, middle - routeHeight_ / 2, routeWidth,
                              routeHeight_);
        return layout;
    }

    Session& session_;
    const IssuesData* data_ = nullptr;
    Widths titleWidths_;
    Widths detailWidths_;
    Widths routeWidths_;
    double titleHeight_;
    double detailHeight_;
    double routeHeight_;
    std::vector<double> detailAdvance_;
    std::vector<double> routeAdvance_;
};

// ---------------------------------------------------------------------------------------
// IssuesPage

IssuesPage::IssuesPage(AnalysisView& frame) : AnalysisPage(frame), rows_(std::make_unique<Rows>(frame.session())) {
    PageArea* area = frame.area();
    area->setMargins(QMarginsF(18, 18, 18, 18));
    area->setSpacing(2);
    empty_ = frame.empty(QStringLiteral("No matching issues"),
                         QStringLiteral("No captured operations meet these criteria."));
    area->addWidget(empty_);
    area->addRows(rows_.get());
}

IssuesPage::~IssuesPage() = default;

RowList* IssuesPage::rows() const noexcept { return rows_.get(); }

void IssuesPage::refresh() {
    Session& session = frame_.session();
    const bool only = session.selectedIssuesOnly();
    // The selection is looked up only when it narrows the list.
    const std::optional<TraceCore::Trace> selected = only ? session.selected() : std::nullopt;
    if (!built_.changed(session.tracesVersion(), session.budget(), only,
                        selected ? std::optional(selected->id()) : std::nullopt, frame_.search()))
        return;
    data_ = IssuesData::of(session.findings(), session.traces(), selected, only, frame_.search());
    rows_->set(&data_);
    empty_->setVisible(data_.issues.empty());
    frame_.area()->relayout();
}
