/*
 * Wraps text to a width, adds extra room between the lines and paints them, either from the left
 * or centred. Measuring and painting share laidHeight(), so the height promised to the layout
 * follows the same line breaks as the drawing.
 */
#include "look/SpacedText.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

#include "look/Color.hpp"

SpacedText::SpacedText(const QString& text, double extraLeading, Ink ink, QWidget* parent)
    : QWidget(parent), text_(text), extraLeading_(extraLeading), ink_(ink) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Layouts consult heightForWidth() only when the size policy says so.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(text);
}

void SpacedText::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    setAccessibleName(text);
    updateGeometry();
    update();
}

void SpacedText::setCentred(double lineWidth) {
    centred_ = lineWidth;
    updateGeometry();
    update();
}

// Builds a new layout on each call and keeps nothing. Three lines of 16 with 4 extra advance y to
// 60; the room after the last line is taken off at the end, giving 56.
double SpacedText::laidHeight(double width, QPainter* painter) const {
    QTextLayout layout(text_, font());
    // Laid out from the left; centred lines are placed by hand below, once.
    QTextOption option(Qt::AlignLeft);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    double y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(std::max(1.0, width));
        line.setPosition(QPointF(0, y));
        y += line.height() + extraLeading_;
    }
    layout.endLayout();
    if (painter && !centred_) {
        layout.draw(painter, QPointF(0, 0));
    } else if (painter) {
        const double left = (this->width() - width) / 2;
        for (int i = 0; i < layout.lineCount(); ++i) {
            const QTextLine line = layout.lineAt(i);
            line.draw(painter, QPointF(left + (width - line.naturalTextWidth()) / 2 - line.x(), 0));
        }
    }
    return std::max(0.0, y - extraLeading_);
}

QSize SpacedText::sizeHint() const {
    const double width = QFontMetricsF(font()).horizontalAdvance(text_);
    if (centred_ && width > *centred_)
        return {int(std::ceil(*centred_)), int(std::ceil(laidHeight(*centred_, nullptr)))};
    // A pixel more than the text's own width, so that rounding cannot wrap its last word.
    return {int(std::ceil(width)) + 1, int(std::ceil(laidHeight(width + 1, nullptr)))};
}

int SpacedText::heightForWidth(int width) const {
    return int(std::ceil(laidHeight(centred_ ? std::min<double>(width, *centred_) : width, nullptr)));
}

void SpacedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(ink_.color());
    // The width must be capped as in heightForWidth(), or the lines could break differently from
    // the measured ones.
    laidHeight(centred_ ? std::min<double>(width(), *centred_) : width(), &painter);
}
