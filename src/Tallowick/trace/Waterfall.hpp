#pragma once
// One trace as a vertically scrolling list of rows under a header band with the column
// titles and a time ruler: in tree order with guides (waterfall), or by self time, largest
// first (ranking). A time cursor follows the pointer over the track; the up and down keys
// move the selection. Only the rows in view are painted, so a 2000-step trace costs what
// a 50-step one does.
#include <QHash>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "TraceCore/Trace.hpp"
#include "trace/PaintedRows.hpp"
#include "trace/WaterfallGeometry.hpp"

class QPainter;

class Waterfall : public PaintedRows {
    Q_OBJECT
public:
    // Makes the span the trace screen's active step; its id comes back through setSelected.
    using Choose = std::function<void(const std::string& span)>;

    explicit Waterfall(QWidget* parent = nullptr);
    Waterfall(TraceCore::Trace trace, std::string selected, bool ranking, ScrollReader* reader, Choose choose,
              QWidget* parent = nullptr);
    // Inputs. A new version of the same trace keeps scroll position and focus; another
    // trace starts over as a newly shown list.
    const std::optional<TraceCore::Trace>& trace() const noexcept { return trace_; }
    void setTrace(TraceCore::Trace trace);
    const std::string& selected() const noexcept { return selected_; }
    void setSelected(std::string span);
    bool ranking() const noexcept { return ranking_; }
    // Also centres the active row, as switching between the two tabs does.
    void setRanking(bool ranking);
    void setChoose(Choose choose) { choose_ = std::move(choose); }
    bool focused() const noexcept { return focused_; }

    // What the current inputs and size make of it.
    const std::vector<Branch>& rows() const noexcept { return rows_; }
    double labels() const noexcept { return labels_; }
    double trackWidth() const noexcept { return track_; }
    bool compact() const noexcept { return compact_; }
    double total() const noexcept { return total_; }
    double origin() const noexcept { return start_; }
    // The x of the track's left edge in the view (moves with a sideways scroll).
    double trackLeft() const noexcept;
    Lane lane(std::size_t row) const;
    std::optional<std::size_t> indexOf(std::string_view span) const override;

    // The header's texts.
    QString timeTitle() const;
    QStringList rulerTexts() const;
    // The time cursor: the pointer's distance from the track's left edge, and its reading.
    std::optional<double> cursorOffset() const noexcept { return offset_; }
    QString cursorText() const;
    // Two lines of plain text: where the span runs and from when to when.
    QString tooltip(std::size_t row) const;
    QString accessibleLabel(std::size_t row) const;

    QSize sizeHint() const override { return {1000, 620}; }
    QSize minimumSizeHint() const override { return {200, 120}; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void changeEvent(QEvent* event) override;
    std::pair<double, double> rowBand() const override;
    QString rowTip(std::size_t row) const override;
    // A click: focus first, so the selected row already shows the focused stripe when it comes back.
    void pick(std::size_t row) override;
    void step(int direction) override;

private:
    class Header;
    class Overlay;

    static void installAccessibility();
    void rebuild();
    void relayout();
    void postScrollToSelected();
    void point(std::optional<QPoint> at);
    void paintHeader(QPainter& painter, const QRect& area) const;
    void paintCursor(QPainter& painter) const;
    struct Columns;
    struct RowFonts;
    void paintRows(QPainter& painter, const QRect& area);
    void paintBackgrounds(QPainter& painter, std::size_t first, std::size_t last) const;
    void paintGrid(QPainter& painter, std::size_t first, std::size_t last, const Columns& columns) const;
    void paintBar(QPainter& painter, const Lane& lane, const QRectF& track, const QColor& tint) const;
    void paintOperation(QPainter& painter, const Lane& lane, const QRectF& column, const QColor& tint,
                        const RowFonts& fonts);
    void paintTime(QPainter& painter, const Lane& lane, const QRectF& column, const QColor& tint,
                   const RowFonts& fonts) const;
    QRect cursorRect(std::optional<double> offset) const;
    const QPixmap& icon(TraceCore::Kind kind, const QColor& colour, double ratio);

    std::optional<TraceCore::Trace> trace_;
    std::string selected_;
    bool ranking_ = false;
    Choose choose_;
    bool focused_ = false;

    std::vector<Branch> rows_;
    std::unordered_map<std::string_view, std::size_t> index_;
    double labels_ = 0;
    double track_ = 0;
    double content_ = 0;
    bool compact_ = false;
    double total_ = 1;
    double start_ = 0;

    std::optional<double> offset_;
    bool shown_ = false;

    Header* header_ = nullptr;
    Overlay* overlay_ = nullptr;
    QHash<quint64, QPixmap> icons_;
    std::optional<QPoint> pointer_;  // last pointer position in the view, for scrolls under it
};
