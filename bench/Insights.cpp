// Findings, the regression check and the trace import, each beside the cost it cannot
// go below: the trace build that runs before every findings pass, reading the operation
// keys of every trace, and simdjson's parse of the same file.
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <simdjson.h>

#include "SpanFixtures.hpp"
#include "TraceCore/Insights.hpp"
#include "TraceCore/Json.hpp"
#include "TraceCore/Trace.hpp"
#include "TraceCore/Transfer.hpp"

using namespace TraceCore;

namespace {

using Fixtures::hex;

// One request, a few middleware and calls, and queries in repeated patterns: 40
// fingerprints of about 50 queries each, a third of them lazy loads.
std::vector<Span> busyTrace(int count = 2000) {
    const std::string trace = hex(0x5eed, 32);
    const double t0 = 1.7e15;
    std::vector<Span> spans;
    Span root;
    root.trace = trace;
    root.id = hex(1, 16);
    root.app = "storefront";
    root.name = "GET /products";
    root.kind = Kind::request;
    root.status = 200;
    root.start = t0;
    root.duration = 900000;
    // The root lasts 900,000 us, or 900 ms, against 250 here, and the trace has far more than 100
    // queries. Each query takes 0.3 ms and stays well below 20.
    root.editExtra().limits = SpanMap<double>{{"requestMs", 250}, {"queries", 100}, {"queryMs", 20}};
    root.editExtra().memory = 48 << 20;
    spans.push_back(root);
    // Id 1 is the root, so counting from 2 to count gives exactly count spans in all.
    for (int i = 2; i <= count; ++i) {
        Span s;
        s.trace = trace;
        s.id = hex(static_cast<unsigned long long>(i), 16);
        s.parent = root.id;
        s.app = "storefront";
        // Starts are 400 us apart and each span lasts 300, so siblings never overlap. At the
        // default count the last one ends at 800,300 us, inside the root's 900,000.
        s.start = t0 + i * 400;
        s.duration = 300;
        // The order of these tests matters. Multiples of 50 are also multiples of 25, so they must
        // be taken first; the next branch then sees only 25, 75, 125 and so on.
        if (i % 50 == 0) {
            s.kind = Kind::http;
            s.name = "GET https://api.example.test/rates";
            s.fingerprint = "rates";
        } else if (i % 25 == 0) {
            s.kind = Kind::cache;
            // Of the odd multiples of 25 that get here, 75 and 225 are hits, while 25, 125 and 175
            // are misses.
            s.name = i % 75 == 0 ? "Hit" : "Miss";
        } else if (i % 97 == 0) {
            s.kind = Kind::middleware;
            s.name = "App\\Http\\Middleware\\Authenticate";
        } else {
            s.kind = Kind::sql;
            s.name = "SELECT * FROM products WHERE category_id = ? /* " + std::to_string(i % 40) + " */";
            // The same remainder goes into name and fingerprint, so i = 41 and i = 81 form one
            // pattern, products-1.
            s.fingerprint = "products-" + std::to_string(i % 40);
            s.connection = "mysql";
            // 3 and 40 share no factor, so lazy and ordinary queries mix within a pattern: 81 is
            // lazy, 41 is not.
            if (i % 3 == 0) s.lazy = true;
            s.frames = std::vector<std::string>{"app/Http/Controllers/ProductController.php:42"};
        }
        spans.push_back(std::move(s));
    }
    return spans;
}

void findings2000(benchmark::State& state) {
    // Built once before the loop, so only the findings pass is timed. The result of build is
    // dereferenced unchecked, so the fixture must be one it accepts.
    const Trace trace = *Trace::build(busyTrace());
    for (auto _ : state) benchmark::DoNotOptimize(trace.findings(500));
    // Counted after the loop and therefore untimed. The counter shows in the output whether the
    // fixture still produces findings.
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
        // Routes repeat every 20 traces. Routes 0 to 9 belong to storefront and 10 to 19 to api,
        // for the app as well as the project.
        const int route = i % 20;
        Span root;
        root.trace = hex(static_cast<unsigned long long>(0x1000 + i), 32);
        root.id = hex(1, 16);
        root.app = route < 10 ? "storefront" : "api";
        root.name = "GET /route/" + std::to_string(route);
        root.kind = Kind::request;
        // 17 and 20 share no factor, so the 30 failed runs are spread over the routes and do not
        // pile up on one.
        root.status = i % 17 == 0 ? 500 : 200;
        root.editExtra().project = route < 10 ? "storefront" : "api";
        root.start = 1.7e15 + i * 1e6;
        // The last 20 traces hold one run of each route, and those are the slow ones. Route 3
        // takes 81,000 us at i = 463 and 900,000 at i = 483.
        root.duration = i >= 480 ? 900000 : 80000 + (i % 7) * 1000;
        Span query;
        query.trace = root.trace;
        // Span ids 1 and 2 recur in every trace; the trace id is what tells the spans apart.
        query.id = hex(2, 16);
        query.parent = root.id;
        query.app = root.app;
        query.name = "select 1";
        query.kind = Kind::sql;
        query.start = root.start + 10;
        query.duration = 1000;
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
        // Summing the key lengths gives the loop a result that depends on both keys of each trace,
        // so the reads cannot be dropped.
        std::size_t total = 0;
        for (const Trace& trace : traces) total += trace.projectKey().size() + trace.routeKey().size();
        benchmark::DoNotOptimize(total);
    }
}
BENCHMARK(operationKeys500Reference)->Unit(benchmark::kMicrosecond);

const std::string& file2000() {
    // Encoded once and shared, so the three reading benchmarks work on identical bytes. Each
    // fetches the string before its loop, which keeps the encoding out of the time.
    static const std::string bytes = Json::encodeSpans(busyTrace());
    return bytes;
}

void transferRead2000(benchmark::State& state) {
    const std::string& bytes = file2000();
    for (auto _ : state) benchmark::DoNotOptimize(Transfer::read(bytes));
    // Total bytes over all iterations yield a throughput that can be compared directly between the
    // three readers.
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
        // A new parser in each iteration means that allocating its buffers is part of the time. It
        // must outlive document, which refers to its memory.
        simdjson::dom::parser parser;
        simdjson::dom::element document;
        // A plain string carries no promise of the padding simdjson needs, so this overload may
        // copy the input first, and that copy is timed too.
        benchmark::DoNotOptimize(parser.parse(bytes.data(), bytes.size()).get(document));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(simdjsonParse2000Reference)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
