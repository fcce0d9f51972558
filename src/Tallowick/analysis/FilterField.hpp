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

class QLineEdit;
class QToolButton;

// The "Filter" field: a magnifying glass, a borderless text field and, while there is
// text, a clear button, 210 pt wide in all on a raised rounded face.
class FilterField : public QWidget {
    Q_OBJECT
public:
    explicit FilterField(QWidget* parent = nullptr);
    QString text() const;
    // Shows the text without announcing it.
    void setText(const QString& text);
    QLineEdit* edit() const noexcept { return edit_; }
    QToolButton* clearButton() const noexcept { return clear_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    // Every keystroke, and the clear button.
    void edited(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void follow(const QString& text);
    void restyle();

    QWidget* glass_;
    QLineEdit* edit_;
    QToolButton* clear_;
};
