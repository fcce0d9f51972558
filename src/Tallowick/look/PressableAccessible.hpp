#pragma once
// A painted button as assistive technology sees it: its press action clicks it as a
// pointer would, so a screen reader's "activate" does what a click does.
#include <QAccessible>
#include <QAccessibleWidget>
#include <QStringList>

#include "look/PaintedButton.hpp"

class PressableAccessible : public QAccessibleWidget {
public:
    PressableAccessible(PaintedButton* button, QAccessible::Role role) : QAccessibleWidget(button, role) {}

    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString& name) override {
        if (name == pressAction()) {
            if (pressable()->isEnabled()) pressable()->click();
            return;
        }
        QAccessibleWidget::doAction(name);
    }

protected:
    PaintedButton* pressable() const { return static_cast<PaintedButton*>(widget()); }
};
