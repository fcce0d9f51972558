#pragma once
// A borderless button of a label and/or a symbol in one colour, for toolbars of small
// views (the request list's search row and footer, the rail's settings button, the
// workspace editor's delete button). Dimmed to 0.45 when disabled; its whole rectangle
// takes clicks. Unlike FlatButton it centres what it holds, pads an
// icon-only button so it is not a pin-point target and never shortens its label.
#include <QAbstractButton>
#include <QFont>
#include <QString>

#include "look/Color.hpp"

class PlainButton : public QAbstractButton {
    Q_OBJECT
public:
    // `label` may be empty for an icon-only button, which then needs an accessible name.
    PlainButton(const QString& label, const QString& symbol, Ink colour, const QFont& font, double symbolSide,
                QWidget* parent = nullptr);

    // Puts the symbol after the label instead of before it.
    void setSymbolAfter(bool after);
    void setSpacing(double spacing);
    void setColour(Ink colour);
    Ink colour() const noexcept { return colour_; }
    QString label() const { return label_; }
    QString symbolName() const { return symbol_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    QString label_;
    QString symbol_;
    Ink colour_;
    QFont font_;
    double symbolSide_;
    double spacing_ = 5;
    bool symbolAfter_ = false;
    bool keyboardFocus_ = false;  // a focus ring only for focus reached by the keyboard
};

// Whether focus arrived by the keyboard, the only focus that shows a ring on our buttons.
bool keyboardReason(Qt::FocusReason reason) noexcept;
