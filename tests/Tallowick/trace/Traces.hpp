#pragma once
// Traces built in code for the waterfall's tests, screenshots and benchmark: a request
// whose work looks like a busy Laravel page (boot, nested middleware, queries, cache,
// views, events, an outgoing call answered by another app, a failing call), grown to any
// number of spans.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "TraceCore/Trace.hpp"
#include "tests/TraceCore/SpanBuilders.hpp"

namespace WaterfallTesting {

using namespace TraceCore;
using namespace TraceCore::Testing;

// `count` spans (at least 8) of one trace, the root lasting 1.2 s.
inline std::vector<Span> busyRequest(std::size_t count) {
    count = std::max<std::size_t>(count, 8);
    std::vector<Span> spans;
    std::uint64_t next = 1;
    std::uint32_t seed = 12345;
    const auto random = [&](std::uint32_t below) {
        seed = seed * 1664525U + 1013904223U;
        return (seed >> 8) % below;
    };
    const double length = 1.2e6;
    spans.push_back(request(next++).name("GET /checkout/summary").app("storefront").status(200).at(0, length));
    spans.push_back(SpanBuilder(Kind::boot, next++).name("Application boot").app("storefront").under(1).at(150, 38000));
    std::uint64_t parent = 1;
    const char* layers[] = {"EncryptCookies", "StartSession", "VerifyCsrfToken", "Authenticate"};
    double from = 40000, to = length - 6000;
    for (const char* layer : layers) {
        const auto id = next++;
        spans.push_back(middleware(id).name(layer).app("storefront").under(parent).at(from, to - from));
        parent = id;
        from += 900;
        to -= 700;
    }
    // The innermost middleware's window is filled with work, one operation after another.
    const std::size_t room = count - spans.size();
    const double slot = (to - from) / static_cast<double>(room);
    double t = from;
    while (spans.size() < count) {
        const auto left = count - spans.size();
        const auto pick = random(10);
        if (pick < 4) {
            spans.push_back(sql(next++).name("select * from `orders` where `customer_id` = ? limit 25")
                                .app("storefront").under(parent).at(t, slot * 0.8));
            t += slot;
        } else if (pick < 6) {
            spans.push_back(cache(next++).name(random(3) == 0 ? "Miss" : "Hit").app("storefront").under(parent)
                                .at(t, slot * 0.3));
            t += slot;
        } else if (pick == 6 && left >= 3) {
            // An outgoing call answered by another captured application, with its own query.
            const auto call = next++, answer = next++;
            spans.push_back(http(call).name("GET http://inventory.test/api/stock").app("storefront").status(200)
                                .under(parent).at(t, slot * 2.8));
            spans.push_back(request(answer).name("GET /api/stock").app("inventory").status(200).under(call)
                                .at(t + slot * 0.2, slot * 2.4));
            spans.push_back(sql(next++).name("select sku, quantity from stock").app("inventory").under(answer)
                                .at(t + slot * 0.5, slot * 1.6));
            t += slot * 3;
        } else if (pick == 7 && left >= 4) {
            // A view with nested partials, three deep.
            const auto page = next++, partial = next++, inner = next++;
            spans.push_back(SpanBuilder(Kind::view, page).name("checkout.summary").app("storefront").under(parent)
                                .at(t, slot * 3.8));
            spans.push_back(SpanBuilder(Kind::view, partial).name("partials.cart").app("storefront").under(page)
                                .at(t + slot * 0.2, slot * 3.2));
            spans.push_back(SpanBuilder(Kind::view, inner).name("components.price").app("storefront")
                                .under(partial).at(t + slot * 0.4, slot * 1.2));
            spans.push_back(SpanBuilder(Kind::view, next++).name("components.badge").app("storefront")
                                .under(partial).at(t + slot * 1.8, slot * 1.2));
            t += slot * 4;
        } else if (pick == 8 && left >= 2) {
            const auto event = next++;
            spans.push_back(SpanBuilder(Kind::event, event).name("App\\Events\\CartViewed").app("storefront")
                                .under(parent).at(t, slot * 1.8));
            spans.push_back(job(next++).name("App\\Jobs\\RecordView").app("storefront").under(event)
                                .at(t + slot * 0.3, slot * 1.2));
            t += slot * 2;
        } else if (pick == 9) {
            spans.push_back(http(next++).name("POST https://payments.test/v1/intents").app("storefront")
                                .status(random(4) == 0 ? 503 : 201).under(parent).at(t, slot * 0.9));
            t += slot;
        } else {
            spans.push_back(SpanBuilder(Kind::redis, next++).name("GET cart:42").app("storefront").under(parent)
                                .at(t, slot * 0.2));
            t += slot;
        }
    }
    return spans;
}

// A trace that does not build throws, which fails the running test alone.
inline Trace built(const std::vector<Span>& spans) { return Trace::build(spans).value(); }

}  // namespace WaterfallTesting
