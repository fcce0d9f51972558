// Findings, the regression check and the trace import, each beside the cost it cannot
// go below: the trace build that runs before every findings pass, reading the operation
// keys of every trace, and simdjson's parse of the same file.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "TraceCore/Insights.hpp"
#include "TraceCore/Json.hpp"
#include "TraceCore/Trace.hpp"
#include "TraceCore/Transfer.hpp"
#include "tests/TraceCore/SpanBuilders.hpp"

using namespace TraceCore;

namespace {

// One request, a few middleware and calls, and queries in repeated patterns: 40
// fingerprints of about 50 queries each, a third of them lazy loads.
std::vector<Span> busyTrace(int count = 2000) {
    // count includes the root: it is span 1 and the loop numbers the rest 2 to count, so 2000
    // means 2000 spans, all under one trace id.
    const std::string trace = Testing::traceId(0x5eed).str();
    const double t0 = 1.7e15;
    std::vector<Span> spans;
    Testing::SpanBuilder root = Testing::request(1);
    root.trace(trace)
        .app("storefront")
        .name("GET /products")
        .status(200)
        .start(t0)
        .duration(900000)
        .limits({{"requestMs", 250}, {"queries", 100}, {"queryMs", 20}})
        .memory(48 << 20);
    spans.push_back(std::move(root));
    for (int i = 2; i <= count; ++i) {
        Testing::SpanBuilder span(Kind::sql, static_cast<std::uint64_t>(i));
        // Each child starts 400 after the last and runs 300, so none overlap; with 2000 spans the
        // last one ends at 800300, inside the root's 900000.
        span.trace(trace).under(1).app("storefront").start(t0 + i * 400).duration(300);
        // Multiples of 50 are multiples of 25 too, so this test comes first. For 2000 spans the
        // branches give 40 calls, 40 cache reads, 20 middleware and 1899 queries.
        if (i % 50 == 0) {
            span.kind(Kind::http).name("GET https://api.example.test/rates").fingerprint("rates");
        } else if (i % 25 == 0) {
            span.kind(Kind::cache).name(i % 75 == 0 ? "Hit" : "Miss");
        } else if (i % 97 == 0) {
            span.kind(Kind::middleware).name("App\\Http\\Middleware\\Authenticate");
        } else {
            // Text and fingerprint both come from i % 40, so they always agree: spans 41 and 81
            // are both products-1.
            span.name("SELECT * FROM products WHERE category_id = ? /* " + std::to_string(i % 40) + " */")
                .fingerprint("products-" + std::to_string(i % 40))
                .connection("mysql");
            if (i % 3 == 0) span.lazy(true);
            span.frames({"app/Http/Controllers/ProductController.php:42"});
        }
        spans.push_back(std::move(span));
    }
    return spans;
}

void findings2000(benchmark::State& state) {
    // The result of build is dereferenced unchecked, so busyTrace must keep giving spans that
    // build accepts.
    const Trace trace = *Trace::build(busyTrace());
    for (auto _ : state) benchmark::DoNotOptimize(trace.findings(500));
    // Worked out after the loop, so untimed; a count of 0 would show that the trace no longer
    // triggers any finding.
    state.counters["findings"] = static_cast<double>(trace.findings(500).size());
}
BENCHMARK(findings2000)->Unit(benchmark::kMicrosecond);

void build2000Reference(benchmark::State& state) {
    const std::vector<Span> spans = busyTrace();
    for (auto _ : state) benchmark::DoNotOptimize(Trace::build(spans));
}
BENCHMARK(build2000Reference)->Unit(benchmark::kMicrosecond);

// 500 traces, 25 runs of each of 20 routes in two projects, a few failed, every route's
// latest run slow.
std::vector<Trace> history() {
    std::vector<Trace> traces;
    for (int i = 0; i < 500; ++i) {
        // Runs of a route lie 20 apart, so the last 20 traces, 480 to 499, are each route's
        // latest. Those take 900000, the earlier ones 80000 to 86000. Trace 493 is both slow and
        // failed, as 493 = 17 * 29.
        const int route = i % 20;
        const std::string app = route < 10 ? "storefront" : "api";
        const Span root = Testing::request(1)
                              .trace(0x1000 + static_cast<std::uint64_t>(i))
                              .app(app)
                              .name("GET /route/" + std::to_string(route))
                              .status(i % 17 == 0 ? 500 : 200)
                              .project(app)
                              .start(1.7e15 + i * 1e6)
                              .duration(i >= 480 ? 900000 : 80000 + (i % 7) * 1000);
        // Takes its trace id and start from the root, so both spans join the same trace and the
        // query lies within the request.
        const Span query =
            Testing::sql(2).trace(root.trace).under(1).app(app).name("select 1").start(root.start + 10).duration(1000);
        traces.push_back(*Trace::build(std::vector<Span>{root, query}));
    }
    return traces;
}

void regressions500(benchmark::State& state) {
    const std::vector<Trace> traces = history();
    for (auto _ : state) benchmark::DoNotOptimize(Stats::regressions(traces));
    state.counters["findings"] = static_cast<double>(Stats::regressions(traces).size());
}
BENCHMARK(regressions500)->Unit(benchmark::kMicrosecond);

void operationKeys500Reference(benchmark::State& state) {
    const std::vector<Trace> traces = history();
    for (auto _ : state) {
        std::size_t total = 0;
        // Adding up the sizes gives the keys a use, so that the compiler cannot drop the reads.
        for (const Trace& trace : traces) total += trace.projectKey().size() + trace.routeKey().size();
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(operationKeys500Reference)->Unit(benchmark::kMicrosecond);

const std::string& file2000() {
    // Encoded on the first call and kept, so the three readers get the very same bytes. Each calls
    // this before its loop, which keeps the encoding out of the timing.
    static const std::string bytes = Json::encodeSpans(busyTrace());
    return bytes;
}

void transferRead2000(benchmark::State& state) {
    const std::string& bytes = file2000();
    for (auto _ : state) benchmark::DoNotOptimize(Transfer::read(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(transferRead2000)->Unit(benchmark::kMicrosecond);

void decodeSpans2000(benchmark::State& state) {
    const std::string& bytes = file2000();
    for (auto _ : state) benchmark::DoNotOptimize(Json::decodeSpans(bytes));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(decodeSpans2000)->Unit(benchmark::kMicrosecond);

void simdjsonParse2000Reference(benchmark::State& state) {
    const std::string& bytes = file2000();
    for (auto _ : state) {
        // Made anew in each iteration, so its allocations are part of the figure. document points
        // into the parser's memory and must not outlive it.
        simdjson::dom::parser parser;
        simdjson::dom::element document;
        benchmark::DoNotOptimize(parser.parse(bytes.data(), bytes.size()).get(document));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(simdjsonParse2000Reference)->Unit(benchmark::kMicrosecond);

}  // namespace

// Supplies main, which runs what the BENCHMARK lines registered; main has to stand outside the
// unnamed namespace.
BENCHMARK_MAIN();
