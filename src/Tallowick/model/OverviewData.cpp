#include "model/OverviewData.hpp"

#include <algorithm>
#include <unordered_map>

#include "TraceCore/Insights.hpp"
#include "TraceCore/Text.hpp"

using TraceCore::Kind;
using TraceCore::Trace;

namespace {

constexpr std::size_t latestCount = 100;

QString text(const std::string& utf8) { return QString::fromStdString(utf8); }
QString duration(double microseconds) { return QString::fromStdString(elapsed(microseconds)); }

}  // namespace

OverviewData::CacheCounts::Counts OverviewData::CacheCounts::walk(const Trace& trace) {
    Counts counts;
    for (const TraceCore::Step& step : trace.steps()) {
        const TraceCore::Span& span = step.span();
        if (span.kind != Kind::cache) continue;
        if (span.name == "Hit") {
            ++counts.lookups;
            ++counts.hits;
        } else if (span.name == "Miss") {
            ++counts.lookups;
        }
    }
    return counts;
}

OverviewData OverviewData::of(const std::vector<Trace>& traces, std::int64_t budget,
                              const std::optional<std::string>& route, CacheCounts* counts) {
    OverviewData data;
    data.budget = budget;

    struct Group {
        std::string key;
        std::vector<const Trace*> traces;
    };
    std::vector<Group> groups;
    std::unordered_map<std::string, std::size_t> slotOf;
    std::vector<double> durations;
    std::vector<const Trace*> chosen;

    for (const Trace& trace : traces) {
        // Cache lookups count over every trace, partial captures and jobs included.
        const CacheCounts::Counts cache = counts ? counts->of(trace) : CacheCounts::walk(trace);
        data.cacheLookups += cache.lookups;
        data.cacheHits += cache.hits;
        if (trace.incomplete() || trace.root().kind != Kind::request) continue;
        ++data.requests;
        std::string key = trace.routeKey();
        const auto [slot, added] = slotOf.try_emplace(key, groups.size());
        if (added) groups.push_back(Group{key, {}});
        groups[slot->second].traces.push_back(&trace);
        if (route && *route != key) continue;
        chosen.push_back(&trace);
        durations.push_back(trace.root().duration);
        if (trace.failed()) ++data.failures;
    }

    data.routeTraces = chosen.size();
    data.median = TraceCore::Stats::percentile(durations, 0.5);
    data.p95 = TraceCore::Stats::percentile(durations, 0.95);
    data.p99 = TraceCore::Stats::percentile(durations, 0.99);

    const std::size_t shown = std::min(chosen.size(), latestCount);
    data.latest.reserve(shown);
    for (std::size_t i = shown; i-- > 0;)
        data.latest.push_back(Bar{chosen[i]->id(), chosen[i]->root().duration / 1000.0, chosen[i]->failed()});

    data.routes.reserve(groups.size());
    for (const Group& group : groups) {
        Route row;
        row.key = group.key;
        row.requests = group.traces.size();
        std::vector<double> values;
        values.reserve(group.traces.size());
        const Trace* slowest = nullptr;
        for (const Trace* trace : group.traces) {
            values.push_back(trace->root().duration);
            if (trace->failed()) ++row.errors;
            // The newest wins among equal durations: the group is newest first.
            if (!slowest || trace->root().duration > slowest->root().duration) slowest = trace;
        }
        row.p95 = TraceCore::Stats::percentile(std::move(values), 0.95);
        row.slowest = slowest->root().duration;
        row.slowestTrace = slowest->id();
        data.routes.push_back(std::move(row));
    }
    std::stable_sort(data.routes.begin(), data.routes.end(),
                     [](const Route& a, const Route& b) { return a.slowest > b.slowest; });
    if (counts) counts->endPass(traces.size());
    return data;
}

std::vector<OverviewData::Tile> OverviewData::tiles() const {
    const double share = routeTraces == 0 ? 0 : static_cast<double>(failures) / static_cast<double>(routeTraces) * 100;
    return {
        {QStringLiteral("Requests"), QString::number(routeTraces), std::nullopt},
        {QStringLiteral("Median"), duration(median), Tone::ocean},
        {QStringLiteral("P95"), duration(p95), std::nullopt},
        {QStringLiteral("P99"), duration(p99), std::nullopt},
        {QStringLiteral("With errors"), text(TraceCore::Text::fixed(share, 1)) + QLatin1Char('%'),
         failures > 0 ? Tone::failure : Tone::good},
    };
}

std::optional<QString> OverviewData::cacheText() const {
    if (cacheLookups == 0) return std::nullopt;
    const std::size_t percent = cacheHits * 100 / cacheLookups;
    return QStringLiteral("Cache hit rate · %1% of %2 lookups").arg(percent).arg(cacheLookups);
}

QString OverviewData::legend() const {
    return QStringLiteral("Last %1 requests · milliseconds · oldest first").arg(latest.size());
}

QString OverviewData::budgetText() const { return QStringLiteral("Default budget   %1 ms").arg(budget); }
