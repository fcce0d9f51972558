// Restoring a full archive (500 traces of 2000 spans) beside the bare cost of its two
// halves, SQLite reading every blob and simdjson parsing every blob; and the capture
// road's store + purge of one 2000-span trace into a full archive beside the bare encode
// and the bare insert of the same bytes.
#include <benchmark/benchmark.h>
#include <simdjson.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "ArchiveRows.hpp"
#include "Recorder.hpp"
#include "TraceCore/Archive.hpp"
#include "TraceCore/Json.hpp"
#include "tests/TraceCore/SpanBuilders.hpp"

using namespace TraceCore;
namespace fs = std::filesystem;

namespace {

// Both counts take in everything: a trace's root is one of its 2000 spans, so the archive holds
// 500 * 2000 = 1,000,000 spans. restore checks its result against traceCount.
constexpr int traceCount = 500;
constexpr int spanCount = 2000;

// A request with boot, a middleware chain and, under the innermost middleware, queries,
// cache reads and views: about 310 bytes of JSON a span, as the provider writes them.
std::vector<Span> makeTrace(int number) {
    using Testing::hexNumber;
    const std::string trace = Testing::traceId(0x5eed0000ull + static_cast<unsigned>(number)).str();
    const double start = 1.7e15 + number * 1e6;
    std::vector<Span> spans;
    spans.reserve(spanCount);
    Testing::SpanBuilder root = Testing::request(1);
    root.trace(trace)
        .name("GET /orders/{order}/invoice")
        .status(200)
        .start(start)
        .duration(250000)
        .memory(31457280)
        .expected(spanCount - 1)
        .project("shop");
    spans.push_back(std::move(root));

    // The root took number 1, so span i is numbered i + 1. Up to i = 5 the parent number is i, the
    // span made just before: i = 1 becomes span 2 under the root, i = 2 span 3 under span 2, which
    // builds the chain.
    for (int i = 1; i < spanCount; ++i) {
        const auto at = static_cast<unsigned>(i);
        Testing::SpanBuilder span(Kind::sql, at + 1);
        // Spans after the chain start 100 apart and last 42.5 to 58.5, so they never overlap each
        // other. The quarter in the start survives exactly, as doubles near 1.7e15 are 0.25 apart.
        span.trace(trace)
            .under(i <= 5 ? at : 5)
            .start(start + 100.0 * i + 0.25)
            .duration(i <= 5 ? 240000.0 - i * 10 : 42.5 + i % 17);
        // The chain is forced into case 0; after it, i % 4 spreads the kinds. Thus i = 8 is
        // another middleware, 9 and 10 are queries, 11 is a cache read (11 % 8 = 3) and 15 a view
        // (15 % 8 = 7).
        switch (i <= 5 ? 0 : i % 4) {
        case 0:
            span.kind(i == 1 ? Kind::boot : Kind::middleware)
                .name(i == 1 ? "Application boot" : "App\\Http\\Middleware\\Authenticate" + std::to_string(i));
            break;
        case 1:
        case 2:
            span.name("select * from `order_items` where `order_items`.`order_id` = ? and `deleted_at` is null")
                .connection("mysql")
                .fingerprint(hexNumber(at % 50, 16))
                .frames({"app/Http/Controllers/InvoiceController.php:" + std::to_string(i % 90)});
            break;
        default:
            span.kind(i % 8 == 3 ? Kind::cache : Kind::view)
                .name(i % 8 == 3 ? "cache.get invoice:" + std::to_string(i) : "invoices.partials.line-item")
                .connection("redis");
            break;
        }
        spans.push_back(std::move(span));
    }
    return spans;
}

double secondsSince1970(Archive::Clock::time_point time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Built once in main and passed by reference to every benchmark, so what one of them changes in
// the file or in fresh is what the next one finds.
struct World {
    fs::path folder;
    fs::path file;
    // Copies made with the spare bytes simdjson needs past the end of its input, so that the parse
    // loop spends no time on padding.
    std::vector<simdjson::padded_string> blobs;
    std::vector<Span> fresh;  // the trace the capture road keeps storing
    std::size_t totalBytes = 0;

    World() {
        const auto began = std::chrono::steady_clock::now();
        std::string pattern = (fs::temp_directory_path() / "archive-bench-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp");
        folder = pattern;
        file = folder / "Traces.sqlite";
        Bench::fillArchive(file, traceCount, makeTrace, [&](const std::string& json) {
            totalBytes += json.size();
            blobs.emplace_back(json);
        });
        fresh = makeTrace(traceCount);

        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - began;
        std::printf("Archive of %d traces of %d spans, %.1f MB of JSON (%.0f bytes a span), set up in %.1f s\n",
                    traceCount, spanCount, totalBytes / 1048576.0,
                    static_cast<double>(totalBytes) / (traceCount * spanCount), took.count());
    }
    ~World() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
};

void restore(benchmark::State& state, World& world) {
    Archive archive(world.file);
    for (auto _ : state) {
        History history = archive.restore(7);
        if (history.traces().size() != traceCount) state.SkipWithError("traces missing");
        benchmark::DoNotOptimize(history);
        // Freeing a million spans is the previous history's cost, not the restore's.
        state.PauseTiming();
        // The old spans are freed by this assignment, while the clock is stopped; the destructor
        // at the end of the iteration then meets only an empty history.
        history = History();
        state.ResumeTiming();
    }
}

void sqliteRead(benchmark::State& state, World& world) {
    sqlite3* db = nullptr;
    sqlite3_open(world.file.c_str(), &db);
    for (auto _ : state) {
        sqlite3_stmt* select = nullptr;
        sqlite3_prepare_v2(db, "SELECT data FROM traces ORDER BY received ASC", -1, &select, nullptr);
        std::size_t bytes = 0;
        while (sqlite3_step(select) == SQLITE_ROW) {
            // Asking for the blob makes SQLite gather the whole value, which for a row this large
            // is spread over many pages.
            benchmark::DoNotOptimize(sqlite3_column_blob(select, 0));
            bytes += static_cast<std::size_t>(sqlite3_column_bytes(select, 0));
        }
        sqlite3_finalize(select);
        // totalBytes describes the rows written at setup, so this check holds only while no
        // benchmark has replaced any; sqliteRead is therefore registered before storePurge.
        if (bytes != world.totalBytes) state.SkipWithError("rows missing");
    }
    sqlite3_close(db);
}

void simdjsonParse(benchmark::State& state, World& world) {
    // One parser serves all blobs, so its buffers are reused once grown. Each parse invalidates
    // the previous root, which is why root does not outlive its turn.
    simdjson::dom::parser parser;
    for (auto _ : state) {
        for (const auto& blob : world.blobs) {
            simdjson::dom::element root;
            if (parser.parse(blob).get(root)) state.SkipWithError("parse");
            benchmark::DoNotOptimize(root);
        }
    }
}

void storePurge(benchmark::State& state, World& world) {
    Archive archive(world.file);
    unsigned long long next = 0x7000000;
    for (auto _ : state) {
        // Counting up gives each iteration of a run its own id, from 0x7000001 on. All 2000 spans
        // need it, and that rewriting is timed. fresh keeps the last id for encode and
        // sqliteInsert.
        const Id trace = Testing::traceId(++next);
        for (auto& span : world.fresh) span.trace = trace;
        archive.store(world.fresh, Archive::Clock::now());
        archive.purge(7);
    }
}

void encode(benchmark::State& state, World& world) {
    for (auto _ : state) benchmark::DoNotOptimize(Json::encodeSpans(world.fresh));
}

void sqliteInsert(benchmark::State& state, World& world) {
    const std::string json = Json::encodeSpans(world.fresh);
    sqlite3* db = nullptr;
    sqlite3_open(world.file.c_str(), &db);
    sqlite3_exec(db, "PRAGMA synchronous=NORMAL", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO traces VALUES(?,?,?)", -1, &insert, nullptr);
    for (auto _ : state) {
        // SQLITE_STATIC makes SQLite use these bytes in place, so fresh and json must stay
        // unchanged while they are bound. The 32 is the length of the id's text.
        sqlite3_bind_text(insert, 1, world.fresh.front().trace.data(), 32, SQLITE_STATIC);
        sqlite3_bind_double(insert, 2, secondsSince1970(Archive::Clock::now()));
        sqlite3_bind_blob(insert, 3, json.data(), static_cast<int>(json.size()), SQLITE_STATIC);
        if (sqlite3_step(insert) != SQLITE_DONE) state.SkipWithError(sqlite3_errmsg(db));
        // A stepped statement must be reset before it can be bound again.
        sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // Made after the argument checks, so that a mistyped flag ends the program before the archive
    // is filled. It must outlive the benchmark run, as the registered lambdas hold a reference to
    // it.
    World world;

    const auto add = [&](const char* name, void (*body)(benchmark::State&, World&)) {
        return benchmark::RegisterBenchmark(name, [body, &world](benchmark::State& state) { body(state, world); })
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime();
    };
    add("Restore", restore)->MinTime(2.0);
    add("BareSqliteRead", sqliteRead);
    add("BareSimdjsonParse", simdjsonParse);
    // Last: these replace rows, though the archive stays at 500 traces of the same size.
    add("StorePurge", storePurge);
    add("BareEncode", encode);
    add("BareSqliteInsert", sqliteInsert);

    Bench::Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    const auto ms = [&](const char* name) { return recorder.milliseconds(name); };
    // The line needs all three figures above zero, which also rules out a division by zero. As an
    // example, 900 ms against 200 + 300 gives a ratio of 1.80, within the goal.
    if (ms("Restore") > 0 && ms("BareSqliteRead") > 0 && ms("BareSimdjsonParse") > 0) {
        const double bare = ms("BareSqliteRead") + ms("BareSimdjsonParse");
        std::printf("\nrestore %.0f ms | bare read %.0f ms + bare parse %.0f ms = %.0f ms | ratio %.2f (goal <= 2)\n",
                    ms("Restore"), ms("BareSqliteRead"), ms("BareSimdjsonParse"), bare, ms("Restore") / bare);
    }
    if (ms("StorePurge") > 0 && ms("BareEncode") > 0 && ms("BareSqliteInsert") > 0) {
        const double bare = ms("BareEncode") + ms("BareSqliteInsert");
        std::printf("store+purge %.2f ms | bare encode %.2f ms + bare insert %.2f ms = %.2f ms | ratio %.2f\n",
                    ms("StorePurge"), ms("BareEncode"), ms("BareSqliteInsert"), bare, ms("StorePurge") / bare);
    }
}
