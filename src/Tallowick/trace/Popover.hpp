#pragma once
// A popover: a borderless pop-up panel on the raised colour, hung below (or, without
// room, above) the control that opened it. A click outside it or the Escape key closes
// it, as any pop-up window closes; `closed()` tells the control so.
#include <QFrame>

class Popover : public QFrame {
    Q_OBJECT
public:
    explicit Popover(QWidget* anchor);

    // Sizes the panel to its content and shows it next to the anchor.
    void present();

signals:
    void closed();

protected:
    void hideEvent(QHideEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* anchor_;
};
