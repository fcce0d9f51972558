#include "window/Application.hpp"

#include <QApplication>
#include <QKeySequence>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

#include "look/FileDialogs.hpp"
#include "look/WindowFit.hpp"
#include "setup/Preferences.hpp"
#include "shell/Refresh.hpp"
#include "shell/Updates.hpp"
#include "window/MainWindow.hpp"
#include "window/MenuBarContent.hpp"

namespace {
const QString menuBarKey = QStringLiteral("menuBar");
}  // namespace

// ---- settings ----------------------------------------------------------------------------

SettingsWindow::SettingsWindow(Session& session, QWidget* parent) : QWidget(parent, Qt::Window) {
    setObjectName(QStringLiteral("settings"));
    setWindowTitle(QStringLiteral("Tallowick Settings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    preferences_ = new Preferences(session, Updates::shared(), this);
    layout->addWidget(preferences_);
    fit();
    // Escape closes it like any other settings window; a pop-up of the form takes the key first.
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(close, &QShortcut::activated, this, &QWidget::close);
}

void SettingsWindow::fit() {
    // The form's size where the screen has room for it, else as tall as the screen lets
    // it be; the form scrolls, its bar shown, for what does not fit.
    const QSize wanted(Preferences::fixedWidth, Preferences::fixedHeight);
    const QSize least(Preferences::fixedWidth, Preferences::leastHeight);
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const QSize room = screen ? screen->availableGeometry().size() : wanted;
    setFixedSize(WindowFit::size(wanted, least, room, WindowFit::frame(*this)));
}

void SettingsWindow::showEvent(QShowEvent* event) {
    // The screen it opens on may not be the one it was made for.
    fit();
    QWidget::showEvent(event);
}

// ---- menu-bar extra ----------------------------------------------------------------------

MenuBarExtra::MenuBarExtra(Session& session, std::function<void()> openWindow, QObject* parent)
    : QObject(parent), session_(session), content_(std::make_unique<MenuContent>(session, std::move(openWindow))) {
    // A tray that comes after the start takes the icon, and the application then lives on
    // with no window open, as it does with a tray from the start.
    connect(content_.get(), &MenuContent::trayAdded, this, &MenuBarExtra::apply);
    apply();
}

MenuBarExtra::~MenuBarExtra() = default;

bool MenuBarExtra::wanted() const {
    const Defaults& defaults = session_.defaults();
    // Asking for the key first tells a stored "no" from a setting never made, which counts as yes.
    return defaults.contains(menuBarKey) ? defaults.boolean(menuBarKey) : true;
}

void MenuBarExtra::setWanted(bool wanted) {
    session_.defaults().setBoolean(menuBarKey, wanted);
    apply();
}

// Being wanted is not enough: without a tray object the extra stays hidden while the stored
// setting is kept. The content is updated on each call, but the signal goes out only on a real
// change.
void MenuBarExtra::apply() {
    const bool visible = wanted() && content_->tray() != nullptr;
    content_->setShown(visible);
    if (visible == visible_) return;
    visible_ = visible;
    emit visibilityChanged(visible);
}

// ---- the application ---------------------------------------------------------------------

TallowickApp::TallowickApp(Session& session, const QStringList& arguments, QObject* parent)
    : QObject(parent), session_(session) {
    // The panels and the clipboard are handed over before start, so they are in place when the
    // session begins its work.
    session_.setPanels(std::make_unique<FileDialogs>());
    session_.setClipboard(std::make_unique<SystemClipboard>());
    // "--sample" among the arguments shows the sample traces from the first frame on.
    session_.start(arguments);

    window_ = std::make_unique<MainWindow>(session_);
    settings_ = std::make_unique<SettingsWindow>(session_);
    // The callback captures this, which holds because the extra is owned by this object.
    extra_ = std::make_unique<MenuBarExtra>(session_, [this] { showWindow(); });
    connect(window_.get(), &MainWindow::settingsRequested, this, &TallowickApp::showSettings);
    connect(extra_.get(), &MenuBarExtra::visibilityChanged, this, &TallowickApp::followTray);
    connect(&settings_->preferences(), &Preferences::menuBarChanged, extra_.get(), &MenuBarExtra::setWanted);
    // The extra has already run apply in its constructor, before the signal was connected, so the
    // first state must be fetched by hand.
    followTray();
}

TallowickApp::~TallowickApp() = default;

void TallowickApp::followTray() {
    // With the tray icon there the application lives on with no window open, as capture
    // goes on; without it, closing the last window ends it as usual.
    QApplication::setQuitOnLastWindowClosed(!extra_->visible());
}

void TallowickApp::showWindow() {
    // show() alone would leave a minimised window minimised.
    if (window_->isMinimized()) window_->showNormal();
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void TallowickApp::showSettings() {
    settings_->show();
    // Raising changes the stacking order and activating asks for keyboard focus, so a settings
    // window already open behind others needs both.
    settings_->raise();
    settings_->activateWindow();
}

// Files are opened in the order given and the window is brought forward once afterwards, even for
// an empty list.
void TallowickApp::open(const QList<QUrl>& files) {
    for (const QUrl& file : files) session_.openTrace(file);
    showWindow();
}
