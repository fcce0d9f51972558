// The revision reader against working copies made by the real Git program, and against
// metadata written by hand where Git would never write it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "ScratchFolder.hpp"
#include "TreeText.hpp"
#include "TraceCore/Revision.hpp"

using namespace TraceCore;
using TraceCoreTests::ScratchFolder;
using TraceCoreTests::TreeText;
namespace fs = std::filesystem;

namespace {

// Checks that Revision::read finds the branch and commit of a folder, that a GitCache gives the
// same answers with fewer reads, and that a trace lists the revisions its spans carry. The fixture
// offers two sources: repository runs the real Git, whose own rev-parse supplies the expected
// commit, while handmade writes a bare HEAD to which a test adds refs. Both work inside one
// scratch folder that is new for each test. The trace tests need no files and set revisions on
// spans directly.
const std::string commitA(40, 'a');
// Has 40 digits like commitA, so one id can replace another in a file without changing its size;
// the cache test relies on that.
const std::string commitB = "0123456789abcdef0123456789abcdef01234567";

// Every test gets its own instance and so its own scratch folder, which lets tests reuse names
// such as "repo" and "origin". The folder is deleted when the test ends.
class GitRevision : public ::testing::Test {
protected:
    // Runs once, before the first test of the suite; the git processes started later inherit the
    // variables. With the global and system configuration switched off, the author and committer
    // names have to come from here, or the commits would fail.
    static void SetUpTestSuite() {
        // Nobody's own Git configuration may change what the fixtures look like.
        ::setenv("GIT_CONFIG_GLOBAL", "/dev/null", 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        ::setenv("GIT_AUTHOR_NAME", "Test", 1);
        ::setenv("GIT_AUTHOR_EMAIL", "test@example.invalid", 1);
        ::setenv("GIT_COMMITTER_NAME", "Test", 1);
        ::setenv("GIT_COMMITTER_EMAIL", "test@example.invalid", 1);
    }

    // Runs git in the folder and returns its trimmed output; fails the test on error.
    static std::string git(const fs::path& folder, const std::string& arguments) {
        // The folder is quoted but the arguments are pasted in as they are, so the shell splits
        // them and a test must quote any special characters itself. Error output is merged in to
        // make failures readable, which also means that a warning would end up in the returned
        // text.
        const std::string command = "cd '" + folder.string() + "' && git " + arguments + " 2>&1";
        FILE* pipe = ::popen(command.c_str(), "r");
        // Not fatal, since the function returns a value; the code below therefore checks the pipe
        // again and reports status -1.
        if (pipe == nullptr) ADD_FAILURE() << "cannot run " << command;
        std::string output;
        char buffer[512];
        while (pipe && std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
        // Waits for git to end. The status is zero only when the command exited normally with code
        // 0.
        const int status = pipe ? ::pclose(pipe) : -1;
        EXPECT_EQ(status, 0) << command << "\n" << output;
        while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
        return output;
    }

    // A repository with one commit on main.
    fs::path repository(const std::string& name, const std::string& options = "") {
        // The name is relative to the scratch folder, so repositories are siblings and can reach
        // each other as ../lib. The options go to git init, for example to choose the object
        // format.
        const fs::path folder = scratch.folder(name);
        git(folder, "init -q -b main " + options);
        scratch.write(name + "/app/Models/Order.php", "<?php\n");
        git(folder, "add -A");
        git(folder, "commit -q -m first");
        return folder;
    }

    // Reads without a cache, which makes it the reference that the cache test compares with.
    static std::optional<Revision> read(const fs::path& folder) { return Revision::read(folder.string()); }

    // A hand-written Git directory: HEAD and whatever else the test writes.
    fs::path handmade(const std::string& head) {
        // Returns the working folder, not the .git inside it. Only HEAD is written, so without
        // further files a branch named there has no commit.
        scratch.write("hand/.git/HEAD", head);
        return scratch / "hand";
    }

    ScratchFolder scratch;
};

TEST_F(GitRevision, CloneOnItsBranchFromAnyFolderInside) {
    const fs::path origin = repository("origin");
    git(scratch.path(), "clone -q origin clone");
    const fs::path clone = scratch / "clone";
    const std::string head = git(clone, "rev-parse HEAD");

    const Revision expected{"main", head};
    EXPECT_EQ(read(clone), expected);
    EXPECT_EQ(read(clone / "app/Models"), expected);  // walks up to the nearest .git

    fs::create_directory_symlink(clone / "app", scratch / "linked");
    EXPECT_EQ(read(scratch / "linked"), expected);  // the link is resolved first
}

TEST_F(GitRevision, BranchNameWithSlashes) {
    const fs::path folder = repository("repo");
    // Git stores this branch as refs/heads/feature/login, one folder deeper than main. The name
    // must be everything after refs/heads/, not just the last part.
    git(folder, "checkout -q -b feature/login");
    scratch.write("repo/second.txt", "2");
    git(folder, "add -A");
    git(folder, "commit -q -m second");
    EXPECT_EQ(read(folder), (Revision{"feature/login", git(folder, "rev-parse HEAD")}));
}

TEST_F(GitRevision, BranchOnlyInPackedRefs) {
    const fs::path origin = repository("origin");
    git(origin, "tag -a v1 -m release");  // a peeled line follows the tag in packed-refs
    git(scratch.path(), "clone -q origin clone");
    const fs::path clone = scratch / "clone";
    git(clone, "pack-refs --all");
    // Proves that the loose file is gone, so the commit below can only have come from packed-refs.
    ASSERT_FALSE(fs::exists(clone / ".git/refs/heads/main"));
    EXPECT_EQ(read(clone), (Revision{"main", git(clone, "rev-parse HEAD")}));
}

TEST_F(GitRevision, DetachedHead) {
    const fs::path folder = repository("repo");
    // HEAD now holds the commit id itself instead of naming a ref, so there is a commit but no
    // branch.
    git(folder, "checkout -q --detach");
    const auto revision = read(folder);
    ASSERT_TRUE(revision);
    EXPECT_EQ(revision->branch, std::nullopt);
    EXPECT_EQ(revision->commit, git(folder, "rev-parse HEAD"));
}

TEST_F(GitRevision, LinkedWorkingTreeTakesHeadFromItsOwnDirectoryAndRefsFromTheShared) {
    const fs::path folder = repository("repo");
    git(folder, "worktree add -q -b other ../tree");
    const fs::path tree = scratch / "tree";
    // This extra commit puts the two branches on different commits; otherwise reading the wrong
    // HEAD or ref could still give the right id.
    scratch.write("tree/other.txt", "other");
    git(tree, "add -A");
    git(tree, "commit -q -m other");
    // In a linked working tree .git is a small file naming the real directory; the assertion makes
    // sure that this case is the one being tested.
    ASSERT_TRUE(fs::is_regular_file(tree / ".git"));

    EXPECT_EQ(read(tree), (Revision{"other", git(tree, "rev-parse HEAD")}));
    EXPECT_EQ(read(folder), (Revision{"main", git(folder, "rev-parse HEAD")}));
}

TEST_F(GitRevision, SubmoduleGitFileIsResolvedAgainstItsFolder) {
    const fs::path origin = repository("lib");
    // Without this second commit the library and the outer repository could have the same id: both
    // start with the same file, author and message, and a commit id differs only if one of those
    // or the time in seconds does. The last check would then fail by chance.
    scratch.write("lib/lib.txt", "only in the library");
    git(origin, "add -A");
    git(origin, "commit -q -m library");
    const fs::path super = repository("super");
    // Git refuses local file paths as submodule sources by default, so the command has to allow
    // them.
    git(super, "-c protocol.file.allow=always submodule add -q ../lib lib");
    const fs::path lib = super / "lib";
    ASSERT_TRUE(fs::is_regular_file(lib / ".git"));

    // Starts below the submodule, so the walk upwards meets the submodule's .git file before the
    // .git of the outer repository.
    const auto revision = read(lib / "app");
    ASSERT_TRUE(revision);
    EXPECT_EQ(revision->commit, git(lib, "rev-parse HEAD"));
    EXPECT_NE(revision->commit, git(super, "rev-parse HEAD"));
}

TEST_F(GitRevision, Sha256Repository) {
    const fs::path folder = repository("repo", "--object-format=sha256");
    const auto revision = read(folder);
    ASSERT_TRUE(revision);
    EXPECT_EQ(revision->branch, "main");
    // SHA-256 ids have 64 hex digits where SHA-1 ids have 40; both lengths must be accepted.
    EXPECT_EQ(revision->commit.size(), 64u);
    EXPECT_EQ(revision->commit, git(folder, "rev-parse HEAD"));
}

TEST_F(GitRevision, NothingWithoutGitOrFolder) {
    // The reader walks up through the parents, so this also depends on there being no .git in any
    // folder above the temporary one.
    EXPECT_EQ(read(scratch.folder("plain/deep/inside")), std::nullopt);
    EXPECT_EQ(read(scratch / "missing"), std::nullopt);
}

TEST_F(GitRevision, HandWrittenMetadata) {
    const fs::path folder = handmade("ref: refs/heads/main\n");
    scratch.write("hand/.git/refs/heads/main", commitA + "\n");
    EXPECT_EQ(read(folder), (Revision{"main", commitA}));

    // The loose ref wins; packed-refs is not even looked at.
    scratch.write("hand/.git/packed-refs", commitB + " refs/heads/main\n");
    EXPECT_EQ(read(folder), (Revision{"main", commitA}));

    fs::remove(folder / ".git/refs/heads/main");
    // The wanted line sits between two decoys with commitA: a remote branch that also ends in
    // main, and a peeled line starting with ^. Only a match on the full ref name that skips the
    // peeled line gives commitB.
    scratch.write("hand/.git/packed-refs", "# pack-refs with: peeled fully-peeled sorted\n" + commitA +
                                               " refs/remotes/origin/main\n" + commitB + " refs/heads/main\n^" +
                                               commitA + "\n");
    EXPECT_EQ(read(folder), (Revision{"main", commitB}));

    // A remote branch of the same name is no substitute for the missing local one.
    scratch.write("hand/.git/packed-refs", commitA + " refs/remotes/origin/main\n");
    EXPECT_EQ(read(folder), std::nullopt);
}

TEST_F(GitRevision, SurroundingWhiteSpaceOfEveryKindIsTrimmed) {
    // The no-break space stands before "ref:", so trimming has to happen before the prefix is
    // looked for. The ref file below ends in a line separator, a next-line character, a vertical
    // tab and a form feed, the first two being several bytes long in UTF-8.
    const fs::path folder = handmade("\xC2\xA0 ref: refs/heads/main\r\n\t");
    scratch.write("hand/.git/refs/heads/main", commitA + "\xE2\x80\xA8\xC2\x85\x0B\f");
    EXPECT_EQ(read(folder), (Revision{"main", commitA}));
}

TEST_F(GitRevision, HeadsThatGiveNothing) {
    const struct {
        const char* name;
        std::string head;
    } cases[] = {
        {"tag", "ref: refs/tags/v1"},
        {"climbing", "ref: refs/heads/../x"},
        {"backslash", "ref: refs/heads/a\\b"},
        {"upper-case commit", std::string(40, 'A')},
        {"short commit", std::string(39, 'a')},
        {"not UTF-8", "ref: refs/heads/\xFF"},
        {"empty", ""},
    };
    for (const auto& c : cases) {
        // A fresh folder per case. The refs written below are the ones that a laxer reader would
        // reach: refs/heads/../x leads to refs/x, which holds a valid commit, and the tag and the
        // backslash name exist too. Getting nothing for these therefore means that HEAD was
        // refused, not that a file was missing.
        ScratchFolder own;
        own.write(".git/HEAD", c.head);
        own.write(".git/refs/heads/main", commitA);
        own.write(".git/refs/tags/v1", commitA);
        own.write(".git/refs/x", commitA);
        own.write(".git/refs/heads/a\\b", commitA);
        EXPECT_EQ(Revision::read(own.path().string()), std::nullopt) << c.name;
    }
}

TEST_F(GitRevision, MetadataFilesMustBeRegularFilesThemselves) {
    const fs::path folder = handmade("ref: refs/heads/main");
    scratch.write("hand/.git/refs/heads/main", commitA);
    scratch.write("elsewhere/HEAD", "ref: refs/heads/main");
    fs::remove(folder / ".git/HEAD");
    // The link leads to a readable file with valid content, so the result can only be due to HEAD
    // being a link.
    fs::create_symlink(scratch / "elsewhere/HEAD", folder / ".git/HEAD");
    EXPECT_EQ(read(folder), std::nullopt);

    // A link in the folders above a file is followed.
    fs::remove(folder / ".git/HEAD");
    // The link had to be removed first, or this write would go through it into the file elsewhere.
    scratch.write("hand/.git/HEAD", "ref: refs/heads/main");
    fs::rename(folder / ".git/refs", scratch / "refs");
    fs::create_directory_symlink(scratch / "refs", folder / ".git/refs");
    EXPECT_EQ(read(folder), (Revision{"main", commitA}));

    // A loose ref that is a directory counts as missing.
    fs::remove(folder / ".git/refs");
    // Removing refs above took away only the link, not the folder it led to. Now refs/heads/main
    // is itself a folder, and with no packed-refs to fall back on there is no commit.
    scratch.folder("hand/.git/refs/heads/main/nested");
    EXPECT_EQ(read(folder), std::nullopt);
}

TEST_F(GitRevision, PackedRefsLimitIsEightMebibytes) {
    const fs::path folder = handmade("ref: refs/heads/main");
    const std::string line = commitB + " refs/heads/main\n";
    const auto packed = [&](std::size_t size) {
        // Pads a comment line to reach the exact size: 2 bytes for "# ", then the filler, 1 for
        // the newline and 57 for the ref line, so the filler is size - 60. The ref comes last, so
        // a reader that stopped early would miss it.
        std::string text = "# " + std::string(size - 3 - line.size(), 'x') + "\n" + line;
        EXPECT_EQ(text.size(), size);
        scratch.write("hand/.git/packed-refs", text);
    };
    packed(Git::packedRefsLimit);
    EXPECT_EQ(read(folder), (Revision{"main", commitB}));
    // One byte more and the file gives nothing at all, although its ref line is still well formed.
    packed(Git::packedRefsLimit + 1);
    EXPECT_EQ(read(folder), std::nullopt);
}

TEST_F(GitRevision, SmallFilesOverFourKibibytesGiveNothing) {
    const fs::path folder = handmade("ref: refs/heads/main");
    // The padding is white space that gets trimmed, so the content stays valid and size alone
    // decides: exactly at the limit is read, one byte over is not.
    scratch.write("hand/.git/refs/heads/main", commitA + std::string(Git::smallLimit - commitA.size(), ' '));
    EXPECT_EQ(read(folder), (Revision{"main", commitA}));
    scratch.write("hand/.git/refs/heads/main", commitA + std::string(Git::smallLimit - commitA.size() + 1, ' '));
    EXPECT_EQ(read(folder), std::nullopt);
}

TEST_F(GitRevision, GitFilesPointingElsewhere) {
    scratch.write("repo/.git/worktrees/wt/HEAD", "ref: refs/heads/topic");
    // Relative to the directory holding this file: two levels up from repo/.git/worktrees/wt is
    // repo/.git, where the topic ref lies. HEAD itself is taken from wt.
    scratch.write("repo/.git/worktrees/wt/commondir", "../..\n");
    scratch.write("repo/.git/refs/heads/topic", commitB);
    scratch.write("tree/.git", "gitdir: " + (scratch / "repo/.git/worktrees/wt").string() + "\n");
    EXPECT_EQ(read(scratch / "tree"), (Revision{"topic", commitB}));

    scratch.write("super/.git/modules/lib/HEAD", commitA);
    // A relative gitdir counts from the folder of the .git file: from super/lib it leads to
    // super/.git/modules/lib. HEAD there is a bare commit, so no branch is expected.
    scratch.write("super/lib/.git", "gitdir: ../.git/modules/lib");
    EXPECT_EQ(read(scratch / "super/lib"), (Revision{std::nullopt, commitA}));

    // Any other text leaves the file itself as the Git directory, where HEAD then fails;
    // no folder further up is tried.
    scratch.write("super/other/.git", "nonsense");
    EXPECT_EQ(read(scratch / "super/other"), std::nullopt);
}

TEST_F(GitRevision, NearestGitWinsAndDanglingLinksDoNotCount) {
    scratch.write("outer/.git/HEAD", commitA);
    // An empty .git directory still ends the walk, so the valid HEAD of the outer folder is not
    // used.
    scratch.folder("outer/inner/.git");  // no HEAD
    EXPECT_EQ(read(scratch / "outer/inner"), std::nullopt);

    scratch.folder("outer/dangling");
    // The link has no target, so the walk goes on and finds the .git of the outer folder.
    fs::create_symlink(scratch / "nowhere", scratch / "outer/dangling/.git");
    EXPECT_EQ(read(scratch / "outer/dangling"), (Revision{std::nullopt, commitA}));
}

TEST(TraceRevisions, OneEntryPerProjectAndCommitInStepOrder) {
    TreeText tree(R"(
        root request 0 100
          q1 sql 10 5
          q2 sql 20 5
          call http 30 40
            api request 31 38
              q3 sql 35 5
          q4 sql 80 5
    )");
    const Revision shop{"main", commitA};
    // The spans left out, api and q3, are given the second project below.
    for (const char* name : {"root", "q1", "q2", "q4"}) {
        tree.span(name).editExtra().localProject = "5555666677778888";
        tree.span(name).editExtra().revision = shop;
    }
    tree.span("q2").app = "worker";                        // same project and commit: nothing new
    tree.span("q4").editExtra().revision = Revision{"other", commitA};  // another branch name: nothing new
    tree.span("api").app = "api";
    tree.span("api").editExtra().localProject = "1111222233334444";
    tree.span("api").editExtra().revision = Revision{std::nullopt, commitB};
    tree.span("q3").editExtra().localProject = "1111222233334444";
    tree.span("q3").editExtra().revision = Revision{"main", commitB};

    const auto trace = Trace::build(tree.spans());
    ASSERT_TRUE(trace);
    // Each entry keeps the app and branch of the first step with that project and commit. So
    // "worker" from q2 and "other" from q4 do not appear, and the second entry has no branch
    // because api comes before q3, which has one.
    const std::vector<TraceRevision> expected{
        {"5555666677778888", "shop", shop},
        {"1111222233334444", "api", Revision{std::nullopt, commitB}},
    };
    EXPECT_EQ(trace->revisions(), expected);

    // One project at two commits, and one commit in two projects, give two entries each.
    tree.span("q1").editExtra().revision = Revision{"main", commitB};
    // The spans were changed, so the trace is built anew. The root keeps commitA, q1 now brings
    // commitB for the same project, and api has commitB in the other project: three entries, with
    // q1's before api's as in the tree.
    const auto moved = Trace::build(tree.spans());
    ASSERT_TRUE(moved);
    const auto list = moved->revisions();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[1].project, "5555666677778888");
    EXPECT_EQ(list[1].git.commit, commitB);
    EXPECT_EQ(list[2].project, "1111222233334444");

    // Spans without a revision add no entry, so the list is empty and not filled with blanks.
    TreeText bare("root request 0 10");
    const std::optional<Trace> plain = Trace::build(bare.spans());
    ASSERT_TRUE(plain.has_value());
    EXPECT_TRUE(plain->revisions().empty());
}

TEST(TraceRevisions, EquivalentSpellingsOfAProjectAreOneProject) {
    TreeText tree("root request 0 100\n  q sql 10 5");
    // The same word in different bytes: one é as a single character, the other as e followed by a
    // combining accent. A plain byte comparison would give two projects. The entry keeps the
    // spelling of the first step, here the root's.
    tree.span("root").editExtra().project = "caf\xC3\xA9";  // precomposed
    tree.span("q").editExtra().project = "cafe\xCC\x81";    // decomposed
    tree.span("root").editExtra().revision = Revision{"main", commitA};
    tree.span("q").editExtra().revision = Revision{"main", commitA};
    const auto trace = Trace::build(tree.spans());
    ASSERT_TRUE(trace);
    const auto list = trace->revisions();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].project, "caf\xC3\xA9");
}

}  // namespace

// The cache gives what a fresh read gives, reads each file once while it stays as it is,
// and follows every change of it: a commit, a checkout, a repack, a file swapped for one of
// the same size.
TEST_F(GitRevision, CachedMetadataFollowsEveryChangeOfTheFiles) {
    const fs::path folder = repository("repo");
    GitCache cache;
    // Each call compares the cached answer with a fresh one and returns the fresh one, so every
    // later step also checks the cache. The fresh read does not use the cache and leaves its
    // counter alone.
    const auto same = [&] {
        const std::optional<Revision> fresh = read(folder);
        EXPECT_EQ(Revision::read(folder.string(), cache), fresh);
        return fresh;
    };
    ASSERT_TRUE(same());
    // Taken after the first call has filled the cache; the five repeats must not raise it.
    const std::size_t first = cache.reads();
    for (int i = 0; i < 5; ++i) same();
    EXPECT_EQ(cache.reads(), first);  // nothing changed, nothing read again

    scratch.write("repo/second.txt", "2");
    git(folder, "add -A");
    git(folder, "commit -q -m second");
    EXPECT_EQ(same()->commit, git(folder, "rev-parse HEAD"));

    // Only HEAD changes here: the new branch starts at the same commit, so a cache that watched
    // the commit alone would keep the old name.
    git(folder, "checkout -q -b feature/login");
    EXPECT_EQ(same()->branch, "feature/login");

    git(folder, "pack-refs --all");  // the loose ref goes, packed-refs comes
    ASSERT_FALSE(fs::exists(folder / ".git/refs/heads/feature/login"));
    EXPECT_EQ(same()->commit, git(folder, "rev-parse HEAD"));
    // The same check as at the start, now with the commit coming from packed-refs and the loose
    // file absent.
    const std::size_t packed = cache.reads();
    same();
    EXPECT_EQ(cache.reads(), packed);

    // packed-refs rewritten with another commit of the same length, in the same second.
    std::string text;
    {
        std::FILE* file = std::fopen((folder / ".git/packed-refs").c_str(), "r");
        ASSERT_NE(file, nullptr);
        char buffer[4096];
        while (std::fgets(buffer, sizeof buffer, file)) text += buffer;
        std::fclose(file);
    }
    const std::string head = git(folder, "rev-parse HEAD");
    // Replaces every occurrence, because main and feature/login point to the same commit and so
    // both lines hold it.
    for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1))
        text.replace(at, head.size(), commitB);
    scratch.write("repo/.git/packed-refs", text);
    // The new id belongs to no object in the repository, so from here on the expected values are
    // the constants and not what git reports.
    EXPECT_EQ(same()->commit, commitB);

    // A loose ref written again wins over packed-refs at once.
    scratch.write("repo/.git/refs/heads/feature/login", commitA + "\n");
    EXPECT_EQ(same()->commit, commitA);
    // With the loose ref gone again, the answer must return to packed-refs, so a remembered loose
    // file must not outlive its deletion.
    fs::remove(folder / ".git/refs/heads/feature/login");
    EXPECT_EQ(same()->commit, commitB);
}
