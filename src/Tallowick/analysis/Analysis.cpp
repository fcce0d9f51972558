#include "analysis/Analysis.hpp"

#include <QChar>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QPainter>
#include <QSignalBlocker>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "analysis/PageArea.hpp"
#include "look/Color.hpp"
#include "look/Font.hpp"
#include "window/Refresh.hpp"

namespace {

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool asciiContains(std::string_view text, std::string_view lowered) {
    return std::search(text.begin(), text.end(), lowered.begin(), lowered.end(),
                       [](char a, char b) { return lower(a) == b; }) != text.end();
}

// The few characters beyond ASCII whose case folding lands in ASCII (the Kelvin sign, the
// long s): only they can match an ASCII typed text, so any other text is compared byte by
// byte, where a byte of a longer character never equals an ASCII one.
bool foldsIntoAscii(std::string_view utf8) {
    static const std::vector<char32_t> folding = [] {
        std::vector<char32_t> found;
        for (char32_t c = 0x80; c <= 0x10FFFF; ++c) {
            if (c >= 0xD800 && c <= 0xDFFF) continue;
            if (QChar::toCaseFolded(c) < 0x80) found.push_back(c);
        }
        return found;
    }();
    for (std::size_t i = 0; i < utf8.size();) {
        const auto byte = static_cast<unsigned char>(utf8[i]);
        if (byte < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
        if (length == 1 || i + length > utf8.size()) return true;  // ill-formed: let Qt decide
        char32_t c = byte & (0x7F >> length);
        for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        if (std::binary_search(folding.begin(), folding.end(), c)) return true;
        i += length;
    }
    return false;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Records

std::string Record::id() const {
    std::string result;
    const std::string_view span = step->id();
    result.reserve(trace.size() + span.size());
    result.append(trace).append(span);
    return result;
}

Records::Records(std::vector<TraceCore::Trace> traces) : traces_(std::move(traces)) {
    std::size_t total = 0;
    routes_.reserve(traces_.size());
    for (const TraceCore::Trace& trace : traces_) {
        total += trace.steps().size();
        routes_.push_back(trace.routeKey());
    }
    // Records point into routes_; it is not resized after this.
    records_.reserve(total);
    for (std::size_t i = 0; i < traces_.size(); ++i) {
        const std::string_view id = traces_[i].id();
        const std::string_view route = routes_[i];
        for (const TraceCore::Step& step : traces_[i].steps()) records_.push_back(Record{id, route, &step});
    }
}

// ---------------------------------------------------------------------------------------
// TextFilter

TextFilter::TextFilter(const QString& typed) : typed_(typed) {
    const QByteArray utf8 = typed.toUtf8();
    asciiOnly_ = isAscii(std::string_view(utf8.constData(), static_cast<std::size_t>(utf8.size())));
    if (asciiOnly_) {
        ascii_.assign(utf8.constData(), static_cast<std::size_t>(utf8.size()));
        for (char& c : ascii_) c = lower(c);
    }
}

bool TextFilter::matches(std::string_view utf8) const {
    if (typed_.isEmpty()) return true;
    // Senders write ASCII nearly always (routes add only the middle dot); that is compared
    // byte by byte. A non-ASCII typed text can still match ASCII only through case folding
    // (the Kelvin sign folds to k).
    if (asciiOnly_ && (isAscii(utf8) || !foldsIntoAscii(utf8))) return asciiContains(utf8, ascii_);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size())).contains(typed_, Qt::CaseInsensitive);
}

bool TextFilter::matches(std::string_view first, std::string_view second) const {
    if (typed_.isEmpty()) return true;
    std::string joined;
    joined.reserve(first.size() + second.size());
    joined.append(first).append(second);
    return matches(joined);
}

// ---------------------------------------------------------------------------------------
// AnalysisView

namespace {

struct PageText {
    Page page;
    const char* description;
    const char* symbol;
};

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

AnalysisView::AnalysisView(Session& session, QWidget* parent)
    : QWidget(parent), session_(session), page_(session.page()) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    buildHeader();
    area_ = new PageArea(this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header_);
    column->addWidget(area_, 1);

    refresh_ = new Refresh(session_, this, [this] { refresh(); });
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
    for (const Order order : allOrders) sort_->addItem(rawValue(order), static_cast<int>(order));
    sort_->setAccessibleName(QStringLiteral("Sort"));
    sort_->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    sort_->setFocusPolicy(Qt::StrongFocus);
    scrollPastWhenUnfocused(sort_);
    connect(sort_, &QComboBox::activated, this, [this](int index) { setOrder(static_cast<Order>(sort_->itemData(index).toInt())); });
    filter_ = new FilterField(header_);
    connect(filter_, &FilterField::edited, this, &AnalysisView::setSearch);
    count_ = new TextLine(QString(), Font::body(), Color::muted, header_);
    count_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    row->addWidget(selectedOnly_);
    row->addWidget(sort_);
    row->addWidget(filter_);
    row->addWidget(count_);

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

void AnalysisView::setSearch(const QString& text) {
    if (text == search_) return;
    search_ = text;
    filter_->setText(text);
    schedule();
}

void AnalysisView::setOrder(Order order) {
    if (order == order_) return;
    order_ = order;
    schedule();
}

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
    content_.reset();
    page_ = session_.page();
    search_.clear();
    order_ = Order::slowest;
    route_.reset();
    edge_.reset();
    filter_->setText(QString());
    sort_->setCurrentIndex(0);
    title_->setText(rawValue(page_));
    description_->setText(description(page_));
    showControls();
    content_ = makePage(*this, page_);
}

void AnalysisView::refreshHeader() {
    {
        const QSignalBlocker blocker(selectedOnly_);
        selectedOnly_->setChecked(session_.selectedIssuesOnly());
    }
    {
        const QSignalBlocker blocker(sort_);
        sort_->setCurrentIndex(std::max(0, sort_->findData(static_cast<int>(order_))));
    }
    filter_->setText(search_);
    count_->setText(traceCount(session_.traces().size()));
}

void AnalysisView::refresh() {
    ++refreshes_;
    choosePage();
    refreshHeader();
    if (content_) content_->refresh();
}

void AnalysisView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Color::desk.color());
}
