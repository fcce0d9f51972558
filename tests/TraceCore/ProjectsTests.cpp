#include "TraceCore/Projects.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "TraceCore/Trace.hpp"
#include "tests/TraceCore/SpanBuilders.hpp"

using namespace TraceCore;

namespace {

// 6F9619FF-8B86-4D11-B42D-00C04FC964FF, built from its bytes so that no parse can fail here.
const Uuid groupId =
    Uuid(Uuid::Bytes{0x6F, 0x96, 0x19, 0xFF, 0x8B, 0x86, 0x4D, 0x11, 0xB4, 0x2D, 0x00, 0xC0, 0x4F, 0xC9, 0x64, 0xFF});

Trace traceOf(std::optional<std::string> localProject, std::optional<std::string> project) {
    Span root = Testing::request(0x0123456789abcdef)
                    .trace("0123456789abcdef0123456789abcdef")
                    .name("GET /cart")
                    .start(1.7e15)
                    .duration(1000);
    root.editExtra().localProject = std::move(localProject);
    root.editExtra().project = std::move(project);

    Span child = root;
    child.id = "1111111111111111";
    child.parent = root.id;
    child.kind = Kind::sql;
    child.name = "select 1";
    child.editExtra().localProject = "other-folder-key";
    child.editExtra().project = "other";

    auto trace = Trace::build(std::vector<Span>{root, child});
    EXPECT_TRUE(trace);
    return trace.value();
}

}  // namespace

TEST(ProjectKey, IsTheDigestPrefixOfThePathBytesAsGiven) {
    EXPECT_EQ(ProjectGroup::key(""), "e3b0c44298fc1c14");
    EXPECT_EQ(ProjectGroup::key("abc"), "ba7816bf8f01cfea");
    // No normalising of the path: a trailing slash or another spelling is another key.
    EXPECT_NE(ProjectGroup::key("/home/dev/shop"), ProjectGroup::key("/home/dev/shop/"));
    EXPECT_NE(ProjectGroup::key("/home/dev/shop"), ProjectGroup::key("/home/dev/./shop"));

    const std::string key = ProjectGroup::key("/home/dev/caf\xC3\xA9");
    ASSERT_EQ(key.size(), 16u);
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
}

TEST(ProjectGroup, IncludesATraceByItsRootKeyOnly) {
    const std::string folder = ProjectGroup::key("/home/dev/shop");
    struct Case {
        const char* what;
        std::optional<std::string> localProject, project;
        std::set<std::string, std::less<>> keys;
        bool included;
    };
    const Case cases[] = {
        {"folder key listed, reported project listed too", folder, "shop", {folder, "shop"}, true},
        {"folder key listed, reported project not", folder, "shop", {folder}, true},
        {"only the reported project listed: the folder wins", folder, "shop", {"shop"}, false},
        {"datagram root: reported project", std::nullopt, "shop", {"shop"}, true},
        {"datagram root without project: app key", std::nullopt, std::nullopt, {"app:shop"}, true},
        {"app key needs its prefix", std::nullopt, std::nullopt, {"shop"}, false},
        {"empty reported project is the empty key", std::nullopt, "", {""}, true},
        {"empty key not listed", std::nullopt, "", {"app:shop"}, false},
        {"membership is case-sensitive", std::nullopt, "Shop", {"shop"}, false},
        {"a child span's key plays no part", std::nullopt, "shop", {"other", "other-folder-key"}, false},
    };
    for (const auto& c : cases) {
        const ProjectGroup group(groupId, "Work", c.keys);
        EXPECT_EQ(group.includes(traceOf(c.localProject, c.project)), c.included) << c.what;
    }
}

TEST(ProjectGroup, IncludesCanonicallyEquivalentKeys) {
    // "café" precomposed in the workspace, decomposed in the span.
    const ProjectGroup group(groupId, "Work", {"caf\xC3\xA9"});
    EXPECT_TRUE(group.includes(traceOf(std::nullopt, "cafe\xCC\x81")));
    EXPECT_FALSE(group.includes(traceOf(std::nullopt, "cafe")));

    // The Kelvin sign is equivalent to the plain letter K, whichever side holds it.
    const std::string kelvin = "\xE2\x84\xAA";
    EXPECT_TRUE(ProjectGroup(groupId, "Work", {kelvin + "iosk"}).includes(traceOf(std::nullopt, "Kiosk")));
    EXPECT_TRUE(ProjectGroup(groupId, "Work", {"Kiosk"}).includes(traceOf(std::nullopt, kelvin + "iosk")));
    EXPECT_EQ(ProjectGroup(groupId, "Work", {"Kiosk"}), ProjectGroup(groupId, "Work", {kelvin + "iosk"}));
    const auto decoded = ProjectGroup::decode(R"({"id":"6F9619FF-8B86-4D11-B42D-00C04FC964FF","name":"Work",)"
                                              R"("projects":["Kiosk","\u212Aiosk"]})");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->projects.size(), 1u);
}

TEST(ProjectGroup, EqualityComparesIdNameAndKeysAsSets) {
    const ProjectGroup base(groupId, "Work", {"a", "b"});
    EXPECT_EQ(base, ProjectGroup(groupId, "Work", {"b", "a"}));
    EXPECT_NE(base, ProjectGroup(groupId, "Work", {"a", "c"}));
    EXPECT_NE(base, ProjectGroup(groupId, "Work", {"a"}));
    EXPECT_NE(base, ProjectGroup(groupId, "Home", {"a", "b"}));
    EXPECT_NE(base, ProjectGroup(Uuid::random(), "Work", {"a", "b"}));
}

TEST(ProjectGroup, JsonRoundTripWritesTheIdInUpperCase) {
    const auto decoded = ProjectGroup::decode(
        R"({"id":"6f9619ff-8b86-4d11-b42d-00c04fc964ff","name":"Work","projects":["b","a","b"],"colour":1})");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->id, groupId);
    EXPECT_EQ(decoded->name, "Work");
    EXPECT_EQ(decoded->projects, (std::set<std::string, std::less<>>{"a", "b"}));

    const std::string json = decoded->encode();
    EXPECT_NE(json.find(R"("id":"6F9619FF-8B86-4D11-B42D-00C04FC964FF")"), std::string::npos) << json;
    EXPECT_EQ(ProjectGroup::decode(json), decoded);

    const std::vector<ProjectGroup> groups{*decoded, ProjectGroup(Uuid::random(), "Caf\xC3\xA9 \"quoted\"", {})};
    EXPECT_EQ(decodeGroups(encodeGroups(groups)), groups);
    EXPECT_EQ(decodeGroups("[]"), std::vector<ProjectGroup>{});
}

TEST(ProjectGroup, OneBadObjectFailsTheWholeArray) {
    const std::string good = R"({"id":"6F9619FF-8B86-4D11-B42D-00C04FC964FF","name":"Work","projects":["a"]})";
    const char* bad[] = {
        R"({"name":"Home","projects":[]})",
        R"({"id":"6F9619FF-8B86-4D11-B42D-00C04FC964FE","projects":[]})",
        R"({"id":"6F9619FF-8B86-4D11-B42D-00C04FC964FE","name":"Home"})",
        R"({"id":null,"name":"Home","projects":[]})",
        R"({"id":"6F9619FF-8B86-4D11-B42D-00C04FC964FE","name":null,"projects":[]})",
        R"({"id":"6F9619FF-8B86-4D11-B42D-00C04FC964FE","name":"Home","projects":null})",
        R"({"id":"6F9619FF8B864D11B42D00C04FC964FE","name":"Home","projects":[]})",
        R"({"id":"not a uuid","name":"Home","projects":[]})",
        R"({"id":7,"name":"Home","projects":[]})",
        R"({"id":"6F9619FF-8B86-4D11-B42D-00C04FC964FE","name":1,"projects":[]})",
        R"({"id":"6F9619FF-8B86-4D11-B42D-00C04FC964FE","name":"Home","projects":"a"})",
        R"({"id":"6F9619FF-8B86-4D11-B42D-00C04FC964FE","name":"Home","projects":["a",null]})",
        R"({"id":"6F9619FF-8B86-4D11-B42D-00C04FC964FE","name":"Home","projects":[1]})",
        R"(["6F9619FF-8B86-4D11-B42D-00C04FC964FE","Home",[]])",
        R"(null)",
    };
    ASSERT_TRUE(decodeGroups("[" + good + "]"));
    for (const char* object : bad) {
        EXPECT_FALSE(decodeGroups("[" + good + "," + object + "]")) << object;
        EXPECT_FALSE(ProjectGroup::decode(object)) << object;
    }
    for (const char* text : {"", "{}", good.c_str(), "[", "[{\"id\":", "\"[]\""})
        EXPECT_FALSE(decodeGroups(text)) << text;
}
