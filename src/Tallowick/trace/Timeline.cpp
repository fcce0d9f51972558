#include "trace/Timeline.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <cmath>

#include "TraceCore/Insights.hpp"
#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/PlainButton.hpp"
#include "look/PlainText.hpp"
#include "look/PressableAccessible.hpp"
#include "look/Rule.hpp"
#include "look/SoftButton.hpp"
#include "look/Symbols.hpp"
#include "shell/Refresh.hpp"
#include "shell/Session.hpp"
#include "trace/Inspector.hpp"
#include "trace/PathView.hpp"
#include "trace/RouteHeader.hpp"
#include "trace/Waterfall.hpp"

using TraceCore::CriticalPath;
using TraceCore::Step;
using TraceCore::Trace;

namespace {

constexpr double tabHeight = 44;
constexpr double barBottom = 1;

}  // namespace

// One tab of the bar: a symbol and a title, underlined while its mode is shown.
class Timeline::Tab : public PlainButton {
    Q_OBJECT
public:
    Tab(const QString& title, const QString& symbolName, QWidget* parent) : PlainButton(title, Color::muted, parent) {
        setSymbol(symbolName, symbolSize(13), QFont::Medium);
        setLabelFont(Font::system(13, QFont::DemiBold));
        setSpacing(7);
        setCheckable(true);
        setAccessibleName(title);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    void setSelected(bool selected) {
        setChecked(selected);
        setInk(selected ? Color::controlAccent : Color::muted);
    }

    QSize sizeHint() const override {
        const QSize natural = PlainButton::sizeHint();
        return {natural.width(), static_cast<int>(tabHeight + barBottom)};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QColor colour = ink().color();
        const double side = symbolSize(13);
        const QPixmap image = symbol(symbolName(), colour, side, QFont::Medium, devicePixelRatioF());
        painter.drawPixmap(QRectF(0, (tabHeight - side) / 2, side, side), image, QRectF(image.rect()));
        painter.setFont(labelFont());
        painter.setPen(colour);
        const double x = side + 7;
        painter.drawText(QRectF(x, 0, width() - x, tabHeight), Qt::AlignLeft | Qt::AlignVCenter, label());
        if (isChecked()) {
            // A capsule along the bottom edge, moved down one point onto the bar's inset.
            QPainterPath capsule;
            capsule.addRoundedRect(QRectF(0, tabHeight - 2 + 1, width(), 2), 1, 1);
            painter.fillPath(capsule, Color::controlAccent.color());
        }
        paintFocusRing(painter, QRectF(0.5, 8.5, width() - 1, tabHeight - 17), 4);
    }
};

namespace {

// The three tabs side by side, a page tab list for assistive technology.
class TabBar : public QWidget {
    Q_OBJECT
public:
    using QWidget::QWidget;
};

// A tab for assistive technology: a page tab, selected while its page is shown (a
// checkable button would be read out as a check box).
class TabAccessible : public PressableAccessible {
public:
    explicit TabAccessible(PlainButton* tab) : PressableAccessible(tab, QAccessible::PageTab) {}

    PlainButton* tab() const { return static_cast<PlainButton*>(widget()); }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return tab()->label();
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.checkable = false;
        state.checked = false;
        state.selectable = true;
        state.selected = tab()->isChecked();
        return state;
    }
};

}  // namespace

void Timeline::installAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory([](const QString&, QObject* object) -> QAccessibleInterface* {
            if (auto* tab = qobject_cast<Tab*>(object)) return new TabAccessible(tab);
            if (auto* bar = qobject_cast<TabBar*>(object)) {
                auto* list = new QAccessibleWidget(bar, QAccessible::PageTabList, QStringLiteral("Views"));
                return list;
            }
            return nullptr;
        });
        return true;
    }();
    (void)installed;
}

Timeline::Timeline(Session& session, Trace trace, QWidget* parent)
    : QWidget(parent), session_(session), trace_(std::move(trace)), seenFocus_(session.focusID()) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    header_ = new RouteHeader(trace_, this);
    stack->addWidget(header_);

    installAccessibility();
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(25, 0, 25, 0);
    row->setSpacing(16);
    auto* tabBar = new TabBar(bar);
    auto* tabRow = new QHBoxLayout(tabBar);
    tabRow->setContentsMargins(0, 0, 0, 0);
    tabRow->setSpacing(16);
    row->addWidget(tabBar, 0, Qt::AlignVCenter);
    const struct {
        Mode mode;
        const char* title;
        const char* symbol;
    } tabs[] = {{Mode::waterfall, "Waterfall", "chart.bar.xaxis"},
                {Mode::ranking, "Self time", "list.number"},
                {Mode::path, "Critical path", "point.topleft.down.to.point.bottomright.curvepath"}};
    for (const auto& entry : tabs) {
        auto* tab = new Tab(QString::fromLatin1(entry.title), QString::fromLatin1(entry.symbol), tabBar);
        tabs_[static_cast<int>(entry.mode)] = tab;
        connect(tab, &QAbstractButton::clicked, this, [this, mode = entry.mode] { select(mode); });
        tabRow->addWidget(tab, 0, Qt::AlignVCenter);
    }
    tabs_[static_cast<int>(Mode::ranking)]->setHelp(
        QStringLiteral("Rank operations by time outside their recorded children."));
    row->addStretch(1);

    findings_ = new PlainButton(QString(), Color::honey, bar);
    findings_->setObjectName(QStringLiteral("findings"));
    findings_->setSymbol(QStringLiteral("exclamationmark.triangle"), symbolSize(13));
    findings_->setLabelFont(Font::system(13, QFont::Medium));
    findings_->setHelp(QStringLiteral("Inspect findings"));
    connect(findings_, &QAbstractButton::clicked, this, [this] {
        const std::string id = trace_.id();
        session_.setSelection(id);
        session_.setSelectedIssuesOnly(true);
        session_.setPage(Page::issues);
    });
    row->addWidget(findings_, 0, Qt::AlignVCenter);

    pin_ = new PlainButton(QString(), Color::bodyInk, bar);
    pin_->setObjectName(QStringLiteral("pin"));
    pin_->setHelp(QStringLiteral("Pin or unpin the comparison baseline"));
    pin_->setAccessibleName(QStringLiteral("Pin or unpin the comparison baseline"));
    connect(pin_, &QAbstractButton::clicked, this, [this] {
        const auto& baseline = session_.baseline();
        if (baseline && baseline->id() == trace_.id()) session_.setBaseline(std::nullopt);
        else session_.setBaseline(trace_);
    });
    row->addWidget(pin_, 0, Qt::AlignVCenter);

    scope_ = new PlainButton(QString(), Color::ocean, bar);
    scope_->setObjectName(QStringLiteral("scope"));
    scope_->setSymbol(QStringLiteral("scope"), symbolSize(13));
    connect(scope_, &QAbstractButton::clicked, this, &Timeline::jumpToLargest);
    row->addWidget(scope_, 0, Qt::AlignVCenter);

    investigate_ = new SoftButton(QStringLiteral("Investigate"), false, Color::ocean, bar);
    investigate_->setObjectName(QStringLiteral("investigate"));
    investigate_->setSymbol(QStringLiteral("waveform.path.ecg"));
    PlainText::help(*investigate_, QStringLiteral("Investigate this request (%1)")
                                       .arg(QKeySequence(Qt::CTRL | Qt::Key_I).toString(QKeySequence::NativeText)));
    connect(investigate_, &QAbstractButton::clicked, this, [this] { session_.setInvestigating(trace_); });
    row->addWidget(investigate_, 0, Qt::AlignVCenter);
    stack->addWidget(bar);
    stack->addWidget(new Rule(this));

    stack_ = new QStackedWidget(this);
    const Step first = active();
    waterfall_ = new Waterfall(
        trace_, std::string(first.id()), false, &reader_, [this](const std::string& span) { choose(span); }, stack_);
    stack_->addWidget(waterfall_);
    stack->addWidget(stack_, 1);

    inspector_ = new Inspector(session_, first, trace_.root(), first.id() == trace_.hotspot().id(), this);
    stack->addWidget(inspector_);

    // One refresh per turn of the event loop, however many changes a burst brings.
    new Refresh(session_, this, [this] { refresh(); });
    refresh();
}

Timeline::~Timeline() {
    // The content views outlive this body (children go with the base class), the reader
    // does not: they let go of it now.
    waterfall_->setReader(nullptr);
    if (pathView_) pathView_->table()->setReader(nullptr);
}

void Timeline::setTrace(Trace trace) {
    const bool other = trace.id() != trace_.id();
    trace_ = std::move(trace);
    if (other) startOver();
    refresh();
}

void Timeline::startOver() {
    chosen_.reset();
    mode_ = Mode::waterfall;
    seenFocus_ = session_.focusID();
    // The critical-path tab is built again when it is next chosen, from its top.
    if (pathView_) {
        pathView_->table()->setReader(nullptr);
        delete pathView_;
        pathView_ = nullptr;
    }
}

QWidget* Timeline::content() const { return stack_->currentWidget(); }

Step Timeline::active(const Trace& trace, Mode mode, const std::optional<std::string>& chosen,
                      const std::optional<std::string>& target) {
    if (mode != Mode::path) return active(trace, nullptr, mode, chosen, target);
    const CriticalPath path(trace);
    return active(trace, &path, mode, chosen, target);
}

Step Timeline::active(const Trace& trace, const CriticalPath* path, Mode mode, const std::optional<std::string>& chosen,
                      const std::optional<std::string>& target) {
    // The chosen span wins over the target even when it names no step here; no further fallback.
    const std::optional<std::string>& wanted = chosen ? chosen : target;
    if (mode == Mode::path && path) {
        if (wanted)
            for (const CriticalPath::Entry& entry : path->entries())
                if (entry.id() == *wanted) return entry.step;
        if (const CriticalPath::Entry* dominant = path->dominant()) return dominant->step;
        return trace.hotspot();
    }
    if (wanted)
        for (const Step& step : trace.steps())
            if (step.id() == *wanted) return step;
    return trace.hotspot();
}

Step Timeline::active() const { return active(trace_, mode_, chosen_, session_.targetSpan()); }

void Timeline::refresh() {
    // A focus request: a new focusID since the last look.
    if (session_.focusID() != seenFocus_) {
        seenFocus_ = session_.focusID();
        if (const std::optional<std::string> target = session_.targetSpan()) {
            chosen_ = target;
            mode_ = Mode::waterfall;
            QPointer<Timeline> alive(this);
            QMetaObject::invokeMethod(
                this,
                [alive, id = *target] {
                    if (alive) alive->reader_.scrollTo(id, ScrollAnchor::centre);
                },
                Qt::QueuedConnection);
        }
    }

    std::optional<CriticalPath> path;
    if (mode_ == Mode::path) path.emplace(trace_);
    const Step step = active(trace_, path ? &*path : nullptr, mode_, chosen_, session_.targetSpan());
    const std::string selected(step.id());

    header_->setTrace(trace_);
    for (int i = 0; i < 3; ++i) static_cast<Tab*>(tabs_[i])->setSelected(static_cast<int>(mode_) == i);

    const std::size_t count = trace_.findings(static_cast<double>(session_.budget())).size();
    findings_->setVisible(count > 0);
    findings_->setLabel(QString::number(count));
    findings_->setInk(trace_.failed() ? Color::failure : Color::honey);
    findings_->setAccessibleName(QStringLiteral("Inspect findings"));

    const bool pinned = session_.baseline() && session_.baseline()->id() == trace_.id();
    pin_->setSymbol(pinned ? QStringLiteral("pin.fill") : QStringLiteral("pin"), symbolSize(13));
    pin_->setInk(pinned ? Color::honey : Color::bodyInk);

    if (mode_ == Mode::path) {
        const CriticalPath::Entry* dominant = path->dominant();
        scope_->setInk(dominant ? spanTint(dominant->step.span()) : Color::ocean);
        scope_->setAccessibleName(QStringLiteral("Largest path contribution"));
        scope_->setHelp(QStringLiteral("Jump to the largest path contribution"));
    } else {
        scope_->setInk(spanTint(trace_.hotspot().span()));
        scope_->setAccessibleName(QStringLiteral("Largest self time"));
        scope_->setHelp(QStringLiteral("Jump to the largest self time"));
    }

    if (mode_ == Mode::path) {
        if (!pathView_) {
            pathView_ = new PathView(
                trace_, *path, selected, &reader_, [this](const std::string& span) { choose(span); }, stack_);
            stack_->addWidget(pathView_);
        } else {
            pathView_->set(trace_, *path, selected);
        }
        reader_.attach(pathView_->table());
        stack_->setCurrentWidget(pathView_);
    } else {
        if (!waterfall_->trace() || !waterfall_->trace()->sameBuild(trace_)) waterfall_->setTrace(trace_);
        // The selection first: switching between the two tabs centres the active row.
        waterfall_->setSelected(selected);
        waterfall_->setRanking(mode_ == Mode::ranking);
        reader_.attach(waterfall_);
        stack_->setCurrentWidget(waterfall_);
    }

    inspector_->set(step, trace_.root(), step.id() == trace_.hotspot().id());
}

void Timeline::choose(const std::string& span) {
    chosen_ = span;
    refresh();
}

void Timeline::select(Mode mode) {
    mode_ = mode;
    refresh();
}

void Timeline::jumpToLargest() {
    std::string target(trace_.hotspot().id());
    if (mode_ == Mode::path) {
        const CriticalPath path(trace_);
        if (const CriticalPath::Entry* dominant = path.dominant()) target = std::string(dominant->id());
    }
    chosen_ = target;
    refresh();
    reader_.scrollTo(target, ScrollAnchor::centre);
}

void Timeline::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Color::desk.color());
}

#include "Timeline.moc"
