#pragma once
// The service map's links: which application calls which service over HTTP across all
// captured traffic, with the figures of each link.
#include <QString>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "model/Records.hpp"
#include "shell/Presentation.hpp"

// One edge of the map.
struct Link {
    std::string from;  // the application of the first call
    std::string to;    // the first call's destination, else the target in its name
    std::vector<Record> calls;  // in the order of the records
    // Figures over the calls' durations (microseconds), nearest rank.
    double median = 0;
    double p95 = 0;
    std::size_t errors = 0;  // calls that failed: status 0, or 400 and above

    // from → to; identifies the row.
    std::string id() const;
    std::vector<double> durations() const;
    // Failure with an error, else honey from a 200 ms median, else sea.
    Tone tone() const noexcept;
    // "3 calls   ·   12.0 ms median"
    QString callsLine() const;
    // "1 error   ·   30.0 ms P95"
    QString errorsLine() const;
};

namespace ServiceMap {

inline constexpr double slowMedian = 200000;  // microseconds

// The links of the HTTP calls among the records, by median, largest first (stable).
std::vector<Link> links(const Records& records);
// The link whose id is `edge`, else the first; none without links.
std::optional<std::size_t> chosen(const std::vector<Link>& links, const std::optional<std::string>& edge);

}  // namespace ServiceMap
