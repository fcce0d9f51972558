#pragma once
#include <QAbstractButton>
#include <QFont>
#include <QString>

#include "look/Color.hpp"

// A borderless button: an optional symbol and an optional text side by side in one
// colour. The text shortens its middle when the button is given less than its width.
class FlatButton : public QAbstractButton {
    Q_OBJECT
public:
    FlatButton(const QString& text, Ink ink, QWidget* parent = nullptr);

    QString label() const { return label_; }
    void setLabel(const QString& text);
    QString symbolName() const { return symbol_; }
    void setSymbol(const QString& name, double size, QFont::Weight weight = QFont::Normal);
    Ink ink() const noexcept { return ink_; }
    void setInk(Ink ink);
    void setLabelFont(const QFont& font);
    QFont labelFont() const { return font_; }
    void setSpacing(double spacing);
    // Link style: the text is underlined while the pointer is over it.
    void setLink(bool link);
    void setHelp(const QString& text);
    // What is shown of the text at the current width.
    QString shownLabel() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    // A focus ring only for focus reached by the keyboard.
    bool keyboardFocus() const noexcept { return keyboardFocus_; }

private:
    double naturalWidth() const;

    QString label_;
    QString symbol_;
    double symbolSide_ = 0;
    QFont::Weight symbolWeight_ = QFont::Normal;
    Ink ink_;
    QFont font_;
    double spacing_ = 4;
    bool link_ = false;
    bool hovering_ = false;
    bool keyboardFocus_ = false;
};
