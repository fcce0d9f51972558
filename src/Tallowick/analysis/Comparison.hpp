#pragma once
// The Compare page: a baseline and a second trace side by side. A chooser card for each
// side, the Git revisions of both, a warning when they are not runs of the same work, five
// metrics with the change from baseline to comparison, and both traces as waterfalls on
// one time scale, each from its own request start. A waterfall row opens its trace on the
// Traces page with the span revealed.
//
// The baseline belongs to the session (pinned here, in the request list, on the trace
// screen or by the investigation sheet); the second trace picked here is the page's own
// view state and dies with the page. Everything else is derived afresh on every refresh.
#include <QLocale>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TraceCore/Trace.hpp"
#include "analysis/Analysis.hpp"
#include "analysis/EmptyState.hpp"
#include "analysis/TextLine.hpp"
#include "look/Color.hpp"
#include "look/PaintedButton.hpp"

class QMenu;
class RevisionList;
class Rule;

// ---------------------------------------------------------------------------------------
// The chooser card

// A borderless pull-down: the shown trace's label on one line, shortened in the middle,
// with a chevron after it; a click opens the menu below it.
class PullDown : public PaintedButton {
    Q_OBJECT
public:
    explicit PullDown(QMenu* menu, QWidget* parent = nullptr);

    void setLabel(const QString& text);
    // What is shown of the label at the current width.
    QString shownLabel() const;
    QMenu* menu() const noexcept { return menu_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    double textWidth() const;
    void updateTip();

    QMenu* menu_;
};

// One side's card: the caption over the top-left corner of a raised rounded face, and the
// pull-down of traces below it. The menu lists the traces the card is given when it opens,
// leaving out the excluded id; picking one runs the card's action.
class ChooserCard : public QWidget {
    Q_OBJECT
public:
    using Options = std::function<std::vector<TraceCore::Trace>()>;
    using Pick = std::function<void(const TraceCore::Trace&)>;

    ChooserCard(const QString& caption, Options options, Pick pick, QWidget* parent = nullptr);

    void set(const TraceCore::Trace& trace, std::optional<std::string> exclude);
    QString caption() const { return caption_; }
    const std::optional<TraceCore::Trace>& trace() const noexcept { return trace_; }
    const std::optional<std::string>& exclude() const noexcept { return exclude_; }
    PullDown* pullDown() const noexcept { return button_; }
    QMenu* menu() const noexcept { return menu_; }
    // Fills the menu from the options as they are now; runs each time it opens.
    void fill();

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString caption_;
    Options options_;
    Pick pick_;
    std::optional<TraceCore::Trace> trace_;
    std::optional<std::string> exclude_;
    QMenu* menu_;
    PullDown* button_;
};

// ---------------------------------------------------------------------------------------
// The metric table

// One row of the table: the title, both values and the change between them, with the
// change's colour.
struct MetricRow {
    QString title;
    QString base;
    QString candidate;
    QString change;
    Ink changeInk = Color::muted;
};

// A line of the table: a leading title and three cells 145 pt wide, right-aligned.
class MetricLine : public QWidget {
    Q_OBJECT
public:
    static constexpr double cellWidth = 145;
    static constexpr double spacing = 8;

    // The table's header line: callout, muted.
    static MetricLine* header(QWidget* parent = nullptr);
    explicit MetricLine(QWidget* parent = nullptr);

    void set(const MetricRow& row);
    const MetricRow& row() const noexcept { return row_; }
    // The title's and the three cells' lines, left to right.
    std::vector<TextLine*> lines() const { return {title_, base_, candidate_, change_}; }

private:
    MetricLine(const QFont& title, const QFont& cells, Ink ink, QWidget* parent);

    MetricRow row_;
    TextLine* title_;
    TextLine* base_;
    TextLine* candidate_;
    TextLine* change_;
};

// ---------------------------------------------------------------------------------------
// The waterfall column

// One trace's steps in trace order, one 27 pt row each, 1 pt apart, no indentation: the
// name in a 150 pt cell, the bar on the shared scale (model/CompareScale.hpp), the duration in a 68 pt cell. Only
// the rows in view are painted. A row is a plain button: a click opens its span.
class WaterfallColumn : public QWidget {
    Q_OBJECT
public:
    static constexpr double rowHeight = 27;
    static constexpr double rowSpacing = 1;
    static constexpr double nameWidth = 150;
    static constexpr double timeWidth = 68;
    static constexpr double spacing = 8;
    static constexpr double barHeight = 10;
    static constexpr double barRadius = 3;

    using Open = std::function<void(const std::string& trace, const std::string& span)>;
    explicit WaterfallColumn(Open open, QWidget* parent = nullptr);

    void setTrace(const TraceCore::Trace& trace, double total);
    const std::optional<TraceCore::Trace>& trace() const noexcept { return trace_; }
    double total() const noexcept { return total_; }
    std::size_t rows() const;

    // The bar area of a row of the column (x and width; the height is the row's).
    QRectF barArea(const QRectF& row) const;
    QRectF rowRect(std::size_t row) const;
    std::optional<std::size_t> rowAt(const QPointF& point) const;
    // "app · name" of a row's span.
    QString tooltip(std::size_t row) const;
    // The rows the last paint drew.
    std::size_t paintedRows() const noexcept { return painted_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    bool event(QEvent* event) override;

private:
    Open open_;
    std::optional<TraceCore::Trace> trace_;
    double total_ = 1;
    std::optional<std::size_t> pressed_;
    std::size_t painted_ = 0;
};

// ---------------------------------------------------------------------------------------
// The page

class Comparison : public AnalysisPage {
public:
    explicit Comparison(AnalysisView& frame);
    ~Comparison() override;
    void refresh() override;

    // ---- the two sides, derived from the session on every call --------------------------
    std::optional<TraceCore::Trace> base() const;
    std::optional<TraceCore::Trace> candidate() const;
    // The rules behind them, on plain values. `traces` newest first.
    static std::optional<TraceCore::Trace> base(const std::optional<TraceCore::Trace>& baseline,
                                                const std::optional<TraceCore::Trace>& selected,
                                                const std::vector<TraceCore::Trace>& traces);
    static std::optional<TraceCore::Trace> candidate(const std::optional<TraceCore::Trace>& base,
                                                     const std::optional<std::string>& second,
                                                     const std::optional<TraceCore::Trace>& selected,
                                                     const std::vector<TraceCore::Trace>& traces);
    // Equal project keys and equal route keys.
    static bool sameWork(const TraceCore::Trace& a, const TraceCore::Trace& b);
    // Whether the warning line shows: not the same work, or either side partial.
    static bool warns(const TraceCore::Trace& base, const TraceCore::Trace& candidate);

    // The trace's one-line label in the choosers.
    static QString name(const TraceCore::Trace& trace, const QLocale& locale = QLocale());
    // A date in the locale's long order with the month abbreviated and no weekday.
    static QString shortDate(double start, const QLocale& locale = QLocale());

    // ---- the metric table ------------------------------------------------------------
    using Format = std::function<QString(double)>;
    // A whole number in decimal digits.
    static QString whole(double value);
    static MetricRow metric(const QString& title, double base, double candidate, const Format& format = whole);
    // "No change", "+3" from a zero base, else the change as "%+.1f%%".
    static QString change(double base, double candidate, const Format& format = whole);
    // The rows in table order; "Peak memory" only when both roots carry memory.
    static std::vector<MetricRow> metrics(const TraceCore::Trace& base, const TraceCore::Trace& candidate);

    // ---- view state and the pieces, for tests -----------------------------------------
    const std::optional<std::string>& second() const noexcept { return second_; }
    void setSecond(std::optional<std::string> id);

    EmptyState* emptyState() const noexcept { return empty_; }
    ChooserCard* baseCard() const noexcept { return baseCard_; }
    ChooserCard* candidateCard() const noexcept { return candidateCard_; }
    QWidget* revisionRow() const noexcept { return revisions_; }
    RevisionList* baseRevisions() const noexcept { return baseRevisions_; }
    RevisionList* candidateRevisions() const noexcept { return candidateRevisions_; }
    QWidget* warning() const noexcept { return warning_; }
    TextLine* warningText() const noexcept { return warningText_; }
    MetricLine* tableHeader() const noexcept { return header_; }
    const std::vector<MetricLine*>& metricLines() const noexcept { return lines_; }
    TextLine* scaleText() const noexcept { return scale_; }
    WaterfallColumn* baseColumn() const noexcept { return baseColumn_; }
    WaterfallColumn* candidateColumn() const noexcept { return candidateColumn_; }

private:
    void pickBaseline(const TraceCore::Trace& trace);
    // Shows the content or the empty state, and of the content what applies.
    void arrange(bool content, bool revised, bool warned, std::size_t metrics);

    std::optional<std::string> second_;
    bool arranged_ = false;
    bool contentShown_ = false;

    EmptyState* empty_ = nullptr;
    std::vector<QWidget*> content_;
    QWidget* choosers_ = nullptr;
    ChooserCard* baseCard_ = nullptr;
    ChooserCard* candidateCard_ = nullptr;
    QWidget* revisions_ = nullptr;
    RevisionList* baseRevisions_ = nullptr;
    RevisionList* candidateRevisions_ = nullptr;
    QWidget* warning_ = nullptr;
    TextLine* warningText_ = nullptr;
    MetricLine* header_ = nullptr;
    std::vector<MetricLine*> lines_;
    TextLine* scale_ = nullptr;
    QWidget* waterfalls_ = nullptr;
    WaterfallColumn* baseColumn_ = nullptr;
    WaterfallColumn* candidateColumn_ = nullptr;
};
