#pragma once
// The application's scenes around its one session: the main window "monitor", the
// settings window and the menu-bar extra (a tray icon here), and files that the desktop
// or a second start asks it to open.
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>

#include "shell/Navigation.hpp"

class Session;
class MainWindow;
class MenuContent;

class Preferences;

// The settings window: a window of its own holding the settings, brought forward by the
// settings command and the rail's settings button.
class SettingsWindow : public QWidget {
    Q_OBJECT
public:
    explicit SettingsWindow(Session& session, QWidget* parent = nullptr);
    Preferences& preferences() const noexcept { return *preferences_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void fit();

    Preferences* preferences_ = nullptr;
};

// The menu-bar extra: the tray icon with its menu, shown while the stored setting
// "menuBar" is on (on when absent) and the desktop has a tray.
class MenuBarExtra : public QObject {
    Q_OBJECT
public:
    MenuBarExtra(Session& session, std::function<void()> openWindow, QObject* parent = nullptr);
    ~MenuBarExtra() override;

    // The stored setting; writing it inserts or removes the icon at once.
    bool wanted() const;
    void setWanted(bool wanted);
    // Whether the icon is in the tray now.
    bool visible() const noexcept { return visible_; }

    MenuContent& content() noexcept { return *content_; }

signals:
    void visibilityChanged(bool visible);

private:
    void apply();

    Session& session_;
    std::unique_ptr<MenuContent> content_;
    bool visible_ = false;
};

class TallowickApp : public QObject {
    Q_OBJECT
public:
    // Gives the session the desktop's panels and clipboard, starts it with the process's
    // `arguments` ("--sample" shows the sample traces) and builds the three scenes. The
    // session outlives this object.
    TallowickApp(Session& session, const QStringList& arguments, QObject* parent = nullptr);
    ~TallowickApp() override;

    Session& session() noexcept { return session_; }
    MainWindow& window() noexcept { return *window_; }
    SettingsWindow& settings() noexcept { return *settings_; }
    MenuBarExtra& menuBarExtra() noexcept { return *extra_; }

    // Shows the main window (again, after it was closed) and brings it forward.
    void showWindow();
    void showSettings();
    // Imports each file as "Open Trace…" would after its panel, then brings the window
    // forward; with no file it only does the latter.
    void open(const QList<QUrl>& files);

private:
    void followTray();

    Session& session_;
    std::unique_ptr<MainWindow> window_;
    std::unique_ptr<SettingsWindow> settings_;
    std::unique_ptr<MenuBarExtra> extra_;
};
