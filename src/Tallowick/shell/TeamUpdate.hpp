#pragma once
// The blocking work of team updates: validating a bundle, running the checking tool and
// installing a newer copy. No state; every call may run on any thread.
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <cstdint>
#include <stdexcept>

#include "platform/CodeSignature.hpp"

namespace TeamUpdate {

class Failure : public std::runtime_error {
public:
    enum Case { invalid, unwritable };
    explicit Failure(Case which);
    Case which() const noexcept { return which_; }

private:
    Case which_;
};

// Starting a tool or a file operation failed; what() is the system's description.
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Whose signature a bundle must carry. Fixed for a build: the team's SSH public key and
// the bundle identifier come from the build options, and a build without a key trusts no
// bundle at all. Tests hand in a key of their own, and a tool and a limit of their own.
struct Trust {
    QString key;         // one OpenSSH public key line; empty trusts nothing
    QString identifier;  // the bundle identifier, also the signer's principal
    QString tool = QStringLiteral("/usr/bin/ssh-keygen");
    std::chrono::milliseconds limit = std::chrono::seconds(60);

    static Trust build();
};

// The name a release bundle has in the release folder and in the staging folder.
inline constexpr char bundleName[] = "Tallowick.app";
// The staging folders beside the running bundle are named this and six random characters.
inline constexpr char stagingPrefix[] = ".Tallowick-update-";
// The signature namespace of releases; a signature made for anything else does not count.
inline constexpr char signatureNamespace[] = "tallowick-release";

// The bundle's build number, once its signature, its contents and its Info.plist pass.
// Throws Failure(invalid), or Error when the checking tool cannot be started.
std::int64_t validate(const QUrl& bundle, const Trust& trust = Trust::build());

// Replaces the running bundle `destination` with a newer signed "Tallowick.app" from the
// release folder `from`, and says what happened. First removes what earlier attempts left
// beside the destination. Throws Failure or Error, and CodeSignature::Stopped once
// `control` asks to stop; the staging folder is gone by then.
QString installIfNewer(const QString& from, const QUrl& destination, const Trust& trust = Trust::build(),
                       const CodeSignature::Control& control = {});

}  // namespace TeamUpdate
