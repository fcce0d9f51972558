#include "analysis/RowStyle.hpp"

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

}  // namespace

void RowStyle::paint(QPainter& painter, const QRectF& rect, Row row) {
    const double alpha = opacity(row);
    if (alpha <= 0) return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Color::muted.opacity(alpha));
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
}

RowButton::RowButton(QWidget* parent) : PaintedButton(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_Hover);
}

void RowButton::setContent(QWidget* content) {
    delete content_;
    content_ = content;
    if (content_) {
        content_->setParent(this);
        // Clicks and hovering belong to the whole row, gaps included.
        content_->setAttribute(Qt::WA_TransparentForMouseEvents);
        content_->show();
    }
    updateGeometry();
    resizeEvent(nullptr);
}

QSize RowButton::sizeHint() const {
    const int pad = up(2 * RowStyle::padding);
    if (!content_) return {pad, pad};
    return content_->sizeHint() + QSize(pad, pad);
}

QSize RowButton::minimumSizeHint() const {
    const int pad = up(2 * RowStyle::padding);
    if (!content_) return {pad, pad};
    return content_->minimumSizeHint() + QSize(pad, pad);
}

bool RowButton::hasHeightForWidth() const { return content_ && content_->hasHeightForWidth(); }

int RowButton::heightForWidth(int width) const {
    const int pad = up(2 * RowStyle::padding);
    if (!content_) return pad;
    if (!content_->hasHeightForWidth()) return content_->sizeHint().height() + pad;
    return content_->heightForWidth(width - pad) + pad;
}

void RowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    RowStyle::paint(painter, QRectF(rect()), state());
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Color::controlAccent.opacity(0.6), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), RowStyle::radius, RowStyle::radius);
    }
}

void RowButton::resizeEvent(QResizeEvent*) {
    if (content_) content_->setGeometry(RowStyle::content(QRectF(rect())).toRect());
}

double RowList::height(std::size_t, double width) const { return uniformHeight(width).value_or(0); }

void RowList::activate(std::size_t) {}

QString RowList::tooltip(std::size_t, const QRectF&, const QPointF&) const { return {}; }
