#pragma once
// A session for view tests (settings in a folder of its own, no notification bus, no
// socket) with traces put straight into its live history, and the screenshots that view
// tests leave under the build folder.
#include <QApplication>
#include <QDBusConnection>
#include <QDir>
#include <QTemporaryDir>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "TraceCore/Trace.hpp"
#include "platform/Notifications.hpp"
#include "shell/Session.hpp"
#include "../../TraceCore/SpanBuilders.hpp"
#include "Shots.hpp"

namespace RequestTesting {

using namespace TraceCore::Testing;

// One request trace: a root request, and when `via` is given an outgoing call that
// another application answers. `offset` orders traces (later is newer); durations are
// microseconds.
struct TraceSpec {
    std::uint64_t number = 1;
    std::string name = "GET /orders";
    double duration = 182000;
    double offset = 0;
    std::int64_t status = 200;
    std::string app = "storefront";
    std::string via;  // a second application, empty for none
};

inline TraceSpec spec(std::uint64_t number, std::string name, double duration, double offset,
                      std::int64_t status = 200, std::string via = {}) {
    TraceSpec made;
    made.number = number;
    made.name = std::move(name);
    made.duration = duration;
    made.offset = offset;
    made.status = status;
    made.via = std::move(via);
    return made;
}

inline std::vector<TraceCore::Span> spansOf(const TraceSpec& spec) {
    std::vector<TraceCore::Span> spans;
    spans.push_back(request(1).trace(spec.number).name(spec.name).app(spec.app).status(spec.status)
                        .at(spec.offset, spec.duration));
    if (!spec.via.empty()) {
        spans.push_back(http(2).trace(spec.number).name("GET http://" + spec.via + ".test/api").app(spec.app)
                            .status(200).under(1).at(spec.offset + 10, spec.duration / 2));
        spans.push_back(request(3).trace(spec.number).name("GET /api").app(spec.via).status(200).under(2)
                            .at(spec.offset + 20, spec.duration / 3));
    }
    return spans;
}

inline TraceCore::Trace traceOf(const TraceSpec& spec) { return *TraceCore::Trace::build(spansOf(spec)); }

inline std::string idOf(std::uint64_t number) { return traceId(number).str(); }

class TestSession {
public:
    TestSession()
        : session_(std::make_unique<Session>(Defaults(folder_.filePath(QStringLiteral("settings.ini"))),
                                             std::make_unique<Notifications>(QDBusConnection(QStringLiteral("no-bus"))),
                                             quint16(0))) {}

    Session& operator*() { return *session_; }
    Session* operator->() { return session_.get(); }
    Session& get() { return *session_; }

    void add(const TraceSpec& spec) {
        TraceCore::History history = session_->live();
        history.add(spansOf(spec));
        session_->setLive(std::move(history));
    }
    // `count` plain requests, newest (highest number) first in the history.
    void addMany(std::size_t count, double duration = 120000) {
        TraceCore::History history = session_->live();
        for (std::size_t i = 1; i <= count; ++i) {
            TraceSpec spec;
            spec.number = i;
            spec.name = "GET /orders/" + std::to_string(i);
            spec.duration = duration + double(i % 7) * 1000;
            spec.offset = double(i) * 1e6;
            history.add(spansOf(spec));
        }
        session_->setLive(std::move(history));
    }

private:
    QTemporaryDir folder_;
    std::unique_ptr<Session> session_;
};

// Lets coalesced refreshes run.
inline void settle() {
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

#ifdef TALLOWICK_SHOTS
using Shots::shoot;
using Shots::shots;
#endif

}  // namespace RequestTesting
