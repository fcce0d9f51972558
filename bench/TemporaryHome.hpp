#pragma once
// HOME and the XDG folders in a temporary folder for the program's lifetime, so that a
// benchmark never touches the user's own settings or trace history.
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtGlobal>

namespace Bench {

class TemporaryHome {
public:
    TemporaryHome() {
        qputenv("HOME", folder_.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", (folder_.path() + "/.config").toUtf8());
        qputenv("XDG_DATA_HOME", (folder_.path() + "/.local/share").toUtf8());
        QStandardPaths::setTestModeEnabled(true);
    }

private:
    QTemporaryDir folder_;
};

}  // namespace Bench
