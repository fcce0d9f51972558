#pragma once
// The top band of the trace screen: the root's method, route, Git revision and status;
// the chain of applications, peak memory, span count and start time; and on the right the
// root's duration with a note on how far it covers the trace. No state, no actions.
#include <QLocale>
#include <QString>
#include <QWidget>
#include <optional>
#include <utility>

#include "TraceCore/Trace.hpp"
#include "look/Color.hpp"
#include "look/Dot.hpp"
#include "look/InkLabel.hpp"
#include "look/MethodLabel.hpp"
#include "look/SymbolView.hpp"

class Dot;
class InkLabel;
class RevisionLabel;
class SymbolView;

class RouteHeader : public QWidget {
    Q_OBJECT
public:
    explicit RouteHeader(TraceCore::Trace trace, QWidget* parent = nullptr);

    const TraceCore::Trace& trace() const noexcept { return trace_; }
    void setTrace(TraceCore::Trace trace);
    RevisionLabel* revisionLabel() const noexcept { return revision_; }

    // The status badge: an icon, a text and a colour; none without a status.
    struct Badge {
        QString symbol;
        QString text;
        Ink ink;
    };
    static std::optional<Badge> badge(const TraceCore::Span& root);
    // "12.0 MB" of 1048576 bytes.
    static QString memoryText(std::int64_t bytes);
    // "1 span", "37 spans".
    static QString countText(std::size_t steps);
    // Hour, minute and second of a start in microseconds since 1970, in local time, as the
    // locale writes a time (no date, no time zone).
    static QString clockText(double start, const QLocale& locale = QLocale());
    // The root's duration split at its space: ("1.25", "s").
    static std::pair<QString, QString> durationParts(double microseconds);
    // "Partial trace", "Response · jobs extend timeline" or "End to end".
    static QString scopeNote(const TraceCore::Trace& trace);

    // What the facts row shows, in order, dots included ("·"), for tests and accessibility.
    QStringList facts() const;

private:
    class Duration;

    void apply();

    TraceCore::Trace trace_;
    MethodLabel* method_ = nullptr;
    InkLabel* route_ = nullptr;
    RevisionLabel* revision_ = nullptr;
    QWidget* status_ = nullptr;
    SymbolView* statusIcon_ = nullptr;
    InkLabel* statusText_ = nullptr;
    InkLabel* apps_ = nullptr;
    InkLabel* memory_ = nullptr;
    Dot* memoryDot_ = nullptr;
    InkLabel* count_ = nullptr;
    InkLabel* clock_ = nullptr;
    Duration* duration_ = nullptr;
    InkLabel* note_ = nullptr;
};
