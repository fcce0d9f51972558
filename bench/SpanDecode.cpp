// Decoding and validating span arrays, beside simdjson's bare parse of the same bytes:
// a whole 2000-span trace file and one datagram of at most 8192 bytes.
#include <benchmark/benchmark.h>

#include <simdjson.h>

#include <cstdio>
#include <string>

#include "Recorder.hpp"
#include "SpanFixtures.hpp"
#include "TraceCore/Json.hpp"

namespace {

using namespace TraceCore;

const std::string& traceFile() {
    static const std::string json = Json::encodeSpans(Fixtures::trace(1, 2000));
    return json;
}

// As many spans of a trace as fit in one datagram.
const std::string& datagram() {
    static const std::string json = [] {
        const std::vector<Span> spans = Fixtures::trace(2, 200);
        std::vector<Span> taken;
        std::string fitting = "[]";
        for (const Span& span : spans) {
            taken.push_back(span);
            std::string encoded = Json::encodeSpans(taken);
            if (encoded.size() > 8192) break;
            fitting = std::move(encoded);
        }
        return fitting;
    }();
    return json;
}

// The same parser reuse and padding copy that the decoder does, and nothing else.
void bareParse(benchmark::State& state, const std::string& json) {
    simdjson::dom::parser parser;
    for (auto _ : state) {
        simdjson::dom::element root;
        auto error = parser.parse(json.data(), json.size(), true).get(root);
        benchmark::DoNotOptimize(error);
        benchmark::DoNotOptimize(root);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

void decodeValidate(benchmark::State& state, const std::string& json) {
    for (auto _ : state) {
        auto spans = Json::decodeSpans(json);
        bool valid = spans.has_value();
        if (spans) {
            for (const Span& span : *spans) valid = valid && span.valid();
        }
        if (!valid) state.SkipWithError("the fixture does not decode as valid spans");
        benchmark::DoNotOptimize(spans);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}

void encode(benchmark::State& state, const std::string& json) {
    const std::vector<Span> spans = *Json::decodeSpans(json);
    for (auto _ : state) {
        std::string text = Json::encodeSpans(spans);
        benchmark::DoNotOptimize(text);
    }
}

void bareParseFile(benchmark::State& state) { bareParse(state, traceFile()); }
void decodeValidateFile(benchmark::State& state) { decodeValidate(state, traceFile()); }
void encodeFile(benchmark::State& state) { encode(state, traceFile()); }
void bareParseDatagram(benchmark::State& state) { bareParse(state, datagram()); }
void decodeValidateDatagram(benchmark::State& state) { decodeValidate(state, datagram()); }

BENCHMARK(bareParseFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(decodeValidateFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(encodeFile)->Unit(benchmark::kMicrosecond);
BENCHMARK(bareParseDatagram)->Unit(benchmark::kMicrosecond);
BENCHMARK(decodeValidateDatagram)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Bench::Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    const auto spans = Json::decodeSpans(datagram());
    std::printf("\ntrace file: 2000 spans in %zu bytes; datagram: %zu spans in %zu bytes\n", traceFile().size(),
                spans ? spans->size() : 0, datagram().size());
    recorder.ratio("decode+validate 2000 spans / bare DOM parse", "decodeValidateFile", "bareParseFile", 2);
    recorder.ratio("decode+validate one datagram / bare DOM parse", "decodeValidateDatagram", "bareParseDatagram", 2.3);
    benchmark::Shutdown();
}
