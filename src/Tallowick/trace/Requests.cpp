#include "trace/Requests.hpp"

#include <QAction>
#include <QActionGroup>
#include <QContextMenuEvent>
#include <QCursor>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

#include "look/Appearance.hpp"
#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/LiveDot.hpp"
#include "look/PaintedButton.hpp"
#include "look/PlainButton.hpp"
#include "look/PlainText.hpp"
#include "look/Rule.hpp"
#include "look/Shortcuts.hpp"
#include "look/Symbols.hpp"
#include "shell/Refresh.hpp"

using TraceCore::Trace;

// ---------------------------------------------------------------------------------------
// Small parts of the pane.

// The search row's rounded well; its border shows whether the field has keyboard focus.
class SearchRow : public QWidget {
public:
    explicit SearchRow(QWidget* parent) : QWidget(parent) { setFixedHeight(34); }
    void setActive(bool active) {
        active_ = active;
        update();
    }
    QColor border() const { return active_ ? Color::controlAccent.color() : Color::rule.color(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect());
        painter.setPen(Qt::NoPen);
        painter.setBrush(Color::well.color());
        painter.drawRoundedRect(box, 8, 8);
        painter.setPen(QPen(border(), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(0.5, 0.5, -0.5, -0.5), 7.5, 7.5);
    }

private:
    bool active_ = false;
};

namespace {

// The number of visible traces on a capsule of muted ink.
class CountBadge : public QLabel {
public:
    explicit CountBadge(QWidget* parent) : QLabel(parent) {
        PlainText::apply(this);
        setFont(Font::digits(11, QFont::DemiBold));
        setContentsMargins(6, 2, 6, 2);
        setAlignment(Qt::AlignCenter);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent* event) override {
        {
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            painter.setPen(Qt::NoPen);
            painter.setBrush(Color::muted.opacity(0.12));
            const double r = height() / 2.0;
            painter.drawRoundedRect(QRectF(rect()), r, r);
        }
        QLabel::paintEvent(event);
    }
};

// The order menu's label: the current order and a small chevron, as plain text.
class OrderButton : public PaintedButton {
public:
    explicit OrderButton(QWidget* parent) : PaintedButton(parent) {
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        setAccessibleDescription(QStringLiteral("Order"));
    }
    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        return {int(std::ceil(metrics.horizontalAdvance(text()) + gap + chevron())), int(std::ceil(metrics.height()))};
    }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        if (isDown()) painter.setOpacity(0.7);
        const QColor ink = Color::bodyInk.color();
        const QFontMetricsF metrics(font());
        const double textWidth = metrics.horizontalAdvance(text());
        painter.setPen(ink);
        painter.drawText(QRectF(0, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
        const double side = chevron();
        drawSymbol(painter, QRectF(textWidth + gap, (height() - side) / 2, side, side), QStringLiteral("chevron.down"),
                   ink, QFont::DemiBold);
        paintFocusRing(painter, QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 4);
    }

private:
    static constexpr double gap = 4;
    static double chevron() { return symbolSize(9); }
};

QLabel* textLabel(const QString& text, const QFont& font, QWidget* parent) {
    QLabel* label = PlainText::label(text, parent);
    label->setFont(font);
    return label;
}

void setInk(QWidget* widget, Ink ink) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, ink.color());
    palette.setColor(QPalette::Text, ink.color());
    widget->setPalette(palette);
}

}  // namespace

// ---------------------------------------------------------------------------------------
// RequestView

RequestView::RequestView(Session& session, QWidget* parent)
    : PaintedRows({.click = Click::button, .arrows = Arrows::modified, .hover = true}, parent), session_(session) {
    installAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    setAccessibleName(QStringLiteral("Requests"));
}

void RequestView::setRows(std::vector<Trace> rows, std::optional<std::string> selected, double longest, bool reveal) {
    const bool moved = selected != selectedId_;
    // The pointer rests on a trace, wherever the new rows put it.
    const std::optional<std::string> hover = hovered();
    rows_ = std::move(rows);
    selectedId_ = std::move(selected);
    longest_ = longest;
    const double card = RequestRow::height();
    renew();
    setStack(RowStack::uniform(rows_.size(), card, {0, bottomMargin}, spacing));
    verticalScrollBar()->setSingleStep(int(std::round((card + spacing) / 2)));
    setHovered(hover ? indexOf(*hover) : std::nullopt);
    if (reveal)
        if (const auto index = selectedRow()) this->reveal(*index);
    viewport()->update();
    announceRows();
    if (const auto index = selectedRow(); index && moved) announceSelected(*index, hasFocus());
}

std::optional<std::size_t> RequestView::indexOf(std::string_view id) const {
    for (std::size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id() == id) return i;
    return std::nullopt;
}

std::optional<std::size_t> RequestView::selectedRow() const {
    return selectedId_ ? indexOf(*selectedId_) : std::nullopt;
}

std::optional<std::string> RequestView::hovered() const {
    const auto row = hoveredRow();
    if (!row || *row >= rows_.size()) return std::nullopt;
    return std::string(rows_[*row].id());
}

std::pair<double, double> RequestView::rowBand() const {
    return {sideMargin, std::max(0.0, viewport()->width() - 2 * sideMargin)};
}

bool RequestView::reaches(const QPoint& point) const {
    return point.x() >= sideMargin && point.x() < viewport()->width() - sideMargin;
}

RequestRow RequestView::row(std::size_t index) const {
    const Trace& trace = rows_.at(index);
    RequestRow row{trace};
    row.selected = selectedId_ && trace.id() == *selectedId_;
    row.longest = longest_;
    row.focused = hasFocus();
    row.hover = hoveredRow() == index;
    return row;
}

void RequestView::activate(std::size_t index) {
    if (index >= rows_.size()) return;
    const std::string id = rows_[index].id();
    session_.setTargetSpan(std::nullopt);
    session_.setSelection(id);
    setFocus(Qt::MouseFocusReason);
}

void RequestView::move(int direction) {
    // Read from the session, not the last refresh: two keys within one turn of the event
    // loop must move two rows.
    const std::vector<Trace> visible = session_.visible();
    const std::optional<Trace> selected = session_.selected();
    if (visible.empty() || !selected) return;
    const auto found =
        std::find_if(visible.begin(), visible.end(), [&](const Trace& trace) { return trace.id() == selected->id(); });
    if (found == visible.end()) return;
    const auto position = std::distance(visible.begin(), found);
    const auto next = std::clamp<std::ptrdiff_t>(position + direction, 0, std::ptrdiff_t(visible.size()) - 1);
    session_.setSelection(visible[std::size_t(next)].id());
}

std::unique_ptr<QMenu> RequestView::contextMenu(std::size_t index) {
    auto menu = std::make_unique<QMenu>(this);
    if (index >= rows_.size()) return menu;
    const Trace trace = rows_[index];
    Session* session = &session_;
    menu->addAction(QStringLiteral("Investigate Trace"), menu.get(),
                    [session, trace] { session->setInvestigating(trace); });
    menu->addAction(QStringLiteral("Pin as Baseline"), menu.get(), [session, trace] { session->setBaseline(trace); });
    QAction* compare = menu->addAction(QStringLiteral("Compare with Baseline"), menu.get(), [session, trace] {
        session->setSelection(trace.id());
        session->setPage(Page::compare);
    });
    compare->setEnabled(session_.baseline().has_value());
    menu->addAction(QStringLiteral("Show Issues"), menu.get(), [session, trace] {
        session->setSelection(trace.id());
        session->setSelectedIssuesOnly(true);
        session->setPage(Page::issues);
    });
    return menu;
}

void RequestView::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), Color::rail.color());
    painted_ = 0;
    // Every row in view, whatever part asked for the paint: the layouts kept are those of
    // the rows painted last.
    const auto [first, last] = rowsIn(viewport()->rect());
    const QLocale locale;
    for (std::size_t index = first; index < last; ++index) {
        const RequestRow card = row(index);
        const QRectF rect = rowRect(index);
        card.paint(painter, rect, RequestRow::moved(layoutOf(card, rect.size(), locale), rect.topLeft()));
        ++painted_;
    }
    // Only the rows painted now stay.
    for (auto it = laid_.begin(); it != laid_.end();) {
        if (!it->second.used) it = laid_.erase(it);
        else (it++)->second.used = false;
    }
}

const RequestRow::Layout& RequestView::layoutOf(const RequestRow& row, const QSizeF& card, const QLocale& locale) {
    Laid& laid = laid_[std::string(row.trace.id())];
    laid.used = true;
    if (!laid.trace || !laid.trace->sameBuild(row.trace) || laid.card != card || laid.longest != row.longest ||
        laid.locale != locale) {
        laid.trace = row.trace;
        laid.card = card;
        laid.longest = row.longest;
        laid.locale = locale;
        laid.layout = row.layout(QRectF(QPointF(), card), locale);
    }
    return laid.layout;
}

void RequestView::resizeEvent(QResizeEvent* event) {
    PaintedRows::resizeEvent(event);
    fitRange();
    if (revealPending_ && viewport()->height() > 0) revealSelected();
}

void RequestView::revealSelected() {
    revealPending_ = viewport()->height() <= 0;
    if (revealPending_) return;
    if (const auto index = selectedRow()) reveal(*index);
}

void RequestView::contextMenuEvent(QContextMenuEvent* event) {
    std::optional<std::size_t> index;
    QPoint at = event->globalPos();
    if (event->reason() == QContextMenuEvent::Keyboard) {
        // From the keyboard the menu belongs to the selected row, shown under it.
        index = selectedRow();
        if (index) {
            reveal(*index);
            at = viewport()->mapToGlobal(rowRect(*index).bottomLeft().toPoint());
        }
    } else {
        // Mouse events reach the area in the viewport's coordinates.
        index = rowAt(event->pos());
    }
    if (!index) return;
    // The menu does not select its row; its actions name the row's trace themselves.
    // While it is open the window may drop the list, and the menu with it as its child:
    // after exec() neither may be touched unless it is still there.
    const QPointer<QMenu> menu = contextMenu(*index).release();
    menu->exec(at);
    delete menu.data();
}

void RequestView::scrollContentsBy(int, int) {
    // The row under a still pointer changes as the rows move under it.
    if (viewport()->underMouse()) setHovered(rowAt(viewport()->mapFromGlobal(QCursor::pos())));
    viewport()->update();
}

void RequestView::focusInEvent(QFocusEvent* event) {
    PaintedRows::focusInEvent(event);
    viewport()->update();
    emit focusChanged(true);
}

void RequestView::focusOutEvent(QFocusEvent* event) {
    PaintedRows::focusOutEvent(event);
    viewport()->update();
    emit focusChanged(false);
}

QString RequestView::rowTip(std::size_t row) const { return PlainText::tooltip(RequestRow::helpText(rows_[row])); }

// ---------------------------------------------------------------------------------------
// RequestList

RequestList::RequestList(Session& session, QWidget* parent) : QWidget(parent), session_(session) {
    setMinimumWidth(minimumWidth);
    setMaximumWidth(maximumWidth);
    setAccessibleName(QStringLiteral("Requests"));

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    buildHeader(*column);
    buildSearch(*column);
    // The list.
    view_ = new RequestView(session_, this);
    column->addWidget(view_, 1);
    column->addWidget(new Rule(this));
    buildFooter(*column);

    connect(view_, &RequestView::focusChanged, this, [this] { view_->viewport()->update(); });
    connect(&Appearance::shared(), &Appearance::changed, this, [this] { applyColours(); });
    refresh_ = new Refresh(session_, this, [this] { refresh(); });
    applyColours();
    refresh();
}

// The title, the count of visible traces and the order menu.
void RequestList::buildHeader(QVBoxLayout& column) {
    auto* header = new QHBoxLayout;
    header->setContentsMargins(19, 19, 19, 0);
    header->setSpacing(8);
    title_ = textLabel(QStringLiteral("Requests"), Font::system(17, QFont::DemiBold), this);
    count_ = new CountBadge(this);
    order_ = new OrderButton(this);
    order_->setFont(Font::system(12, QFont::Medium));
    order_->setObjectName(QStringLiteral("order"));
    orderMenu_ = new QMenu(this);
    orderMenu_->addSection(QStringLiteral("Order"));
    auto* orders = new QActionGroup(orderMenu_);
    orders->setExclusive(true);
    for (Filter filter : allFilters) {
        QAction* action = orderMenu_->addAction(rawValue(filter));
        action->setCheckable(true);
        action->setData(int(filter));
        orders->addAction(action);
        connect(action, &QAction::triggered, this, [this, filter] { session_.setFilter(filter); });
    }
    connect(order_, &QAbstractButton::clicked, this,
            [this] { orderMenu_->popup(order_->mapToGlobal(QPoint(0, order_->height()))); });
    header->addWidget(title_, 0, Qt::AlignVCenter);
    header->addWidget(count_, 0, Qt::AlignVCenter);
    header->addStretch(1);
    header->addWidget(order_, 0, Qt::AlignVCenter);
    column.addLayout(header);
}

// The search field with its shortcut hint and clear button.
void RequestList::buildSearch(QVBoxLayout& column) {
    search_ = new SearchRow(this);
    auto* searchLine = new QHBoxLayout(search_);
    searchLine->setContentsMargins(10, 0, 10, 0);
    searchLine->setSpacing(7);
    glass_ = new QLabel(search_);
    field_ = new QLineEdit(search_);
    field_->setFrame(false);
    field_->setAccessibleName(QStringLiteral("Search traces"));
    field_->setPlaceholderText(QStringLiteral("Search traces"));
    field_->setFont(Font::body());
    field_->setAttribute(Qt::WA_MacShowFocusRect, false);
    field_->installEventFilter(this);
    hint_ = textLabel(Shortcut::native(Shortcut::findTrace()), Font::system(11, QFont::Medium), search_);
    clearSearch_ = new PlainButton(QString(), QStringLiteral("xmark.circle.fill"), Color::muted, Font::body(),
                                   symbolSize(13), search_);
    clearSearch_->setAccessibleName(QStringLiteral("Clear search"));
    clearSearch_->setToolTip(QStringLiteral("Clear search"));
    clearSearch_->setFocusPolicy(Qt::NoFocus);
    searchLine->addWidget(glass_);
    searchLine->addWidget(field_, 1);
    searchLine->addWidget(hint_);
    searchLine->addWidget(clearSearch_);
    auto* searchBox = new QHBoxLayout;
    searchBox->setContentsMargins(16, 15, 16, 12);
    searchBox->addWidget(search_);
    column.addLayout(searchBox);
    connect(field_, &QLineEdit::textEdited, this, [this](const QString& text) { session_.setSearch(text); });
    connect(field_, &QLineEdit::returnPressed, this, [this] { view_->setFocus(Qt::OtherFocusReason); });
    connect(clearSearch_, &QAbstractButton::clicked, this, [this] { session_.setSearch(QString()); });
}

// The capture state, "Show live traces", follow latest and clear.
void RequestList::buildFooter(QVBoxLayout& column) {
    auto* footerBox = new QWidget(this);
    footerBox->setFixedHeight(49);
    auto* footer = new QHBoxLayout(footerBox);
    footer->setContentsMargins(18, 0, 18, 0);
    footer->setSpacing(7);
    dot_ = new LiveDot(Color::good, footerBox);
    state_ = textLabel(QString(), Font::system(12, QFont::Medium), footerBox);
    auto* showLive = new PlainButton(QStringLiteral("Show live traces"), QStringLiteral("arrow.right"),
                                     Color::controlAccent, Font::callout(), symbolSize(12), footerBox);
    showLive->setSymbolAfter(true);
    showLive->setSpacing(5);
    live_ = showLive;
    follow_ = new PlainButton(QString(), QStringLiteral("arrow.up.to.line"), Color::bodyInk, Font::callout(),
                              symbolSize(12), footerBox);
    follow_->setAccessibleName(QStringLiteral("Follow latest"));
    follow_->setToolTip(Shortcut::help(QStringLiteral("Follow latest"), Shortcut::followLatest()));
    clearGap_ = new QWidget(footerBox);
    // With the row's spacing on both sides, this leaves the 9 pt extra before "Clear".
    clearGap_->setFixedSize(2, 1);
    clear_ =
        new PlainButton(QString(), QStringLiteral("trash"), Color::bodyInk, Font::callout(), symbolSize(12), footerBox);
    clear_->setAccessibleName(QStringLiteral("Clear traces"));
    clear_->setToolTip(Shortcut::help(QStringLiteral("Clear live traces"), Shortcut::clearLive()));
    footer->addWidget(dot_);
    footer->addWidget(state_);
    footer->addStretch(1);
    footer->addWidget(live_);
    footer->addWidget(follow_);
    footer->addWidget(clearGap_);
    footer->addWidget(clear_);
    column.addWidget(footerBox);
    connect(live_, &QAbstractButton::clicked, this, [this] { session_.toggleExamples(); });
    connect(follow_, &QAbstractButton::clicked, this, [this] { session_.reset(); });
    connect(clear_, &QAbstractButton::clicked, this, [this] { session_.setClearing(true); });
}

RequestList::~RequestList() {
    // QWidget's destructor may still move the focus (closing the window, hiding the
    // list); by then this object is only a QWidget, so nothing of ours may hear of it.
    disconnect(view_, nullptr, this, nullptr);
    field_->removeEventFilter(this);
}

bool RequestList::searching() const { return field_->hasFocus(); }

void RequestList::setSearching(bool searching) {
    if (searching) field_->setFocus(Qt::ShortcutFocusReason);
    else if (field_->hasFocus()) view_->setFocus(Qt::OtherFocusReason);
}

bool RequestList::listFocus() const { return view_->hasFocus(); }

QColor RequestList::searchBorder() const { return search_->border(); }

void RequestList::applyColours() {
    setInk(title_, Color::titleInk);
    setInk(count_, Color::muted);
    setInk(state_, Color::bodyInk);
    setInk(hint_, Color::muted);
    QPalette palette = field_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, Color::titleInk.color());
    palette.setColor(QPalette::PlaceholderText, Color::muted.color());
    field_->setPalette(palette);
    glass_->setPixmap(symbol(u"magnifyingglass", Color::muted.color(), symbolSize(13)));
    update();
}

void RequestList::refresh() {
    std::vector<Trace> visible = session_.visible();
    double longest = 0;
    for (const Trace& trace : visible) longest = std::max(longest, trace.root().duration);
    longest = std::max(longest, 1.0);
    // The selected trace: the one named by the selection when visible, else the first.
    std::optional<std::string> selected;
    if (!visible.empty()) {
        selected = visible.front().id();
        if (const auto& chosen = session_.selection())
            for (const Trace& trace : visible)
                if (trace.id() == *chosen) {
                    selected = trace.id();
                    break;
                }
    }
    count_->setText(QString::number(visible.size()));
    const bool reveal = shown_ && selected != lastSelected_;
    lastSelected_ = selected;
    shown_ = true;
    view_->setRows(std::move(visible), selected, longest, reveal);

    order_->setText(rawValue(session_.filter()));
    order_->setAccessibleName(QStringLiteral("Order: ") + rawValue(session_.filter()));
    order_->updateGeometry();
    for (QAction* action : orderMenu_->actions())
        if (action->isCheckable()) action->setChecked(action->data().toInt() == int(session_.filter()));

    if (field_->text() != session_.search()) field_->setText(session_.search());
    const bool empty = session_.search().isEmpty();
    hint_->setVisible(empty);
    clearSearch_->setVisible(!empty);

    dot_->setColor(session_.problem() ? Color::failure : session_.paused() ? Color::honey : Color::good);
    state_->setText(session_.state());
    const bool live = session_.isLive();
    const std::size_t scoped = session_.scoped().size();
    live_->setVisible(!live);
    live_->setToolTip(QStringLiteral("Show live traces (%1)").arg(scoped));
    follow_->setVisible(live);
    clearGap_->setVisible(live);
    clear_->setVisible(live);
    clear_->setEnabled(scoped > 0);
}

void RequestList::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Color::rail.color());
}

bool RequestList::eventFilter(QObject* watched, QEvent* event) {
    if (watched == field_ && (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut)) {
        const bool focused = event->type() == QEvent::FocusIn;
        search_->setActive(focused);
        emit searchingChanged(focused);
    }
    return QWidget::eventFilter(watched, event);
}
