#include "window/Rail.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QVBoxLayout>

#include "look/Appearance.hpp"
#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/PlainButton.hpp"
#include "look/PressableAccessible.hpp"
#include "look/Shortcuts.hpp"
#include "look/Symbols.hpp"
#include "shell/Refresh.hpp"

namespace {

// A rail button for assistive technology: a button named by its page that carries the
// selected state while its page is the current one.
class RailAccessible : public PressableAccessible {
public:
    explicit RailAccessible(RailButton* button) : PressableAccessible(button, QAccessible::Button) {}

    RailButton* button() const { return static_cast<RailButton*>(widget()); }
    QString text(QAccessible::Text t) const override {
        if (t == QAccessible::Name) return button()->info().title;
        return QAccessibleWidget::text(t);
    }
    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        state.selectable = true;
        state.selected = button()->current();
        state.hotTracked = button()->hovered();
        return state;
    }
};

QAccessibleInterface* factory(const QString&, QObject* object) {
    if (auto* button = qobject_cast<RailButton*>(object)) return new RailAccessible(button);
    return nullptr;
}

void installAccessibility() {
    static const bool installed = [] {
        QAccessible::installFactory(factory);
        return true;
    }();
    (void)installed;
}

}  // namespace

const std::array<RailPage, 8>& railPages() {
    static const std::array<RailPage, 8> pages = {{
        {Page::overview, QStringLiteral("Overview"), QStringLiteral("chart.xyaxis.line")},
        {Page::traces, QStringLiteral("Traces"), QStringLiteral("chart.bar.xaxis")},
        {Page::issues, QStringLiteral("Issues"), QStringLiteral("exclamationmark.triangle")},
        {Page::compare, QStringLiteral("Compare"), QStringLiteral("rectangle.split.2x1")},
        {Page::queries, QStringLiteral("Queries"), QStringLiteral("cylinder")},
        {Page::http, QStringLiteral("HTTP"), QStringLiteral("arrow.up.right")},
        {Page::queues, QStringLiteral("Queues"), QStringLiteral("shippingbox")},
        {Page::map, QStringLiteral("Map"), QStringLiteral("point.3.connected.trianglepath.dotted")},
    }};
    return pages;
}

// ---------------------------------------------------------------------------------------

RailButton::RailButton(Rail& rail, const RailPage& page) : PaintedButton(&rail), rail_(rail), page_(page) {
    installAccessibility();
    setFixedSize(fixedSize);
    setText(page.title);
    setAccessibleName(page.title);
    setToolTip(page.title);
    setObjectName(page.title);
}

bool RailButton::current() const { return rail_.current() == page_.page; }

bool RailButton::hovered() const { return rail_.hovered() == page_.page; }

QColor RailButton::ink() const { return current() ? Color::titleInk.color() : Color::muted.color(); }

QColor RailButton::background() const {
    if (current()) return Color::controlAccent.opacity(0.13);
    if (hovered()) return Color::controlAccent.opacity(0.065);
    return Color::controlAccent.opacity(0);
}

void RailButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF frame = QRectF(rect());
    const QColor fill = background();
    if (fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(frame, 10, 10);
    }
    paintFocusRing(painter, frame.adjusted(0.5, 0.5, -0.5, -0.5), 9.5);

    // The symbol in a 19-high box over the title, 5 apart, centred in the frame.
    const QFont titleFont = Font::system(10, QFont::Medium);
    const QFontMetricsF metrics(titleFont);
    const double box = 19;
    const double total = box + 5 + metrics.height();
    const double top = (frame.height() - total) / 2;
    const QColor colour = ink();
    const double side = symbolSize(16);
    drawSymbol(painter, QRectF((frame.width() - side) / 2, top + (box - side) / 2, side, side), page_.symbol, colour,
               QFont::Medium);
    painter.setFont(titleFont);
    painter.setPen(colour);
    painter.drawText(QRectF(0, top + box + 5, frame.width(), metrics.height()), Qt::AlignHCenter | Qt::AlignTop,
                     page_.title);
}

void RailButton::enterEvent(QEnterEvent* event) {
    PaintedButton::enterEvent(event);
    rail_.setHovered(page_.page);
}

void RailButton::leaveEvent(QEvent* event) {
    PaintedButton::leaveEvent(event);
    if (rail_.hovered() == page_.page) rail_.setHovered(std::nullopt);
}

// ---------------------------------------------------------------------------------------

Rail::Rail(Session& session, QWidget* parent) : QWidget(parent), session_(session) {
    setFixedWidth(fixedWidth);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    setAccessibleName(QStringLiteral("Pages"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(6, 11, 6, 11);
    column->setSpacing(5);
    const auto& pages = railPages();
    for (std::size_t i = 0; i < pages.size(); ++i) {
        auto* button = new RailButton(*this, pages[i]);
        buttons_[i] = button;
        column->addWidget(button, 0, Qt::AlignHCenter);
        const Page page = pages[i].page;
        connect(button, &QAbstractButton::clicked, this, [this, page] { choose(page); });
    }
    column->addStretch(1);
    auto* settings =
        new PlainButton(QString(), QStringLiteral("gearshape"), Color::muted, Font::system(17), symbolSize(17), this);
    settings->setFixedSize(44, 38);
    settings->setAccessibleName(QStringLiteral("Settings"));
    settings->setToolTip(Shortcut::help(QStringLiteral("Settings"), Shortcut::settings()));
    settings->setObjectName(QStringLiteral("settings"));
    settings_ = settings;
    column->addWidget(settings_, 0, Qt::AlignHCenter);
    connect(settings_, &QAbstractButton::clicked, this, &Rail::settingsRequested);

    connect(&Appearance::shared(), &Appearance::changed, this, [this] { update(); });
    new Refresh(session_, this, [this] { refresh(); });
    refresh();
}

RailButton* Rail::button(Page page) const {
    for (RailButton* button : buttons_)
        if (button->page() == page) return button;
    return nullptr;
}

void Rail::setHovered(std::optional<Page> page) {
    if (hovered_ == page) return;
    hovered_ = page;
    for (RailButton* button : buttons_) button->update();
}

void Rail::choose(Page page) {
    // The rail's Issues covers every trace, not only the selected one.
    if (page == Page::issues) session_.setSelectedIssuesOnly(false);
    session_.setPage(page);
}

void Rail::refresh() {
    const Page page = session_.page();
    if (page == current_) return;
    const Page previous = current_;
    current_ = page;
    button(previous)->update();
    button(page)->update();
    if (QAccessible::isActive()) {
        QAccessible::State changed;
        changed.selected = true;
        for (Page touched : {previous, page}) {
            QAccessibleStateChangeEvent event(button(touched), changed);
            QAccessible::updateAccessibility(&event);
        }
    }
}

void Rail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Color::well.color());
    // The hairline over the trailing edge, the full height.
    painter.fillRect(QRectF(width() - 1, 0, 1, height()), Color::rule.color());
}

void Rail::leaveEvent(QEvent* event) {
    QWidget::leaveEvent(event);
    setHovered(std::nullopt);
}
