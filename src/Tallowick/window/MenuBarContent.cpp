#include "window/MenuBarContent.hpp"

#include <QApplication>
#include <QCursor>
#include <QFontMetrics>
#include <QMenu>
#include <QSystemTrayIcon>

#include <algorithm>

#include "look/Appearance.hpp"
#include "look/Color.hpp"
#include "look/PlainText.hpp"
#include "look/Symbols.hpp"
#include "shell/Presentation.hpp"
#include "shell/Refresh.hpp"
#include "window/TrayHost.hpp"

using TraceCore::Trace;

MenuContent::MenuContent(Session& session, Action openWindow, QObject* parent, TrayHost* host)
    : QObject(parent), session_(session), openWindow_(std::move(openWindow)), quit_([] { QCoreApplication::quit(); }),
      menu_(std::make_unique<QMenu>()) {
    menu_->setTitle(QStringLiteral("Tallowick"));
    connect(menu_.get(), &QMenu::aboutToShow, this, &MenuContent::rebuild);
    // The whole route of a shortened entry shows as its tooltip.
    menu_->setToolTipsVisible(true);
    host_ = host ? host : new TrayHost(QDBusConnection::sessionBus(), this);
    connect(host_, &TrayHost::appeared, this, &MenuContent::addTray);
    if (host_->available()) addTray();
    connect(&Appearance::shared(), &Appearance::changed, this, [this] { refresh(); });
    new Refresh(session_, this, [this] { refresh(); });
    rebuild();
    refresh();
}

MenuContent::~MenuContent() {
    // The icon refers to the menu; let it go first.
    tray_.reset();
}

void MenuContent::addTray() {
    if (tray_) return;
    tray_ = std::make_unique<QSystemTrayIcon>();
    tray_->setContextMenu(menu_.get());
    // A left click opens the same menu where the tray does not do so itself.
    connect(tray_.get(), &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger) popUp();
    });
    iconSymbol_.clear();
    refresh();
    if (shown_) tray_->setVisible(true);
    emit trayAdded();
}

void MenuContent::setShown(bool shown) {
    shown_ = shown;
    if (tray_) tray_->setVisible(shown);
}

QPoint MenuContent::anchor(const QRect& icon, const QPoint& pointer) {
    // The menu opens below; the menu itself moves up where the screen ends first.
    return icon.isValid() && !icon.isEmpty() ? icon.bottomLeft() + QPoint(0, 1) : pointer;
}

void MenuContent::popUp() { menu_->popup(anchor(tray_ ? tray_->geometry() : QRect(), QCursor::pos())); }

void MenuContent::setQuit(Action quit) { quit_ = std::move(quit); }

QString MenuContent::statusLine(const Session& session) {
    return session.state() + QStringLiteral(" · ") + QString::number(session.scoped().size()) +
           QStringLiteral(" live traces");
}

QString MenuContent::entryTitle(const Trace& trace) {
    return qtext(trace.root().name) + QStringLiteral("    ") + qtext(elapsed(trace.root().duration));
}

QString MenuContent::entryTitle(const Trace& trace, const QFontMetrics& metrics) {
    const QString name = qtext(trace.root().name);
    const QString shown =
        metrics.horizontalAdvance(name) <= routeWidth ? name : metrics.elidedText(name, Qt::ElideMiddle, routeWidth);
    return shown + QStringLiteral("    ") + qtext(elapsed(trace.root().duration));
}

MenuContent::Label MenuContent::label(const Session& session) {
    if (session.paused()) return {QStringLiteral("pause.circle"), {}};
    const std::vector<Trace> scoped = session.scoped();
    if (!scoped.empty())
        return {QStringLiteral("waveform.path.ecg"),
                QStringLiteral("\u25F4 ") + qtext(elapsed(scoped.front().root().duration))};
    return {QStringLiteral("waveform.path.ecg"), {}};
}

void MenuContent::rebuild() {
    menu_->clear();
    QAction* status = menu_->addAction(PlainText::action(statusLine(session_)));
    status->setEnabled(false);
    menu_->addSeparator();

    const std::vector<Trace> scoped = session_.scoped();
    const std::size_t count = std::min<std::size_t>(scoped.size(), recentCount);
    const QFontMetrics metrics(menu_->font());
    for (std::size_t i = 0; i < count; ++i) {
        const std::string id = scoped[i].id();
        const QString shown = entryTitle(scoped[i], metrics);
        QAction* entry = menu_->addAction(PlainText::action(shown), this, [this, id] { choose(id); });
        if (const QString whole = entryTitle(scoped[i]); whole != shown) entry->setToolTip(PlainText::tooltip(whole));
    }
    menu_->addSeparator();

    menu_->addAction(session_.paused() ? QStringLiteral("Resume Capture") : QStringLiteral("Pause Capture"), this,
                     [this] { session_.setPaused(!session_.paused()); });
    menu_->addAction(QStringLiteral("Open Tallowick"), this, [this] {
        if (openWindow_) openWindow_();
    });
    menu_->addAction(QStringLiteral("Quit Tallowick"), this, [this] {
        if (quit_) quit_();
    });
}

void MenuContent::choose(const std::string& trace) {
    if (!session_.isLive()) session_.toggleExamples();
    session_.show(trace, std::nullopt);
    if (openWindow_) openWindow_();
}

void MenuContent::refresh() {
    // A tray host may show its copy of the menu without asking first; keep it current.
    if (tray_ && !menu_->isVisible()) rebuild();
    const Label now = label(session_);
    toolTip_ = now.text.isEmpty() ? QStringLiteral("Tallowick") : now.text;
    const bool dark = Appearance::shared().dark();
    if (tray_) {
        if (now.symbol != iconSymbol_ || dark != iconDark_) {
            QIcon icon = symbolIcon(now.symbol, Color::titleInk.color(), 22);
            icon.setIsMask(true);
            tray_->setIcon(icon);
        }
        tray_->setToolTip(toolTip_);
    }
    iconSymbol_ = now.symbol;
    iconDark_ = dark;
}
