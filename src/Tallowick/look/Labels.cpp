/*
 * Small widgets for text and symbols that work out their own size and, apart from the label, paint
 * themselves. Each setter stores its value and then asks for a new layout, a repaint or both,
 * depending on whether the size can change. Measuring and painting share the same fonts and
 * widths, so a change to one side has to be made on the other as well. Inks are turned into
 * colours at the time of painting, while the label writes its ink into its palette.
 */
#include "look/Labels.hpp"

#include <QEnterEvent>
#include <QFocusEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QResizeEvent>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------------------------------
// InkLabel

InkLabel::InkLabel(const QString& text, QWidget* parent) : QLabel(parent) {
    PlainText::apply(this);
    setFullText(text);
}

void InkLabel::setFullText(const QString& text) {
    full_ = text;
    updateGeometry();
    // Run after full_ is stored, because the shown text is cut from it at the present width.
    fit();
}

void InkLabel::setInk(std::optional<Ink> ink) {
    ink_ = ink;
    applyInk();
}

void InkLabel::setElide(Qt::TextElideMode mode) {
    elide_ = mode;
    if (mode != Qt::ElideNone) setWordWrap(false);
    updateGeometry();
    fit();
}

void InkLabel::setSelectable(bool selectable) {
    setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse : Qt::NoTextInteraction);
    if (selectable) setCursor(Qt::IBeamCursor);
    else unsetCursor();
}

void InkLabel::setHelp(const QString& text) { setToolTip(PlainText::tooltip(text)); }

QSize InkLabel::sizeHint() const {
    if (elide_ == Qt::ElideNone) return QLabel::sizeHint();
    const QFontMetricsF metrics(font());
    const QMargins m = contentsMargins();
    return {static_cast<int>(std::ceil(metrics.horizontalAdvance(full_))) + m.left() + m.right() + 1,
            static_cast<int>(std::ceil(metrics.height())) + m.top() + m.bottom()};
}

QSize InkLabel::minimumSizeHint() const {
    if (elide_ == Qt::ElideNone) return QLabel::minimumSizeHint();
    const QFontMetricsF metrics(font());
    const QMargins m = contentsMargins();
    // For a text narrower than the ellipsis, its own width is the minimum.
    const double least = std::min(metrics.horizontalAdvance(full_), metrics.horizontalAdvance(QStringLiteral("…")));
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
        updateGeometry();
        fit();
    } else if (event->type() == QEvent::PaletteChange && ink_ && palette().color(foregroundRole()) != ink_->color()) {
        // Setting the palette sends this event again; the comparison with the ink's colour stops
        // the second round.
        applyInk();
    }
}

void InkLabel::fit() {
    QString shown = full_;
    if (elide_ != Qt::ElideNone) {
        const QFontMetricsF metrics(font());
        const double room = contentsRect().width();
        // Before the first layout the label has no width of its own yet.
        if (room > 0 && metrics.horizontalAdvance(full_) > room) shown = metrics.elidedText(full_, elide_, room);
    }
    if (shown != text()) QLabel::setText(shown);
}

void InkLabel::applyInk() {
    QPalette p = palette();
    if (ink_) {
        p.setColor(QPalette::WindowText, ink_->color());
        // Text is set along with WindowText, as a label on a Base background takes its foreground
        // from Text.
        p.setColor(QPalette::Text, ink_->color());
        setPalette(p);
    } else {
        setPalette(QPalette());
    }
}

// ---------------------------------------------------------------------------------------
// SpacedText

SpacedText::SpacedText(const QString& text, double extraLeading, Ink ink, QWidget* parent)
    : QWidget(parent), text_(text), extraLeading_(extraLeading), ink_(ink) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Lets layouts call heightForWidth, because the height depends on where the lines wrap.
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

// Wraps the text at the given width and returns its height; with a painter it also draws. Hints
// and painting both come through here, so they agree on the line breaks as long as they pass the
// same width.
double SpacedText::laidHeight(double width, QPainter* painter) const {
    QTextLayout layout(text_, font());
    QTextOption option(centred_ ? Qt::AlignHCenter : Qt::AlignLeft);
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    double y = 0;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // At least one pixel, for a widget that has been given no width yet.
        line.setLineWidth(std::max(1.0, width));
        line.setPosition(QPointF(0, y));
        // The leading is added after each line, the last included, and taken off once at the end:
        // three lines of 16 with 4 extra reach y = 60 and give a height of 56. The max there
        // covers a layout without lines.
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
    // The centred line width is an upper limit: a shorter text asks for just its own width.
    if (centred_ && width > *centred_)
        return {int(std::ceil(*centred_)), int(std::ceil(laidHeight(*centred_, nullptr)))};
    // A pixel more than the text's own width, so that rounding cannot wrap its last word.
    return {int(std::ceil(width)) + 1, int(std::ceil(laidHeight(width + 1, nullptr)))};
}

int SpacedText::heightForWidth(int width) const {
    // The same limit as in paintEvent; with a different one the height could be reserved for other
    // line breaks than those painted.
    return int(std::ceil(laidHeight(centred_ ? std::min<double>(width, *centred_) : width, nullptr)));
}

void SpacedText::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(ink_.color());
    laidHeight(centred_ ? std::min<double>(width(), *centred_) : width(), &painter);
}

// ---------------------------------------------------------------------------------------
// FlatButton

FlatButton::FlatButton(const QString& text, Ink ink, QWidget* parent)
    : QAbstractButton(parent), ink_(ink), font_(Font::body()) {
    // Reached with Tab but not focused by a click.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setLabel(text);
}

void FlatButton::setLabel(const QString& text) {
    label_ = text;
    // An empty label leaves the accessible name alone, so a button with only a symbol can keep a
    // name given to it before.
    if (!text.isEmpty()) setAccessibleName(text);
    updateGeometry();
    update();
}

void FlatButton::setSymbol(const QString& name, double size, QFont::Weight weight) {
    symbol_ = name;
    symbolSide_ = size;
    symbolWeight_ = weight;
    updateGeometry();
    update();
}

void FlatButton::setInk(Ink ink) {
    ink_ = ink;
    update();
}

void FlatButton::setLabelFont(const QFont& font) {
    font_ = font;
    updateGeometry();
    update();
}

void FlatButton::setSpacing(double spacing) {
    spacing_ = spacing;
    updateGeometry();
    update();
}

void FlatButton::setLink(bool link) {
    link_ = link;
    update();
}

void FlatButton::setHelp(const QString& text) { setToolTip(PlainText::tooltip(text)); }

double FlatButton::naturalWidth() const {
    double width = 0;
    if (!symbol_.isEmpty()) width += symbolSide_;
    // Spacing counts only between a symbol and a label: 14 for the symbol, 6 spacing and a label
    // of 50.3 make 70.3, which sizeHint rounds up to 71.
    if (!label_.isEmpty()) width += (symbol_.isEmpty() ? 0 : spacing_) + QFontMetricsF(font_).horizontalAdvance(label_);
    return width;
}

QSize FlatButton::sizeHint() const {
    const double height = std::max(symbol_.isEmpty() ? 0.0 : symbolSide_,
                                   label_.isEmpty() ? 0.0 : QFontMetricsF(font_).height());
    return {static_cast<int>(std::ceil(naturalWidth())), static_cast<int>(std::ceil(height))};
}

QSize FlatButton::minimumSizeHint() const {
    // With the Fixed policy set in the constructor the button does not shrink. Once its owner
    // chooses another horizontal policy, a label may be cut down to the ellipsis beside its
    // symbol.
    if (sizePolicy().horizontalPolicy() == QSizePolicy::Fixed || label_.isEmpty()) return sizeHint();
    const double least = (symbol_.isEmpty() ? 0 : symbolSide_ + spacing_) +
                         QFontMetricsF(font_).horizontalAdvance(QStringLiteral("…"));
    return {static_cast<int>(std::ceil(std::min(least, naturalWidth()))), sizeHint().height()};
}

QString FlatButton::shownLabel() const {
    const double room = width() - (symbol_.isEmpty() ? 0 : symbolSide_ + spacing_);
    const QFontMetricsF metrics(font_);
    // Half a pixel of tolerance, so that fractional widths do not shorten a label that fits. Room
    // can be negative in a button narrower than its symbol, hence the lower limit of 0 below.
    if (metrics.horizontalAdvance(label_) <= room + 0.5) return label_;
    return metrics.elidedText(label_, Qt::ElideMiddle, std::max(0.0, room));
}

void FlatButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour = ink_.color();
    // Disabled is tested first, so it decides the look even if the button is also down. Symbol and
    // label share this colour.
    if (!isEnabled()) colour.setAlphaF(0.45F);
    else if (isDown()) colour.setAlphaF(0.7F);
    double x = 0;
    if (!symbol_.isEmpty()) {
        const QRectF box(0, (height() - symbolSide_) / 2, symbolSide_, symbolSide_);
        const QPixmap image = symbol(symbol_, colour, symbolSide_, symbolWeight_, devicePixelRatioF());
        // The whole image is scaled into the box, so its size in pixels may follow the screen's
        // pixel ratio while the box stays in logical units.
        painter.drawPixmap(box, image, QRectF(image.rect()));
        x += symbolSide_ + spacing_;
    }
    if (!label_.isEmpty()) {
        // Underlining is done on a copy, so font_ and the widths measured from it stay the same
        // while the pointer is over the link.
        QFont font = font_;
        if (link_ && hovering_) font.setUnderline(true);
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, shownLabel());
    }
    // The ring needs both: hasFocus() alone would also show it for focus that came some other way.
    if (keyboardFocus_ && hasFocus()) {
        QColor ring = Color::controlAccent.color();
        ring.setAlphaF(0.6F);
        painter.setPen(QPen(ring, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 3, 3);
    }
}

void FlatButton::enterEvent(QEnterEvent* event) {
    QAbstractButton::enterEvent(event);
    hovering_ = true;
    update();
}

void FlatButton::leaveEvent(QEvent* event) {
    QAbstractButton::leaveEvent(event);
    hovering_ = false;
    update();
}

void FlatButton::focusInEvent(QFocusEvent* event) {
    QAbstractButton::focusInEvent(event);
    // Decided anew at each arrival of focus: a window becoming active again gives another reason
    // than Tab, so the ring does not come back with it.
    keyboardFocus_ = event->reason() == Qt::TabFocusReason || event->reason() == Qt::BacktabFocusReason;
    update();
}

void FlatButton::focusOutEvent(QFocusEvent* event) {
    QAbstractButton::focusOutEvent(event);
    keyboardFocus_ = false;
    update();
}

// ---------------------------------------------------------------------------------------
// Dot and SymbolView

Dot::Dot(Ink ink, double side, QWidget* parent) : QWidget(parent), ink_(ink), side_(side) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Dot::sizeHint() const {
    // Rounded up to whole pixels; paintEvent centres the exact size in that. A side of 7.5 takes a
    // widget of 8 and is drawn 0.25 in from each edge.
    const int side = static_cast<int>(std::ceil(side_));
    return {side, side};
}

void Dot::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(ink_.color());
    painter.drawEllipse(QRectF((width() - side_) / 2, (height() - side_) / 2, side_, side_));
}

SymbolView::SymbolView(const QString& name, Ink ink, double side, QFont::Weight weight, QWidget* parent)
    : QWidget(parent), name_(name), ink_(ink), side_(side), weight_(weight) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize SymbolView::sizeHint() const {
    const int side = static_cast<int>(std::ceil(side_));
    return {side, side};
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Centred with the unrounded side, which also holds if the widget is given more room than its
    // hint.
    const QRectF box((width() - side_) / 2, (height() - side_) / 2, side_, side_);
    const QPixmap image = symbol(name_, ink_.color(), side_, weight_, devicePixelRatioF());
    painter.drawPixmap(box, image, QRectF(image.rect()));
}

QFont tracked(QFont font, double spacing) {
    // The font came by value, so the caller's font keeps its spacing. AbsoluteSpacing adds a fixed
    // distance after each letter instead of a percentage of its width.
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    return font;
}
