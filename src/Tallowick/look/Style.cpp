/*
 * Decides whether the application is dark or light and supplies the colours, fonts and plain-text
 * helpers that go with it. A forced scheme comes first, then the desktop portal's preference, then
 * the lightness of the desktop's original window colour. install() gathers these once; later
 * portal signals and force() go through decide(), which calls apply() only when the result
 * differs. Ink::color() reads the current scheme at each call, so the repaint requested by apply()
 * is what brings new colours to hand-painted widgets.
 */
#include "look/Style.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QFontDatabase>
#include <QScreen>
#include <QTextDocument>
#include <QWidget>
#include <cmath>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString schemeKey = QStringLiteral("color-scheme");

// The portal answers within milliseconds; a hung bus must not hold up the first window.
constexpr int portalTimeout = 300;

}  // namespace

// ---------------------------------------------------------------------------------------
// Appearance

Appearance& Appearance::shared() {
    static Appearance* instance = new Appearance();  // lives as long as the process
    return *instance;
}

// Without a GUI application it returns before marking itself installed, so a later call can still
// do the work.
void Appearance::install() {
    if (installed_ || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    installed_ = true;
    // The palette the desktop gave the application, before ours replaces it.
    windowDark_ = darkWindow(QGuiApplication::palette().color(QPalette::Window));

    QDBusConnection bus = QDBusConnection::sessionBus();
    // Without a session bus the portal preference stays empty and the window colour decides.
    if (bus.isConnected()) {
        // Subscribes before reading, so a change made during the read is not lost. The slot is
        // found by its text signature, which must match portalChanged().
        bus.connect(portalService, portalPath, portalInterface, QStringLiteral("SettingChanged"), this,
                    SLOT(portalChanged(QString, QString, QDBusVariant)));
        QDBusMessage call = QDBusMessage::createMethodCall(portalService, portalPath, portalInterface,
                                                           QStringLiteral("Read"));
        call << appearanceGroup << schemeKey;
        // Blocks the caller until the reply or the timeout. An error reply leaves the preference
        // empty.
        QDBusMessage reply = bus.call(call, QDBus::Block, portalTimeout);
        if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
            portal_ = fromPortal(reply.arguments().constFirst());
    }
    // Calls apply() directly because decide() would skip a light result: the scheme already starts
    // as light, and the palette would never be installed.
    apply(forced_.value_or(portal_.value_or(windowDark_)));
}

void Appearance::force(std::optional<bool> dark) {
    forced_ = dark;
    if (!installed_) {
        // Set here as well because install() returns early when there is no GUI application; the
        // forced scheme then still holds for resolving colours.
        dark_ = forced_.value_or(false);
        install();
        return;
    }
    decide();
}

void Appearance::decide() {
    bool dark = forced_.value_or(portal_.value_or(windowDark_));
    // A signal that changes nothing causes no repaint and no changed().
    if (dark != dark_) apply(dark);
}

void Appearance::apply(bool dark) {
    // Must come first: the repaints and the receivers of changed() resolve their colours through
    // this value.
    dark_ = dark;
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) {
        QApplication::setPalette(palette(dark));
        // Widgets that paint from the palette colours rather than the QPalette repaint too.
        const auto widgets = QApplication::allWidgets();
        for (QWidget* widget : widgets) widget->update();
    } else if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QGuiApplication::setPalette(palette(dark));
    }
    emit changed(dark);
}

void Appearance::portalChanged(const QString& group, const QString& key, const QDBusVariant& value) {
    // The signal reports other desktop settings too, so both names have to match.
    if (group != appearanceGroup || key != schemeKey) return;
    // A value without a preference empties this again, and the choice falls back to the window
    // colour read at installation.
    portal_ = fromPortal(value.variant());
    decide();
}

// A 1 inside two variants is unwrapped in two passes and gives true. The depth limit bounds the
// work on deeply nested input.
std::optional<bool> Appearance::fromPortal(const QVariant& value) {
    QVariant inner = value;
    // Read wraps the value in a variant inside a variant; ReadOne and the signal in one.
    for (int depth = 0; depth < 4 && inner.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        inner = qvariant_cast<QDBusVariant>(inner).variant();
    // Checks the type before converting, since toLongLong() would also accept a string such as
    // "1"; only integers count as a preference.
    switch (inner.metaType().id()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::Short:
    case QMetaType::ULongLong:
    case QMetaType::LongLong: break;
    default: return std::nullopt;
    }
    qlonglong scheme = inner.toLongLong();
    if (scheme == 1) return true;
    if (scheme == 2) return false;
    return std::nullopt;
}

// The lightness lies midway between the largest and smallest channel: 0x090909 gives about 0.04,
// dark, and 0xF3F5FA about 0.97, light.
bool Appearance::darkWindow(const QColor& window) noexcept { return window.lightnessF() < 0.5; }

QPalette Appearance::palette(bool dark) {
    auto c = [dark](const Ink& ink) { return ink.resolve(dark); };
    auto faded = [dark](const Ink& ink, double opacity) {
        QColor colour = ink.resolve(dark);
        colour.setAlphaF(static_cast<float>(opacity));
        return colour;
    };
    QPalette p;
    // Fills the three groups alike first; the exceptions after the loop would be overwritten if
    // they came before it.
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        p.setColor(group, QPalette::Window, c(Color::rail));
        p.setColor(group, QPalette::WindowText, c(Color::titleInk));
        p.setColor(group, QPalette::Base, c(Color::desk));
        p.setColor(group, QPalette::AlternateBase, c(Color::raised));
        p.setColor(group, QPalette::ToolTipBase, c(Color::raised));
        p.setColor(group, QPalette::ToolTipText, c(Color::titleInk));
        p.setColor(group, QPalette::PlaceholderText, c(Color::muted));
        p.setColor(group, QPalette::Text, c(Color::titleInk));
        p.setColor(group, QPalette::Button, c(Color::raised));
        p.setColor(group, QPalette::ButtonText, c(Color::bodyInk));
        p.setColor(group, QPalette::BrightText, c(Color::failure));
        // Light and Dark change their sources with the scheme so that Light stays the brighter:
        // 0x404040 against 0x292929 in dark, 0xFFFFFF against 0xC7CEDE in light.
        p.setColor(group, QPalette::Light, c(dark ? Color::branch : Color::desk));
        p.setColor(group, QPalette::Midlight, c(Color::rule));
        p.setColor(group, QPalette::Mid, c(Color::branch));
        p.setColor(group, QPalette::Dark, c(dark ? Color::rule : Color::branch));
        p.setColor(group, QPalette::Shadow, c(dark ? Color::desk : Color::muted));
        p.setColor(group, QPalette::Highlight, c(Color::controlAccent));
        // The accent is near white in the dark scheme and a deep blue in the light one.
        p.setColor(group, QPalette::HighlightedText, c(Color::desk));
        p.setColor(group, QPalette::Link, c(Color::ocean));
        p.setColor(group, QPalette::LinkVisited, c(Color::plum));
    }
    p.setColor(QPalette::Inactive, QPalette::Highlight, faded(Color::controlAccent, 0.6));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, faded(Color::muted, 0.7));
    p.setColor(QPalette::Disabled, QPalette::Highlight, c(Color::branch));
    return p;
}

// ---------------------------------------------------------------------------------------
// Palette colours

QColor Ink::resolve(bool dark) const {
    // Drops anything above the 24 colour bits, then splits the rest: 0x71ABFF becomes 113, 171,
    // 255.
    std::uint32_t value = (dark ? dark_ : light_) & 0xFFFFFFu;
    return QColor::fromRgb(static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                           static_cast<int>(value & 0xFF));
}

// Looked up anew each time; a QColor kept by the caller stays in the scheme it was resolved for.
QColor Ink::color() const { return resolve(Appearance::shared().dark()); }

QColor Ink::opacity(double value) const {
    QColor colour = color();
    // Values outside the range are clamped, so 1.5 gives an opaque colour.
    colour.setAlphaF(static_cast<float>(std::clamp(value, 0.0, 1.0)));
    return colour;
}

Ink Color::of(Tone tone) noexcept {
    switch (tone) {
    case Tone::ocean: return ocean;
    case Tone::plum: return plum;
    case Tone::honey: return honey;
    case Tone::sea: return sea;
    case Tone::good: return good;
    case Tone::failure: return failure;
    }
    // Reached only by a value that matches no case above.
    return plum;
}

Ink spanTint(const TraceCore::Span& span) noexcept { return Color::of(spanTone(span)); }
Ink spanMethodColor(const TraceCore::Span& span) { return Color::of(methodTone(span)); }

// ---------------------------------------------------------------------------------------
// Fonts

namespace {

// Sizes are logical pixels. Whole sizes are set as pixels; a fractional one (10.5) goes
// through the point size at the screen's logical resolution, since pixel sizes are whole.
void setSize(QFont& font, double size) {
    if (size == std::floor(size)) {
        // Qt needs a pixel size above zero, so a size of 0 becomes 1.
        font.setPixelSize(std::max(1, static_cast<int>(size)));
        return;
    }
    // Used when there is no primary screen. At 96 dpi a size of 10.5 becomes 7.875 points.
    double dpi = 96;
    if (auto* screen = QGuiApplication::primaryScreen()) dpi = screen->logicalDotsPerInchY();
    font.setPointSizeF(size * 72.0 / dpi);
}

QFont make(QFontDatabase::SystemFont which, double size, QFont::Weight weight) {
    // Starts from the desktop's font, so the family follows the user's choice while size and
    // weight are replaced.
    QFont font = QFontDatabase::systemFont(which);
    setSize(font, size);
    font.setWeight(weight);
    if (which == QFontDatabase::FixedFont) font.setStyleHint(QFont::Monospace);
    return font;
}

}  // namespace

QFont Font::system(double size, QFont::Weight weight) { return make(QFontDatabase::GeneralFont, size, weight); }
QFont Font::monospaced(double size, QFont::Weight weight) { return make(QFontDatabase::FixedFont, size, weight); }
QFont Font::body() { return system(13); }
QFont Font::callout() { return system(12); }
QFont Font::headline() { return system(13, QFont::DemiBold); }
QFont Font::title3() { return system(15); }
QFont Font::caption() { return system(10); }

// ---------------------------------------------------------------------------------------
// Plain text

QLabel* PlainText::label(const QString& text, QWidget* parent) {
    auto* label = new QLabel(parent);
    // The format is set before the text, so the label never holds this text while still guessing
    // its format.
    apply(label);
    label->setText(text);
    return label;
}

void PlainText::apply(QLabel* label) {
    label->setTextFormat(Qt::PlainText);
    // Clears this one flag and keeps the label's other interaction flags.
    label->setTextInteractionFlags(label->textInteractionFlags() & ~Qt::LinksAccessibleByMouse);
    label->setOpenExternalLinks(false);
}

QString PlainText::tooltip(const QString& text) {
    // Wrapping an empty text would give a non-empty tooltip string; an empty one shows no tooltip.
    if (text.isEmpty()) return {};
    // Tooltips guess rich text from the content; an escaped paragraph is always rich, so
    // every character shows as it is, runs of spaces and line breaks included.
    return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() + QStringLiteral("</p>");
}

QString PlainText::action(const QString& text) {
    QString shown = text;
    // Qt draws a doubled ampersand as one, so "Save & run" is passed on as "Save && run".
    shown.replace(QLatin1Char('&'), QStringLiteral("&&"));
    // A tab in a menu text starts the shortcut column.
    shown.replace(QLatin1Char('\t'), QLatin1Char(' '));
    return shown;
}
