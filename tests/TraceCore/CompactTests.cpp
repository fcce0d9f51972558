// The small types of the span record: the optional ones must behave as std::optional
// does wherever the record's users treat them as one, and the shared ones must hold
// every byte and share what is equal.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_set>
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
std::string BoxedText::first() {
    return "mysql";
}
template <>
std::string BoxedText::second() {
    return std::string(40, 'q');
}

// One value inline, one on the heap.
using ShortTexts = Kinds<Nullable<ShortText>, std::string>;
template <>
std::string ShortTexts::first() {
    return "0123456789abcdef";
}
template <>
std::string ShortTexts::second() {
    return std::string(30, 'r');
}

using FrameList = Kinds<Nullable<TextList>, std::vector<std::string>>;

// One inline, one in a block.
using SharedTexts = Kinds<Nullable<SharedText>, std::string>;
template <>
std::string SharedTexts::first() {
    return "mysql";
}
template <>
std::string SharedTexts::second() {
    return std::string(30, 's');
}

using Ids = Kinds<Nullable<Id>, std::string>;
template <>
std::string Ids::first() {
    return "0123456789abcdef";
}
template <>
std::string Ids::second() {
    return std::string(32, 'e');
}
template <>
std::vector<std::string> FrameList::first() {
    return {"app/Http/Controllers/OrderController.php:42"};
}
template <>
std::vector<std::string> FrameList::second() {
    return {"routes/web.php:9", "app/A.php:1", "app/B.php:2"};
}

using BoxedWhole = Kinds<Boxed<std::int64_t>, std::int64_t>;
template <>
std::int64_t BoxedWhole::first() {
    return 0;
}
template <>
std::int64_t BoxedWhole::second() {
    return -9'223'372'036'854'775'807 - 1;
}

// Packed: read by value.
using PackedWhole = Kinds<OptionalWhole, std::int64_t>;
template <>
std::int64_t PackedWhole::first() {
    return 404;
}
template <>
std::int64_t PackedWhole::second() {
    return -9'223'372'036'854'775'807 - 1;
}

template <class Case>
class OptionalLike : public testing::Test {};

using Cases = testing::Types<BoxedText, ShortTexts, FrameList, SharedTexts, Ids, BoxedWhole, PackedWhole>;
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

template <class Text>
class TextType : public testing::Test {};

using TextTypes = testing::Types<SharedText, ShortText, Id>;
TYPED_TEST_SUITE(TextType, TextTypes);

TYPED_TEST(TextType, ReadsComparesJoinsAndHashesAsItsText) {
    // Inline and out of line for each type.
    for (const std::string& text : {std::string("mysql"), std::string(40, 'm') + "ysql"}) {
        const TypeParam value(text);
        const std::string_view view = value;
        EXPECT_EQ(view, text);
        EXPECT_EQ(value.str(), text);
        EXPECT_EQ(static_cast<std::string>(value), text);
        EXPECT_EQ(std::string(value.begin(), value.end()), text);
        EXPECT_EQ(value.size(), text.size());
        EXPECT_EQ(value.front(), 'm');
        EXPECT_EQ(value.back(), 'l');
        EXPECT_TRUE(value.starts_with("m") && value.ends_with("sql"));
        EXPECT_EQ(value.find("sql"), text.find("sql"));
        EXPECT_EQ(value.rfind('m'), text.rfind('m'));
        EXPECT_EQ(value.substr(text.size() - 3), "sql");

        // Either side, against every kind of text.
        EXPECT_TRUE(value == text.c_str() && text.c_str() == value);
        EXPECT_TRUE(value == text && text == value);
        EXPECT_TRUE(value == view && view == value);
        EXPECT_TRUE(value == TypeParam(text) && value != TypeParam("pgsql"));
        EXPECT_TRUE(value != "mysqli" && "mysqli" != value);
        EXPECT_TRUE(value < TypeParam("pgsql") && value < "pgsql" && "mariadb" < value);
        EXPECT_TRUE(value > std::string_view("mariadb") && value >= text && value <= text);
        EXPECT_EQ(value <=> text, std::strong_ordering::equal);

        EXPECT_EQ("db:" + value, "db:" + text);
        EXPECT_EQ(value + std::string("-replica"), text + "-replica");
        EXPECT_EQ(value + value, text + text);

        // One hash for the type and its text, so a map of either is searched with a view.
        EXPECT_EQ(std::hash<TypeParam>{}(value), std::hash<std::string_view>{}(text));
        const std::unordered_set<TypeParam, TextHash, std::equal_to<>> set{value};
        EXPECT_TRUE(set.contains(view));
        EXPECT_FALSE(set.contains(std::string_view("pgsql")));

        std::ostringstream out;
        out << value;
        EXPECT_EQ(out.str(), text);
    }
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

TEST(TextList, KeepsEveryEntryOfEveryLength) {
    // Entries empty, short, long and with bytes that look like a length; lists short
    // enough to stay inline and long enough to take a block.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {""},
        {"a"},
        {"", ""},
        {"app/Http/Controllers/OrderController.php:42"},
        {"routes/web.php:9", "", std::string("\0\x01\0\0x", 5), std::string(300, 'f'), "app/A.php:1"},
    };
    for (const auto& entries : cases) {
        const TextList list(entries);
        EXPECT_EQ(list, entries);
        EXPECT_EQ(list.size(), entries.size());
        EXPECT_EQ(list.empty(), entries.empty());
        EXPECT_EQ(static_cast<std::vector<std::string>>(list), entries);
        for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(list[i], entries[i]);
        EXPECT_THROW((void)list.at(entries.size()), std::out_of_range);
    }
    EXPECT_NE(TextList({"ab", "c"}), TextList({"a", "bc"}));
    EXPECT_LT(TextList({"a"}), TextList({"a", ""}));
}

TEST(SharedText, EqualTextsShareOnePooledBlockUntilTheLastHolderGoes) {
    // Both sides of the inline limit; the pool only ever holds the longer ones.
    for (const std::string& text : {std::string("shop"), std::string(7, 'x'), std::string(8, 'y'),
                                    std::string("select * from `orders` where `id` = ?")}) {
        const SharedText first(text);
        const SharedText second(text);
        EXPECT_EQ(first, second);
        const SharedText pooledFirst = first.pooled();
        const SharedText pooledSecond = second.pooled();
        EXPECT_EQ(pooledFirst, text);
        EXPECT_TRUE(pooledFirst.sameStorage(pooledSecond)) << text;
        EXPECT_EQ(first.sameStorage(second), text.size() <= SharedText::inlineCapacity) << text;
    }
    // Once every holder has gone, the same text gets a block again.
    const std::string text(40, 'p');
    { const SharedText gone = SharedText(text).pooled(); }
    const SharedText again = SharedText(text).pooled();
    EXPECT_EQ(again, text);
    EXPECT_TRUE(again.sameStorage(SharedText(text).pooled()));

    const TextList frames{"app/Jobs/SendInvoice.php:12"};
    EXPECT_TRUE(frames.pooled().sameStorage(TextList{"app/Jobs/SendInvoice.php:12"}.pooled()));
}

TEST(SharedText, PoolsFromManyThreadsAtOnce) {
    // Threads take and drop the same texts, so that blocks die while others look them up,
    // some straight from the pool and some through caches that come and go; run under the
    // sanitizers this shows a lost or doubly freed block.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            std::optional<Detail::PoolCache> cache;
            for (int round = 0; round < 2000; ++round) {
                if (t % 2 == 1 && round % 100 == 0) cache.emplace();
                const std::string text = "App\\Events\\Event" + std::to_string((round + t) % 50);
                const SharedText held = SharedText(text).pooled(cache ? &*cache : nullptr);
                EXPECT_EQ(held, text);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
}

TEST(SharedText, ACacheHandsOutThePoolsBlocksAndGivesBackWhatItDidNotHandOut) {
    // Uses on both sides of each reservation step and past the largest, some holders gone
    // while the cache lives, enough distinct texts for the cache to grow.
    for (const std::size_t uses : {1u, 2u, 3u, 4u, 1023u, 1024u, 5000u}) {
        std::vector<std::string> texts;
        for (int i = 0; i < 90; ++i) texts.push_back("select * from `table_" + std::to_string(i) + "` where id = ?");
        std::vector<Detail::TextBlock*> outside;
        for (const std::string& text : texts) outside.push_back(Detail::TextBlock::pooled(text));
        std::vector<std::vector<Detail::TextBlock*>> handed(texts.size());
        {
            Detail::PoolCache cache;
            for (std::size_t use = 0; use < uses; ++use) {
                for (std::size_t i = 0; i < texts.size(); ++i) {
                    handed[i].push_back(cache.pooled(texts[i]));
                    ASSERT_EQ(handed[i].back(), outside[i]);
                }
                // Some holders go at once: a hold the cache handed out but did not count
                // would free the block under its other holders.
                if (use % 3 != 0) continue;
                for (auto& blocks : handed) {
                    blocks.back()->drop();
                    blocks.pop_back();
                }
            }
            // A text held only through the cache, looked up both ways.
            const SharedText lone("a text no one else holds");
            EXPECT_TRUE(lone.pooled(&cache).sameStorage(lone.pooled()));
        }
        for (std::size_t i = 0; i < texts.size(); ++i) {
            EXPECT_EQ(outside[i]->count.load(), handed[i].size() + 1) << uses;
            for (Detail::TextBlock* block : handed[i]) block->drop();
            EXPECT_EQ(outside[i]->count.load(), 1u);
            outside[i]->drop();
        }
    }
}

TEST(SharedText, TextsMadeInChunksOutliveTheirMakerWhereverTheyGo) {
    // Lengths on both sides of the inline limit and a text too long for a chunk, enough of
    // them for several chunks; copies are dropped on other threads and in any order. Run
    // under the sanitizers this shows a chunk freed while a text in it lives, or never.
    std::vector<std::string> texts;
    for (std::size_t i = 0; i < 600; ++i) texts.push_back(std::string(i % 70, char('a' + i % 26)) + std::to_string(i));
    texts.push_back(std::string(9000, 'l'));
    std::vector<SharedText> made;
    std::vector<TextList> lists;
    {
        Detail::TextChunks chunks(100);
        for (const std::string& text : texts) {
            made.emplace_back(text, chunks);
            const std::string_view entries[] = {text, "app/Http/Kernel.php:12"};
            lists.emplace_back(std::begin(entries), std::end(entries), chunks);
        }
        made.erase(made.begin() + 10, made.begin() + 20);  // some go before the maker is done
        texts.erase(texts.begin() + 10, texts.begin() + 20);
        lists.erase(lists.begin() + 10, lists.begin() + 20);
    }
    ASSERT_EQ(made.size(), texts.size());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(made[i], texts[i]);
        EXPECT_EQ(lists[i], (TextList{texts[i], "app/Http/Kernel.php:12"}));
        if (texts[i].size() > SharedText::inlineCapacity) {
            EXPECT_TRUE(made[i].pooled().sameStorage(SharedText(texts[i]).pooled()));
        }
    }
    std::vector<SharedText> copies(made.begin(), made.end());
    std::thread other(
        [moved = std::move(made)]() mutable { moved.erase(moved.begin() + moved.size() / 2, moved.end()); });
    other.join();
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(copies[i], texts[i]);
}

TEST(Id, KeepsShortIdsInlineAndSharesLongOnes) {
    for (const std::size_t length : {0u, 15u, 16u, 17u, 32u, 64u}) {
        const std::string text(length, 'a');
        Id id(text);
        const Id copy = id;
        Id moved = std::move(id);
        EXPECT_EQ(copy, text) << length;
        EXPECT_EQ(moved, text) << length;
        EXPECT_EQ(copy.size(), length);
        moved = Id("0123456789abcdef");
        EXPECT_EQ(moved, "0123456789abcdef");
        EXPECT_EQ(copy, text);
        // A copy of a long id reads the very bytes of the original.
        EXPECT_EQ(copy.view().data() == Id(copy).view().data(), length > Id::inlineCapacity) << length;
    }
    Nullable<Id> parent;
    EXPECT_FALSE(parent);
    parent = Id(std::string(32, 'b'));
    ASSERT_TRUE(parent);
    Nullable<Id> copy = parent;
    parent.reset();
    EXPECT_EQ(*copy, std::string(32, 'b'));
    EXPECT_NE(copy, parent);
}

TEST(SpanRecord, ACopyOwnsItsOptionalMembers) {
    Span span;
    span.editExtra().project = "shop";
    span.editExtra().revision = Revision{"main", std::string(40, 'a')};
    span.frames = std::vector<std::string>{"app/Jobs/SendInvoice.php:12"};
    span.fingerprint = "0123456789abcdef";
    span.connection = std::string(30, 'c');
    span.editExtra().phases = SpanMap<double>{{"DNS", 1}};
    span.editExtra().memory = 1024;

    Span copy = span;
    *copy.editExtra().project = "billing";
    copy.editExtra().revision->branch.reset();
    copy.frames = std::vector<std::string>{"routes/web.php:9"};
    copy.fingerprint = "fedcba9876543210";
    copy.connection.reset();
    copy.editExtra().phases->clear();
    *copy.editExtra().memory = 1;

    EXPECT_EQ(span.extra().project, "shop");
    EXPECT_EQ(span.extra().revision, (Revision{"main", std::string(40, 'a')}));
    EXPECT_EQ(span.frames, std::vector<std::string>{"app/Jobs/SendInvoice.php:12"});
    EXPECT_EQ(span.fingerprint, "0123456789abcdef");
    EXPECT_EQ(span.connection, std::string(30, 'c'));
    EXPECT_EQ(span.extra().phases, (SpanMap<double>{{"DNS", 1}}));
    EXPECT_EQ(span.extra().memory, 1024);
}

}  // namespace
