#include "TraceCore/Transfer.hpp"

#include <cstdio>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <simdjson.h>

#include "TraceCore/CanonicalKey.hpp"
#include "TraceCore/Json.hpp"
#include "TraceCore/Uuid.hpp"

namespace TraceCore::Transfer {

namespace {

// A random UUID's canonical text without its dashes, in lower case: 32 hexadecimal digits.
std::string randomTraceId() {
    std::string text;
    for (char c : Uuid::random().string()) {
        if (c == '-') continue;
        text.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return text;
}

std::string_view genericName(Kind kind) noexcept {
    switch (kind) {
    case Kind::request: return "Request /route";
    case Kind::http: return "HTTP call";
    case Kind::sql: return "Query";
    case Kind::job: return "Queue job";
    case Kind::boot: return "Boot";
    case Kind::cache: return "Cache";
    case Kind::redis: return "Redis";
    case Kind::middleware: return "Middleware";
    case Kind::event: return "Event";
    case Kind::view: return "View";
    case Kind::livewire: return "Livewire";
    }
    return "Span";
}

constexpr std::string_view keptPhases[] = {"DNS", "Connect", "TLS", "First byte", "Download"};

bool keptPhase(std::string_view name) noexcept {
    for (std::string_view kept : keptPhases)
        if (name == kept) return true;
    return false;
}

std::string spanId(std::size_t position) {
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(position));
    return text;
}

}  // namespace

std::string exportTrace(const Trace& trace) {
    const std::vector<SpanRef> spans = trace.spanRefs();
    const Id traceId(randomTraceId());
    const double rootStart = trace.root().start;

    std::unordered_map<std::string_view, std::string> ids;
    ids.reserve(spans.size());
    for (std::size_t i = 0; i < spans.size(); ++i) ids.emplace(spans[i]->id.view(), spanId(i + 1));

    CanonicalKey canon;
    std::unordered_map<std::string_view, std::string> apps;

    std::vector<Span> out;
    out.reserve(spans.size());
    for (const SpanRef& ref : spans) {
        const Span& span = *ref;
        Span copy;
        copy.trace = traceId;
        copy.id = ids.at(span.id.view());
        if (span.parent) {
            if (const auto parent = ids.find(span.parent->view()); parent != ids.end())
                copy.parent.emplace(parent->second);
        }
        const auto [app, added] = apps.try_emplace(canon(span.app));
        if (added) app->second = "App " + std::to_string(apps.size());
        copy.app = app->second;
        copy.name = genericName(span.kind);
        copy.kind = span.kind;
        copy.status = span.status;
        copy.start = (span.start + epoch) - rootStart;
        copy.duration = span.duration;
        copy.omitted = span.omitted;
        if (span.hasExtra()) {
            const SpanExtra& from = span.extra();
            SpanExtra& to = copy.editExtra();
            to.expected = from.expected;
            to.memory = from.memory;
            if (from.phases) {
                to.phases.emplace();
                for (const auto& [name, value] : *from.phases)
                    if (keptPhase(name)) to.phases->emplace(name, value);
            }
            to.attempt = from.attempt;
            to.wait = from.wait;
        }
        out.push_back(std::move(copy));
    }
    return Json::encodeSpans(out);
}

Trace read(std::string_view bytes) {
    // The size decides before a single byte is parsed.
    if (bytes.size() > maxBytes) throw Failure();

    // Counting the array's elements before decoding them rejects a huge array of
    // records without building each one; the outcome is the same error either way.
    simdjson::dom::parser parser;
    simdjson::dom::element document;
    if (!Json::parse(parser, bytes, document)) throw Failure();
    simdjson::dom::array array;
    if (document.get_array().get(array) != simdjson::SUCCESS) throw Failure();
    const std::size_t count = array.size();
    if (count < 1 || count > maxSpans) throw Failure();

    std::optional<std::vector<Span>> decoded = Json::decodeSpans(document);
    if (!decoded) throw Failure();
    std::vector<SpanRef> spans;
    spans.reserve(count);
    for (Span& span : *decoded) spans.push_back(std::make_shared<const Span>(std::move(span)));

    std::unordered_set<std::string_view> ids;
    ids.reserve(spans.size());
    const Id& traceId = spans.front()->trace;
    for (const SpanRef& span : spans)
        if (!span->valid() || span->trace != traceId) throw Failure();
    for (const SpanRef& span : spans)
        if (!ids.insert(span->id.view()).second) throw Failure();

    std::optional<Trace> trace = Trace::build(spans);
    if (!trace || trace->steps().size() != spans.size()) throw Failure();
    // A root whose parent is in the file means the tree was cut open somewhere.
    if (const auto& parent = trace->root().parent; parent && ids.contains(parent->view())) throw Failure();
    return std::move(*trace);
}

}  // namespace TraceCore::Transfer
