#include "analysis/TextLine.hpp"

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
#include "look/Font.hpp"
#include "look/Pixels.hpp"
#include "look/PlainText.hpp"
#include "look/Symbols.hpp"

namespace {

using Pixels::up;

// Lays the text out in at most `lines` lines of `width`, the last one cut with "…".
QStringList wrapped(const QString& text, const QFont& font, double width, int lines, Qt::TextElideMode elide) {
    const QFontMetricsF metrics(font);
    if (lines <= 1 || metrics.horizontalAdvance(text) <= width) return {metrics.elidedText(text, elide, width)};
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList result;
    while (result.size() < lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        line.setLineWidth(width);
        const int from = line.textStart();
        if (result.size() == lines - 1) {
            result << metrics.elidedText(text.mid(from), Qt::ElideRight, width);
            break;
        }
        result << text.mid(from, line.textLength()).trimmed();
    }
    layout.endLayout();
    return result;
}

}  // namespace

TextLine::TextLine(const QString& text, const QFont& font, Ink ink, QWidget* parent)
    : QWidget(parent), text_(text), ink_(ink) {
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    updateTip();
}

void TextLine::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    updateTip();
    update();
}

void TextLine::setInk(Ink ink) {
    if (ink == ink_) return;
    ink_ = ink;
    update();
}

void TextLine::setElide(Qt::TextElideMode mode) {
    elide_ = mode;
    updateTip();
    update();
}

void TextLine::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

void TextLine::setLines(int lines) {
    lines_ = std::max(lines, 1);
    setSizePolicy(QSizePolicy::Preferred, lines_ > 1 ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    updateGeometry();
    updateTip();
    update();
}

QString TextLine::shown() const { return wrapped(text_, font(), width(), lines_, elide_).join(QLatin1Char('\n')); }

bool TextLine::cut() const {
    const QFontMetricsF metrics(font());
    if (metrics.horizontalAdvance(text_) <= width()) return false;
    if (lines_ <= 1) return true;
    return wrapped(text_, font(), width(), lines_, elide_).constLast().endsWith(QChar(0x2026));
}

QSize TextLine::sizeHint() const {
    const QFontMetricsF metrics(font());
    return {up(metrics.horizontalAdvance(text_)) + 1, up(metrics.height())};
}

QSize TextLine::minimumSizeHint() const {
    const QFontMetricsF metrics(font());
    if (elide_ == Qt::ElideNone) return sizeHint();
    return {up(metrics.horizontalAdvance(QChar(0x2026))) + 1, up(metrics.height())};
}

int TextLine::heightForWidth(int width) const {
    const QFontMetricsF metrics(font());
    const auto lines = wrapped(text_, font(), width, lines_, elide_).size();
    return up(metrics.height() * static_cast<double>(std::max<qsizetype>(lines, 1)));
}

void TextLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(ink_.color());
    const QFontMetricsF metrics(font());
    const QStringList lines = wrapped(text_, font(), width(), lines_, elide_);
    double y = 0;
    if (lines.size() == 1 && (alignment_ & Qt::AlignVCenter)) y = (height() - metrics.height()) / 2;
    for (const QString& line : lines) {
        painter.drawText(QRectF(0, y, width(), metrics.height()),
                         (alignment_ & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter, line);
        y += metrics.height();
    }
}

void TextLine::resizeEvent(QResizeEvent*) { updateTip(); }

void TextLine::updateTip() { PlainText::help(*this, cut() ? text_ : QString()); }

Cell::Cell(const QString& text, Ink ink, QWidget* parent) : TextLine(text, font(), ink, parent) {
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setFixedWidth(static_cast<int>(columnWidth));
    // The help text is the whole text, cut or not.
    PlainText::help(*this, text);
}

QFont Cell::font() { return Font::digits(12, QFont::Medium); }

void Cell::paint(QPainter& painter, const QRectF& box, const QString& text, Ink ink) {
    static const QFont cellFont = font();
    painter.setFont(cellFont);
    painter.setPen(ink.color());
    const QFontMetricsF metrics(cellFont);
    painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, metrics.elidedText(text, Qt::ElideRight, box.width()));
}

std::vector<QRectF> Cell::boxes(const QRectF& content, std::size_t count) {
    std::vector<QRectF> result(count);
    double right = content.right();
    for (std::size_t i = count; i-- > 0;) {
        result[i] = QRectF(right - columnWidth, content.top(), columnWidth, content.height());
        right -= columnWidth + spacing;
    }
    return result;
}
