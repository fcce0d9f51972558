#pragma once
#include <QFont>
#include <QString>
#include <QWidget>

#include "look/Color.hpp"

// A symbol image in a palette colour, at a fixed size.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(const QString& name, Ink ink, double side, QFont::Weight weight = QFont::Normal,
               QWidget* parent = nullptr);
    void setSymbol(const QString& name) {
        if (name == name_) return;
        name_ = name;
        update();
    }
    QString symbolName() const { return name_; }
    void setInk(Ink ink) {
        if (ink == ink_) return;
        ink_ = ink;
        update();
    }
    Ink ink() const noexcept { return ink_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString name_;
    Ink ink_;
    double side_;
    QFont::Weight weight_;
};
