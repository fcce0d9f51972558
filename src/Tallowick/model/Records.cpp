/*
 * Flattens the captured traces into one list of records whose texts and steps point into storage
 * owned by the same object. Construction therefore follows a fixed order: traces, then route
 * texts, then records.
 */
#include "model/Records.hpp"

std::string Record::id() const {
    std::string result;
    const std::string_view span = step->id();
    result.reserve(trace.size() + span.size());
    result.append(trace).append(span);
    return result;
}

Records::Records(std::vector<TraceCore::Trace> traces) : traces_(std::move(traces)) {
    std::size_t total = 0;
    routes_.reserve(traces_.size());
    for (const TraceCore::Trace& trace : traces_) {
        total += trace.steps().size();
        routes_.push_back(trace.routeKey());
    }
    // Records point into routes_; it is not resized after this.
    records_.reserve(total);
    for (std::size_t i = 0; i < traces_.size(); ++i) {
        // Views come from the stored members, whose text stays put.
        const std::string_view id = traces_[i].id();
        const std::string_view route = routes_[i];
        for (const TraceCore::Step& step : traces_[i].steps()) records_.push_back(Record{id, route, &step});
    }
}
