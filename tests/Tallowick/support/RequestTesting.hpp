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
#include "tests/TraceCore/SpanBuilders.hpp"
#include "Shots.hpp"

namespace RequestTesting {

using namespace TraceCore::Testing;

// One request trace: a root request, and when `via` is given an outgoing call that
// another application answers. `offset` orders traces (later is newer); durations are
// microseconds.
struct TraceShape {
    std::uint64_t number = 1;
    std::string name = "GET /orders";
    double duration = 182000;
    double offset = 0;
    std::int64_t status = 200;
    std::string app = "storefront";
    std::string via;  // a second application, empty for none
};

inline TraceShape shape(std::uint64_t number, std::string name, double duration, double offset,
                      std::int64_t status = 200, std::string via = {}) {
    TraceShape made;
    made.number = number;
    made.name = std::move(name);
    made.duration = duration;
    made.offset = offset;
    made.status = status;
    made.via = std::move(via);
    return made;
}

inline std::vector<TraceCore::Span> spansOf(const TraceShape& shape) {
    std::vector<TraceCore::Span> spans;
    spans.push_back(request(1).trace(shape.number).name(shape.name).app(shape.app).status(shape.status)
                        .at(shape.offset, shape.duration));
    if (!shape.via.empty()) {
        spans.push_back(http(2).trace(shape.number).name("GET http://" + shape.via + ".test/api").app(shape.app)
                            .status(200).under(1).at(shape.offset + 10, shape.duration / 2));
        spans.push_back(request(3).trace(shape.number).name("GET /api").app(shape.via).status(200).under(2)
                            .at(shape.offset + 20, shape.duration / 3));
    }
    return spans;
}

// A shape that does not build throws, which fails the running test alone.
inline TraceCore::Trace traceOf(const TraceShape& shape) { return TraceCore::Trace::build(spansOf(shape)).value(); }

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

    void add(const TraceShape& shape) {
        TraceCore::History history = session_->live();
        history.add(spansOf(shape));
        session_->setLive(std::move(history));
    }
    // `count` plain requests, newest (highest number) first in the history.
    void addMany(std::size_t count, double duration = 120000) {
        TraceCore::History history = session_->live();
        for (std::size_t i = 1; i <= count; ++i) {
            TraceShape shape;
            shape.number = i;
            shape.name = "GET /orders/" + std::to_string(i);
            shape.duration = duration + double(i % 7) * 1000;
            shape.offset = double(i) * 1e6;
            history.add(spansOf(shape));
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
