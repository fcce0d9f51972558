#pragma once
// The Overview page: how fast and how reliable the captured requests are. Five tiles
// (count, median, P95, P99, share with errors) and a bar chart of the latest 100 requests
// against the default budget, for all routes or the chosen one; then the routes ordered
// by their slowest request, and the cache hit rate of all captured traffic.
#include <QString>
#include <QWidget>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TraceCore/Trace.hpp"
#include "analysis/Analysis.hpp"
#include "analysis/EmptyState.hpp"
#include "analysis/HeaderRow.hpp"
#include "analysis/Metric.hpp"
#include "analysis/RowStyle.hpp"
#include "analysis/TextLine.hpp"
#include "look/Color.hpp"
#include "model/OverviewData.hpp"

// The bar chart of the latest requests with the dashed budget rule; a click anywhere on
// it opens the request of the slot under the pointer.
class RequestChart : public QWidget {
    Q_OBJECT
public:
    static constexpr double chartHeight = 176;
    static constexpr double barsWidth = 490;
    static constexpr double widestBar = 44;

    using Open = std::function<void(const std::string& trace)>;
    explicit RequestChart(Open open, QWidget* parent = nullptr);

    void setData(std::vector<OverviewData::Bar> bars, std::int64_t budget);
    const std::vector<OverviewData::Bar>& bars() const noexcept { return bars_; }

    // The scale: the top of the vertical scale in milliseconds (the budget or the tallest
    // bar, times 1.1), and each bar's width in points.
    static double top(const std::vector<OverviewData::Bar>& bars, std::int64_t budget);
    static double barWidth(std::size_t count);
    double top() const { return top(bars_, budget_); }
    // The plot area inside the widget (the vertical axis stands to its right).
    QRectF plot() const;
    // The bar slot under a horizontal position measured from the plot's left edge:
    // the inverse of the scale from -0.5 to n - 0.5, rounded half away from zero.
    static std::optional<std::size_t> slotAt(double x, double plotWidth, std::size_t count);
    QRectF barRect(std::size_t index) const;
    double budgetY() const;
    // The ticks of the vertical axis, in milliseconds.
    static std::vector<double> ticks(double top);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    double valueY(double milliseconds) const;
    double axisWidth() const;

    Open open_;
    std::vector<OverviewData::Bar> bars_;
    std::int64_t budget_ = 0;
};

class OverviewPage : public AnalysisPage {
public:
    explicit OverviewPage(AnalysisView& frame);
    ~OverviewPage() override;
    void refresh() override;

    // The parts, for tests.
    QComboBox* routePicker() const noexcept { return picker_; }
    const std::vector<Metric*>& tiles() const noexcept { return tiles_; }
    RequestChart* chart() const noexcept { return chart_; }
    EmptyState* emptyState() const noexcept { return empty_; }
    TextLine* legend() const noexcept { return legend_; }
    TextLine* budgetLine() const noexcept { return budget_; }
    TextLine* cacheLine() const noexcept { return cache_; }
    HeaderRow* tableHeader() const noexcept { return header_; }
    RowList* routeRows() const noexcept;
    const OverviewData& data() const noexcept { return data_; }

private:
    class RouteRows;

    void fillPicker();

    // The traces' version, the budget and the chosen route.
    BuiltFrom<std::uint64_t, std::int64_t, std::optional<std::string>> built_;
    OverviewData::CacheCounts cacheCounts_;
    OverviewData data_;
    QComboBox* picker_ = nullptr;
    EmptyState* empty_ = nullptr;
    QWidget* metrics_ = nullptr;
    std::vector<Metric*> tiles_;
    RequestChart* chart_ = nullptr;
    QWidget* legendRow_ = nullptr;
    TextLine* legend_ = nullptr;
    TextLine* budget_ = nullptr;
    TextLine* cache_ = nullptr;
    HeaderRow* header_ = nullptr;
    std::unique_ptr<RouteRows> rows_;
    std::vector<std::optional<std::string>> choices_;
};
