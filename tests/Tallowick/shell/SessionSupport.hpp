#pragma once
// A session on a settings file of its own and a free port, and traces to put in it.
#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <string>

#include "Datagrams.hpp"
#include "TraceCore/Trace.hpp"
#include "platform/Notifications.hpp"
#include "shell/Session.hpp"

namespace testing_support {

inline QString settingsFile(const QTemporaryDir& folder) { return folder.filePath("Tallowick.conf"); }

inline std::unique_ptr<Session> makeSession(const QTemporaryDir& folder,
                                            std::unique_ptr<Notifications> notifications = nullptr) {
    return std::make_unique<Session>(Defaults(settingsFile(folder)), std::move(notifications), freePort());
}

// The archive lives in the per-user data folder; every test starts without one.
inline void forgetArchive() {
    QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Tallowick").removeRecursively();
}

// A trace of one request whose root reports a project (its key without a local folder).
inline std::vector<TraceCore::Span> projectTrace(unsigned long long n, const std::string& project,
                                                 double start, double duration = 1000,
                                                 std::optional<std::int64_t> status = std::nullopt) {
    std::vector<TraceCore::Span> spans = trace(traceId(n), 1, start);
    for (TraceCore::Span& span : spans) span.editExtra().project = project;
    spans[0].duration = duration;
    spans[0].status = status;
    spans[0].name = "GET /orders/" + std::to_string(n);
    return spans;
}

inline TraceCore::History historyOf(const std::vector<std::vector<TraceCore::Span>>& batches) {
    TraceCore::History history;
    for (const auto& batch : batches) history.add(batch);
    return history;
}

// The id of a trace that may be missing, such as `Session::selected()`: a missing trace
// fails the comparison it is used in instead of being dereferenced.
inline std::optional<std::string> maybeId(const std::optional<TraceCore::Trace>& trace) {
    if (!trace) return std::nullopt;
    return trace->id();
}

inline std::vector<std::string> ids(const std::vector<TraceCore::Trace>& traces) {
    std::vector<std::string> out;
    for (const TraceCore::Trace& t : traces) out.push_back(t.id());
    return out;
}

}  // namespace testing_support
