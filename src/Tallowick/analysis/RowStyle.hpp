#pragma once
// The clickable rows of the analysis pages: their look, a row button for short lists and
// the rows of a long table that the page paints. Colours resolve at paint time.
#include <QMarginsF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "look/Color.hpp"
#include "look/PaintedButton.hpp"

class QPainter;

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
