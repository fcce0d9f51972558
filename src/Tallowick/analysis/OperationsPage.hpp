#pragma once
// The Queries, HTTP and Queues pages: single operations of one kind across all captured
// traffic, one row each, with a bar against the longest one listed, two kind-specific
// columns and the duration. Narrowed by the filter text, ordered by "Slowest" or
// "Latest"; a click opens the operation in its trace. The service map lists the calls of
// its chosen link with the same table.
#include <QString>
#include <QStringList>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TraceCore/Span.hpp"
#include "analysis/Analysis.hpp"
#include "analysis/EmptyState.hpp"
#include "analysis/HeaderRow.hpp"
#include "analysis/RowStyle.hpp"
#include "look/Color.hpp"
#include "model/Operations.hpp"

class QWidget;

// How the operation pages draw their rows, as plain values, for tests and benchmarks;
// which records they list is model/Operations.hpp.
namespace Operations {

// The titles of the three right-hand columns of a kind's table.
QStringList columns(TraceCore::Kind kind);
// The empty state's message for a kind's table.
QString emptyMessage(TraceCore::Kind kind);

inline constexpr double trackWidth = 126;
inline constexpr double trackHeight = 6;
inline constexpr double thinnest = 2;
// The bar's width in a track of trackWidth, never below `thinnest`.
double barWidth(double duration, double longest);

struct CellText {
    QString text;
    Ink ink;
};
// The two kind-specific cells and the duration cell of a row.
std::array<CellText, 3> cells(const Record& record, TraceCore::Kind kind);
// "name → destination", or the name alone.
QString operation(const Record& record);
// "route · queue", or the route alone.
QString context(const Record& record);

}  // namespace Operations

// The table of a list of operation records in the order given (it neither filters nor
// sorts): the column header over the rows, or the empty state when there is no record.
// Its sections go into the frame's page area when it is made; `inset` pads them left and
// right, `gap` replaces the page's spacing above the table.
//
// The records point into a `Records` that the owner keeps alive while they are shown.
class OperationTable {
public:
    OperationTable(AnalysisView& frame, TraceCore::Kind kind, double inset = 0,
                   std::optional<double> gap = std::nullopt);
    ~OperationTable();
    OperationTable(const OperationTable&) = delete;
    OperationTable& operator=(const OperationTable&) = delete;

    void set(std::vector<Record> records);
    // A hidden table shows nothing, not even its empty state.
    void setVisible(bool shown);
    bool visible() const noexcept { return shown_; }

    TraceCore::Kind kind() const noexcept { return kind_; }
    const std::vector<Record>& records() const noexcept;
    EmptyState* emptyState() const noexcept { return empty_; }
    HeaderRow* header() const noexcept { return header_; }
    RowList* rows() const noexcept;

    // The parts of a painted row, in the row's coordinates.
    struct Layout {
        QRectF face, icon, operation, context, track, bar;
        std::array<QRectF, 3> cells;
    };
    Layout layout(std::size_t row, const QRectF& rect) const;

private:
    class Rows;
    void follow();

    TraceCore::Kind kind_;
    bool shown_ = true;
    EmptyState* empty_ = nullptr;
    QWidget* headerBox_ = nullptr;
    HeaderRow* header_ = nullptr;
    std::unique_ptr<Rows> rows_;
};

class OperationsPage : public AnalysisPage {
public:
    explicit OperationsPage(AnalysisView& frame);
    ~OperationsPage() override;
    void refresh() override;

    TraceCore::Kind kind() const noexcept { return table_->kind(); }
    OperationTable& table() const noexcept { return *table_; }

private:
    // The traces' version, the filter text and the order.
    BuiltFrom<std::uint64_t, QString, Order> built_;
    Records records_;
    std::unique_ptr<OperationTable> table_;
};
