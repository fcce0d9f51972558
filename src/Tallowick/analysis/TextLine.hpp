#pragma once
// A piece the analysis pages are made of. It paints its palette colours at paint time, so a
// change of appearance needs no rebuild; texts are drawn as plain text (sender text included).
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
