/*
 * Derives the findings of one trace and flags operations whose latest run is slower than their
 * earlier ones. Trace::findings runs Derivation once per trace data and keeps the result; what
 * depends on the caller's budget is stored as open places, which each call fills in. Derivation
 * walks the steps in order, first collecting entries and limits, then judging single steps, the
 * work each entry owns and repeated work. Stats::regressions works across traces instead, grouping
 * them by project and route and measuring the newest against a median from percentile. Durations
 * are in microseconds and time limits in milliseconds, hence the factors of 1000.
 */
#include "TraceCore/Insights.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "TraceCore/CanonicalKey.hpp"
#include "TraceCore/Text.hpp"
#include "TraceCore/TraceData.hpp"

namespace TraceCore {

namespace {

constexpr std::string_view joiner = " \u00B7 ";

// Requests and jobs are the spans that carry budgets, set the limits of their application and own
// the work below them.
bool isEntry(Kind kind) noexcept { return kind == Kind::request || kind == Kind::job; }

// Limits and budgets are shown as whole numbers truncated toward zero. They are bounded
// by the span checks, but a caller's budget is not, so out-of-range values are clamped
// rather than converted with undefined behaviour.
std::string whole(double value) {
    // NaN has to go first: it fails both range checks below and would reach the integer
    // conversion.
    if (std::isnan(value)) return "0";
    const double truncated = std::trunc(value);
    // Just under 2^63 (about 9.223e18), so that the limit itself still fits in a long long.
    // Infinities are caught by the same two checks.
    constexpr double top = 9.2e18;
    if (truncated >= top) return std::to_string(static_cast<long long>(top));
    if (truncated <= -top) return std::to_string(static_cast<long long>(-top));
    return std::to_string(static_cast<long long>(truncated));
}

// "%.1f ms" of a duration in microseconds.
std::string milliseconds(double micros) { return Text::fixed(micros / 1000.0, 1) + " ms"; }

// Folds one more part into a running hash. The shifted seed makes the order of the parts count, so
// a pair and its swap normally hash differently.
std::size_t mix(std::size_t seed, std::string_view part) noexcept {
    return seed ^ (std::hash<std::string_view>{}(part) + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// The key of a group of repeated work. The parts stay separate so that a "|" inside a
// name cannot join two groups.
struct WorkKey {
    // Also part of the key when it is noOwner; the application then keeps unowned work of
    // different applications apart.
    std::size_t owner;      // step index of the owning entry
    std::string_view app;   // only for a span without an owner
    Kind kind;
    std::string_view connection;
    // The views point into the spans or into text held by the CanonicalKey, so both must outlive
    // any map with this key.
    std::string_view fingerprint;
    friend bool operator==(const WorkKey&, const WorkKey&) = default;
};

struct WorkKeyHash {
    std::size_t operator()(const WorkKey& key) const noexcept {
        std::size_t seed = key.owner * 31 + static_cast<std::size_t>(key.kind);
        // Owned spans leave the application empty and skip this step. Equality still compares
        // every field, so a weaker hash costs time but never joins groups.
        if (!key.app.empty()) seed = mix(seed, key.app);
        seed = mix(seed, key.connection);
        return mix(seed, key.fingerprint);
    }
};

// The standard library has no hash for pairs, so regressions brings its own for its project and
// route keys.
struct PairHash {
    std::size_t operator()(const std::pair<std::string_view, std::string_view>& key) const noexcept {
        return mix(mix(0, key.first), key.second);
    }
};

// The strings are the finding's own, so it stays valid after the trace is gone.
Finding make(const Trace& trace, const Span& span, std::string title, std::string detail, bool error = false) {
    return Finding{trace.id(), span.id.str(), std::move(title), std::move(detail), error};
}

struct SlowRule {
    Kind kind;
    std::string_view key;
    // In milliseconds, used when the application's limits do not hold the key.
    double fallback;
    std::string_view title;
};

constexpr SlowRule slowRules[] = {
    {Kind::http, "httpMs", 400, "Slow HTTP call"},
    {Kind::sql, "queryMs", 100, "Slow query"},
    {Kind::middleware, "middlewareMs", 40, "Slow middleware"},
};

// Null means that spans of this kind are never reported as slow.
const SlowRule* slowRule(Kind kind) noexcept {
    for (const SlowRule& rule : slowRules)
        if (rule.kind == kind) return &rule;
    return nullptr;
}

// Null both without limits and without this key, so one test covers both. The pointer leads into
// the map itself and lasts only as long as the span's data.
const double* limit(const Boxed<SpanMap<double>>& limits, std::string_view key) {
    if (!limits) return nullptr;
    const auto found = limits->find(key);
    return found == limits->end() ? nullptr : &found->second;
}

// Shared by the requestMs rule and Trace::findings, so both read the same. An entry of 1234567 µs
// against 1000 gives "1234.6 ms exceeded 1000 ms."; the limit is truncated, so 99.9 shows as 99.
std::string overBudget(const Span& entry, double allowed) {
    return entry.app + std::string(joiner) + milliseconds(entry.duration) + " exceeded " + whole(allowed) + " ms.";
}

// The rules themselves, run once per build, one family of rules per member, in the order
// their findings are listed; only the default budget is left open.
class Derivation {
public:
    explicit Derivation(const Trace& trace) : trace_(trace), all_(trace.steps()) {}

    // Moves the result out, so it is called once, on a temporary. The order matters beyond the
    // listing: entryBudgets fills entries_ and appLimits_, which the next two steps read, and
    // ownedWork fills ownerOf_, without which repeatedWork would index an empty vector.
    Trace::Data::Findings run() && {
        incompleteCapture();
        entryBudgets();
        failuresAndSlowSteps();
        ownedWork();
        repeatedWork();
        return std::move(memo_);
    }

private:
    // The work an entry owns, gathered for the rules on it.
    struct Owned {
        const Span* entry = nullptr;
        // Null until a miss is seen; frequentCacheMisses reads it only once there are at least
        // five.
        const Span* firstMiss = nullptr;
        std::int64_t misses = 0;
        std::int64_t lookups = 0;
        std::int64_t queries = 0;
        std::vector<const Span*> calls;
    };
    // The largest size_t, which no step index can reach.
    static constexpr std::size_t noOwner = static_cast<std::size_t>(-1);

    // Appending fixes the place in the list, and the open places count on it: each records how
    // many fixed findings came before it.
    void add(const Span& span, std::string title, std::string detail, bool error = false) {
        memo_.fixed.push_back(make(trace_, span, std::move(title), std::move(detail), error));
    }

    // Attached to the root, since a missing span cannot carry a finding itself.
    void incompleteCapture() {
        if (trace_.incomplete())
            add(trace_.root(), "Incomplete capture", "One or more spans are missing. Timings may change as data arrives.");
    }

    // Entries and their budgets; the last entry of an application sets its limits for
    // every span of that application.
    void entryBudgets() {
        // Stands in for an entry without limits, so that such an entry, when it comes last, also
        // replaces limits set by an earlier one. Static because appLimits_ keeps its address.
        static const SpanMap<double> none;
        for (const Step& step : all_) {
            const Span& entry = step.span();
            if (!isEntry(entry.kind)) continue;
            entries_.push_back(&entry);
            // Assignment rather than insertion lets the last entry win. The pointer leads into the
            // span's own data, which the trace keeps alive during the run.
            appLimits_[canon_(entry.app)] = entry.extra().limits ? &*entry.extra().limits : &none;

            // A limit of 500 is exceeded above 500000 µs; an entry of exactly that duration is
            // within it.
            if (const double* requestMs = limit(entry.extra().limits, "requestMs")) {
                if (entry.duration > *requestMs * 1000)
                    add(entry, "Duration over budget", overBudget(entry, *requestMs));
            } else {
                // No limit of its own, so the decision waits for the caller's budget. The position
                // is where the finding would have been added now, which keeps it between the same
                // neighbours later.
                memo_.open.push_back({memo_.fixed.size(), &entry});
            }

            // Needs both a limit and a measured peak. One MB is 1048576 bytes here, so a limit of
            // 128 is passed above 134217728 bytes.
            if (const double* memoryMB = limit(entry.extra().limits, "memoryMB"); memoryMB && entry.extra().memory) {
                if (static_cast<double>(*entry.extra().memory) > *memoryMB * 1048576)
                    add(entry, "Memory over budget", entry.app + " \u00B7 peak memory exceeded " + whole(*memoryMB) + " MB.");
            }
        }
    }

    // Failures and slow operations, step by step.
    void failuresAndSlowSteps() {
        const SharedText* lastApp = nullptr;
        const SpanMap<double>* lastLimits = nullptr;
        for (const Step& step : all_) {
            const Span& span = step.span();
            // A status of 0 is a failure and 400 or more an HTTP error; anything else leaves the
            // title empty and adds nothing. These are the only findings marked as errors, and a
            // span can get a slowness finding as well.
            if (span.status) {
                std::string title;
                if (*span.status == 0) title = "Failed";
                else if (*span.status >= 400) title = "HTTP " + std::to_string(*span.status);
                if (!title.empty()) add(span, std::move(title), span.app + std::string(joiner) + span.name, true);
            }
            if (const SlowRule* rule = slowRule(span.kind)) {
                // Runs of spans share an application: look its limits up once per run.
                if (!lastApp || *lastApp != span.app) {
                    lastApp = &span.app;
                    const auto found = appLimits_.find(canon_(span.app));
                    // Null when the application has no entry in this trace; its spans are then
                    // held to the fallbacks.
                    lastLimits = found == appLimits_.end() ? nullptr : found->second;
                }
                // The application's own value replaces the fallback. Without "httpMs" an HTTP call
                // is slow above 400000 µs, with a value of 250 above 250000 µs.
                double allowed = rule->fallback;
                if (lastLimits) {
                    if (const auto value = lastLimits->find(rule->key); value != lastLimits->end()) allowed = value->second;
                }
                if (span.duration > allowed * 1000)
                    add(span, std::string(rule->title),
                        span.name + std::string(joiner) + milliseconds(span.duration) + " exceeded " + whole(allowed) +
                            " ms.");
            }
        }
    }

    // Every span belongs to its nearest entry among itself and its ancestors. In step
    // order the parent of a step at depth d is the latest step at depth d − 1, so owners
    // follow from the depths without looking ids up.
    std::vector<Owned> gatherOwnedWork() {
        // Also read later by repeatedGroups, so it covers every step, including those without an
        // owner.
        ownerOf_.assign(all_.size(), noOwner);
        // The owner of the latest step at each depth of the branch being walked.
        std::vector<std::size_t> ownerAtDepth;
        // One slot per entry. entries_ was filled from the same steps with the same test, so slots
        // handed out in step order match it exactly.
        std::vector<Owned> work(entries_.size());
        std::vector<std::size_t> slotOf(all_.size(), noOwner);  // step index of an entry -> its work
        for (std::size_t i = 0, slot = 0; i < all_.size(); ++i) {
            const Span& span = all_[i].span();
            // A negative depth would turn into a huge index, so it counts as 0.
            const auto depth = static_cast<std::size_t>(std::max<std::int64_t>(all_[i].depth, 0));
            std::size_t mine = noOwner;
            // An entry owns itself even inside another. With a request at step 0, a job below it
            // at step 1 and a query below the job at step 2, the query belongs to 1; a following
            // query at depth 1 belongs to 0 again.
            if (isEntry(span.kind)) {
                mine = i;
                slotOf[i] = slot;
                work[slot++].entry = &span;
            } else if (span.parent && depth > 0 && depth - 1 < ownerAtDepth.size()) {
                mine = ownerAtDepth[depth - 1];
            }
            ownerOf_[i] = mine;
            // Shrinking drops the deeper levels of the branch just left, so a later step cannot
            // inherit an owner from it.
            ownerAtDepth.resize(depth + 1);
            ownerAtDepth[depth] = mine;
            // Work without an owner is left out of the per-entry rules but can still be found as
            // repeated work.
            if (mine == noOwner) continue;

            Owned& owned = work[slotOf[mine]];
            // Only hits and misses are lookups; other cache spans would dilute the miss rate.
            if (span.kind == Kind::cache && (span.name == "Miss" || span.name == "Hit")) {
                ++owned.lookups;
                // The count is tested before it grows, so only the first miss in step order is
                // kept.
                if (span.name == "Miss" && owned.misses++ == 0) owned.firstMiss = &span;
            } else if (span.kind == Kind::http) {
                owned.calls.push_back(&span);
            } else if (span.kind == Kind::sql) {
                ++owned.queries;
            }
        }
        return work;
    }

    // The rules on the work each entry owns.
    void ownedWork() {
        // Not const, because sequentialCalls sorts the calls in place.
        for (Owned& owned : gatherOwnedWork()) {
            frequentCacheMisses(owned);
            sequentialCalls(owned);
            queryCount(owned);
        }
    }

    void frequentCacheMisses(const Owned& owned) {
        // At least five misses and a miss rate of 80 % or more, in whole numbers. Five of six pass
        // (25 >= 24), five of seven do not (25 < 28).
        if (owned.misses >= 5 && 5 * owned.misses >= 4 * owned.lookups)
            add(*owned.firstMiss, "Frequent cache misses",
                owned.entry->app + std::string(joiner) + std::to_string(owned.misses) + " of " +
                    std::to_string(owned.lookups) + " lookups missed. Check key reuse and expiry.");
    }

    // Reports three or more calls of one entry when none overlaps the next. Calls at 0–10, 10–25
    // and 30–40 qualify, since touching ends are allowed; if the second ended at 31, a single
    // overlap would drop the finding.
    void sequentialCalls(Owned& owned) {
        std::vector<const Span*>& calls = owned.calls;
        if (calls.size() < 3) return;
        // Step order is not enough here: calls nested at different depths need not come in order
        // of their start. Equal starts keep step order.
        std::stable_sort(calls.begin(), calls.end(), [](const Span* a, const Span* b) { return a->start < b->start; });
        for (std::size_t i = 1; i < calls.size(); ++i)
            if (calls[i]->start < calls[i - 1]->end()) return;
        add(*calls.front(), "Sequential HTTP calls",
            std::to_string(calls.size()) +
                " transfers ran in sequence. If independent, test Http::pool() and compare the response time.");
    }

    // There is no fallback, so an entry without a "queries" limit is not checked. Queries under a
    // nested entry count for that one alone.
    void queryCount(const Owned& owned) {
        const Span& entry = *owned.entry;
        if (const double* most = limit(entry.extra().limits, "queries"); most && static_cast<double>(owned.queries) > *most)
            add(entry, "Query count over budget",
                std::to_string(owned.queries) + " queries exceeded the limit of " + whole(*most) + ".");
    }

    // Repeated work over the whole trace, grouped by owner (or application), kind,
    // connection and fingerprint. Groups whose first spans start together keep the order
    // in which they first occur.
    std::vector<std::vector<const Span*>> repeatedGroups() {
        std::vector<std::vector<const Span*>> groups;
        std::unordered_map<WorkKey, std::size_t, WorkKeyHash> groupOf;
        for (std::size_t i = 0; i < all_.size(); ++i) {
            const Span& span = all_[i].span();
            // Without a fingerprint nothing says whether two calls are the same work, so such
            // spans are left out.
            if ((span.kind != Kind::http && span.kind != Kind::sql) || !span.fingerprint) continue;
            // A span with no connection is grouped with those whose connection is empty.
            const WorkKey key{ownerOf_[i], ownerOf_[i] == noOwner ? canon_(span.app) : std::string_view(), span.kind,
                              canon_(span.connection ? std::string_view(*span.connection) : std::string_view()),
                              canon_(*span.fingerprint)};
            // A new key gets the index of the group appended on the next line; a known key keeps
            // its own, and the size passed in is ignored.
            const auto [slot, added] = groupOf.try_emplace(key, groups.size());
            if (added) groups.emplace_back();
            groups[slot->second].push_back(&span);
        }
        // Moves the groups, so the indices in groupOf no longer hold after this. No group is
        // empty, which makes front() valid.
        std::stable_sort(groups.begin(), groups.end(),
                         [](const auto& a, const auto& b) { return a.front()->start < b.front()->start; });
        return groups;
    }

    void repeatedWork() {
        for (const auto& group : repeatedGroups()) {
            if (group.size() < 2) continue;
            const Span& first = *group.front();
            const bool query = first.kind == Kind::sql;
            // Three or more runs of a statement starting with "SELECT" suggest a loop; two runs,
            // or any other statement, only count as a repeated pattern. The match is
            // case-sensitive.
            std::string title = query ? (group.size() > 2 && first.name.starts_with("SELECT") ? "Possible N+1 query"
                                                                                              : "Repeated query pattern")
                                      : "Repeated endpoint";
            std::string_view advice;
            // A single lazy span decides the advice for the whole group, ahead of the title.
            if (std::any_of(group.begin(), group.end(), [](const Span* span) { return span->lazy.value_or(false); }))
                advice = "Eloquent lazy loading detected. Try with() before iterating.";
            else if (title == "Possible N+1 query")
                advice = "Check for queries inside a loop. Try with() or a single whereIn() lookup.";
            else if (query)
                advice = "Check whether results can be reused.";
            else
                advice = "Check whether calls can be combined or cached.";
            // A plain sum, so calls that ran at the same time count in full and the total can
            // exceed the time that passed.
            double combined = 0;
            for (const Span* span : group) combined += span->duration;
            // The title is moved away here, so the advice that compares it has to be chosen
            // before.
            add(first, std::move(title),
                first.name + std::string(joiner) + std::to_string(group.size()) + " calls, " + milliseconds(combined) +
                    " combined. " + std::string(advice));
        }
    }

    const Trace& trace_;
    const std::vector<Step>& all_;
    // Its views serve as keys in appLimits_, so it must live as long as that map.
    CanonicalKey canon_;
    Trace::Data::Findings memo_;
    std::vector<const Span*> entries_;  // in step order
    std::unordered_map<std::string_view, const SpanMap<double>*> appLimits_;  // by canonical app name
    std::vector<std::size_t> ownerOf_;  // step index -> the owning entry's step index, or noOwner
};

}  // namespace

std::vector<Finding> Trace::findings(double budget) const {
    // Callers on several threads wait for one derivation and then read the same result. If it
    // throws, the flag stays unset and the next call tries again.
    std::call_once(data_->findingsOnce, [this] { data_->findings = Derivation(*this).run(); });
    const Data::Findings& memo = data_->findings;
    std::vector<Finding> result;
    result.reserve(memo.fixed.size() + memo.open.size());
    std::size_t next = 0;
    // Merges the open places into the fixed findings. With five fixed ones and open positions 1
    // and 3, it copies 0, tries the first, copies 1 and 2, tries the second and copies 3 and 4
    // after the loop. Positions never decrease, since they were recorded while the fixed list
    // grew.
    for (const Data::Findings::Open& open : memo.open) {
        const auto until = memo.fixed.begin() + static_cast<std::ptrdiff_t>(open.position);
        result.insert(result.end(), memo.fixed.begin() + static_cast<std::ptrdiff_t>(next), until);
        next = open.position;
        const Span& entry = *open.entry;
        if (entry.duration > budget * 1000)
            result.push_back(make(*this, entry, "Duration over budget", overBudget(entry, budget)));
    }
    result.insert(result.end(), memo.fixed.begin() + static_cast<std::ptrdiff_t>(next), memo.fixed.end());
    return result;
}

namespace Stats {

// Takes the values by copy because the selection reorders them; callers that are done with theirs
// move them in.
double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    double q = p;
    if (std::isnan(p) || p < 0) q = 0;
    else if (p > 1) q = 1;
    // For four values and p = 0.5 the rank is 2 and the index 1, the lower of the two middle
    // values, with no averaging. For p = 0 the rank is 0, and the clamp lifts index -1 to 0.
    const auto rank = static_cast<std::int64_t>(std::ceil(static_cast<double>(values.size()) * q));
    const auto index = static_cast<std::size_t>(std::clamp<std::int64_t>(
        rank - 1, 0, static_cast<std::int64_t>(values.size()) - 1));
    // A total order, so that a stray NaN cannot break the selection; NaN sorts last.
    const auto before = [](double a, double b) { return std::isnan(b) ? !std::isnan(a) : a < b; };
    // Puts only the wanted value in its sorted place, which is cheaper than a full sort.
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(index), values.end(), before);
    return values[index];
}

// Groups the complete, successful traces by project and route, then holds the newest of each group
// against the median of those before it.
std::vector<Finding> regressions(const std::vector<Trace>& traces) {
    CanonicalKey canon;
    std::vector<std::string> keys;  // route keys (and "app:" project keys) of the candidates
    std::vector<std::vector<const Trace*>> groups;
    std::unordered_map<std::pair<std::string_view, std::string_view>, std::size_t, PairHash> groupOf;

    std::vector<const Trace*> candidates;
    for (const Trace& trace : traces)
        if (!trace.incomplete() && !trace.failed()) candidates.push_back(&trace);
    // Each trace adds at most two keys. Growth would move the strings, and short ones keep their
    // text inside the object, so views to them would dangle.
    keys.reserve(candidates.size() * 2);  // no reallocation: the views below point into it
    for (const Trace* trace : candidates) {
        const Span& root = trace->root();
        std::string_view project;
        // The local project goes before the project, and the application name is used only when
        // neither is set.
        if (root.extra().localProject) project = canon(*root.extra().localProject);
        else if (root.extra().project) project = canon(*root.extra().project);
        else project = canon(keys.emplace_back("app:" + root.app));
        // The route key joins application and name with the middle dot; normalising the
        // parts alone keeps plain ASCII names away from the normaliser.
        const std::string_view route =
            keys.emplace_back(std::string(canon(root.app)).append(joiner).append(canon(root.name)));
        const auto [slot, added] = groupOf.try_emplace({project, route}, groups.size());
        if (added) groups.emplace_back();
        groups[slot->second].push_back(trace);
    }

    std::vector<Finding> result;
    for (auto& group : groups) {
        // The latest run and at least five before it; fewer give no usual time to compare with.
        if (group.size() < 6) continue;
        // Newest first, so the front is the run being judged and the next ones are its most recent
        // predecessors.
        std::stable_sort(group.begin(), group.end(),
                         [](const Trace* a, const Trace* b) { return a->root().start > b->root().start; });
        const Trace& latest = *group.front();
        const std::size_t used = std::min<std::size_t>(group.size() - 1, 20);
        std::vector<double> previous;
        previous.reserve(used);
        for (std::size_t i = 1; i <= used; ++i) previous.push_back(group[i]->root().duration);
        const double median = percentile(std::move(previous), 0.5);
        // The 50 ms margin rules for medians below 100 ms and the factor above. A median of 80000
        // gives 130000 rather than 120000; one of 200000 gives 300000 rather than 250000.
        const double threshold = std::max(median * 1.5, median + 50000);
        const double duration = latest.root().duration;
        // Written as a negation so that a NaN on either side counts as not slower.
        if (!(duration > threshold)) continue;
        result.push_back(Finding{latest.id(), latest.root().id.str(), "Slower than usual",
                                 "Latest " + whole(duration / 1000) + " ms vs " + whole(median / 1000) +
                                     " ms median of the previous " + std::to_string(used) + " successful requests.",
                                 false});
    }
    std::stable_sort(result.begin(), result.end(),
                     [](const Finding& a, const Finding& b) { return a.trace < b.trace; });
    return result;
}

}  // namespace Stats

}  // namespace TraceCore
