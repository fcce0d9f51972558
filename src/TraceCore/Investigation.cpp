/*
 * Gathers what one trace has to show: its earlier comparable runs, its findings in order of
 * importance and one piece of advice. The constructor does all the work. It filters the history
 * down to prior runs, takes a median and looks for a run at another commit, then adds regression
 * findings and sorts everything by time on the critical path. changedOperation names the operation
 * behind a slowdown by comparing critical paths, and adviceFor picks a fixed text for the dominant
 * step. modelFacts only renders the stored results as text.
 */
#include "TraceCore/Investigation.hpp"

#include <algorithm>
#include <functional>
#include <string_view>
#include <unordered_map>

#include "TraceCore/CanonicalKey.hpp"
#include "TraceCore/Revision.hpp"
#include "TraceCore/Text.hpp"

namespace TraceCore {

namespace {

constexpr double increaseThreshold = 10000;  // 10 ms

// The titles modelFacts may list, in the order it lists them. They are compared as whole strings
// with the titles made in Insights.cpp, so a title changed there must change here too. The first
// one is also the title changedOperation gives its finding.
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
// or call add up: project key, kind, connection, fingerprint (else name). Views into the
// spans (or canonical forms kept by a CanonicalKey); a project key made from the
// application name is kept as that name with a flag, so that "app:" and the name
// compare like the whole key would.
struct OperationKey {
    bool fromApp = false;
    std::string_view project;
    Kind kind = Kind::request;
    std::string_view connection;
    std::string_view operation;

    friend bool operator==(const OperationKey&, const OperationKey&) = default;
};

struct OperationHash {
    std::size_t operator()(const OperationKey& key) const noexcept {
        // The operation text tells operations apart well enough; equality checks the rest.
        return std::hash<std::string_view>{}(key.operation) * 31u + static_cast<std::size_t>(key.kind);
    }
};

// The canon passed in must outlive the key, which may hold views into it.
OperationKey operationKey(const Span& span, CanonicalKey& canon) {
    constexpr std::string_view appPrefix = "app:";
    OperationKey key;
    // The same precedence as in Stats::regressions: local project, project, then application name.
    const std::string* explicitProject = span.extra().localProject ? &*span.extra().localProject : span.extra().project ? &*span.extra().project : nullptr;
    if (explicitProject) {
        const std::string_view project = canon(*explicitProject);
        // An explicit project "app:shop" and an application "shop" without a project both become
        // the flag plus "shop", so they compare equal without building a string.
        key.fromApp = project.starts_with(appPrefix);
        key.project = key.fromApp ? project.substr(appPrefix.size()) : project;
    } else {
        key.fromApp = true;
        key.project = canon(span.app);
    }
    key.kind = span.kind;
    key.connection = span.connection ? canon(*span.connection) : std::string_view();
    // The fingerprint joins runs of one query or call; without it only spans of the same name add
    // up.
    key.operation = canon(span.fingerprint ? std::string_view(*span.fingerprint) : std::string_view(span.name));
    return key;
}

// The operation on the response path that grew the most against the median of the
// previous runs, when it grew by more than 10 ms.
std::optional<Finding> changedOperation(const Trace& trace, const CriticalPath& path,
                                        const std::vector<const Trace*>& previous) {
    // Used for the current path and all earlier ones, so that the keys in position stay valid
    // throughout.
    CanonicalKey canon;
    struct Operation {
        double total = 0;
        // The entry with the largest single time, which the finding points at. It leads into the
        // path of the caller.
        const CriticalPath::Entry* representative = nullptr;
    };
    // The operations of the current path, in the order of their first entry.
    std::vector<Operation> operations;
    std::unordered_map<OperationKey, std::size_t, OperationHash> position;
    for (const auto& entry : path.entries()) {
        // A new operation gets the index of the element appended next; a known one keeps its
        // index.
        auto [found, added] = position.try_emplace(operationKey(entry.step.span(), canon), operations.size());
        if (added) operations.push_back(Operation{0, &entry});
        Operation& operation = operations[found->second];
        operation.total += entry.time;
        // Strictly greater, so the earliest entry wins a tie. It was set when the operation was
        // added and is never null.
        if (entry.time > operation.representative->time) operation.representative = &entry;
    }

    // Each previous run's path time of those operations; others do not matter.
    std::vector<std::vector<double>> before(operations.size(), std::vector<double>(previous.size(), 0.0));
    // Times start at zero, so a run that lacks an operation counts as 0 for it. An operation that
    // most runs lack therefore has a median of 0, and its whole time is the increase.
    for (std::size_t run = 0; run < previous.size(); ++run) {
        // Lives for one pass only. Nothing from it is stored in position, which is searched here
        // but not extended.
        const CriticalPath earlier(*previous[run]);
        for (const auto& entry : earlier.entries()) {
            const auto found = position.find(operationKey(entry.step.span(), canon));
            if (found != position.end()) before[found->second][run] += entry.time;
        }
    }

    const Operation* best = nullptr;
    double bestIncrease = 0;
    double bestMedian = 0;
    for (std::size_t i = 0; i < operations.size(); ++i) {
        const double median = Stats::percentile(std::move(before[i]), 0.5);
        const double increase = operations[i].total - median;
        // With earlier times of 0, 0 and 30000 the median is 0, so a total of 12000 counts as an
        // increase of 12000 and passes. On equal increases the operation that came first on the
        // path stays.
        if (increase > increaseThreshold && (!best || increase > bestIncrease)) {
            best = &operations[i];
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
    // Increase plus median gives back the operation's total in the current run.
    finding.detail = span.app + " · " + span.name + " · " + milliseconds(bestIncrease + bestMedian) + " ms vs " +
                     milliseconds(bestMedian) + " ms median across " + std::to_string(previous.size()) +
                     " prior runs. Includes repeated calls.";
    return finding;
}

// Picks the first text that applies: an incomplete capture goes before everything, since its
// shares cannot be relied on, then lazy loading, then the kind of the step.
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
        // With a linked request the server side can be looked at directly; without one the advice
        // is to connect it first.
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
    // These kinds fall through to the general advice at the end. With no default label, compilers
    // can warn when a new kind is not handled here.
    case Kind::request:
    case Kind::event:
        break;
    }
    return "This interval includes work without child spans. Wrap suspected application code with the provider’s "
           "measure() helper and rerun.";
}

}  // namespace

// The history may contain the trace itself and runs of other operations, in any order. The budget
// is in milliseconds, as Trace::findings expects.
Investigation::Investigation(const Trace& trace, const std::vector<Trace>& history, std::int64_t budget)
    : path_(trace), trace_(trace) {
    const double start = trace.root().start;
    const std::string route = trace.routeKey();
    const std::string project = trace.projectKey();

    std::vector<const Trace*> prior;
    for (const Trace& run : history) {
        // Only complete, successful runs that started strictly earlier are comparable; one with
        // the same start is left out.
        if (run.id() == trace.id() || run.root().start >= start || run.incomplete() || run.failed()) continue;
        if (!Text::canonicallyEqual(run.routeKey(), route) || !Text::canonicallyEqual(run.projectKey(), project)) {
            continue;
        }
        prior.push_back(&run);
    }
    // Newest first. Both the cut to the recent runs and the search for another commit depend on
    // this order.
    std::stable_sort(prior.begin(), prior.end(),
                     [](const Trace* a, const Trace* b) { return a->root().start > b->root().start; });

    // Only the medians use this shortened list; prior stays whole for the revision search below.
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
        // Only whether some step of a run shows one of the trace's projects at another
        // commit matters, so a run's steps are read until the first that does.
        const auto moved = [&](const Trace& run) {
            for (const Step& step : run.steps()) {
                const Span& span = step.span();
                // A step without a revision says nothing about the commit and is passed over.
                if (!span.extra().revision) continue;
                const std::string project = span.projectKey();
                for (const TraceRevision& mine : own) {
                    // The plain commit comparison comes first, so projects are compared only where
                    // the commits differ.
                    if (mine.git.commit != span.extra().revision->commit && Text::canonicallyEqual(mine.project, project)) {
                        return true;
                    }
                }
            }
            return false;
        };
        // Searches all prior runs, not just the recent ones. Being sorted newest first, the result
        // is the latest run at another commit, however far back.
        const auto found = std::find_if(prior.begin(), prior.end(), [&](const Trace* run) { return moved(*run); });
        if (found != prior.end()) previousRevision_ = **found;
    }

    findings_ = trace.findings(static_cast<double>(budget));
    // Stats::regressions drops incomplete and failed traces, so without this check an earlier run
    // could be judged as the latest.
    if (!trace.incomplete() && !trace.failed()) {
        std::vector<Trace> compared;
        compared.reserve(recent.size() + 1);
        // Every other run started earlier, so this trace is the one judged against the rest. At
        // least five earlier runs are needed for a result.
        compared.push_back(trace);
        for (const Trace* run : recent) compared.push_back(*run);
        auto regressions = Stats::regressions(compared);
        if (!regressions.empty()) {
            // Asked only once the request as a whole is slower than usual; a single operation that
            // grew within a normal total is not reported.
            const auto changed = changedOperation(trace, path_, recent);
            // Regressions go before the trace's own findings, and the changed operation before
            // both. The stable sort below keeps this order among equals.
            regressions.insert(regressions.end(), std::make_move_iterator(findings_.begin()),
                               std::make_move_iterator(findings_.end()));
            findings_ = std::move(regressions);
            if (changed) findings_.insert(findings_.begin(), *changed);
        }
    }

    // Keyed by views of the ids in path_, which stays unchanged while the map is in use.
    std::unordered_map<std::string_view, double> pathTime;
    for (const auto& entry : path_.entries()) pathTime.emplace(entry.id(), entry.time);
    // A span off the critical path counts as 0, so its findings come after those that held up the
    // response.
    const auto timeOf = [&](const Finding& finding) {
        const auto found = pathTime.find(finding.span);
        return found == pathTime.end() ? 0.0 : found->second;
    };
    // Errors come first whatever their time: an error off the path stands before a slow query with
    // 80000 µs on it. Within each half the larger path time leads.
    std::stable_sort(findings_.begin(), findings_.end(), [&](const Finding& a, const Finding& b) {
        if (a.error != b.error) return a.error;
        return timeOf(a) > timeOf(b);
    });

    // The hotspot stands in when no step received any time on the path.
    const CriticalPath::Entry* dominant = path_.dominant();
    advice_ = adviceFor(trace, dominant ? dominant->step : trace.hotspot());
}

// Builds a short text from counts, flags, the kind of the dominant step, known titles and the
// fixed advice. Application names, span names and the details of findings do not enter it.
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
        // Going through the categories instead of the findings lists each title once, in a fixed
        // order, however many findings share it.
        const bool present = std::any_of(findings_.begin(), findings_.end(),
                                         [&](const Finding& finding) { return finding.title == category; });
        if (!present) continue;
        if (any) facts += ", ";
        facts += category;
        any = true;
    }
    // Also written when there are findings but none has a listed title, as with "Failed" or
    // "Incomplete capture"; the flags above cover those states.
    if (!any) facts += "none";
    facts += ".\nSuggested check: ";
    facts += advice_;
    return facts;
}

}  // namespace TraceCore
