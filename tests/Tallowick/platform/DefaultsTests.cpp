/*
 * Settings are written through one Defaults, which is synced and destroyed, and then read through
 * a second one opened on the same path, so the values have really been through the file. The
 * fixture supplies that path inside a temporary directory that goes away with the test. Reads are
 * typed: the tests check the value that comes back and also that asking for the wrong type yields
 * nothing. Key encoding is checked on its own, through static functions and without a file.
 */
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/Defaults.hpp"

namespace {

class DefaultsTest : public ::testing::Test {
protected:
    QTemporaryDir folder;
    QString file() const { return folder.filePath("Tallowick.conf"); }
};

}  // namespace

TEST_F(DefaultsTest, KeysWithSlashesAndBackslashesStayWhole) {
    const QStringList keys = {"packets./Users/dev/shop", "source.a/b\\capi", "packets.C:\\dev\\x",
                              "source.100%/app", "packets./", "budget"};
    {
        Defaults store(file());
        for (const QString& key : keys) store.setString(key, "value of " + key);
        // This key is a leading part of the first one in the list, so both a parent and its child
        // hold a value.
        store.setString("packets./Users/dev", "parent");
        store.sync();
    }
    Defaults reopened(file());
    for (const QString& key : keys) EXPECT_EQ(reopened.string(key), "value of " + key) << key.toStdString();
    EXPECT_EQ(reopened.string("packets./Users/dev"), "parent");
    // Several keys begin with this text but it was not stored itself, so it must not count as a
    // key.
    EXPECT_FALSE(reopened.contains("packets."));
    QStringList listed = reopened.keys();
    listed.sort();
    QStringList expected = keys;
    expected += "packets./Users/dev";
    expected.sort();
    EXPECT_EQ(listed, expected);

    // Removal must take the exact key and leave the longer one that starts with it.
    reopened.remove("packets./Users/dev");
    EXPECT_TRUE(reopened.contains("packets./Users/dev/shop"));
}

TEST_F(DefaultsTest, TypedReadsAfterARestart) {
    {
        Defaults store(file());
        store.setInteger("budget", 750);
        // A string of digits reads back as an integer, while "7 days" further down does not.
        store.setString("days", "14");
        store.setString("text", "7 days");
        store.setBoolean("notify", true);
        store.setBoolean("disableGit", false);
        store.setStrings("none", {});
        // The comma belongs to the one entry and must not split it in two.
        store.setStrings("one", {"/srv/a, b"});
        store.setStrings("two", {"/srv/a", "@Invalid()"});
        store.setData("workspaces", "[]");
        store.sync();
    }
    Defaults store(file());
    EXPECT_EQ(store.integer("budget"), 750);
    EXPECT_EQ(store.integer("days"), 14);
    EXPECT_EQ(store.integer("text"), std::nullopt);
    EXPECT_EQ(store.integer("notify"), std::nullopt);
    EXPECT_EQ(store.integer("absent"), std::nullopt);
    EXPECT_EQ(store.integer("workspaces"), std::nullopt);

    EXPECT_TRUE(store.boolean("notify"));
    EXPECT_FALSE(store.boolean("disableGit"));
    EXPECT_FALSE(store.boolean("absent"));

    // A stored empty list differs from an absent key, which gives nullopt.
    EXPECT_EQ(store.strings("none"), QStringList{});
    EXPECT_EQ(store.strings("one"), QStringList{"/srv/a, b"});
    EXPECT_EQ(store.strings("two"), (QStringList{"/srv/a", "@Invalid()"}));
    EXPECT_EQ(store.strings("absent"), std::nullopt);
    EXPECT_EQ(store.strings("workspaces"), std::nullopt);

    EXPECT_EQ(store.data("workspaces"), QByteArray("[]"));
    EXPECT_EQ(store.data("text"), std::nullopt);
    EXPECT_EQ(store.string("workspaces"), std::nullopt);
    EXPECT_EQ(store.string("two"), std::nullopt);
}

TEST_F(DefaultsTest, TypedReadsInTheSameRun) {
    Defaults store(file());
    store.setInteger("days", 0);
    store.setBoolean("flag", true);
    store.setStrings("one", {"x"});
    EXPECT_EQ(store.integer("days"), 0);
    // Types hold before any sync too: a boolean does not turn into an integer.
    EXPECT_EQ(store.integer("flag"), std::nullopt);
    EXPECT_TRUE(store.boolean("flag"));
    EXPECT_EQ(store.strings("one"), QStringList{"x"});
}

TEST(DefaultsKeys, EncodingRoundTrips) {
    // Text that already looks encoded must survive: "%2F" has to come back as "%2F", not as "/".
    for (const QString key : {"", "%", "%2F", "a/b", "\\\\", "%25/%5C", "x%"}) {
        EXPECT_EQ(Defaults::decodeKey(Defaults::encodeKey(key)), key) << key.toStdString();
        EXPECT_FALSE(Defaults::encodeKey(key).contains('/'));
        EXPECT_FALSE(Defaults::encodeKey(key).contains('\\'));
    }
}
