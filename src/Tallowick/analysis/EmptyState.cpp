/*
 * Paints a centred placeholder: a symbol, a one-line title and a wrapped message. Measuring and
 * painting each add up the same constants and fonts separately, so a change to spacing or type in
 * one has to be made in the other. New texts go through the setter, which triggers both again.
 */
#include "analysis/EmptyState.hpp"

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

#include "look/Color.hpp"
#include "look/Pixels.hpp"
#include "look/Font.hpp"
#include "look/PlainText.hpp"
#include "look/Symbols.hpp"

namespace {

using Pixels::up;

constexpr double emptyPadding = 90;
constexpr double emptySymbol = 40;
constexpr double emptyGap = 10;

QFont emptyTitleFont() { return Font::system(17, QFont::Bold); }

}  // namespace

EmptyState::EmptyState(const QString& symbol, const QString& title, const QString& message, QWidget* parent)
    : QWidget(parent), symbol_(symbol), title_(title), message_(message) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setAttribute(Qt::WA_TranslucentBackground);
}

void EmptyState::set(const QString& title, const QString& message) {
    // Unchanged texts return early, so repeated calls cost no relayout or repaint.
    if (title == title_ && message == message_) return;
    title_ = title;
    message_ = message;
    // The message may now wrap to a different number of lines, which changes the size hint.
    updateGeometry();
    update();
}

QSize EmptyState::sizeHint() const { return {400, heightForWidth(400)}; }

int EmptyState::heightForWidth(int width) const {
    const QFontMetricsF titleMetrics(emptyTitleFont());
    const QFontMetricsF bodyMetrics(Font::body());
    // Wraps at the painted width, 20 off each side: 360 for a width of 400. The floor of 40 keeps
    // the rectangle positive in very narrow widgets.
    const QRectF message = bodyMetrics.boundingRect(QRectF(0, 0, std::max(width - 40, 40), 10000),
                                                    Qt::AlignHCenter | Qt::TextWordWrap, message_);
    // The fixed parts come to 180 + 40 + 10 + 5 = 235; the two text heights are added to that.
    return up(2 * emptyPadding + emptySymbol + emptyGap + titleMetrics.height() + emptyGap / 2 + message.height());
}

void EmptyState::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    double y = emptyPadding;
    drawSymbol(painter, QRectF((width() - emptySymbol) / 2, y, emptySymbol, emptySymbol), symbol_,
               Color::muted.color());
    y += emptySymbol + emptyGap;
    const QFontMetricsF titleMetrics(emptyTitleFont());
    painter.setFont(emptyTitleFont());
    painter.setPen(Color::titleInk.color());
    // Eliding holds the title to the single line the height allows for.
    painter.drawText(QRectF(20, y, width() - 40, titleMetrics.height()), Qt::AlignCenter,
                     titleMetrics.elidedText(title_, Qt::ElideRight, width() - 40));
    y += titleMetrics.height() + emptyGap / 2;
    painter.setFont(Font::body());
    painter.setPen(Color::muted.color());
    // The rectangle reaches the widget's bottom edge, so extra lines run into the lower padding
    // first.
    painter.drawText(QRectF(20, y, width() - 40, height() - y), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                     message_);
}
