/*
 * Paints a row of column titles and answers tooltip requests for them. paintEvent() and event()
 * build the same content rectangle and pass it to Cell::boxes(), so the box under the pointer is
 * the one that was painted; change one rectangle and the other must follow, as must the allowances
 * in sizeHint().
 */
#include "analysis/HeaderRow.hpp"

#include <QEnterEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "analysis/RowStyle.hpp"
#include "analysis/TextLine.hpp"
#include "look/Color.hpp"
#include "look/Pixels.hpp"
#include "look/Font.hpp"
#include "look/PlainText.hpp"
#include "look/Symbols.hpp"

namespace {

using Pixels::up;

}  // namespace

HeaderRow::HeaderRow(const QStringList& titles, QWidget* parent) : QWidget(parent), titles_(titles) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize HeaderRow::sizeHint() const {
    const double cells = static_cast<double>(titles_.size());
    // Three titles need two paddings, three column widths and two gaps. The std::max keeps the gap
    // count at 0 instead of -1 for an empty list.
    const double width = 2 * RowStyle::padding + cells * Cell::columnWidth + std::max(cells - 1, 0.0) * Cell::spacing;
    return {up(width), up(QFontMetricsF(Cell::font()).height() + 7)};
}

void HeaderRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // The 7 taken off the height is the same 7 that sizeHint() adds under the text.
    const QRectF content(RowStyle::padding, 0, width() - 2 * RowStyle::padding, height() - 7);
    const auto boxes = Cell::boxes(content, static_cast<std::size_t>(titles_.size()));
    for (std::size_t i = 0; i < boxes.size(); ++i)
        Cell::paint(painter, boxes[i], titles_[static_cast<qsizetype>(i)], Color::muted);
}

bool HeaderRow::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QRectF content(RowStyle::padding, 0, width() - 2 * RowStyle::padding, height() - 7);
        const auto boxes = Cell::boxes(content, static_cast<std::size_t>(titles_.size()));
        for (std::size_t i = 0; i < boxes.size(); ++i)
            if (boxes[i].contains(help->pos())) {
                QToolTip::showText(help->globalPos(), PlainText::tooltip(titles_[static_cast<qsizetype>(i)]), this);
                return true;
            }
        // Outside the titles an open tooltip is closed. The event is ignored yet reported as
        // handled, so QWidget's own tooltip handling does not run.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}
