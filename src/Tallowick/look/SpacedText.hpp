#pragma once
#include <QString>
#include <QWidget>
#include <optional>

#include "look/Color.hpp"

class QPainter;

// Plain text that wraps to its width, optionally with extra room between its lines. Unlike
// a word-wrapping label it asks for no more height than its width needs.
class SpacedText : public QWidget {
    Q_OBJECT
public:
    SpacedText(const QString& text, double extraLeading, Ink ink, QWidget* parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString& text);
    // Keeps the lines within `lineWidth` and centres each of them, and the block of them in
    // the widget.
    void setCentred(double lineWidth);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out in lines of `width` and returns their height; with a painter, also
    // draws them.
    double laidHeight(double width, QPainter* painter) const;

    QString text_;
    double extraLeading_;
    Ink ink_;
    std::optional<double> centred_;  // the width of centred lines
};
