#pragma once
// Traces shaped like a busy Laravel request: a request root, boot, nested middleware,
// many queries with connection, fingerprint and a frame, cache reads, a few HTTP calls
// with phases, events and views; about 310 bytes of JSON a span. The spans come shuffled,
// as the history hands them over.
#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "TraceCore/Json.hpp"
#include "TraceCore/Span.hpp"
#include "tests/TraceCore/SpanBuilders.hpp"

namespace Fixtures {

using namespace TraceCore;

inline std::vector<Span> trace(std::uint64_t number, std::size_t count, std::uint64_t seed = 7) {
    using Testing::hexNumber;
    std::mt19937_64 random(seed + number);
    const Id traceId(hexNumber(number * 0x9e3779b97f4a7c15ULL, 16) + hexNumber(number, 16));
    const double start = 1.7e15 + static_cast<double>(number) * 1e6;
    auto idNumber = [number](std::uint64_t index) { return (number << 20) + index; };

    std::vector<Span> spans;
    spans.reserve(count);
    // Each span is moved into the list, not copied: a copy and its end would reorder what the
    // heap hands the history, and the analysis benchmarks would read another layout.
    Testing::SpanBuilder root = Testing::request(idNumber(0));
    root.trace(traceId)
        .name("GET /api/orders/{order}/items")
        .status(200)
        .start(start)
        .duration(250000)
        .memory(18874368)
        .limits({{"requestMs", 500}, {"queries", 50}});
    spans.push_back(std::move(root));

    static const char* tables[] = {"orders", "order_items", "customers", "products", "stock_levels"};
    auto frame = [](std::string line) { return std::vector<std::string>{std::move(line)}; };
    double clock = start + 100;
    std::uint64_t parentOfWork = 0;
    for (std::size_t index = 1; index < count; ++index) {
        Testing::SpanBuilder span(Kind::event, idNumber(index));
        const double duration = static_cast<double>(random() % 400) + 20.5;
        span.trace(traceId).start(clock).duration(duration);
        clock += duration + static_cast<double>(random() % 30);
        const std::uint64_t roll = random() % 100;
        if (index == 1) {
            span.kind(Kind::boot).name("Application boot").under(idNumber(0));
        } else if (index < 8) {
            span.kind(Kind::middleware)
                .name("App\\Http\\Middleware\\Authenticate")
                .under(idNumber(index == 2 ? 0 : index - 1));
            parentOfWork = index;
        } else if (roll < 62) {
            const char* table = tables[random() % 5];
            span.kind(Kind::sql)
                .name(std::string("select * from `") + table + "` where `order_id` = ?")
                .under(idNumber(parentOfWork))
                .connection("mysql")
                .fingerprint(hexNumber(random(), 16))
                .frames(frame("app/Http/Controllers/OrderController.php:" + std::to_string(random() % 300)));
        } else if (roll < 80) {
            span.kind(Kind::cache)
                .name("get order:" + std::to_string(random() % 100000) + ":items")
                .under(idNumber(parentOfWork))
                .connection("redis")
                .frames(frame("app/Services/OrderCache.php:" + std::to_string(random() % 90)));
        } else if (roll < 84) {
            span.kind(Kind::http)
                .name("GET https://stock.internal.test/api/levels?sku=" + std::to_string(random() % 100000))
                .under(idNumber(parentOfWork))
                .status(200)
                .phases({{"Connect", 120}, {"First byte", 800}, {"Download", 40}});
        } else if (roll < 94) {
            span.kind(Kind::event)
                .name("App\\Events\\OrderItemsViewed")
                .under(idNumber(parentOfWork))
                .frames(frame("app/Http/Controllers/OrderController.php:" + std::to_string(random() % 300)));
        } else {
            span.kind(Kind::view)
                .name("orders.items.row")
                .under(idNumber(parentOfWork))
                .frames(frame("resources/views/orders/items/row.blade.php:" + std::to_string(random() % 60)));
        }
        spans.push_back(std::move(span));
    }
    std::shuffle(spans.begin(), spans.end(), random);
    return spans;
}

inline std::vector<SpanRef> refs(const std::vector<Span>& spans) {
    std::vector<SpanRef> result;
    result.reserve(spans.size());
    for (const Span& span : spans) result.push_back(std::make_shared<const Span>(span));
    return result;
}

// The spans in datagrams of at most `limit` bytes of JSON each, as many spans in each as fit.
inline std::vector<std::vector<Span>> datagrams(const std::vector<Span>& spans, std::size_t limit = 8192) {
    std::vector<std::vector<Span>> out(1);
    for (const Span& span : spans) {
        out.back().push_back(span);
        if (out.back().size() > 1 && Json::encodeSpans(out.back()).size() > limit) {
            out.back().pop_back();
            out.push_back({span});
        }
    }
    return out;
}

inline double jsonBytesPerSpan(const std::vector<Span>& spans) {
    return static_cast<double>(Json::encodeSpans(spans).size()) / static_cast<double>(spans.size());
}

}  // namespace Fixtures
