// One Qt application for every test, with test-mode standard paths and a private HOME,
// so no test reads or writes a real user's settings or data.
#include <gtest/gtest.h>

#include <QStandardPaths>
#include <QTemporaryDir>
#include <cstdlib>

#ifdef TALLOWICK_WIDGETS
#include <QApplication>

#include "platform/MainThreadFills.hpp"
using TestApplication = QApplication;
#else
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#endif

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + "/.config").toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + "/.local/share").toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
#ifdef TALLOWICK_WIDGETS
    // Windows are painted as the application paints them (main does the same).
    MainThreadFills::install();
#endif
    TestApplication app(argc, argv);
    TestApplication::setOrganizationName("Tallowick");
    TestApplication::setApplicationName("Tallowick");
    return RUN_ALL_TESTS();
}
