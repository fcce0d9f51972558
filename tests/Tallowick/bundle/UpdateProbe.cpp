// A test program placed inside a release bundle: it runs one team-update check the way the
// application's start-up does (the standard settings store, the bundle it was started from,
// the shared update code) and prints the status line. Only the trusted key differs: the
// application has the team's key built in, this program takes a throwaway one from
// TALLOWICK_PROBE_KEY. It quits on the same signals, so a test can end it mid-check. Never
// installed, never shipped.
#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "platform/Defaults.hpp"
#include "platform/QuitSignals.hpp"
#include "shell/Updates.hpp"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QuitSignals::install();
    QCoreApplication::setOrganizationName(QStringLiteral("Tallowick"));
    QCoreApplication::setApplicationName(QStringLiteral("Tallowick"));

    TeamUpdate::Trust trust = TeamUpdate::Trust::build();
    trust.key = qEnvironmentVariable("TALLOWICK_PROBE_KEY");
    Updates updates(Defaults(), Updates::runningBundle(), trust);
    QObject::connect(&updates, &Updates::changed, &app, [&] {
        if (!updates.checking()) app.quit();
    });
    QTimer::singleShot(0, &updates, [&] {
        updates.check();
        if (!updates.checking()) app.quit();  // no release folder set
    });
    QTimer::singleShot(120000, &app, [] { std::_Exit(3); });
    app.exec();
    std::printf("status: %s\n", updates.status().toUtf8().constData());
    std::printf("bundle: %s\n", QFile::encodeName(Updates::runningBundle().toLocalFile()).constData());
    return 0;
}
