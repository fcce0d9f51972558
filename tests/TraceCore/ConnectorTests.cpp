/*
 * Builds throwaway Laravel-shaped folders, runs the installer's connect, disconnect and upgrade on
 * them, and compares the resulting bytes, permissions and error texts with exact expectations. A
 * replaced openat lets a test change the provider list between two steps of the installer. Later
 * tests describe an action as a lambda and run it through runAs, in this process or in a forked
 * child with another user or its own mounts; the child's result comes back over a pipe, and its
 * effects are checked on disk. Cases that the machine cannot set up end in a skip instead of a
 * failure.
 */
#include "TraceCore/Connector.hpp"

#include <dlfcn.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "ScratchFolder.hpp"

namespace {

// Another program's edit at the moment the installer opens the provider list for the
// n-th time: the compare-and-write must notice it.
struct ListEdit {
    // Opens of the list that go through untouched first. With 1, the first open finds 1, lowers it
    // to 0 and passes; the second finds 0 and runs the edit just before the file is really opened.
    int opensBefore = 0;
    // Runs inside the installer's call, so whatever it captures by reference must still be alive
    // at that point.
    std::function<void()> edit;
};
// Null means that openat acts normally. It points at a local of the running test, so each test
// sets it back to null before that local goes away.
ListEdit* pendingEdit = nullptr;

}  // namespace

// The installer's own openat calls resolve to this definition in the test program, so a
// test can act between two of its steps. Everything else passes straight through.
extern "C" int openat(int folder, const char* path, int flags, ...) {
    using Real = int (*)(int, const char*, int, ...);
    // RTLD_NEXT looks past this definition to the following one in the search order, the C
    // library's. A plain call by name would come straight back here and recurse without end. The
    // static keeps the lookup to the first call.
    static const auto real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "openat"));
    mode_t mode = 0;
    // The mode argument exists just for calls that may create a file; reading it otherwise would
    // fetch an argument that was not passed. O_TMPFILE shares a bit with O_DIRECTORY, so it needs
    // the comparison with the whole mask: a nonzero test would also match a plain folder open.
    if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
        va_list arguments;
        va_start(arguments, flags);
        mode = va_arg(arguments, mode_t);
        va_end(arguments);
    }
    // The order of the conditions matters: the counter goes down just for opens whose path is
    // exactly this bare file name, relative to a folder descriptor. Opens of other names leave it
    // alone.
    if (pendingEdit != nullptr && std::strcmp(path, "providers.php") == 0 && pendingEdit->opensBefore-- == 0) {
        // The hook is disarmed before the edit runs, because the edit writes the same list and
        // must not trigger itself again.
        const auto edit = std::exchange(pendingEdit, nullptr)->edit;
        edit();
    }
    return real(folder, path, flags, mode);
}

namespace {

using TraceCore::Connector;
using TraceCoreTests::ScratchFolder;
namespace fs = std::filesystem;

constexpr std::string_view laravelList = "<?php\n\nreturn [\n    App\\Providers\\AppServiceProvider::class,\n];\n";
// The list after connecting: the new line stands directly before the closing bracket, indented by
// four spaces and with a leading backslash. Tests compare against these exact bytes, so spacing
// counts.
constexpr std::string_view connectedList =
    "<?php\n\nreturn [\n    App\\Providers\\AppServiceProvider::class,\n"
    "    \\App\\Providers\\TallowickServiceProvider::class,\n];\n";
// The connector gets these bytes as the provider to install. The previous version differs in its
// comment line alone, which is enough to tell an old provider from the current one byte by byte.
const std::string templateBytes = "<?php\n\nnamespace App\\Providers;\n// the current provider\n";
const std::string previousBytes = "<?php\n\nnamespace App\\Providers;\n// the previous provider\n";

// The refusal texts are compared in full, so a change of wording in the installer has to be made
// here as well.
constexpr std::string_view notLaravel =
    "Choose a Laravel project with artisan, bootstrap/providers.php and app/Providers.";
constexpr std::string_view cached =
    "Configuration is cached. Run php artisan config:clear in this project, then select it again.";
constexpr std::string_view links = "This project uses symbolic links. Register the provider manually.";
constexpr std::string_view alreadyThere = "A Tallowick provider already exists. No files were changed.";
constexpr std::string_view customFormat = "The provider list uses a custom format. Register the provider manually.";
constexpr std::string_view changedMeanwhile = "The provider list changed during setup. Try again.";
constexpr std::string_view edited =
    "The provider or its registration changed. To preserve your edits, remove it manually.";
constexpr std::string_view localChanges = "Provider has local changes. Update it manually.";

constexpr std::string_view listPath = "bootstrap/providers.php";
constexpr std::string_view providerPath = "app/Providers/TallowickServiceProvider.php";

// Reads in binary so that line endings and invalid bytes come back unchanged. A file that cannot
// be opened gives an empty string, the same as an empty file; where that difference matters, test
// for presence separately.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A Laravel-shaped project folder as `laravel new` leaves it.
struct Project : ScratchFolder {
    explicit Project(std::string_view list = laravelList) {
        write("artisan", "#!/usr/bin/env php\n<?php\n");
        write(listPath, list);
        folder("app/Providers");
    }
    std::string list() const { return contents(*this / listPath); }
    std::string provider() const { return contents(*this / providerPath); }
    // symlink_status looks at the entry itself, so a dangling link in the provider's place counts
    // as present, where fs::exists would report nothing there.
    bool hasProvider() const { return fs::symlink_status(*this / providerPath).type() != fs::file_type::not_found; }
    // Builds a new connector on each call, and with it repeats the checks of the project folder. A
    // test that wants the folder to change after those checks keeps one connector instead.
    Connector connector() const { return Connector(path(), templateBytes); }
};

// Returns the reason of a refusal, or a marker that matches none of the expected texts when the
// action succeeds. Other exceptions pass through and fail the test, so a file error cannot be
// mistaken for a refusal.
template <typename Action>
std::string refusal(Action&& action) {
    try {
        action();
    } catch (const Connector::Issue& issue) {
        EXPECT_STREQ(issue.what(), issue.reason().c_str());
        return issue.reason();
    }
    return "(no refusal)";
}

// The counterpart of refusal for errors of the file system. A refusal is caught first and returned
// inside a "(refused: ...)" wrapper, which shows in the failure output that the wrong kind of
// error came.
template <typename Action>
std::string fileError(Action&& action) {
    try {
        action();
    } catch (const Connector::Issue& issue) {
        return std::string("(refused: ") + issue.what() + ")";
    } catch (const std::system_error& failure) {
        return failure.what();
    }
    return "(no error)";
}

// The cached configuration is present in all the folder cases, so the first three also fix the
// order of the checks: a missing part of the project is reported ahead of the cache. The last case
// removes nothing and is left with the cache as its one obstacle.
TEST(Connector, RefusesFoldersThatAreNoLaravelProject) {
    struct Case {
        const char* missing;
        std::string_view reason;
    };
    for (const Case& c : {Case{"artisan", notLaravel}, Case{"bootstrap/providers.php", notLaravel},
                          Case{"app/Providers", notLaravel}, Case{"", cached}}) {
        SCOPED_TRACE(c.missing);
        Project project;
        project.write("bootstrap/cache/config.php", "<?php return [];\n");
        // remove_all takes files and folders alike, which the mixed list of cases needs. The empty
        // name has to be left out, since it would stand for the project folder itself.
        if (*c.missing != '\0') fs::remove_all(project / c.missing);
        EXPECT_EQ(refusal([&] { (void)project.connector(); }), c.reason);
    }
    EXPECT_EQ(refusal([] { (void)Connector(fs::path(), templateBytes); }), notLaravel);
}

// Here artisan is a folder, and the project is still accepted: the entry has to exist, but its
// type is not checked. The paths are compared with ones built from the project folder, and a fresh
// project reports no provider at all.
TEST(Connector, AcceptsAnyKindOfArtisanEntryAndBuildsItsPaths) {
    Project project;
    fs::remove(project / "artisan");
    project.folder("artisan");
    const Connector connector = project.connector();
    EXPECT_EQ(connector.folder(), project.path());
    EXPECT_EQ(connector.registration(), project / listPath);
    EXPECT_EQ(connector.provider(), project / providerPath);
    EXPECT_EQ(connector.templateBytes(), templateBytes);
    EXPECT_FALSE(connector.installed());
    EXPECT_FALSE(connector.existing().has_value());
}

TEST(Connector, ConnectsAndDisconnectsLeavingTheListAsItWas) {
    Project project;
    // Mode 0640 is chosen to differ from the 0600 or 0644 that a newly created file usually gets,
    // so permissions that were not carried over would show up.
    fs::permissions(project / listPath, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    const Connector connector = project.connector();

    connector.connect();
    EXPECT_EQ(project.list(), connectedList);
    EXPECT_EQ(project.provider(), templateBytes);
    EXPECT_TRUE(connector.installed());
    EXPECT_EQ(connector.existing(), templateBytes);
    // Written by rename from a temporary file, which keeps the list's permissions.
    EXPECT_EQ(fs::status(project / listPath).permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // The bootstrap folder holds just the list in this project, so a count of one proves that
    // nothing else was left there, whatever name a temporary file may have had.
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(project / "bootstrap")) ++entries;
    EXPECT_EQ(entries, 1u) << "no temporary file stays behind";

    connector.disconnect();
    EXPECT_EQ(project.list(), laravelList);
    EXPECT_FALSE(project.hasProvider());
    EXPECT_FALSE(connector.installed());
}

// The line goes directly before the closing bracket, and with nothing between the brackets it
// therefore lands on the same line as the opening one. Disconnecting takes out exactly the
// inserted bytes, which is why the original one-line form comes back.
TEST(Connector, PutsTheLineInsideAnEmptyList) {
    const std::string_view empty = "<?php\n\nreturn [];\n";
    Project project(empty);
    const Connector connector = project.connector();
    connector.connect();
    EXPECT_EQ(project.list(), "<?php\n\nreturn [    \\App\\Providers\\TallowickServiceProvider::class,\n];\n");
    EXPECT_TRUE(connector.installed());
    connector.disconnect();
    EXPECT_EQ(project.list(), empty);
}

// What counts is the last return with its list of class names, each followed by a comma. Code,
// comments and other returns ahead of it are allowed, as is white space before a comma, after the
// closing bracket, or none after the word return.
TEST(Connector, AcceptsPlainListsWithAnyPreamble) {
    for (const std::string_view list : {
             std::string_view("<?php\n\nuse App\\Providers;\n// comment\nreturn [\\Foo\\Bar::class,Baz::class ,\n];"),
             std::string_view("<?php\nif ($x) { return [Other::class, 'x']; }\nreturn [\n  A::class,\n];\n\n\t"),
             std::string_view("<?php return[_A\\B1::class,];"),
         }) {
        SCOPED_TRACE(list);
        Project project(list);
        project.connector().connect();
        std::string expected(list);
        // rfind picks the last closing bracket. The second list has an earlier "];" inside its if
        // block, and a search from the front would expect the line there.
        expected.insert(expected.rfind("];"), Connector::line);
        EXPECT_EQ(project.list(), expected);
    }
}

// Each list breaks the accepted form in one way: no comma after the last entry, a comment behind
// an entry, quoted names, a spread, text after the list, a second return, the array() form, a
// longer word than return, or no content. The refusal has to come before the provider file is
// written, hence the check that none exists.
TEST(Connector, RefusesListsOfAnyOtherShapeAndChangesNothing) {
    for (const std::string_view list : {
             std::string_view("<?php\nreturn [\n    App\\Providers\\AppServiceProvider::class\n];\n"),
             std::string_view("<?php\nreturn [\n    App\\Providers\\AppServiceProvider::class, // app\n];\n"),
             std::string_view("<?php\nreturn [\n    'App\\Providers\\AppServiceProvider',\n];\n"),
             std::string_view("<?php\nreturn [\n    ...$providers,\n];\n"),
             std::string_view("<?php\nreturn [\n    A::class,\n];\n// done\n"),
             std::string_view("<?php\nreturn [\n    A::class,\n];\nreturn array_merge($a, [\n    B::class,\n]);\n"),
             std::string_view("<?php\nreturn array(\n    A::class,\n);\n"),
             std::string_view("<?php\nreturned [\n    A::class,\n];\n"),
             std::string_view(""),
         }) {
        SCOPED_TRACE(list);
        Project project(list);
        EXPECT_EQ(refusal([&] { project.connector().connect(); }), customFormat);
        EXPECT_EQ(project.list(), list);
        EXPECT_FALSE(project.hasProvider());
    }
}

// The bare class name anywhere in the list is enough to refuse, be it in a comment or under
// another namespace. So is a file in the provider's place, whatever it contains, even if the list
// does not mention it.
TEST(Connector, RefusesWhenTheProviderIsAlreadyThereInAnyForm) {
    const std::string mentioned[] = {
        "<?php\n// TallowickServiceProvider was here\nreturn [\n    A::class,\n];\n",
        "<?php\nreturn [\n    Vendor\\Tallowick\\TallowickServiceProvider::class,\n];\n",
        std::string(connectedList),
    };
    for (const auto& list : mentioned) {
        SCOPED_TRACE(list);
        Project project(list);
        EXPECT_EQ(refusal([&] { project.connector().connect(); }), alreadyThere);
        EXPECT_EQ(project.list(), list);
        EXPECT_FALSE(project.hasProvider());
    }

    Project withFile;
    withFile.write(providerPath, "<?php // mine\n");
    EXPECT_EQ(refusal([&] { withFile.connector().connect(); }), alreadyThere);
    EXPECT_EQ(withFile.provider(), "<?php // mine\n");
    EXPECT_EQ(withFile.list(), laravelList);

    // Even a dangling link in the provider's place is never written through.
    Project withLink;
    fs::create_symlink(withLink / "elsewhere.php", withLink / providerPath);
    // The refusal comes from building the connector; connect is not reached. A regular file in the
    // same place passes that stage and is refused by connect.
    EXPECT_EQ(refusal([&] { withLink.connector(); }), links);
}

// The registration is recognised by its exact bytes, with four spaces of indentation. With 2
// spaces, a tab or 8 spaces the line is not taken as the installer's own, so installed says no and
// disconnect declines, while the class name still makes connect refuse. A project in this state is
// left to the user by both.
TEST(Connector, RegistrationWithOtherIndentationIsNotTheInstallers) {
    for (const std::string_view indent : {"  ", "\t", "        "}) {
        SCOPED_TRACE(testing::Message() << "indent of " << indent.size());
        const std::string list =
            "<?php\nreturn [\n" + std::string(indent) + "\\App\\Providers\\TallowickServiceProvider::class,\n];\n";
        Project project(list);
        project.write(providerPath, templateBytes);
        const Connector connector = project.connector();
        EXPECT_FALSE(connector.installed());
        EXPECT_EQ(refusal([&] { connector.connect(); }), alreadyThere);
        EXPECT_EQ(refusal([&] { connector.disconnect(); }), edited);
        EXPECT_EQ(project.list(), list);
        EXPECT_EQ(project.provider(), templateBytes);
    }
}

TEST(Connector, DisconnectKeepsEditsOfTheUser) {
    {
        Project project(connectedList);
        // One added line makes the file differ from the template. Disconnect then leaves the
        // registration in place too, because taking out just one of the two would leave a
        // half-connected project.
        project.write(providerPath, templateBytes + "// my tweak\n");
        EXPECT_EQ(refusal([&] { project.connector().disconnect(); }), edited);
        EXPECT_EQ(project.list(), connectedList);
        EXPECT_EQ(project.provider(), templateBytes + "// my tweak\n");
    }
    {
        // The class name now occurs twice. The exact line is there, so installed is true, but
        // disconnect refuses since removing that line would leave the other mention behind.
        const std::string twice = std::string(connectedList) + "// TallowickServiceProvider is registered above\n";
        Project project(twice);
        project.write(providerPath, templateBytes);
        EXPECT_TRUE(project.connector().installed());
        EXPECT_EQ(refusal([&] { project.connector().disconnect(); }), edited);
        EXPECT_EQ(project.list(), twice);
        EXPECT_TRUE(project.hasProvider());
    }
    {
        // A missing provider file is the file system's error, passed on.
        Project project(connectedList);
        const Connector connector = project.connector();
        EXPECT_FALSE(connector.installed());
        // The error text has to name the provider's path, and the unchanged list below shows that
        // the missing file is noticed before the registration is touched.
        EXPECT_NE(fileError([&] { connector.disconnect(); }).find(providerPath), std::string::npos);
        EXPECT_EQ(project.list(), connectedList);
    }
}

// Upgrade takes the bytes it expects to find and replaces them with the connector's template. The
// provider here is the old one and installed is still true, so that answer depends on the
// registration and the presence of the file, not on the file matching the template.
TEST(Connector, UpgradesOnlyAnUnchangedPreviousProvider) {
    Project project(connectedList);
    project.write(providerPath, previousBytes);
    const Connector connector = project.connector();
    EXPECT_TRUE(connector.installed());
    EXPECT_EQ(connector.existing(), previousBytes);

    // One extra space in the expected bytes is enough for a mismatch, so the comparison is exact
    // and an edited provider would not be overwritten.
    EXPECT_EQ(refusal([&] { connector.upgrade(previousBytes + " "); }), localChanges);
    EXPECT_EQ(project.provider(), previousBytes);

    connector.upgrade(previousBytes);
    EXPECT_EQ(project.provider(), templateBytes);
    EXPECT_EQ(project.list(), connectedList);
    EXPECT_TRUE(connector.installed());
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(project / "app/Providers")) ++entries;
    EXPECT_EQ(entries, 1u);

    // Not installed: the file alone, without its registration, is not upgraded.
    Project unregistered;
    unregistered.write(providerPath, previousBytes);
    // The bytes match this time, which leaves the missing registration as the reason for the
    // refusal. It is reported with the same text as local changes.
    EXPECT_EQ(refusal([&] { unregistered.connector().upgrade(previousBytes); }), localChanges);
    EXPECT_EQ(unregistered.provider(), previousBytes);
}

// The project folder may be reached through a link, and the changes then arrive in the real
// folder. Links at or below bootstrap and app are refused when the connector is built, including
// one on app, which is merely the parent of the provider folder.
TEST(Connector, FollowsALinkToTheProjectFolderOnly) {
    Project project;
    ScratchFolder aliases;
    const auto alias = aliases / "shop";
    fs::create_directory_symlink(project.path(), alias);
    const Connector connector(alias, templateBytes);
    connector.connect();
    EXPECT_EQ(project.list(), connectedList);
    EXPECT_TRUE(connector.installed());

    struct Case {
        const char* linked;
        const char* description;
    };
    for (const Case& c : {Case{"bootstrap", "the list's folder"}, Case{"app", "the folder above app/Providers"},
                          Case{"app/Providers", "the provider folder"}, Case{"bootstrap/providers.php", "the list"}}) {
        SCOPED_TRACE(c.description);
        Project linked;
        ScratchFolder outside;
        const auto real = outside / "real";
        // The real entry is moved out and linked back, so everything still resolves to valid
        // content and the link itself is the sole reason to refuse. A rename cannot cross file
        // systems, so both scratch folders have to be on the same one.
        fs::rename(linked / c.linked, real);
        (fs::is_directory(real) ? fs::create_directory_symlink(real, linked / c.linked)
                                : fs::create_symlink(real, linked / c.linked));
        EXPECT_EQ(refusal([&] { linked.connector(); }), links);
    }
}

// The connector is built while the folders are still real, so its checks at construction have
// passed. The swap comes afterwards, and connect has to notice the link by itself when it opens
// the folder.
TEST(Connector, NeverWritesThroughALinkThatAppearsLater) {
    for (const char* swapped : {"bootstrap", "app/Providers"}) {
        SCOPED_TRACE(swapped);
        Project project;
        ScratchFolder outside;
        // The outside list has the accepted form, so its content gives no reason to refuse. If the
        // link were followed, the line would be added to this file and the comparison below would
        // show it.
        outside.write("providers.php", laravelList);
        const Connector connector = project.connector();
        fs::remove_all(project / swapped);
        fs::create_directory_symlink(outside.path(), project / swapped);

        EXPECT_NE(fileError([&] { connector.connect(); }).find("Couldn’t"), std::string::npos);
        EXPECT_FALSE(connector.installed());
        EXPECT_EQ(contents(outside / "providers.php"), laravelList);
        EXPECT_FALSE(fs::exists(outside / "TallowickServiceProvider.php"));
    }
}

TEST(Connector, PassesOnListsItCannotRead) {
    {
        // The byte e9 followed by a line break is not valid UTF-8. The failure is expected as a
        // file error that names the encoding, not as a refusal for a custom format.
        Project project("<?php\nreturn [\n    A::class, // caf\xe9\n];\n");
        const Connector connector = project.connector();
        EXPECT_NE(fileError([&] { connector.connect(); }).find("UTF-8"), std::string::npos);
        EXPECT_FALSE(connector.installed());
        EXPECT_FALSE(project.hasProvider());
    }
    {
        // A named pipe in the list's place must not hang the caller.
        Project project;
        fs::remove(project / listPath);
        // Opening a pipe for reading normally waits until some process opens it for writing, and
        // nobody does so here. An installer that opened it in the ordinary way would stall the
        // test run.
        ASSERT_EQ(::mkfifo((project / listPath).c_str(), 0644), 0);
        const Connector connector = project.connector();
        EXPECT_NE(fileError([&] { connector.connect(); }).find("not a regular file"), std::string::npos);
        EXPECT_FALSE(connector.installed());
        EXPECT_FALSE(project.hasProvider());
    }
}

TEST(Connector, NoticesAListChangedByAnotherProgram) {
    const std::string theirs = "<?php\nreturn [\n    Theirs::class,\n];\n";
    {
        Project project;
        const Connector connector = project.connector();
        // The first open, which reads the list, goes through; the edit runs at the second one. The
        // installer has by then worked out its new content from the old bytes, so writing it would
        // lose the other program's change.
        ListEdit edit{1, [&] { project.write(listPath, theirs); }};
        pendingEdit = &edit;
        EXPECT_EQ(refusal([&] { connector.connect(); }), changedMeanwhile);
        EXPECT_EQ(pendingEdit, nullptr) << "the edit ran";
        pendingEdit = nullptr;
        EXPECT_EQ(project.list(), theirs);
        EXPECT_FALSE(project.hasProvider()) << "connect takes its provider file back";
    }
    {
        Project project;
        const Connector connector = project.connector();
        connector.connect();
        // One more line break at the end keeps the list in an accepted form with the registration
        // intact. Just a comparison with the bytes read earlier can tell that it changed. The
        // provider has to stay as well, since its registration is still there.
        const std::string theirsToo = std::string(connectedList) + "\n";
        ListEdit edit{1, [&] { project.write(listPath, theirsToo); }};
        pendingEdit = &edit;
        EXPECT_EQ(refusal([&] { connector.disconnect(); }), changedMeanwhile);
        pendingEdit = nullptr;
        EXPECT_EQ(project.list(), theirsToo);
        EXPECT_EQ(project.provider(), templateBytes);
    }
    {
        // The user edited the new provider file meanwhile: it stays.
        Project project;
        const Connector connector = project.connector();
        // Both files change in the same moment. Connect has already written its provider and wants
        // to take it back after the refusal, but may do so just while the file still has the bytes
        // it wrote.
        ListEdit edit{1, [&] {
                          project.write(listPath, theirs);
                          project.write(providerPath, "<?php // edited\n");
                      }};
        pendingEdit = &edit;
        EXPECT_EQ(refusal([&] { connector.connect(); }), changedMeanwhile);
        pendingEdit = nullptr;
        EXPECT_EQ(project.provider(), "<?php // edited\n");
    }
}

// The outcome of an action run as some user.
struct Outcome {
    char kind = '?';  // 'k' done, 'i' refused, 'e' file error, 'x' anything else, 's' cannot run
    std::string message;
};

// Who runs an action: this process itself, or, when the tests run as root, another user in
// a child process, so that the kernel's own permission checks apply to it.
struct User {
    uid_t uid;
    gid_t gid;
    bool self;
    const char* name;
};

// Uses the effective ids, since those decide what the process may do. The name serves for the
// trace output alone.
User self() { return {::geteuid(), ::getegid(), true, ::geteuid() == 0 ? "root" : "this user"}; }

// Switching to another user takes root, so without it there is no second user to offer. A system
// without this account gives none either, and callers have to cope with both.
std::optional<User> nobody() {
    if (::geteuid() != 0) return std::nullopt;
    const passwd* entry = ::getpwnam("nobody");
    if (entry == nullptr) return std::nullopt;
    return User{entry->pw_uid, entry->pw_gid, false, "nobody"};
}

// Everyone the tests can act as.
std::vector<User> users() {
    std::vector<User> all{self()};
    if (const auto other = nobody()) all.push_back(*other);
    return all;
}

// A user other than `user` whose files `user` may be handed; none when this process cannot
// give a file away.
std::optional<User> otherThan(const User& user) {
    // Root gets files of nobody and nobody gets files of root, so the owner differs from the
    // acting user in both directions. The result is empty for root too when the account nobody
    // does not exist.
    if (::geteuid() != 0) return std::nullopt;
    if (user.uid == 0) return nobody();
    return User{0, 0, false, "root"};
}

// Prepares a child process before the action runs in it; says why it could not.
using Isolation = std::function<std::string()>;

// Without a switch of user or an isolation the action runs right here. Otherwise it runs in a
// forked child, where changes to variables are lost to the caller; its effects have to be read
// from the disk. A refusal travels as "i" followed by its text, and the parent splits the first
// character off again.
Outcome runAs(const User& user, const std::function<void()>& action, const Isolation& isolate = {}) {
    const auto attempt = [&]() -> Outcome {
        try {
            action();
            return {'k', {}};
        } catch (const Connector::Issue& issue) {
            return {'i', issue.what()};
        } catch (const std::system_error& failure) {
            return {'e', failure.what()};
        } catch (const std::exception& other) {
            return {'x', other.what()};
        }
    };
    if (user.self && !isolate) return attempt();

    int pipe[2];
    if (::pipe(pipe) != 0) return {'s', "no pipe"};
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipe[0]);
        // The isolation comes first because mounting needs the rights that the switch of user
        // gives up. Within the switch, the groups go before the user id: after setuid the process
        // would no longer be allowed to change them.
        std::string refused = isolate ? isolate() : std::string();
        if (refused.empty() && !user.self &&
            (::setgroups(0, nullptr) != 0 || ::setgid(user.gid) != 0 || ::setuid(user.uid) != 0))
            refused = "cannot switch to another user";
        const Outcome outcome = refused.empty() ? attempt() : Outcome{'s', refused};
        const std::string report = outcome.kind + outcome.message;
        // The report is written before _exit, which ends the child without running destructors or
        // exit handlers. A normal return would carry on with the test in the child and delete the
        // scratch folder that the parent still has to examine.
        [[maybe_unused]] const auto written = ::write(pipe[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipe[1]);
    std::string report;
    char buffer[512];
    // Reads until the end of the stream, so a message longer than the buffer arrives whole. The
    // end comes once all writing ends are closed, which is why the parent closes its own copy
    // first.
    for (ssize_t got; (got = ::read(pipe[0], buffer, sizeof buffer)) > 0;) report.append(buffer, std::size_t(got));
    ::close(pipe[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child that ended before it could report counts as a case that could not run, and the split
    // below always has a first character to take.
    if (report.empty()) return {'s', "the child said nothing"};
    return {report[0], report.substr(1)};
}

// As a user without the right to change what root owns: nobody when the tests run as root.
Outcome unprivileged(const std::function<void()>& action) {
    if (::geteuid() != 0) return runAs(self(), action);
    const auto other = nobody();
    if (!other) return {'s', "no user nobody"};
    return runAs(*other, action);
}

// Lets the unprivileged user read the project; only the `writable` folders and the files in
// them may it change.
void openUp(const Project& project, std::initializer_list<std::string_view> writable) {
    // The restrictions go over the whole tree first and the exceptions follow; the other way round
    // they would be overwritten. The iterator does not visit the project folder itself, so that
    // one is set separately. Folders keep read and search rights, because the installer must still
    // be able to look at everything.
    for (auto entry = fs::recursive_directory_iterator(project.path()); entry != fs::recursive_directory_iterator();
         ++entry) {
        fs::permissions(entry->path(), entry->is_directory() ? fs::perms(0555) : fs::perms(0644));
    }
    fs::permissions(project.path(), fs::perms(0555));
    for (const auto folder : writable) {
        fs::permissions(project / folder, fs::perms(0777));
        for (const auto& entry : fs::directory_iterator(project / folder))
            if (entry.is_regular_file()) fs::permissions(entry.path(), fs::perms(0666));
    }
}

TEST(Connector, AFailedWriteLeavesTheProjectAsItWas) {
    {
        // The provider folder is read-only: nothing is written.
        Project project;
        openUp(project, {"bootstrap"});
        const Outcome outcome = unprivileged([&] { project.connector().connect(); });
        // Checked in the first block alone: if no unprivileged user is available, the whole test
        // is skipped here and the later blocks are not reached.
        if (outcome.kind == 's') GTEST_SKIP() << outcome.message;
        EXPECT_EQ(outcome.kind, 'e') << outcome.message;
        // The error names the provider, not the list, although the list could have been written.
        // Connect therefore creates the provider first and touches the list afterwards.
        EXPECT_NE(outcome.message.find(providerPath), std::string::npos) << outcome.message;
        EXPECT_EQ(project.list(), laravelList);
        EXPECT_FALSE(project.hasProvider());
    }
    {
        // The list may be written but its folder not, so the rename fails: the provider
        // file written first is removed again.
        Project project;
        openUp(project, {"app/Providers"});
        // With the file itself open to writing, its folder is what stands in the way. Replacing by
        // rename needs write permission on the folder, whatever the mode of the file.
        fs::permissions(project / listPath, fs::perms(0666));
        const Outcome outcome = unprivileged([&] { project.connector().connect(); });
        EXPECT_EQ(outcome.kind, 'e') << outcome.message;
        EXPECT_NE(outcome.message.find(listPath), std::string::npos) << outcome.message;
        EXPECT_EQ(project.list(), laravelList);
        EXPECT_FALSE(project.hasProvider());
    }
    {
        // Disconnecting where the provider cannot be removed: the registration is gone,
        // the file stays, and the failure is reported.
        Project project;
        // Connected with this process's own rights while the folders are still writable; the
        // restrictions follow before disconnect is tried as the unprivileged user.
        project.connector().connect();
        openUp(project, {"bootstrap"});
        const Outcome outcome = unprivileged([&] { project.connector().disconnect(); });
        EXPECT_EQ(outcome.kind, 'e') << outcome.message;
        EXPECT_NE(outcome.message.find("Couldn’t remove"), std::string::npos) << outcome.message;
        EXPECT_EQ(project.list(), laravelList);
        EXPECT_EQ(project.provider(), templateBytes);
    }
    {
        // An upgrade whose rename fails keeps the old provider whole.
        Project project(connectedList);
        project.write(providerPath, previousBytes);
        openUp(project, {"bootstrap"});
        // The provider may be written, but its folder is not among the writable ones. An upgrade
        // that wrote into the file directly would succeed here and fail the test.
        fs::permissions(project / providerPath, fs::perms(0666));
        const Outcome outcome = unprivileged([&] { project.connector().upgrade(previousBytes); });
        EXPECT_EQ(outcome.kind, 'e') << outcome.message;
        EXPECT_EQ(project.provider(), previousBytes);
        EXPECT_EQ(project.list(), connectedList);
    }
}

// What the installer must leave as it was: the bytes, the permissions, the owner and the
// file itself (a rename would put a new file in its place).
struct FileState {
    // Stays false for a missing file, whose other fields keep their defaults. Two states of a
    // missing file are therefore equal, which the connecting cases use to show that no provider
    // was left behind.
    bool present = false;
    std::string bytes;
    mode_t mode = 0;
    uid_t owner = 0;
    ino_t inode = 0;
    bool operator==(const FileState&) const = default;
};

FileState stateOf(const fs::path& file) {
    struct stat info {};
    // lstat describes the entry itself, so a link put in place of the file would show up as a
    // different type and inode.
    if (::lstat(file.c_str(), &info) != 0) return {};
    return {true, contents(file), info.st_mode, info.st_uid, info.st_ino};
}

std::size_t entriesIn(const fs::path& folder) {
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
    return entries;
}

// Gives the whole project to the user, so every folder in it is the user's to write.
void handOver(const Project& project, const User& user) {
    // The files already belong to this process when it is the acting user. In the other case it
    // runs as root, which is what lets the calls below give the files away.
    if (user.self) return;
    fs::permissions(project.path(), fs::perms(0755));
    ASSERT_EQ(::lchown(project.path().c_str(), user.uid, user.gid), 0);
    for (const auto& entry : fs::recursive_directory_iterator(project.path()))
        ASSERT_EQ(::lchown(entry.path().c_str(), user.uid, user.gid), 0);
}

// In this process only: the folder mounted read-only over itself, in a mount namespace of
// the process's own, so nothing outside it sees the mount. Without root, a user namespace
// of its own gives the right to mount. Says why it could not.
std::string mountReadOnly(const fs::path& folder) {
    const uid_t uid = ::geteuid();
    const auto failed = [](const char* step) { return std::string(step) + ": " + std::strerror(errno); };
    // Creating a user namespace fails in a process with several threads. runAs calls this in a
    // freshly forked child, which has one, and the new mounts end with that child.
    if (::unshare(CLONE_NEWNS | (uid == 0 ? 0 : CLONE_NEWUSER)) != 0) return failed("no mount namespace");
    if (uid != 0) {
        std::ofstream map("/proc/self/uid_map");
        // Maps one id onto itself: user 1000 writes "1000 1000 1". Without a mapping, the files of
        // this user would appear to belong to the overflow id. The explicit flush brings a
        // rejected write to light at once, not unnoticed in the destructor.
        map << uid << ' ' << uid << " 1\n";
        if (!map.flush()) return failed("no user mapping");
    }
    // Mounts are often shared between namespaces. Making the whole tree private first keeps the
    // ones below from spreading back to the rest of the system.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return failed("no private mounts");
    // The folder has to become a mount of its own before it can be made read-only. A bind mount
    // ignores the read-only flag when it is created, so this takes a second call that remounts it.
    if (::mount(folder.c_str(), folder.c_str(), nullptr, MS_BIND, nullptr) != 0) return failed("no bind mount");
    if (::mount(nullptr, folder.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        return failed("no read-only mount");
    return {};
}

// The file's immutable flag set for as long as this lives, so that the folder can go
// afterwards; `refused` says why it could not be set.
struct Immutable {
    explicit Immutable(const fs::path& file) : file(file) {
        // Setting the flag needs a special privilege and a file system that supports it. A failure
        // is recorded, not thrown, so the caller can count the case as one that could not run.
        if (!change(true)) refused = std::string("no immutable flag: ") + std::strerror(errno);
    }
    ~Immutable() {
        // Clears the flag just if this object set it. While it is set the file cannot be deleted,
        // not even by root, and the scratch folder would stay behind.
        if (refused.empty()) change(false);
    }
    // A copy would clear the flag in its own destructor while the original still relies on it.
    Immutable(const Immutable&) = delete;
    Immutable& operator=(const Immutable&) = delete;

    bool change(bool on) const {
        // Opening for reading is enough to change the flags, and it is also what still works once
        // the file is immutable: opening it for writing would then fail.
        const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        // Starts from the flags just read and changes a single bit, so other attributes the file
        // may have are kept.
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        // close may change errno, and the constructor builds its message from it after this
        // returns.
        const int error = errno;
        ::close(fd);
        errno = error;
        return done;
    }

    fs::path file;
    std::string refused;
};

enum class Step { connect, disconnect, upgrade };
// The state of the file; its folders are the user's to write, unless the folder is mounted
// read-only.
enum class Mark { writable, readOnly, anotherUsers, immutable, readOnlyMount };

// The error that refuses a write to a file so marked.
int refusalOf(Mark mark) {
    switch (mark) {
    case Mark::immutable: return EPERM;
    case Mark::readOnlyMount: return EROFS;
    default: return EACCES;
    }
}
struct WriteCase {
    const char* description;
    Step step;
    // The mark is put on this file, or for a mount on its parent folder, and the expected error
    // has to name the same path.
    std::string_view file;
    Mark mark;
};

// Runs each case as each user the tests can be; `skipped` says why a case could not run.
void checkWrites(const std::vector<WriteCase>& cases, std::string& skipped) {
    for (const User& user : users()) {
        for (const WriteCase& c : cases) {
            SCOPED_TRACE(testing::Message() << c.description << ", as " << user.name);
            // Connecting needs a list without the registration, the other two steps one that has
            // it. The provider written next is the template for disconnect, which insists on
            // unchanged bytes, and the old version for upgrade.
            Project project(c.step == Step::connect ? laravelList : connectedList);
            if (c.step == Step::disconnect) project.write(providerPath, templateBytes);
            if (c.step == Step::upgrade) project.write(providerPath, previousBytes);
            // The project changes hands before the file is marked. Afterwards an immutable file
            // would refuse the new owner, and a file meant for someone else would be handed to the
            // acting user.
            ASSERT_NO_FATAL_FAILURE(handOver(project, user));
            const auto file = project / c.file;
            // Root goes through this case too and is expected to be refused, although the kernel
            // normally lets root write past a mode of 0444. The installer cannot leave this check
            // to the kernel alone.
            if (c.mark == Mark::readOnly) fs::permissions(file, fs::perms(0444));
            if (c.mark == Mark::anotherUsers) {
                const auto owner = otherThan(user);
                if (!owner) {
                    skipped = "only root can give a file away";
                    // Moves on to the next case, so those that can run still do. The last reason
                    // noted is the one shown in the end.
                    continue;
                }
                ASSERT_EQ(::lchown(file.c_str(), owner->uid, owner->gid), 0);
                // Mode 0644 lets the acting user read the file but not write it, so the step gets
                // as far as the write before it is refused.
                fs::permissions(file, fs::perms(0644));
            }
            // Declared after the project, and so destroyed before it: the flag is cleared by the
            // time the scratch folder is removed, also when a continue leaves the loop body early.
            std::optional<Immutable> immutable;
            if (c.mark == Mark::immutable) {
                immutable.emplace(file);
                if (!immutable->refused.empty()) {
                    skipped = immutable->refused;
                    continue;
                }
            }
            Isolation isolate;
            if (c.mark == Mark::readOnlyMount)
                isolate = [folder = file.parent_path()] { return mountReadOnly(folder); };
            // Taken after the marking, so the mark itself does not count as a change, and before
            // the action. The parent reads the states, outside the child's read-only mount.
            const FileState list = stateOf(project / listPath), provider = stateOf(project / providerPath);
            const std::size_t bootstrap = entriesIn(project / "bootstrap"),
                              providers = entriesIn(project / "app/Providers");

            const Outcome outcome = runAs(
                user,
                [&] {
                    // Built inside the action, so the checks of the project folder also run as the
                    // acting user and within its mounts.
                    const Connector connector = project.connector();
                    switch (c.step) {
                    case Step::connect: return connector.connect();
                    case Step::disconnect: return connector.disconnect();
                    case Step::upgrade: return connector.upgrade(previousBytes);
                    }
                },
                isolate);
            if (outcome.kind == 's') {
                skipped = outcome.message;
                continue;
            }
            // The control cases have to succeed. A writable connect and a writable upgrade both
            // end with the registered list and the current template, so they share these checks; a
            // writable disconnect would need expectations of its own.
            if (c.mark == Mark::writable) {
                EXPECT_EQ(outcome.kind, 'k') << outcome.message;
                EXPECT_EQ(project.list(), connectedList);
                EXPECT_EQ(project.provider(), templateBytes);
                continue;
            }
            EXPECT_EQ(outcome.kind, 'e') << outcome.message;
            // For a read-only list this is "Couldn’t write bootstrap/providers.php: " and the
            // system's text for EACCES. The full comparison catches a wrong cause as well as a
            // wrong path.
            EXPECT_EQ(outcome.message,
                      "Couldn’t write " + std::string(c.file) + ": " + std::strerror(refusalOf(c.mark)));
            // The inode is part of the state, so a file replaced by an identical copy would fail
            // here. Both files are compared, whichever was marked, since a failed connect must not
            // leave its provider behind.
            EXPECT_EQ(stateOf(project / listPath), list);
            EXPECT_EQ(stateOf(project / providerPath), provider);
            EXPECT_EQ(entriesIn(project / "bootstrap"), bootstrap) << "no temporary file stays behind";
            EXPECT_EQ(entriesIn(project / "app/Providers"), providers);
        }
    }
}

// Runs the cases; the test is skipped, saying why, when some of them cannot run here.
void expectWrites(const std::vector<WriteCase>& cases, std::string_view why = {}) {
    std::string skipped;
    // A fatal failure in there returns at once, ahead of the skip. The skip itself waits until all
    // cases have been tried, so expectations that failed along the way still count.
    ASSERT_NO_FATAL_FAILURE(checkWrites(cases, skipped));
    if (!skipped.empty()) GTEST_SKIP() << why << skipped;
}

TEST(Connector, LeavesAFileMarkedReadOnlyUntouched) {
    expectWrites({
        {"connecting with a read-only list", Step::connect, listPath, Mark::readOnly},
        {"disconnecting with a read-only list", Step::disconnect, listPath, Mark::readOnly},
        {"upgrading a read-only provider", Step::upgrade, providerPath, Mark::readOnly},
        // The same user on the same folders with files it may write: the refusals
        // come from the file alone.
        {"connecting with a writable list", Step::connect, listPath, Mark::writable},
        {"upgrading a writable provider", Step::upgrade, providerPath, Mark::writable},
    });
}

TEST(Connector, LeavesAnotherUsersFileInTheUsersFolderUntouched) {
    // Giving files away takes root, so as an ordinary user all three cases are passed over and the
    // test reports a skip with the reason behind this prefix.
    expectWrites(
        {
            {"connecting with another user's list", Step::connect, listPath, Mark::anotherUsers},
            {"disconnecting with another user's list", Step::disconnect, listPath, Mark::anotherUsers},
            {"upgrading another user's provider", Step::upgrade, providerPath, Mark::anotherUsers},
        },
        "another user must own the file: ");
}

// The refusal names what the system gave as the cause, not a permission it never denied.
TEST(Connector, NamesAReadOnlyMountOrAnImmutableFileAsTheCause) {
    // In the second case the marked provider does not exist yet: the mount covers app/Providers
    // while the list stays writable, and the error has to name the file that could not be created.
    // Immutable files answer with EPERM and mounts with EROFS, so a fixed "permission denied" text
    // would fail in both groups.
    expectWrites({
        {"connecting with the list on a read-only mount", Step::connect, listPath, Mark::readOnlyMount},
        {"connecting into a read-only provider folder", Step::connect, providerPath, Mark::readOnlyMount},
        {"disconnecting with the list on a read-only mount", Step::disconnect, listPath, Mark::readOnlyMount},
        {"upgrading a provider on a read-only mount", Step::upgrade, providerPath, Mark::readOnlyMount},
        {"connecting with an immutable list", Step::connect, listPath, Mark::immutable},
        {"disconnecting with an immutable list", Step::disconnect, listPath, Mark::immutable},
        {"upgrading an immutable provider", Step::upgrade, providerPath, Mark::immutable},
    });
}

}  // namespace
