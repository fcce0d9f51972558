#include "shell/TeamUpdate.hpp"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "platform/CodeSignature.hpp"

#ifndef TALLOWICK_TEAM_KEY
#define TALLOWICK_TEAM_KEY ""
#endif
#ifndef TALLOWICK_BUNDLE_ID
#define TALLOWICK_BUNDLE_ID "dev.tallowick.Tallowick"
#endif

namespace TeamUpdate {
namespace {

const char* describe(Failure::Case which) {
    switch (which) {
    case Failure::invalid: return "Expected a signed copy of Tallowick.app from the same developer.";
    case Failure::unwritable: return "Install the new version manually. This copy cannot be replaced.";
    }
    return "";
}

[[noreturn]] void invalid() { throw Failure(Failure::invalid); }

std::string systemText(const std::string& what, int code) {
    return what + ": " + std::generic_category().message(code);
}

void stop(QProcess& process) {
    process.kill();
    process.waitForFinished(5000);
}

// Runs a checking tool with its output thrown away. The tool gets at most `limit`: one
// that hangs is stopped and counts as a failed check, so a check always ends. A stop asked
// for meanwhile ends it within a slice of waiting.
void checked(const QString& program, const QStringList& arguments, const QString& input,
             std::chrono::milliseconds limit, const CodeSignature::Control& control) {
    constexpr int slice = 50;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setStandardInputFile(input.isEmpty() ? QProcess::nullDevice() : input);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    const QDeadlineTimer deadline(limit);
    process.start();
    if (!process.waitForStarted(int(std::max<qint64>(0, deadline.remainingTime())))) {
        if (process.error() == QProcess::FailedToStart) throw Error(process.errorString().toStdString());
        stop(process);
        invalid();
    }
    // A deadline that never expires has no remaining time (-1): it is waited for in slices too.
    const auto nextSlice = [&] {
        const qint64 left = deadline.remainingTime();
        return int(left < 0 ? slice : std::min<qint64>(left, slice));
    };
    while (!process.waitForFinished(nextSlice())) {
        if (control.stopped()) {
            stop(process);
            throw CodeSignature::Stopped();
        }
        if (deadline.hasExpired() || process.state() == QProcess::NotRunning) {
            stop(process);
            invalid();
        }
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) invalid();
}

bool made(QStringView text, bool (*allowed)(QChar)) {
    if (text.isEmpty()) return false;
    for (QChar c : text)
        if (c.unicode() >= 0x80 || !allowed(c)) return false;
    return true;
}

bool identifierChar(QChar c) { return c.isLetterOrNumber() || c == u'.' || c == u'-'; }
bool keyTypeChar(QChar c) { return c.isLetterOrNumber() || c == u'.' || c == u'-' || c == u'@'; }
bool base64Char(QChar c) { return c.isLetterOrNumber() || c == u'+' || c == u'/' || c == u'='; }

// The allowed-signers line for the trusted key, bound to the release namespace. Nothing
// unless key and identifier are plain tokens: neither may add options, patterns or lines.
std::optional<QByteArray> signers(const Trust& trust) {
    const QStringList parts = trust.key.trimmed().split(u' ', Qt::SkipEmptyParts);
    if (parts.size() < 2 || trust.key.contains(u'\n') || trust.key.contains(u'\r')) return std::nullopt;
    if (!made(trust.identifier, identifierChar) || trust.identifier.startsWith(u'-')) return std::nullopt;
    if (!made(parts[0], keyTypeChar) || !made(parts[1], base64Char)) return std::nullopt;
    return (trust.identifier + QStringLiteral(" namespaces=\"") + QLatin1String(signatureNamespace) +
            QStringLiteral("\" ") + parts[0] + u' ' + parts[1] + u'\n')
        .toUtf8();
}

// The path of a file URL, without a trailing slash; nothing for anything else.
std::optional<std::string> localPath(const QUrl& url) {
    if (!url.isLocalFile()) return std::nullopt;
    std::string path = QFile::encodeName(url.toLocalFile()).toStdString();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || path.front() != '/') return std::nullopt;
    return path;
}

std::optional<std::string> realPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

void write(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.flush())
        throw Error("Couldn’t prepare the signature check: " + file.errorString().toStdString());
}

// A bundle that passed validation, held open as it was checked.
struct Checked {
    std::int64_t build;
    CodeSignature::Bundle bundle;
    CodeSignature::Seal seal;
};

Checked check(const QUrl& url, const Trust& trust, const CodeSignature::Control& control) {
    const std::optional<std::string> path = localPath(url);
    if (!path) invalid();
    // Addressed by its real path only: no link on the way.
    if (realPath(*path) != *path) invalid();
    const std::optional<QByteArray> allowed = signers(trust);
    if (!allowed) invalid();
    // Opened once: everything below is read from this folder, whatever the path names later.
    std::optional<CodeSignature::Bundle> bundle = CodeSignature::Bundle::open(*path);
    if (!bundle) invalid();
    std::optional<CodeSignature::Seal> seal = bundle->readSeal();
    if (!seal) invalid();

    // The tool reads what it checks from files of ours, so the bytes it verifies are the
    // bytes assessed below.
    QTemporaryDir scratch;
    if (!scratch.isValid()) throw Error("Couldn’t prepare the signature check: " + scratch.errorString().toStdString());
    const QString signersFile = scratch.filePath(QStringLiteral("allowed_signers"));
    const QString signatureFile = scratch.filePath(QStringLiteral("manifest.sig"));
    const QString manifestFile = scratch.filePath(QStringLiteral("manifest"));
    write(signersFile, *allowed);
    write(signatureFile, QByteArray::fromStdString(seal->signature));
    write(manifestFile, QByteArray::fromStdString(seal->manifest));
    checked(trust.tool,
            {QStringLiteral("-Y"), QStringLiteral("verify"), QStringLiteral("-f"), signersFile, QStringLiteral("-I"),
             trust.identifier, QStringLiteral("-n"), QLatin1String(signatureNamespace), QStringLiteral("-s"),
             signatureFile},
            manifestFile, trust.limit, control);

    const std::optional<CodeSignature::Manifest> manifest = CodeSignature::parseManifest(seal->manifest);
    if (!manifest || QString::fromStdString(manifest->identifier) != trust.identifier) invalid();
    const std::optional<std::string> info = bundle->assess(*manifest, control);
    if (!info) invalid();
    const std::optional<std::int64_t> build = CodeSignature::buildNumber(*info);
    if (!build) invalid();
    return {*build, std::move(*bundle), std::move(*seal)};
}

}  // namespace

Failure::Failure(Case which) : std::runtime_error(describe(which)), which_(which) {}

Trust Trust::build() {
    Trust trust;
    trust.key = QString::fromUtf8(TALLOWICK_TEAM_KEY);
    trust.identifier = QString::fromUtf8(TALLOWICK_BUNDLE_ID);
    return trust;
}

std::int64_t validate(const QUrl& bundle, const Trust& trust) { return check(bundle, trust, {}).build; }

QString installIfNewer(const QString& from, const QUrl& destination, const Trust& trust,
                       const CodeSignature::Control& control) {
    // What a killed or stopped attempt left beside the bundle goes first.
    if (const std::optional<std::string> path = localPath(destination))
        CodeSignature::removeStale(std::filesystem::path(*path).parent_path().string(), stagingPrefix, ::geteuid());

    // A link named Tallowick.app in the release folder is followed to its bundle.
    const std::optional<std::string> candidate = realPath(QFile::encodeName(from).toStdString() + "/" + bundleName);
    if (!candidate) return QStringLiteral("Waiting for Tallowick.app in this folder.");

    const std::int64_t current = check(destination, trust, control).build;
    const Checked offered = check(QUrl::fromLocalFile(QFile::decodeName(candidate->c_str())), trust, control);
    if (current >= offered.build) return QStringLiteral("Up to date · build ") + QString::number(current);

    const std::filesystem::path target = *localPath(destination);
    if (target.extension() != ".app") throw Failure(Failure::unwritable);
    const std::string folder = target.parent_path().string();
    if (::access(folder.c_str(), W_OK) != 0) throw Failure(Failure::unwritable);

    // Beside the destination, so the swap stays on one file system. Copied from the folder
    // that was checked, and only what its seal lists: a candidate changed since its check
    // costs at most the listed bytes and is refused.
    try {
        const CodeSignature::Staging staging(folder, stagingPrefix);
        const std::string staged = staging.path() + "/" + bundleName;
        if (!offered.bundle.copy(staged, offered.seal, control)) invalid();
        // What was copied is what gets installed: check it again, and that it is still the
        // build that was offered.
        if (check(QUrl::fromLocalFile(QFile::decodeName(staged.c_str())), trust, control).build != offered.build)
            invalid();

        // One atomic exchange: the destination holds either the old bundle or the new one,
        // never a mix; the old one leaves with the staging folder.
        if (::renameat2(AT_FDCWD, staged.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0)
            throw Error(systemText("Couldn’t replace " + target.string(), errno));
    } catch (const std::system_error& e) {
        throw Error(e.what());
    }
    return QStringLiteral("Installed build ") + QString::number(offered.build) +
           QStringLiteral(". Reopen Tallowick to use it.");
}

}  // namespace TeamUpdate
