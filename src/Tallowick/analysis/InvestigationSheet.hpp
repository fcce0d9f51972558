#pragma once
// The investigation sheet: one trace summed up on one scrolling page. How long it took
// against earlier runs of its route, its query and HTTP counts, the operation holding most
// of the estimated critical path with the suggested check, the optional on-device
// explanation, the Git revisions at capture with a shortcut to comparing against the
// previous revision, and the trace's findings. The diagnosis is the core's Investigation,
// built again from the session on every refresh; the sheet only lays it out.
//
// The main window shows it in a window-modal dialog while Session::investigating() holds a
// trace. Every way out goes through dismiss(), which clears that member; a window that
// closes the dialog by other means calls dismiss() too. When the sheet leaves the screen it
// cancels its explanation request.
//
// Whether the model can answer is what its last look found, so a refresh never waits on
// it: the sheet looks when it comes on screen and every few seconds while it stays there,
// and redraws the explanation with each answer; each request looks afresh as well.
#include <QString>
#include <QWidget>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TraceCore/CriticalPath.hpp"
#include "TraceCore/Insights.hpp"
#include "TraceCore/Investigation.hpp"
#include "TraceCore/Trace.hpp"
#include "analysis/Metric.hpp"
#include "look/Color.hpp"
#include "look/InkLabel.hpp"
#include "look/PaintedButton.hpp"
#include "look/PlainButton.hpp"
#include "look/SoftButton.hpp"
#include "look/SymbolView.hpp"
#include "platform/LanguageModel.hpp"

class ContributionBar;
class ExplanationTask;
class InkLabel;
class Paragraph;
class PlainButton;
class QHBoxLayout;
class QScrollArea;
class RevisionList;
class Session;
class Spinner;
class SymbolView;
class QTimer;

// The dominant operation of the path: the kind's symbol, the span's name (shortened in the
// middle) and application, then its time on the path and its share of the response, which
// are never shortened. A button without chrome, all of it clickable.
class OperationRow : public PaintedButton {
    Q_OBJECT
public:
    explicit OperationRow(QWidget* parent = nullptr);

    void set(const TraceCore::Span& span, QString amount);
    QString name() const { return name_; }
    QString app() const { return app_; }
    QString amount() const { return amount_; }
    // What is shown of the name at the current width.
    QString shownName() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    struct Layout {
        double symbol, name, app, amount, chevron;  // widths
        QString shownName, shownApp;
    };
    Layout layout(double width) const;

    TraceCore::Kind kind_ = TraceCore::Kind::request;
    std::optional<TraceCore::Span> span_;
    QString name_;
    QString app_;
    QString amount_;
};

// The findings as clickable rows: a warning or failure symbol, the title over the wrapped
// detail, and a chevron. Rows are measured for the offered width and only the rows in view
// are painted, so a trace with thousands of findings costs no widgets.
class FindingList : public QWidget {
    Q_OBJECT
public:
    explicit FindingList(QWidget* parent = nullptr);

    // Lays the rows out again only when the findings differ from the ones shown.
    void set(std::vector<TraceCore::Finding> findings);
    const std::vector<TraceCore::Finding>& findings() const noexcept { return findings_; }

    // Rows in widget coordinates at the current width, and the row under a point.
    QRectF rowRect(std::size_t row) const;
    std::optional<std::size_t> rowAt(const QPointF& point) const;
    std::optional<std::size_t> hovered() const noexcept { return hover_; }
    // The rows drawn by the last paint (tests check that only the visible ones are).
    std::size_t paintedRows() const noexcept { return painted_; }

    static constexpr double rowGap = 1;
    // Space above the first row: the list sits 9 pt under the text before it.
    static constexpr double lead = 9;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return {0, 0}; }

signals:
    void chosen(const TraceCore::Finding& finding);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Tops and heights of the rows for one width.
    struct Geometry {
        double width = -1;
        std::vector<double> tops;
        std::vector<double> heights;
        std::vector<double> detailHeights;
        double total = 0;
    };
    Geometry measure(double width) const;
    void relayout();
    void setHover(std::optional<std::size_t> row);

    std::vector<TraceCore::Finding> findings_;
    Geometry geometry_;
    std::optional<std::size_t> hover_;
    std::optional<std::size_t> pressed_;
    std::optional<std::size_t> current_;  // keyboard position
    bool keyboardFocus_ = false;
    mutable std::size_t painted_ = 0;
};

class InvestigationSheet : public QWidget {
    Q_OBJECT
public:
    // The system's language model.
    InvestigationSheet(Session& session, TraceCore::Trace trace, QWidget* parent = nullptr);
    InvestigationSheet(Session& session, TraceCore::Trace trace, std::shared_ptr<LanguageModel> model,
                       QWidget* parent = nullptr);
    ~InvestigationSheet() override;

    static constexpr int sheetWidth = 650;
    static constexpr int sheetHeight = 540;
    // How often an open sheet looks at the model again, in milliseconds.
    static constexpr int lookInterval = 5000;

    // A copy taken at creation: spans arriving later for the same trace do not change it.
    const TraceCore::Trace& trace() const noexcept { return trace_; }
    // The diagnosis shown, as of the last refresh.
    const TraceCore::Investigation& investigation() const noexcept { return *investigation_; }

    // The explanation's state.
    bool running() const noexcept { return running_; }
    const QString& explanation() const noexcept { return explanation_; }
    const std::optional<QString>& failure() const noexcept { return failure_; }
    // The last request started; kept after it is cancelled.
    std::shared_ptr<const ExplanationTask> job() const noexcept { return job_; }

    // Ends the presentation: emits dismissed(), then clears Session::investigating().
    void dismiss();
    // Re-reads the session and the model. Session changes schedule one refresh per turn of
    // the event loop.
    void refresh();

    // Parts, for the window and for tests.
    SoftButton* doneButton() const noexcept { return done_; }
    InkLabel* routeLabel() const noexcept { return route_; }
    // The metric cells shown, in order: title and value.
    struct Metric {
        QString title;
        QString value;
        QColor colour;
    };
    std::vector<Metric> metrics() const;
    QWidget* partialNotice() const noexcept { return partial_; }
    QWidget* panel() const noexcept { return panel_; }
    ContributionBar* contributionBar() const noexcept { return bar_; }
    OperationRow* operationRow() const noexcept { return operation_; }
    Paragraph* adviceText() const noexcept { return advice_; }
    PlainButton* sourceLink() const noexcept { return sourceLink_; }
    Spinner* spinner() const noexcept { return spinner_; }
    SoftButton* cancelButton() const noexcept { return cancel_; }
    SoftButton* explainButton() const noexcept { return explain_; }
    Paragraph* explanationText() const noexcept { return explanationText_; }
    InkLabel* note() const noexcept { return note_; }
    QWidget* revisions() const noexcept { return revisions_; }
    RevisionList* revisionList() const noexcept { return revisionList_; }
    SoftButton* compareButton() const noexcept { return compare_; }
    InkLabel* findingsHeading() const noexcept { return findingsHeading_; }
    InkLabel* emptyNote() const noexcept { return empty_; }
    FindingList* findingList() const noexcept { return findings_; }
    QScrollArea* scrollArea() const noexcept { return scroll_; }
    // Runs while the sheet is on screen.
    QTimer* lookTimer() const noexcept { return lookTimer_; }

signals:
    void dismissed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class MetricCell;

    QWidget* buildHeader();
    QWidget* buildPanel();
    QWidget* modelView();
    void refreshExplanation();
    void lookAtModel();
    void showDominant();
    void openSource();
    void compareWithPrevious();
    void explain();
    void cancelExplanation();
    void finish(std::optional<QString> reply);

    Session& session_;
    TraceCore::Trace trace_;
    std::shared_ptr<LanguageModel> model_;
    std::optional<TraceCore::Investigation> investigation_;

    bool running_ = false;
    QString explanation_;
    std::optional<QString> failure_;
    std::shared_ptr<ExplanationTask> job_;

    SoftButton* done_ = nullptr;
    InkLabel* route_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    std::vector<MetricCell*> cells_;
    QWidget* partial_ = nullptr;
    QWidget* panel_ = nullptr;
    ContributionBar* bar_ = nullptr;
    OperationRow* operation_ = nullptr;
    Paragraph* advice_ = nullptr;
    PlainButton* sourceLink_ = nullptr;
    Spinner* spinner_ = nullptr;
    SoftButton* cancel_ = nullptr;
    SoftButton* explain_ = nullptr;
    Paragraph* explanationText_ = nullptr;
    InkLabel* note_ = nullptr;
    QWidget* revisions_ = nullptr;
    RevisionList* revisionList_ = nullptr;
    SoftButton* compare_ = nullptr;
    InkLabel* findingsHeading_ = nullptr;
    InkLabel* empty_ = nullptr;
    FindingList* findings_ = nullptr;
    QTimer* lookTimer_ = nullptr;
};
