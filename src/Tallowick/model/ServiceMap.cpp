/*
 * Groups HTTP records into one link per caller and target, then works out each link's median, P95
 * and error count from its calls. The tone and the two text lines read those figures, so they mean
 * something only once links() has filled them in. A row is found again by its id text.
 */
#include "model/ServiceMap.hpp"

#include <algorithm>
#include <unordered_map>

#include "TraceCore/Insights.hpp"

using TraceCore::Kind;

namespace {

constexpr char arrowUtf8[] = " \xE2\x86\x92 ";       // " → "
constexpr char16_t spacedJoiner[] = u"   \u00B7   ";  // three spaces each side of " · "

QString duration(double microseconds) { return QString::fromStdString(elapsed(microseconds)); }

}  // namespace

std::string Link::id() const { return from + arrowUtf8 + to; }

std::vector<double> Link::durations() const {
    std::vector<double> values;
    values.reserve(calls.size());
    for (const Record& call : calls) values.push_back(call.span().duration);
    return values;
}

// An error outweighs speed: one failed call gives failure even at a low median. A median of
// exactly 200000 is already honey.
Tone Link::tone() const noexcept {
    if (errors > 0) return Tone::failure;
    if (median >= ServiceMap::slowMedian) return Tone::honey;
    return Tone::sea;
}

QString Link::callsLine() const {
    return QString::number(calls.size()) + QStringLiteral(" calls") + QString::fromUtf16(spacedJoiner) +
           duration(median) + QStringLiteral(" median");
}

QString Link::errorsLine() const {
    return QString::number(errors) + (errors == 1 ? QStringLiteral(" error") : QStringLiteral(" errors")) +
           QString::fromUtf16(spacedJoiner) + duration(p95) + QStringLiteral(" P95");
}

namespace ServiceMap {

std::vector<Link> links(const Records& records) {
    std::vector<Link> result;
    std::unordered_map<std::string, std::size_t> slotOf;
    std::string key;
    for (const Record& record : records) {
        const TraceCore::Span& span = record.span();
        if (span.kind != Kind::http) continue;
        const auto& destination = record.step->destination;
        std::string to = destination ? *destination : spanPath(span);
        // Built like Link::id(), so two calls share a link exactly when their ids agree.
        key.assign(span.app).append(arrowUtf8).append(to);
        // Stores an index because growing the result may move its links.
        const auto [slot, added] = slotOf.try_emplace(key, result.size());
        if (added) result.push_back(Link{span.app.str(), std::move(to), {}});
        result[slot->second].calls.push_back(record);
    }
    for (Link& link : result) {
        std::vector<double> values = link.durations();
        link.median = TraceCore::Stats::percentile(values, 0.5);
        link.p95 = TraceCore::Stats::percentile(std::move(values), 0.95);
        link.errors = static_cast<std::size_t>(std::count_if(
            link.calls.begin(), link.calls.end(), [](const Record& call) { return call.span().failed(); }));
    }
    // Links with equal medians keep the order of their first calls.
    std::stable_sort(result.begin(), result.end(), [](const Link& a, const Link& b) { return a.median > b.median; });
    return result;
}

std::optional<std::size_t> chosen(const std::vector<Link>& links, const std::optional<std::string>& edge) {
    if (links.empty()) return std::nullopt;
    if (edge)
        for (std::size_t i = 0; i < links.size(); ++i)
            if (links[i].id() == *edge) return i;
    // An edge that no longer exists falls back to the first row.
    return 0;
}

}  // namespace ServiceMap
