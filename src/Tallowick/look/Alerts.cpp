#include "look/Alerts.hpp"

#include <QLabel>

#include "look/Appearance.hpp"
#include "look/Color.hpp"

namespace Alerts {

namespace {

void paintDestructive(QAbstractButton& button) {
    QPalette palette = button.palette();
    for (auto group : {QPalette::Active, QPalette::Inactive})
        palette.setColor(group, QPalette::ButtonText, Color::failure.color());
    button.setPalette(palette);
}

}  // namespace

void shape(QMessageBox& box, QAbstractButton* destructive) {
    box.setTextFormat(Qt::PlainText);
    // A message box sizes itself from its labels' minimum widths and wraps them early on
    // a small screen; the labels' own minimum holds the text column open.
    for (const char* name : {"qt_msgbox_label", "qt_msgbox_informativelabel"}) {
        if (auto* label = box.findChild<QLabel*>(QLatin1String(name))) {
            label->setTextFormat(Qt::PlainText);
            label->setOpenExternalLinks(false);
            label->setMinimumWidth(textWidth);
        }
    }
    if (destructive) {
        paintDestructive(*destructive);
        QObject::connect(&Appearance::shared(), &Appearance::changed, destructive,
                         [destructive] { paintDestructive(*destructive); });
    }
}

}  // namespace Alerts
