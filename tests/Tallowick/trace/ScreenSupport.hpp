#pragma once
// A session of its own for the trace screen's tests (settings in a temporary folder, the
// receiver never started), the sample traces of the build, and screenshots.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QWidget>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "TraceCore/Json.hpp"
#include "TraceCore/Trace.hpp"
#include "platform/Notifications.hpp"
#include "shell/Session.hpp"
#include "tests/Tallowick/support/Shots.hpp"

namespace ScreenTesting {

struct Sandbox {
    Sandbox() : session(Defaults(folder.filePath("Tallowick.conf")), nullptr, 0) {}
    QTemporaryDir folder;
    Session session;
};

// The sample traces compiled into the build, newest first; none when the build has none.
inline std::optional<TraceCore::History> samples() {
    QFile file(QStringLiteral(":/samples/Captured.json"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    TraceCore::History history;
    for (const auto& batch : QJsonDocument::fromJson(file.readAll()).array()) {
        const QByteArray bytes = QJsonDocument(batch.toArray()).toJson(QJsonDocument::Compact);
        const auto spans = TraceCore::Json::decodeSpans(
            std::string_view(bytes.constData(), static_cast<std::size_t>(bytes.size())));
        if (spans) history.add(*spans);
    }
    return history;
}

using Shots::shoot;

}  // namespace ScreenTesting
