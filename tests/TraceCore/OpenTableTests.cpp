// The open-addressing table behind the text pool, the ids of a build and the spans of a
// trace: every entry must stay findable however many share a home, wherever a run wraps
// past the end of the slots, across growing and across erasing from the middle of a run.
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <vector>

#include "TraceCore/OpenTable.hpp"

using namespace TraceCore;

namespace {

// Slots hold the keys themselves (never 0); the hash is the case's.
using Table = OpenTable<std::uint32_t>;
using Hash = std::size_t (*)(std::uint32_t);

struct HashCase {
    const char* name;
    Hash hash;
};

// All in one home, the last slot at any capacity, so every run wraps; three homes at the
// end; spread out.
const HashCase hashCases[] = {
    {"one home at the end", [](std::uint32_t) -> std::size_t { return ~std::size_t{0}; }},
    {"three homes at the end", [](std::uint32_t key) -> std::size_t { return ~std::size_t{0} - key % 3; }},
    {"spread", [](std::uint32_t key) -> std::size_t { return key * std::size_t{2654435761u}; }},
};

auto same(std::uint32_t key) {
    return [key](std::uint32_t entry) { return entry == key; };
}

bool insert(Table& table, std::uint32_t key, Hash hash) {
    std::uint32_t& slot = table.place(hash(key), same(key));
    if (slot != 0) return false;
    slot = key;
    table.added(hash);
    return true;
}

bool contains(const Table& table, std::uint32_t key, Hash hash) { return table.find(hash(key), same(key)) != nullptr; }

bool erase(Table& table, std::uint32_t key, Hash hash) {
    std::uint32_t* slot = table.find(hash(key), same(key));
    if (!slot) return false;
    table.erase(*slot, hash);
    return true;
}

TEST(OpenTable, GrowsOnlyPastHalfFullAndKeepsEveryEntry) {
    for (const HashCase& hashCase : hashCases) {
        Table table;
        EXPECT_FALSE(contains(table, 1, hashCase.hash));  // no slots yet
        for (std::uint32_t key = 1; key <= 40; ++key) {
            ASSERT_TRUE(insert(table, key, hashCase.hash)) << hashCase.name << " " << key;
            EXPECT_FALSE(insert(table, key, hashCase.hash)) << "a second copy of " << key;
            // Exactly half full stays; one more doubles.
            const std::size_t expected = key <= 8 ? 16 : key <= 16 ? 32 : key <= 32 ? 64 : 128;
            EXPECT_EQ(table.capacity(), expected) << hashCase.name << " " << key;
            EXPECT_EQ(table.size(), key);
            for (std::uint32_t held = 1; held <= key; ++held)
                EXPECT_TRUE(contains(table, held, hashCase.hash)) << hashCase.name << " " << held << " of " << key;
            // A probe for an absent key ends even at the fullest.
            EXPECT_FALSE(contains(table, key + 1, hashCase.hash)) << hashCase.name;
        }
    }
}

TEST(OpenTable, InsertsAndErasesInAnyOrderAsASetDoes) {
    // A fixed pseudo-random mix of inserts and erases over few keys, so runs form, wrap,
    // shrink and grow again; after every step each key is present exactly when the set
    // holds it.
    for (const HashCase& hashCase : hashCases) {
        Table table;
        std::set<std::uint32_t> model;
        std::uint32_t state = 12345;
        for (int step = 0; step < 3000; ++step) {
            state = state * 1103515245u + 12345u;
            const std::uint32_t key = 1 + (state >> 16) % 48;
            const bool adding = ((state >> 8) & 3) != 0 || model.size() < 4;
            if (adding) {
                EXPECT_EQ(insert(table, key, hashCase.hash), model.insert(key).second);
            } else {
                EXPECT_EQ(erase(table, key, hashCase.hash), model.erase(key) == 1);
            }
            ASSERT_EQ(table.size(), model.size()) << hashCase.name << " step " << step;
            EXPECT_LE(table.size() * 2, table.capacity());
            for (std::uint32_t probe = 1; probe <= 48; ++probe)
                ASSERT_EQ(contains(table, probe, hashCase.hash), model.count(probe) == 1)
                    << hashCase.name << " step " << step << " key " << probe;
        }
        std::multiset<std::uint32_t> visited;
        table.forEach([&visited](std::uint32_t entry) { visited.insert(entry); });
        EXPECT_EQ(visited, std::multiset<std::uint32_t>(model.begin(), model.end())) << hashCase.name;
    }
}

TEST(OpenTable, ASizedTableTakesItsCountWithoutGrowing) {
    const Hash hash = hashCases[2].hash;
    for (const std::uint32_t count : {0u, 1u, 8u, 9u, 1000u}) {
        Table table(count);
        const std::size_t capacity = table.capacity();
        EXPECT_GE(capacity, 16u);
        EXPECT_GE(capacity, std::size_t{count} * 2);
        for (std::uint32_t key = 1; key <= count; ++key) ASSERT_TRUE(insert(table, key, hash));
        EXPECT_EQ(table.capacity(), capacity) << count;
    }
    EXPECT_EQ(Table(8).capacity(), 16u);
    EXPECT_EQ(Table(9).capacity(), 32u);
}

TEST(OpenTable, AMovedFromTableIsEmptyAndUsable) {
    const Hash hash = hashCases[0].hash;
    Table table;
    for (std::uint32_t key = 1; key <= 20; ++key) insert(table, key, hash);
    Table moved = std::move(table);
    EXPECT_EQ(moved.size(), 20u);
    EXPECT_TRUE(contains(moved, 20, hash));
    EXPECT_EQ(table.size(), 0u);
    EXPECT_FALSE(contains(table, 20, hash));
    EXPECT_TRUE(insert(table, 7, hash));
    EXPECT_EQ(table.size(), 1u);
    EXPECT_TRUE(contains(table, 7, hash));

    moved = std::move(table);
    EXPECT_EQ(moved.size(), 1u);
    EXPECT_FALSE(contains(moved, 20, hash));
    EXPECT_TRUE(contains(moved, 7, hash));
}

}  // namespace
