/*
 * Scrolls a vertical stack of sections, each either a real widget or a list of rows that is only
 * painted. relayout() computes the top and height of the sections, place() moves the widgets to
 * the scroll position, and paintEvent() draws just the rows in the exposed area. rowAt() maps the
 * pointer back to a row through the same geometry, and viewportEvent() turns that into hover,
 * click and tooltip. Since the geometry is stored, relayout() must follow any change in a list's
 * row count or heights.
 */
#include "analysis/PageArea.hpp"

#include <QHelpEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QToolTip>
#include <algorithm>
#include <cmath>

#include "analysis/RowStyle.hpp"
#include "look/Color.hpp"

PageArea::PageArea(QWidget* parent) : QAbstractScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Without tracking, moves arrive only while a button is held, and rows would not react to
    // hovering.
    viewport()->setMouseTracking(true);
    viewport()->setAutoFillBackground(false);
    verticalScrollBar()->setSingleStep(20);
}

PageArea::~PageArea() = default;

void PageArea::setMargins(const QMarginsF& margins) {
    margins_ = margins;
    relayout();
}

void PageArea::setSpacing(double spacing) {
    spacing_ = spacing;
    relayout();
}

void PageArea::addWidget(QWidget* widget, std::optional<double> gap) {
    widget->setParent(viewport());
    // Hiding a section's widget takes it out of the layout.
    widget->installEventFilter(this);
    // setParent() hides a widget, so it has to be shown again. A section that should start hidden
    // must be hidden after it is added.
    widget->show();
    Section section;
    section.widget = widget;
    section.gap = gap;
    sections_.push_back(std::move(section));
    relayout();
}

// The list is not owned: it must outlive its section, and it is asked for its count and heights
// right here.
void PageArea::addRows(RowList* rows, std::optional<double> gap) {
    Section section;
    section.rows = rows;
    section.gap = gap;
    sections_.push_back(std::move(section));
    relayout();
}

void PageArea::clear() {
    // The sections are moved out first, so that events raised while the widgets are deleted find
    // an empty area. Row lists are only forgotten, widgets are deleted.
    std::vector<Section> old = std::move(sections_);
    sections_.clear();
    hovered_.reset();
    pressed_.reset();
    for (Section& section : old)
        if (section.widget) {
            section.widget->removeEventFilter(this);
            delete section.widget.data();
        }
    verticalScrollBar()->setValue(0);
    relayout();
}

double PageArea::contentWidth() const {
    return std::max(0.0, viewport()->width() - margins_.left() - margins_.right());
}

double PageArea::scroll() const { return verticalScrollBar()->value(); }

void PageArea::relayout() {
    // Cancels a relayout queued by eventFilter(), which checks this flag when its turn comes.
    deferred_ = false;
    const double width = contentWidth();
    laidWidth_ = width;
    double y = margins_.top();
    bool first = true;
    for (Section& section : sections_) {
        section.offsets.clear();
        section.uniform.reset();
        // isHidden() reports an explicit hide, so sections still count while the whole page is off
        // screen. A hidden section takes no gap either.
        if (section.widget && section.widget->isHidden()) {
            section.height = 0;
            continue;
        }
        if (!first) y += section.gap.value_or(spacing_);
        first = false;
        section.top = y;
        if (section.widget) {
            QWidget* widget = section.widget;
            const int w = static_cast<int>(std::floor(width));
            section.height = widget->hasHeightForWidth() ? widget->heightForWidth(w) : widget->sizeHint().height();
        } else {
            const RowList& rows = *section.rows;
            const std::size_t count = rows.count();
            const double gap = rows.spacing();
            if (auto uniform = rows.uniformHeight(width)) {
                section.uniform = *uniform;
                // The gap after the last row is taken off again: 3 rows of 30 with a gap of 4 give
                // 3 * 34 - 4 = 98.
                section.height = count == 0 ? 0 : static_cast<double>(count) * (*uniform + gap) - gap;
            } else {
                // One entry more than rows, so that rowHeight() can subtract neighbours for the
                // last row too. Heights 20 and 30 with a gap of 4 give 0, 24, 58, and the last
                // height is 58 - 24 - 4 = 30.
                section.offsets.reserve(count + 1);
                double at = 0;
                for (std::size_t i = 0; i < count; ++i) {
                    section.offsets.push_back(at);
                    at += rows.height(i, width) + gap;
                }
                section.offsets.push_back(at);
                section.height = count == 0 ? 0 : at - gap;
            }
        }
        y += section.height;
    }
    height_ = y + margins_.bottom();

    QScrollBar* bar = verticalScrollBar();
    const int page = viewport()->height();
    bar->setPageStep(page);
    // A smaller range can clamp the scroll value and call scrollContentsBy() at once, which reads
    // the sections; their geometry must be complete by now.
    bar->setRange(0, std::max(0, static_cast<int>(std::ceil(height_)) - page));
    // A hover or press on a row that no longer exists is dropped.
    const auto valid = [&](const std::optional<Hit>& hit) {
        // sectionOf() only compares pointers, so a list that is no longer in the area is not
        // accessed through an old hit.
        const Section* section = hit ? sectionOf(hit->rows) : nullptr;
        return section && hit->row < section->rows->count();
    };
    if (!valid(hovered_)) hovered_.reset();
    if (!valid(pressed_)) pressed_.reset();
    place();
    viewport()->update();
}

// Moves widgets only; rows get their position when painted. Unchanged geometry is skipped to spare
// the widgets needless move and resize work.
void PageArea::place() {
    const double top = scroll();
    const int w = static_cast<int>(std::floor(contentWidth()));
    for (Section& section : sections_) {
        if (!section.widget || section.widget->isHidden()) continue;
        const QRect geometry(static_cast<int>(std::lround(margins_.left())), static_cast<int>(std::lround(section.top - top)),
                             w, static_cast<int>(std::ceil(section.height)));
        if (section.widget->geometry() != geometry) section.widget->setGeometry(geometry);
    }
}

const PageArea::Section* PageArea::sectionOf(const RowList* rows) const {
    for (const Section& section : sections_)
        if (section.rows == rows && rows) return &section;
    return nullptr;
}

double PageArea::rowTop(const Section& section, std::size_t row) const {
    if (section.uniform) return static_cast<double>(row) * (*section.uniform + section.rows->spacing());
    return section.offsets[row];
}

double PageArea::rowHeight(const Section& section, std::size_t row) const {
    if (section.uniform) return *section.uniform;
    return section.offsets[row + 1] - section.offsets[row] - section.rows->spacing();
}

// The first row whose bottom is below y (content offset within the section).
std::size_t PageArea::firstRowFrom(const Section& section, double y) {
    const std::size_t count = section.rows->count();
    if (y <= 0 || count == 0) return 0;
    if (section.uniform) {
        const double step = *section.uniform + section.rows->spacing();
        if (step <= 0) return 0;
        // With rows of 30 and a gap of 4, y = 70 gives row 2. y = 32 gives row 0 although it lies
        // in the gap below it, so rowAt() checks the height again. Past the end the result is
        // count.
        return std::min(count, static_cast<std::size_t>(y / step));
    }
    const auto end = section.offsets.begin() + static_cast<std::ptrdiff_t>(count);
    // Finds the first row starting after y and steps back one. With offsets 0 and 24, y = 22 gives
    // row 0; past the end it stays at the last row, unlike the uniform case.
    const auto after = std::upper_bound(section.offsets.begin(), end, y);
    return static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, after - section.offsets.begin() - 1));
}

std::optional<QRectF> PageArea::rowRect(const RowList* rows, std::size_t row) const {
    const Section* section = sectionOf(rows);
    if (!section || row >= rows->count()) return std::nullopt;
    return QRectF(margins_.left(), section->top + rowTop(*section, row) - scroll(), contentWidth(),
                  rowHeight(*section, row));
}

std::optional<PageArea::Hit> PageArea::rowAt(const QPointF& point) const {
    const double y = point.y() + scroll();
    if (point.x() < margins_.left() || point.x() > margins_.left() + contentWidth()) return std::nullopt;
    for (const Section& section : sections_) {
        if (!section.rows || y < section.top || y >= section.top + section.height) continue;
        const std::size_t row = firstRowFrom(section, y - section.top);
        if (row >= section.rows->count()) return std::nullopt;
        const double top = section.top + rowTop(section, row);
        if (y >= top && y < top + rowHeight(section, row)) return Hit{section.rows, row};
        return std::nullopt;  // in the gap between two rows
    }
    return std::nullopt;
}

void PageArea::paintEvent(QPaintEvent* event) {
    QPainter painter(viewport());
    const QRect area = event->rect();
    painter.fillRect(area, Color::desk.color());
    painted_ = 0;
    const double top = scroll();
    const double width = contentWidth();
    for (const Section& section : sections_) {
        if (!section.rows || section.height <= 0) continue;
        const double sectionTop = section.top - top;
        // QRect::bottom() is the last pixel inside the rectangle, hence the + 1 for the true edge.
        if (sectionTop > area.bottom() + 1 || sectionTop + section.height < area.top()) continue;
        const std::size_t count = section.rows->count();
        for (std::size_t row = firstRowFrom(section, area.top() - sectionTop); row < count; ++row) {
            const double y = sectionTop + rowTop(section, row);
            if (y > area.bottom() + 1) break;
            const QRectF rect(margins_.left(), y, width, rowHeight(section, row));
            RowStyle::Row state;
            state.hover = hovered_ && hovered_->rows == section.rows && hovered_->row == row;
            // The pressed look goes away while the pointer is off the pressed row and returns with
            // it.
            state.pressed = state.hover && pressed_ && pressed_->rows == section.rows && pressed_->row == row;
            painter.save();
            section.rows->paint(painter, row, rect, state);
            painter.restore();
            ++painted_;
        }
    }
}

void PageArea::resizeEvent(QResizeEvent* event) {
    QAbstractScrollArea::resizeEvent(event);
    relayout();
}

// Widgets are moved and the rows repainted at the new offset; no pixels are shifted.
void PageArea::scrollContentsBy(int, int) {
    place();
    // The pointer stays put while the rows move under it.
    const QPoint pointer = viewport()->mapFromGlobal(QCursor::pos());
    setHover(viewport()->rect().contains(pointer) ? rowAt(pointer) : std::nullopt);
    viewport()->update();
}

void PageArea::setHover(std::optional<Hit> hit) {
    // Lists that are not clickable get no hover, and so no press either, because a press is copied
    // from the hover.
    if (hit && !hit->rows->clickable()) hit.reset();
    const auto same = [](const std::optional<Hit>& a, const std::optional<Hit>& b) {
        return a.has_value() == b.has_value() && (!a || (a->rows == b->rows && a->row == b->row));
    };
    if (same(hit, hovered_)) return;
    const auto repaint = [this](const std::optional<Hit>& h) {
        if (!h) return;
        if (auto rect = rowRect(h->rows, h->row)) viewport()->update(rect->toAlignedRect().adjusted(-1, -1, 1, 1));
    };
    // Both the old and the new row are marked; update() only schedules, so painting already sees
    // the new state.
    repaint(hovered_);
    hovered_ = hit;
    repaint(hovered_);
    viewport()->setCursor(hovered_ ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

bool PageArea::viewportEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::MouseMove: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            setHover(rowAt(mouse->position()));
            return true;
        }
        case QEvent::Leave:
            setHover(std::nullopt);
            return QAbstractScrollArea::viewportEvent(event);
        case QEvent::MouseButtonPress: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) break;
            // Brings the hover up to date first, so that the press is taken from the row under the
            // pointer now.
            setHover(rowAt(mouse->position()));
            pressed_ = hovered_;
            if (pressed_) {
                if (auto rect = rowRect(pressed_->rows, pressed_->row)) viewport()->update(rect->toAlignedRect());
            }
            return true;
        }
        case QEvent::MouseButtonRelease: {
            auto* mouse = static_cast<QMouseEvent*>(event);
            if (mouse->button() != Qt::LeftButton) break;
            const std::optional<Hit> pressed = pressed_;
            pressed_.reset();
            const std::optional<Hit> at = rowAt(mouse->position());
            setHover(at);
            viewport()->update();
            // Only a release on the row that was pressed counts as a click. Since the hit under
            // the pointer comes from the current sections, equal pointers also show that the
            // pressed list is still in the area before it is called.
            if (pressed && at && at->rows == pressed->rows && at->row == pressed->row && pressed->rows->clickable())
                pressed->rows->activate(pressed->row);  // may change the session; nothing of this area is used after
            return true;
        }
        case QEvent::ToolTip: {
            auto* help = static_cast<QHelpEvent*>(event);
            const auto hit = rowAt(help->pos());
            QString tip;
            if (hit) {
                // Has a value here, because rowAt() has just found this row in the same layout.
                const QRectF rect = *rowRect(hit->rows, hit->row);
                // Tooltips work in the row's own coordinates, with its top left corner at 0, 0,
                // whereas paint() gets viewport coordinates.
                tip = hit->rows->tooltip(hit->row, rect.translated(-rect.topLeft()), help->pos() - rect.topLeft());
            }
            if (tip.isEmpty()) QToolTip::hideText();
            else QToolTip::showText(help->globalPos(), tip, viewport());
            return true;
        }
        default: break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

bool PageArea::eventFilter(QObject* watched, QEvent* event) {
    const auto type = event->type();
    // These two events report that the widget itself was shown or hidden, even when the page is
    // not on screen, which fits the isHidden() test in relayout().
    if ((type == QEvent::ShowToParent || type == QEvent::HideToParent) && watched->parent() == viewport() &&
        !deferred_) {
        // Several sections may change in one go; one relayout on the next turn covers them.
        deferred_ = true;
        QMetaObject::invokeMethod(
            this,
            [this] {
                // A direct relayout() in the meantime has cleared the flag and done the work
                // already.
                if (deferred_) relayout();
            },
            Qt::QueuedConnection);
    }
    return QAbstractScrollArea::eventFilter(watched, event);
}

namespace {

class WheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Wheel && !static_cast<QWidget*>(watched)->hasFocus()) {
            // Handed on to the parent: the page scrolls.
            event->ignore();
            // Returning true keeps the event from the widget, so a wheel turn does not change its
            // value in passing.
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

// The guard is a child of the widget and is deleted with it.
void scrollPastWhenUnfocused(QWidget* widget) { widget->installEventFilter(new WheelGuard(widget)); }
