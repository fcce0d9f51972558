#pragma once
// The connect sheet: the user picks one Laravel project folder, the sheet decides from the
// project's files which one action applies (connect, upgrade the previous provider, or
// disconnect), runs it through the installer, and then registers or forgets the folder.
// Every outcome is shown inside the sheet, in its note or issue line; nothing goes to the
// main window's alert.
#include <QString>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>

#include "TraceCore/Connector.hpp"
#include "look/ChoiceButton.hpp"
#include "look/InkLabel.hpp"
#include "look/SoftButton.hpp"
#include "look/SpacedText.hpp"
#include "platform/Panels.hpp"
#include "shell/Navigation.hpp"

class Session;
class InkLabel;
class Refresh;
class SpacedText;

class SetupView : public QWidget {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 510;

    // Where the provider template and the previous provider version are read from.
    struct ProviderFiles {
        QString providerTemplate;
        QString previous;
    };
    // The application's resources, else the copies under the working directory.
    static ProviderFiles standardFiles();

    explicit SetupView(Session& session, QWidget* parent = nullptr);
    ~SetupView() override;

    // The folder panel; the desktop's file dialog unless set.
    void setPanels(std::unique_ptr<Panels> panels);
    // The provider files to read; none goes back to the standard ones.
    void setProviderFiles(std::optional<ProviderFiles> files);

    // The folder button: asks for a project folder and prepares the sheet for it.
    void choose();
    // The main button: connects, upgrades or disconnects the chosen project.
    void act();
    // "Done": closes the sheet, which sets the session's `setup` back to false.
    void dismiss();

    // View state.
    bool upgrade() const noexcept { return upgrade_; }
    const std::optional<TraceCore::Connector>& project() const noexcept { return project_; }
    const std::optional<QString>& note() const noexcept { return note_; }
    // What to do after a connection: start the app and open a page; none otherwise.
    const std::optional<QString>& nextStep() const noexcept { return nextStep_; }
    const std::optional<QString>& issue() const noexcept { return issue_; }
    // The chosen folder as the user chose it; empty while no project is chosen.
    QString folder() const { return project_ ? folder_ : QString(); }

    // The main button's title for the current state; empty while no project is chosen.
    QString action() const;
    // The line that explains what the action does; empty while no project is chosen.
    QString explanation() const;
    // The next step after the app in `folder` was connected, upgraded or mapped.
    static QString nextStep(const QString& folder);

    // Shows the state as it is now, reading the project files again.
    void refresh();

    ChoiceButton* folderButton() const noexcept { return folderButton_; }
    SoftButton* doneButton() const noexcept { return done_; }
    SoftButton* mainButton() const noexcept { return main_; }

signals:
    // The sheet asks its presenter to close it.
    void dismissed();

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    ProviderFiles files() const;
    QWidget* tip(const QString& symbolName, const QString& text);
    void fitHeight();

    Session& session_;
    std::unique_ptr<Panels> panels_;
    std::optional<ProviderFiles> files_;
    Refresh* refresh_ = nullptr;

    // View state.
    bool upgrade_ = false;
    std::optional<TraceCore::Connector> project_;
    std::optional<QString> note_;
    std::optional<QString> nextStep_;
    std::optional<QString> issue_;
    QString folder_;

    ChoiceButton* folderButton_ = nullptr;
    QWidget* tips_ = nullptr;
    QWidget* chosen_ = nullptr;
    SpacedText* explanation_ = nullptr;
    SpacedText* included_ = nullptr;
    InkLabel* fileList_ = nullptr;
    SpacedText* issueLine_ = nullptr;
    QWidget* noteLine_ = nullptr;
    SpacedText* noteText_ = nullptr;
    QWidget* nextStepLine_ = nullptr;
    SpacedText* nextStepText_ = nullptr;
    SoftButton* done_ = nullptr;
    SoftButton* main_ = nullptr;
};
