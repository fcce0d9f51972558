#pragma once
// The critical-path tab: a summary card with the path's contribution bar over a table of
// the path's entries (operation, its stretches on the root's time axis, time on the path
// and share of the response), one selectable row per entry.
#include <QWidget>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "TraceCore/CriticalPath.hpp"
#include "TraceCore/Trace.hpp"
#include "trace/PaintedRows.hpp"

class InkLabel;

// Every entry's intervals on the time axis of the root span, one colour per entry; with a
// selected span the other entries fade. Fills the offered width, 10 pt high.
class ContributionBar : public QWidget {
    Q_OBJECT
public:
    ContributionBar(TraceCore::CriticalPath path, TraceCore::Span root, std::optional<std::string> selected,
                    QWidget* parent = nullptr);

    void set(TraceCore::CriticalPath path, TraceCore::Span root, std::optional<std::string> selected);

    // The rectangles drawn for a width, in order, with their opacity (for tests and paint).
    struct Mark {
        QRectF rect;
        std::size_t entry;
        double opacity;
    };
    std::vector<Mark> marks(double width, double height) const;

    QSize sizeHint() const override { return {200, 10}; }
    QSize minimumSizeHint() const override { return {0, 10}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TraceCore::CriticalPath path_;
    TraceCore::Span root_;
    std::optional<std::string> selected_;
};

// The table of path entries: only the rows in view are painted.
class PathTable : public PaintedRows {
    Q_OBJECT
public:
    using Choose = std::function<void(const std::string& span)>;

    explicit PathTable(QWidget* parent = nullptr);

    void set(const TraceCore::Trace& trace, TraceCore::CriticalPath path, std::string selected);
    void setChoose(Choose choose) { choose_ = std::move(choose); }

    const TraceCore::CriticalPath* path() const noexcept { return path_ ? &*path_ : nullptr; }
    const std::string& selected() const noexcept { return selected_; }
    std::optional<std::size_t> indexOf(std::string_view span) const override;
    // What a row shows in its time and share columns, and its row bar's rectangles (x and
    // width in the 148-pt bar).
    QString timeText(std::size_t row) const;
    QString shareText(std::size_t row) const;
    std::vector<std::pair<double, double>> barMarks(std::size_t row) const;

    static constexpr double rowHeight = 47;
    static constexpr double inset = 25;
    static constexpr double barWidth = 148;
    static constexpr double timeColumn = 104;
    static constexpr double shareColumn = 76;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    QString rowTip(std::size_t row) const override;
    void pick(std::size_t row) override;

private:
    std::optional<TraceCore::CriticalPath> path_;
    double rootStart_ = 0;
    double total_ = 1;
    std::string selected_;
    Choose choose_;
};

class PathView : public QWidget {
    Q_OBJECT
public:
    using Choose = PathTable::Choose;

    PathView(TraceCore::Trace trace, TraceCore::CriticalPath path, std::string selected, ScrollReader* reader,
             Choose choose, QWidget* parent = nullptr);

    // New inputs when the trace screen is evaluated again.
    void set(TraceCore::Trace trace, TraceCore::CriticalPath path, std::string selected);

    PathTable* table() const noexcept { return table_; }
    ContributionBar* bar() const noexcept { return bar_; }
    // The texts of the summary card, in order.
    QStringList summary() const;

private:
    TraceCore::Trace trace_;
    InkLabel* partial_ = nullptr;
    InkLabel* total_ = nullptr;
    ContributionBar* bar_ = nullptr;
    InkLabel* note_ = nullptr;
    InkLabel* later_ = nullptr;
    PathTable* table_ = nullptr;
};
