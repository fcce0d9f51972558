#pragma once
// The span details panel of the step inspector's popover: what the provider recorded of
// one span beyond the inspector's summary, and its source frames, which open in the
// editor while live traces are shown. Read-only otherwise; no state.
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "TraceCore/Trace.hpp"

class QVBoxLayout;
class Session;

class Details : public QWidget {
    Q_OBJECT
public:
    // Where a frame goes when clicked: Session::source unless replaced.
    using Opener = std::function<void(const TraceCore::Span& span, const std::string& frame)>;

    Details(TraceCore::Step step, Session& session, QWidget* parent = nullptr);

    const TraceCore::Step& step() const noexcept { return step_; }
    // Rebuilds the panel for another step, or for the same one after the session changed.
    void setStep(TraceCore::Step step);
    void refresh();
    void setOpener(Opener opener) { opener_ = std::move(opener); }

    // The captioned rows shown, in order: (caption, value).
    std::vector<std::pair<QString, QString>> fields() const { return fields_; }
    // The model list under "Models hydrated"; empty when not shown.
    QString modelList() const { return models_; }
    // The frames shown, and whether they are buttons.
    QStringList frames() const { return frames_; }
    bool framesOpen() const noexcept { return framesOpen_; }

    static constexpr int panelWidth = 350;
    // The phase rows in their fixed order, for the names present.
    static std::vector<std::pair<QString, QString>> forPhases(const TraceCore::SpanMap<double>& phases);
    // "Post × 12, User × 3", names in ascending order.
    static QString modelText(const TraceCore::SpanMap<std::int64_t>& models);
    static std::int64_t modelTotal(const TraceCore::SpanMap<std::int64_t>& models);
    // "1.50 MB" of 1048576 bytes.
    static QString memoryText(std::int64_t bytes);

private:
    void rebuild();
    void field(const QString& caption, const QString& value);

    TraceCore::Step step_;
    Session& session_;
    Opener opener_;
    QWidget* body_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
    std::vector<std::pair<QString, QString>> fields_;
    QString models_;
    QStringList frames_;
    bool framesOpen_ = false;
    bool live_ = false;
};
