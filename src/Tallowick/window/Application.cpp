#include "window/Application.hpp"

#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QSystemTrayIcon>
#include <QVBoxLayout>

#include "look/Style.hpp"
#include "shell/Presentation.hpp"
#include "window/FileDialogs.hpp"
#include "window/MainWindow.hpp"
#include "window/Placeholders.hpp"
#include "window/Refresh.hpp"

namespace {
const QString menuBarKey = QStringLiteral("menuBar");
constexpr double traySide = 22;
}  // namespace

// ---- settings ----------------------------------------------------------------------------

SettingsWindow::SettingsWindow(Session& session, QWidget* parent) : QWidget(parent, Qt::Window), session_(session) {
    setObjectName(QStringLiteral("settings"));
    setWindowTitle(QStringLiteral("Settings"));
    resize(560, 420);
    auto* layout = new QVBoxLayout(this);
    auto* place = new Placeholder(QStringLiteral("Settings"), this);
    place->setObjectName(QStringLiteral("settingsPlaceholder"));
    layout->addWidget(place);
}

void SettingsWindow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Color::desk.color());
}

// ---- menu-bar extra ----------------------------------------------------------------------

MenuBarExtra::MenuBarExtra(Session& session, QObject* parent) : QObject(parent), session_(session) {
    icon_ = new QSystemTrayIcon(this);
    // The tray's menu until the menu-bar content arrives: the two entries it always ends with.
    menu_ = new QMenu();
    menu_->setObjectName(QStringLiteral("menuBarContentPlaceholder"));
    connect(menu_->addAction(QStringLiteral("Open Tallowick")), &QAction::triggered, this, &MenuBarExtra::openWindow);
    connect(menu_->addAction(QStringLiteral("Quit Tallowick")), &QAction::triggered, qApp, &QCoreApplication::quit,
            Qt::QueuedConnection);
    icon_->setContextMenu(menu_);
    // A pull-down menu: a plain click opens it too.
    connect(icon_, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) menu_->popup(QCursor::pos());
    });
    connect(&Appearance::shared(), &Appearance::changed, this, [this] {
        shown_ = {};
        refresh();
    });
    refresh_ = new Refresh(session_, this, [this] { refresh(); });
    refresh();
}

MenuBarExtra::~MenuBarExtra() { delete menu_; }

MenuBarExtra::Label MenuBarExtra::label(const Session& session) {
    if (session.paused()) return {QStringLiteral("pause.circle"), QString()};
    const std::vector<TraceCore::Trace> live = session.scoped();
    if (!live.empty()) return {QString(), QStringLiteral("◴ ") + qtext(elapsed(live.front().root().duration))};
    return {QStringLiteral("waveform.path.ecg"), QString()};
}

bool MenuBarExtra::wanted() const {
    const Defaults& defaults = session_.defaults();
    return defaults.contains(menuBarKey) ? defaults.boolean(menuBarKey) : true;
}

void MenuBarExtra::setWanted(bool wanted) {
    session_.defaults().setBoolean(menuBarKey, wanted);
    refresh();
}

bool MenuBarExtra::visible() const { return visible_; }

void MenuBarExtra::refresh() {
    const bool visible = wanted() && QSystemTrayIcon::isSystemTrayAvailable();
    const Label now = label(session_);
    if (now != shown_ || icon_->icon().isNull()) {
        shown_ = now;
        // A tray holds a square icon only: a text label is shown beside the waveform as the
        // icon's tooltip.
        const QString name = now.symbol.isEmpty() ? QStringLiteral("waveform.path.ecg") : now.symbol;
        icon_->setIcon(symbolIcon(name, Color::titleInk.color(), traySide));
        icon_->setToolTip(now.text.isEmpty() ? QStringLiteral("Tallowick") : QStringLiteral("Tallowick  ") + now.text);
    }
    if (visible != visible_) {
        visible_ = visible;
        icon_->setVisible(visible);
        emit visibilityChanged(visible);
    }
}

// ---- the application ---------------------------------------------------------------------

TallowickApp::TallowickApp(Session& session, const QStringList& arguments, QObject* parent)
    : QObject(parent), session_(session) {
    session_.setPanels(std::make_unique<FileDialogs>());
    session_.setClipboard(std::make_unique<SystemClipboard>());
    session_.start();
    // The start-up argument shows the sample traces from the first frame on; the session
    // may have taken it already.
    if (arguments.contains(QStringLiteral("--sample")) && session_.isLive()) session_.toggleExamples();

    window_ = std::make_unique<MainWindow>(session_);
    settings_ = std::make_unique<SettingsWindow>(session_);
    extra_ = std::make_unique<MenuBarExtra>(session_);
    connect(window_.get(), &MainWindow::settingsRequested, this, &TallowickApp::showSettings);
    connect(extra_.get(), &MenuBarExtra::openWindow, this, &TallowickApp::showWindow);
    connect(extra_.get(), &MenuBarExtra::visibilityChanged, this, &TallowickApp::followTray);
    followTray();
}

TallowickApp::~TallowickApp() = default;

void TallowickApp::followTray() {
    // With the tray icon there the application lives on with no window open, as capture
    // goes on; without it, closing the last window ends it as usual.
    QApplication::setQuitOnLastWindowClosed(!extra_->visible());
}

void TallowickApp::showWindow() {
    if (window_->isMinimized()) window_->showNormal();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void TallowickApp::showSettings() {
    settings_->show();
    settings_->raise();
    settings_->activateWindow();
}

void TallowickApp::open(const QList<QUrl>& files) {
    for (const QUrl& file : files) session_.openTrace(file);
    showWindow();
}
