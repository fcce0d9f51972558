// The response path of small trees, each written as text and compared as printed
// entries: "name start-end start-end" in milliseconds from the root's base.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "TraceCore/CriticalPath.hpp"
#include "TreeText.hpp"

using namespace TraceCore;
using TraceCoreTests::TreeText;

namespace {

// Entries print in the order the path lists them, which in the table below is the order of their
// first intervals. A step that got time in several stretches has them all behind one name, and a
// path without entries prints as an empty string.
std::string printed(const CriticalPath& path, const TreeText& tree) {
    std::string out;
    for (const auto& entry : path.entries()) {
        if (!out.empty()) out += " | ";
        out += tree.name(entry.id());
        for (const auto& segment : entry.intervals) out += " " + TreeText::at(segment.start) + "-" + TreeText::at(segment.end);
    }
    return out;
}

// outside is the expected count of steps that start once the response is over, a start exactly at
// the root's end included. A null dominant means that the path must have no dominant entry.
struct Case {
    const char* name;
    const char* tree;
    const char* entries;
    bool overlaps;
    std::int64_t outside;
    const char* dominant;
};

// Indentation sets the parent, and the two numbers are start and duration, with the start never
// relative to the parent. For the overlapping siblings, a runs 10-50 and b 30-70: b takes over at
// 30, so a keeps 10-30, and b is dominant with 40 ms against 20 for a and 20 for the root. A
// sibling that ends before the running one, such as 20-40 inside 10-50, gets nothing but still
// counts as an overlap.
const Case cases[] = {
    {"lone request", "root request 0 100", "root 0-100", false, 0, "root"},
    {"sequential queries",
     R"(root request 0 100
          q1 sql 10 20
          q2 sql 50 10)",
     "root 0-10 30-50 60-100 | q1 10-30 | q2 50-60", false, 0, "root"},
    {"overlapping siblings",
     R"(root request 0 80
          a sql 10 40
          b sql 30 40)",
     "root 0-10 70-80 | a 10-30 | b 30-70", true, 0, "b"},
    {"sibling hidden inside another",
     R"(root request 0 100
          a sql 10 40
          b sql 20 20)",
     "root 0-10 50-100 | a 10-50", true, 0, "root"},
    {"siblings starting together, longer last",
     R"(root request 0 100
          a sql 10 30
          b sql 10 50)",
     "root 0-10 60-100 | b 10-60", true, 0, "root"},
    {"siblings starting together, longer first",
     R"(root request 0 100
          a sql 10 50
          b sql 10 30)",
     "root 0-10 60-100 | a 10-60", true, 0, "root"},
    {"siblings starting and ending together: the first keeps it",
     R"(root request 0 100
          a sql 10 50
          b sql 10 50)",
     "root 0-10 60-100 | a 10-60", true, 0, "root"},
    {"children clipped to the root's window",
     R"(root request 0 100
          early sql -20 30
          late http 90 60)",
     "early 0-10 | root 10-90 | late 90-100", false, 0, "root"},
    {"steps after the response",
     R"(root request 0 100
          q sql 20 10
          job job 100 50
            inner sql 110 10
          after cache 150 1)",
     "root 0-20 30-100 | q 20-30", false, 3, "root"},
    {"grandchild in a stretch a later sibling took over",
     R"(root request 0 100
          a http 10 50
            a1 sql 15 5
            a2 sql 35 20
          b http 30 40
            b1 sql 40 10)",
     "root 0-10 70-100 | a 10-15 20-30 | a1 15-20 | b 30-40 50-70 | b1 40-50", true, 0, "root"},
    {"zero-duration child sets no overlap and gets nothing",
     R"(root request 0 100
          a sql 10 40
          z cache 20 0)",
     "root 0-10 50-100 | a 10-50", false, 0, "root"},
    {"equal times: the earlier entry is dominant",
     R"(root request 0 60
          a sql 0 20
          b sql 40 20)",
     "a 0-20 | root 20-40 | b 40-60", false, 0, "a"},
    {"zero-duration root",
     R"(root request 0 0
          a sql 0 10
          b sql 5 1)",
     "", false, 2, nullptr},
    {"nested chain passes time down",
     R"(root request 0 100
          m middleware 0 90
            c request 5 80
              v view 10 50)",
     "m 0-5 85-90 | c 5-10 60-85 | v 10-60 | root 90-100", false, 0, "v"},
};

class CriticalPathTree : public ::testing::TestWithParam<Case> {};

TEST_P(CriticalPathTree, Segments) {
    const Case& c = GetParam();
    TreeText tree(c.tree);
    const auto trace = Trace::build(tree.spans());
    // The path is made from the dereferenced trace, so a tree that gives no trace has to end the
    // test here.
    ASSERT_TRUE(trace);
    const CriticalPath path(*trace);
    EXPECT_EQ(printed(path, tree), c.entries);
    EXPECT_EQ(path.overlaps(), c.overlaps);
    EXPECT_EQ(path.outsideResponse(), c.outside);
    if (c.dominant) {
        ASSERT_NE(path.dominant(), nullptr);
        EXPECT_EQ(tree.name(path.dominant()->id()), c.dominant);
    } else {
        EXPECT_EQ(path.dominant(), nullptr);
    }

    // The intervals of all entries cover the response window exactly once.
    double total = 0;
    for (const auto& entry : path.entries()) {
        double sum = 0;
        for (const auto& segment : entry.intervals) {
            // An empty interval would not change the sums below, so it has to be caught here.
            EXPECT_LT(segment.start, segment.end);
            sum += segment.duration();
        }
        EXPECT_DOUBLE_EQ(entry.time, sum);
        total += entry.time;
    }
    // The root's own duration is the length of the window, so children reaching past it must not
    // add time. The tolerance allows for rounding when many doubles are added.
    EXPECT_NEAR(total, trace->root().duration, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Trees, CriticalPathTree, ::testing::ValuesIn(cases), [](const auto& info) {
    std::string name;
    // GoogleTest takes only letters, digits and underscores in these names, and they must stay
    // unique after the replacement. The cast is needed because isalnum is undefined for negative
    // char values.
    for (const char* p = info.param.name; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

// Step d starts at 0.01 d and ends at 100 - 0.01 d, so it lies 0.01 ms inside its parent at both
// ends. The first 1999 steps keep 0.02 ms apiece, 39.98 in all, and s1999 keeps its whole 60.02,
// which adds up to 100.
TEST(CriticalPath, DeepChainNeedsNoRecursion) {
    std::string text;
    for (int depth = 0; depth < 2000; ++depth) {
        // Two more spaces per level make each step the child of the one on the line above.
        text += std::string(2 * static_cast<std::size_t>(depth), ' ') + "s" + std::to_string(depth) +
                (depth == 0 ? " request " : " event ") + std::to_string(depth * 0.01) + " " +
                std::to_string(100 - depth * 0.02) + "\n";
    }
    TreeText tree(text);
    const auto trace = Trace::build(tree.spans());
    ASSERT_TRUE(trace);
    ASSERT_EQ(trace->steps().size(), 2000u);
    const CriticalPath path(*trace);
    EXPECT_EQ(path.entries().size(), 2000u);
    EXPECT_EQ(tree.name(path.entries().back().id()), "s1999");
    EXPECT_FALSE(path.overlaps());
    double total = 0;
    for (const auto& entry : path.entries()) total += entry.time;
    // The tree is written in milliseconds but entry times are in microseconds, so the root's 100
    // becomes 100000.
    EXPECT_NEAR(total, 100000, 1e-3);
}

}  // namespace
