/*
 * Checks the arithmetic behind the waterfall without opening a window: hand-written steps become
 * rows, a row is wrapped in a lane with given column widths, and the resulting positions are
 * compared with numbers worked out by hand. Branch::tree and Branch::ranked supply the rows, and
 * the guide levels stored in them decide which lines a lane draws. The remaining tests call the
 * free functions for columns, ruler, scrolling and selection directly. Expected values sit on both
 * sides of many limits, so moving a limit should break a case here.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "trace/WaterfallGeometry.hpp"

using TraceCore::Kind;
using TraceCore::Span;
using TraceCore::Step;
namespace G = WaterfallGeometry;

namespace {

// A step of a hand-written tree; ids are short names, which is all the rows look at.
Step step(const std::string& id, const std::string& parent, std::int64_t depth, Kind kind = Kind::sql,
          double start = 0, double duration = 1000, double exclusive = 0) {
    auto span = std::make_shared<Span>();
    span->id = id;
    // An empty parent leaves the field unset, which makes the step a root.
    if (!parent.empty()) span->parent = parent;
    span->app = "shop";
    span->name = "select 1";
    span->kind = kind;
    span->start = start;
    span->duration = duration;
    Step out;
    out.ref = std::move(span);
    out.depth = depth;
    out.exclusive = exclusive;
    return out;
}

std::vector<std::string> ids(const std::vector<Branch>& rows) {
    std::vector<std::string> out;
    for (const auto& row : rows) out.emplace_back(row.id());
    return out;
}

// The lane keeps a pointer to the row, so the row must outlive it and must not be a temporary. The
// default widths are the columns of a view 1000 wide.
Lane lane(const Branch& row, double labels = 355, double width = 509, double total = 1000) {
    Lane out;
    out.row = &row;
    out.labels = labels;
    out.width = width;
    out.total = total;
    return out;
}

// The x of every full-height line and of the one elbow of a row's guide path.
struct Drawn {
    std::vector<double> lines;
    std::optional<double> elbow;
};
// Reads the path as pairs of a move and the line after it. At a height of 34, a line down to 34 is
// a continuing guide and one down to 34 / 2 - 5 = 12 is the elbow; other pairs are ignored.
// Heights are compared exactly, so pass the height the path was made for.
Drawn drawn(const std::vector<G::PathElement>& path, double height) {
    using Verb = G::PathElement::Verb;
    Drawn out;
    // Written as i + 1 < size because size - 1 would wrap around for the empty path of a root.
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        if (path[i].verb != Verb::move) continue;
        const auto& next = path[i + 1];
        if (next.verb == Verb::line && next.y == height) out.lines.push_back(path[i].x);
        else if (next.verb == Verb::line && next.y == height / 2 - 5) out.elbow = path[i].x;
    }
    return out;
}

}  // namespace

TEST(Branch, WorkedExampleOfSiblingsAndOnlyChild) {
    // A has children B and C; D is B's only child.
    const std::vector<Step> steps = {step("A", "", 0, Kind::request), step("B", "A", 1), step("D", "B", 2),
                                     step("C", "A", 1)};
    // A row's guides are the levels whose line runs on below it. B and D both hold level 0 because
    // C is still to come, while D, an only child, does not hold level 1.
    const auto rows = Branch::tree(steps);
    ASSERT_EQ(ids(rows), (std::vector<std::string>{"A", "B", "D", "C"}));
    EXPECT_EQ(rows[0].guides, Guides{});
    EXPECT_EQ(rows[1].guides, Guides{0});
    EXPECT_EQ(rows[2].guides, Guides{0});
    EXPECT_EQ(rows[3].guides, Guides{});

    // B: a continuing line with its elbow at level 0; D: the line at level 0 and a closing
    // elbow at level 1; C: only a closing elbow at level 0.
    const auto b = drawn(lane(rows[1]).guides(), 34);
    EXPECT_EQ(b.lines, (std::vector<double>{8}));
    EXPECT_EQ(b.elbow, 8);
    // Level n is drawn at n x 18 + 8, so D's elbow at level 1 stands at 26.
    const auto d = drawn(lane(rows[2]).guides(), 34);
    EXPECT_EQ(d.lines, (std::vector<double>{8}));
    EXPECT_EQ(d.elbow, 26);
    const auto c = drawn(lane(rows[3]).guides(), 34);
    EXPECT_TRUE(c.lines.empty());
    EXPECT_EQ(c.elbow, 8);
    EXPECT_TRUE(lane(rows[0]).guides().empty());
}

TEST(Branch, SiblingsAtSeveralDepths) {
    const std::vector<Step> steps = {step("R", "", 0, Kind::request), step("X", "R", 1), step("X1", "X", 2),
                                     step("X2", "X", 2), step("Y", "R", 1), step("Y1", "Y", 2),
                                     step("Y1a", "Y1", 3), step("Z", "R", 1)};
    const auto rows = Branch::tree(steps);
    // X1 holds level 1 because X2 follows, and level 0 because Y follows X. X2 is the last at its
    // level and keeps only 0. Z is the last child of the root, so nothing runs on below it.
    const std::vector<std::vector<int>> expected = {{}, {0}, {0, 1}, {0}, {0}, {0}, {0}, {}};
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(rows[i].guides.levels(), expected[i]) << ids(rows)[i];
}

TEST(Branch, DeepChainKeepsOnlyFiveLevels) {
    // A chain c1 ... c7, each with a later sibling s1 ... s7, so every ancestor continues.
    std::vector<Step> steps = {step("R", "", 0, Kind::request)};
    for (int d = 1; d <= 7; ++d)
        steps.push_back(step("c" + std::to_string(d), d == 1 ? "R" : "c" + std::to_string(d - 1), d));
    // The later siblings are added deepest first, which keeps the list in depth-first order: s7, a
    // child of c6, comes right after c7.
    for (int d = 7; d >= 1; --d)
        steps.push_back(step("s" + std::to_string(d), d == 1 ? "R" : "c" + std::to_string(d - 1), d));
    const auto rows = Branch::tree(steps);
    const Branch& deepest = rows[7];
    ASSERT_EQ(deepest.id(), "c7");
    // All seven levels continue at c7, but only the first five are kept.
    EXPECT_EQ(deepest.guides.levels(), (std::vector<int>{0, 1, 2, 3, 4}));

    const Lane row = lane(deepest);
    // The depth of 7 is capped at five steps too, giving 90, and the elbow moves to the last kept
    // level at 4 x 18 + 8 = 80.
    EXPECT_EQ(row.indent(), 5 * 18);
    const auto path = drawn(row.guides(), row.height());
    EXPECT_EQ(path.elbow, 4 * 18 + 8);
    EXPECT_EQ(path.lines.size(), 5U);
    // The root empties the open levels again.
    EXPECT_TRUE(Branch::tree({steps[7], steps[0]})[1].guides.empty());
}

TEST(Branch, RankingIsStableBySelfTime) {
    const std::vector<Step> steps = {step("a", "", 0, Kind::request, 0, 100, 5), step("b", "a", 1, Kind::sql, 0, 50, 20),
                                     step("c", "a", 1, Kind::sql, 0, 50, 5), step("d", "a", 1, Kind::sql, 0, 50, 20),
                                     step("e", "a", 1, Kind::sql, 0, 50, 0)};
    // Self time decides, not duration: b and d have 20, a and c have 5, e has 0. Equal times stay
    // in the order given, and a ranked list has no tree, hence no guides.
    const auto rows = Branch::ranked(steps);
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"b", "d", "a", "c", "e"}));
    for (const auto& row : rows) EXPECT_TRUE(row.guides.empty());
}

TEST(WaterfallGeometry, ColumnsAtTheViewWidths) {
    struct Case {
        double width, labels, track;
        std::size_t ticks;
    };
    // Labels and track share the width with 136 points of fixed space: 355 + 509 + 136 = 1000. At
    // 300 there is too little room, so the track stops at 80 and the content becomes 482 wide,
    // more than the view.
    for (const Case c : {Case{1000, 355, 509, 5}, Case{600, 266, 198, 3}, Case{300, 266, 80, 3},
                         Case{2000, 405, 1459, 5}}) {
        EXPECT_DOUBLE_EQ(G::labels(c.width), c.labels) << c.width;
        EXPECT_DOUBLE_EQ(G::track(c.width), c.track) << c.width;
        EXPECT_EQ(G::ticks(G::track(c.width)).size(), c.ticks) << c.width;
    }
    EXPECT_DOUBLE_EQ(G::content(300), 25 + 266 + 80 + 86 + 25);
}

TEST(WaterfallGeometry, RulerLabelBoxes) {
    const auto five = G::ticks(509);
    ASSERT_EQ(five.size(), 5U);
    EXPECT_EQ(five[0].x, 0);
    EXPECT_EQ(five[0].align, G::Align::leading);
    // The label boxes are 65 wide: the first starts at the axis, the middle one is centred on its
    // tick and the last ends at the track's edge.
    EXPECT_DOUBLE_EQ(five[2].x, 509 * 0.5 - 32.5);
    EXPECT_EQ(five[2].align, G::Align::centre);
    EXPECT_DOUBLE_EQ(five[4].x, 509 - 65);
    EXPECT_EQ(five[4].align, G::Align::trailing);
    const auto three = G::ticks(300);
    ASSERT_EQ(three.size(), 3U);
    // With three labels the indexes still count quarters of the axis, so the middle is 2 and the
    // end is 4.
    EXPECT_EQ(three[1].index, 2);
    EXPECT_EQ(three[2].index, 4);
}

TEST(WaterfallGeometry, CompactRows) {
    EXPECT_TRUE(G::compact(464, 10));   // 10 x 45 + 44 = 494
    EXPECT_FALSE(G::compact(464, 9));   // 449
    // From 465 on, even a thousand rows do not make the list compact.
    EXPECT_FALSE(G::compact(465, 1000));
    EXPECT_FALSE(G::compact(100, 0) && G::compact(44, 0));
    // A trace without length gets a total of 1, so dividing by it stays possible.
    EXPECT_EQ(G::total(0), 1);
    EXPECT_EQ(G::total(2.5e6), 2.5e6);
}

TEST(WaterfallGeometry, RowHeights) {
    struct Case {
        Kind kind;
        bool ranking, compact;
        double height;
    };
    // Compact wins over both other inputs and gives 23. Otherwise a request or any ranked row gets
    // 45, while a query in the tree gets 34.
    for (const Case c : {Case{Kind::request, false, false, 45}, Case{Kind::sql, false, false, 34},
                         Case{Kind::sql, true, false, 45}, Case{Kind::request, true, true, 23},
                         Case{Kind::http, false, true, 23}})
        EXPECT_EQ(G::rowHeight(c.kind, c.ranking, c.compact), c.height);
}

TEST(WaterfallGeometry, GridLinesOnWholePoints) {
    // The quarters of 509 are 127.25, 254.5 and 381.75 before rounding.
    const std::vector<double> expected = {0, 127, 255, 382, 509};  // 254.5 rounds away from zero
    for (int i = 0; i <= 4; ++i) EXPECT_EQ(G::gridX(509, i), expected[static_cast<std::size_t>(i)]);
}

TEST(WaterfallGeometry, CursorAndScale) {
    struct Case {
        double x;
        std::optional<double> offset;
    };
    const double left = 380, width = 509;
    // Both edges of the track belong to it: 380 gives 0 and 889 gives 509. Half a point outside
    // gives no offset rather than a clamped one.
    for (const Case c : {Case{380, 0}, Case{889, 509}, Case{600, 220}, Case{379.5, std::nullopt},
                         Case{889.5, std::nullopt}, Case{10, std::nullopt}})
        EXPECT_EQ(G::cursorOffset(c.x, left, width), c.offset) << c.x;
    const G::Scale scale{width, 2e6};
    EXPECT_EQ(scale.time(0), 0);
    EXPECT_EQ(scale.time(width), 2e6);
    EXPECT_DOUBLE_EQ(scale.x(1e6), width / 2);
}

TEST(WaterfallGeometry, Bars) {
    struct Case {
        const char* what;
        double start, duration, exclusive, total;
        bool ranking;
        double x, width;
    };
    const double w = 509;
    // In the tree, x is start / total x width, and a bar is at least 3 wide: one starting after
    // the axis is pulled back to 506 to stay visible. A start before 0 moves to 0 with the width
    // still taken from the full duration, 0.4 x 509 = 203.6. A bar running past the end is cut
    // there, so 900 + 500 keeps 50.9. Ranked bars start at 0 and measure self time.
    for (const Case c : {
             Case{"one microsecond of ten seconds", 0, 1, 0, 10e6, false, 0, 3},
             Case{"half way, a quarter long", 500, 250, 0, 1000, false, 254.5, 127.25},
             Case{"starts before the root", -200, 400, 0, 1000, false, 0, 203.6},
             Case{"starts after the axis", 2000, 10, 0, 1000, false, w - 3, 3},
             Case{"runs past the axis", 900, 500, 0, 1000, false, 458.1, w - 458.1},
             Case{"ranked from the left edge", 700, 300, 100, 1000, true, 0, 50.9},
             Case{"ranked never wider than the track", 0, 1, 5000, 1000, true, 0, w},
         }) {
        Branch row{step("s", "r", 1, Kind::sql, c.start, c.duration, c.exclusive), {}};
        Lane l = lane(row, 355, w, c.total);
        l.ranking = c.ranking;
        EXPECT_NEAR(l.barX(), c.x, 1e-9) << c.what;
        EXPECT_NEAR(l.barWidth(), c.width, 1e-9) << c.what;
        EXPECT_TRUE(l.hasBar()) << c.what;
    }
    // The minimum width does not apply to a duration of zero, which has no bar at all.
    Branch zero{step("z", "r", 1, Kind::sql, 0, 0, 0), {}};
    EXPECT_FALSE(lane(zero).hasBar());
    Branch selfless{step("s", "r", 1, Kind::sql, 0, 100, 0), {}};
    Lane ranked = lane(selfless);
    EXPECT_TRUE(ranked.hasBar());
    // Ranking switches the deciding time from duration, 100 here, to self time, which is 0, so the
    // same row loses its bar.
    ranked.ranking = true;
    EXPECT_FALSE(ranked.hasBar());
    ranked.selected = true;
    EXPECT_EQ(ranked.barHeight(), 16);
    ranked.compact = true;
    EXPECT_EQ(ranked.barHeight(), 11);
}

TEST(Lane, BadgesNamesAndTextLines) {
    Branch row{step("s", "r", 1, Kind::http), {}};
    // The cast is allowed because step() creates the span as a non-const object. The lane reads
    // through its row pointer, so the edits below show without building a new lane.
    auto& span = const_cast<Span&>(row.step.span());
    span.name = "GET https://api.test/users";
    Lane l = lane(row);
    EXPECT_EQ(l.name(), "GET https://api.test/users");
    row.step.destination = "api";
    EXPECT_EQ(l.name(), "Call api");
    // The destination is still set, but it replaces the name only for an http span.
    span.kind = Kind::sql;
    EXPECT_EQ(l.name(), "GET https://api.test/users");

    struct Badge {
        std::optional<std::int64_t> status;
        std::optional<std::string> text;
    };
    // Status 0 is shown as a failure in words, and 399 or no status gives no badge.
    for (const Badge& b : {Badge{0, "Failed"}, Badge{503, "503"}, Badge{399, std::nullopt},
                          Badge{std::nullopt, std::nullopt}}) {
        span.status = b.status;
        EXPECT_EQ(l.badge(), b.text);
    }

    // The span is a query at this point. Its app is hidden in the tree and shown when ranked,
    // unless the rows are compact; a request shows its app in the tree as well.
    EXPECT_FALSE(l.showsApp());
    l.ranking = true;
    EXPECT_TRUE(l.showsApp());
    l.compact = true;
    EXPECT_FALSE(l.showsApp());
    l.ranking = false;
    l.compact = false;
    span.kind = Kind::request;
    EXPECT_TRUE(l.showsApp());
    EXPECT_TRUE(l.boldName());
    EXPECT_TRUE(l.monospacedName());

    // One point of label width separates the two sizes: 289 gets the narrow indent, font and
    // elbow, 290 the wide ones.
    l.labels = 289;
    EXPECT_EQ(l.indentStep(), 14);
    EXPECT_EQ(l.nameSize(), 11.5);
    EXPECT_EQ(l.elbow(), 5);
    l.labels = 290;
    EXPECT_EQ(l.indentStep(), 18);
    EXPECT_EQ(l.nameSize(), 12.5);
    EXPECT_EQ(l.elbow(), 7);
    // The row still has depth 1, but ranking flattens the list, so indent and guides go.
    l.ranking = true;
    EXPECT_EQ(l.indent(), 0);
    EXPECT_TRUE(l.guides().empty());
}

TEST(RowStack, PrefixSumsAndHitTesting) {
    // There are 4 points of padding above and below: the rows start at 4, 49, 83 and 117, the last
    // ends at 140, and the extent is 144.
    const G::RowStack stack({45, 34, 34, 23});
    EXPECT_EQ(stack.top(0), 4);
    EXPECT_EQ(stack.top(3), 117);
    EXPECT_EQ(stack.height(2), 34);
    EXPECT_EQ(stack.extent(), 144);
    struct Hit {
        double y;
        std::optional<std::size_t> row;
    };
    // A row owns its top edge but not its bottom one, so 49 already belongs to row 1, and the
    // padding belongs to no row.
    for (const Hit h : {Hit{3.9, std::nullopt}, Hit{4, 0}, Hit{48.9, 0}, Hit{49, 1}, Hit{139.9, 3},
                        Hit{140, std::nullopt}, Hit{-10, std::nullopt}})
        EXPECT_EQ(stack.at(h.y), h.row) << h.y;
    using Range = std::pair<std::size_t, std::size_t>;
    // The result is a first row and one past the last. From 50 to 100 touches rows 1 and 2, giving
    // {1, 3}; a range that touches no row gives two equal numbers, as with 0 to 4, which ends
    // where row 0 starts.
    EXPECT_EQ(stack.span(0, 10), (Range{0, 1}));
    EXPECT_EQ(stack.span(0, 4), (Range{0, 0}));
    EXPECT_EQ(stack.span(50, 100), (Range{1, 3}));
    EXPECT_EQ(stack.span(0, 1000), (Range{0, 4}));
    EXPECT_EQ(stack.span(140, 200), (Range{4, 4}));
    EXPECT_EQ(G::RowStack(std::vector<double>{}).extent(), 8);
    EXPECT_EQ(G::RowStack(std::vector<double>{}).at(5), std::nullopt);
}

TEST(WaterfallGeometry, ScrollTargets) {
    struct Case {
        const char* what;
        double top, height, current;
        G::Anchor anchor;
        double expected;
    };
    // A viewport of 300 points over content that scrolls up to 1000.
    for (const Case c : {
             // Without an anchor the view moves as little as possible: a row ending at 634 needs
             // 634 - 300 = 334. Centring puts the row's middle at 150, so 600 + 17 - 150 = 467,
             // and the result is then held between 0 and 1000.
             Case{"already in view", 100, 34, 50, G::Anchor::none, 50},
             Case{"above: its top meets the top", 20, 34, 50, G::Anchor::none, 20},
             Case{"below: its bottom meets the bottom", 600, 34, 50, G::Anchor::none, 334},
             Case{"centred", 600, 34, 50, G::Anchor::centre, 467},
             Case{"centred near the start clamps to 0", 4, 45, 500, G::Anchor::centre, 0},
             Case{"centred near the end clamps to the maximum", 1280, 20, 0, G::Anchor::centre, 1000},
         })
        EXPECT_DOUBLE_EQ(G::scrollTarget(c.top, c.height, c.current, 300, 1000, c.anchor), c.expected) << c.what;
}

TEST(WaterfallGeometry, ArrowKeysAtTheEnds) {
    const std::vector<Step> steps = {step("a", "", 0), step("b", "a", 1), step("c", "a", 1)};
    const auto rows = Branch::tree(steps);
    // The selection stops at the first and last row instead of wrapping round. An id that is not
    // among the rows, or an empty list, gives no selection.
    EXPECT_EQ(G::moveSelection(rows, "a", -1), 0U);
    EXPECT_EQ(G::moveSelection(rows, "a", +1), 1U);
    EXPECT_EQ(G::moveSelection(rows, "c", +1), 2U);
    EXPECT_EQ(G::moveSelection(rows, "c", -1), 1U);
    EXPECT_EQ(G::moveSelection(rows, "x", +1), std::nullopt);
    EXPECT_EQ(G::moveSelection({}, "a", +1), std::nullopt);
}
