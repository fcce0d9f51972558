#pragma once
// The frame of every page of the main window but Traces: the header (title, one-line
// description, the page's controls) above a scroll area with the page's content, chosen
// by Session::page(). It also owns what the pages share: the operation records (from
// model/Records.hpp), the empty state, metric tiles, cells and header rows.
//
// The frame holds only view state (filter text, sort order, chosen route, chosen link);
// everything else is recomputed from the Session in one refresh() per turn of the event
// loop after the session changed, so a burst of datagrams costs one rebuild.
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "TraceCore/Trace.hpp"
#include "analysis/EmptyState.hpp"
#include "analysis/FilterField.hpp"
#include "analysis/HeaderRow.hpp"
#include "analysis/Metric.hpp"
#include "analysis/TextLine.hpp"
#include "look/Color.hpp"
#include "model/Records.hpp"
#include "model/TextFilter.hpp"
#include "shell/Navigation.hpp"

class Session;
class QCheckBox;
class QComboBox;
class AnalysisView;
class PageArea;
class Refresh;

// ---------------------------------------------------------------------------------------
// Pages

// The content of one page inside the frame's scroll area. Made once per frame for the
// current page; it puts its sections into frame.area() when made and updates them in
// refresh(), which the frame calls after every change of the session or of its own view
// state (one call per turn of the event loop).
class AnalysisPage {
public:
    explicit AnalysisPage(AnalysisView& frame) : frame_(frame) {}
    virtual ~AnalysisPage() = default;
    AnalysisPage(const AnalysisPage&) = delete;
    AnalysisPage& operator=(const AnalysisPage&) = delete;

    virtual void refresh() = 0;

protected:
    AnalysisView& frame_;
};

// What a page last built its data from: the version of the session's traces and whatever
// else it reads. While they stay the same the page keeps what it derived, so a change
// elsewhere in the session (a selection, a sheet, the copied mark) costs it nothing.
template <class... Inputs>
class BuiltFrom {
public:
    // True when `inputs` differ from the last ones (or there were none); they become the last.
    bool changed(Inputs... inputs) {
        std::tuple<Inputs...> now(std::move(inputs)...);
        if (last_ && *last_ == now) return false;
        last_ = std::move(now);
        return true;
    }

private:
    std::optional<std::tuple<Inputs...>> last_;
};

// The content for the frame's page (pages not built yet show only their title).
std::unique_ptr<AnalysisPage> makePage(AnalysisView& frame, Page page);

// ---------------------------------------------------------------------------------------
// The frame

class AnalysisView : public QWidget {
    Q_OBJECT
public:
    explicit AnalysisView(Session& session, QWidget* parent = nullptr);
    ~AnalysisView() override;

    Session& session() const noexcept { return session_; }
    // The page this frame draws (the session's page when it was last refreshed).
    Page page() const noexcept { return page_; }

    // ---- view state, lost with the frame ---------------------------------------------
    const QString& search() const noexcept { return search_; }
    void setSearch(const QString& text);
    Order order() const noexcept { return order_; }
    void setOrder(Order order);
    const std::optional<std::string>& route() const noexcept { return route_; }
    void setRoute(std::optional<std::string> route);
    const std::optional<std::string>& edge() const noexcept { return edge_; }
    void setEdge(std::optional<std::string> edge);

    // ---- derived, computed on every call ---------------------------------------------
    // The description of the current page.
    QString description() const;
    static QString description(Page page);
    // The page's own symbol, the one the page rail shows for it.
    static QString symbolName(Page page);
    // Every step of every trace of Session::traces().
    Records records() const;
    // "1 trace", "12 traces".
    static QString traceCount(std::size_t count);

    // ---- shared pieces ---------------------------------------------------------------
    // The empty state of the current page.
    EmptyState* empty(const QString& title, const QString& message, QWidget* parent = nullptr) const;
    static Metric* metric(const QString& title, const QString& value, Ink ink, QWidget* parent = nullptr);
    static Cell* cell(const QString& text, Ink ink, QWidget* parent = nullptr);
    static HeaderRow* header(const QStringList& titles, QWidget* parent = nullptr);

    // ---- the parts, for the pages and for tests --------------------------------------
    PageArea* area() const noexcept { return area_; }
    AnalysisPage* content() const noexcept { return content_.get(); }
    QWidget* headerBar() const noexcept { return header_; }
    TextLine* titleLine() const noexcept { return title_; }
    TextLine* descriptionLine() const noexcept { return description_; }
    TextLine* countLine() const noexcept { return count_; }
    QCheckBox* selectedBox() const noexcept { return selectedOnly_; }
    QComboBox* sortPicker() const noexcept { return sort_; }
    FilterField* filterField() const noexcept { return filter_; }

    // Rebuilds now; otherwise it runs once on the next turn after a change.
    void refresh();
    // Asks for one refresh on the next turn of the event loop.
    void schedule();
    bool pending() const noexcept;
    // Counts refreshes, so tests can tell a burst of changes cost one.
    std::uint64_t refreshes() const noexcept { return refreshes_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildHeader();
    void choosePage();
    void showControls();
    void refreshHeader();

    Session& session_;
    Page page_;
    QString search_;
    Order order_ = Order::slowest;
    std::optional<std::string> route_;
    std::optional<std::string> edge_;

    QWidget* header_ = nullptr;
    TextLine* title_ = nullptr;
    TextLine* description_ = nullptr;
    TextLine* count_ = nullptr;
    QCheckBox* selectedOnly_ = nullptr;
    QComboBox* sort_ = nullptr;
    FilterField* filter_ = nullptr;
    PageArea* area_ = nullptr;
    std::unique_ptr<AnalysisPage> content_;
    Refresh* refresh_ = nullptr;
    std::uint64_t refreshes_ = 0;
};
