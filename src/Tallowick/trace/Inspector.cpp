#include "trace/Inspector.hpp"

#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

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
#include "trace/Popover.hpp"
#include "trace/SpanDetails.hpp"

using TraceCore::Span;
using TraceCore::Step;

namespace {

QString kindName(TraceCore::Kind kind) { return QString::fromLatin1(kindSymbol(kind)); }

// The 1 × 63 divider between the description and the gauge.
class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) { setFixedSize(1, 63); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), Color::rule.color());
    }
};

}  // namespace

// The share gauge's ring: a faint full circle, the share as an arc from the top, clockwise,
// and the kind's icon in the middle.
class Inspector::Ring : public QWidget {
public:
    explicit Ring(QWidget* parent) : QWidget(parent) {
        setFixedSize(50, 50);
        setAccessibleName(QString());
        setFocusPolicy(Qt::NoFocus);
    }

    void set(double share, Ink tint, TraceCore::Kind kind) {
        if (share == share_ && tint == tint_ && kind == kind_) return;
        share_ = share;
        tint_ = tint;
        kind_ = kind;
        update();
    }
    double share() const noexcept { return share_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF circle = QRectF(rect()).adjusted(3, 3, -3, -3);  // a 6-wide stroke inside 50 × 50
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Color::muted.opacity(0.14), 6));
        painter.drawEllipse(circle);
        const double turn = std::clamp(share_, 0.0, 1.0);
        if (turn > 0) {
            painter.setPen(QPen(tint_.color(), 6, Qt::SolidLine, Qt::RoundCap));
            // Qt counts angles anticlockwise from three o'clock in sixteenths of a degree.
            painter.drawArc(circle, 90 * 16, -static_cast<int>(std::lround(turn * 360 * 16)));
        }
        const double side = symbolSize(17);
        const QPixmap icon = symbol(kind_, tint_.color(), side, QFont::Medium, devicePixelRatioF());
        painter.drawPixmap(QRectF((width() - side) / 2, (height() - side) / 2, side, side), icon, QRectF(icon.rect()));
    }

private:
    double share_ = 0;
    Ink tint_ = Color::ocean;
    TraceCore::Kind kind_ = TraceCore::Kind::request;
};

// One figure of the fields line: a caption (with the hotspot marker when marked) over a value.
class Inspector::Field : public QWidget {
public:
    Field(const QString& caption, QWidget* parent) : QWidget(parent) {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(4);
        auto* line = new QHBoxLayout;
        line->setSpacing(5);
        caption_ = new InkLabel(caption, this);
        caption_->setObjectName(QStringLiteral("caption"));
        caption_->setFont(Font::system(12, QFont::Medium));
        caption_->setInk(Color::muted);
        line->addWidget(caption_);
        marker_ = new SymbolView(QStringLiteral("scope"), Color::ocean, symbolSize(10), QFont::Normal, this);
        marker_->setObjectName(QStringLiteral("marker"));
        marker_->setAccessibleName(QStringLiteral("Largest self time"));
        line->addWidget(marker_);
        line->addStretch(1);
        column->addLayout(line);
        value_ = new InkLabel(QString(), this);
        value_->setObjectName(QStringLiteral("value"));
        value_->setFont(Font::digits(17, QFont::DemiBold));
        column->addWidget(value_);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    }

    void set(const QString& value, bool marked, Ink tint) {
        value_->setFullText(value);
        value_->setInk(marked ? tint : Color::titleInk);
        marker_->setInk(tint);
        marker_->setVisible(marked);
    }

private:
    InkLabel* caption_;
    SymbolView* marker_;
    InkLabel* value_;
};

// The texts of the title line. The operation name keeps its width longest: the status, the
// separator and the application give up theirs first.
class Inspector::TitleRow : public QWidget {
public:
    explicit TitleRow(QWidget* parent) : QWidget(parent) { setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed); }

    void setItems(InkLabel* name, std::vector<InkLabel*> rest) {
        name_ = name;
        rest_ = std::move(rest);
    }
    void relayout() {
        updateGeometry();
        place();
    }

    QSize sizeHint() const override {
        int width = name_->sizeHint().width();
        for (InkLabel* item : rest_)
            if (!item->isHidden()) width += spacing + item->sizeHint().width();
        return {width, 19};
    }
    QSize minimumSizeHint() const override { return {name_->minimumSizeHint().width(), 19}; }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QWidget::resizeEvent(event);
        place();
    }

private:
    static constexpr int spacing = 8;

    void place() {
        int room = width();
        int others = 0;
        for (InkLabel* item : rest_)
            if (!item->isHidden()) others += spacing + item->sizeHint().width();
        const int nameWidth = std::clamp(room - others, std::min(room, name_->minimumSizeHint().width()),
                                         std::min(room, name_->sizeHint().width()));
        name_->setGeometry(0, 0, nameWidth, height());
        int x = nameWidth;
        for (InkLabel* item : rest_) {
            if (item->isHidden()) continue;
            x += spacing;
            const int w = std::max(0, std::min(item->sizeHint().width(), room - x));
            item->setGeometry(x, 0, w, height());
            x += w;
        }
    }

    InkLabel* name_ = nullptr;
    std::vector<InkLabel*> rest_;
};

Inspector::Inspector(Session& session, Step step, Span root, bool hottest, QWidget* parent)
    : QWidget(parent), session_(session), step_(std::move(step)), root_(std::move(root)), hottest_(hottest),
      opener_([&session](const Span& span, const std::string& frame) { session.source(span, frame); }) {
    auto* strip = new QVBoxLayout(this);
    strip->setContentsMargins(0, 0, 0, 0);
    strip->setSpacing(0);
    strip->addWidget(new Rule(this));

    auto* content = new QHBoxLayout;
    content->setContentsMargins(26, 17, 26, 17);
    content->setSpacing(24);
    strip->addLayout(content);

    auto* description = new QVBoxLayout;
    description->setSpacing(15);
    content->addLayout(description, 1);

    auto* title = new QHBoxLayout;
    title->setSpacing(8);
    kind_ = new SymbolView(QString(), Color::ocean, symbolSize(14), QFont::DemiBold, this);
    title->addWidget(kind_);
    title_ = new TitleRow(this);
    name_ = new InkLabel(QString(), title_);
    name_->setObjectName(QStringLiteral("name"));
    name_->setFont(Font::monospaced(14, QFont::DemiBold));
    name_->setElide(Qt::ElideMiddle);
    name_->setSelectable(true);
    status_ = new InkLabel(QString(), title_);
    status_->setObjectName(QStringLiteral("status"));
    status_->setFont(Font::body());
    separator_ = new InkLabel(QStringLiteral("·"), title_);
    separator_->setFont(Font::body());
    separator_->setInk(Color::muted);
    app_ = new InkLabel(QString(), title_);
    app_->setObjectName(QStringLiteral("app"));
    app_->setFont(Font::body());
    app_->setInk(Color::muted);
    app_->setElide(Qt::ElideRight);
    title_->setItems(name_, {status_, separator_, app_});
    title->addWidget(title_, 1);
    source_ = new PlainButton(QString(), Color::ocean, this);
    source_->setObjectName(QStringLiteral("source"));
    source_->setLabelFont(Font::body());
    source_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    connect(source_, &QAbstractButton::clicked, this, [this] {
        const auto& frames = step_.span().frames;
        if (!session_.isLive() || !frames || frames->empty() || !opener_) return;
        opener_(step_.span(), std::string(frames->front()));
    });
    title->addWidget(source_);
    // A frame that cannot open (no project to find it in) is named, not offered.
    sourceText_ = new InkLabel(QString(), this);
    sourceText_->setObjectName(QStringLiteral("sourceText"));
    sourceText_->setFont(Font::body());
    sourceText_->setInk(Color::muted);
    sourceText_->setElide(Qt::ElideMiddle);
    title->addWidget(sourceText_);
    info_ = new PlainButton(QString(), Color::muted, this);
    info_->setObjectName(QStringLiteral("details"));
    info_->setSymbol(QStringLiteral("info.circle"), symbolSize(14));
    info_->setAccessibleName(QStringLiteral("Span details"));
    info_->setHelp(QStringLiteral("Span details and source locations"));
    connect(info_, &QAbstractButton::clicked, this, &Inspector::openDetails);
    title->addWidget(info_);
    auto* titleBox = new QWidget(this);
    titleBox->setFixedHeight(19);
    titleBox->setLayout(title);
    title->setContentsMargins(0, 0, 0, 0);
    description->addWidget(titleBox);

    auto* fields = new QHBoxLayout;
    fields->setSpacing(16);
    offset_ = new Field(QStringLiteral("Start offset"), this);
    offset_->setObjectName(QStringLiteral("offset"));
    duration_ = new Field(QStringLiteral("Duration"), this);
    duration_->setObjectName(QStringLiteral("duration"));
    self_ = new Field(QStringLiteral("Self time"), this);
    self_->setObjectName(QStringLiteral("self"));
    PlainText::help(*self_, QStringLiteral("Duration outside recorded child operations"));
    fields->addWidget(offset_, 1);
    fields->addWidget(duration_, 1);
    fields->addWidget(self_, 1);
    description->addLayout(fields);

    content->addWidget(new Divider(this), 0, Qt::AlignVCenter);

    auto* gaugeBox = new QWidget(this);
    gaugeBox->setMinimumWidth(136);
    auto* gauge = new QHBoxLayout(gaugeBox);
    gauge->setContentsMargins(0, 0, 0, 0);
    gauge->setSpacing(13);
    ring_ = new Ring(gaugeBox);
    gauge->addWidget(ring_, 0, Qt::AlignVCenter);
    auto* figures = new QVBoxLayout;
    figures->setSpacing(3);
    percent_ = new InkLabel(QString(), gaugeBox);
    percent_->setObjectName(QStringLiteral("percent"));
    percent_->setFont(Font::digits(22, QFont::DemiBold));
    figures->addWidget(percent_);
    position_ = new InkLabel(QString(), gaugeBox);
    position_->setObjectName(QStringLiteral("position"));
    position_->setFont(Font::callout());
    position_->setInk(Color::muted);
    figures->addWidget(position_);
    gauge->addLayout(figures);
    gauge->addStretch(1);
    content->addWidget(gaugeBox, 0, Qt::AlignVCenter);

    apply();
}

void Inspector::set(Step step, Span root, bool hottest) {
    // Another trace closes the details, as a new strip would start without them.
    if (root.trace != root_.trace && detail_) {
        detail_ = false;
        if (popover_) popover_->hide();
    }
    step_ = std::move(step);
    root_ = std::move(root);
    hottest_ = hottest;
    apply();
}

void Inspector::refresh() { apply(); }

void Inspector::setOpener(Opener opener) {
    opener_ = std::move(opener);
    if (details_) details_->setOpener(opener_);
}

void Inspector::apply() {
    const Span& span = step_.span();
    const Ink tint = spanTint(span);
    kind_->setSymbol(kindName(span.kind));
    kind_->setInk(tint);

    name_->setFullText(qtext(span.name));
    name_->setHelp(qtext(span.name));
    if (const auto shown = status(span)) {
        status_->setFullText(shown->text);
        status_->setInk(shown->ink);
        status_->show();
    } else {
        status_->hide();
    }
    app_->setFullText(qtext(span.app));
    app_->setHelp(qtext(span.app));
    title_->relayout();

    const bool frames = span.frames && !span.frames->empty() && session_.isLive();
    const std::string first = frames ? std::string(span.frames->front()) : std::string();
    const bool opens = frames && session_.opensSource(span, first);
    if (opens) {
        source_->setLabel(fileOf(first));
        source_->setHelp(QStringLiteral("Open ") + qtext(first));
    } else if (frames) {
        sourceText_->setFullText(fileOf(first));
        sourceText_->setHelp(qtext(first));
    }
    source_->setVisible(opens);
    sourceText_->setVisible(frames && !opens);

    offset_->set(qtext(elapsed(span.start - root_.start)), false, tint);
    duration_->set(qtext(elapsed(span.duration)), false, tint);
    self_->set(qtext(elapsed(step_.exclusive)), hottest_, tint);

    const double part = share(span, root_);
    ring_->set(part, tint, span.kind);
    percent_->setFullText(percentText(part));
    position_->setFullText(position(span, root_));

    if (details_) {
        details_->setStep(step_);
        details_->refresh();
        if (popover_ && popover_->isVisible()) popover_->adjustSize();
    }
}

void Inspector::openDetails() {
    if (detail_) return;
    if (!popover_) {
        popover_ = new Popover(info_);
        auto* layout = new QVBoxLayout(popover_);
        layout->setContentsMargins(0, 0, 0, 0);
        details_ = new Details(step_, session_, popover_);
        details_->setOpener(opener_);
        layout->addWidget(details_);
        connect(popover_, &Popover::closed, this, [this] { detail_ = false; });
    } else {
        details_->setStep(step_);
        details_->refresh();
    }
    detail_ = true;
    popover_->present();
}

void Inspector::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Color::raised.color());
}

double Inspector::share(const Span& span, const Span& root) {
    const double overlap = std::min(root.end(), span.end()) - std::max(root.start, span.start);
    return std::min(std::max(overlap, 0.0) / std::max(root.duration, 1.0), 1.0);
}

QString Inspector::percentText(double share) {
    return qtext(TraceCore::Text::fixed(share * 100, 1)) + QLatin1Char('%');
}

QString Inspector::position(const Span& span, const Span& root) {
    return span.start >= root.end() ? QStringLiteral("after response") : QStringLiteral("of response");
}

std::optional<Inspector::Status> Inspector::status(const Span& span) {
    if (!span.status) return std::nullopt;
    if (*span.status == 0) return Status{QStringLiteral("Failed"), Color::failure};
    return Status{QString::number(*span.status), span.failed() ? Color::failure : Color::good};
}

QString Inspector::fileOf(const std::string& frame) {
    const auto slash = frame.rfind('/');
    return qtext(slash == std::string::npos ? std::string_view(frame) : std::string_view(frame).substr(slash + 1));
}
