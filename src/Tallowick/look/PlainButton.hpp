#pragma once
// The platform's plain button: an optional symbol and an optional label side by side in one
// colour, no bezel; 0.45 opacity when disabled, 0.7 while pressed. The label shortens its
// middle when the button is given less than its natural width (a layout that may squeeze
// it says so with a size policy other than Fixed).
//
// By default the content starts at the leading edge and the pointer becomes a hand, as
// for links and small text buttons. A toolbar button of a small view (the request list's
// search row and footer, the rail's settings button, the workspace editor's delete button)
// is centred instead: the content is centred in the button, and an icon-only button gets
// a little room around its symbol so it is not a pin-point target.
#include <QFont>
#include <QString>

#include "look/Color.hpp"
#include "look/PaintedButton.hpp"

class PlainButton : public PaintedButton {
    Q_OBJECT
public:
    // A leading-aligned button in the body font; add a symbol with setSymbol().
    PlainButton(const QString& label, Ink ink, QWidget* parent = nullptr);
    // A centred toolbar button. `label` may be empty for an icon-only button, which then
    // needs an accessible name.
    PlainButton(const QString& label, const QString& symbol, Ink ink, const QFont& font, double symbolSide,
                QWidget* parent = nullptr);

    QString symbolName() const { return symbol_; }
    void setSymbol(const QString& name, double size, QFont::Weight weight = QFont::Normal);
    Ink ink() const noexcept { return ink_; }
    void setInk(Ink ink);
    void setLabelFont(const QFont& font);
    QFont labelFont() const { return font_; }
    void setSpacing(double spacing);
    // Puts the symbol after the label instead of before it.
    void setSymbolAfter(bool after);
    // Link style: the label is underlined while the pointer is over it.
    void setLink(bool link);
    void setHelp(const QString& text);
    bool centred() const noexcept { return centred_; }
    // What is shown of the label at the current width.
    QString shownLabel() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double naturalWidth() const;
    // The room around the content: only for an icon-only centred button.
    double padding() const;

    QString symbol_;
    double symbolSide_ = 0;
    QFont::Weight symbolWeight_ = QFont::Normal;
    Ink ink_;
    QFont font_;
    double spacing_ = 4;
    bool centred_ = false;
    bool symbolAfter_ = false;
    bool link_ = false;
};
