#pragma once
// Sessions holding traces built in code, for the analysis model's tests: no window.
#include <QTemporaryDir>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/TraceCore/SpanBuilders.hpp"
#include "tests/Tallowick/shell/SessionSupport.hpp"
#include "TraceCore/Trace.hpp"
#include "shell/Session.hpp"

namespace analysis_testing {

using namespace TraceCore;
using namespace TraceCore::Testing;

// A request of trace `number` starting `offset` µs after the fixed instant, lasting
// `duration` µs, with the given spans below it (their trace id is set here).
inline std::vector<Span> requestTrace(std::uint64_t number, double offset, double duration,
                                      std::vector<Span> below = {}, std::string name = "GET /orders",
                                      std::optional<std::int64_t> status = 200) {
    SpanBuilder root = request(1).trace(number).name(std::move(name)).at(offset, duration);
    if (status) root.status(*status);
    std::vector<Span> spans{root};
    for (Span& span : below) {
        span.trace = traceId(number);
        if (!span.parent) span.parent = spanId(1);
        span.start += offset;
        spans.push_back(std::move(span));
    }
    return spans;
}

// A session over a temporary folder whose live history holds the given traces.
struct TraceFixture {
    TraceFixture() : session(testing_support::makeSession(folder)) { session->setBudget(500); }
    void setTraces(const std::vector<std::vector<Span>>& batches) {
        session->setLive(testing_support::historyOf(batches));
    }

    QTemporaryDir folder;
    std::unique_ptr<Session> session;
};

}  // namespace analysis_testing
