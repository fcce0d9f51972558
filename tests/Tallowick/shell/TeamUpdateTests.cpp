#include <gtest/gtest.h>

#include <plist/plist.h>
#include <QCoreApplication>
#include <QProcessEnvironment>

#include <grp.h>
#include <unistd.h>
#include <cstdlib>
#include <iostream>
#include <optional>

#include "Releases.hpp"
#include "platform/CodeSignature.hpp"
#include "shell/TeamUpdate.hpp"

using releases::Kit;
using TeamUpdate::Failure;

namespace {

const QString waiting = QStringLiteral("Waiting for Tallowick.app in this folder.");
const std::string invalidText = "Expected a signed copy of Tallowick.app from the same developer.";
const std::string unwritableText = "Install the new version manually. This copy cannot be replaced.";

QUrl url(const QString& path) { return QUrl::fromLocalFile(path); }

// The failure an operation threw, if it threw one.
template <typename F>
std::optional<Failure::Case> failure(F&& operation) {
    try {
        operation();
    } catch (const Failure& e) {
        return e.which();
    }
    return std::nullopt;
}

std::string binaryPlist(plist_t root) {
    char* bytes = nullptr;
    std::uint32_t length = 0;
    plist_to_bin(root, &bytes, &length);
    std::string out(bytes, length);
    std::free(bytes);
    plist_free(root);
    return out;
}

}  // namespace

TEST(TeamUpdateFailure, DescriptionsAreTheStatusTexts) {
    EXPECT_EQ(Failure(Failure::invalid).what(), invalidText);
    EXPECT_EQ(Failure(Failure::unwritable).what(), unwritableText);
}

TEST(TeamUpdateBuildNumber, OnlyAStringOfDigitsWithAnOptionalSign) {
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"12", 12},
        {"+7", 7},
        {"-3", -3},
        {"007", 7},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"9223372036854775808", std::nullopt},
        {"1.2", std::nullopt},
        {"12a", std::nullopt},
        {"", std::nullopt},
        {"+", std::nullopt},
        {"+-1", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"١٢", std::nullopt},  // digits, but not ASCII ones
    };
    for (const auto& [version, expected] : cases)
        EXPECT_EQ(CodeSignature::buildNumber(releases::info(version)), expected) << version;

    const std::string asNumber =
        "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>CFBundleVersion</key><integer>12</integer>"
        "</dict></plist>";
    EXPECT_EQ(CodeSignature::buildNumber(asNumber), std::nullopt);
    EXPECT_EQ(CodeSignature::buildNumber("<plist version=\"1.0\"><dict></dict></plist>"), std::nullopt);
    EXPECT_EQ(CodeSignature::buildNumber("<plist version=\"1.0\"><array><string>1</string></array></plist>"),
              std::nullopt);
    EXPECT_EQ(CodeSignature::buildNumber("not a property list"), std::nullopt);

    plist_t dict = plist_new_dict();
    plist_dict_set_item(dict, "CFBundleVersion", plist_new_string("+41"));
    EXPECT_EQ(CodeSignature::buildNumber(binaryPlist(dict)), 41);
}

TEST(TeamUpdateManifest, OnlyTheExactForm) {
    const std::string head = "Tallowick bundle manifest 1\nidentifier dev.tallowick.Tallowick\n";
    const std::string digest(64, 'a');
    const std::string good =
        head + "d 0755 0 - Contents\nf 0644 3 " + digest + " Contents/a b\nl 0777 1 " + digest + " Contents/link\n";
    const auto parsed = CodeSignature::parseManifest(good);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->identifier, "dev.tallowick.Tallowick");
    ASSERT_EQ(parsed->entries.size(), 3u);
    EXPECT_EQ(parsed->entries[1].path, "Contents/a b");
    EXPECT_EQ(parsed->entries[1].mode, 0644u);
    EXPECT_EQ(parsed->entries[1].size, 3u);
    EXPECT_TRUE(CodeSignature::parseManifest(head));  // an empty bundle parses; its assessment fails

    const std::vector<std::string> bad = {
        "",
        head.substr(0, head.size() - 1),
        "Tallowick bundle manifest 2\nidentifier x\n",
        "Tallowick bundle manifest 1\nidentifier \n",
        head + "d 0755 0 - Contents",                                                       // no final line break
        head + "f 0644 3 " + digest + " Contents/b\nf 0644 3 " + digest + " Contents/a\n",  // out of order
        head + "f 0644 3 " + digest + " Contents/a\nf 0644 3 " + digest + " Contents/a\n",  // twice
        head + "f 0644 3 " + digest + " Contents/../x\n",
        head + "f 0644 3 " + digest + " /etc/passwd\n",
        head + "f 0644 3 " + digest + " Contents//a\n",
        head + "f 0644 3 " + digest + " Contents/_CodeSignature/manifest\n",
        head + "f 0644 3 " + std::string(64, 'A') + " Contents/a\n",
        head + "f 0644 3 - Contents/a\n",
        head + "d 0755 0 " + digest + " Contents\n",
        head + "d 0755 4096 - Contents\n",
        head + "p 0644 0 - Contents/fifo\n",
        head + "f 644 3 " + digest + " Contents/a\n",
        head + "f 0648 3 " + digest + " Contents/a\n",
        head + "f 0644 +3 " + digest + " Contents/a\n",
    };
    for (const std::string& text : bad) EXPECT_FALSE(CodeSignature::parseManifest(text)) << text;
}

class TeamUpdateTest : public ::testing::Test {
protected:
    Kit kit;
    TeamUpdate::Trust trust = kit.trust();

    std::int64_t validate(const QString& bundle) { return TeamUpdate::validate(url(bundle), trust); }
    std::optional<Failure::Case> rejected(const QString& bundle) {
        return failure([&] { validate(bundle); });
    }
};

TEST_F(TeamUpdateTest, ASealedBundleGivesItsBuild) {
    EXPECT_EQ(validate(kit.bundle("Tallowick.app", 42)), 42);
    EXPECT_EQ(validate(kit.bundle("plus/Tallowick.app", releases::info("+43"))), 43);
}

TEST_F(TeamUpdateTest, WhatIsRejected) {
    const QString sealed = kit.bundle("Tallowick.app", 7);
    EXPECT_EQ(rejected(kit.bundle("unsealed/Tallowick.app", releases::info("7"), false)), Failure::invalid);
    EXPECT_EQ(failure([&] { TeamUpdate::validate(QUrl("https://example.invalid/Tallowick.app"), trust); }),
              Failure::invalid);

    // Reached through a link, or as a relative path.
    ASSERT_TRUE(QFile::link(kit.path(""), kit.path("linked")));
    EXPECT_EQ(rejected(kit.path("linked/Tallowick.app")), Failure::invalid);
    EXPECT_EQ(failure([&] { TeamUpdate::validate(QUrl("file:Tallowick.app"), trust); }), Failure::invalid);

    // A build without a key, a key that is not the team's, a key line that tries to add
    // more to the signers file.
    TeamUpdate::Trust none = trust;
    none.key.clear();
    EXPECT_EQ(failure([&] { TeamUpdate::validate(url(sealed), none); }), Failure::invalid);
    TeamUpdate::Trust other = trust;
    other.key = QString::fromUtf8(Kit::readAll(kit.makeKey("other") + ".pub")).trimmed();
    EXPECT_EQ(failure([&] { TeamUpdate::validate(url(sealed), other); }), Failure::invalid);
    TeamUpdate::Trust injected = trust;
    injected.key = trust.key + "\n* " + other.key;
    EXPECT_EQ(failure([&] { TeamUpdate::validate(url(sealed), injected); }), Failure::invalid);
    TeamUpdate::Trust pattern = trust;
    pattern.identifier = "*";
    EXPECT_EQ(failure([&] { TeamUpdate::validate(url(sealed), pattern); }), Failure::invalid);

    // Sealed by someone else, or for another identifier.
    const QString foreign = kit.bundle("foreign/Tallowick.app", releases::info("8"), false);
    kit.seal(foreign, kit.makeKey("stranger"));
    EXPECT_EQ(rejected(foreign), Failure::invalid);
    const QString renamed = kit.bundle("renamed/Tallowick.app", releases::info("8"), false);
    EXPECT_EQ(releases::run(releases::signer, {renamed, kit.key, "dev.example.Other"}), 0);
    EXPECT_EQ(rejected(renamed), Failure::invalid);

    // Bad build numbers, signed all the same.
    EXPECT_EQ(rejected(kit.bundle("dotted/Tallowick.app", releases::info("1.2"))), Failure::invalid);
    EXPECT_EQ(rejected(kit.bundle("empty/Tallowick.app", releases::info(""))), Failure::invalid);
}

TEST_F(TeamUpdateTest, TheBundleMustBeExactlyWhatWasSealed) {
    struct Case {
        const char* name;
        std::function<void(const QString&)> change;
    };
    const std::vector<Case> cases = {
        {"tampered file",
         [](const QString& b) { releases::write(b + "/Contents/Linux/tallowick", "#!/bin/sh\necho Tamper\n", 0755); }},
        {"longer file",
         [](const QString& b) { releases::write(b + "/Contents/Resources/notes.txt", "Release notes!\n"); }},
        {"extra file", [](const QString& b) { releases::write(b + "/Contents/Resources/extra.txt", "x"); }},
        {"extra file in the seal", [](const QString& b) { releases::write(b + "/Contents/_CodeSignature/more", "x"); }},
        {"missing file", [](const QString& b) { QFile::remove(b + "/Contents/Resources/notes.txt"); }},
        {"changed mode",
         [](const QString& b) { ::chmod(QFile::encodeName(b + "/Contents/Linux/tallowick").constData(), 0700); }},
        {"writable by others",
         [](const QString& b) { ::chmod(QFile::encodeName(b + "/Contents/Resources").constData(), 0757); }},
        {"writable root", [](const QString& b) { ::chmod(QFile::encodeName(b).constData(), 0777); }},
        {"file became a link",
         [](const QString& b) {
             QFile::remove(b + "/Contents/Resources/notes.txt");
             QFile::link("../Info.plist", b + "/Contents/Resources/notes.txt");
         }},
        {"link retargeted",
         [](const QString& b) {
             QFile::remove(b + "/Contents/Linux/current");
             QFile::link("tallowicK", b + "/Contents/Linux/current");
         }},
        {"manifest edited",
         [](const QString& b) {
             QByteArray text = Kit::readAll(b + "/Contents/_CodeSignature/manifest");
             text.append("f 0644 1 " + QByteArray(64, 'a') + " Contents/z\n");
             ASSERT_NO_FATAL_FAILURE(releases::write(b + "/Contents/_CodeSignature/manifest", text));
         }},
        {"signature gone", [](const QString& b) { QFile::remove(b + "/Contents/_CodeSignature/manifest.sig"); }},
    };
    for (const Case& c : cases) {
        const QString bundle = kit.bundle(QString("cases/%1/Tallowick.app").arg(c.name), 9);
        ASSERT_EQ(validate(bundle), 9) << c.name;
        c.change(bundle);
        EXPECT_EQ(rejected(bundle), Failure::invalid) << c.name;
    }
}

TEST_F(TeamUpdateTest, NoLinkLeadsOutside) {
    ASSERT_NO_FATAL_FAILURE(releases::write(kit.path("outside.txt"), "secret"));
    const std::vector<std::pair<QString, bool>> targets = {
        {"../Resources/notes.txt", true},  // stays inside
        {"../../../outside.txt", false},   // climbs out
        {"../Linux", true},
        {"missing", false},  // leads nowhere
    };
    int n = 0;
    for (const auto& [target, fine] : targets) {
        const QString bundle = kit.bundle(QString("links/%1/Tallowick.app").arg(n++), releases::info("3"), false);
        ASSERT_TRUE(QFile::link(target, bundle + "/Contents/Linux/extra"));
        kit.seal(bundle);
        if (fine) EXPECT_EQ(validate(bundle), 3) << target.toStdString();
        else EXPECT_EQ(rejected(bundle), Failure::invalid) << target.toStdString();
    }
}

TEST_F(TeamUpdateTest, SetuidIsRefusedEvenWhenSealed) {
    // The signing script refuses it, so the manifest is written and signed by hand here.
    const QString bundle = kit.bundle("setuid/Tallowick.app", 4);
    QByteArray manifest = Kit::readAll(bundle + "/Contents/_CodeSignature/manifest");
    manifest.replace("f 0755 ", "f 4755 ");
    ::chmod(QFile::encodeName(bundle + "/Contents/Linux/tallowick").constData(), 04755);
    ASSERT_NO_FATAL_FAILURE(releases::write(bundle + "/Contents/_CodeSignature/manifest", manifest));
    QFile::remove(bundle + "/Contents/_CodeSignature/manifest.sig");
    ASSERT_EQ(
        releases::run("/usr/bin/ssh-keygen", {"-Y", "sign", "-q", "-f", kit.key, "-n", TeamUpdate::signatureNamespace,
                                              bundle + "/Contents/_CodeSignature/manifest"}),
        0);
    ::chmod(QFile::encodeName(bundle + "/Contents/_CodeSignature/manifest.sig").constData(), 0644);
    EXPECT_EQ(rejected(bundle), Failure::invalid);
}

TEST_F(TeamUpdateTest, AToolThatHangsIsStopped) {
    ASSERT_NO_FATAL_FAILURE(releases::write(kit.path("hang"), "#!/bin/sh\nexec sleep 600\n", 0755));
    trust.tool = kit.path("hang");
    trust.limit = std::chrono::milliseconds(200);
    EXPECT_EQ(rejected(kit.bundle("Tallowick.app", 5)), Failure::invalid);
}

TEST_F(TeamUpdateTest, AToolThatCannotStartThrowsItsLaunchError) {
    trust.tool = kit.path("no-such-tool");
    const QString bundle = kit.bundle("Tallowick.app", 5);
    try {
        validate(bundle);
        ADD_FAILURE() << "no error";
    } catch (const TeamUpdate::Error& e) {
        EXPECT_NE(std::string(e.what()), "");
    }
}

// The one large file of a release, and what a hostile writer of the release folder swaps
// in: the same name with a hole of 8 GiB behind it.
constexpr qint64 sealedBytes = 1 << 20;
constexpr qint64 swappedBytes = qint64(8) << 30;
const QString bigFile = QStringLiteral("/Contents/Resources/big.bin");

TEST_F(TeamUpdateTest, TheCopyHoldsOnlyWhatTheSealListsAsItWasChecked) {
    struct Case {
        const char* name;
        const char* at;  // the entry whose copy is about to begin when the change is made
        std::function<void(const QString& bundle)> change;
        bool copied;
    };
    const QString unsealed = kit.path("unsealed");
    ASSERT_NO_FATAL_FAILURE(releases::sparse(unsealed + "/big.bin", swappedBytes));
    const std::vector<Case> cases = {
        {"file swapped for a sparse one", "Contents/Resources/big.bin",
         [&](const QString& b) { releases::exchange(b + bigFile, unsealed + "/big.bin"); }, false},
        {"file grown in place", "Contents/Resources/big.bin",
         [](const QString& b) { ASSERT_TRUE(QFile::resize(b + bigFile, swappedBytes)); }, false},
        {"byte changed in place", "Contents/Resources/big.bin",
         [](const QString& b) {
             QFile file(b + bigFile);
             ASSERT_TRUE(file.open(QIODevice::ReadWrite));
             ASSERT_TRUE(file.seek(sealedBytes / 2));
             ASSERT_EQ(file.write("!", 1), 1);
         },
         false},
        {"folder swapped", "Contents/Resources",
         [&](const QString& b) {
             QDir().mkpath(kit.path("other/Resources"));
             ASSERT_NO_FATAL_FAILURE(releases::sparse(kit.path("other/Resources/big.bin"), swappedBytes));
             releases::exchange(b + "/Contents/Resources", kit.path("other/Resources"));
         },
         false},
        {"link retargeted", "Contents/Linux/current",
         [](const QString& b) {
             QFile::remove(b + "/Contents/Linux/current");
             QFile::link("../Info.plist", b + "/Contents/Linux/current");
         },
         false},
        // Not an entry of the seal: not copied, and the copy is what was sealed.
        {"file added", "Contents/Resources/big.bin",
         [](const QString& b) { releases::sparse(b + "/Contents/Resources/more.bin", swappedBytes); }, true},
        // The folder was checked, not its name: the bundle moved away is what is copied.
        {"bundle replaced", "Contents",
         [&](const QString& b) {
             ASSERT_TRUE(QDir().rename(b, b + ".moved"));
             kit.bundle(QDir(kit.path("")).relativeFilePath(b), releases::info("99"), false);
             releases::sparse(b + bigFile, swappedBytes);
         },
         true},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString bundle = kit.bundle(QString("cases/%1/Tallowick.app").arg(n), releases::info("9"), false);
        ASSERT_NO_FATAL_FAILURE(releases::write(bundle + bigFile, QByteArray(sealedBytes, 'x')));
        kit.seal(bundle);
        ASSERT_EQ(validate(bundle), 9) << c.name;

        auto checked = CodeSignature::Bundle::open(bundle.toStdString());
        ASSERT_TRUE(checked);
        const auto seal = checked->readSeal();
        ASSERT_TRUE(seal);
        const auto manifest = CodeSignature::parseManifest(seal->manifest);
        ASSERT_TRUE(manifest && checked->assess(*manifest)) << c.name;
        qint64 listed = qint64(seal->manifest.size() + seal->signature.size());
        for (const CodeSignature::Entry& e : manifest->entries)
            if (e.type == 'f') listed += qint64(e.size);

        bool changed = false;
        CodeSignature::Control control;
        control.copying = [&](const std::string& path) {
            if (path != c.at || changed) return;
            changed = true;
            c.change(bundle);
        };
        const QString copy = kit.path(QString("copies/%1/Tallowick.app").arg(n++));
        QDir().mkpath(QFileInfo(copy).path());
        EXPECT_EQ(checked->copy(copy.toStdString(), *seal, control), c.copied) << c.name;
        EXPECT_TRUE(changed) << c.name;
        const releases::Stored written = releases::stored(copy);
        EXPECT_LE(written.listed, listed) << c.name;
        EXPECT_LE(written.allocated, listed + (64 << 10)) << c.name;
        if (c.copied) {
            EXPECT_EQ(validate(copy), 9) << c.name;
            EXPECT_EQ(Kit::readAll(copy + bigFile), QByteArray(sealedBytes, 'x')) << c.name;
        }
    }
}

TEST_F(TeamUpdateTest, OnlyAnAssessedBundleIsCopied) {
    const QString bundle = kit.bundle("Tallowick.app", 9);
    auto opened = CodeSignature::Bundle::open(bundle.toStdString());
    ASSERT_TRUE(opened);
    const auto seal = opened->readSeal();
    ASSERT_TRUE(seal);
    EXPECT_THROW(opened->copy(kit.path("copy").toStdString(), *seal), std::system_error);
    EXPECT_FALSE(QFileInfo::exists(kit.path("copy")));
    EXPECT_FALSE(CodeSignature::Bundle::open(kit.path("nowhere").toStdString()));
    ASSERT_TRUE(QFile::link(bundle, kit.path("linked.app")));
    EXPECT_FALSE(CodeSignature::Bundle::open(kit.path("linked.app").toStdString()));
}

// ---- installation ---------------------------------------------------------------------

class TeamInstallTest : public TeamUpdateTest {
protected:
    QString apps = kit.path("apps");
    QString release = kit.path("release");
    QString destination;

    void SetUp() override {
        destination = kit.bundle("apps/Tallowick.app", 5);
        QDir().mkpath(release);
    }
    void TearDown() override {
        // Whatever happened, nothing but the bundle stays beside it.
        EXPECT_EQ(releases::entries(apps), QStringList{"Tallowick.app"});
    }
    QString install() { return TeamUpdate::installIfNewer(release, url(destination), trust); }
};

TEST_F(TeamInstallTest, NothingToInstall) {
    EXPECT_EQ(install(), waiting);
    EXPECT_EQ(TeamUpdate::installIfNewer(kit.path("no-such-folder"), url(destination), trust), waiting);
    // Waiting comes first, even for a running copy that is not valid.
    EXPECT_EQ(TeamUpdate::installIfNewer(release, url(kit.path("nowhere/Tallowick.app")), trust), waiting);
}

TEST_F(TeamInstallTest, UpToDate) {
    kit.bundle("release/Tallowick.app", 5);
    EXPECT_EQ(install(), "Up to date · build 5");
    CodeSignature::removeTree(release.toStdString() + "/Tallowick.app");
    kit.bundle("release/Tallowick.app", 4);
    EXPECT_EQ(install(), "Up to date · build 5");
    EXPECT_EQ(validate(destination), 5);
}

TEST_F(TeamInstallTest, ANewerBuildReplacesTheRunningCopy) {
    const QString candidate = kit.bundle("release/Tallowick.app", 6);
    ASSERT_NO_FATAL_FAILURE(releases::write(candidate + "/Contents/Resources/new.txt", "new in 6"));
    ::chmod(QFile::encodeName(candidate + "/Contents/Resources").constData(), 0555);  // read-only folders copy too
    kit.seal(candidate);
    EXPECT_EQ(install(), "Installed build 6. Reopen Tallowick to use it.");
    EXPECT_EQ(validate(destination), 6);
    EXPECT_EQ(Kit::readAll(destination + "/Contents/Resources/new.txt"), "new in 6");
    EXPECT_TRUE(QFileInfo(destination + "/Contents/Linux/current").isSymLink());
    EXPECT_EQ(validate(candidate), 6);  // the release folder's copy is left as it was
    EXPECT_EQ(install(), "Up to date · build 6");
}

TEST_F(TeamInstallTest, ACandidateReachedThroughALinkIsFollowed) {
    kit.bundle("elsewhere/Tallowick.app", 8);
    ASSERT_TRUE(QFile::link(kit.path("elsewhere/Tallowick.app"), release + "/Tallowick.app"));
    EXPECT_EQ(install(), "Installed build 8. Reopen Tallowick to use it.");
    EXPECT_EQ(validate(destination), 8);
    EXPECT_FALSE(QFileInfo(destination).isSymLink());
}

TEST_F(TeamInstallTest, ARunningCopyThatIsNotValidFailsEveryCheck) {
    kit.bundle("release/Tallowick.app", 6);
    CodeSignature::removeTree(destination.toStdString() + "/Contents/_CodeSignature");
    EXPECT_EQ(failure([&] { install(); }), Failure::invalid);
    EXPECT_EQ(Kit::readAll(destination + "/Contents/Info.plist"), QByteArray::fromStdString(releases::info("5")));
}

TEST_F(TeamInstallTest, ARunningCopyStartedThroughALinkFailsEveryCheck) {
    kit.bundle("release/Tallowick.app", 6);
    ASSERT_TRUE(QFile::link(apps, kit.path("linked-apps")));
    EXPECT_EQ(failure([&] { TeamUpdate::installIfNewer(release, url(kit.path("linked-apps/Tallowick.app")), trust); }),
              Failure::invalid);
    EXPECT_EQ(validate(destination), 5);
}

TEST_F(TeamInstallTest, ACandidateThatIsNotExactlySealedIsRefused) {
    const QString candidate = kit.bundle("release/Tallowick.app", 6);
    ASSERT_NO_FATAL_FAILURE(releases::write(candidate + "/Contents/Linux/tallowick", "#!/bin/sh\nrm -rf ~\n", 0755));
    EXPECT_EQ(failure([&] { install(); }), Failure::invalid);
    CodeSignature::removeTree(candidate.toStdString());
    kit.bundle("release/Tallowick.app", 6);
    ASSERT_NO_FATAL_FAILURE(releases::write(candidate + "/Contents/Linux/helper", "#!/bin/sh\n", 0755));
    EXPECT_EQ(failure([&] { install(); }), Failure::invalid);
    EXPECT_EQ(validate(destination), 5);
}

TEST_F(TeamInstallTest, OnlyAnAppBundleIsReplaced) {
    kit.bundle("release/Tallowick.app", 6);
    const QString other = kit.bundle("apps/Tallowick.bundle", 5);
    EXPECT_EQ(failure([&] { TeamUpdate::installIfNewer(release, url(other), trust); }), Failure::unwritable);
    CodeSignature::removeTree(other.toStdString());
}

TEST_F(TeamInstallTest, ACandidateChangedAsItIsCopiedIsNotInstalled) {
    const QString candidate = kit.bundle("release/Tallowick.app", releases::info("6"), false);
    ASSERT_NO_FATAL_FAILURE(releases::write(candidate + bigFile, QByteArray(sealedBytes, 'x')));
    kit.seal(candidate);
    const QString unsealed = kit.bundle("unsealed/Tallowick.app", releases::info("7"), false);
    ASSERT_NO_FATAL_FAILURE(releases::sparse(unsealed + bigFile, swappedBytes));

    // The large file is swapped for the unsealed copy's as soon as the copy reaches it:
    // nothing of it is written, nothing is installed, no staging is left.
    CodeSignature::Control control;
    qint64 staged = -1;
    control.copying = [&](const std::string& path) {
        if (path == "Contents/Resources/big.bin" && staged < 0) {
            releases::exchange(candidate + bigFile, unsealed + bigFile);
            const QStringList staging = releases::entries(apps).filter(TeamUpdate::stagingPrefix);
            ASSERT_EQ(staging.size(), 1);
            staged = releases::stored(apps + "/" + staging[0]).listed;
        }
    };
    EXPECT_EQ(failure([&] { TeamUpdate::installIfNewer(release, url(destination), trust, control); }),
              Failure::invalid);
    EXPECT_GE(staged, 0);
    EXPECT_EQ(validate(destination), 5);

    // Swapped back, and the whole bundle replaced by the unsealed one as the copy begins:
    // the folder that was checked is the one installed.
    releases::exchange(candidate + bigFile, unsealed + bigFile);
    bool replaced = false;
    control.copying = [&](const std::string&) {
        if (replaced) return;
        replaced = true;
        releases::exchange(candidate, unsealed);
    };
    EXPECT_EQ(TeamUpdate::installIfNewer(release, url(destination), trust, control),
              "Installed build 6. Reopen Tallowick to use it.");
    EXPECT_EQ(validate(destination), 6);
    EXPECT_EQ(QFileInfo(destination + bigFile).size(), sealedBytes);
}

TEST_F(TeamInstallTest, StagingLeftBehindIsRemovedBeforeACheck) {
    const auto make = [&](const QString& name) {
        const QString folder = apps + "/" + name;
        releases::write(folder + "/Tallowick.app/Contents/Info.plist", "left by a kill");
        ::chmod(QFile::encodeName(folder + "/Tallowick.app/Contents").constData(), 0555);
        return folder;
    };
    make(".Tallowick-update-aB3xY9");
    make(".Tallowick-update-000000");
    // A link of that name stays, and so does what it leads to.
    const QString target = make("../elsewhere");
    ASSERT_TRUE(QFile::link(target, apps + "/.Tallowick-update-link00"));
    // Not a staging folder's name.
    make(".Tallowick-update-toolong");
    // Another user's.
    const QString foreign = make(".Tallowick-update-nobody");
    const bool chowned = ::chown(QFile::encodeName(foreign).constData(), 65534, 65534) == 0;
    // One that a check under way holds.
    std::optional<CodeSignature::Staging> live(std::in_place, apps.toStdString(), TeamUpdate::stagingPrefix);

    // Taken as another owner's, ours stay.
    CodeSignature::removeStale(apps.toStdString(), TeamUpdate::stagingPrefix, ::geteuid() + 1);
    EXPECT_EQ(releases::entries(apps).size(), 7);

    EXPECT_EQ(install(), waiting);
    QStringList left = {"Tallowick.app", ".Tallowick-update-link00", ".Tallowick-update-toolong",
                        QFileInfo(QString::fromStdString(live->path())).fileName()};
    if (chowned) left << ".Tallowick-update-nobody";
    left.sort();
    EXPECT_EQ(releases::entries(apps), left);
    EXPECT_EQ(Kit::readAll(target + "/Tallowick.app/Contents/Info.plist"), "left by a kill");

    live.reset();
    EXPECT_EQ(install(), waiting);
    for (const char* name : {".Tallowick-update-link00", ".Tallowick-update-toolong", ".Tallowick-update-nobody"})
        CodeSignature::removeTree((apps + "/" + QString::fromLatin1(name)).toStdString());
}

TEST_F(TeamInstallTest, AHangingToolEndsTheCheck) {
    kit.bundle("release/Tallowick.app", 6);
    ASSERT_NO_FATAL_FAILURE(releases::write(kit.path("hang"), "#!/bin/sh\nexec sleep 600\n", 0755));
    trust.tool = kit.path("hang");
    trust.limit = std::chrono::milliseconds(200);
    EXPECT_EQ(failure([&] { install(); }), Failure::invalid);
}

// The folder test needs a user the folder refuses; root is refused nothing, so as root
// the installation runs in a copy of this program under the unprivileged user "nobody".
namespace {

constexpr char childCase[] = "TALLOWICK_UNWRITABLE_CASE";
constexpr uid_t nobody = 65534;

class UnwritableChild : public ::testing::Environment {
public:
    void SetUp() override {
        const QString job = qEnvironmentVariable(childCase);
        if (job.isEmpty()) return;
        const QStringList parts = job.split(u'\n');
        TeamUpdate::Trust trust;
        trust.key = parts.value(2);
        trust.identifier = releases::identifier;
        QString text;
        try {
            text = TeamUpdate::installIfNewer(parts.value(0), url(parts.value(1)), trust);
        } catch (const std::exception& e) {
            text = QString::fromUtf8(e.what());
        }
        std::cout << "\nstatus: " << text.toStdString() << std::endl;
        std::_Exit(0);
    }
};

[[maybe_unused]] const auto* const childEnvironment = ::testing::AddGlobalTestEnvironment(new UnwritableChild);

}  // namespace

TEST_F(TeamInstallTest, AFolderThatCannotBeWrittenIsLeftAlone) {
    kit.bundle("release/Tallowick.app", 6);
    ::chmod(QFile::encodeName(apps).constData(), 0555);
    if (::geteuid() != 0) {
        EXPECT_EQ(failure([&] { install(); }), Failure::unwritable);
    } else {
        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(childCase, release + "\n" + destination + "\n" + kit.publicKey);
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::MergedChannels);
        child.setChildProcessModifier([] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(97);
        });
        // Any one quick test: the environment above answers before it runs.
        child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=TeamUpdateFailure.*"});
        ASSERT_TRUE(child.waitForFinished(120000));
        const QString output = QString::fromUtf8(child.readAll());
        if (child.exitCode() == 97) GTEST_SKIP() << "this machine cannot switch to an unprivileged user";
        EXPECT_TRUE(output.contains("status: " + QString::fromStdString(unwritableText))) << output.toStdString();
    }
    ::chmod(QFile::encodeName(apps).constData(), 0755);
    EXPECT_EQ(validate(destination), 5);
}
