#pragma once
// The small pieces the analysis pages are made of: one-line texts in a palette colour,
// metric tiles, right-aligned cells and their header row, the empty state, the filter
// field, the row look and a row button for short lists, and the scroll area that holds a
// page: widgets and long painted tables stacked top to bottom, where a table paints and
// measures only the rows in view.
//
// Everything paints its palette colours at paint time, so a change of appearance needs
// no rebuild. Texts are drawn as plain text (sender text included).
#include <QAbstractScrollArea>
#include <QMarginsF>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "look/Color.hpp"
#include "look/PaintedButton.hpp"

class QLineEdit;
class QToolButton;

// ---------------------------------------------------------------------------------------
// Rows

// The look of a clickable row: the content inset 12 pt on every side; behind the whole
// padded rectangle a rounded face (radius 8) of Color::muted at 0.24 while pressed, else
// 0.12 while hovered, else nothing. Pressed wins over hover. It adds no action.
struct RowStyle {
    static constexpr double padding = 12;
    static constexpr double radius = 8;

    struct Row {
        bool pressed = false;
        bool hover = false;
    };

    static double opacity(Row row) noexcept { return row.pressed ? 0.24 : row.hover ? 0.12 : 0.0; }
    // Paints the face of a row whose whole (padded) rectangle is `rect`.
    static void paint(QPainter& painter, const QRectF& rect, Row row);
    // The content area inside the padding.
    static QRectF content(const QRectF& rect) noexcept {
        return rect.adjusted(padding, padding, -padding, -padding);
    }
};

// A row of a short list as a widget: the content widget laid out inside RowStyle's
// padding, the face behind it, clicks anywhere on it. Long lists paint rows instead
// (RowList).
class RowButton : public PaintedButton {
    Q_OBJECT
public:
    explicit RowButton(QWidget* parent = nullptr);
    // Takes ownership; replaces an earlier content.
    void setContent(QWidget* content);
    QWidget* content() const noexcept { return content_; }
    RowStyle::Row state() const noexcept { return {isDown(), hovering()}; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override;
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QWidget* content_ = nullptr;
};

// The rows of one long table, painted by the page. Rows are stacked with `spacing`
// between them; all rows of a list have one height unless `height` is overridden.
class RowList {
public:
    virtual ~RowList() = default;

    virtual std::size_t count() const = 0;
    // The height of every row at this width; variable lists return nothing and answer
    // height() per row.
    virtual std::optional<double> uniformHeight(double width) const = 0;
    virtual double height(std::size_t row, double width) const;
    virtual void paint(QPainter& painter, std::size_t row, const QRectF& rect, RowStyle::Row state) const = 0;
    // A click on the row; nothing by default.
    virtual void activate(std::size_t row);
    // Whether rows respond to the pointer (hover face, clicks).
    virtual bool clickable() const { return true; }
    // The help text at a point of the row (both in the row's coordinates).
    virtual QString tooltip(std::size_t row, const QRectF& rect, const QPointF& at) const;

    double spacing() const noexcept { return spacing_; }
    void setSpacing(double spacing) noexcept { spacing_ = spacing; }

private:
    double spacing_ = 0;
};

// Wheel turns over a closed pop-up or field without focus scroll the page instead of
// changing its value.
void scrollPastWhenUnfocused(QWidget* widget);

// ---------------------------------------------------------------------------------------
// Texts and tiles

// One line of plain text in a font and a palette colour, cut at `elide` when too wide;
// a cut text carries its whole value as its help text.
class TextLine : public QWidget {
    Q_OBJECT
public:
    TextLine(const QString& text, const QFont& font, Ink ink, QWidget* parent = nullptr);

    QString text() const { return text_; }
    void setText(const QString& text);
    Ink ink() const noexcept { return ink_; }
    void setInk(Ink ink);
    void setElide(Qt::TextElideMode mode);
    void setAlignment(Qt::Alignment alignment);
    // Wraps onto at most `lines` lines (1 by default), the last one cut.
    void setLines(int lines);
    // The text as painted at the current width (with "…" when cut).
    QString shown() const;
    bool cut() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return lines_ > 1; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void updateTip();

    QString text_;
    Ink ink_;
    Qt::TextElideMode elide_ = Qt::ElideRight;
    Qt::Alignment alignment_ = Qt::AlignLeft | Qt::AlignVCenter;
    int lines_ = 1;
};

// A metric tile: the title (callout, muted) above the value (23 pt semibold, digits of
// equal width) in its colour, 6 pt apart, aligned to the leading edge.
class Metric : public QWidget {
    Q_OBJECT
public:
    Metric(const QString& title, const QString& value, Ink ink, QWidget* parent = nullptr);
    void set(const QString& title, const QString& value, Ink ink);
    QString title() const;
    QString value() const;
    Ink ink() const;

private:
    TextLine* title_;
    TextLine* value_;
};

// A table cell: the text in 12 pt medium with digits of equal width, right-aligned in a
// frame exactly 98 pt wide, cut at the end; the whole text is its help text.
class Cell : public TextLine {
    Q_OBJECT
public:
    static constexpr double columnWidth = 98;
    // The spacing between the items of a row (the cells among them).
    static constexpr double spacing = 8;

    Cell(const QString& text, Ink ink, QWidget* parent = nullptr);
    static QFont font();
    // Paints a cell into `box` (columnWidth wide) of a painted row.
    static void paint(QPainter& painter, const QRectF& box, const QString& text, Ink ink);
    // The boxes of `count` cells standing at the right end of a row's content area,
    // left to right.
    static std::vector<QRectF> boxes(const QRectF& content, std::size_t count);
};

// A column header row: a flexible space, then one muted cell per title; 12 pt on the
// left and right (the inset of a row's content) and 7 pt below.
class HeaderRow : public QWidget {
    Q_OBJECT
public:
    explicit HeaderRow(const QStringList& titles, QWidget* parent = nullptr);
    QStringList titles() const { return titles_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QStringList titles_;
};

// The empty state of a page: the page's symbol, the title as its heading and the
// message below it, centred in the full width with 90 pt above and below.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    EmptyState(const QString& symbol, const QString& title, const QString& message, QWidget* parent = nullptr);
    QString symbolName() const { return symbol_; }
    QString title() const { return title_; }
    QString message() const { return message_; }
    void set(const QString& title, const QString& message);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    QString title_;
    QString message_;
};

// The "Filter" field: a magnifying glass, a borderless text field and, while there is
// text, a clear button, 210 pt wide in all on a raised rounded face.
class FilterField : public QWidget {
    Q_OBJECT
public:
    explicit FilterField(QWidget* parent = nullptr);
    QString text() const;
    // Shows the text without announcing it.
    void setText(const QString& text);
    QLineEdit* edit() const noexcept { return edit_; }
    QToolButton* clearButton() const noexcept { return clear_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // Every keystroke, and the clear button.
    void edited(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void follow(const QString& text);
    void restyle();

    QWidget* glass_;
    QLineEdit* edit_;
    QToolButton* clear_;
};
