/*
 * Runs the frame around an analysis page and keeps its header and content in step with the
 * session. The setters store a piece of view state and ask for a refresh; refresh() then swaps the
 * content if the session has moved to another page, writes the header controls from the stored
 * state, and lets the content update itself. Because page_ changes just inside that refresh, the
 * frame may trail the session until it runs. Text and symbols for each page come from one table.
 */
#include "analysis/Analysis.hpp"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "analysis/EmptyState.hpp"
#include "analysis/FilterField.hpp"
#include "analysis/HeaderRow.hpp"
#include "analysis/Metric.hpp"
#include "analysis/PageArea.hpp"
#include "analysis/TextLine.hpp"
#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/Picker.hpp"
#include "shell/Refresh.hpp"

// ---------------------------------------------------------------------------------------
// AnalysisView

namespace {

struct PageText {
    Page page;
    const char* description;
    const char* symbol;
};

// The first row doubles as the fallback of textOf(), so it has to stay a page whose text can stand
// in for an unlisted one.
constexpr PageText pageTexts[] = {
    {Page::overview, "Latency and reliability across captured requests", "chart.xyaxis.line"},
    {Page::traces, "", "chart.bar.xaxis"},
    {Page::issues, "Performance findings and failed operations", "exclamationmark.triangle"},
    {Page::compare, "Compare a baseline and a second trace on the same time scale", "rectangle.split.2x1"},
    {Page::queries, "Database operations across all applications", "cylinder"},
    {Page::http, "Outgoing transfers and their destination applications", "arrow.up.right"},
    {Page::queues, "Worker execution, attempts and time since dispatch", "shippingbox"},
    {Page::map, "Service dependencies across captured traces", "point.3.connected.trianglepath.dotted"},
};

const PageText& textOf(Page page) {
    for (const PageText& text : pageTexts)
        if (text.page == page) return text;
    return pageTexts[0];
}

bool sortsOperations(Page page) { return page == Page::queries || page == Page::http || page == Page::queues; }

}  // namespace

// page_ is taken from the session before the header is built, because buildHeader() reads it for
// the title, the description and the choice of controls.
AnalysisView::AnalysisView(Session& session, QWidget* parent)
    : QWidget(parent), session_(session), page_(session.page()) {
    // Qt no longer clears the background with this attribute, so paintEvent() has to fill the
    // whole rectangle.
    setAttribute(Qt::WA_OpaquePaintEvent);
    buildHeader();
    area_ = new PageArea(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header_);
    column->addWidget(area_, 1);

    // Made before the page, since schedule() and pending() go through refresh_ and a page may call
    // them as soon as it exists.
    refresh_ = new Refresh(session_, this, [this] { refresh(); });
    // The first page is made here because choosePage() returns early while page_ equals the
    // session's page.
    content_ = makePage(*this, page_);
    refresh();
}

AnalysisView::~AnalysisView() {
    // The page's lists are painted by the area; the page goes first, then the area.
    area_->clear();
    content_.reset();
}

void AnalysisView::buildHeader() {
    header_ = new QWidget(this);
    auto* row = new QHBoxLayout(header_);
    row->setContentsMargins(28, 22, 28, 22);
    row->setSpacing(16);

    auto* titles = new QVBoxLayout();
    titles->setSpacing(5);
    titles->setContentsMargins(0, 0, 0, 0);
    title_ = new TextLine(rawValue(page_), Font::system(25, QFont::DemiBold), Color::titleInk, header_);
    description_ = new TextLine(description(page_), Font::callout(), Color::muted, header_);
    titles->addWidget(title_);
    titles->addWidget(description_);
    row->addLayout(titles, 1);

    selectedOnly_ = new QCheckBox(QStringLiteral("Selected trace"), header_);
    connect(selectedOnly_, &QCheckBox::toggled, this, [this](bool on) {
        // The session holds the flag; the frame keeps no copy of it.
        session_.setSelectedIssuesOnly(on);
    });
    sort_ = new QComboBox(header_);
    Picker::shape(*sort_, QStringLiteral("Sort"));
    // Each entry carries its Order as data, so lookups do not depend on the position in the list.
    for (const Order order : allOrders) sort_->addItem(rawValue(order), static_cast<int>(order));
    sort_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    sort_->setFocusPolicy(Qt::StrongFocus);
    scrollPastWhenUnfocused(sort_);
    // activated reports choices by the user, not setCurrentIndex(), so updating the picker from
    // order_ does not come back to setOrder().
    connect(sort_, &QComboBox::activated, this,
            [this](int index) { setOrder(static_cast<Order>(sort_->itemData(index).toInt())); });
    filter_ = new FilterField(header_);
    connect(filter_, &FilterField::edited, this, &AnalysisView::setSearch);
    count_ = new TextLine(QString(), Font::body(), Color::muted, header_);
    count_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    row->addWidget(selectedOnly_);
    row->addWidget(sort_);
    row->addWidget(filter_);
    row->addWidget(count_);

    // Comes last because it touches all four controls.
    showControls();
}

// The header's controls for the page: the selection switch on Issues, the order and the
// filter on the pages that sort operations, the filter on Issues too, else the count.
void AnalysisView::showControls() {
    const bool issues = page_ == Page::issues;
    const bool operations = sortsOperations(page_);
    selectedOnly_->setVisible(issues);
    sort_->setVisible(operations);
    filter_->setVisible(issues || operations);
    count_->setVisible(!issues && !operations);
}

// search_ is stored before the field is written, so a field that reported the same text back would
// end at the equality test.
void AnalysisView::setSearch(const QString& text) {
    if (text == search_) return;
    search_ = text;
    filter_->setText(text);
    schedule();
}

// The picker is not touched here; refreshHeader() selects the matching entry on the next refresh.
void AnalysisView::setOrder(Order order) {
    if (order == order_) return;
    order_ = order;
    schedule();
}

// No route and an empty route are different values, so going from one to the other does refresh.
// The chosen edge is left as it is.
void AnalysisView::setRoute(std::optional<std::string> route) {
    if (route == route_) return;
    route_ = std::move(route);
    schedule();
}

void AnalysisView::setEdge(std::optional<std::string> edge) {
    if (edge == edge_) return;
    edge_ = std::move(edge);
    schedule();
}

QString AnalysisView::description() const { return description(page_); }

QString AnalysisView::description(Page page) { return QString::fromUtf8(textOf(page).description); }

QString AnalysisView::symbolName(Page page) { return QString::fromLatin1(textOf(page).symbol); }

Records AnalysisView::records() const { return Records(session_.traces()); }

// The plural is used for zero as well: 0 gives "0 traces".
QString AnalysisView::traceCount(std::size_t count) {
    return QString::number(count) + (count == 1 ? QStringLiteral(" trace") : QStringLiteral(" traces"));
}

EmptyState* AnalysisView::empty(const QString& title, const QString& message, QWidget* parent) const {
    return new EmptyState(symbolName(page_), title, message, parent);
}

Metric* AnalysisView::metric(const QString& title, const QString& value, Ink ink, QWidget* parent) {
    return new Metric(title, value, ink, parent);
}

Cell* AnalysisView::cell(const QString& text, Ink ink, QWidget* parent) { return new Cell(text, ink, parent); }

HeaderRow* AnalysisView::header(const QStringList& titles, QWidget* parent) { return new HeaderRow(titles, parent); }

void AnalysisView::schedule() { refresh_->schedule(); }

bool AnalysisView::pending() const noexcept { return refresh_->pending(); }

void AnalysisView::choosePage() {
    if (session_.page() == page_) return;
    // A frame belongs to one page: another page starts with fresh view state, as a new
    // frame would.
    area_->clear();
    // The old page is destroyed before the new one is made; assigning at the end alone would let
    // both exist while the new one fills the area.
    content_.reset();
    page_ = session_.page();
    // The fields are reset directly, as the setters would schedule another refresh from inside
    // this one.
    search_.clear();
    order_ = Order::slowest;
    route_.reset();
    edge_.reset();
    filter_->setText(QString());
    sort_->setCurrentIndex(0);
    title_->setText(rawValue(page_));
    description_->setText(description(page_));
    showControls();
    // Made last, so the new page's constructor sees the new page() and cleared view state.
    content_ = makePage(*this, page_);
}

void AnalysisView::refreshHeader() {
    {
        // toggled also fires for setChecked(), and would write the flag back to the session in the
        // middle of a refresh.
        const QSignalBlocker blocker(selectedOnly_);
        selectedOnly_->setChecked(session_.selectedIssuesOnly());
    }
    {
        const QSignalBlocker blocker(sort_);
        // findData() gives -1 for an order that is not listed; max() turns that into 0, the first
        // entry.
        sort_->setCurrentIndex(std::max(0, sort_->findData(static_cast<int>(order_))));
    }
    filter_->setText(search_);
    count_->setText(traceCount(session_.traces().size()));
}

// The page is settled first, because choosePage() may reset the search and order that the header
// and the content read next.
void AnalysisView::refresh() {
    ++refreshes_;
    choosePage();
    refreshHeader();
    // makePage() may give no content, in which case just the header is up to date.
    if (content_) content_->refresh();
}

void AnalysisView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Color::desk.color());
}
