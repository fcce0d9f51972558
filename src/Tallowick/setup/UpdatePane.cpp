/*
 * Lets the user pick, check and switch off a shared release folder, and shows where it is and how
 * the last check went. The folder lives in the settings store and the progress in `Updates`, so
 * choosing and disabling write there first and `refresh` then sets the widgets from both.
 * `refresh` also runs on the `changed` signal of `Updates` and when the section is shown, which
 * keeps the widgets in step with changes made elsewhere.
 */
#include "setup/UpdatePane.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "look/FileDialogs.hpp"
#include "look/Font.hpp"
#include "look/PlainText.hpp"
#include "setup/Form.hpp"

namespace {

const QString folderKey = QStringLiteral("releaseFolder");

}  // namespace

UpdateSettings::UpdateSettings(Updates& updates, Defaults& store, QWidget* parent)
    : QWidget(parent), updates_(updates), store_(store) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    explanation_ = formCaption(
        QStringLiteral("Optional team updates check a shared folder at launch and every six hours. Newer signed "
                       "copies of Tallowick.app install automatically for the next launch."),
        this);
    layout->addWidget(explanation_);

    buttons_ = new QWidget(this);
    auto* row = new QHBoxLayout(buttons_);
    row->setContentsMargins(0, 0, 0, 0);
    choose_ = new QPushButton(QStringLiteral("Choose Release Folder…"), buttons_);
    check_ = new QPushButton(QStringLiteral("Check Now"), buttons_);
    disable_ = new QPushButton(QStringLiteral("Disable"), buttons_);
    for (QPushButton* button : {choose_, check_, disable_}) {
        // In a dialog an auto-default button answers the Return key, so a stray Return could
        // otherwise start a check or switch updates off.
        button->setAutoDefault(false);
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
    row->addStretch(1);
    layout->addWidget(buttons_);

    path_ = new MiddleElided(QString(), this);
    path_->setFont(Font::body());
    layout->addWidget(path_);
    status_ = PlainText::label(QString(), this);
    status_->setFont(Font::callout());
    status_->setWordWrap(true);
    layout->addWidget(status_);

    connect(choose_, &QPushButton::clicked, this, &UpdateSettings::choose);
    connect(check_, &QPushButton::clicked, this, &UpdateSettings::checkNow);
    connect(disable_, &QPushButton::clicked, this, &UpdateSettings::disable);
    connect(&updates_, &Updates::changed, this, &UpdateSettings::refresh);
    refresh();
}

UpdateSettings::~UpdateSettings() = default;

void UpdateSettings::setPanels(Panels* panels) { panels_ = panels; }

Panels& UpdateSettings::panels() {
    if (panels_) return *panels_;
    // Made on first use and then kept, so a caller that sets its own panels beforehand causes no
    // dialog object to be created.
    if (!ownPanels_) ownPanels_ = std::make_unique<FileDialogs>();
    return *ownPanels_;
}

QString UpdateSettings::folder() const { return store_.string(folderKey).value_or(QString()); }

void UpdateSettings::choose() {
    const Panels::Answer answer = panels().chooseFolder(QStringLiteral("Choose Release Folder"));
    if (!answer.confirmed || !answer.path || answer.path->isEmpty()) return;
    // The path as the panel gave it: a release folder reached through a link stays so.
    store_.setString(folderKey, *answer.path);
    refresh();
    // Comes after the folder is stored, because `check` takes no path: `Updates` finds the folder
    // in the store.
    updates_.check();
}

void UpdateSettings::checkNow() { updates_.check(); }

void UpdateSettings::disable() {
    // A running check goes on; the schedule keeps firing but finds no folder.
    store_.setString(folderKey, QString());
    // Clears the last outcome, which would otherwise show again beside the next folder chosen.
    updates_.setStatus(QString());
    refresh();
}

void UpdateSettings::refresh() {
    const QString path = folder();
    const bool set = !path.isEmpty();
    check_->setVisible(set);
    disable_->setVisible(set);
    // Disabling the shared parent blocks all three buttons at once while a check runs.
    buttons_->setEnabled(!updates_.checking());
    path_->setText(path);
    path_->setVisible(set);
    status_->setText(updates_.checking() ? QStringLiteral("Checking…") : updates_.status());
    status_->setVisible(set);
}

void UpdateSettings::showEvent(QShowEvent* event) {
    // The folder may have been written elsewhere while the window was closed.
    refresh();
    QWidget::showEvent(event);
}
