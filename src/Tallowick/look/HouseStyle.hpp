#pragma once
// The style of the stock widgets: Fusion, with the few pieces that Fusion derives from
// the window colour drawn from the palette colours instead. Fusion darkens the window
// colour for check box outlines, menu borders and dividers; on the near-black rail of the
// dark scheme that gives black on black. Also here: scroll bars as slim indicators without
// arrows, menu buttons without a menu arrow or pressed frame where the toolbar asks for the
// borderless look, room above a menu's section title, a larger budget stepper, and pickers
// shaped as the fields beside them, their pop-up lists edged as the menus are.
#include <QColor>
#include <QProxyStyle>

class QStyleOptionComboBox;
class QStyleOptionSpinBox;

class HouseStyle : public QProxyStyle {
    Q_OBJECT
public:
    HouseStyle();

    // The dynamic property that gives a QToolButton the borderless menu-button look: no
    // menu arrow and no frame while pressed or open.
    static constexpr const char* borderlessMenu = "borderlessMenu";
    // The dynamic property that keeps a scroll area's bars shown for as long as its content
    // overflows, rather than only while it scrolls: for a window whose content is cut at
    // its lower edge, where nothing else would say that there is more below.
    static constexpr const char* steadyBars = "steadyScrollBars";

    // Colours of the pieces drawn here, for the current scheme.
    static QColor checkOutline();  // a check box's outline
    static QColor menuBackground();
    static QColor menuDivider();  // dividers and the menu's border

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                         const QWidget* widget = nullptr) const override;
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr,
                    const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                           const QWidget* widget) const override;
    int styleHint(StyleHint hint, const QStyleOption* option = nullptr, const QWidget* widget = nullptr,
                  QStyleHintReturn* returnData = nullptr) const override;

private:
    // A picker's face: the fields' rounded shape, its text, a chevron.
    void drawPicker(const QStyleOptionComboBox& combo, QPainter* painter, const QWidget* widget) const;
    // A spin box's two steps, drawn as chevrons in its button column.
    void drawSteps(const QStyleOptionSpinBox& spin, QPainter* painter, const QWidget* widget) const;
};
