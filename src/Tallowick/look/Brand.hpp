#pragma once
#include <QWidget>

// The product mark: three capsules and the word "Tallowick" (15 pt semibold), fixed at
// its ideal size.
class Brand : public QWidget {
    Q_OBJECT
public:
    explicit Brand(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
};
