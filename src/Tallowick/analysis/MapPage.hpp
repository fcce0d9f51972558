#pragma once
// The Map page: which application calls which service over HTTP across all captured
// traffic. Every outgoing call belongs to the link from its application to the captured
// application that answered it, or else to the target named in the call. One row per
// link, slowest median first; the chosen link's calls are listed below, longest first.
#include <QAbstractButton>
#include <QString>
#include <QWidget>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "analysis/Analysis.hpp"

class OperationTable;

// One edge of the map.
struct Link {
    std::string from;  // the application of the first call
    std::string to;    // the first call's destination, else the target in its name
    std::vector<Record> calls;  // in the order of the records
    // Figures over the calls' durations (microseconds), nearest rank.
    double median = 0;
    double p95 = 0;
    std::size_t errors = 0;  // calls that failed: status 0, or 400 and above

    // from → to; identifies the row.
    std::string id() const;
    std::vector<double> durations() const;
    // Failure with an error, else honey from a 200 ms median, else sea.
    Ink ink() const noexcept;
    // "3 calls   ·   12.0 ms median"
    QString callsLine() const;
    // "1 error   ·   30.0 ms P95"
    QString errorsLine() const;
};

namespace ServiceMap {

inline constexpr double slowMedian = 200000;  // microseconds

// The links of the HTTP calls among the records, by median, largest first (stable).
std::vector<Link> links(const Records& records);
// The link whose id is `edge`, else the first; none without links.
std::optional<std::size_t> chosen(const std::vector<Link>& links, const std::optional<std::string>& edge);

}  // namespace ServiceMap

// The box that stands for one side of a link: the application symbol and the name, cut
// in the middle, centred in 195 × 50 pt on a raised face; the name is its help text.
class NodeBox : public QWidget {
    Q_OBJECT
public:
    static constexpr int boxWidth = 195;
    static constexpr int boxHeight = 50;

    explicit NodeBox(const QString& name, QWidget* parent = nullptr);
    QString name() const { return name_; }
    void setName(const QString& name);
    // The name as painted (with "…" when cut).
    QString shown() const;

    QSize sizeHint() const override { return {boxWidth, boxHeight}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
};

// The arrow between the two boxes of a link, in the link's colour: a dot, a line that
// takes the width left and an arrow head, each overlapping the next by 4 pt.
class Connector : public QWidget {
    Q_OBJECT
public:
    explicit Connector(QWidget* parent = nullptr);
    Ink ink() const noexcept { return ink_; }
    void setInk(Ink ink);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Ink ink_;
};

// One link as a plainly drawn button: both boxes, the calls line, the connector and the
// errors line; the chosen link on a faint face of its colour.
class LinkRow : public QAbstractButton {
    Q_OBJECT
public:
    explicit LinkRow(QWidget* parent = nullptr);
    void set(const Link& link, bool chosen);

    const std::string& linkId() const noexcept { return id_; }
    bool chosen() const noexcept { return chosen_; }
    Ink ink() const noexcept { return connector_->ink(); }
    NodeBox* fromBox() const noexcept { return from_; }
    NodeBox* toBox() const noexcept { return to_; }
    TextLine* callsLine() const noexcept { return calls_; }
    TextLine* errorsLine() const noexcept { return errors_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::string id_;
    bool chosen_ = false;
    NodeBox* from_;
    NodeBox* to_;
    TextLine* calls_;
    TextLine* errors_;
    Connector* connector_;
};

class MapPage : public AnalysisPage {
public:
    explicit MapPage(AnalysisView& frame);
    ~MapPage() override;
    void refresh() override;

    // AnalysisView.node(_:).
    static NodeBox* node(const QString& app, QWidget* parent = nullptr);

    // The parts, for tests.
    const std::vector<Link>& links() const noexcept { return links_; }
    std::optional<std::size_t> chosen() const noexcept { return chosen_; }
    EmptyState* emptyState() const noexcept { return empty_; }
    const std::vector<LinkRow*>& linkRows() const noexcept { return rows_; }
    TextLine* title() const noexcept { return title_; }
    OperationTable& calls() const noexcept { return *calls_; }

private:
    void fillRows();

    Records records_;
    std::vector<Link> links_;
    std::optional<std::size_t> chosen_;
    EmptyState* empty_ = nullptr;
    QWidget* column_ = nullptr;
    std::vector<LinkRow*> rows_;
    QWidget* rule_ = nullptr;
    TextLine* title_ = nullptr;
    std::unique_ptr<OperationTable> calls_;
};
