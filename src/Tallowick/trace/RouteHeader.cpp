/*
 * Sums up one trace in a header: method, route, revision and status in the first row, facts in the
 * second, duration and scope at the right. The constructor builds all the widgets once, mostly
 * empty, and apply() fills them from trace_, hiding those the root span has no value for.
 * setTrace() stores a trace and calls apply() again only when its build differs. The static
 * functions at the end turn plain values into texts and hold no state.
 */
#include "trace/RouteHeader.hpp"

#include <QDateTime>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>
#include <cmath>

#include "TraceCore/Text.hpp"
#include "look/Color.hpp"
#include "look/Dot.hpp"
#include "look/Font.hpp"
#include "look/InkLabel.hpp"
#include "look/MethodLabel.hpp"
#include "look/PlainText.hpp"
#include "look/SymbolView.hpp"
#include "look/Symbols.hpp"
#include "shell/Presentation.hpp"
#include "trace/Revisions.hpp"

using TraceCore::Span;
using TraceCore::Trace;

namespace {

QFont factsFont() { return Font::system(12, QFont::Medium); }

// The fixed policy keeps a fact at the width of its text. The constructor loosens it for apps_
// alone, which makes the application chain the part of the row that elides when space runs short.
InkLabel* fact(const QString& name, QWidget* parent, const QFont& font) {
    auto* label = new InkLabel(QString(), parent);
    label->setObjectName(name);
    label->setFont(font);
    label->setInk(Color::muted);
    label->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    return label;
}

// A time format without its time-zone fields (and brackets they leave empty).
QString withoutZone(const QString& format) {
    // Drops each unquoted t and copies the rest: "h:mm:ss AP t" becomes "h:mm:ss AP", and
    // "HH:mm:ss (tttt)" first becomes "HH:mm:ss ()" and then "HH:mm:ss". The final simplified()
    // removes the space left behind.
    QString out;
    bool quoted = false;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format[i];
        // Quoted literals keep their letters, so a t in a word such as 'at' survives. The quotes
        // are copied too, because QLocale still needs them, and a doubled quote toggles twice and
        // leaves the state unchanged.
        if (c == QLatin1Char('\'')) quoted = !quoted;
        if (!quoted && c == QLatin1Char('t')) continue;
        out += c;
    }
    out.remove(QStringLiteral("()"));
    return out.simplified();
}

}  // namespace

// The duration line: a large number and a smaller unit on one baseline.
class RouteHeader::Duration : public QWidget {
public:
    explicit Duration(QWidget* parent) : QWidget(parent) {
        setObjectName(QStringLiteral("duration"));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

    // Both calls are needed: updateGeometry() makes the layout ask for the new size, and update()
    // repaints when the new text happens to be just as wide and no resize follows.
    void set(const std::pair<QString, QString>& parts) {
        parts_ = parts;
        setAccessibleName(parts.first + QLatin1Char(' ') + parts.second);
        updateGeometry();
        update();
    }
    const std::pair<QString, QString>& parts() const noexcept { return parts_; }

    // Ascent and descent are maximised separately because the two fonts share a baseline. The
    // width is rounded up with one pixel to spare: 61.3 for the number, 4 for the gap and 17.5 for
    // the unit give 82.8, hence 84.
    QSize sizeHint() const override {
        const QFontMetricsF number(numberFont()), unit(unitFont());
        const double width = number.horizontalAdvance(parts_.first) + spacing + unit.horizontalAdvance(parts_.second);
        const double ascent = std::max(number.ascent(), unit.ascent());
        const double descent = std::max(number.descent(), unit.descent());
        return {static_cast<int>(std::ceil(width)) + 1, static_cast<int>(std::ceil(ascent + descent))};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    // Places the texts from the right edge, so spare width falls on the left. At a width of 84, a
    // unit of 17.5 starts at 66.5 and a number of 61.3 starts at 1.2. Fonts and spacing must stay
    // the same as in sizeHint(), or the number could be cut off.
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        const QFontMetricsF number(numberFont()), unit(unitFont());
        const double baseline = std::max(number.ascent(), unit.ascent());
        const double unitWidth = unit.horizontalAdvance(parts_.second);
        const double right = width();
        painter.setFont(unitFont());
        painter.setPen(Color::muted.color());
        painter.drawText(QPointF(right - unitWidth, baseline), parts_.second);
        painter.setFont(numberFont());
        painter.setPen(palette().color(QPalette::WindowText));
        painter.drawText(QPointF(right - unitWidth - spacing - number.horizontalAdvance(parts_.first), baseline),
                         parts_.first);
    }

private:
    static constexpr double spacing = 4;
    static QFont numberFont() { return tracked(Font::digits(32, QFont::DemiBold), -0.8); }
    static QFont unitFont() { return Font::system(17, QFont::Medium); }

    std::pair<QString, QString> parts_;
};

RouteHeader::RouteHeader(Trace trace, QWidget* parent) : QWidget(parent), trace_(std::move(trace)) {
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(26, 18, 26, 10);
    outer->setSpacing(16);

    auto* left = new QVBoxLayout;
    left->setSpacing(10);
    outer->addLayout(left, 1);

    // Identity row.
    auto* identity = new QHBoxLayout;
    identity->setSpacing(11);
    method_ = new MethodLabel(trace_.root(), true, this);
    identity->addWidget(method_, 0, Qt::AlignVCenter);
    route_ = new InkLabel(QString(), this);
    route_->setObjectName(QStringLiteral("route"));
    route_->setFont(tracked(Font::system(26, QFont::DemiBold), -0.5));
    route_->setElide(Qt::ElideMiddle);
    route_->setSelectable(true);
    route_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    identity->addWidget(route_, 0, Qt::AlignVCenter);
    revision_ = new RevisionLabel(trace_, this);
    identity->addWidget(revision_, 0, Qt::AlignVCenter);
    // Icon and text share one container, so that apply() can show or hide the badge with a single
    // call and give it one accessible name.
    status_ = new QWidget(this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    auto* badge = new QHBoxLayout(status_);
    badge->setContentsMargins(0, 0, 0, 0);
    badge->setSpacing(4);
    statusIcon_ = new SymbolView(QString(), Color::good, symbolSize(12), QFont::Medium, status_);
    badge->addWidget(statusIcon_);
    statusText_ = new InkLabel(QString(), status_);
    statusText_->setFont(Font::system(12, QFont::Medium));
    badge->addWidget(statusText_);
    identity->addWidget(status_, 0, Qt::AlignVCenter);
    // The stretch takes the spare width, which keeps the revision and the status next to the route
    // instead of spread across the row.
    identity->addStretch(1);
    left->addLayout(identity);

    // Facts row.
    auto* facts = new QHBoxLayout;
    facts->setSpacing(10);
    const QFont font = factsFont();
    auto* appsIcon = new SymbolView(QStringLiteral("square.stack.3d.up"), Color::muted, symbolSize(12), QFont::Medium,
                                    this);
    auto* appsBox = new QHBoxLayout;
    appsBox->setSpacing(4);
    appsBox->addWidget(appsIcon);
    apps_ = fact(QStringLiteral("apps"), this, font);
    apps_->setElide(Qt::ElideMiddle);
    apps_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    appsBox->addWidget(apps_, 1);
    facts->addLayout(appsBox, 0);
    facts->addWidget(new Dot(Color::muted, 3, this));
    memory_ = fact(QStringLiteral("memory"), this, font);
    memory_->setHelp(QStringLiteral("Peak PHP memory"));
    facts->addWidget(memory_);
    memoryDot_ = new Dot(Color::muted, 3, this);
    facts->addWidget(memoryDot_);
    count_ = fact(QStringLiteral("count"), this, font);
    facts->addWidget(count_);
    facts->addWidget(new Dot(Color::muted, 3, this));
    clock_ = fact(QStringLiteral("clock"), this, Font::digits(12, QFont::Medium));
    facts->addWidget(clock_);
    facts->addStretch(1);
    left->addLayout(facts);

    // Duration column: keeps its natural size; the left column gives way first.
    auto* right = new QVBoxLayout;
    right->setSpacing(3);
    duration_ = new Duration(this);
    right->addWidget(duration_, 0, Qt::AlignRight);
    note_ = new InkLabel(QString(), this);
    note_->setObjectName(QStringLiteral("scope"));
    note_->setFont(Font::system(12, QFont::Medium));
    note_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    note_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    right->addWidget(note_, 0, Qt::AlignRight);
    outer->addLayout(right, 0);

    // Has to come last, as apply() writes to widgets of both columns.
    apply();
}

void RouteHeader::setTrace(Trace trace) {
    if (trace.sameBuild(trace_)) return;
    trace_ = std::move(trace);
    apply();
}

// Rewrites every part from trace_, without checking what changed. root refers into trace_, so
// trace_ must not be replaced before this function ends.
void RouteHeader::apply() {
    const Span& root = trace_.root();
    method_->setSpan(root);
    route_->setFullText(qtext(spanPath(root)));
    route_->setHelp(qtext(root.name));
    revision_->setTrace(trace_);

    if (const auto status = badge(root)) {
        statusIcon_->setSymbol(status->symbol);
        statusIcon_->setInk(status->ink);
        statusText_->setFullText(status->text);
        statusText_->setInk(status->ink);
        status_->setAccessibleName(status->text);
        status_->show();
    } else {
        status_->hide();
    }

    QStringList names, isolatedNames;
    for (const std::string& app : trace_.apps()) {
        names << qtext(app);
        isolatedNames << senderText(app);
    }
    // Each name isolated, so that an override inside one cannot turn the rest around.
    apps_->setFullText(isolatedNames.join(QStringLiteral("  →  ")));
    apps_->setHelp(names.join(QStringLiteral(" → ")));
    // The dot after the memory figure goes with it, so no two separators meet. The label's old
    // text stays while it is hidden, so readers have to check its visibility first.
    memory_->setVisible(root.extra().memory.has_value());
    memoryDot_->setVisible(root.extra().memory.has_value());
    if (root.extra().memory) memory_->setFullText(memoryText(*root.extra().memory));
    count_->setFullText(countText(trace_.steps().size()));
    clock_->setFullText(clockText(root.start));

    duration_->set(durationParts(root.duration));
    const QString note = scopeNote(trace_);
    note_->setFullText(note);
    note_->setInk(trace_.incomplete() ? Color::honey : Color::muted);
    updateGeometry();
}

// Reads the labels rather than the trace, so it reports what apply() last set: seven entries with
// memory, five without.
QStringList RouteHeader::facts() const {
    QStringList shown{apps_->fullText(), QStringLiteral("·")};
    // isHidden() reflects the setVisible() call in apply(). isVisible() would also be false while
    // the header's window is not yet shown.
    if (!memory_->isHidden()) shown << memory_->fullText() << QStringLiteral("·");
    shown << count_->fullText() << QStringLiteral("·") << clock_->fullText();
    return shown;
}

// Without a status there is no badge, even for a failed root. With one, root.failed() and not the
// number picks the failure look. Only a successful 200 gets a word: 204 reads "204".
std::optional<RouteHeader::Badge> RouteHeader::badge(const Span& root) {
    if (!root.status) return std::nullopt;
    const std::int64_t status = *root.status;
    if (root.failed())
        return Badge{QStringLiteral("exclamationmark.circle.fill"), QString::number(status), Color::failure};
    return Badge{QStringLiteral("checkmark.circle.fill"),
                 status == 200 ? QStringLiteral("200 OK") : QString::number(status), Color::good};
}

// A megabyte here is 1024 × 1024 bytes, so 13107200 bytes come to 12.5.
QString RouteHeader::memoryText(std::int64_t bytes) {
    return qtext(TraceCore::Text::fixed(static_cast<double>(bytes) / 1048576.0, 1)) + QStringLiteral(" MB");
}

QString RouteHeader::countText(std::size_t steps) {
    return QString::number(steps) + (steps == 1 ? QStringLiteral(" span") : QStringLiteral(" spans"));
}

QString RouteHeader::clockText(double start, const QLocale& locale) {
    // Microseconds become milliseconds, rounded down so that a second never shows early: 1999999
    // gives 1999, still in second 1. floor() also rounds down before 1970, where the cast alone
    // would turn -1.5 into -1 instead of -2.
    const auto ms = static_cast<qint64>(std::floor(start / 1000.0));
    const QTime time = QDateTime::fromMSecsSinceEpoch(ms).time();
    // A QTime carries no time zone, so the zone fields of the long format are taken out before it
    // is used.
    return locale.toString(time, withoutZone(locale.timeFormat(QLocale::LongFormat)));
}

// Splits at the first space, so a text like "12.4 ms" yields "12.4" and "ms". A text without a
// space becomes the number, with an empty unit.
std::pair<QString, QString> RouteHeader::durationParts(double microseconds) {
    const QString text = qtext(elapsed(microseconds));
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    if (space < 0) return {text, QString()};
    return {text.left(space), text.mid(space + 1)};
}

// An incomplete trace is reported first, whatever its times. Otherwise the timeline must outlast
// the root by more than 1000 microseconds to count as extended: with a root of 50000, an extent of
// 51000 is still "End to end" and 51001 is not.
QString RouteHeader::scopeNote(const Trace& trace) {
    if (trace.incomplete()) return QStringLiteral("Partial trace");
    if (trace.extent() > trace.root().duration + 1000) return QStringLiteral("Response · jobs extend timeline");
    return QStringLiteral("End to end");
}
