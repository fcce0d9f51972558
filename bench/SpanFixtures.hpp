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

namespace Fixtures {

using namespace TraceCore;

// The low `digits` hexadecimal digits of `value`, zero-padded.
inline std::string hex(std::uint64_t value, std::size_t digits) {
    std::string text(digits, '0');
    for (std::size_t index = digits; index-- > 0; value >>= 4) text[index] = "0123456789abcdef"[value & 0xf];
    return text;
}

inline std::vector<Span> trace(std::uint64_t number, std::size_t count, std::uint64_t seed = 7) {
    std::mt19937_64 random(seed + number);
    const Id traceId(hex(number * 0x9e3779b97f4a7c15ULL, 16) + hex(number, 16));
    const double start = 1.7e15 + static_cast<double>(number) * 1e6;
    auto spanId = [number](std::uint64_t index) { return Id(hex((number << 20) + index, 16)); };

    std::vector<Span> spans;
    spans.reserve(count);
    Span root;
    root.trace = traceId;
    root.id = spanId(0);
    root.app = "shop";
    root.name = "GET /api/orders/{order}/items";
    root.kind = Kind::request;
    root.status = 200;
    root.start = start;
    root.duration = 250000;
    root.editExtra().memory = 18874368;
    root.editExtra().limits = SpanMap<double>{{"requestMs", 500}, {"queries", 50}};
    spans.push_back(root);

    static const char* tables[] = {"orders", "order_items", "customers", "products", "stock_levels"};
    double clock = start + 100;
    std::uint64_t parentOfWork = 0;
    for (std::size_t index = 1; index < count; ++index) {
        Span span;
        span.trace = traceId;
        span.id = spanId(index);
        span.app = "shop";
        span.start = clock;
        span.duration = static_cast<double>(random() % 400) + 20.5;
        clock += span.duration + static_cast<double>(random() % 30);
        const std::uint64_t roll = random() % 100;
        if (index == 1) {
            span.kind = Kind::boot;
            span.name = "Application boot";
            span.parent = root.id;
        } else if (index < 8) {
            span.kind = Kind::middleware;
            span.name = "App\\Http\\Middleware\\Authenticate";
            span.parent = spanId(index == 2 ? 0 : index - 1);
            parentOfWork = index;
        } else if (roll < 62) {
            const char* table = tables[random() % 5];
            span.kind = Kind::sql;
            span.name = std::string("select * from `") + table + "` where `order_id` = ?";
            span.parent = spanId(parentOfWork);
            span.connection = "mysql";
            span.fingerprint = hex(random(), 16);
            span.frames = std::vector<std::string>{"app/Http/Controllers/OrderController.php:" +
                                                   std::to_string(random() % 300)};
        } else if (roll < 80) {
            span.kind = Kind::cache;
            span.name = "get order:" + std::to_string(random() % 100000) + ":items";
            span.parent = spanId(parentOfWork);
            span.connection = "redis";
            span.frames = std::vector<std::string>{"app/Services/OrderCache.php:" + std::to_string(random() % 90)};
        } else if (roll < 84) {
            span.kind = Kind::http;
            span.name = "GET https://stock.internal.test/api/levels?sku=" + std::to_string(random() % 100000);
            span.parent = spanId(parentOfWork);
            span.status = 200;
            span.editExtra().phases = SpanMap<double>{{"Connect", 120}, {"First byte", 800}, {"Download", 40}};
        } else if (roll < 94) {
            span.kind = Kind::event;
            span.name = "App\\Events\\OrderItemsViewed";
            span.parent = spanId(parentOfWork);
            span.frames = std::vector<std::string>{"app/Http/Controllers/OrderController.php:" +
                                                   std::to_string(random() % 300)};
        } else {
            span.kind = Kind::view;
            span.name = "orders.items.row";
            span.parent = spanId(parentOfWork);
            span.frames = std::vector<std::string>{"resources/views/orders/items/row.blade.php:" +
                                                   std::to_string(random() % 60)};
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
