#pragma once
#include <QString>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "TraceCore/Trace.hpp"
#include "shell/Presentation.hpp"
#include "shell/TraceMemo.hpp"

// Everything the page shows, computed from the traces in one pass. Pure, so it can be
// checked and timed without a window.
struct OverviewData {
    struct Bar {
        std::string trace;
        double milliseconds = 0;
        bool failed = false;
    };
    struct Route {
        std::string key;
        std::size_t requests = 0;
        std::size_t errors = 0;
        double p95 = 0;      // microseconds
        double slowest = 0;  // microseconds
        std::string slowestTrace;
    };
    struct Tile {
        QString title;
        QString value;
        std::optional<Tone> tone;  // none: the main text colour
    };

    // Request traces: complete, rooted in a request. Route traces: those of the chosen
    // route (all without one).
    std::size_t requests = 0;
    std::size_t routeTraces = 0;
    std::size_t failures = 0;
    double median = 0, p95 = 0, p99 = 0;  // microseconds
    // The newest 100 route traces, oldest first.
    std::vector<Bar> latest;
    // Route keys of the request traces, by their longest request, longest first.
    std::vector<Route> routes;
    std::size_t cacheLookups = 0;
    std::size_t cacheHits = 0;
    std::int64_t budget = 0;  // milliseconds

    // Each trace's cache lookups and hits, kept by build: a history that changed in one
    // trace is walked again only in that trace, so a stream of datagrams costs the page one
    // trace's steps a refresh instead of every step of every trace. Holds the builds of the
    // last call only.
    class CacheCounts {
    public:
        struct Counts {
            std::size_t lookups = 0;
            std::size_t hits = 0;
        };
        static Counts walk(const TraceCore::Trace& trace);
        Counts of(const TraceCore::Trace& trace) { return memo_.of(trace, walk); }
        // Forgets every build the last pass did not ask for.
        void endPass(std::size_t asked) { memo_.endPass(asked); }

    private:
        TraceMemo<Counts> memo_;
    };

    // `counts`, when given, keeps the per-trace walks between calls.
    static OverviewData of(const std::vector<TraceCore::Trace>& traces, std::int64_t budget,
                           const std::optional<std::string>& route, CacheCounts* counts = nullptr);

    // "Requests", "Median", "P95", "P99", "With errors".
    std::vector<Tile> tiles() const;
    // "Cache hit rate · 66% of 3 lookups"; nothing without a lookup.
    std::optional<QString> cacheText() const;
    // "Last 100 requests · milliseconds · oldest first".
    QString legend() const;
    // "Default budget   500 ms".
    QString budgetText() const;
};
