// The stock widgets' look, measured on rendered pixels: check box outlines and menu
// dividers stand out from what surrounds them in both schemes.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QMenu>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

#include "look/Appearance.hpp"
#include "look/Color.hpp"
#include "look/HouseStyle.hpp"
#include "look/Picker.hpp"
#include "tests/Tallowick/support/Shots.hpp"

namespace {

double luminance(QRgb rgb) {
    auto channel = [](int value) {
        const double c = value / 255.0;
        return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

// The contrast ratio of two colours, 1 (none) to 21.
double contrast(QRgb a, QRgb b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// A surface in one palette colour, for a control to stand on.
void fill(QWidget& surface, Ink ink) {
    surface.setAutoFillBackground(true);
    QPalette palette = surface.palette();
    palette.setColor(QPalette::Window, ink.color());
    surface.setPalette(palette);
}

class HouseStyleTest : public ::testing::TestWithParam<bool> {
protected:
    void SetUp() override { Appearance::shared().force(GetParam()); }
    void TearDown() override { Appearance::shared().force(std::nullopt); }
    QString scheme() const { return GetParam() ? QStringLiteral("dark") : QStringLiteral("light"); }
};

}  // namespace

TEST_P(HouseStyleTest, TheApplicationUsesTheHouseStyle) {
    EXPECT_NE(qobject_cast<HouseStyle*>(QApplication::style()), nullptr);
}

// An unchecked check box on the sheets' background: its outline against the box's inside
// and against the surface around it, at 3:1 or more (the usual floor for a control's edge).
TEST_P(HouseStyleTest, UncheckedCheckBoxesShowTheirOutline) {
    QWidget surface;
    fill(surface, Color::desk);
    auto* layout = new QVBoxLayout(&surface);
    auto* box = new QCheckBox(QStringLiteral("Notify me about slow requests"), &surface);
    layout->addWidget(box);
    surface.resize(300, 60);
    surface.show();
    QApplication::processEvents();
    const QImage image = surface.grab().toImage();
    Shots::shoot(surface, "checkbox-" + scheme());

    QStyleOptionButton option;
    option.initFrom(box);
    const QRect indicator =
        box->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, box).translated(box->pos());
    const int y = indicator.center().y();
    // The darkest-to-lightest edge pixel of the left side, against inside and outside.
    const QRgb outside = image.pixel(indicator.left() - 3, y);
    const QRgb inside = image.pixel(indicator.center().x(), y);
    double best = 1;
    for (int x = indicator.left(); x <= indicator.left() + 1; ++x)
        best = std::max(best, std::min(contrast(image.pixel(x, y), inside), contrast(image.pixel(x, y), outside)));
    EXPECT_GE(best, 3.0) << "outline against inside " << std::hex << inside << " and outside " << outside;
}

// A menu's divider against the menu behind it, and the menu's edge against the window
// under the menu: visible, at 2:1 or more.
TEST_P(HouseStyleTest, MenuDividersAndEdgesAreVisible) {
    QMenu menu;
    menu.addSection(QStringLiteral("Order"));
    menu.addAction(QStringLiteral("Latest"));
    menu.addAction(QStringLiteral("Slowest"));
    QAction* divider = menu.addSeparator();
    menu.addAction(QStringLiteral("Return to Live Traces"));
    menu.popup(QPoint(40, 40));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&menu));
    const QImage image = menu.grab().toImage();
    Shots::shoot(menu, "menu-" + scheme());
    const QRect line = menu.actionGeometry(divider);
    const int x = line.center().x();
    const QRgb background = image.pixel(x, line.top() + 1);
    double strongest = 1;
    for (int y = line.top(); y <= line.bottom(); ++y)
        strongest = std::max(strongest, contrast(image.pixel(x, y), background));
    EXPECT_GE(strongest, 2.0) << "divider against the menu";

    const QRgb edge = image.pixel(0, image.height() / 2);
    EXPECT_GE(contrast(edge, Color::desk.color().rgb()), 2.0) << "menu edge against the desk";
    EXPECT_GE(contrast(edge, Color::rail.color().rgb()), 2.0) << "menu edge against the rail";

    // The section title keeps room above it: no ink in the menu's top rows.
    const QRect title = menu.actionGeometry(menu.actions().front());
    int firstInk = -1;
    for (int y = 1; y < title.bottom() && firstInk < 0; ++y)
        for (int px = 4; px < image.width() - 4; ++px)
            if (contrast(image.pixel(px, y), HouseStyle::menuBackground().rgb()) > 1.5) {
                firstInk = y;
                break;
            }
    EXPECT_GE(firstInk, 6) << "the section title does not touch the menu's top edge";
    menu.close();
}

// A picker on the window's colour: the fields' height and rounded corners, and a pop-up list
// on the menus' surface inside the menus' edge, the edge visible against the window, the
// desk and the list itself (it was the window's own colour with a 1.0:1 edge).
TEST_P(HouseStyleTest, PickersAreShapedAsFieldsAndTheirListsAsMenus) {
    QWidget window;
    fill(window, Color::rail);
    auto* layout = new QVBoxLayout(&window);
    auto* picker = new QComboBox(&window);
    Picker::shape(*picker, QStringLiteral("Keep up to 500 traces"));
    for (const char* label : {"Memory only", "1 day", "7 days", "14 days", "30 days", "90 days"})
        picker->addItem(QString::fromLatin1(label));
    picker->setCurrentIndex(2);
    layout->addWidget(picker, 0, Qt::AlignLeft);
    layout->addStretch(1);
    window.resize(260, 120);
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    EXPECT_EQ(picker->height(), Picker::height) << "as tall as the fields beside it";
    const QImage face = picker->grab().toImage();
    EXPECT_EQ(QColor(face.pixel(1, 1)), Color::rail.color()) << "a rounded corner, not a 2 px one";
    EXPECT_GE(contrast(face.pixel(0, face.height() / 2), Color::rail.color().rgb()), 1.5) << "its outline";

    picker->showPopup();
    QWidget* popup = picker->view()->window();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(popup));
    const QImage list = popup->grab().toImage();
    Shots::shoot(*popup, "picker-list-" + scheme());
    const QRgb edge = list.pixel(0, list.height() / 2);
    const QRgb surface = list.pixel(list.width() - 3, 1);
    EXPECT_EQ(QColor(surface), HouseStyle::menuBackground()) << "the menus' surface";
    EXPECT_NE(QColor(surface), Color::rail.color());
    EXPECT_GE(contrast(edge, Color::rail.color().rgb()), 2.0) << "edge against the window";
    EXPECT_GE(contrast(edge, Color::desk.color().rgb()), 2.0) << "edge against the desk";
    EXPECT_GE(contrast(edge, surface), 1.5) << "edge against the list";
    picker->hidePopup();
    Shots::shoot(window, "picker-" + scheme());

    // A change of scheme while it lives reaches its list too.
    Appearance::shared().force(!GetParam());
    EXPECT_EQ(picker->view()->palette().color(QPalette::Base), HouseStyle::menuBackground());
    Appearance::shared().force(GetParam());
}

INSTANTIATE_TEST_SUITE_P(BothSchemes, HouseStyleTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "dark" : "light"; });
