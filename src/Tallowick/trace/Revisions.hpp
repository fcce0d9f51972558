#pragma once
// The Git revisions a trace recorded at capture: the full list under "Git at capture",
// and the compact label with the first revision that opens the list in a popover. Both
// are functions of the trace alone; they read nothing of the session.
#include <QWidget>
#include <optional>
#include <vector>

#include "TraceCore/Revision.hpp"
#include "TraceCore/Trace.hpp"
#include "look/PlainButton.hpp"

class Popover;
class QVBoxLayout;

class RevisionList : public QWidget {
    Q_OBJECT
public:
    explicit RevisionList(TraceCore::Trace trace, QWidget* parent = nullptr);

    const TraceCore::Trace& trace() const noexcept { return trace_; }
    void setTrace(TraceCore::Trace trace);

    // What a row shows: the application, then the revision's label with the full commit
    // as its help text. The project of an entry is not shown.
    struct Row {
        QString app;
        QString label;
        QString commit;
    };
    std::vector<Row> rows() const;

private:
    void rebuild();

    TraceCore::Trace trace_;
    QWidget* body_ = nullptr;
    QVBoxLayout* layout_ = nullptr;
};

class RevisionLabel : public PlainButton {
    Q_OBJECT
public:
    explicit RevisionLabel(TraceCore::Trace trace, QWidget* parent = nullptr);

    const TraceCore::Trace& trace() const noexcept { return trace_; }
    // Another trace closes the list; a new version of the same one keeps it open.
    void setTrace(TraceCore::Trace trace);
    // Whether the list is shown.
    bool open() const noexcept { return open_; }
    // The open list, while it is shown.
    RevisionList* list() const noexcept { return open_ ? list_ : nullptr; }

    static constexpr int maxWidth = 200;
    // Never squeezed below its text or 200 pt: the route beside it gives way first.
    QSize minimumSizeHint() const override;

private:
    void apply();
    void present();

    TraceCore::Trace trace_;
    bool open_ = false;
    Popover* popover_ = nullptr;
    RevisionList* list_ = nullptr;
};
