#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "TraceCore/Span.hpp"
#include "tests/TraceCore/SpanBuilders.hpp"

using namespace TraceCore;

namespace {

Span valid() {
    return Testing::request(0x0123456789abcdef)
        .trace("0123456789abcdef0123456789abcdef")
        .name("GET /orders")
        .start(1700000000000000)
        .duration(1500);
}

std::string repeat(std::string_view unit, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) text += unit;
    return text;
}

struct Limit {
    const char* what;
    std::function<void(Span&)> change;
    bool valid;
};

void PrintTo(const Limit& limit, std::ostream* out) { *out << limit.what; }

class Validity : public testing::TestWithParam<Limit> {};

TEST_P(Validity, FollowsTheFieldLimits) {
    Span span = valid();
    GetParam().change(span);
    EXPECT_EQ(span.valid(), GetParam().valid);
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
const std::string commit40(40, 'a');

INSTANTIATE_TEST_SUITE_P(
    Fields, Validity,
    testing::Values(
        Limit{"required fields only", [](Span&) {}, true},
        Limit{"uppercase trace id", [](Span& s) { s.trace = "0123456789ABCDEF0123456789ABCDEF"; }, true},
        Limit{"31-digit trace id", [](Span& s) { s.trace = std::string(31, 'a'); }, false},
        Limit{"33-digit trace id", [](Span& s) { s.trace = std::string(33, 'a'); }, false},
        Limit{"trace id with a g", [](Span& s) { s.trace = "g123456789abcdef0123456789abcdef"; }, false},
        Limit{"fullwidth digits in an id",
              [](Span& s) { s.id = "\uFF10\uFF11\uFF21\uFF41" "0123"; }, true},  // 4 × 3 + 4 = 16 bytes
        Limit{"id counted in bytes, not characters", [](Span& s) { s.id = repeat("\uFF10", 16); }, false},
        Limit{"id with a space", [](Span& s) { s.id = "0123456789abcde "; }, false},
        Limit{"parent as an id", [](Span& s) { s.parent = Id("fedcba9876543210"); }, true},
        Limit{"parent too short", [](Span& s) { s.parent = Id("fedcba987654321"); }, false},
        Limit{"empty parent", [](Span& s) { s.parent = Id(""); }, false},
        Limit{"start 0", [](Span& s) { s.start = 0; }, false},
        Limit{"start just above 0", [](Span& s) { s.start = 5e-324; }, true},
        Limit{"start 1e16", [](Span& s) { s.start = 1e16; }, false},
        Limit{"start just below 1e16", [](Span& s) { s.start = std::nextafter(1e16, 0.0); }, true},
        Limit{"start not a number", [](Span& s) { s.start = nan; }, false},
        Limit{"duration 0", [](Span& s) { s.duration = 0; }, true},
        Limit{"duration one day", [](Span& s) { s.duration = 8.64e10; }, true},
        Limit{"duration a day and a microsecond", [](Span& s) { s.duration = 8.64e10 + 1; }, false},
        Limit{"negative duration", [](Span& s) { s.duration = -1; }, false},
        Limit{"duration not a number", [](Span& s) { s.duration = nan; }, false},
        Limit{"status 0", [](Span& s) { s.status = 0; }, true},
        Limit{"status 999", [](Span& s) { s.status = 999; }, true},
        Limit{"status -1", [](Span& s) { s.status = -1; }, false},
        Limit{"status 1000", [](Span& s) { s.status = 1000; }, false},
        Limit{"omitted a million", [](Span& s) { s.omitted = 1'000'000; }, true},
        Limit{"omitted above a million", [](Span& s) { s.omitted = 1'000'001; }, false},
        Limit{"omitted -1", [](Span& s) { s.omitted = -1; }, false},
        Limit{"app of 100 emoji", [](Span& s) { s.app = repeat("\U0001F468\u200D\U0001F469\u200D\U0001F467", 100); },
              true},
        Limit{"app of 101 emoji", [](Span& s) { s.app = repeat("\U0001F600", 101); }, false},
        Limit{"app of 100 letters", [](Span& s) { s.app = std::string(100, 'a'); }, true},
        Limit{"app of 101 letters", [](Span& s) { s.app = std::string(101, 'a'); }, false},
        Limit{"app of 100 CR LF pairs", [](Span& s) { s.app = repeat("\r\n", 100); }, true},
        Limit{"empty app", [](Span& s) { s.app.clear(); }, false},
        Limit{"name of 260 characters", [](Span& s) { s.name = repeat("e\u0301", 260); }, true},
        Limit{"name of 261 characters", [](Span& s) { s.name = std::string(261, 'x'); }, false},
        Limit{"empty name", [](Span& s) { s.name.clear(); }, false},
        Limit{"empty frames", [](Span& s) { s.frames = std::vector<std::string>{}; }, true},
        Limit{"five frames", [](Span& s) { s.frames = std::vector<std::string>(5, "app/A.php:1"); }, true},
        Limit{"six frames", [](Span& s) { s.frames = std::vector<std::string>(6, "app/A.php:1"); }, false},
        Limit{"frame of 256 characters", [](Span& s) { s.frames = std::vector<std::string>{std::string(256, 'f')}; },
              true},
        Limit{"frame of 257 characters", [](Span& s) { s.frames = std::vector<std::string>{std::string(257, 'f')}; },
              false},
        Limit{"empty project", [](Span& s) { s.editExtra().project = ""; }, true},
        Limit{"project of 64 characters", [](Span& s) { s.editExtra().project = repeat("\u00E9", 64); }, true},
        Limit{"project of 65 characters", [](Span& s) { s.editExtra().project = std::string(65, 'p'); }, false},
        Limit{"local project of 65 characters", [](Span& s) { s.editExtra().localProject = std::string(65, 'p'); }, false},
        Limit{"fingerprint of 65 characters", [](Span& s) { s.fingerprint = std::string(65, 'f'); }, false},
        Limit{"connection of 80 characters", [](Span& s) { s.connection = std::string(80, 'c'); }, true},
        Limit{"connection of 81 characters", [](Span& s) { s.connection = std::string(81, 'c'); }, false},
        Limit{"queue of 81 characters", [](Span& s) { s.editExtra().queue = std::string(81, 'q'); }, false},
        Limit{"valid revision", [](Span& s) { s.editExtra().revision = Revision{"main", commit40}; }, true},
        Limit{"invalid revision", [](Span& s) { s.editExtra().revision = Revision{"", commit40}; }, false},
        Limit{"models value a billion",
              [](Span& s) { s.editExtra().models = SpanMap<std::int64_t>{{"User", 1'000'000'000}}; }, true},
        Limit{"models value above a billion",
              [](Span& s) { s.editExtra().models = SpanMap<std::int64_t>{{"User", 1'000'000'001}}; }, false},
        Limit{"negative models value", [](Span& s) { s.editExtra().models = SpanMap<std::int64_t>{{"User", -1}}; }, false},
        Limit{"models key of 81 characters",
              [](Span& s) { s.editExtra().models = SpanMap<std::int64_t>{{std::string(81, 'm'), 1}}; }, false},
        Limit{"50 models",
              [](Span& s) {
                  s.editExtra().models.emplace();
                  for (int i = 0; i < 50; ++i) s.editExtra().models->emplace("M" + std::to_string(i), 1);
              },
              true},
        Limit{"51 models",
              [](Span& s) {
                  s.editExtra().models.emplace();
                  for (int i = 0; i < 51; ++i) s.editExtra().models->emplace("M" + std::to_string(i), 1);
              },
              false},
        Limit{"phases key of 30 characters", [](Span& s) { s.editExtra().phases = SpanMap<double>{{std::string(30, 'k'), 1}}; },
              true},
        Limit{"phases key of 31 characters", [](Span& s) { s.editExtra().phases = SpanMap<double>{{std::string(31, 'k'), 1}}; },
              false},
        Limit{"phases value 1e12", [](Span& s) { s.editExtra().phases = SpanMap<double>{{"DNS", 1e12}}; }, true},
        Limit{"phases value above 1e12", [](Span& s) { s.editExtra().phases = SpanMap<double>{{"DNS", 1.000001e12}}; }, false},
        Limit{"phases value not a number", [](Span& s) { s.editExtra().phases = SpanMap<double>{{"DNS", nan}}; }, false},
        Limit{"nine phases",
              [](Span& s) {
                  s.editExtra().phases.emplace();
                  for (int i = 0; i < 9; ++i) s.editExtra().phases->emplace("P" + std::to_string(i), 1);
              },
              false},
        Limit{"limits value 1e9", [](Span& s) { s.editExtra().limits = SpanMap<double>{{"requestMs", 1e9}}; }, true},
        Limit{"negative limit", [](Span& s) { s.editExtra().limits = SpanMap<double>{{"requestMs", -0.5}}; }, false},
        Limit{"limit not a number", [](Span& s) { s.editExtra().limits = SpanMap<double>{{"requestMs", nan}}; }, false},
        Limit{"thirteen limits",
              [](Span& s) {
                  s.editExtra().limits.emplace();
                  for (int i = 0; i < 13; ++i) s.editExtra().limits->emplace("L" + std::to_string(i), 1);
              },
              false},
        Limit{"expected 2000", [](Span& s) { s.editExtra().expected = 2000; }, true},
        Limit{"expected 2001", [](Span& s) { s.editExtra().expected = 2001; }, false},
        Limit{"expected -1", [](Span& s) { s.editExtra().expected = -1; }, false},
        Limit{"memory 0", [](Span& s) { s.editExtra().memory = 0; }, true},
        Limit{"memory -1", [](Span& s) { s.editExtra().memory = -1; }, false},
        Limit{"attempt has no limit", [](Span& s) { s.editExtra().attempt = std::numeric_limits<std::int64_t>::min(); }, true},
        Limit{"lazy has no limit", [](Span& s) { s.lazy = true; }, true},
        Limit{"wait 0", [](Span& s) { s.editExtra().wait = 0; }, true},
        Limit{"wait 1e14", [](Span& s) { s.editExtra().wait = 1e14; }, true},
        Limit{"wait above 1e14", [](Span& s) { s.editExtra().wait = 1.0000000001e14; }, false},
        Limit{"negative wait", [](Span& s) { s.editExtra().wait = -1; }, false},
        Limit{"wait not a number", [](Span& s) { s.editExtra().wait = nan; }, false}));

TEST(Kind, WordsMatchExactly) {
    for (Kind kind : allKinds) EXPECT_EQ(kindFromRaw(rawValue(kind)), kind);
    EXPECT_EQ(rawValue(Kind::middleware), "middleware");
    EXPECT_EQ(rawValue(Kind::livewire), "livewire");
    EXPECT_EQ(kindFromRaw("sql"), Kind::sql);
    EXPECT_FALSE(kindFromRaw("Request"));
    EXPECT_FALSE(kindFromRaw("queue"));
    EXPECT_FALSE(kindFromRaw("sql "));
    EXPECT_FALSE(kindFromRaw(""));
}

TEST(SpanMembers, FailedIsStatusZeroOrFourHundredAndAbove) {
    Span span = valid();
    EXPECT_FALSE(span.failed());
    for (auto [status, failed] : {std::pair{0, true}, {404, true}, {400, true}, {399, false}, {200, false}}) {
        span.status = status;
        EXPECT_EQ(span.failed(), failed) << status;
    }
}

TEST(SpanMembers, EndIsStartPlusDuration) {
    Span span = valid();
    EXPECT_EQ(span.end(), 1700000000001500.0);
}

TEST(SpanMembers, ProjectKeyPrefersTheLocalProject) {
    Span span = valid();
    EXPECT_EQ(span.projectKey(), "app:shop");
    span.editExtra().project = "";
    EXPECT_EQ(span.projectKey(), "");
    span.editExtra().project = "Shop";
    EXPECT_EQ(span.projectKey(), "Shop");
    span.editExtra().localProject = "0123456789abcdef";
    EXPECT_EQ(span.projectKey(), "0123456789abcdef");
}

struct RevisionCase {
    const char* what;
    Revision revision;
    bool valid;
};

void PrintTo(const RevisionCase& value, std::ostream* out) { *out << value.what; }

class RevisionValidity : public testing::TestWithParam<RevisionCase> {};

TEST_P(RevisionValidity, FollowsTheRules) { EXPECT_EQ(GetParam().revision.valid(), GetParam().valid); }

INSTANTIATE_TEST_SUITE_P(
    Rules, RevisionValidity,
    testing::Values(RevisionCase{"SHA-1 on a branch", {"main", commit40}, true},
                    RevisionCase{"detached SHA-256", {std::nullopt, std::string(64, '0')}, true},
                    RevisionCase{"uppercase commit", {"main", std::string(40, 'A')}, false},
                    RevisionCase{"fullwidth commit", {"main", repeat("\uFF41", 40)}, false},
                    RevisionCase{"41 digits", {"main", std::string(41, 'a')}, false},
                    RevisionCase{"short commit", {"main", "abc"}, false},
                    RevisionCase{"empty branch", {"", commit40}, false},
                    RevisionCase{"branch ending in a space", {"main ", commit40}, false},
                    RevisionCase{"branch with a tab", {"feature\tx", commit40}, false},
                    RevisionCase{"branch with a next line", {"a\u0085b", commit40}, false},
                    RevisionCase{"branch with a line separator", {"a\u2028b", commit40}, false},
                    RevisionCase{"branch with a no-break space", {"a\u00A0b", commit40}, false},
                    RevisionCase{"branch with an ideographic space", {"a\u3000b", commit40}, false},
                    RevisionCase{"branch with slashes and accents", {"feature/caf\u00E9-2", commit40}, true},
                    RevisionCase{"branch with a zero-width space", {"a\u200Bb", commit40}, true},
                    RevisionCase{"branch of 255 bytes", {std::string(255, 'b'), commit40}, true},
                    RevisionCase{"branch of 256 bytes", {std::string(256, 'b'), commit40}, false},
                    RevisionCase{"branch of 128 two-byte letters", {repeat("\u00E9", 128), commit40}, false}));

TEST(RevisionMembers, LabelJoinsBranchAndShortCommit) {
    Revision main{"main", "0123abcd" + std::string(32, 'e')};
    EXPECT_EQ(main.shortCommit(), "0123abcd");
    EXPECT_EQ(main.label(), "main \u00B7 0123abcd");
    Revision detached{std::nullopt, main.commit};
    EXPECT_EQ(detached.label(), "Detached \u00B7 0123abcd");
    Revision shorter{"dev", "abc"};
    EXPECT_EQ(shorter.shortCommit(), "abc");
}

TEST(RevisionMembers, EqualWhenCommitAndBranchAgree) {
    Revision a{"main", commit40};
    EXPECT_EQ(a, (Revision{"main", commit40}));
    EXPECT_NE(a, (Revision{std::nullopt, commit40}));
    EXPECT_NE(a, (Revision{"dev", commit40}));
    EXPECT_NE(a, (Revision{"main", std::string(40, 'b')}));
    EXPECT_EQ((Revision{std::nullopt, commit40}), (Revision{std::nullopt, commit40}));
    EXPECT_EQ((Revision{"caf\u00E9", commit40}), (Revision{"cafe\u0301", commit40}));
}

}  // namespace
