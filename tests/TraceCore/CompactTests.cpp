// The small optional types of the span record: they must behave as std::optional does
// wherever the record's users treat them as one.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "TraceCore/Span.hpp"

using namespace TraceCore;

namespace {

// One case per optional type, each with two distinct values of its payload.
template <class Optional, class Value>
struct Kinds {
    using Type = Optional;
    static Value first();
    static Value second();
};

using BoxedText = Kinds<Boxed<std::string>, std::string>;
template <>
std::string BoxedText::first() { return "mysql"; }
template <>
std::string BoxedText::second() { return std::string(40, 'q'); }

// One value inline, one on the heap.
using ShortTexts = Kinds<Nullable<ShortText>, std::string>;
template <>
std::string ShortTexts::first() { return "0123456789abcdef"; }
template <>
std::string ShortTexts::second() { return std::string(30, 'r'); }

using FrameList = Kinds<Nullable<TextList>, std::vector<std::string>>;
template <>
std::vector<std::string> FrameList::first() { return {"app/Http/Controllers/OrderController.php:42"}; }
template <>
std::vector<std::string> FrameList::second() { return {"routes/web.php:9", "app/A.php:1", "app/B.php:2"}; }

using BoxedWhole = Kinds<Boxed<std::int64_t>, std::int64_t>;
template <>
std::int64_t BoxedWhole::first() { return 0; }
template <>
std::int64_t BoxedWhole::second() { return -9'223'372'036'854'775'807 - 1; }

template <class Case>
class OptionalLike : public testing::Test {};

using Cases = testing::Types<BoxedText, ShortTexts, FrameList, BoxedWhole>;
TYPED_TEST_SUITE(OptionalLike, Cases);

TYPED_TEST(OptionalLike, StartsAbsentAndHoldsWhatIsAssigned) {
    typename TypeParam::Type value;
    EXPECT_FALSE(value);
    EXPECT_FALSE(value.has_value());
    EXPECT_EQ(value, std::nullopt);
    EXPECT_THROW((void)value.value(), std::bad_optional_access);

    value = TypeParam::first();
    ASSERT_TRUE(value);
    EXPECT_EQ(value, TypeParam::first());
    EXPECT_NE(value, TypeParam::second());
    EXPECT_NE(value, std::nullopt);
    EXPECT_EQ(value.value(), TypeParam::first());

    value = TypeParam::second();  // over a present value
    EXPECT_EQ(value, TypeParam::second());
    value = std::nullopt;
    EXPECT_FALSE(value);
    value.emplace(TypeParam::first());
    EXPECT_EQ(value, TypeParam::first());
    value.reset();
    EXPECT_FALSE(value);
}

TYPED_TEST(OptionalLike, CopiesAreIndependentAndAbsenceSurvivesCopiesAndMoves) {
    using Type = typename TypeParam::Type;
    Type original = TypeParam::first();
    Type copy = original;
    copy = TypeParam::second();
    EXPECT_EQ(original, TypeParam::first());
    EXPECT_EQ(copy, TypeParam::second());

    Type assigned;
    assigned = original;
    EXPECT_EQ(assigned, original);
    Type moved = std::move(assigned);
    EXPECT_EQ(moved, original);

    const Type absent;
    Type fromAbsent = absent;
    EXPECT_FALSE(fromAbsent);
    Type movedAbsent = std::move(fromAbsent);
    EXPECT_FALSE(movedAbsent);
    copy = absent;
    EXPECT_FALSE(copy);
    EXPECT_EQ(copy, absent);
    EXPECT_NE(copy, original);
}

TYPED_TEST(OptionalLike, ConvertsToAndFromStdOptional) {
    using Type = typename TypeParam::Type;
    using Value = decltype(TypeParam::first());
    Type value = std::optional<Value>(TypeParam::first());
    EXPECT_EQ(value, TypeParam::first());
    value = std::optional<Value>();
    EXPECT_FALSE(value);
    value = std::optional<Value>(TypeParam::second());
    EXPECT_EQ(value, std::optional<Value>(TypeParam::second()));
    EXPECT_EQ(std::optional<Value>(value), std::optional<Value>(TypeParam::second()));
    EXPECT_EQ(Type().value_or(TypeParam::first()), TypeParam::first());
}

TEST(ShortText, KeepsTextOfEveryLengthWhereverItIsStored) {
    // 21 bytes fit inline, 22 do not; a change of length moves the text between the two.
    for (const std::size_t length : {0u, 1u, 16u, 21u, 22u, 80u, 300u}) {
        const std::string text(length, 'x');
        ShortText value(text);
        EXPECT_EQ(value, text) << length;
        EXPECT_EQ(value.size(), length);
        for (const std::size_t next : {0u, 21u, 22u, 90u}) {
            ShortText changed = value;
            changed = std::string(next, 'y');
            EXPECT_EQ(changed.view(), std::string(next, 'y')) << length << " to " << next;
            EXPECT_EQ(value, text);
        }
    }
}

TEST(ShortText, TakesAPieceOfItself) {
    ShortText inlineText("0123456789abcdef");
    inlineText.assign(inlineText.view().substr(4, 8));
    EXPECT_EQ(inlineText, "456789ab");

    const std::string longText(40, 'a');
    ShortText heapText(longText + "b");
    heapText.assign(heapText.view().substr(20));  // heap to heap
    EXPECT_EQ(heapText, std::string(20, 'a') + "b");
    heapText.assign(heapText.view().substr(15));  // heap to inline
    EXPECT_EQ(heapText, "aaaaab");
}

TEST(ShortText, ReadsLikeAString) {
    const ShortText connection("mysql");
    EXPECT_EQ(std::string_view(connection), "mysql");
    EXPECT_EQ(connection.str(), std::string("mysql"));
    EXPECT_EQ("db:" + connection, "db:mysql");
    EXPECT_EQ(connection + std::string("-replica"), "mysql-replica");
    EXPECT_LT(connection, ShortText("pgsql"));
    EXPECT_GT(connection, std::string_view("mariadb"));
}

TEST(TextList, TellsAnEmptyListFromNone) {
    Nullable<TextList> frames;
    frames = std::vector<std::string>{};
    ASSERT_TRUE(frames);
    EXPECT_TRUE(frames->empty());
    Nullable<TextList> copy = frames;
    EXPECT_TRUE(copy);
    EXPECT_EQ(copy, frames);
    EXPECT_NE(copy, Nullable<TextList>());
}

TEST(TextList, GrowsFromOneInlineEntryAndKeepsEveryEntry) {
    TextList list;
    std::vector<std::string> expected;
    for (int i = 0; i < 9; ++i) {
        // Long enough that a lost or doubly freed entry would show under the sanitizers.
        std::string entry = "app/Http/Controllers/Controller" + std::to_string(i) + ".php:" + std::to_string(i);
        if (i % 2) {
            list.push_back(entry);
        } else {
            list.emplace_back(entry);
        }
        expected.push_back(entry);
        EXPECT_EQ(list, expected) << i;
    }
    list.push_back(list.front());  // an argument that refers into the list
    expected.push_back(expected.front());
    EXPECT_EQ(list, expected);

    TextList one{"routes/web.php:9"};
    TextList moved = std::move(one);
    EXPECT_EQ(moved, std::vector<std::string>{"routes/web.php:9"});
    EXPECT_TRUE(one.empty());  // NOLINT(bugprone-use-after-move): a moved-from list is empty
    moved.clear();
    EXPECT_TRUE(moved.empty());
    moved.push_back("again");
    EXPECT_EQ(moved.front(), "again");
}

TEST(SpanRecord, ACopyOwnsItsOptionalMembers) {
    Span span;
    span.project = "shop";
    span.revision = Revision{"main", std::string(40, 'a')};
    span.frames = std::vector<std::string>{"app/Jobs/SendInvoice.php:12"};
    span.fingerprint = "0123456789abcdef";
    span.connection = std::string(30, 'c');
    span.phases = SpanMap<double>{{"DNS", 1}};
    span.memory = 1024;

    Span copy = span;
    *copy.project = "billing";
    copy.revision->branch.reset();
    copy.frames->push_back("routes/web.php:9");
    copy.fingerprint = "fedcba9876543210";
    copy.connection.reset();
    copy.phases->clear();
    *copy.memory = 1;

    EXPECT_EQ(span.project, "shop");
    EXPECT_EQ(span.revision, (Revision{"main", std::string(40, 'a')}));
    EXPECT_EQ(span.frames, std::vector<std::string>{"app/Jobs/SendInvoice.php:12"});
    EXPECT_EQ(span.fingerprint, "0123456789abcdef");
    EXPECT_EQ(span.connection, std::string(30, 'c'));
    EXPECT_EQ(span.phases, (SpanMap<double>{{"DNS", 1}}));
    EXPECT_EQ(span.memory, 1024);
}

}  // namespace
