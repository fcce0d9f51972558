#include "trace/SpanDetails.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <cmath>
#include <numeric>

#include "TraceCore/Text.hpp"
#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/InkLabel.hpp"
#include "look/PlainButton.hpp"
#include "look/PlainText.hpp"
#include "look/Rule.hpp"
#include "look/SymbolView.hpp"
#include "look/Symbols.hpp"
#include "shell/Presentation.hpp"
#include "shell/Session.hpp"

using TraceCore::Span;

namespace {

const char* const phaseOrder[] = {"DNS", "Connect", "TLS", "First byte", "Download"};

}  // namespace

Details::Details(TraceCore::Step step, Session& session, QWidget* parent)
    : QWidget(parent), step_(std::move(step)), session_(session),
      opener_([&session](const Span& span, const std::string& frame) { session.source(span, frame); }) {
    setFixedWidth(panelWidth);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    rebuild();
}

void Details::setStep(TraceCore::Step step) {
    const bool same = step.ref == step_.ref && step.exclusive == step_.exclusive;
    step_ = std::move(step);
    if (!same) rebuild();
}

void Details::refresh() {
    if (session_.isLive() != live_) rebuild();
}

void Details::field(const QString& caption, const QString& value) {
    fields_.emplace_back(caption, value);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* left = new InkLabel(caption, body_);
    left->setInk(Color::muted);
    row->addWidget(left);
    row->addStretch(1);
    auto* right = new InkLabel(value, body_);
    right->setFont(Font::digits(13));
    right->setElide(Qt::ElideMiddle);
    right->setHelp(value);
    right->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(right);
    layout_->addLayout(row);
}

void Details::rebuild() {
    // Built anew in a fresh body; the old one goes as a whole.
    delete body_;
    body_ = new QWidget(this);
    layout()->addWidget(body_);
    layout_ = new QVBoxLayout(body_);
    layout_->setContentsMargins(18, 18, 18, 18);
    layout_->setSpacing(12);
    fields_.clear();
    models_.clear();
    frames_.clear();
    live_ = session_.isLive();
    framesOpen_ = false;
    const Span& span = step_.span();
    const Ink tint = spanTint(span);

    auto* header = new QHBoxLayout;
    header->setSpacing(6);
    header->addWidget(
        new SymbolView(QString::fromLatin1(kindSymbol(span.kind)), tint, symbolSize(13), QFont::DemiBold, body_));
    auto* kind = new InkLabel(qtext(kindLabel(span.kind)), body_);
    kind->setObjectName(QStringLiteral("kind"));
    kind->setFont(Font::headline());
    kind->setInk(tint);
    header->addWidget(kind);
    header->addStretch(1);
    layout_->addLayout(header);

    auto* name = new InkLabel(qtext(span.name), body_);
    name->setObjectName(QStringLiteral("name"));
    name->setFont(Font::monospaced(13));
    name->setWordWrap(true);
    name->setSelectable(true);
    layout_->addWidget(name);
    layout_->addWidget(new Rule(body_));

    field(QStringLiteral("Application"), qtext(span.app));
    field(QStringLiteral("Self time"), qtext(elapsed(step_.exclusive)));
    if (span.extra().memory) field(QStringLiteral("Peak memory"), memoryText(*span.extra().memory));
    if (span.lazy.value_or(false)) field(QStringLiteral("Eloquent"), QStringLiteral("Lazy-loaded relationship"));
    if (span.connection) field(QStringLiteral("Connection"), qtext(*span.connection));
    if (span.extra().phases)
        for (const auto& [caption, value] : forPhases(*span.extra().phases)) field(caption, value);
    if (span.extra().models && !span.extra().models->empty()) {
        field(QStringLiteral("Models hydrated"), QString::number(modelTotal(*span.extra().models)));
        models_ = modelText(*span.extra().models);
        auto* list = new InkLabel(models_, body_);
        list->setObjectName(QStringLiteral("models"));
        list->setFont(Font::callout());
        list->setInk(Color::muted);
        list->setWordWrap(true);
        // At most four lines; the rest is cut off.
        list->setMaximumHeight(static_cast<int>(std::ceil(4 * QFontMetricsF(list->font()).lineSpacing())));
        layout_->addWidget(list);
    }
    if (span.extra().attempt) {
        field(QStringLiteral("Queue"), span.extra().queue ? qtext(*span.extra().queue) : QStringLiteral("Default"));
        field(QStringLiteral("Attempt"), QString::number(*span.extra().attempt));
        field(QStringLiteral("Since dispatch"), qtext(elapsed(span.extra().wait.value_or(0))));
    }
    if (span.frames && !span.frames->empty()) {
        layout_->addWidget(new Rule(body_));
        for (const std::string_view frame : *span.frames) {
            const QString text = qtext(frame);
            frames_ << text;
            // A link only where it leads somewhere: live traces, and a frame the session
            // can find (a span without a project has no folder to look in).
            if (live_ && session_.opensSource(span, frame)) {
                framesOpen_ = true;
                auto* link = new PlainButton(text, Color::ocean, body_);
                link->setObjectName(QStringLiteral("frame"));
                link->setLabelFont(Font::body());
                link->setLink(true);
                link->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
                link->setHelp(QStringLiteral("Open ") + text);
                connect(link, &QAbstractButton::clicked, this, [this, frame = std::string(frame)] {
                    // The session may have left live traces since the panel was built.
                    if (session_.isLive() && opener_) opener_(step_.span(), frame);
                });
                layout_->addWidget(link);
            } else {
                auto* line = new InkLabel(text, body_);
                line->setObjectName(QStringLiteral("frame"));
                line->setFont(Font::callout());
                line->setElide(Qt::ElideMiddle);
                line->setHelp(text);
                layout_->addWidget(line);
            }
        }
    }
}

std::vector<std::pair<QString, QString>> Details::forPhases(const TraceCore::SpanMap<double>& phases) {
    std::vector<std::pair<QString, QString>> rows;
    for (const char* name : phaseOrder)
        if (const auto found = phases.find(std::string_view(name)); found != phases.end())
            rows.emplace_back(QString::fromLatin1(name), qtext(elapsed(found->second)));
    return rows;
}

QString Details::modelText(const TraceCore::SpanMap<std::int64_t>& models) {
    // The map is ordered by plain byte comparison of its keys already.
    QStringList parts;
    for (const auto& [name, count] : models) parts << qtext(name) + QStringLiteral(" × ") + QString::number(count);
    return parts.join(QStringLiteral(", "));
}

std::int64_t Details::modelTotal(const TraceCore::SpanMap<std::int64_t>& models) {
    return std::accumulate(models.begin(), models.end(), std::int64_t{0},
                           [](std::int64_t sum, const auto& entry) { return sum + entry.second; });
}

QString Details::memoryText(std::int64_t bytes) {
    return qtext(TraceCore::Text::fixed(static_cast<double>(bytes) / 1048576.0, 2)) + QStringLiteral(" MB");
}
