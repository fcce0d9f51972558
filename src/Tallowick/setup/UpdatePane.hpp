#pragma once
// The "Updates" section of the settings window: choose, check and switch off the shared
// release folder, with the folder and the outcome of the last check. It keeps nothing of
// its own: the folder is the stored setting "releaseFolder", the rest is `Updates`.
#include <QString>
#include <QWidget>

#include <memory>

#include "platform/Defaults.hpp"
#include "platform/Panels.hpp"
#include "shell/Updates.hpp"

class MiddleElided;
class QLabel;
class QPushButton;

class UpdateSettings : public QWidget {
    Q_OBJECT
public:
    // `store` is where "releaseFolder" is read and written; `updates` must read the same
    // store (both are the standard one in the application).
    UpdateSettings(Updates& updates, Defaults& store, QWidget* parent = nullptr);
    ~UpdateSettings() override;

    // The folder panel; without one the desktop's file dialog. Not owned.
    void setPanels(Panels* panels);

    // The stored release folder; empty means team updates are off.
    QString folder() const;

    // The three buttons' actions.
    void choose();
    void checkNow();
    void disable();

    // Shows the stored folder and the update status as they are now.
    void refresh();

    QLabel* explanation() const noexcept { return explanation_; }
    QPushButton* chooseButton() const noexcept { return choose_; }
    QPushButton* checkButton() const noexcept { return check_; }
    QPushButton* disableButton() const noexcept { return disable_; }
    MiddleElided* pathLine() const noexcept { return path_; }
    QLabel* statusLine() const noexcept { return status_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    Panels& panels();

    Updates& updates_;
    Defaults& store_;
    Panels* panels_ = nullptr;
    std::unique_ptr<Panels> ownPanels_;

    QLabel* explanation_ = nullptr;
    QWidget* buttons_ = nullptr;
    QPushButton* choose_ = nullptr;
    QPushButton* check_ = nullptr;
    QPushButton* disable_ = nullptr;
    MiddleElided* path_ = nullptr;
    QLabel* status_ = nullptr;
};
