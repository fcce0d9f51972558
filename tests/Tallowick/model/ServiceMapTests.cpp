/*
 * Checks how outgoing HTTP calls are grouped into links between a calling application and what it
 * calls, and how each link is summed up and ordered. Each test puts one trace into a session,
 * turns the session into Records and derives the links from those. The links are then read for
 * their ends, figures, display texts and tone, or passed on to ServiceMap::chosen to find the
 * selected index.
 */
#include <gtest/gtest.h>

#include <QString>

#include "PageFixtures.hpp"
#include "model/ServiceMap.hpp"

using namespace analysis_testing;

namespace {

using Fixture = TraceFixture;

// Leaves the records in the caller's variable, which is declared before the links and so outlives
// them.
std::vector<Link> linksOf(Fixture& f, Records& keep) {
    keep = Records(f.session->traces());
    return ServiceMap::links(keep);
}

std::vector<std::string> linkIds(const std::vector<Link>& links) {
    std::vector<std::string> ids;
    for (const Link& link : links) ids.push_back(link.id());
    return ids;
}

}  // namespace

TEST(ServiceMap, CallsGroupByTheAnsweringAppElseByTarget) {
    Fixture f;
    // Ids go up by two because an answered call also uses the next id for the answering request.
    // That request already has the call as its parent, so requestTrace does not move it under the
    // root.
    f.setTraces({requestTrace(1, 1e6, 1e6,
                              join({call(2, "GET https://inventory.test/a", 100, "inventory"),
                                    call(4, "POST https://inventory.test/b", 100, "inventory"),
                                    call(6, "GET https://maps.example/x", 100),
                                    call(8, "GET https://weather.example/y", 100),
                                    call(10, "GET https://maps.example/x", 100, {}, 200, "worker")}))});
    Records records;
    const auto links = linksOf(f, records);
    // The two inventory calls share a link despite different methods and paths, because the
    // answering application decides. The worker's call has the same target as a shop call but its
    // own link, since the caller is part of the key.
    EXPECT_EQ(linkIds(links), (std::vector<std::string>{"shop → inventory", "shop → https://maps.example/x",
                                                        "shop → https://weather.example/y",
                                                        "worker → https://maps.example/x"}));
    EXPECT_EQ(links[0].from, "shop");
    EXPECT_EQ(links[0].to, "inventory");
    EXPECT_EQ(links[0].calls.size(), 2u);
    EXPECT_EQ(links[1].to, "https://maps.example/x");
}

TEST(ServiceMap, ANameWithoutTargetLinksToTheEmptyText) {
    Fixture f;
    f.setTraces({requestTrace(1, 1e6, 1e6, call(2, "PING", 100))});
    Records records;
    const auto links = linksOf(f, records);
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].to, "");
    // The arrow and its trailing space stay even when the target is empty.
    EXPECT_EQ(links[0].id(), "shop → ");
}

// The tone follows the median unless a call failed: a P95 of 300 ms with a median of 100 ms is
// still sea. Honey starts at exactly 200000 µs and is judged on the raw value, so 199999 stays sea
// although it is displayed as 200 ms.
TEST(ServiceMap, MedianP95ErrorsAndColour) {
    const struct {
        std::vector<double> durations;
        std::vector<std::optional<std::int64_t>> statuses;
        double median, p95;
        std::size_t errors;
        Tone tone;
        QString calls, errorsLine;
    } cases[] = {
        {{100000, 300000}, {200, 200}, 100000, 300000, 0, Tone::sea, "2 calls   ·   100 ms median",
         "0 errors   ·   300 ms P95"},
        {{200000}, {200}, 200000, 200000, 0, Tone::honey, "1 calls   ·   200 ms median", "0 errors   ·   200 ms P95"},
        {{199999}, {200}, 199999, 199999, 0, Tone::sea, "1 calls   ·   200 ms median", "0 errors   ·   200 ms P95"},
        // A call without a status is no error; status 0 is one; one failure turns the link red.
        {{1000, 2000}, {std::nullopt, 0}, 1000, 2000, 1, Tone::failure, "2 calls   ·   1.0 ms median",
         "1 error   ·   2.0 ms P95"},
        {{500000, 1000, 1000}, {503, 404, 200}, 1000, 500000, 2, Tone::failure, "3 calls   ·   1.0 ms median",
         "2 errors   ·   500 ms P95"},
    };
    for (const auto& c : cases) {
        Fixture f;
        std::vector<Span> calls;
        for (std::size_t i = 0; i < c.durations.size(); ++i) {
            // Consecutive ids are enough here, because no call has an answering request that would
            // need the next one.
            auto one = call(2 + i, "GET https://api.test/x", c.durations[i], {}, c.statuses[i]);
            calls.insert(calls.end(), one.begin(), one.end());
        }
        f.setTraces({requestTrace(1, 1e6, 1e6, calls)});
        Records records;
        const auto links = linksOf(f, records);
        // Stops the test before links[0] is read from an empty list.
        ASSERT_EQ(links.size(), 1u);
        const Link& link = links[0];
        EXPECT_DOUBLE_EQ(link.median, c.median) << c.calls.toStdString();
        EXPECT_DOUBLE_EQ(link.p95, c.p95);
        EXPECT_EQ(link.errors, c.errors);
        EXPECT_TRUE(link.tone() == c.tone) << c.calls.toStdString();
        EXPECT_EQ(link.callsLine(), c.calls);
        EXPECT_EQ(link.errorsLine(), c.errorsLine);
    }
}

TEST(ServiceMap, LinksBySlowestMedianStableOnTies) {
    Fixture f;
    f.setTraces({requestTrace(1, 1e6, 1e6,
                              join({call(2, "GET https://a.test/", 100), call(4, "GET https://b.test/", 900),
                                    call(6, "GET https://c.test/", 100), call(8, "GET https://d.test/", 500)}))});
    Records records;
    const auto links = linksOf(f, records);
    // Medians of 900 and 500 come first; a and c tie at 100 and keep the order of their calls.
    EXPECT_EQ(linkIds(links), (std::vector<std::string>{"shop → https://b.test/", "shop → https://d.test/",
                                                        "shop → https://a.test/", "shop → https://c.test/"}));
    // The result is an index into the links. No choice, or an id that is no longer there, falls
    // back to the first link, and only an empty list gives no index.
    EXPECT_EQ(ServiceMap::chosen(links, std::nullopt), 0u);
    EXPECT_EQ(ServiceMap::chosen(links, std::string("shop → https://a.test/")), 2u);
    EXPECT_EQ(ServiceMap::chosen(links, std::string("gone → away")), 0u);
    EXPECT_EQ(ServiceMap::chosen({}, std::string("shop → https://a.test/")), std::nullopt);
}
