#pragma once
// The Map page: which application calls which service over HTTP across all captured
// traffic. Every outgoing call belongs to the link from its application to the captured
// application that answered it, or else to the target named in the call. One row per
// link, slowest median first; the chosen link's calls are listed below, longest first.
#include <QString>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/Analysis.hpp"
#include "analysis/EmptyState.hpp"
#include "analysis/RowStyle.hpp"
#include "analysis/TextLine.hpp"
#include "look/Color.hpp"
#include "model/ServiceMap.hpp"

class OperationTable;
class QPainter;
class QWidget;

// The box that stands for one side of a link: the application symbol and the name, cut
// in the middle, centred in 195 × 50 pt on a raised face; the whole name is its help
// text. Painted by the rows of the map.
namespace Node {

inline constexpr double width = 195;
inline constexpr double height = 50;

// The name as painted (with "…" when cut); empty for an empty name.
QString shown(const QString& name);
void paint(QPainter& painter, const QRectF& box, const QString& name);

}  // namespace Node

// The link rows, painted: both boxes, the calls line, the connector (a dot, a line that
// takes the width left and an arrow head, each overlapping the next by 4 pt, in the
// link's colour) and the errors line; the chosen link on a faint face of its colour.
// Drawn plainly: no hover or pressed face.
class LinkRows : public RowList {
public:
    using Choose = std::function<void(const std::string& id)>;
    explicit LinkRows(Choose choose);

    void set(const std::vector<Link>* links, std::optional<std::size_t> chosen);

    std::size_t count() const override;
    std::optional<double> uniformHeight(double width) const override;
    void paint(QPainter& painter, std::size_t row, const QRectF& rect, RowStyle::Row state) const override;
    void activate(std::size_t row) override;
    QString tooltip(std::size_t row, const QRectF& rect, const QPointF& at) const override;

    // The parts of a row, in the row's coordinates.
    struct Layout {
        QRectF from, to, calls, connector, errors;
    };
    static Layout layout(const QRectF& rect);

private:
    Choose choose_;
    const std::vector<Link>* links_ = nullptr;
    std::optional<std::size_t> chosen_;
};

class MapPage : public AnalysisPage {
public:
    explicit MapPage(AnalysisView& frame);
    ~MapPage() override;
    void refresh() override;

    // The parts, for tests.
    const std::vector<Link>& links() const noexcept { return links_; }
    std::optional<std::size_t> chosen() const noexcept { return chosen_; }
    EmptyState* emptyState() const noexcept { return empty_; }
    RowList* linkRows() const noexcept;
    TextLine* title() const noexcept { return title_; }
    OperationTable& calls() const noexcept { return *calls_; }

private:
    // The traces' version and the chosen link.
    BuiltFrom<std::uint64_t, std::optional<std::string>> built_;
    Records records_;
    std::vector<Link> links_;
    std::optional<std::size_t> chosen_;
    EmptyState* empty_ = nullptr;
    std::unique_ptr<LinkRows> rows_;
    QWidget* rule_ = nullptr;
    TextLine* title_ = nullptr;
    std::unique_ptr<OperationTable> calls_;
};
