#include "TraceCore/Investigation.hpp"

#include <algorithm>
#include <array>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "TraceCore/CanonicalKey.hpp"
#include "TraceCore/Revision.hpp"
#include "TraceCore/Text.hpp"

namespace TraceCore {

namespace {

constexpr double increaseThreshold = 10000;  // 10 ms

constexpr std::string_view categories[] = {
    "Largest increase on the response path",
    "Possible N+1 query",
    "Repeated query pattern",
    "Repeated endpoint",
    "Sequential HTTP calls",
    "Slow middleware",
    "Frequent cache misses",
    "Slower than usual",
    "Memory over budget",
    "Query count over budget",
    "Duration over budget",
    "Slow HTTP call",
    "Slow query",
};

// Microseconds as whole milliseconds, truncated toward zero.
std::string milliseconds(double micros) { return std::to_string(static_cast<std::int64_t>(micros / 1000)); }

// Tells one operation from another on the response path, so repeated runs of one query
// or call add up: project, kind, connection, fingerprint (else name).
using OperationKey = std::array<std::string, 4>;

struct OperationHash {
    std::size_t operator()(const OperationKey& key) const noexcept {
        std::size_t seed = 0;
        for (const auto& part : key) seed = seed * 1000003u ^ std::hash<std::string>{}(part);
        return seed;
    }
};

// Canonically equivalent names are one operation.
OperationKey operationKey(const CriticalPath::Entry& entry, CanonicalKey& canon) {
    const Span& span = entry.step.span();
    const std::string project = span.projectKey();
    return {std::string(canon(project)), std::string(rawValue(span.kind)),
            std::string(canon(span.connection ? std::string_view(*span.connection) : std::string_view())),
            std::string(canon(span.fingerprint ? *span.fingerprint : span.name))};
}

using Durations = std::unordered_map<OperationKey, double, OperationHash>;

Durations durations(const CriticalPath& path, CanonicalKey& canon) {
    Durations sums;
    for (const auto& entry : path.entries()) sums[operationKey(entry, canon)] += entry.time;
    return sums;
}

// The operation on the response path that grew the most against the median of the
// previous runs, when it grew by more than 10 ms.
std::optional<Finding> changedOperation(const Trace& trace, const CriticalPath& path,
                                        const std::vector<const Trace*>& previous) {
    CanonicalKey canon;
    std::vector<Durations> before;
    before.reserve(previous.size());
    for (const Trace* run : previous) before.push_back(durations(CriticalPath(*run), canon));

    struct Operation {
        OperationKey key;
        double total = 0;
        const CriticalPath::Entry* representative = nullptr;
    };
    // Operations in the order of their first entry.
    std::vector<Operation> operations;
    std::unordered_map<OperationKey, std::size_t, OperationHash> position;
    for (const auto& entry : path.entries()) {
        auto key = operationKey(entry, canon);
        auto [found, added] = position.try_emplace(key, operations.size());
        if (added) operations.push_back(Operation{std::move(key), 0, &entry});
        Operation& operation = operations[found->second];
        operation.total += entry.time;
        if (entry.time > operation.representative->time) operation.representative = &entry;
    }

    const Operation* best = nullptr;
    double bestIncrease = 0;
    double bestMedian = 0;
    std::vector<double> values;
    for (const Operation& operation : operations) {
        values.clear();
        for (const Durations& run : before) {
            const auto found = run.find(operation.key);
            values.push_back(found == run.end() ? 0.0 : found->second);
        }
        const double median = Stats::percentile(values, 0.5);
        const double increase = operation.total - median;
        if (increase > increaseThreshold && (!best || increase > bestIncrease)) {
            best = &operation;
            bestIncrease = increase;
            bestMedian = median;
        }
    }
    if (!best) return std::nullopt;

    const Span& span = best->representative->step.span();
    Finding finding;
    finding.trace = trace.id();
    finding.span = span.id.str();
    finding.title = std::string(categories[0]);
    finding.error = false;
    finding.detail = span.app + " · " + span.name + " · " + milliseconds(bestIncrease + bestMedian) + " ms vs " +
                     milliseconds(bestMedian) + " ms median across " + std::to_string(previous.size()) +
                     " prior runs. Includes repeated calls.";
    return finding;
}

std::string adviceFor(const Trace& trace, const Step& focus) {
    if (trace.incomplete()) {
        return "Capture the full request again before comparing. A missing child can inflate its parent’s share.";
    }
    const Span& span = focus.span();
    if (span.lazy.value_or(false)) {
        return "Eloquent loaded a relationship on demand. Try with() or loadMissing() before iterating and compare "
               "query counts.";
    }
    switch (span.kind) {
    case Kind::http:
        if (focus.destination) {
            return "Compare the client duration with the linked API request. Inspect the transfer phases for time "
                   "outside the server.";
        }
        return "Check the transfer phases and connect the destination app to separate server work from client wait.";
    case Kind::sql:
        return "Inspect the query plan and check indexes on filtered and joined columns. Rerun the same request to "
               "measure the change.";
    case Kind::boot:
        return "Inspect service providers for database or HTTP work during boot. Compare runs with a warm PHP process.";
    case Kind::cache:
    case Kind::redis:
        return "Check repeated lookups and misses. Compare a cold request with a warm one using the same inputs.";
    case Kind::job:
        return "Check whether this job runs synchronously. Only move it to a worker if the response can finish "
               "without its result.";
    case Kind::middleware:
        return "Check what runs before the next middleware, especially authentication and remote lookups.";
    case Kind::view:
    case Kind::livewire:
        return "Check the render loop for relationship access or repeated component work. Compare model counts "
               "between runs.";
    case Kind::request:
    case Kind::event:
        break;
    }
    return "This interval includes work without child spans. Wrap suspected application code with the provider’s "
           "measure() helper and rerun.";
}

}  // namespace

Investigation::Investigation(const Trace& trace, const std::vector<Trace>& history, std::int64_t budget)
    : path_(trace), trace_(trace) {
    const double start = trace.root().start;
    const std::string route = trace.routeKey();
    const std::string project = trace.projectKey();

    std::vector<const Trace*> prior;
    for (const Trace& run : history) {
        if (run.id() == trace.id() || run.root().start >= start || run.incomplete() || run.failed()) continue;
        if (!Text::canonicallyEqual(run.routeKey(), route) || !Text::canonicallyEqual(run.projectKey(), project)) {
            continue;
        }
        prior.push_back(&run);
    }
    std::stable_sort(prior.begin(), prior.end(),
                     [](const Trace* a, const Trace* b) { return a->root().start > b->root().start; });

    const std::vector<const Trace*> recent(prior.begin(),
                                           prior.begin() + static_cast<std::ptrdiff_t>(std::min(prior.size(), recentRuns)));
    priorCount_ = static_cast<std::int64_t>(recent.size());
    if (!recent.empty()) {
        std::vector<double> durations;
        durations.reserve(recent.size());
        for (const Trace* run : recent) durations.push_back(run->root().duration);
        priorMedian_ = Stats::percentile(std::move(durations), 0.5);
    }

    if (const auto own = trace.revisions(); !own.empty()) {
        for (const Trace* run : prior) {
            const auto theirs = run->revisions();
            const bool moved = std::any_of(theirs.begin(), theirs.end(), [&](const TraceRevision& other) {
                return std::any_of(own.begin(), own.end(), [&](const TraceRevision& mine) {
                    return other.project == mine.project && other.git.commit != mine.git.commit;
                });
            });
            if (moved) {
                previousRevision_ = *run;
                break;
            }
        }
    }

    findings_ = trace.findings(static_cast<double>(budget));
    if (!trace.incomplete() && !trace.failed()) {
        std::vector<Trace> compared;
        compared.reserve(recent.size() + 1);
        compared.push_back(trace);
        for (const Trace* run : recent) compared.push_back(*run);
        auto regressions = Stats::regressions(compared);
        if (!regressions.empty()) {
            const auto changed = changedOperation(trace, path_, recent);
            regressions.insert(regressions.end(), std::make_move_iterator(findings_.begin()),
                               std::make_move_iterator(findings_.end()));
            findings_ = std::move(regressions);
            if (changed) findings_.insert(findings_.begin(), *changed);
        }
    }

    std::unordered_map<std::string_view, double> pathTime;
    for (const auto& entry : path_.entries()) pathTime.emplace(entry.id(), entry.time);
    const auto timeOf = [&](const Finding& finding) {
        const auto found = pathTime.find(finding.span);
        return found == pathTime.end() ? 0.0 : found->second;
    };
    std::stable_sort(findings_.begin(), findings_.end(), [&](const Finding& a, const Finding& b) {
        if (a.error != b.error) return a.error;
        return timeOf(a) > timeOf(b);
    });

    const CriticalPath::Entry* dominant = path_.dominant();
    advice_ = adviceFor(trace, dominant ? dominant->step : trace.hotspot());
}

std::string Investigation::modelFacts() const {
    const CriticalPath::Entry* dominant = path_.dominant();
    std::string facts = "Laravel profile. Duration ";
    facts += milliseconds(trace_.root().duration);
    facts += " ms. Estimated largest contribution: ";
    facts += dominant ? rawValue(dominant->step.span().kind) : std::string_view("unknown");
    facts += ", ";
    facts += dominant ? milliseconds(dominant->time) : std::string("0");
    facts += " ms.\nQueries ";
    facts += std::to_string(trace_.queryCount());
    facts += ", HTTP calls ";
    facts += std::to_string(trace_.httpCount());
    facts += ", failures ";
    facts += trace_.failed() ? "true" : "false";
    facts += ", incomplete ";
    facts += trace_.incomplete() ? "true" : "false";
    facts += ", overlapping work ";
    facts += path_.overlaps() ? "true" : "false";
    facts += ".\nFindings: ";
    bool any = false;
    for (const std::string_view category : categories) {
        const bool present = std::any_of(findings_.begin(), findings_.end(),
                                         [&](const Finding& finding) { return finding.title == category; });
        if (!present) continue;
        if (any) facts += ", ";
        facts += category;
        any = true;
    }
    if (!any) facts += "none";
    facts += ".\nSuggested check: ";
    facts += advice_;
    return facts;
}

}  // namespace TraceCore
