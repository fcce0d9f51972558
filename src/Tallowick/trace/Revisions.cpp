#include "trace/Revisions.hpp"

#include <QHBoxLayout>
#include <QVBoxLayout>
#include <algorithm>

#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/InkLabel.hpp"
#include "look/PlainButton.hpp"
#include "look/PlainText.hpp"
#include "look/SymbolView.hpp"
#include "look/Symbols.hpp"
#include "trace/Popover.hpp"

using TraceCore::TraceRevision;

namespace {

const QString branchSymbol = QStringLiteral("arrow.triangle.branch");

QFont compactFont() { return Font::monospaced(11); }

}  // namespace

// ---------------------------------------------------------------------------------------
// RevisionList

RevisionList::RevisionList(TraceCore::Trace trace, QWidget* parent) : QWidget(parent), trace_(std::move(trace)) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void RevisionList::setTrace(TraceCore::Trace trace) {
    if (trace.sameBuild(trace_)) return;
    trace_ = std::move(trace);
    rebuild();
}

std::vector<RevisionList::Row> RevisionList::rows() const {
    std::vector<Row> rows;
    for (const TraceRevision& entry : trace_.revisions())
        rows.push_back({qtext(entry.app), qtext(entry.git.label()), qtext(entry.git.commit)});
    return rows;
}

void RevisionList::rebuild() {
    // The rows are built anew in a fresh body; the old one goes as a whole.
    delete body_;
    body_ = new QWidget(this);
    layout()->addWidget(body_);
    layout_ = new QVBoxLayout(body_);
    layout_->setContentsMargins(0, 0, 0, 0);
    layout_->setSpacing(10);

    auto* title = new QHBoxLayout;
    title->setSpacing(6);
    const QFont headline = Font::headline();
    title->addWidget(new SymbolView(branchSymbol, Color::titleInk, symbolSize(13), QFont::DemiBold));
    auto* heading = new InkLabel(QStringLiteral("Git at capture"));
    heading->setObjectName(QStringLiteral("title"));
    heading->setFont(headline);
    heading->setInk(Color::titleInk);
    title->addWidget(heading);
    title->addStretch(1);
    layout_->addLayout(title);

    const std::vector<Row> entries = rows();
    if (entries.empty()) {
        auto* none = new InkLabel(QStringLiteral("No revision recorded"));
        none->setObjectName(QStringLiteral("empty"));
        none->setFont(Font::callout());
        none->setInk(Color::muted);
        layout_->addWidget(none);
        return;
    }
    QFont revisionFont = Font::monospaced(12);
    for (const Row& entry : entries) {
        auto* row = new QHBoxLayout;
        row->setSpacing(8);
        auto* app = new InkLabel(entry.app);
        app->setObjectName(QStringLiteral("app"));
        app->setFont(Font::body());
        app->setInk(Color::bodyInk);
        app->setElide(Qt::ElideRight);
        row->addWidget(app, 0);
        row->addStretch(1);
        auto* label = new InkLabel(entry.label);
        label->setObjectName(QStringLiteral("revision"));
        label->setFont(revisionFont);
        label->setInk(Color::plum);
        label->setElide(Qt::ElideMiddle);
        label->setSelectable(true);
        label->setHelp(entry.commit);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row->addWidget(label, 0);
        layout_->addLayout(row);
    }
    auto* note = new InkLabel(QStringLiteral("Local HEAD when received. Uncommitted changes aren’t tracked."));
    note->setObjectName(QStringLiteral("note"));
    note->setFont(Font::caption());
    note->setInk(Color::muted);
    note->setBalanced(true);
    layout_->addWidget(note);
}

// ---------------------------------------------------------------------------------------
// RevisionLabel

RevisionLabel::RevisionLabel(TraceCore::Trace trace, QWidget* parent)
    : PlainButton(QString(), Color::plum, parent), trace_(std::move(trace)) {
    setLabelFont(compactFont());
    setSymbol(branchSymbol, symbolSize(11));
    setSpacing(4);
    setMaximumWidth(maxWidth);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, &RevisionLabel::present);
    apply();
}

QSize RevisionLabel::minimumSizeHint() const {
    const QSize natural = sizeHint();
    return {std::min(natural.width(), maxWidth), natural.height()};
}

void RevisionLabel::setTrace(TraceCore::Trace trace) {
    const bool other = trace.id() != trace_.id();
    trace_ = std::move(trace);
    if (other && popover_) popover_->hide();
    apply();
    if (list_) list_->setTrace(trace_);
}

void RevisionLabel::apply() {
    const std::vector<TraceRevision> revisions = trace_.revisions();
    if (revisions.empty()) {
        if (popover_) popover_->hide();
        setLabel(QString());
        PlainText::help(*this, QString());
        hide();
        return;
    }
    const QString first = qtext(revisions.front().git.label());
    setLabel(first);
    setHelp(QStringLiteral("Git revisions at capture · ") + first);
    setAccessibleName(QStringLiteral("Git revisions at capture · ") + first);
    // Shown again only inside a parent: a label of its own would open as a window.
    if (isHidden() && parentWidget()) show();
}

void RevisionLabel::present() {
    if (open_) return;
    if (!popover_) {
        popover_ = new Popover(this);
        auto* layout = new QVBoxLayout(popover_);
        layout->setContentsMargins(18, 18, 18, 18);
        list_ = new RevisionList(trace_, popover_);
        layout->addWidget(list_);
        popover_->setFixedWidth(360);
        connect(popover_, &Popover::closed, this, [this] { open_ = false; });
    } else {
        list_->setTrace(trace_);
    }
    open_ = true;
    popover_->present();
}
