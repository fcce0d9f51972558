/*
 * Builds the sheet that explains one trace: a header above a scrolled body with metrics, the
 * largest contribution, an on-device model explanation, revisions and findings. The constructor
 * creates the widgets once; refresh() then recomputes an Investigation from the trace and the
 * session and fills, shows or hides those widgets. The explanation has its own state (running_,
 * explanation_, failure_), which the request methods change and refreshExplanation() turns into
 * visible controls. OperationRow and FindingList paint their own content and report clicks, on
 * which the sheet points the session at a span and then dismisses itself. FindingList keeps row
 * positions measured for one width and shares them between layout, painting and hit testing.
 */
#include "analysis/InvestigationSheet.hpp"

#include <QFocusEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QShowEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "analysis/LocalExplanation.hpp"
#include "analysis/Metric.hpp"
#include "analysis/RowStyle.hpp"
#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/InkLabel.hpp"
#include "look/Paragraph.hpp"
#include "look/PlainButton.hpp"
#include "look/PlainText.hpp"
#include "look/RaisedPanel.hpp"
#include "look/Rule.hpp"
#include "look/SoftButton.hpp"
#include "look/Spinner.hpp"
#include "look/SymbolView.hpp"
#include "look/Symbols.hpp"
#include "shell/Presentation.hpp"
#include "shell/Refresh.hpp"
#include "shell/Session.hpp"
#include "trace/PathView.hpp"
#include "trace/Revisions.hpp"

using TraceCore::CriticalPath;
using TraceCore::Finding;
using TraceCore::Investigation;
using TraceCore::Kind;
using TraceCore::Span;
using TraceCore::Trace;

namespace {

// The toolkit's default distance between the children of a row.
constexpr int defaultSpacing = 8;
// Used by both the header and the scrolled body, so that their left edges line up.
constexpr int sheetPadding = 22;

InkLabel* inkLabel(const QString& content, const QFont& font, Ink ink, QWidget* parent) {
    auto* label = new InkLabel(content, parent);
    label->setFont(font);
    label->setInk(ink);
    return label;
}

// The Minimum vertical policy makes the hinted height a lower bound, so a tight layout can't
// squeeze wrapped lines out of sight.
InkLabel* wrappedLabel(const QString& content, const QFont& font, Ink ink, QWidget* parent) {
    InkLabel* label = inkLabel(content, font, ink, parent);
    label->setWordWrap(true);
    label->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    return label;
}

// A symbol beside a text, as one label; the symbol as large as a 13 pt font's.
QWidget* symbolLabel(const QString& symbolName, const QString& content, const QFont& font, Ink ink, QWidget* parent) {
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    // Symbols come in two weights here: a font heavier than Normal, even Medium, gets a DemiBold
    // symbol, and the rest get a Normal one.
    const QFont::Weight weight = font.weight() > QFont::Normal ? QFont::DemiBold : QFont::Normal;
    row->addWidget(new SymbolView(symbolName, ink, symbolSize(13), weight, box), 0, Qt::AlignVCenter);
    row->addWidget(inkLabel(content, font, ink, box), 1, Qt::AlignVCenter);
    return box;
}

QFont nameFont() { return Font::monospaced(13, QFont::Medium); }
QFont amountFont() { return Font::digits(13); }

}  // namespace

// ---------------------------------------------------------------------------------------
// One metric: its title over its value, at the leading edge of an equal share of the row.

class InvestigationSheet::MetricCell : public QWidget {
public:
    explicit MetricCell(QWidget* parent) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(6);
        title_ = inkLabel(QString(), Font::callout(), Color::muted, this);
        title_->setElide(Qt::ElideRight);
        value_ = inkLabel(QString(), Font::digits(20, QFont::DemiBold), Color::titleInk, this);
        column->addWidget(title_, 0, Qt::AlignLeft);
        column->addWidget(value_, 0, Qt::AlignLeft);
        column->addStretch(1);
        // Ignoring the width hint lets the equal stretch factors alone decide the widths. With a
        // Preferred policy a long title would take room from its neighbours instead of being
        // elided.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }

    // The title is also set as the help text, since the label may show it elided in a narrow cell.
    void set(const QString& title, const QString& value, Ink colour) {
        title_->setFullText(title);
        title_->setHelp(title);
        value_->setFullText(value);
        value_->setInk(colour);
    }

    // Reads the values back from the labels, so the result is what the cell displays; the ink is
    // resolved to a colour at the moment of the call.
    Metric metric() const { return {title_->fullText(), value_->fullText(), value_->ink()->color()}; }

private:
    InkLabel* title_;
    InkLabel* value_;
};

// ---------------------------------------------------------------------------------------
// InvestigationSheet

InvestigationSheet::InvestigationSheet(Session& session, Trace trace, QWidget* parent)
    : InvestigationSheet(session, std::move(trace), LanguageModel::system(), parent) {}

// Both constructors end here; this one takes the model as an argument, so a caller can supply
// another than the system's. The trace is moved into trace_ before the body runs, and the build
// methods read it from there, not from the moved-from parameter.
InvestigationSheet::InvestigationSheet(Session& session, Trace trace, std::shared_ptr<LanguageModel> model,
                                       QWidget* parent)
    : QWidget(parent), session_(session), trace_(std::move(trace)), model_(std::move(model)) {
    setFixedSize(sheetWidth, sheetHeight);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);
    stack->addWidget(buildHeader());
    stack->addWidget(new Rule(this));

    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* body = new QWidget(scroll_);
    body->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(sheetPadding, sheetPadding, sheetPadding, sheetPadding);
    column->setSpacing(19);

    // Metrics: up to five equal cells.
    auto* metrics = new QWidget(body);
    auto* row = new QHBoxLayout(metrics);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(22);
    // Five is the most that refresh() fills: duration, median, change, queries and HTTP calls. A
    // sixth metric there needs a sixth cell here, or its index runs past the end of cells_.
    for (int i = 0; i < 5; ++i) {
        auto* cell = new MetricCell(metrics);
        cells_.push_back(cell);
        row->addWidget(cell, 1, Qt::AlignTop);
    }
    column->addWidget(metrics);

    partial_ = symbolLabel(QStringLiteral("exclamationmark.triangle"),
                           QStringLiteral("Partial capture. Contributions may change as spans arrive."), Font::body(),
                           Color::honey, body);
    partial_->setObjectName(QStringLiteral("partial"));
    column->addWidget(partial_);

    column->addWidget(buildPanel());
    column->addWidget(modelView());
    column->addWidget(new Rule(body));

    // One container holds the list, the compare button and the closing rule, so that hiding it for
    // a trace without revisions removes all three, with their spacing.
    revisions_ = new QWidget(body);
    revisions_->setObjectName(QStringLiteral("revisions"));
    auto* revisionColumn = new QVBoxLayout(revisions_);
    revisionColumn->setContentsMargins(0, 0, 0, 0);
    revisionColumn->setSpacing(19);
    revisionList_ = new RevisionList(trace_, revisions_);
    revisionColumn->addWidget(revisionList_);
    compare_ = new SoftButton(QString(), false, Color::plum, revisions_);
    compare_->setObjectName(QStringLiteral("compare"));
    compare_->setSymbol(QStringLiteral("rectangle.split.2x1"));
    connect(compare_, &QAbstractButton::clicked, this, &InvestigationSheet::compareWithPrevious);
    revisionColumn->addWidget(compare_, 0, Qt::AlignLeft);
    revisionColumn->addWidget(new Rule(revisions_));
    column->addWidget(revisions_);

    // The heading, the empty note 19 pt below it, or the rows 9 pt below it.
    auto* findings = new QWidget(body);
    auto* findingColumn = new QVBoxLayout(findings);
    findingColumn->setContentsMargins(0, 0, 0, 0);
    findingColumn->setSpacing(0);
    findingsHeading_ = inkLabel(QString(), Font::headline(), Color::titleInk, findings);
    findingColumn->addWidget(findingsHeading_);
    empty_ = wrappedLabel(QStringLiteral("No failures or performance warnings for this trace."), Font::body(),
                          Color::muted, findings);
    // The gap is the label's own margin rather than layout spacing, so it goes away with the label
    // when there are findings.
    empty_->setContentsMargins(0, 19, 0, 0);
    findingColumn->addWidget(empty_);
    findings_ = new FindingList(findings);
    connect(findings_, &FindingList::chosen, this, [this](const Finding& finding) {
        // The session is pointed at the span first and the sheet closed afterwards, the same order
        // as in showDominant().
        const std::string span = finding.span;
        session_.show(trace_.id(), span);
        dismiss();
    });
    findingColumn->addWidget(findings_);
    column->addWidget(findings);
    column->addStretch(1);

    scroll_->setWidget(body);
    stack->addWidget(scroll_, 1);

    // Only set up here: showEvent() starts the timer and hideEvent() stops it, so the model isn't
    // polled while the sheet is off screen.
    lookTimer_ = new QTimer(this);
    lookTimer_->setInterval(lookInterval);
    connect(lookTimer_, &QTimer::timeout, this, &InvestigationSheet::lookAtModel);

    // One refresh per turn of the event loop, however many changes a burst brings.
    new Refresh(session_, this, [this] { refresh(); });
    // Fills the widgets for the first time. It must stay last, since it touches nearly every
    // widget created above.
    refresh();
}

// Ends a request that is still running. A reply that comes later finds a null QPointer in the
// callback and is dropped.
InvestigationSheet::~InvestigationSheet() {
    if (job_) job_->cancel();
}

// The header sits outside the scroll area, so the route and the Done button stay in view however
// far the body is scrolled.
QWidget* InvestigationSheet::buildHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(sheetPadding, sheetPadding, sheetPadding, sheetPadding);
    row->setSpacing(defaultSpacing);
    auto* left = new QVBoxLayout;
    left->setSpacing(6);
    left->addWidget(symbolLabel(QStringLiteral("waveform.path.ecg"), QStringLiteral("Investigation"), Font::headline(),
                                Color::ocean, header),
                    0, Qt::AlignLeft);
    route_ = inkLabel(qtext(trace_.routeKey()), Font::system(21, QFont::DemiBold), Color::titleInk, header);
    route_->setObjectName(QStringLiteral("route"));
    route_->setElide(Qt::ElideMiddle);
    route_->setHelp(route_->fullText());
    // With its width hint ignored, a long route can't push the Done button aside; it is elided in
    // the middle, and the help text holds it in full.
    route_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    left->addWidget(route_);
    row->addLayout(left, 1);
    done_ = new SoftButton(QStringLiteral("Done"), false, Color::controlAccent, header);
    done_->setObjectName(QStringLiteral("done"));
    connect(done_, &QAbstractButton::clicked, this, &InvestigationSheet::dismiss);
    row->addWidget(done_, 0, Qt::AlignVCenter);
    // The cancel action: Escape anywhere in the sheet.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    // Limits the key to the time when focus is on the sheet or one of its children, so Escape
    // elsewhere in the window is left alone.
    escape->setContext(Qt::WidgetWithChildrenShortcut);
    connect(escape, &QShortcut::activated, this, &InvestigationSheet::dismiss);
    return header;
}

// Creates the panel with empty texts. refresh() fills them from the dominant entry, or hides the
// whole panel when the path has none.
QWidget* InvestigationSheet::buildPanel() {
    auto* panel = new RaisedPanel(12, this);
    panel_ = panel;
    panel_->setObjectName(QStringLiteral("contribution"));
    auto* column = new QVBoxLayout(panel_);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(11);

    auto* title = new QHBoxLayout;
    title->setSpacing(defaultSpacing);
    title->addWidget(inkLabel(QStringLiteral("Largest contribution"), Font::headline(), Color::titleInk, panel_));
    title->addStretch(1);
    title->addWidget(inkLabel(QStringLiteral("Estimated critical path"), Font::callout(), Color::muted, panel_));
    column->addLayout(title);

    // The bar gets a path from the trace alone to begin with and no entry id; refresh() hands it
    // the investigation's path together with the dominant id.
    bar_ = new ContributionBar(CriticalPath(trace_), trace_.root(), std::nullopt, panel_);
    column->addWidget(bar_);

    operation_ = new OperationRow(panel_);
    PlainText::help(*operation_, QStringLiteral("Inspect this operation in Waterfall"));
    connect(operation_, &QAbstractButton::clicked, this, &InvestigationSheet::showDominant);
    column->addWidget(operation_);

    advice_ = new Paragraph(Font::body(), 3, false, panel_);
    advice_->setObjectName(QStringLiteral("advice"));
    advice_->setInk(Color::bodyInk);
    column->addWidget(advice_);

    sourceLink_ = new PlainButton(QString(), Color::ocean, panel_);
    sourceLink_->setObjectName(QStringLiteral("source"));
    sourceLink_->setLink(true);
    // The Maximum policy keeps the link no wider than its label, so the empty space to its right
    // doesn't react to clicks.
    sourceLink_->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    connect(sourceLink_, &QAbstractButton::clicked, this, &InvestigationSheet::openSource);
    column->addWidget(sourceLink_, 0, Qt::AlignLeft);
    return panel_;
}

// Creates the controls of the explanation without deciding which are visible; refreshExplanation()
// does that on each change of state.
QWidget* InvestigationSheet::modelView() {
    auto* section = new QWidget(this);
    section->setObjectName(QStringLiteral("explanation"));
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto* header = new QHBoxLayout;
    header->setSpacing(defaultSpacing);
    header->addWidget(symbolLabel(QStringLiteral("sparkles"), QStringLiteral("On-device explanation"), Font::headline(),
                                  Color::plum, section),
                      0, Qt::AlignVCenter);
    header->addStretch(1);
    spinner_ = new Spinner(section);
    header->addWidget(spinner_, 0, Qt::AlignVCenter);
    cancel_ = new SoftButton(QStringLiteral("Cancel"), false, Color::controlAccent, section);
    cancel_->setObjectName(QStringLiteral("cancel"));
    connect(cancel_, &QAbstractButton::clicked, this, &InvestigationSheet::cancelExplanation);
    header->addWidget(cancel_, 0, Qt::AlignVCenter);
    explain_ = new SoftButton(QString(), false, Color::plum, section);
    explain_->setObjectName(QStringLiteral("explain"));
    connect(explain_, &QAbstractButton::clicked, this, &InvestigationSheet::explain);
    header->addWidget(explain_, 0, Qt::AlignVCenter);
    // Keeps the row as tall as a button whichever control is shown, or none.
    header->addStrut(SoftButton(QString(), false, Color::plum).sizeHint().height());
    column->addLayout(header);

    explanationText_ = new Paragraph(Font::body(), 3, true, section);
    explanationText_->setObjectName(QStringLiteral("reply"));
    explanationText_->setInk(Color::titleInk);
    column->addWidget(explanationText_);

    note_ = wrappedLabel(QString(), Font::callout(), Color::muted, section);
    note_->setObjectName(QStringLiteral("note"));
    column->addWidget(note_);
    return section;
}

// Lists the cells in use, from left to right. It asks isHidden() rather than isVisible(), because
// a child of a sheet not yet on screen isn't visible although it was never hidden.
std::vector<InvestigationSheet::Metric> InvestigationSheet::metrics() const {
    std::vector<Metric> shown;
    for (const MetricCell* cell : cells_)
        if (!cell->isHidden()) shown.push_back(cell->metric());
    return shown;
}

// Brings the widgets in line with the session. trace_ itself stays as it was given to the
// constructor; what can change between calls is the session's traces, its budget and whether it is
// live.
void InvestigationSheet::refresh() {
    // Replaces the previous investigation, which invalidates every pointer into it. That is why
    // the click handlers ask for the dominant entry again instead of keeping it.
    investigation_.emplace(trace_, session_.traces(), session_.budget());
    const Investigation& investigation = *investigation_;
    const Span& root = trace_.root();

    // Metrics.
    std::size_t next = 0;
    // Fills the next free cell and moves on, so the order of the calls below is the order on
    // screen and a skipped metric leaves no hole.
    const auto cell = [&](const QString& title, const QString& value, Ink colour) {
        cells_[next]->set(title, value, colour);
        cells_[next]->setVisible(true);
        ++next;
    };
    cell(root.kind == Kind::job ? QStringLiteral("Job duration") : QStringLiteral("Response"),
         qtext(elapsed(root.duration)), Color::titleInk);
    // Without a prior median both the median and the change cell are left out. A count of 1 is
    // titled "Previous run"; a count of 7 gives "Median · 7".
    if (const std::optional<double>& prior = investigation.priorMedian()) {
        const QString title = investigation.priorCount() == 1
                                  ? QStringLiteral("Previous run")
                                  : QStringLiteral("Median · %1").arg(investigation.priorCount());
        cell(title, qtext(elapsed(*prior)), Color::titleInk);
        // Guards the division: a prior median of zero is still shown, but without a change. A
        // duration of 150 against a median of 120 gives (150 / 120 - 1) * 100, shown as "+25.0%"
        // in honey; 90 against 120 gives "-25.0%" in the good colour, which an unchanged duration
        // gets too.
        if (*prior > 0) {
            const double change = (root.duration / *prior - 1) * 100;
            cell(QStringLiteral("Change"), QString::asprintf("%+.1f%%", change),
                 change > 0 ? Color::honey : Color::good);
        }
    }
    cell(QStringLiteral("Queries"), QString::number(trace_.queryCount()), Color::titleInk);
    cell(QStringLiteral("HTTP calls"), QString::number(trace_.httpCount()), Color::titleInk);
    // Hides what an earlier refresh may have filled. With no prior median three cells are used, so
    // the last two disappear.
    for (; next < cells_.size(); ++next) cells_[next]->setVisible(false);

    partial_->setVisible(trace_.incomplete());

    // The largest contribution.
    const CriticalPath& path = investigation.path();
    if (const CriticalPath::Entry* dominant = path.dominant()) {
        const Span& span = dominant->step.span();
        // The share is a percentage of the root's duration: 30 out of 120 gives 25.0%. A duration
        // below 1 counts as 1, which keeps a zero-length root from causing a division by zero.
        const double share = dominant->time * 100 / std::max(1.0, root.duration);
        bar_->set(path, root, std::string(dominant->id()));
        operation_->set(span,
                        qtext(elapsed(dominant->time)) + QStringLiteral("  ·  ") + QString::asprintf("%.1f%%", share));
        advice_->setContent(qtext(investigation.advice()));
        // The source link needs a live session and at least one frame. The label is set only under
        // this condition, because front() of an empty list is undefined.
        const bool link = session_.isLive() && span.frames && !span.frames->empty();
        if (link) sourceLink_->setLabel(qtext(span.frames->front()));
        sourceLink_->setVisible(link);
        panel_->setVisible(true);
    } else {
        panel_->setVisible(false);
    }

    refreshExplanation();

    // Revisions.
    revisions_->setVisible(!trace_.revisions().empty());
    // The button is visible only while there is a previous revision, which is what a click on it
    // relies on. Its label carries that revision's duration for a first comparison.
    if (const std::optional<Trace>& previous = investigation.previousRevision()) {
        compare_->setLabel(QStringLiteral("Compare with previous revision · ") +
                           qtext(elapsed(previous->root().duration)));
        compare_->setVisible(true);
    } else {
        compare_->setVisible(false);
    }

    // Findings.
    const std::vector<Finding>& findings = investigation.findings();
    findingsHeading_->setFullText(QStringLiteral("Findings  ·  %1").arg(findings.size()));
    empty_->setVisible(findings.empty());
    // The list takes its own copy, so it doesn't depend on investigation_, which the next refresh
    // replaces. An unchanged list is recognised there and keeps its hover and current row.
    findings_->set(findings);
    findings_->setVisible(!findings.empty());
}

// Derives the whole section from running_, explanation_, failure_ and the model's availability.
// Code that changes one of these must call it afterwards, or the controls go stale.
void InvestigationSheet::refreshExplanation() {
    const std::optional<QString> unavailable = LocalExplanation::unavailable(*model_);
    spinner_->setVisible(running_);
    cancel_->setVisible(running_);
    // While a request runs, the spinner and Cancel take this button's place, which also keeps a
    // second request from being started by a click. With no request and no usable model, none of
    // the three is shown.
    explain_->setVisible(!running_ && !unavailable);
    explain_->setLabel(explanation_.isEmpty() ? QStringLiteral("Explain with the on-device model")
                                              : QStringLiteral("Explain again"));
    explanationText_->setContent(explanation_);
    explanationText_->setVisible(!explanation_.isEmpty());
    // One note is shown, by priority: a failure, then the reason why the model is unavailable,
    // then the note that goes with a reply, and otherwise the privacy note. A failure therefore
    // stays on display until explain() clears it.
    QString note;
    if (failure_) note = *failure_;
    else if (unavailable) note = *unavailable;
    else if (!explanation_.isEmpty()) note = LocalExplanation::explainedNote();
    else note = LocalExplanation::privacyNote();
    note_->setFullText(note);
}

// Tells listeners first and then clears the session's investigating state. The handlers that also
// steer the session call this as their last step.
void InvestigationSheet::dismiss() {
    emit dismissed();
    session_.setInvestigating(std::nullopt);
}

void InvestigationSheet::showDominant() {
    const CriticalPath::Entry* dominant = investigation_ ? investigation_->path().dominant() : nullptr;
    if (!dominant) return;
    // Copied out of the entry, which belongs to investigation_ and lasts only until the next
    // refresh replaces it.
    const std::string span(dominant->id());
    session_.show(trace_.id(), span);
    dismiss();
}

// Unlike showDominant() this leaves the sheet open. The checks for a dominant entry and a frame
// are repeated here, so the method holds without relying on the link's visibility.
void InvestigationSheet::openSource() {
    const CriticalPath::Entry* dominant = investigation_ ? investigation_->path().dominant() : nullptr;
    if (!dominant) return;
    const Span span = dominant->step.span();
    if (!span.frames || span.frames->empty()) return;
    const std::string frame(span.frames->front());
    session_.source(span, frame);
}

void InvestigationSheet::compareWithPrevious() {
    if (!investigation_) return;
    // The revision and the id are copied before the session is changed, so the calls below don't
    // work on data inside an investigation that may be replaced.
    const std::optional<Trace> previous = investigation_->previousRevision();
    const std::string id = trace_.id();
    session_.setBaseline(previous);
    // Before the selection, which would not survive it.
    session_.reset();
    // The order matters: the baseline, then the reset, then the selection, and the page last, so
    // that the compare page opens with both sides of the comparison in place.
    session_.setSelection(id);
    session_.setPage(Page::compare);
    dismiss();
}

void InvestigationSheet::explain() {
    // The facts of what the sheet shows now, not of the last refresh.
    const std::string facts = Investigation(trace_, session_.traces(), session_.budget()).modelFacts();
    // Set before the request starts, so that even a reply delivered from within start() would
    // leave it false at the end. An earlier explanation isn't cleared and stays readable while the
    // new one is made.
    running_ = true;
    failure_.reset();
    // The callback can outlive the sheet. A QPointer becomes null when the sheet is destroyed,
    // where a plain captured this would dangle.
    QPointer<InvestigationSheet> self(this);
    job_ = ExplanationTask::start(facts, model_, [self](std::optional<QString> reply) {
        if (self) self->finish(std::move(reply));
    });
    refreshExplanation();
}

// No value means that the request failed. An earlier explanation is then kept and shown together
// with the failure note.
void InvestigationSheet::finish(std::optional<QString> reply) {
    if (reply) explanation_ = std::move(*reply);
    else failure_ = LocalExplanation::failureMessage();
    running_ = false;
    refreshExplanation();
}

// The controls change back at once, without waiting for the task to report anything; an earlier
// explanation stays.
void InvestigationSheet::cancelExplanation() {
    if (job_) job_->cancel();
    running_ = false;
    refreshExplanation();
}

// Asks the model to look again and then redraws the section, where LocalExplanation::unavailable()
// reads the state. The QPointer covers a sheet destroyed before the answer comes.
void InvestigationSheet::lookAtModel() {
    QPointer<InvestigationSheet> self(this);
    model_->look([self] {
        if (self) self->refreshExplanation();
    });
}

void InvestigationSheet::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The first look happens right away; the timer alone would leave the controls as they were for
    // a whole interval.
    lookAtModel();
    lookTimer_->start();
}

void InvestigationSheet::hideEvent(QHideEvent* event) {
    QWidget::hideEvent(event);
    // Stops for a minimised window as well; the show event on its return starts it again.
    lookTimer_->stop();
    // Leaving the screen ends the request; minimising the window does not.
    if (event->spontaneous()) return;
    if (job_) job_->cancel();
    running_ = false;
    refreshExplanation();
}

// The background colour is looked up at each paint, so a change of appearance needs only a
// repaint.
void InvestigationSheet::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Color::desk.color());
}

// ---------------------------------------------------------------------------------------
// OperationRow

OperationRow::OperationRow(QWidget* parent) : PaintedButton(parent) {
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

// Stores the texts unshortened; layout() shortens them for the current width when painting. The
// size hint depends on these texts, hence updateGeometry() beside update().
void OperationRow::set(const Span& span, QString amount) {
    kind_ = span.kind;
    span_ = span;
    name_ = qtext(span.name);
    app_ = QStringLiteral("· ") + qtext(span.app);
    amount_ = std::move(amount);
    setAccessibleName(name_ + QLatin1Char(' ') + app_ + QLatin1Char(' ') + amount_);
    updateGeometry();
    update();
}

// Divides the width among the five pieces. Symbol, amount and chevron get their full size, and the
// name and the application share the rest. Say 400 is available, the symbols take 16 each and the
// amount 100: with the four gaps of 8 that leaves a room of 236.
OperationRow::Layout OperationRow::layout(double width) const {
    const QFontMetricsF name(nameFont()), body(Font::body()), digits(amountFont());
    Layout out{};
    out.symbol = symbolSize(13);
    out.chevron = symbolSize(13);
    out.amount = digits.horizontalAdvance(amount_);
    const double fullName = name.horizontalAdvance(name_);
    const double fullApp = body.horizontalAdvance(app_);
    // Symbol, name, app, (space), amount, chevron: four gaps between five pieces at least.
    double room = width - out.symbol - out.amount - out.chevron - 4 * defaultSpacing;
    // The name gives way first, down to a few characters, then the application.
    const double leastName = std::min(fullName, name.horizontalAdvance(QStringLiteral("abc…xyz")));
    // The application gets what is left after the least name. With a least name of 60, a full name
    // of 300 and a full application of 80, a room of 236 gives the application all 80 and the name
    // 156; a room of 100 gives them 40 and 60. When the room is negative, both become 0.
    out.app = std::clamp(room - leastName, 0.0, fullApp);
    out.name = std::clamp(room - out.app, 0.0, fullName);
    // Half a unit of tolerance keeps rounding in the font metrics from eliding a text that fits.
    out.shownName = fullName <= out.name + 0.5 ? name_ : name.elidedText(name_, Qt::ElideMiddle, out.name);
    out.shownApp = fullApp <= out.app + 0.5 ? app_ : body.elidedText(app_, Qt::ElideRight, out.app);
    return out;
}

// Computes the layout anew for the current width, so it matches what paintEvent() draws at that
// width.
QString OperationRow::shownName() const { return layout(width()).shownName; }

// Asks for the width at which nothing is elided. It has to add up the same pieces and gaps as
// layout(), otherwise texts would be cut at the preferred size.
QSize OperationRow::sizeHint() const {
    const QFontMetricsF name(nameFont()), body(Font::body()), digits(amountFont());
    const double width = symbolSize(13) * 2 + name.horizontalAdvance(name_) + body.horizontalAdvance(app_) +
                         digits.horizontalAdvance(amount_) + 4 * defaultSpacing;
    const double height = std::max({name.height(), body.height(), digits.height(), symbolSize(13)});
    return {static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)) + 4};
}

// Leaves out the name and the application, which layout() can shrink to nothing, but keeps their
// gaps. The height is the same as in the full hint, since the row stays on one line.
QSize OperationRow::minimumSizeHint() const {
    const QFontMetricsF digits(amountFont());
    const double width = symbolSize(13) * 2 + digits.horizontalAdvance(amount_) + 4 * defaultSpacing;
    return {static_cast<int>(std::ceil(width)), sizeHint().height()};
}

void OperationRow::paintEvent(QPaintEvent*) {
    // Before the first set() there is no span to take a tint from, so nothing is drawn.
    if (!span_) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const Layout parts = layout(width());
    QColor tint = spanTint(*span_).color();
    QColor muted = Color::muted.color();
    if (isDown()) {
        tint.setAlphaF(0.7F);
        muted.setAlphaF(0.7F);
    }
    const double h = height();
    double x = 0;
    // The symbol is rendered for the screen's pixel ratio. Its rect() is in device pixels, so it
    // is passed as the source and scaled into a target in logical units.
    const QPixmap kind = symbol(kind_, tint, parts.symbol, QFont::Normal, devicePixelRatioF());
    painter.drawPixmap(QRectF(x, (h - parts.symbol) / 2, parts.symbol, parts.symbol), kind, QRectF(kind.rect()));
    x += parts.symbol + defaultSpacing;
    painter.setPen(tint);
    painter.setFont(nameFont());
    // One extra unit of width keeps rounding from clipping the last glyph. The step to the next
    // piece leaves it out, so the gaps stay even.
    painter.drawText(QRectF(x, 0, parts.name + 1, h), Qt::AlignLeft | Qt::AlignVCenter, parts.shownName);
    x += parts.name + defaultSpacing;
    painter.setPen(muted);
    painter.setFont(Font::body());
    painter.drawText(QRectF(x, 0, parts.app + 1, h), Qt::AlignLeft | Qt::AlignVCenter, parts.shownApp);

    // The right half is placed from the right edge inwards, so spare width ends up between the
    // application and the amount.
    double right = width();
    const QPixmap chevron =
        symbol(QStringLiteral("chevron.right"), tint, parts.chevron, QFont::Normal, devicePixelRatioF());
    right -= parts.chevron;
    painter.drawPixmap(QRectF(right, (h - parts.chevron) / 2, parts.chevron, parts.chevron), chevron,
                       QRectF(chevron.rect()));
    right -= defaultSpacing;
    painter.setPen(tint);
    painter.setFont(amountFont());
    painter.drawText(QRectF(right - parts.amount - 1, 0, parts.amount + 1, h), Qt::AlignRight | Qt::AlignVCenter,
                     amount_);

    paintFocusRing(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4);
}

// ---------------------------------------------------------------------------------------
// FindingList

namespace {

// measure() and paintEvent() both work with these values. A change made in only one of them would
// draw texts outside the heights that were measured for them.
constexpr double padding = RowStyle::padding;
constexpr double rowSpacing = 12;  // symbol, text column, chevron
constexpr double textSpacing = 5;  // title over detail

double findingSymbol() { return symbolSize(13); }

}  // namespace

FindingList::FindingList(QWidget* parent) : QWidget(parent) {
    // Without tracking, move events arrive only while a button is down, and the hover highlight
    // would not follow the mouse.
    setMouseTracking(true);
    // Focus comes by Tab and not by a click, so using the mouse doesn't take the focus from
    // another control.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Titles and details wrap, so a narrower list is a taller one, and the layout has to ask
    // heightForWidth().
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setAccessibleName(QStringLiteral("Findings"));
}

void FindingList::set(std::vector<Finding> findings) {
    // An unchanged list is left alone. The sheet passes its findings on at every refresh, and
    // going on here would drop the hover and a press that is still under way.
    if (findings == findings_) return;
    findings_ = std::move(findings);
    hover_.reset();
    pressed_.reset();
    // The current row is a position, not a finding. With four new rows, 4 is out of range and
    // cleared, while 1 is kept even if another finding now stands there.
    if (current_ && *current_ >= findings_.size()) current_.reset();
    geometry_ = Geometry{};
    relayout();
}

// Stacks the rows from the top and returns their positions without touching the cached geometry,
// so heightForWidth() can try other widths.
FindingList::Geometry FindingList::measure(double width) const {
    Geometry out;
    out.width = width;
    const QFontMetricsF title(Font::headline()), detail(Font::body());
    // Takes off the padding on both sides, the mark and the chevron, and a gap next to each. With
    // a padding of 12 and symbols of 16, a width of 600 leaves 600 - 24 - 32 - 24 = 520. The lower
    // bound of 1 keeps the wrapping rectangle valid in a very narrow list.
    const double textWidth = std::max(1.0, width - 2 * padding - 2 * findingSymbol() - 2 * rowSpacing);
    double y = lead;
    for (const Finding& finding : findings_) {
        // The huge height leaves the width as the only limit, so the result is the full height of
        // the wrapped text.
        const double titleHeight =
            title.boundingRect(QRectF(0, 0, textWidth, 1e6), Qt::TextWordWrap, qtext(finding.title)).height();
        const double detailHeight =
            finding.detail.empty()
                ? 0
                : detail.boundingRect(QRectF(0, 0, textWidth, 1e6), Qt::TextWordWrap, qtext(finding.detail)).height();
        // The gap counts only when there is a detail: a title of 16 with a detail of 32 gives 16 +
        // 5 + 32 = 53, and a title alone 16. The mark sets the minimum.
        const double content =
            std::max(findingSymbol(), titleHeight + (detailHeight > 0 ? textSpacing : 0) + detailHeight);
        const double height = std::ceil(content + 2 * padding);
        // The gap goes before each row but the first, so none is left over below the last one.
        if (!out.tops.empty()) y += rowGap;
        out.tops.push_back(y);
        out.heights.push_back(height);
        out.detailHeights.push_back(detailHeight);
        y += height;
    }
    out.total = findings_.empty() ? 0 : y;
    return out;
}

void FindingList::relayout() {
    // With no width yet nothing is measured; the methods that need the positions measure when the
    // cached width differs from the real one.
    if (width() > 0) geometry_ = measure(width());
    updateGeometry();
    update();
}

int FindingList::heightForWidth(int width) const {
    if (findings_.empty()) return 0;
    // The common case is answered from the cache. Another width is measured but not stored, since
    // the cached positions must go on matching the widget's real width.
    if (geometry_.width == width) return static_cast<int>(std::ceil(geometry_.total));
    return static_cast<int>(std::ceil(measure(width).total));
}

QSize FindingList::sizeHint() const {
    // Before the list has a size, a width of 600 stands in, because no height can be given without
    // one.
    const int width = this->width() > 0 ? this->width() : 600;
    return {width, heightForWidth(width)};
}

QRectF FindingList::rowRect(std::size_t row) const {
    if (row >= findings_.size()) return {};
    // The cache is brought up to date even from a const method: a caller may ask between a change
    // of width and the resize event.
    if (geometry_.width != width()) const_cast<FindingList*>(this)->geometry_ = measure(width());
    return {0, geometry_.tops[row], static_cast<double>(width()), geometry_.heights[row]};
}

std::optional<std::size_t> FindingList::rowAt(const QPointF& point) const {
    if (findings_.empty() || point.x() < 0 || point.x() >= width()) return std::nullopt;
    if (geometry_.width != width()) const_cast<FindingList*>(this)->geometry_ = measure(width());
    // Finds the first row that starts below the point; the one before it is the candidate. With
    // tops 9, 60 and 120 and heights of 45, y = 70 finds 120 and so row 1. y = 110 also leads to
    // row 1, but that ends at 105, so the result is none; y = 5 lies above the first row.
    const auto after = std::upper_bound(geometry_.tops.begin(), geometry_.tops.end(), point.y());
    if (after == geometry_.tops.begin()) return std::nullopt;
    const auto row = static_cast<std::size_t>(after - geometry_.tops.begin() - 1);
    // The gap between two rows responds to neither.
    if (point.y() >= geometry_.tops[row] + geometry_.heights[row]) return std::nullopt;
    return row;
}

void FindingList::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A change of height alone doesn't affect the wrapping. After a new width the parent layout is
    // told, since the needed height may differ.
    if (geometry_.width != width()) {
        geometry_ = measure(width());
        updateGeometry();
    }
}

void FindingList::paintEvent(QPaintEvent* event) {
    // Counts the rows drawn in this paint, and is 0 for an empty list.
    painted_ = 0;
    if (findings_.empty()) return;
    if (geometry_.width != width()) geometry_ = measure(width());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF exposed = event->rect();
    const double side = findingSymbol();
    const double textLeft = padding + side + rowSpacing;
    const double textWidth = std::max(1.0, width() - 2 * padding - 2 * side - 2 * rowSpacing);
    const QFont titleFont = Font::headline(), detailFont = Font::body();
    const double titleHeight = QFontMetricsF(titleFont).height();
    // Only the rows that meet the exposed rectangle are drawn.
    auto first = std::upper_bound(geometry_.tops.begin(), geometry_.tops.end(), exposed.top());
    // Starts with the last row that begins at or above the exposed top, so a row cut by that edge
    // is drawn as well.
    std::size_t row =
        first == geometry_.tops.begin() ? 0 : static_cast<std::size_t>(first - geometry_.tops.begin() - 1);
    for (; row < findings_.size() && geometry_.tops[row] < exposed.bottom(); ++row) {
        const Finding& finding = findings_[row];
        const QRectF box(0, geometry_.tops[row], width(), geometry_.heights[row]);
        ++painted_;
        // An empty optional compares unequal to every row, so no separate check for "none" is
        // needed.
        RowStyle::paint(painter, box, {pressed_ == row, hover_ == row});
        // The outline marks the current row only after focus came by keyboard; it is inset by half
        // a unit so that the one-unit line stays within the row.
        if (keyboardFocus_ && hasFocus() && current_ == row) {
            painter.setPen(QPen(Color::controlAccent.opacity(0.6), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), RowStyle::radius, RowStyle::radius);
        }
        const double top = box.top() + padding;
        const QPixmap mark = finding.error ? symbol(QStringLiteral("xmark.octagon.fill"), Color::failure.color(), side,
                                                    QFont::Normal, devicePixelRatioF())
                                           : symbol(QStringLiteral("exclamationmark.triangle.fill"),
                                                    Color::honey.color(), side, QFont::Normal, devicePixelRatioF());
        painter.drawPixmap(QRectF(padding, top, side, side), mark, QRectF(mark.rect()));

        const QString title = qtext(finding.title);
        painter.setFont(titleFont);
        painter.setPen(Color::titleInk.color());
        // Measured with the same font, width and wrapping as in measure(), so the detail below
        // starts where the row's height allowed for it.
        const QRectF titleBox = painter.boundingRect(QRectF(textLeft, top, textWidth, 1e6),
                                                     Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, title);
        painter.drawText(QRectF(textLeft, top, textWidth, std::max(titleHeight, titleBox.height())),
                         Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, title);
        if (!finding.detail.empty()) {
            painter.setFont(detailFont);
            painter.setPen(Color::bodyInk.color());
            painter.drawText(
                QRectF(textLeft, top + titleBox.height() + textSpacing, textWidth, geometry_.detailHeights[row] + 1),
                Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, qtext(finding.detail));
        }
        const QPixmap chevron =
            symbol(QStringLiteral("chevron.right"), Color::muted.color(), side, QFont::Normal, devicePixelRatioF());
        // The chevron is level with the mark at the top of the row, not centred, so it stays
        // beside the title when the text wraps.
        painter.drawPixmap(QRectF(width() - padding - side, top, side, side), chevron, QRectF(chevron.rect()));
    }
}

void FindingList::setHover(std::optional<std::size_t> row) {
    // Mouse moves within one row end here, which saves a repaint for each of them.
    if (row == hover_) return;
    hover_ = row;
    setCursor(row ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

void FindingList::mouseMoveEvent(QMouseEvent* event) {
    setHover(rowAt(event->position()));
    QWidget::mouseMoveEvent(event);
}

void FindingList::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // A press in a gap stores no row, so the release that follows chooses nothing.
    pressed_ = rowAt(event->position());
    update();
}

void FindingList::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mouseReleaseEvent(event);
    // The press is taken out and cleared whatever the release hits, so the pressed look ends even
    // when the mouse was dragged away. A press on row 2 released on row 3 chooses neither.
    const std::optional<std::size_t> pressed = pressed_;
    pressed_.reset();
    update();
    // A click is a press and a release on the same row.
    if (pressed && rowAt(event->position()) == pressed && *pressed < findings_.size()) {
        // A copy, because a slot may cause set() to replace findings_ while the signal is still
        // being handled.
        const Finding finding = findings_[*pressed];
        emit chosen(finding);
    }
}

void FindingList::leaveEvent(QEvent* event) {
    setHover(std::nullopt);
    QWidget::leaveEvent(event);
}

void FindingList::keyPressEvent(QKeyEvent* event) {
    if (findings_.empty()) return QWidget::keyPressEvent(event);
    // Safe from wrapping below zero, since an empty list has already returned.
    const std::size_t last = findings_.size() - 1;
    switch (event->key()) {
    // With no current row, either arrow key starts at the first one. The ends don't wrap around:
    // Up from row 0 stays at 0, and with three rows Down from row 2 gives min(3, 2) = 2.
    case Qt::Key_Up: current_ = current_ && *current_ > 0 ? *current_ - 1 : 0; break;
    case Qt::Key_Down: current_ = current_ ? std::min(*current_ + 1, last) : 0; break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        // With no current row these keys do nothing, but they still aren't passed on to the base
        // class.
        if (current_) {
            const Finding finding = findings_[*current_];
            emit chosen(finding);
        }
        return;
    default: return QWidget::keyPressEvent(event);
    }
    update();
}

void FindingList::focusInEvent(QFocusEvent* event) {
    QWidget::focusInEvent(event);
    keyboardFocus_ = keyboardReason(event->reason());
    // Arriving by keyboard selects the first row when none is current, so the outline and the
    // Return key have a row to work on at once.
    if (keyboardFocus_ && !current_ && !findings_.empty()) current_ = 0;
    update();
}

void FindingList::focusOutEvent(QFocusEvent* event) {
    QWidget::focusOutEvent(event);
    // Only the outline goes; current_ is kept, so coming back by keyboard continues at the same
    // row.
    keyboardFocus_ = false;
    update();
}
