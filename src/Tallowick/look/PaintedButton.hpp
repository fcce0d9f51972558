#pragma once
// The base of the buttons we paint by hand, so they look the same on every desktop style:
// the whole rectangle takes clicks, the pointer's hovering is tracked, a plain-text label
// (drawn with QPainter::drawText, so "&" shows and makes no shortcut) names the button
// for assistive technology, and a focus ring shows only for focus reached by the keyboard.
#include <QAbstractButton>
#include <QRectF>
#include <QString>

class QPainter;

class PaintedButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit PaintedButton(QWidget* parent = nullptr);

    QString label() const { return label_; }
    // Also the accessible name, unless the owner gave the button one of its own.
    void setLabel(const QString& label);
    bool hovering() const noexcept { return hovering_; }
    // Whether the button has focus that arrived by the keyboard.
    bool keyboardFocus() const noexcept { return keyboardFocus_ && hasFocus(); }

protected:
    // The ring around `shape` while keyboardFocus(): a line of `width` in the control
    // accent at `opacity`, at full opacity whatever the painter's.
    void paintFocusRing(QPainter& painter, const QRectF& shape, double radius, double width = 1,
                        double opacity = 0.6) const;

    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return rect().contains(pos); }

private:
    QString label_;
    bool hovering_ = false;
    bool keyboardFocus_ = false;
};

// Whether focus arrived by the keyboard, the only focus that shows a ring on our controls.
bool keyboardReason(Qt::FocusReason reason) noexcept;
