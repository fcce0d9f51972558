/*
 * Measures and paints the rows, texts, tiles, cells and fields that pages are assembled from.
 * Sizing and drawing share helpers, so they agree: wrapped() splits a text for its height, its
 * painting and its help text, and Cell::boxes gives header painting and header help the same
 * rectangles. Setters store a value, then ask for a new layout where the size may change and a
 * repaint where only the look does. Ink is resolved while painting, except in FilterField, whose
 * icon and edit palette hold fixed colours and are rebuilt when the palette changes.
 */
#include "analysis/Pieces.hpp"

#include <QEnterEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/PlainText.hpp"
#include "look/Symbols.hpp"

namespace {

// Rounds a fractional font measure up to whole pixels, so 15.2 becomes 16 and a box is never
// smaller than what it holds.
int up(double value) { return static_cast<int>(std::ceil(value)); }

// Lays the text out in at most `lines` lines of `width`, the last one cut with "…".
QStringList wrapped(const QString& text, const QFont& font, double width, int lines, Qt::TextElideMode elide) {
    const QFontMetricsF metrics(font);
    // A single line, or a text that fits whole, skips the layout below. This is the only path that
    // honours the caller's elide mode, and an empty text comes back as one empty line.
    if (lines <= 1 || metrics.horizontalAdvance(text) <= width)
        return {metrics.elidedText(text, elide, width)};
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    QStringList result;
    while (result.size() < lines) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) break;
        // The width must be set before the line's length is read, because setting it is what
        // decides how many characters the line takes.
        line.setLineWidth(width);
        const int from = line.textStart();
        // The last permitted line takes the entire rest of the text, not just what would wrap onto
        // it, so eliding can tell whether anything is left over. With three lines, the first two
        // are wrapped pieces and the third is the remainder, cut only if it is too wide.
        if (result.size() == lines - 1) {
            result << metrics.elidedText(text.mid(from), Qt::ElideRight, width);
            break;
        }
        // Trimming drops the space left at the break, which would otherwise push right-aligned or
        // centred lines off their edge.
        result << text.mid(from, line.textLength()).trimmed();
    }
    layout.endLayout();
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// RowStyle

void RowStyle::paint(QPainter& painter, const QRectF& rect, Row row) {
    // An idle row has opacity 0 and returns before the painter is touched.
    const double alpha = opacity(row);
    if (alpha <= 0) return;
    // The painter may go on to draw the row's content, so pen, brush and antialiasing are put back
    // afterwards.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Color::muted.opacity(alpha));
    painter.drawRoundedRect(rect, radius, radius);
    painter.restore();
}

// ---------------------------------------------------------------------------------------
// RowButton

RowButton::RowButton(QWidget* parent) : PaintedButton(parent) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    // Makes Qt repaint the button when the pointer enters or leaves, which the hover face depends
    // on.
    setAttribute(Qt::WA_Hover);
}

// Passing null empties the row. The previous content is deleted before the new one is stored, so
// the argument must be a different widget from the current one.
void RowButton::setContent(QWidget* content) {
    delete content_;
    content_ = content;
    if (content_) {
        content_->setParent(this);
        // Clicks and hovering belong to the whole row, gaps included.
        content_->setAttribute(Qt::WA_TransparentForMouseEvents);
        content_->show();
    }
    updateGeometry();
    // The button's own size may not change here, so no resize event can be counted on. Calling the
    // handler directly places the new content at once; the handler must therefore not read its
    // event.
    resizeEvent(nullptr);
}

QSize RowButton::sizeHint() const {
    const int pad = up(2 * RowStyle::padding);
    if (!content_) return {pad, pad};
    return content_->sizeHint() + QSize(pad, pad);
}

QSize RowButton::minimumSizeHint() const {
    const int pad = up(2 * RowStyle::padding);
    if (!content_) return {pad, pad};
    return content_->minimumSizeHint() + QSize(pad, pad);
}

bool RowButton::hasHeightForWidth() const { return content_ && content_->hasHeightForWidth(); }

// The content is asked about the width it will really get. At width 300 it is measured for 276,
// and the 24 of padding is added back to the height.
int RowButton::heightForWidth(int width) const {
    const int pad = up(2 * RowStyle::padding);
    if (!content_) return pad;
    if (!content_->hasHeightForWidth()) return content_->sizeHint().height() + pad;
    return content_->heightForWidth(width - pad) + pad;
}

void RowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    RowStyle::paint(painter, QRectF(rect()), state());
    if (hasFocus()) {
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(Color::controlAccent.opacity(0.6), 1.5));
        painter.setBrush(Qt::NoBrush);
        // Inset by 1 so that the 1.5 wide outline, which reaches 0.75 to either side of its path,
        // stays inside the widget.
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), RowStyle::radius, RowStyle::radius);
    }
}

void RowButton::resizeEvent(QResizeEvent*) {
    // Uses the same 12 inset that the size hints add, so content given its hinted size fits
    // exactly.
    if (content_) content_->setGeometry(RowStyle::content(QRectF(rect())).toRect());
}

// ---------------------------------------------------------------------------------------
// RowList

double RowList::height(std::size_t, double width) const { return uniformHeight(width).value_or(0); }

void RowList::activate(std::size_t) {}

QString RowList::tooltip(std::size_t, const QRectF&, const QPointF&) const { return {}; }

// ---------------------------------------------------------------------------------------
// Wheel

namespace {

class WheelGuard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The cast relies on the filter being installed on widgets only, which
        // scrollPastWhenUnfocused() ensures. With focus, the wheel goes through and changes the
        // value as usual.
        if (event->type() == QEvent::Wheel && !static_cast<QWidget*>(watched)->hasFocus()) {
            // Handed on to the parent: the page scrolls.
            event->ignore();
            // Returning true keeps the widget itself from seeing the event.
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

}  // namespace

// The guard is a child of the widget it watches, so it lives exactly as long and needs no removal.
void scrollPastWhenUnfocused(QWidget* widget) { widget->installEventFilter(new WheelGuard(widget)); }

// ---------------------------------------------------------------------------------------
// TextLine

TextLine::TextLine(const QString& text, const QFont& font, Ink ink, QWidget* parent)
    : QWidget(parent), text_(text), ink_(ink) {
    setFont(font);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    // Whether the text is cut depends on the width, so this first answer is worked out again on
    // each resize.
    updateTip();
}

void TextLine::setText(const QString& text) {
    // Setting the same text again costs no layout pass or repaint, so callers may refresh freely.
    if (text == text_) return;
    text_ = text;
    updateGeometry();
    updateTip();
    update();
}

void TextLine::setInk(Ink ink) {
    if (ink == ink_) return;
    ink_ = ink;
    update();
}

void TextLine::setElide(Qt::TextElideMode mode) {
    elide_ = mode;
    updateTip();
    update();
}

void TextLine::setAlignment(Qt::Alignment alignment) {
    alignment_ = alignment;
    update();
}

void TextLine::setLines(int lines) {
    // Zero and negative counts become 1, so wrapped() has at least one line to fill.
    lines_ = std::max(lines, 1);
    // Several lines need a height that follows the width, so the layout may then vary it; a single
    // line keeps its fixed height.
    setSizePolicy(QSizePolicy::Preferred, lines_ > 1 ? QSizePolicy::Preferred : QSizePolicy::Fixed);
    updateGeometry();
    updateTip();
    update();
}

// Goes through the same wrapping as paintEvent(), with a line break between the painted lines.
QString TextLine::shown() const { return wrapped(text_, font(), width(), lines_, elide_).join(QLatin1Char('\n')); }

bool TextLine::cut() const {
    const QFontMetricsF metrics(font());
    if (metrics.horizontalAdvance(text_) <= width()) return false;
    if (lines_ <= 1) return true;
    // A text wider than the widget may still fit once wrapped, so only an ellipsis at the end of
    // the last line counts. The list cannot be empty here, because a text with a positive width
    // yields at least one line.
    return wrapped(text_, font(), width(), lines_, elide_).constLast().endsWith(QChar(0x2026));
}

QSize TextLine::sizeHint() const {
    const QFontMetricsF metrics(font());
    // The extra pixel keeps the width above the measured advance, so a text given its hinted width
    // is not elided.
    return {up(metrics.horizontalAdvance(text_)) + 1, up(metrics.height())};
}

QSize TextLine::minimumSizeHint() const {
    const QFontMetricsF metrics(font());
    // A text that may not be elided cannot shrink, so its minimum is its full size. Otherwise the
    // widget may narrow down to the ellipsis alone.
    if (elide_ == Qt::ElideNone) return sizeHint();
    return {up(metrics.horizontalAdvance(QChar(0x2026))) + 1, up(metrics.height())};
}

int TextLine::heightForWidth(int width) const {
    const QFontMetricsF metrics(font());
    const auto lines = wrapped(text_, font(), width, lines_, elide_).size();
    // The lines are summed before rounding, as painting advances by the fractional height: three
    // lines of 15.2 need 46, not 48.
    return up(metrics.height() * static_cast<double>(std::max<qsizetype>(lines, 1)));
}

void TextLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(ink_.color());
    const QFontMetricsF metrics(font());
    const QStringList lines = wrapped(text_, font(), width(), lines_, elide_);
    double y = 0;
    // Only a single line is centred in spare height; several lines start at the top.
    if (lines.size() == 1 && (alignment_ & Qt::AlignVCenter)) y = (height() - metrics.height()) / 2;
    for (const QString& line : lines) {
        // The horizontal part of the alignment is kept, while the vertical part is replaced, since
        // each line's box is exactly one line high.
        painter.drawText(QRectF(0, y, width(), metrics.height()), (alignment_ & Qt::AlignHorizontal_Mask) | Qt::AlignVCenter,
                         line);
        y += metrics.height();
    }
}

void TextLine::resizeEvent(QResizeEvent*) { updateTip(); }

void TextLine::updateTip() {
    const QString tip = cut() ? PlainText::tooltip(text_) : QString();
    // Setting a tooltip sends a change event, so an unchanged one is left alone during resizing.
    if (tip != toolTip()) setToolTip(tip);
}

// ---------------------------------------------------------------------------------------
// Metric

Metric::Metric(const QString& title, const QString& value, Ink ink, QWidget* parent) : QWidget(parent) {
    title_ = new TextLine(title, Font::callout(), Color::muted, this);
    value_ = new TextLine(value, Font::digits(23, QFont::DemiBold), ink, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(title_);
    column->addWidget(value_);
    // The title and value widths are ignored, so tiles side by side share the room by the layout's
    // rules and not by text length.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void Metric::set(const QString& title, const QString& value, Ink ink) {
    title_->setText(title);
    value_->setText(value);
    value_->setInk(ink);
}

QString Metric::title() const { return title_->text(); }
QString Metric::value() const { return value_->text(); }
Ink Metric::ink() const { return value_->ink(); }

// ---------------------------------------------------------------------------------------
// Cell

Cell::Cell(const QString& text, Ink ink, QWidget* parent) : TextLine(text, font(), ink, parent) {
    setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    setFixedWidth(static_cast<int>(columnWidth));
    // The help text is the whole text, cut or not.
    setToolTip(PlainText::tooltip(text));
}

QFont Cell::font() { return Font::digits(12, QFont::Medium); }

void Cell::paint(QPainter& painter, const QRectF& box, const QString& text, Ink ink) {
    // Built once and reused, since painted tables call this for many cells.
    static const QFont cellFont = font();
    painter.setFont(cellFont);
    painter.setPen(ink.color());
    const QFontMetricsF metrics(cellFont);
    painter.drawText(box, Qt::AlignRight | Qt::AlignVCenter, metrics.elidedText(text, Qt::ElideRight, box.width()));
}

// Fills from the right edge inwards. With content ending at 412 and two cells, the last box spans
// 314 to 412 and the first 208 to 306. Nothing stops at the left edge, so too many cells run past
// it.
std::vector<QRectF> Cell::boxes(const QRectF& content, std::size_t count) {
    std::vector<QRectF> result(count);
    double right = content.right();
    // The index is unsigned, so it is tested before it is decremented; a count of 0 skips the
    // loop.
    for (std::size_t i = count; i-- > 0;) {
        result[i] = QRectF(right - columnWidth, content.top(), columnWidth, content.height());
        right -= columnWidth + spacing;
    }
    return result;
}

// ---------------------------------------------------------------------------------------
// HeaderRow

HeaderRow::HeaderRow(const QStringList& titles, QWidget* parent) : QWidget(parent), titles_(titles) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

QSize HeaderRow::sizeHint() const {
    const double cells = static_cast<double>(titles_.size());
    // Three titles need 24 + 3 * 98 + 2 * 8 = 334. The maximum keeps an empty header from
    // subtracting a gap.
    const double width = 2 * RowStyle::padding + cells * Cell::columnWidth + std::max(cells - 1, 0.0) * Cell::spacing;
    return {up(width), up(QFontMetricsF(Cell::font()).height() + 7)};
}

void HeaderRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF content(RowStyle::padding, 0, width() - 2 * RowStyle::padding, height() - 7);
    const auto boxes = Cell::boxes(content, static_cast<std::size_t>(titles_.size()));
    for (std::size_t i = 0; i < boxes.size(); ++i)
        Cell::paint(painter, boxes[i], titles_[static_cast<qsizetype>(i)], Color::muted);
}

bool HeaderRow::event(QEvent* event) {
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        // Must stay the same rectangle as in paintEvent(), or the help text would belong to a
        // different column than the one under the pointer.
        const QRectF content(RowStyle::padding, 0, width() - 2 * RowStyle::padding, height() - 7);
        const auto boxes = Cell::boxes(content, static_cast<std::size_t>(titles_.size()));
        for (std::size_t i = 0; i < boxes.size(); ++i)
            if (boxes[i].contains(help->pos())) {
                QToolTip::showText(help->globalPos(), PlainText::tooltip(titles_[static_cast<qsizetype>(i)]), this);
                return true;
            }
        // Over the flexible space or a gap between cells, a tip still open from a neighbouring
        // cell is closed.
        QToolTip::hideText();
        event->ignore();
        return true;
    }
    return QWidget::event(event);
}

// ---------------------------------------------------------------------------------------
// EmptyState

namespace {

constexpr double emptyPadding = 90;
constexpr double emptySymbol = 40;
constexpr double emptyGap = 10;

QFont emptyTitleFont() { return Font::system(17, QFont::Bold); }

}  // namespace

EmptyState::EmptyState(const QString& symbol, const QString& title, const QString& message, QWidget* parent)
    : QWidget(parent), symbol_(symbol), title_(title), message_(message) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setAttribute(Qt::WA_TranslucentBackground);
}

void EmptyState::set(const QString& title, const QString& message) {
    if (title == title_ && message == message_) return;
    title_ = title;
    message_ = message;
    updateGeometry();
    update();
}

QSize EmptyState::sizeHint() const { return {400, heightForWidth(400)}; }

// Adds up the same steps paintEvent() takes. With a title 20 high and a message 30 high: 180 + 40
// + 10 + 20 + 5 + 30 = 285.
int EmptyState::heightForWidth(int width) const {
    const QFontMetricsF titleMetrics(emptyTitleFont());
    const QFontMetricsF bodyMetrics(Font::body());
    // The message wraps 20 in from each side as when painted, with a floor of 40 for very narrow
    // widths. The height of 10000 just leaves room to measure.
    const QRectF message = bodyMetrics.boundingRect(QRectF(0, 0, std::max(width - 40, 40), 10000),
                                                    Qt::AlignHCenter | Qt::TextWordWrap, message_);
    return up(2 * emptyPadding + emptySymbol + emptyGap + titleMetrics.height() + emptyGap / 2 + message.height());
}

void EmptyState::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    double y = emptyPadding;
    drawSymbol(painter, QRectF((width() - emptySymbol) / 2, y, emptySymbol, emptySymbol), symbol_,
               Color::muted.color());
    y += emptySymbol + emptyGap;
    const QFontMetricsF titleMetrics(emptyTitleFont());
    painter.setFont(emptyTitleFont());
    painter.setPen(Color::titleInk.color());
    painter.drawText(QRectF(20, y, width() - 40, titleMetrics.height()), Qt::AlignCenter,
                     titleMetrics.elidedText(title_, Qt::ElideRight, width() - 40));
    // With a title 20 high, the message starts at 90 + 40 + 10 + 20 + 5 = 165. Spare height falls
    // below it, since positions count from the top.
    y += titleMetrics.height() + emptyGap / 2;
    painter.setFont(Font::body());
    painter.setPen(Color::muted.color());
    painter.drawText(QRectF(20, y, width() - 40, height() - y), Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap,
                     message_);
}

// ---------------------------------------------------------------------------------------
// FilterField

namespace {

constexpr double fieldWidth = 210;
constexpr double fieldPadding = 9;
constexpr double fieldRadius = 8;

class Glass : public QWidget {
public:
    // Sized by the same symbolSize(13) as the clear icon, so both ends of the field match.
    explicit Glass(QWidget* parent) : QWidget(parent) { setFixedSize(up(symbolSize(13)), up(symbolSize(13))); }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        drawSymbol(painter, QRectF(rect()), u"magnifyingglass", Color::muted.color());
    }
};

}  // namespace

FilterField::FilterField(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_TranslucentBackground);
    glass_ = new Glass(this);
    edit_ = new QLineEdit(this);
    edit_->setFrame(false);
    edit_->setPlaceholderText(QStringLiteral("Filter"));
    edit_->setAccessibleName(QStringLiteral("Filter"));
    edit_->setFont(Font::body());
    clear_ = new QToolButton(this);
    clear_->setAutoRaise(true);
    clear_->setAccessibleName(QStringLiteral("Clear"));
    clear_->setToolTip(QStringLiteral("Clear"));
    clear_->setCursor(Qt::ArrowCursor);
    // Clicking the button leaves the keyboard focus in the text field, so typing can go on.
    clear_->setFocusPolicy(Qt::NoFocus);
    clear_->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
    clear_->setVisible(false);
    restyle();

    auto* row = new QHBoxLayout(this);
    const int pad = static_cast<int>(fieldPadding);
    row->setContentsMargins(pad, pad, pad, pad);
    row->setSpacing(6);
    row->addWidget(glass_);
    row->addWidget(edit_, 1);
    row->addWidget(clear_);
    setFixedWidth(static_cast<int>(fieldWidth));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);

    // textEdited fires for the user's typing but not for setText() or clear(), which is what lets
    // setText() stay silent.
    connect(edit_, &QLineEdit::textEdited, this, [this](const QString& text) {
        follow(text);
        emit edited(text);
    });
    connect(clear_, &QToolButton::clicked, this, [this] {
        // Clearing in code does not fire textEdited, so the button state and the signal are
        // handled here by hand.
        edit_->clear();
        follow(QString());
        emit edited(QString());
    });
}

QString FilterField::text() const { return edit_->text(); }

void FilterField::setText(const QString& text) {
    // Setting the text moves the cursor to the end, so an echo of what the user just typed must
    // not reach the edit.
    if (text != edit_->text()) edit_->setText(text);
    follow(text);
}

// A hidden button takes no room in the layout, so the stretching edit widens into its place.
void FilterField::follow(const QString& text) { clear_->setVisible(!text.isEmpty()); }

QSize FilterField::sizeHint() const {
    // The taller of the edit and the symbol sets the line, so neither is squeezed; the padding
    // adds 18.
    const int line = std::max(edit_->sizeHint().height(), up(symbolSize(13)));
    return {static_cast<int>(fieldWidth), line + up(2 * fieldPadding)};
}

void FilterField::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Color::raised.color());
    painter.drawRoundedRect(QRectF(rect()), fieldRadius, fieldRadius);
}

void FilterField::changeEvent(QEvent* event) {
    // The edit's palette is set on the child, so restyling does not bring this event back to the
    // field itself.
    if (event->type() == QEvent::PaletteChange) restyle();
    QWidget::changeEvent(event);
}

void FilterField::restyle() {
    const double side = symbolSize(13);
    // The icon is made with a fixed colour, so it has to be made again for a new palette.
    clear_->setIcon(symbolIcon(u"xmark.circle.fill", Color::muted.color(), side));
    clear_->setIconSize(QSize(up(side), up(side)));
    // The field shows through to the raised face.
    QPalette palette = edit_->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, Color::titleInk.color());
    palette.setColor(QPalette::PlaceholderText, Color::muted.color());
    edit_->setPalette(palette);
}
