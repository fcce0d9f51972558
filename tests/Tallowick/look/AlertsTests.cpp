// Alerts: a text column that does not crush two sentences into a narrow box, and a
// destructive button that reads as one, in both schemes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

#include "look/Alerts.hpp"
#include "look/Appearance.hpp"
#include "look/Color.hpp"
#include "tests/Tallowick/support/Shots.hpp"

namespace {

const QString longMessage = QStringLiteral(
    "This removes the traces in all projects from memory and local history, including any shared with other "
    "workspaces.");

int lines(const QLabel& label) {
    return int(std::lround(double(label.height()) / QFontMetricsF(label.font()).lineSpacing()));
}

}  // namespace

TEST(Alerts, KeepAReadableWidthAndMarkTheDestructiveButton) {
    for (bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        Appearance::shared().force(dark);
        QWidget owner;
        QMessageBox& box = *Alerts::make(&owner, QStringLiteral("Clear live traces?"), longMessage);
        QPushButton* cancel = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
        QPushButton* clear = box.addButton(QStringLiteral("Clear Traces"), QMessageBox::DestructiveRole);
        Alerts::shape(box, clear);
        box.show();
        QApplication::processEvents();
        EXPECT_EQ(box.windowTitle(), "Clear live traces?");
        EXPECT_EQ(box.windowModality(), Qt::WindowModal);

        auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
        ASSERT_NE(informative, nullptr);
        EXPECT_EQ(informative->textFormat(), Qt::PlainText);
        EXPECT_GE(informative->width(), Alerts::textWidth);
        EXPECT_LE(lines(*informative), 3) << "the message is not crushed into a column";
        EXPECT_EQ(clear->palette().color(QPalette::ButtonText), Color::failure.color());
        EXPECT_NE(cancel->palette().color(QPalette::ButtonText), Color::failure.color());

        // A change of scheme recolours the destructive button.
        Appearance::shared().force(!dark);
        EXPECT_EQ(clear->palette().color(QPalette::ButtonText), Color::failure.resolve(!dark));
        Appearance::shared().force(dark);
#ifdef TALLOWICK_SHOTS
        Shots::shoot(box, QStringLiteral("alert-clear-") + (dark ? "dark" : "light"));
#endif
    }
    Appearance::shared().force(std::nullopt);
}
