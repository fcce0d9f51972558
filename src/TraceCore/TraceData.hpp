#pragma once
// The one build that every copy of a Trace shares. Private to TraceCore: only the
// library's own sources include this header.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "TraceCore/Insights.hpp"
#include "TraceCore/Trace.hpp"

namespace TraceCore {

struct Trace::Data {
    std::string id;
    SpanRef root;
    std::vector<Step> steps;
    std::vector<std::string> apps;
    std::string search;
    std::size_t hotspot = 0;
    double extent = 0;
    double sqlTime = 0;
    std::int64_t queryCount = 0;
    std::int64_t httpCount = 0;
    bool incomplete = false;
    bool failed = false;

    // The findings of this build, worked out once on first use: a build never changes,
    // and the views read them on every refresh. The caller's budget only decides the
    // "Duration over budget" of entries without a "requestMs" of their own, so those are
    // kept open and settled on each read. std::call_once makes the memo safe to fill
    // from whichever thread reads first.
    struct Findings {
        std::vector<Finding> fixed;  // every other finding, in rule order
        struct Open {
            std::size_t position;  // where its finding stands among `fixed`
            const Span* entry;
        };
        std::vector<Open> open;  // in rule order, so positions never decrease
    };
    mutable std::once_flag findingsOnce;
    mutable Findings findings;
};

}  // namespace TraceCore
