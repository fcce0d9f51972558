#pragma once
// What the painted lists of rows share (the request list, the waterfall, the critical-path
// table): where each row lies in the viewport and which one is under a point, the scroll
// range and scrolling a row into view (also for the trace screen's scroll reader), the row
// under the pointer, a row's tooltip, the click that picks a row, the arrow keys that move
// the selection, and telling assistive technology of new rows and a new selection.
//
// A list sets its rows' heights with setStack() and paints them itself, only those that
// meet the area being painted (rowsIn). What differs between lists is said once, in the
// constructor (when a click picks, how the arrows act, whether rows show the pointer),
// and in the few functions a list overrides.
#include <QAbstractScrollArea>
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "trace/RowStack.hpp"
#include "trace/ScrollReader.hpp"

class QMouseEvent;
class QResizeEvent;

class PaintedRows : public QAbstractScrollArea, public ScrollReader::Target {
    Q_OBJECT
public:
    // When a click with the left button picks a row.
    enum class Click : std::uint8_t {
        press,    // on the press, a double click's second press included
        release,  // on the release over a row, wherever the press was
        button,   // on the release over the row the press was on, as a button acts
    };
    // What the arrow keys do.
    enum class Arrows : std::uint8_t {
        scroll,    // they scroll, as in any scroll area
        plain,     // up and down without modifiers move the selection; left and right do nothing
        modified,  // the same with any modifiers held
    };
    struct Options {
        Click click = Click::release;
        Arrows arrows = Arrows::scroll;
        bool hover = false;  // the row under the pointer is followed (hoveredRow)
    };

    ~PaintedRows() override;

    std::size_t rowCount() const noexcept { return stack_.size(); }
    // A row's rectangle in the viewport's coordinates.
    QRectF rowRect(std::size_t row) const;
    // The row drawn at a point of the viewport.
    std::optional<std::size_t> rowAt(const QPoint& viewportPoint) const;
    // The row under the pointer, while the list follows it.
    std::optional<std::size_t> hoveredRow() const noexcept { return hovered_; }
    // Changes whenever the rows are replaced, so stale accessibility handles can tell.
    std::uint64_t generation() const noexcept { return generation_; }
    // The row whose id is `id`, if any.
    virtual std::optional<std::size_t> indexOf(std::string_view id) const = 0;

    // Scrolls `row` into view: with the least movement, or with its middle at the middle.
    void reveal(std::size_t row, ScrollAnchor anchor = ScrollAnchor::none);
    void scrollTo(std::string_view id, ScrollAnchor anchor) override;
    ScrollReader* reader() const noexcept { return reader_; }
    // The reader is attached to this list until another one is set or the list goes away.
    void setReader(ScrollReader* reader);

protected:
    PaintedRows(Options options, QWidget* parent);

    // New row heights: the scroll range follows.
    void setStack(RowStack stack);
    // The rows are new ones, not the old ones again: the generation moves on.
    void renew() noexcept { ++generation_; }
    const RowStack& stack() const noexcept { return stack_; }
    // The scroll range again, for a viewport of another height: a list calls it when it is
    // resized, once its rows are laid out for the new size.
    void fitRange();
    // Rows [first, last) that meet `area` of the viewport.
    std::pair<std::size_t, std::size_t> rowsIn(const QRect& area) const;
    // The content's scroll offset.
    double scrolled() const;
    // The row under the pointer: the old and the new one are repainted.
    void setHovered(std::optional<std::size_t> row);
    // Whether `row` was in view before `resize` took points off the list's height: a list
    // keeps it so after a resize that takes room from above. Asked in resizeEvent.
    bool wasInView(std::optional<std::size_t> row, const QResizeEvent& resize) const;
    // Assistive technology hears that the rows were replaced, or that `row` is now the
    // selected one (and has the keyboard focus, with `focus`).
    void announceRows();
    void announceSelected(std::size_t row, bool focus);

    // Where the rows lie across the viewport: their left edge and width.
    virtual std::pair<double, double> rowBand() const;
    // Whether a point of the viewport can be on a row at all (by default, when it lies in the viewport).
    virtual bool reaches(const QPoint& viewportPoint) const;
    // A row's tooltip, as shown; none when empty.
    virtual QString rowTip(std::size_t row) const;
    // A click picked `row`.
    virtual void pick(std::size_t row);
    // An arrow key: up (-1) or down (+1).
    virtual void step(int direction);

    bool viewportEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // A mouse button over the viewport, as the list's click takes it; false when it leaves it be.
    bool click(QMouseEvent& mouse);

    Options options_;
    RowStack stack_;
    std::uint64_t generation_ = 0;
    std::optional<std::size_t> hovered_;
    std::optional<std::size_t> pressed_;
    ScrollReader* reader_ = nullptr;
};
