/*
 * Checks that Records flattens a session's traces into one list with a record per step, each
 * carrying its trace id and route. The traces keep the session's order and the steps keep their
 * order within the trace. The last test moves the whole collection and reads it again.
 */
#include <gtest/gtest.h>


#include "ModelSupport.hpp"
#include "model/Records.hpp"

using namespace analysis_testing;

namespace {

using Fixture = TraceFixture;

std::vector<std::vector<Span>> twoTraces() {
    return {requestTrace(1, 0, 20000, {sql(2).at(10, 30), cache(3).name("Hit").at(50, 5)}, "GET /a"),
            requestTrace(2, 100000, 40000, {http(2).at(10, 300)}, "POST /b")};
}


}  // namespace

TEST(Records, EveryStepOfEveryTraceInSessionOrder) {
    Fixture f;
    // Spans were left out of this capture.
    auto partial = requestTrace(3, 200000, 5000, {sql(2).omitted(3).at(0, 10)});
    // The four roots start 100 ms apart in order of their numbers, so the session lists them as 4,
    // 3, 2, 1 and the partial trace 3 is at index 1.
    auto batches = twoTraces();
    batches.push_back(partial);
    batches.push_back({job(1).trace(4).name("App\\Jobs\\Ship").at(300000, 800)});
    f.setTraces(batches);
    ASSERT_TRUE(f.session->traces()[1].incomplete());

    const Records records(f.session->traces());
    std::vector<std::string> seen;
    for (const Record& record : records)
        seen.push_back(std::string(record.trace.substr(30)) + "/" + std::string(record.step->id().substr(14)) + " " +
                       std::string(record.route));
    // Newest root first; the root step, jobs and partial captures are all there.
    EXPECT_EQ(seen, (std::vector<std::string>{
                        "04/01 shop · App\\Jobs\\Ship",
                        "03/01 shop · GET /orders",
                        "03/02 shop · GET /orders",
                        "02/01 shop · POST /b",
                        "02/02 shop · POST /b",
                        "01/01 shop · GET /a",
                        "01/02 shop · GET /a",
                        "01/03 shop · GET /a",
                    }));
    // Span ids repeat between traces, as every root here is span 1, so the trace id goes in front
    // to make the record's id unique.
    EXPECT_EQ(records[0].id(), traceId(4).str() + spanId(1).str());
    // Comparing addresses shows that the record refers to the span inside the collection's own
    // traces, not to a copy.
    EXPECT_EQ(&records[0].span(), &records.traces()[0].steps()[0].span());
}

TEST(Records, SurviveBeingMoved) {
    Fixture f;
    f.setTraces(twoTraces());
    Records first(f.session->traces());
    // The text is copied before the move, so the expected value does not depend on the collection
    // that is moved from.
    const std::string route(first[0].route);
    Records moved = std::move(first);
    EXPECT_EQ(moved[0].route, route);
    EXPECT_EQ(moved[0].trace, moved.traces()[0].id());
}
