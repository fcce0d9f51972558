#include "look/InkLabel.hpp"

#include <QEvent>
#include <QFontMetricsF>
#include <QResizeEvent>
#include <QTextLayout>
#include <QTextOption>
#include <algorithm>
#include <cmath>

#include "look/Color.hpp"
#include "look/PlainText.hpp"

InkLabel::InkLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    PlainText::apply(this);
    setFullText(text);
}

void InkLabel::setFullText(const QString& text) {
    // The same text again changes nothing (screens set every label on every refresh).
    if (text == full_) return;
    full_ = text;
    fullWidth_.reset();
    updateGeometry();
    fit();
}

double InkLabel::fullWidth() const {
    // Measuring shapes the whole text; layouts ask for it many times per pass.
    if (!fullWidth_) fullWidth_ = QFontMetricsF(font()).horizontalAdvance(full_);
    return *fullWidth_;
}

// Clearing the ink is not covered by the early return, so it resets the palette each time.
void InkLabel::setInk(std::optional<Ink> ink) {
    // A new palette repaints the label; the same ink in the colour shown needs none.
    if (ink == ink_ && ink && palette().color(QPalette::WindowText) == ink->color()) return;
    ink_ = ink;
    applyInk();
}

void InkLabel::setElide(Qt::TextElideMode mode) {
    elide_ = mode;
    // A wrapped label would break the line instead of needing to shorten it.
    if (mode != Qt::ElideNone) setWordWrap(false);
    updateGeometry();
    fit();
}

void InkLabel::setSelectable(bool selectable) {
    setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
    if (selectable) setCursor(Qt::IBeamCursor);
    else unsetCursor();
}

void InkLabel::setHelp(const QString& text) { PlainText::help(*this, text); }

QSize InkLabel::sizeHint() const {
    if (elide_ == Qt::ElideNone) return QLabel::sizeHint();
    const QFontMetricsF metrics(font());
    const QMargins m = contentsMargins();
    // The extra pixel keeps rounding from eliding a label that got its full hint: a text 80.2 wide
    // asks for 81 + 1 = 82, plus margins.
    return {static_cast<int>(std::ceil(fullWidth())) + m.left() + m.right() + 1,
            static_cast<int>(std::ceil(metrics.height())) + m.top() + m.bottom()};
}

QSize InkLabel::minimumSizeHint() const {
    if (elide_ == Qt::ElideNone) return QLabel::minimumSizeHint();
    const QFontMetricsF metrics(font());
    const QMargins m = contentsMargins();
    // A text narrower than the ellipsis needs no more than its own width.
    const double least = std::min(fullWidth(), metrics.horizontalAdvance(QStringLiteral("…")));
    return {static_cast<int>(std::ceil(least)) + m.left() + m.right(),
            static_cast<int>(std::ceil(metrics.height())) + m.top() + m.bottom()};
}

void InkLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    fit();
}

void InkLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange) {
        fullWidth_.reset();
        updateGeometry();
        // The old width is dropped first, since fit() measures with the new font.
        fit();
    } else if (event->type() == QEvent::PaletteChange && ink_ && palette().color(foregroundRole()) != ink_->color()) {
        // applyInk sets the palette and so brings this event again; the colour comparison above
        // ends the round once the ink is in place.
        applyInk();
    }
}

void InkLabel::setBalanced(bool balanced) {
    balanced_ = balanced;
    if (balanced) setWordWrap(true);
    fit();
}

namespace {

// How many lines `text` takes in `width`, and what they hold.
int wrap(const QString& text, const QFont& font, double width, QStringList* lines = nullptr) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    int count = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (lines) *lines << text.mid(line.textStart(), line.textLength()).trimmed();
        ++count;
    }
    layout.endLayout();
    return count;
}

}  // namespace

QStringList InkLabel::balancedLines(const QString& text, const QFont& font, double width) {
    const int fewest = wrap(text, font, width);
    if (fewest <= 1 || text.contains(QLatin1Char('\n'))) return {text};
    // The narrowest width that still takes no more lines: lines only grow in number as
    // the width shrinks, so halving the interval finds it to the pixel.
    double narrow = width / fewest, wide = width;
    while (wide - narrow > 0.5) {
        const double middle = (narrow + wide) / 2;
        if (wrap(text, font, middle) == fewest) wide = middle;
        else narrow = middle;
    }
    QStringList lines;
    wrap(text, font, wide, &lines);
    return lines;
}

void InkLabel::fit() {
    QString shown = full_;
    if (balanced_ && contentsRect().width() > 0)
        shown = balancedLines(full_, font(), contentsRect().width()).join(QLatin1Char('\n'));
    if (elide_ != Qt::ElideNone) {
        const QFontMetricsF metrics(font());
        const double room = contentsRect().width();
        // Before the first layout the label has no width of its own yet.
        if (room > 0 && fullWidth() > room) shown = metrics.elidedText(full_, elide_, room);
    }
    if (shown != text()) QLabel::setText(shown);
}

void InkLabel::applyInk() {
    QPalette p = palette();
    if (ink_) {
        p.setColor(QPalette::WindowText, ink_->color());
        p.setColor(QPalette::Text, ink_->color());
        setPalette(p);
    } else {
        setPalette(QPalette());
    }
}
