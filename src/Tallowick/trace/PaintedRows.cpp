#include "trace/PaintedRows.hpp"

#include <QAccessible>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QToolTip>

#include <algorithm>
#include <cmath>

PaintedRows::PaintedRows(Options options, QWidget* parent) : QAbstractScrollArea(parent), options_(options) {
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    viewport()->setMouseTracking(true);
}

PaintedRows::~PaintedRows() {
    if (reader_) reader_->detach(this);
}

void PaintedRows::setStack(RowStack stack) {
    stack_ = std::move(stack);
    if (pressed_ && *pressed_ >= stack_.size()) pressed_.reset();
    fitRange();
}

void PaintedRows::fitRange() {
    const int page = viewport()->height();
    QScrollBar* bar = verticalScrollBar();
    bar->setPageStep(page);
    bar->setRange(0, std::max(0, static_cast<int>(std::ceil(stack_.extent())) - page));
}

double PaintedRows::scrolled() const { return verticalScrollBar()->value(); }

std::pair<double, double> PaintedRows::rowBand() const { return {0, static_cast<double>(viewport()->width())}; }

bool PaintedRows::reaches(const QPoint& point) const { return viewport()->rect().contains(point); }

QRectF PaintedRows::rowRect(std::size_t row) const {
    const auto [left, width] = rowBand();
    return {left, stack_.top(row) - scrolled(), width, stack_.height(row)};
}

std::optional<std::size_t> PaintedRows::rowAt(const QPoint& point) const {
    if (!reaches(point)) return std::nullopt;
    return stack_.at(point.y() + scrolled());
}

std::pair<std::size_t, std::size_t> PaintedRows::rowsIn(const QRect& area) const {
    const double scroll = scrolled();
    return stack_.span(area.top() + scroll, area.bottom() + 1 + scroll);
}

void PaintedRows::reveal(std::size_t row, ScrollAnchor anchor) {
    if (row >= stack_.size()) return;
    QScrollBar* bar = verticalScrollBar();
    const double current = bar->value();
    const double target =
        scrollTarget(stack_.top(row), stack_.height(row), current, viewport()->height(), bar->maximum(), anchor);
    // Whole points, and a row brought in with the least movement is shown whole.
    const double whole = anchor == ScrollAnchor::centre ? std::round(target)
                         : target < current             ? std::floor(target)
                                                        : std::ceil(target);
    bar->setValue(static_cast<int>(whole));
}

void PaintedRows::scrollTo(std::string_view id, ScrollAnchor anchor) {
    if (const auto row = indexOf(id)) reveal(*row, anchor);
}

void PaintedRows::setReader(ScrollReader* reader) {
    if (reader_ == reader) return;
    if (reader_) reader_->detach(this);
    reader_ = reader;
    if (reader_) reader_->attach(this);
}

void PaintedRows::setHovered(std::optional<std::size_t> row) {
    if (row == hovered_) return;
    if (hovered_ && *hovered_ < stack_.size()) viewport()->update(rowRect(*hovered_).toAlignedRect());
    hovered_ = row;
    if (hovered_ && *hovered_ < stack_.size()) viewport()->update(rowRect(*hovered_).toAlignedRect());
}

bool PaintedRows::wasInView(std::optional<std::size_t> row, const QResizeEvent& resize) const {
    const int shrink = resize.oldSize().isValid() ? resize.oldSize().height() - resize.size().height() : 0;
    if (shrink <= 0 || !row || *row >= stack_.size()) return false;
    const double top = stack_.top(*row) - scrolled();
    return top + stack_.height(*row) > 0 && top < viewport()->height() + shrink;
}

void PaintedRows::announceRows() {
    if (!QAccessible::isActive()) return;
    QAccessibleEvent rebuilt(viewport(), QAccessible::ObjectReorder);
    QAccessible::updateAccessibility(&rebuilt);
}

void PaintedRows::announceSelected(std::size_t row, bool focus) {
    if (!QAccessible::isActive()) return;
    QAccessibleEvent chosen(viewport(), focus ? QAccessible::Focus : QAccessible::Selection);
    chosen.setChild(static_cast<int>(row));
    QAccessible::updateAccessibility(&chosen);
}

QString PaintedRows::rowTip(std::size_t) const { return {}; }

void PaintedRows::pick(std::size_t) {}

void PaintedRows::step(int) {}

bool PaintedRows::click(QMouseEvent& mouse) {
    const bool left = mouse.button() == Qt::LeftButton;
    const bool release = mouse.type() == QEvent::MouseButtonRelease;
    const auto at = [&] { return rowAt(mouse.position().toPoint()); };
    switch (options_.click) {
    case Click::press:
        if (release) return true;  // the press acted already
        if (!left) return false;
        if (const auto row = at()) pick(*row);
        return true;
    case Click::release:
        if (!release || !left) return false;
        if (const auto row = at()) pick(*row);
        return true;
    case Click::button: {
        if (!left) return false;
        if (!release) {
            pressed_ = at();
            return true;
        }
        const auto released = at();
        const auto pressed = std::exchange(pressed_, std::nullopt);
        if (released && pressed == released) pick(*released);
        return true;
    }
    }
    return false;
}

bool PaintedRows::viewportEvent(QEvent* event) {
    switch (event->type()) {
    case QEvent::MouseMove:
        if (!options_.hover) break;
        setHovered(rowAt(static_cast<QMouseEvent*>(event)->position().toPoint()));
        return true;
    case QEvent::Leave:
        if (options_.hover) setHovered(std::nullopt);
        break;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonRelease:
        if (click(*static_cast<QMouseEvent*>(event))) return true;
        break;
    case QEvent::ToolTip: {
        auto* help = static_cast<QHelpEvent*>(event);
        const auto row = rowAt(help->pos());
        const QString tip = row ? rowTip(*row) : QString();
        if (tip.isEmpty()) QToolTip::hideText();
        else QToolTip::showText(help->globalPos(), tip, viewport(), rowRect(*row).toAlignedRect());
        return true;
    }
    default: break;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void PaintedRows::keyPressEvent(QKeyEvent* event) {
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const bool moves = options_.arrows == Arrows::modified || (options_.arrows == Arrows::plain && plain);
    const int key = event->key();
    if (moves && (key == Qt::Key_Up || key == Qt::Key_Down)) {
        event->accept();
        step(key == Qt::Key_Up ? -1 : +1);
        return;
    }
    if (moves && (key == Qt::Key_Left || key == Qt::Key_Right)) {
        event->accept();  // the list moves only up and down
        return;
    }
    QAbstractScrollArea::keyPressEvent(event);
}
