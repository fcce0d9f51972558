/*
 * Lays out, measures and paints a rounded button with a mark and two lines of text, in one of two
 * arrangements fixed by the constructor's mark. parts() turns the current size into rectangles;
 * paintEvent draws into them, and shownDetail cuts the detail to the width they leave. sizeHint
 * adds up the same paddings and spacings that parts() takes off, so a change to one must be made
 * in the other. setLines stores the text, then asks for a new layout and a repaint.
 */
#include "look/ChoiceButton.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <QPainterPath>
#include <QStyle>
#include <QStyleOptionButton>
#include <algorithm>
#include <cmath>

#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/PlainText.hpp"
#include "look/Symbols.hpp"

namespace {

// The folder button's face: roomy, with the lines between two symbols.
namespace folder {
constexpr double padding = 15;
constexpr double spacing = 12;
constexpr double radius = 12;
double side() { return symbolSize(22); }
double chevron() { return symbolSize(13); }
}  // namespace folder

// A project's face: the check box and the lines in a tighter row.
namespace check {
constexpr int padding = 10;
constexpr double radius = 8;
constexpr int gap = 8;  // between the check box and the lines
}  // namespace check

constexpr double lineSpacing = 4;

}  // namespace

ChoiceButton::ChoiceButton(Mark mark, std::string key, QWidget* parent)
    : PaintedButton(parent), mark_(mark), key_(std::move(key)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setCheckable(mark_ == Mark::check);
}

QFont ChoiceButton::titleFont() const {
    return mark_ == Mark::folder ? Font::system(14, QFont::DemiBold) : Font::headline();
}

// Must stay equal to the stack built in parts(): title, gap, detail. The folder face centres its
// lines by this sum.
double ChoiceButton::textHeight() const {
    return QFontMetricsF(titleFont()).height() + lineSpacing + QFontMetricsF(Font::callout()).height();
}

void ChoiceButton::setLines(const QString& title, const QString& detail) {
    // Equal lines end here, so repeated updates cost no layout or repaint.
    if (title == title_ && detail == detail_) return;
    title_ = title;
    detail_ = detail;
    setAccessibleName(title);
    if (mark_ == Mark::check) {
        setText(title);
        PlainText::help(*this, detail);
    } else {
        setAccessibleDescription(detail);
    }
    // The folder's size hint grows with its longer line, so the layout has to ask again; a check's
    // hint does not depend on the text.
    updateGeometry();
    update();
}

ChoiceButton::Parts ChoiceButton::parts() const {
    const double titleHeight = QFontMetricsF(titleFont()).height();
    const double detailHeight = QFontMetricsF(Font::callout()).height();
    Parts p;
    if (mark_ == Mark::folder) {
        const double middle = height() / 2.0;
        p.mark = QRectF(folder::padding, middle - folder::side() / 2, folder::side(), folder::side());
        p.chevron = QRectF(width() - folder::padding - folder::chevron(), middle - folder::chevron() / 2,
                           folder::chevron(), folder::chevron());
        // The flexible space between the text and the chevron keeps a spacing on either side.
        const double left = p.mark.right() + folder::spacing;
        // If side() were 22 and chevron() 13, a button 300 wide would start its lines at 15 + 22 +
        // 12 = 49, its chevron at 272, and leave 272 - 24 - 49 = 199 for the text. Below the
        // minimum width the difference turns negative and is held at 0.
        const double room = std::max(0.0, p.chevron.left() - 2 * folder::spacing - left);
        const double top = middle - textHeight() / 2;
        p.title = QRectF(left, top, room, titleHeight);
        p.detail = QRectF(left, top + titleHeight + lineSpacing, room, detailHeight);
        return p;
    }
    const int indicatorWidth = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, this);
    const int indicatorHeight = style()->pixelMetric(QStyle::PM_IndicatorHeight, nullptr, this);
    // The box is centred on the title line in whole pixels: a title 17 high and a box 14 high give
    // 10 + int(1.5) = 11. paintEvent's toRect() then returns the same rectangle. The chevron stays
    // an empty rectangle for a check.
    p.mark = QRect(check::padding, check::padding + int((titleHeight - indicatorHeight) / 2), indicatorWidth,
                   indicatorHeight);
    const double left = check::padding + indicatorWidth + check::gap;
    const double room = std::max(0.0, width() - left - check::padding);
    p.title = QRectF(left, check::padding, room, titleHeight);
    p.detail = QRectF(left, check::padding + titleHeight + lineSpacing, room, detailHeight);
    return p;
}

QString ChoiceButton::shownDetail() const {
    return QFontMetricsF(Font::callout()).elidedText(detail_, Qt::ElideMiddle, parts().detail.width());
}

QSize ChoiceButton::sizeHint() const {
    // Text does not widen a check: it asks for 200, may grow by its Expanding policy, and cuts its
    // lines to what it gets.
    if (mark_ == Mark::check) return {200, int(std::ceil(textHeight())) + 2 * check::padding};
    const double height = 2 * folder::padding + std::max({folder::side(), folder::chevron(), textHeight()});
    const double text = std::max(QFontMetricsF(titleFont()).horizontalAdvance(title_),
                                 QFontMetricsF(Font::callout()).horizontalAdvance(detail_));
    const double width = 2 * folder::padding + folder::side() + 3 * folder::spacing + text + folder::chevron();
    // Rounded up: a width cut down to a whole pixel could leave the longer line short of room and
    // elide it.
    return {int(std::ceil(width)), int(std::ceil(height))};
}

QSize ChoiceButton::minimumSizeHint() const {
    if (mark_ == Mark::check) return {60, sizeHint().height()};
    const double fixed = 2 * folder::padding + folder::side() + 3 * folder::spacing + folder::chevron();
    return {int(std::ceil(fixed)), sizeHint().height()};
}

void ChoiceButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area(rect());
    const double radius = mark_ == Mark::folder ? folder::radius : check::radius;
    QPainterPath face;
    face.addRoundedRect(area, radius, radius);
    painter.fillPath(face, Color::raised.color());
    const Parts p = parts();
    // The lines sit in boxes as tall as their fonts.
    int lines = Qt::AlignLeft | Qt::AlignTop;

    if (mark_ == Mark::folder) {
        // The border is drawn inside the face's edge: the shape inset by half the line.
        painter.setPen(QPen(Color::controlAccent.opacity(0.42), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(area.adjusted(0.5, 0.5, -0.5, -0.5), radius - 0.5, radius - 0.5);
        // Ring and border come before the opacity changes, so a press dims the symbols and lines
        // but not them.
        paintFocusRing(painter, area.adjusted(1, 1, -1, -1), radius - 1, 2, 0.7);
        // A plain button shows its press by dimming what it holds.
        if (isDown()) painter.setOpacity(0.6);
        drawSymbol(painter, p.mark, QStringLiteral("folder"), Color::controlAccent.color());
        drawSymbol(painter, p.chevron, QStringLiteral("chevron.right"), Color::muted.color());
        lines = Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine;
    } else {
        if (isDown()) painter.fillPath(face, Color::muted.opacity(0.08));
        // The check box is the desktop style's own, beside the first line.
        QStyleOptionButton box;
        box.initFrom(this);
        // The focus ring around the whole face shows the focus, so the box must not mark it a
        // second time.
        box.state &= ~QStyle::State_HasFocus;
        box.state |= isChecked() ? QStyle::State_On : QStyle::State_Off;
        if (isDown()) box.state |= QStyle::State_Sunken;
        box.rect = p.mark.toRect();
        style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &box, &painter, this);
    }

    const QFont title = titleFont();
    painter.setFont(title);
    painter.setPen(Color::titleInk.color());
    painter.drawText(p.title, lines, QFontMetricsF(title).elidedText(title_, Qt::ElideRight, p.title.width()));
    painter.setFont(Font::callout());
    painter.setPen(Color::muted.color());
    painter.drawText(p.detail, lines, shownDetail());

    if (mark_ == Mark::check) paintFocusRing(painter, area.adjusted(0.5, 0.5, -0.5, -0.5), radius);
}
