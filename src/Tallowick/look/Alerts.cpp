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

QMessageBox* make(QWidget* parent, const QString& title, const QString& message) {
    auto* box = new QMessageBox(parent);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(title);
    box->setTextFormat(Qt::PlainText);
    box->setText(message);
    box->setWindowModality(Qt::WindowModal);
    return box;
}

void asDialog(QWidget& window) {
    const bool shown = window.isVisible();
    window.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    if (shown) window.show();
}

void shape(QMessageBox& box, QAbstractButton* destructive) {
    asDialog(box);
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
