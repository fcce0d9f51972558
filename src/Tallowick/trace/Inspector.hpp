#pragma once
// The strip at the bottom of the trace screen that describes the active step: its kind,
// operation, status and application; when it ran against the root (start offset,
// duration, self time); how much of the response it overlaps, as a ring gauge; a button
// that opens its first source frame (live traces only) and one that opens its details.
// It reads the session only for isLive and calls it only to open a source location.
#include <QString>
#include <QWidget>
#include <functional>
#include <optional>
#include <string>

#include "TraceCore/Trace.hpp"
#include "look/Color.hpp"
#include "look/InkLabel.hpp"
#include "look/PlainButton.hpp"
#include "look/SymbolView.hpp"

class Details;
class InkLabel;
class PlainButton;
class Popover;
class Session;
class SymbolView;

class Inspector : public QWidget {
    Q_OBJECT
public:
    // Where a source frame goes: Session::source unless replaced.
    using Opener = std::function<void(const TraceCore::Span& span, const std::string& frame)>;

    Inspector(Session& session, TraceCore::Step step, TraceCore::Span root, bool hottest, QWidget* parent = nullptr);

    // New inputs from the screen; an open details popover follows the new step.
    void set(TraceCore::Step step, TraceCore::Span root, bool hottest);
    // Re-reads the session (whether live traces are shown).
    void refresh();
    void setOpener(Opener opener);

    const TraceCore::Step& step() const noexcept { return step_; }
    bool hottest() const noexcept { return hottest_; }
    // Whether the details popover is shown, and its panel while it is.
    bool detail() const noexcept { return detail_; }
    Details* details() const noexcept { return detail_ ? details_ : nullptr; }
    PlainButton* sourceButton() const noexcept { return source_; }
    // The first frame as plain text, where it cannot be opened.
    InkLabel* sourceText() const noexcept { return sourceText_; }
    PlainButton* detailsButton() const noexcept { return info_; }

    // The share of the root's response the span overlaps, 0...1.
    static double share(const TraceCore::Span& span, const TraceCore::Span& root);
    // "37.5%".
    static QString percentText(double share);
    // "after response" when the span starts at or after the root's end, else "of response".
    static QString position(const TraceCore::Span& span, const TraceCore::Span& root);
    struct Status {
        QString text;
        Ink ink;
    };
    static std::optional<Status> status(const TraceCore::Span& span);
    // The last "/"-separated piece of a frame: "SendInvoice.php:17".
    static QString fileOf(const std::string& frame);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    class Ring;
    class Field;
    class TitleRow;

    void apply();
    void openDetails();

    Session& session_;
    TraceCore::Step step_;
    TraceCore::Span root_;
    bool hottest_;
    bool detail_ = false;
    Opener opener_;

    SymbolView* kind_ = nullptr;
    TitleRow* title_ = nullptr;
    InkLabel* name_ = nullptr;
    InkLabel* status_ = nullptr;
    InkLabel* separator_ = nullptr;
    InkLabel* app_ = nullptr;
    PlainButton* source_ = nullptr;
    InkLabel* sourceText_ = nullptr;
    PlainButton* info_ = nullptr;
    Field* offset_ = nullptr;
    Field* duration_ = nullptr;
    Field* self_ = nullptr;
    Ring* ring_ = nullptr;
    InkLabel* percent_ = nullptr;
    InkLabel* position_ = nullptr;
    Popover* popover_ = nullptr;
    Details* details_ = nullptr;
};
