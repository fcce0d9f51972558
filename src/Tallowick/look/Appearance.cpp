#include "look/Appearance.hpp"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusVariant>
#include <QTimer>
#include <QWidget>

#include "look/Color.hpp"
#include "look/HouseStyle.hpp"

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString portalInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString appearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString schemeKey = QStringLiteral("color-scheme");

// The portal answers within milliseconds; a hung bus must not hold up the first window.
constexpr int portalTimeout = 300;
// How often the setting is read again when its change signal cannot be subscribed to.
constexpr int pollInterval = 3000;

QDBusMessage readScheme() {
    QDBusMessage call =
        QDBusMessage::createMethodCall(portalService, portalPath, portalInterface, QStringLiteral("Read"));
    call << appearanceGroup << schemeKey;
    return call;
}

}  // namespace

// Receives the portal's SettingChanged signal. The slot takes the whole message: a slot
// with a QDBusVariant parameter needs that type registered with the bus first, and
// otherwise the subscription fails.
class PortalWatch : public QObject {
    Q_OBJECT
public:
    explicit PortalWatch(Appearance& appearance) : QObject(&appearance), appearance_(appearance) {}

public slots:
    void settingChanged(const QDBusMessage& message) {
        const QList<QVariant> arguments = message.arguments();
        if (arguments.size() != 3) return;
        appearance_.portalChanged(arguments[0].toString(), arguments[1].toString(), arguments[2]);
    }

private:
    Appearance& appearance_;
};

Appearance& Appearance::shared() {
    static Appearance* instance = new Appearance();  // lives as long as the process
    return *instance;
}

void Appearance::install() {
    if (installed_ || !qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return;
    installed_ = true;
    // The palette the desktop gave the application, before ours replaces it.
    windowDark_ = darkWindow(QGuiApplication::palette().color(QPalette::Window));
    // One style on every desktop: the palette below is ours, and a desktop's own style
    // would read it by rules made for its own palette.
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) QApplication::setStyle(new HouseStyle);

    follow(QDBusConnection::sessionBus(), true);
    apply(forced_.value_or(portal_.value_or(windowDark_)));
}

bool Appearance::watch(QDBusConnection bus, bool subscribe) {
    follow(std::move(bus), subscribe);
    if (installed_) decide();
    return watching_;
}

void Appearance::follow(QDBusConnection bus, bool subscribe) {
    if (!watch_) watch_ = new PortalWatch(*this);
    if (!poll_) {
        poll_ = new QTimer(this);
        poll_->setInterval(pollInterval);
        connect(poll_, &QTimer::timeout, this, &Appearance::poll);
    }
    poll_->stop();
    if (watched_ && watching_)
        watched_->disconnect(portalService, portalPath, portalInterface, QStringLiteral("SettingChanged"), watch_,
                             SLOT(settingChanged(QDBusMessage)));
    watched_.reset();
    watching_ = false;
    portal_.reset();
    if (!bus.isConnected()) return;
    watched_ = bus;
    if (subscribe)
        watching_ = bus.connect(portalService, portalPath, portalInterface, QStringLiteral("SettingChanged"), watch_,
                                SLOT(settingChanged(QDBusMessage)));
    const QDBusMessage reply = bus.call(readScheme(), QDBus::Block, portalTimeout);
    if (reply.type() == QDBusMessage::ReplyMessage && !reply.arguments().isEmpty())
        portal_ = fromPortal(reply.arguments().constFirst());
    // Without the signal the setting is read again now and then, so a change of the
    // desktop's scheme still arrives, only later; a bus without a portal is left alone.
    if (!watching_ && reply.type() == QDBusMessage::ReplyMessage) poll_->start();
}

bool Appearance::polling() const { return poll_ && poll_->isActive(); }

void Appearance::poll() {
    if (!watched_) return;
    auto* pending = new QDBusPendingCallWatcher(watched_->asyncCall(readScheme(), portalTimeout), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this, pending] {
        pending->deleteLater();
        const QDBusMessage reply = pending->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) return;
        portal_ = fromPortal(reply.arguments().constFirst());
        decide();
    });
}

void Appearance::force(std::optional<bool> dark) {
    forced_ = dark;
    if (!installed_) {
        dark_ = forced_.value_or(false);
        install();
        return;
    }
    decide();
}

void Appearance::decide() {
    bool dark = forced_.value_or(portal_.value_or(windowDark_));
    if (dark != dark_) apply(dark);
}

void Appearance::apply(bool dark) {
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

void Appearance::portalChanged(const QString& group, const QString& key, const QVariant& value) {
    if (group != appearanceGroup || key != schemeKey) return;
    portal_ = fromPortal(value);
    decide();
}

std::optional<bool> Appearance::fromPortal(const QVariant& value) {
    QVariant inner = value;
    // Read wraps the value in a variant inside a variant; ReadOne and the signal in one.
    for (int depth = 0; depth < 4 && inner.metaType() == QMetaType::fromType<QDBusVariant>(); ++depth)
        inner = qvariant_cast<QDBusVariant>(inner).variant();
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

bool Appearance::darkWindow(const QColor& window) noexcept { return window.lightnessF() < 0.5; }

QPalette Appearance::palette(bool dark) {
    auto c = [dark](const Ink& ink) { return ink.resolve(dark); };
    auto faded = [dark](const Ink& ink, double opacity) {
        QColor colour = ink.resolve(dark);
        colour.setAlphaF(static_cast<float>(opacity));
        return colour;
    };
    QPalette p;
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

#include "Appearance.moc"
