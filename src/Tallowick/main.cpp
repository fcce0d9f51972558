// The process entry: one QApplication, one Session, one running copy per user.
#include <QApplication>
#include <QDir>

#include <iostream>
#include <optional>

#include "look/Appearance.hpp"
#include "platform/MainThreadFills.hpp"
#include "platform/QuitSignals.hpp"
#include "shell/Session.hpp"
#include "window/Application.hpp"
#include "window/CommandLine.hpp"
#include "window/SingleInstance.hpp"

int main(int argc, char** argv) {
    // Before QApplication, which needs a display: "--help" and "--version" answer over SSH too.
    if (const std::optional<int> status = CommandLine::answer(argc, argv, std::cout, std::cerr)) return *status;
    // Before the application object: a newer Qt reads its switch when it first paints.
    MainThreadFills::install();
    QApplication app(argc, argv);
    QuitSignals::install();
    QApplication::setOrganizationName(QStringLiteral("Tallowick"));
    QApplication::setApplicationName(QStringLiteral("Tallowick"));
    // No display name: Qt would append it to every window title ("Tallowick Settings —
    // Tallowick"); each window names the product itself where it needs to.
    QApplication::setDesktopFileName(QStringLiteral("tallowick"));
    Appearance::shared().install();

    // A second start hands its files to the first and ends before it touches the port,
    // the archive or the drop folders.
    const QList<QUrl> files = SingleInstance::fileArguments(QApplication::arguments(), QDir::currentPath());
    SingleInstance instance;
    if (!instance.start(files)) return 0;

    Session session;
    TallowickApp tallowick(session, QApplication::arguments());
    QObject::connect(&instance, &SingleInstance::opened, &tallowick, &TallowickApp::open);
    tallowick.showWindow();
    if (!files.isEmpty()) tallowick.open(files);
    return app.exec();
}
