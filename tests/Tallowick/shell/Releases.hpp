#pragma once
// Real release bundles for update tests: made in a scratch folder, sealed by the project's
// sign-release script with a throwaway key made here.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <filesystem>
#include <string>
#include <system_error>

#include "shell/TeamUpdate.hpp"

namespace releases {

inline const QString signer = QStringLiteral(TALLOWICK_SCRIPTS "/sign-release");
inline const QString identifier = QStringLiteral("dev.tallowick.Tallowick");

// Runs a program without a shell; its exit code, or -1 when it could not run.
inline int run(const QString& program, const QStringList& arguments, QByteArray* output = nullptr) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForFinished(60000)) return -1;
    if (output) *output = process.readAll();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

inline std::string info(const std::string& version) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>dev.tallowick.Tallowick</string>\n"
           "\t<key>CFBundleVersion</key>\n\t<string>" +
           version + "</string>\n</dict>\n</plist>\n";
}

inline void write(const QString& path, const QByteArray& bytes, mode_t mode = 0644) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(file.write(bytes), bytes.size());
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// A file of `size` bytes that takes no room: a hole, read back as zeros.
inline void sparse(const QString& path, qint64 size, mode_t mode = 0644) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_TRUE(file.resize(size)) << path.toStdString();
    file.close();
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

// Swaps two entries in one step, as a hostile writer of a folder can at any moment.
inline void exchange(const QString& a, const QString& b) {
    ASSERT_EQ(::renameat2(AT_FDCWD, QFile::encodeName(a).constData(), AT_FDCWD, QFile::encodeName(b).constData(),
                          RENAME_EXCHANGE),
              0)
        << a.toStdString() << " ⇄ " << b.toStdString();
}

// The bytes in the regular files below a folder, links not followed: as listed, and as
// really stored on disk.
struct Stored {
    qint64 listed = 0;
    qint64 allocated = 0;
};
inline Stored stored(const QString& folder) {
    Stored total;
    std::error_code error;
    for (std::filesystem::recursive_directory_iterator it(QFile::encodeName(folder).toStdString(), error), end;
         !error && it != end; it.increment(error)) {
        struct stat info {};
        if (::lstat(it->path().c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
            total.listed += info.st_size;
            total.allocated += qint64(info.st_blocks) * 512;
        }
    }
    return total;
}

inline QStringList entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

// Whether an update's copy into a staging folder beside `folder`'s bundle is under way:
// the staged bundle's `file` (relative to it) has bytes.
inline bool copying(const QString& folder, const QString& file) {
    for (const QString& staging : entries(folder).filter(TeamUpdate::stagingPrefix))
        if (QFileInfo(folder + "/" + staging + "/" + TeamUpdate::bundleName + "/" + file).size() > 0) return true;
    return false;
}

class Kit {
public:
    Kit() {
        // Readable by everyone, so a child running as another user can read the bundles.
        ::chmod(QFile::encodeName(scratch.path()).constData(), 0755);
        key = makeKey(QStringLiteral("team"));
        publicKey = QString::fromUtf8(readAll(key + ".pub")).trimmed();
    }

    QString path(const QString& relative) const { return scratch.filePath(relative); }

    // A fresh key pair; the private key's path.
    QString makeKey(const QString& name) const {
        const QString file = path(name);
        EXPECT_EQ(run(QStringLiteral("/usr/bin/ssh-keygen"),
                      {"-q", "-t", "ed25519", "-N", "", "-C", "throwaway", "-f", file}),
                  0);
        return file;
    }

    // A bundle holding a program, a resource, a link and the given Info.plist, sealed with
    // the team key unless `sealed` is false.
    QString bundle(const QString& at, const std::string& plist, bool sealed = true) const {
        const QString root = path(at);
        QDir().mkpath(root + "/Contents/Linux");
        ::chmod(QFile::encodeName(root).constData(), 0755);
        write(root + "/Contents/Info.plist", QByteArray::fromStdString(plist));
        write(root + "/Contents/Linux/tallowick", "#!/bin/sh\necho Tallowick\n", 0755);
        write(root + "/Contents/Resources/notes.txt", "Release notes\n");
        QFile::link("tallowick", root + "/Contents/Linux/current");
        if (sealed) seal(root);
        return root;
    }
    QString bundle(const QString& at, int build) const { return bundle(at, info(std::to_string(build))); }

    void seal(const QString& bundle, const QString& with = QString()) const {
        QByteArray output;
        EXPECT_EQ(run(signer, {bundle, with.isEmpty() ? key : with}, &output), 0) << output.toStdString();
    }

    TeamUpdate::Trust trust() const {
        TeamUpdate::Trust trust;
        trust.key = publicKey;
        trust.identifier = identifier;
        return trust;
    }

    static QByteArray readAll(const QString& file) {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir scratch;
    QString key;
    QString publicKey;
};

}  // namespace releases
