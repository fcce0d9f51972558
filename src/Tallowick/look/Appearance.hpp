#pragma once
// Appearance: dark or light, for the whole application. Runs on the main thread.
//
// Follows the desktop's colour-scheme preference (the freedesktop portal setting
// org.freedesktop.appearance color-scheme, watched for changes); without one, the
// lightness of the desktop's window colour decides. On every change it installs the
// matching QPalette for stock widgets, repaints every widget and emits changed().
#include <QColor>
#include <QDBusConnection>
#include <QObject>
#include <QPalette>
#include <QString>
#include <QVariant>
#include <optional>

class PortalWatch;
class QTimer;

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
    // Follows the portal on `bus` (the session bus once installed) instead of the one
    // followed so far, reading its setting now. Returns whether its change signal is
    // subscribed to; when it cannot be (or `subscribe` is false) the setting is read
    // again every few seconds instead.
    bool watch(QDBusConnection bus, bool subscribe = true);
    // Whether the portal's changes reach the application as they happen.
    bool watching() const noexcept { return watching_; }
    // Whether the portal's setting is being read again now and then instead.
    bool polling() const;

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
    friend class PortalWatch;
    Appearance() = default;
    void apply(bool dark);
    void decide();
    void follow(QDBusConnection bus, bool subscribe);
    void poll();
    void portalChanged(const QString& group, const QString& key, const QVariant& value);

    PortalWatch* watch_ = nullptr;
    QTimer* poll_ = nullptr;
    std::optional<QDBusConnection> watched_;
    bool watching_ = false;
    bool installed_ = false;
    bool dark_ = false;
    std::optional<bool> forced_;
    std::optional<bool> portal_;
    bool windowDark_ = false;  // the desktop's own palette, read before ours replaced it
};
