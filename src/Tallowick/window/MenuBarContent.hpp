#pragma once
// The menu-bar extra as a system-tray icon: its menu gives a glance at the capture state
// and the five newest live traces, with pause, open and quit. The menu is rebuilt each
// time it opens, so it always shows the session as it is. A desktop without a system
// tray has no extra: the menu still exists (and can be shown elsewhere), the icon does not.
#include <QIcon>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

#include "TraceCore/Trace.hpp"
#include "shell/Navigation.hpp"

class Session;
class QFontMetrics;
class QMenu;
class QSystemTrayIcon;
class TrayHost;

class MenuContent : public QObject {
    Q_OBJECT
public:
    using Action = std::function<void()>;

    // `openWindow` opens the main window, or brings it forward, and activates the
    // application. Quitting asks the application to quit unless setQuit() says otherwise.
    // The icon goes into the tray `host` finds, now or when one appears; without a host
    // given, the desktop's on the session bus.
    MenuContent(Session& session, Action openWindow, QObject* parent = nullptr, TrayHost* host = nullptr);
    ~MenuContent() override;

    QMenu* menu() const noexcept { return menu_.get(); }
    // None while the desktop has no system tray.
    QSystemTrayIcon* tray() const noexcept { return tray_.get(); }
    TrayHost& host() const noexcept { return *host_; }

    // Shows or hides the tray icon (the "menuBar" setting); nothing without a tray.
    void setShown(bool shown);
    void setQuit(Action quit);

    // The menu's entries from the session as it is now.
    void rebuild();
    // Opens the menu for a click on the icon: under the icon where the tray says where it
    // is, else at the pointer (a D-Bus tray tells no place).
    void popUp();
    static QPoint anchor(const QRect& icon, const QPoint& pointer);
    // The icon and its tooltip.
    void refresh();

    // "Listening · 3 live traces".
    static QString statusLine(const Session& session);
    // The root's name, four spaces and its duration; a name wider than `routeWidth` in
    // `metrics` gives up its middle, as the request list's routes do.
    static QString entryTitle(const TraceCore::Trace& trace);
    static QString entryTitle(const TraceCore::Trace& trace, const QFontMetrics& metrics);
    static constexpr int routeWidth = 280;
    // What the other platform's menu bar shows: a symbol, or a status text (then the
    // symbol stands in for it and the text becomes the tooltip).
    struct Label {
        QString symbol;
        QString text;
    };
    static Label label(const Session& session);
    static constexpr int recentCount = 5;

    QString toolTip() const { return toolTip_; }
    QString iconSymbol() const { return iconSymbol_; }

signals:
    // The icon went into a tray that appeared.
    void trayAdded();

private:
    void choose(const std::string& trace);
    void addTray();

    Session& session_;
    Action openWindow_;
    Action quit_;
    std::unique_ptr<QMenu> menu_;
    std::unique_ptr<QSystemTrayIcon> tray_;
    TrayHost* host_ = nullptr;
    bool shown_ = false;
    QString toolTip_;
    QString iconSymbol_;
    bool iconDark_ = false;
};
