#include "look/PlainButton.hpp"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "look/Font.hpp"
#include "look/PlainText.hpp"
#include "look/Symbols.hpp"

PlainButton::PlainButton(const QString& label, Ink ink, QWidget* parent)
    : PaintedButton(parent), ink_(ink), font_(Font::body()) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setLabel(label);
}

PlainButton::PlainButton(const QString& label, const QString& symbol, Ink ink, const QFont& font, double symbolSide,
                         QWidget* parent)
    : PaintedButton(parent), symbol_(symbol), symbolSide_(symbolSide), ink_(ink), font_(font), spacing_(5),
      centred_(true) {
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setLabel(label);
}

// Each setter is a no-op for the value the button has: screens set theirs on every refresh,
// and a new geometry would lay out the whole row again.
void PlainButton::setSymbol(const QString& name, double size, QFont::Weight weight) {
    if (name == symbol_ && size == symbolSide_ && weight == symbolWeight_) return;
    symbol_ = name;
    symbolSide_ = size;
    symbolWeight_ = weight;
    updateGeometry();
    update();
}

void PlainButton::setInk(Ink ink) {
    if (ink == ink_) return;
    ink_ = ink;
    update();
}

void PlainButton::setLabelFont(const QFont& font) {
    if (font == font_) return;
    font_ = font;
    updateGeometry();
    update();
}

void PlainButton::setSpacing(double spacing) {
    spacing_ = spacing;
    updateGeometry();
    update();
}

void PlainButton::setSymbolAfter(bool after) {
    symbolAfter_ = after;
    update();
}

void PlainButton::setLink(bool link) {
    link_ = link;
    update();
}

void PlainButton::setHelp(const QString& text) { PlainText::help(*this, text); }

double PlainButton::padding() const { return centred_ && label().isEmpty() ? 4 : 0; }

double PlainButton::naturalWidth() const {
    double width = 0;
    if (!symbol_.isEmpty()) width += symbolSide_;
    if (!label().isEmpty())
        width += (symbol_.isEmpty() ? 0 : spacing_) + QFontMetricsF(font_).horizontalAdvance(label());
    return width;
}

QSize PlainButton::sizeHint() const {
    const double height =
        std::max(symbol_.isEmpty() ? 0.0 : symbolSide_, label().isEmpty() ? 0.0 : QFontMetricsF(font_).height());
    const double pad = 2 * padding();
    return {static_cast<int>(std::ceil(naturalWidth() + pad)), static_cast<int>(std::ceil(height + pad))};
}

QSize PlainButton::minimumSizeHint() const {
    if (sizePolicy().horizontalPolicy() == QSizePolicy::Fixed || label().isEmpty()) return sizeHint();
    const double least =
        (symbol_.isEmpty() ? 0 : symbolSide_ + spacing_) + QFontMetricsF(font_).horizontalAdvance(QStringLiteral("…"));
    return {static_cast<int>(std::ceil(std::min(least, naturalWidth()))), sizeHint().height()};
}

QString PlainButton::shownLabel() const {
    const double room = width() - 2 * padding() - (symbol_.isEmpty() ? 0 : symbolSide_ + spacing_);
    const QFontMetricsF metrics(font_);
    if (metrics.horizontalAdvance(label()) <= room + 0.5) return label();
    return metrics.elidedText(label(), Qt::ElideMiddle, std::max(0.0, room));
}

void PlainButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor colour = ink_.color();
    // Pressed shows the way the platform's plain buttons do: a little lighter.
    if (!isEnabled()) colour.setAlphaF(0.45F);
    else if (isDown()) colour.setAlphaF(0.7F);

    const QString shown = label().isEmpty() ? QString() : shownLabel();
    const QFontMetricsF metrics(font_);
    const double textWidth = shown.isEmpty() ? 0 : metrics.horizontalAdvance(shown);
    const double symbolWidth = symbol_.isEmpty() ? 0 : symbolSide_;
    const double gap = (shown.isEmpty() || symbol_.isEmpty()) ? 0 : spacing_;
    double x = centred_ ? (width() - (textWidth + gap + symbolWidth)) / 2 : 0;
    auto drawLabel = [&] {
        QFont font = font_;
        if (link_ && hovering()) font.setUnderline(true);
        painter.setFont(font);
        painter.setPen(colour);
        painter.drawText(QRectF(x, 0, std::max(textWidth + 1, width() - x), height()), Qt::AlignLeft | Qt::AlignVCenter,
                         shown);
        x += textWidth + gap;
    };
    auto drawIcon = [&] {
        drawSymbol(painter, QRectF(x, (height() - symbolSide_) / 2, symbolSide_, symbolSide_), symbol_, colour,
                   symbolWeight_);
        x += symbolWidth + gap;
    };
    if (symbolAfter_) {
        if (!shown.isEmpty()) drawLabel();
        if (!symbol_.isEmpty()) drawIcon();
    } else {
        if (!symbol_.isEmpty()) drawIcon();
        if (!shown.isEmpty()) drawLabel();
    }
    paintFocusRing(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4);
}
