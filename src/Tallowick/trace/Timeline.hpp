#pragma once
// The trace screen: the route header; a bar of three tabs (waterfall, self time, critical
// path) with the trace's actions; the content the tab chooses; and the inspector of the
// active step. It keeps two pieces of view state, the span last chosen and the tab, and
// derives everything else from its trace and the session on every refresh. A focus
// request of the session (a new focusID) chooses the target span, returns to the
// waterfall and centres the span on the next turn of the event loop.
#include <QUuid>
#include <QWidget>
#include <optional>
#include <string>

#include "TraceCore/CriticalPath.hpp"
#include "TraceCore/Trace.hpp"
#include "trace/ScrollReader.hpp"

class Inspector;
class PathView;
class PlainButton;
class QStackedWidget;
class RouteHeader;
class Session;
class SoftButton;
class Waterfall;

class Timeline : public QWidget {
    Q_OBJECT
public:
    enum class Mode { waterfall, ranking, path };

    Timeline(Session& session, TraceCore::Trace trace, QWidget* parent = nullptr);
    ~Timeline() override;

    const TraceCore::Trace& trace() const noexcept { return trace_; }
    // A new version of the same trace keeps the screen's state; another trace starts over
    // as a new screen would.
    void setTrace(TraceCore::Trace trace);

    const std::optional<std::string>& chosen() const noexcept { return chosen_; }
    Mode mode() const noexcept { return mode_; }

    // The step the screen treats as selected: the chosen span, else the session's target
    // span; in the path mode among the critical path's entries (falling back to the
    // dominant entry, then the hotspot), otherwise among the trace's steps (falling back to
    // the hotspot). A pure function of its arguments.
    static TraceCore::Step active(const TraceCore::Trace& trace, Mode mode, const std::optional<std::string>& chosen,
                                  const std::optional<std::string>& target);
    static TraceCore::Step active(const TraceCore::Trace& trace, const TraceCore::CriticalPath* path, Mode mode,
                                  const std::optional<std::string>& chosen, const std::optional<std::string>& target);
    TraceCore::Step active() const;

    // Re-reads the session and brings every part up to date. Session changes schedule one
    // refresh per turn of the event loop.
    void refresh();

    // Parts, for the window and for tests.
    RouteHeader* header() const noexcept { return header_; }
    Waterfall* waterfall() const noexcept { return waterfall_; }
    PathView* pathView() const noexcept { return pathView_; }
    Inspector* inspector() const noexcept { return inspector_; }
    QWidget* content() const;
    PlainButton* tab(Mode mode) const noexcept { return tabs_[static_cast<int>(mode)]; }
    PlainButton* findingsButton() const noexcept { return findings_; }
    PlainButton* pinButton() const noexcept { return pin_; }
    PlainButton* scopeButton() const noexcept { return scope_; }
    SoftButton* investigateButton() const noexcept { return investigate_; }
    ScrollReader& reader() noexcept { return reader_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Tab;

    static void installAccessibility();
    void choose(const std::string& span);
    void select(Mode mode);
    void jumpToLargest();
    void startOver();

    Session& session_;
    TraceCore::Trace trace_;
    std::optional<std::string> chosen_;
    Mode mode_ = Mode::waterfall;
    QUuid seenFocus_;

    ScrollReader reader_;
    RouteHeader* header_ = nullptr;
    PlainButton* tabs_[3] = {};
    PlainButton* findings_ = nullptr;
    PlainButton* pin_ = nullptr;
    PlainButton* scope_ = nullptr;
    SoftButton* investigate_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    Waterfall* waterfall_ = nullptr;
    PathView* pathView_ = nullptr;
    Inspector* inspector_ = nullptr;
};
