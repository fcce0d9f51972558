#include <gtest/gtest.h>

#include <stdexcept>

#include <QString>

#include "PageFixtures.hpp"
#include "model/Operations.hpp"
#include "model/Records.hpp"

using namespace analysis_testing;

namespace {

using Fixture = TraceFixture;


}  // namespace

TEST(Operations, EachPageListsOneKind) {
    EXPECT_EQ(Operations::kindOf(Page::queries), Kind::sql);
    EXPECT_EQ(Operations::kindOf(Page::http), Kind::http);
    EXPECT_EQ(Operations::kindOf(Page::queues), Kind::job);
    // Any other page that reaches the operation list is treated as Queries.
    EXPECT_EQ(Operations::kindOf(Page::overview), Kind::sql);
    EXPECT_EQ(Operations::kindOf(Page::map), Kind::sql);
}

TEST(Operations, SortsAreStableAcrossAndWithinTraces) {
    Fixture f;
    f.setTraces(queries());
    const Records records(f.session->traces());
    // Equal durations: the newer trace first, then the earlier step.
    EXPECT_EQ(labels(Operations::select(records, Kind::sql, {}, Order::slowest)),
              (std::vector<std::string>{"02:03", "02:02", "01:02", "01:03"}));
    EXPECT_EQ(labels(Operations::select(records, Kind::sql, {}, Order::latest)),
              (std::vector<std::string>{"02:03", "02:02", "01:03", "01:02"}));
    EXPECT_EQ(labels(Operations::select(records, Kind::http, {}, Order::slowest)), (std::vector<std::string>{"01:04", "02:04"}));
    EXPECT_EQ(labels(Operations::select(records, Kind::http, {}, Order::latest)), (std::vector<std::string>{"02:04", "01:04"}));
}

TEST(Operations, EqualStartsKeepTheTraceOrder) {
    Fixture f;
    // Both queries start at the same instant; trace 2's request started later, so it
    // comes first in the session.
    f.setTraces({requestTrace(1, 0, 3e6, {sql(2).at(1e6, 10)}), requestTrace(2, 5e5, 3e6, {sql(2).at(5e5, 20)})});
    const Records records(f.session->traces());
    EXPECT_EQ(labels(Operations::select(records, Kind::sql, {}, Order::latest)), (std::vector<std::string>{"02:02", "01:02"}));
}

TEST(Operations, FilterLooksInSixPartsJoinedBySpaces) {
    Fixture f;
    Span call = http(2).name("GET https://inventory.test/stock").at(10, 100);
    Span answer = request(3).under(2).app("inventory").name("GET /stock").at(20, 50);
    Span query = with(sql(4).name("select 1").at(30, 10), [](Span& s) { s.connection = "mysql"; });
    Span work = with(job(5).name("App\\Jobs\\Mail").at(40, 10), [](Span& s) { s.editExtra().queue = "emails"; });
    f.setTraces({requestTrace(1, 1e6, 100000, {call, answer, query, work})});
    const Records records(f.session->traces());

    EXPECT_EQ(Operations::searchText(find(records, 1, 4)), "select 1 shop · GET /orders shop   mysql");
    EXPECT_EQ(Operations::searchText(find(records, 1, 2)),
              "GET https://inventory.test/stock shop · GET /orders shop inventory  ");
    EXPECT_EQ(Operations::searchText(find(records, 1, 5)), "App\\Jobs\\Mail shop · GET /orders shop  emails ");

    const struct {
        Kind kind;
        QString typed;
        std::size_t count;
    } cases[] = {
        {Kind::sql, "", 1},
        {Kind::sql, "SELECT", 1},
        {Kind::sql, "1 shop", 1},        // the end of the name, one space, the start of the route
        {Kind::sql, "1  shop", 0},
        {Kind::sql, " select", 0},       // used as typed, not trimmed
        {Kind::sql, "shop   mysql", 1},  // app, two absent parts, connection
        {Kind::sql, "MySQL", 1},
        {Kind::sql, "shop · get", 1},   // across the route's joiner
        {Kind::sql, "shop get", 0},
        {Kind::sql, "orders shop", 1},   // after the joiner, into the app
        {Kind::http, "inventory ", 1},   // the destination
        {Kind::http, "checkout", 0},
        {Kind::job, "emails", 1},
        {Kind::job, "mysql", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Operations::select(records, c.kind, c.typed, Order::slowest).size(), c.count) << c.typed.toStdString();
}

TEST(Operations, FilterFoldsSenderTextBeyondAscii) {
    Fixture f;
    // The Kelvin sign folds to k, ſ to s; é stays apart from e.
    f.setTraces({requestTrace(1, 1e6, 100000,
                              {sql(2).name("select \u212A from caf\u00E9").at(10, 100), sql(3).name("ſelect 1").at(20, 100)},
                              "GET /caf\u00C9")});
    const Records records(f.session->traces());
    const auto count = [&](const QString& typed) { return Operations::select(records, Kind::sql, typed, Order::slowest).size(); };
    EXPECT_EQ(count("select k"), 1u);
    EXPECT_EQ(count("SELECT"), 2u);
    EXPECT_EQ(count("cafe"), 0u);
    EXPECT_EQ(count("CAFÉ"), 2u);  // the query's café and the route's CAFÉ
    EXPECT_EQ(count("é from"), 0u);
    EXPECT_EQ(count("é shop · get /café"), 1u);
}
