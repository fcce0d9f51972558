#pragma once
// Small text pieces shared by the trace screen, the analysis sheets and the setup sheets:
// a plain-text label in a palette colour that can shorten its middle, wrapped text with
// room between its lines, a plain button of a symbol and a text, a dot and a symbol image. All resolve their colour at paint time, so
// a change of colour scheme needs nothing from their owners.
#include <QAbstractButton>
#include <QFont>
#include <QLabel>
#include <QString>
#include <optional>

#include "look/Style.hpp"

// A label that never reads its text as rich text. With an elide mode it keeps its whole
// text, asks for the room of the whole text, and shows as much as it is given, shortening
// the middle (or the end); copying a selection copies what is shown.
class InkLabel : public QLabel {
    Q_OBJECT
public:
    explicit InkLabel(const QString& text = {}, QWidget* parent = nullptr);

    // The whole text; text() is what is shown.
    QString fullText() const { return full_; }
    void setFullText(const QString& text);
    // None keeps the stock label's colour (the default text colour).
    void setInk(std::optional<Ink> ink);
    std::optional<Ink> ink() const noexcept { return ink_; }
    void setElide(Qt::TextElideMode mode);
    Qt::TextElideMode elide() const noexcept { return elide_; }
    void setSelectable(bool selectable);
    // A help text shown as it is.
    void setHelp(const QString& text);
    // Whether the shown text is shorter than the whole text.
    bool elided() const { return text() != full_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void fit();
    void applyInk();

    QString full_;
    std::optional<Ink> ink_;
    Qt::TextElideMode elide_ = Qt::ElideNone;
};

// Plain text that wraps to its width, optionally with extra room between its lines. Unlike
// a word-wrapping label it asks for no more height than its width needs.
class SpacedText : public QWidget {
    Q_OBJECT
public:
    SpacedText(const QString& text, double extraLeading, Ink ink, QWidget* parent = nullptr);
    QString text() const { return text_; }
    void setText(const QString& text);
    // Keeps the lines within `lineWidth` and centres each of them, and the block of them in
    // the widget.
    void setCentred(double lineWidth);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Lays the text out in lines of `width` and returns their height; with a painter, also
    // draws them.
    double laidHeight(double width, QPainter* painter) const;

    QString text_;
    double extraLeading_;
    Ink ink_;
    std::optional<double> centred_;  // the width of centred lines
};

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

// A symbol image in a palette colour, at a fixed size.
class SymbolView : public QWidget {
    Q_OBJECT
public:
    SymbolView(const QString& name, Ink ink, double side, QFont::Weight weight = QFont::Normal,
               QWidget* parent = nullptr);
    void setSymbol(const QString& name) {
        name_ = name;
        update();
    }
    QString symbolName() const { return name_; }
    void setInk(Ink ink) {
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

// A font with letter spacing, in points.
QFont tracked(QFont font, double spacing);
