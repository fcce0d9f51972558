#pragma once
// Trace shapes that the analysis model's tests and the pages' tests both build on.
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/Tallowick/model/ModelSupport.hpp"
#include "model/Records.hpp"

namespace analysis_testing {

inline Span with(Span span, void (*change)(Span&)) {
    change(span);
    return span;
}

// "tt:ss": the last two digits of the record's trace id and of its span id.
inline std::vector<std::string> labels(const std::vector<Record>& records) {
    std::vector<std::string> result;
    for (const Record& record : records)
        result.push_back(std::string(record.trace.substr(30)) + ":" + std::string(record.step->id().substr(14)));
    return result;
}

// Trace 1 (older) and trace 2 (newer), each with queries of equal durations and one
// HTTP call; trace 2 also has the slowest query.
inline std::vector<std::vector<Span>> queries() {
    return {
        requestTrace(1, 1e6, 100000, {sql(2).at(10, 500), sql(3).at(20, 500), http(4).at(30, 800)}),
        requestTrace(2, 2e6, 100000, {sql(2).at(10, 500), sql(3).at(30, 900), http(4).at(40, 100)}),
    };
}

// A missing record throws, which fails the running test alone.
inline const Record& find(const Records& records, std::uint64_t trace, std::uint64_t span) {
    for (const Record& record : records)
        if (record.trace == traceId(trace).str() && record.step->id() == spanId(span).str()) return record;
    throw std::out_of_range("no record of span " + std::to_string(span) + " in trace " + std::to_string(trace));
}

// An outgoing call of `app` with its duration in µs and, when given, the captured
// application that answered it (a request below the call, `id` + 1).
inline std::vector<Span> call(std::uint64_t id, std::string name, double duration,
                              std::optional<std::string> answeredBy = {}, std::optional<std::int64_t> status = 200,
                              std::string app = "shop") {
    SpanBuilder outgoing = http(id).app(app).name(std::move(name)).at(double(id) * 10, duration);
    if (status) outgoing.status(*status);
    std::vector<Span> spans{outgoing};
    if (answeredBy) spans.push_back(request(id + 1).under(id).app(*answeredBy).name("GET /").at(double(id) * 10 + 1, 1));
    return spans;
}

inline std::vector<Span> join(std::vector<std::vector<Span>> parts) {
    std::vector<Span> all;
    for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Traces of one route, `durations` in ms, the first the oldest.
inline std::vector<std::vector<Span>> runs(const std::vector<double>& durations, const std::string& name = "GET /orders",
                                           std::uint64_t firstNumber = 1, const std::vector<bool>& failed = {}) {
    std::vector<std::vector<Span>> batches;
    for (std::size_t i = 0; i < durations.size(); ++i) {
        const bool fails = i < failed.size() && failed[i];
        batches.push_back(requestTrace(firstNumber + i, 1e6 * static_cast<double>(firstNumber + i), durations[i] * 1000,
                                       {}, name, fails ? 500 : 200));
    }
    return batches;
}

inline std::vector<Trace> traces(const std::vector<std::vector<Span>>& batches) {
    return testing_support::historyOf(batches).traces();
}

}  // namespace analysis_testing
