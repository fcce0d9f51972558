#pragma once
// The page scroll area. Sections are laid out in content coordinates once per relayout;
// a scroll only moves the widgets and repaints, and painting looks up the first row in
// view by binary search, so a table of a million rows costs what a screenful does.
#include <QAbstractScrollArea>
#include <QMarginsF>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <cstddef>
#include <optional>
#include <vector>

class RowList;

// A page's scroll area: sections top to bottom inside margins, `spacing` apart unless a
// section says otherwise. A widget section is as high as its height for the width (or
// its size hint) and takes no room while hidden; a row section is as high as its rows.
// Widgets become children of the viewport; rows are painted on it, only those in view.
class PageArea : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit PageArea(QWidget* parent = nullptr);
    ~PageArea() override;

    void setMargins(const QMarginsF& margins);
    void setSpacing(double spacing);
    // The widget is owned by the area. `gap` replaces the spacing above this section.
    void addWidget(QWidget* widget, std::optional<double> gap = std::nullopt);
    // The list is not owned; it must outlive the area or be removed by clear().
    void addRows(RowList* rows, std::optional<double> gap = std::nullopt);
    // Removes and deletes every section's widget; the lists are forgotten.
    void clear();
    // Recomputes the section positions after content changed (row counts, visibility,
    // texts), keeping the scroll position where it can.
    void relayout();

    // Geometry, in viewport coordinates.
    double contentHeight() const noexcept { return height_; }
    double contentWidth() const;
    std::optional<QRectF> rowRect(const RowList* rows, std::size_t row) const;
    struct Hit {
        RowList* rows = nullptr;
        std::size_t row = 0;
    };
    std::optional<Hit> rowAt(const QPointF& viewportPoint) const;
    // The rows painted by the last paint, for checking that only visible rows are drawn.
    std::size_t paintedRows() const noexcept { return painted_; }
    std::optional<Hit> hovered() const noexcept { return hovered_; }

    QSize sizeHint() const override { return {900, 620}; }
    QSize minimumSizeHint() const override { return {200, 120}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool viewportEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Section {
        QPointer<QWidget> widget;
        RowList* rows = nullptr;
        std::optional<double> gap;
        // Filled by relayout, in content coordinates.
        double top = 0;
        double height = 0;
        std::vector<double> offsets;  // tops of the rows of a variable list, and the end
        std::optional<double> uniform;
    };

    void place();
    double scroll() const;
    void setHover(std::optional<Hit> hit);
    const Section* sectionOf(const RowList* rows) const;
    static std::size_t firstRowFrom(const Section& section, double y);
    double rowTop(const Section& section, std::size_t row) const;
    double rowHeight(const Section& section, std::size_t row) const;

    std::vector<Section> sections_;
    QMarginsF margins_;
    double spacing_ = 0;
    double height_ = 0;
    double laidWidth_ = -1;
    bool deferred_ = false;
    std::size_t painted_ = 0;
    std::optional<Hit> hovered_;
    std::optional<Hit> pressed_;
};

// Wheel turns over a closed pop-up or field without focus scroll the page instead of
// changing its value.
void scrollPastWhenUnfocused(QWidget* widget);
