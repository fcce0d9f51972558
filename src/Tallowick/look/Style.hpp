#pragma once
// The application's look: the sixteen palette colours with their dark and light values,
// the text styles, the symbol images, the shared controls (SoftButton, Brand, LiveDot,
// Rule, RaisedPanel, MethodLabel) and the span colours. Everything here runs on the main thread.
//
// Text from senders (application, route, query, branch names) must be shown as plain
// text: QPainter::drawText is plain already; for widgets use PlainText below.
#include <QAbstractButton>
#include <QColor>
#include <QDBusVariant>
#include <QFont>
#include <QIcon>
#include <QLabel>
#include <QObject>
#include <QPalette>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <string_view>

#include "TraceCore/Span.hpp"
#include "shell/Presentation.hpp"

class QPainter;

// ---------------------------------------------------------------------------------------
// Appearance: dark or light, for the whole application.
//
// Follows the desktop's colour-scheme preference (the freedesktop portal setting
// org.freedesktop.appearance color-scheme, watched for changes); without one, the
// lightness of the desktop's window colour decides. On every change it installs the
// matching QPalette for stock widgets, repaints every widget and emits changed().
class Appearance : public QObject {
    Q_OBJECT
public:
    static Appearance& shared();

    bool dark() const noexcept { return dark_; }
    // Reads the desktop once and starts watching it; installs the palette. Call once the
    // application object exists; later calls do nothing. Until then everything is light.
    void install();
    // Pins a scheme regardless of the desktop (tests); nullopt follows the desktop again.
    void force(std::optional<bool> dark);

    // The stock widgets' palette for a scheme, built from the palette colours.
    static QPalette palette(bool dark);
    // The portal's color-scheme value (a uint, possibly wrapped in D-Bus variants):
    // 1 prefers dark, 2 prefers light, anything else states no preference.
    static std::optional<bool> fromPortal(const QVariant& value);
    // Judges a window colour: dark when its lightness is below the middle.
    static bool darkWindow(const QColor& window) noexcept;

signals:
    void changed(bool dark);

private:
    Appearance() = default;
    void apply(bool dark);
    void decide();
    Q_SLOT void portalChanged(const QString& group, const QString& key, const QDBusVariant& value);

    bool installed_ = false;
    bool dark_ = false;
    std::optional<bool> forced_;
    std::optional<bool> portal_;
    bool windowDark_ = false;  // the desktop's own palette, read before ours replaced it
};

// ---------------------------------------------------------------------------------------
// Palette colours.

// A palette colour: a dark and a light 0xRRGGBB value, resolved at every use by the
// current appearance. Converts to QColor where one is expected (setPen, fillRect, ...).
class Ink {
public:
    constexpr Ink(std::uint32_t dark, std::uint32_t light) noexcept : dark_(dark), light_(light) {}

    QColor resolve(bool dark) const;
    // The colour for the current appearance.
    QColor color() const;
    operator QColor() const { return color(); }
    // The current colour at an opacity (0...1).
    QColor opacity(double value) const;

    constexpr std::uint32_t darkValue() const noexcept { return dark_; }
    constexpr std::uint32_t lightValue() const noexcept { return light_; }
    friend constexpr bool operator==(const Ink&, const Ink&) = default;

private:
    std::uint32_t dark_;
    std::uint32_t light_;
};

namespace Color {

// (dark, light), each 0x000000...0xFFFFFF.
constexpr Ink ink(std::uint32_t dark, std::uint32_t light) noexcept { return Ink(dark, light); }

inline constexpr Ink desk = ink(0x000000, 0xFFFFFF);           // window and sheet background
inline constexpr Ink rail = ink(0x090909, 0xF3F5FA);           // bands and rails
inline constexpr Ink well = ink(0x000000, 0xFFFFFF);           // rail and list wells
inline constexpr Ink raised = ink(0x111111, 0xF8F9FD);         // raised panels, fields, strips
inline constexpr Ink titleInk = ink(0xFAFAFA, 0x151D30);       // main text
inline constexpr Ink bodyInk = ink(0xD4D4D4, 0x343F55);        // secondary text
inline constexpr Ink muted = ink(0xA3A3A3, 0x59667E);          // captions, quiet text
inline constexpr Ink rule = ink(0x292929, 0xDDE2EC);           // dividers
inline constexpr Ink branch = ink(0x404040, 0xC7CEDE);         // grid lines, tree guides
inline constexpr Ink controlAccent = ink(0xE6E6E6, 0x4356CA);  // controls, time cursor
inline constexpr Ink ocean = ink(0x71ABFF, 0x256CDD);
inline constexpr Ink plum = ink(0xC098FF, 0x8650D4);
inline constexpr Ink honey = ink(0xFFB664, 0xB65C09);          // warnings, budget line
inline constexpr Ink sea = ink(0x5AD4BF, 0x007D71);
inline constexpr Ink good = ink(0x5ED9AB, 0x007754);           // success
inline constexpr Ink failure = ink(0xFF7D8D, 0xC33250);        // failures

// The palette entry of a Qt-free tone.
Ink of(Tone tone) noexcept;

}  // namespace Color

// Span colours as palette colours.
Ink spanTint(const TraceCore::Span& span) noexcept;
Ink spanMethodColor(const TraceCore::Span& span);

// ---------------------------------------------------------------------------------------
// Fonts: the desktop's general font for text, its fixed font for the monospaced design
// and monospaced digits. Sizes are in points, taken as logical pixels.
namespace Font {

QFont system(double size, QFont::Weight weight = QFont::Normal);
QFont monospaced(double size, QFont::Weight weight = QFont::Normal);

// Text styles.
QFont body();      // 13
QFont callout();   // 12
QFont headline();  // 13 semibold
QFont title3();    // 15
QFont caption();   // 10

}  // namespace Font

// ---------------------------------------------------------------------------------------
// Symbol images, by the names the views use ("scope", "pin.fill", kindSymbol(...)).
// Each is an SVG of one icon set, tinted at draw time. An unknown name draws a
// question-mark placeholder, never nothing.
//
// `size` is the side of the square image in logical pixels; a symbol "in the system font
// at N points" is symbol(name, colour, symbolSize(N)). `weight` thickens the strokes as
// the font weight would.
double symbolSize(double fontSize) noexcept;
QPixmap symbol(QStringView name, const QColor& colour, double size,
               QFont::Weight weight = QFont::Normal, double devicePixelRatio = 0);
QPixmap symbol(TraceCore::Kind kind, const QColor& colour, double size,
               QFont::Weight weight = QFont::Normal, double devicePixelRatio = 0);
QIcon symbolIcon(QStringView name, const QColor& colour, double size,
                 QFont::Weight weight = QFont::Normal);
// Draws the symbol centred in `box`, as large as the box's shorter side.
void drawSymbol(QPainter& painter, const QRectF& box, QStringView name, const QColor& colour,
                QFont::Weight weight = QFont::Normal);
// Every name of the table, and whether a name is in it.
QStringList symbolNames();
bool hasSymbol(QStringView name);

// ---------------------------------------------------------------------------------------
// Sender text shown as plain text.
namespace PlainText {

// A label that never interprets its text as rich text.
QLabel* label(const QString& text, QWidget* parent = nullptr);
void apply(QLabel* label);
// A tooltip that shows the text's characters as they are ("<img src=x>" included).
QString tooltip(const QString& text);
// A menu, action, tab or button text whose "&" are shown, not taken as mnemonics.
QString action(const QString& text);

}  // namespace PlainText

// UTF-8 from the core or the shell as QString.
inline QString qtext(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// ---------------------------------------------------------------------------------------
// Controls. Sizes are in points as logical pixels.

// The application's button: 12 pt semibold label with 12 pt padding left and right,
// 28 pt high (plain) or 32 pt (prominent), a rounded face that shows hover in `tint`
// (plain) or as a brightness shift (prominent), 0.45 opacity when disabled.
// Its label is drawn as plain text: "&" shows and makes no shortcut.
class SoftButton : public QAbstractButton {
    Q_OBJECT
public:
    SoftButton(const QString& label, bool prominent, Ink tint, QWidget* parent = nullptr);

    QString label() const { return label_; }
    void setLabel(const QString& label);
    // An optional symbol before the label, 6 pt apart, in the label's colour.
    QString symbolName() const { return symbol_; }
    void setSymbol(const QString& name);
    bool prominent() const noexcept { return prominent_; }
    void setProminent(bool prominent);
    Ink tint() const noexcept { return tint_; }
    void setTint(Ink tint);
    bool hovering() const noexcept { return hovering_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The colours and shifts of one state of the face.
    struct Face {
        QColor label;
        QColor fill;
        QColor outline;
        double brightness = 0;  // added to each colour component
        double opacity = 1;
        int height = 28;
    };
    static Face face(bool prominent, const QColor& tint, bool hovering, bool pressed, bool enabled, bool dark);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    QString label_;
    QString symbol_;
    bool prominent_;
    Ink tint_;
    bool hovering_ = false;
    bool keyboardFocus_ = false;  // a focus ring only for focus reached by the keyboard
};

// The product mark: three capsules and the word "Tallowick" (15 pt semibold), fixed at
// its ideal size.
class Brand : public QWidget {
    Q_OBJECT
public:
    explicit Brand(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A 7 pt status dot in a 15 × 15 pt halo of its colour at 0.12.
class LiveDot : public QWidget {
    Q_OBJECT
public:
    explicit LiveDot(Ink color, QWidget* parent = nullptr);
    Ink color() const noexcept { return color_; }
    void setColor(Ink color);
    QSize sizeHint() const override { return {15, 15}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Ink color_;
};

// A 1 pt hairline in Color::rule, as wide as offered.
class Rule : public QWidget {
    Q_OBJECT
public:
    explicit Rule(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {1, 1}; }
    QSize minimumSizeHint() const override { return {0, 1}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A face in Color::raised with corners of `radius` points, behind what it holds.
class RaisedPanel : public QWidget {
    Q_OBJECT
public:
    explicit RaisedPanel(double radius, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double radius_;
};

// The method badge: the first nine characters of spanMethod in a bold monospaced font
// (10.5 / 13 pt) and spanMethodColor on that colour at 0.12. Never squeezed.
// Rows that paint themselves use the static size()/paint() instead of a widget.
class MethodLabel : public QWidget {
    Q_OBJECT
public:
    MethodLabel(const TraceCore::Span& span, bool large, QWidget* parent = nullptr);
    void setSpan(const TraceCore::Span& span);
    QString text() const { return text_; }
    bool large() const noexcept { return large_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    static QFont font(bool large);
    static QSizeF size(const TraceCore::Span& span, bool large);
    static QSizeF size(const QString& badgeText, bool large);
    // Paints the badge with its top-left corner at `at`; returns its rectangle.
    static QRectF paint(QPainter& painter, const QPointF& at, const TraceCore::Span& span, bool large);
    static QRectF paint(QPainter& painter, const QPointF& at, const QString& badgeText, Ink colour,
                        bool large);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString text_;
    Ink colour_;
    bool large_;
};
