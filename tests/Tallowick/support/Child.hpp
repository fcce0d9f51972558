#pragma once
// A program run to its end as a child process, with what it wrote on each channel.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace Child {

struct Finished {
    int status = -1;  // -1: it crashed or had to be killed
    QString out;
    QString err;
};

inline Finished run(const QString& program, const QStringList& arguments,
                    const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment(),
                    int waitMs = 120000) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    Finished finished;
    if (!process.waitForFinished(waitMs)) {
        process.kill();
        process.waitForFinished();
        return finished;
    }
    finished.out = QString::fromUtf8(process.readAllStandardOutput());
    finished.err = QString::fromUtf8(process.readAllStandardError());
    if (process.exitStatus() == QProcess::NormalExit) finished.status = process.exitCode();
    return finished;
}

}  // namespace Child
