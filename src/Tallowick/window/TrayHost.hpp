#pragma once
// Whether the desktop has a tray to show an icon in, and word when one appears after the
// application started (a panel that starts later, a tray restarted): a StatusNotifier host
// on the session bus, or on X11 a system-tray manager. The desktop itself is asked, not
// QSystemTrayIcon: that settles the D-Bus question once per process, so asking it before
// the panel is up would keep the icon out of that panel for good. No icon is made until a
// tray is there.
#include <QDBusConnection>
#include <QObject>
#include <QTimer>

class TrayHost : public QObject {
    Q_OBJECT
public:
    // Watches `bus` for a StatusNotifier host (and the X server the application runs on,
    // if any, for a tray manager).
    explicit TrayHost(QDBusConnection bus, QObject* parent = nullptr);

    // Whether a tray was there at the last look; once found it stays.
    bool available() const noexcept { return available_; }

public slots:
    // Looks again now. While there is none it also looks again every few seconds, and
    // whenever the bus says a StatusNotifier watcher or host came.
    void check();

signals:
    void appeared();

private:
    bool statusNotifierHost() const;
    bool trayManager() const;

    QDBusConnection bus_;
    QTimer poll_;
    bool available_ = false;
};
