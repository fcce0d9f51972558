#pragma once
#include <QColor>
#include <QString>

#include "look/Color.hpp"
#include "look/PaintedButton.hpp"

// The application's button: 12 pt semibold label with 12 pt padding left and right,
// 28 pt high (plain) or 32 pt (prominent), a rounded face that shows hover in `tint`
// (plain) or as a brightness shift (prominent), 0.45 opacity when disabled.
class SoftButton : public PaintedButton {
    Q_OBJECT
public:
    SoftButton(const QString& label, bool prominent, Ink tint, QWidget* parent = nullptr);

    // An optional symbol before the label, 6 pt apart, in the label's colour.
    QString symbolName() const { return symbol_; }
    void setSymbol(const QString& name);
    bool prominent() const noexcept { return prominent_; }
    void setProminent(bool prominent);
    Ink tint() const noexcept { return tint_; }
    void setTint(Ink tint);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

    // The colours and shifts of one state of the face.
    struct Face {
        QColor label;
        QColor fill;
        QColor outline;
        double brightness = 0;  // added to each colour component
        double opacity = 1;
        int height = 28;
    };
    static Face face(bool prominent, const QColor& tint, bool hovering, bool pressed, bool enabled, bool dark);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    bool prominent_;
    Ink tint_;
};
