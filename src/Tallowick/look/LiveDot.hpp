#pragma once
#include <QWidget>

#include "look/Color.hpp"

// A 7 pt status dot in a 15 × 15 pt halo of its colour at 0.12.
class LiveDot : public QWidget {
    Q_OBJECT
public:
    explicit LiveDot(Ink color, QWidget* parent = nullptr);
    Ink color() const noexcept { return color_; }
    void setColor(Ink color);
    QSize sizeHint() const override { return {15, 15}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Ink color_;
};
