#include "trace/WaitingView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

#include "look/Appearance.hpp"
#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/PlainText.hpp"
#include "look/SoftButton.hpp"
#include "look/SpacedText.hpp"
#include "shell/Refresh.hpp"

namespace {

const QString hintWords = QStringLiteral(
    "Connect both Laravel apps, then open a route that calls your local API to see the timing breakdown.");
// Under "Collector offline" the way to a first trace is the port, not the apps.
const QString offlineWords = QStringLiteral(
    "Quit the program that holds the port, then choose Retry. Until then, only apps that write trace files to "
    "storage/framework/tallowick reach Tallowick.");

}  // namespace

// ---------------------------------------------------------------------------------------

WaitingIllustration::WaitingIllustration(QWidget* parent) : QWidget(parent) {
    setFixedSize(fixedSize);
    setAttribute(Qt::WA_TranslucentBackground);
    // A picture only; its meaning is in the title beside it.
    setAccessibleName(QString());
}

void WaitingIllustration::draw(QPainter& painter, const QSizeF& size) {
    const double w = size.width();
    const double h = size.height();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);

    // A dashed grid of eighths, from the left edge to the right edge.
    QPen grid(Color::branch.opacity(0.6), 1, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    grid.setMiterLimit(10);
    grid.setDashPattern({3, 4});
    grid.setDashOffset(0);
    painter.setPen(grid);
    for (int i = 0; i <= 8; ++i) {
        const double x = i * w * 0.125;
        painter.drawLine(QPointF(x, 0), QPointF(x, h));
    }

    // Three staggered bars, each fading to the right.
    struct Bar {
        QRectF rect;
        Ink ink;
    };
    const Bar bars[] = {
        {{34, 20, 168, 14}, Color::ocean},
        {{68, 47, 152, 14}, Color::plum},
        {{113, 74, 107, 14}, Color::honey},
    };
    painter.setPen(Qt::NoPen);
    for (const Bar& bar : bars) {
        QLinearGradient fade(bar.rect.topLeft(), bar.rect.topRight());
        fade.setColorAt(0, bar.ink.color());
        fade.setColorAt(1, bar.ink.opacity(0.55));
        QPainterPath shape;
        shape.setFillRule(Qt::WindingFill);
        shape.addRoundedRect(bar.rect, 4, 4);
        painter.fillPath(shape, fade);
    }
    painter.restore();
}

void WaitingIllustration::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    draw(painter, QSizeF(fixedSize));
}

// ---------------------------------------------------------------------------------------

WaitingView::WaitingView(Session& session, QWidget* parent) : QWidget(parent), session_(session) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addStretch(1);

    illustration_ = new WaitingIllustration(this);
    column->addWidget(illustration_, 0, Qt::AlignHCenter);
    column->addSpacing(21);

    title_ = PlainText::label(QString(), this);
    title_->setFont(Font::system(23, QFont::DemiBold));
    title_->setAlignment(Qt::AlignCenter);
    column->addWidget(title_, 0, Qt::AlignHCenter);
    column->addSpacing(9);

    // The hint: centred lines, at most 345 wide, with 4 pt more between lines than the font's.
    hint_ = new SpacedText(hint(session_), 4, Color::muted, this);
    hint_->setFont(Font::body());
    hint_->setCentred(345);
    hint_->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    column->addWidget(hint_, 0, Qt::AlignHCenter);
    column->addSpacing(22);

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(10);
    connect_ = new SoftButton(QStringLiteral("Connect Laravel app…"), true, Color::controlAccent, this);
    samples_ = new SoftButton(QStringLiteral("Explore sample traces"), false, Color::controlAccent, this);
    buttons->addStretch(1);
    buttons->addWidget(connect_, 0, Qt::AlignVCenter);
    buttons->addWidget(samples_, 0, Qt::AlignVCenter);
    buttons->addStretch(1);
    column->addLayout(buttons);
    column->addStretch(1);

    connect(connect_, &QAbstractButton::clicked, this, [this] { session_.setSetup(true); });
    connect(samples_, &QAbstractButton::clicked, this, [this] { session_.toggleExamples(); });
    connect(&Appearance::shared(), &Appearance::changed, this, [this] { applyColours(); });
    new Refresh(session_, this, [this] { refresh(); });
    applyColours();
    refresh();
}

QString WaitingView::title(const Session& session) {
    if (session.problem()) return QStringLiteral("Collector offline");
    if (session.paused()) return QStringLiteral("Capture paused");
    return QStringLiteral("Waiting for a request");
}

QString WaitingView::hint(const Session& session) { return session.problem() ? offlineWords : hintWords; }

void WaitingView::refresh() {
    title_->setText(title(session_));
    hint_->setText(hint(session_));
}

void WaitingView::applyColours() {
    QPalette palette = title_->palette();
    palette.setColor(QPalette::WindowText, Color::titleInk.color());
    title_->setPalette(palette);
    update();
}
