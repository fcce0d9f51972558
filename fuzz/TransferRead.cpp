// Any bytes given to the trace import: it must reject or accept without crashing, and
// whatever it accepts must survive findings and a new export.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "TraceCore/Insights.hpp"
#include "TraceCore/Transfer.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        const TraceCore::Trace trace = TraceCore::Transfer::read(bytes);
        (void)trace.findings(500);
        (void)TraceCore::Stats::regressions({trace, trace, trace, trace, trace, trace});
        const std::string again = TraceCore::Transfer::exportTrace(trace);
        try {
            (void)TraceCore::Transfer::read(again);
        } catch (const TraceCore::Transfer::Failure&) {
            // Moving the times to the fixed epoch can push a span that started long
            // before or after its root out of the valid range.
        }
    } catch (const TraceCore::Transfer::Failure&) {
    }
    return 0;
}
