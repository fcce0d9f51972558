#pragma once
#include <QWidget>

#include "look/Color.hpp"

// A filled circle in a palette colour, `side` points across.
class Dot : public QWidget {
    Q_OBJECT
public:
    Dot(Ink ink, double side, QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Ink ink_;
    double side_;
};
