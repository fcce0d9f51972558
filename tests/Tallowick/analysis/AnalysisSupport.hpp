#pragma once
// Sessions holding traces built in code, a frame over them, and screenshots.
#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "../../TraceCore/SpanBuilders.hpp"
#include "../shell/SessionSupport.hpp"
#include "TraceCore/Trace.hpp"
#include "analysis/Analysis.hpp"
#include "../support/Shots.hpp"

namespace analysis_testing {

using namespace TraceCore;
using namespace TraceCore::Testing;

// A request of trace `number` starting `offset` µs after the fixed instant, lasting
// `duration` µs, with the given spans below it (their trace id is set here).
inline std::vector<Span> requestTrace(std::uint64_t number, double offset, double duration,
                                      std::vector<Span> below = {}, std::string name = "GET /orders",
                                      std::optional<std::int64_t> status = 200) {
    SpanBuilder root = request(1).trace(number).name(std::move(name)).at(offset, duration);
    if (status) root.status(*status);
    std::vector<Span> spans{root};
    for (Span& span : below) {
        span.trace = traceId(number);
        if (!span.parent) span.parent = spanId(1);
        span.start += offset;
        spans.push_back(std::move(span));
    }
    return spans;
}

struct Fixture {
    Fixture() : session(testing_support::makeSession(folder)) { session->setBudget(500); }

    void setTraces(const std::vector<std::vector<Span>>& batches) {
        session->setLive(testing_support::historyOf(batches));
    }

    // A frame on the given page, laid out at a window's size and shown.
    std::unique_ptr<AnalysisView> frame(Page page, QSize size = {1100, 760}) {
        session->setPage(page);
        auto view = std::make_unique<AnalysisView>(*session);
        view->resize(size);
        view->show();
        settle();
        return view;
    }

    static void settle() {
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }

    QTemporaryDir folder;
    std::unique_ptr<Session> session;
};

using Shots::shoot;

}  // namespace analysis_testing
