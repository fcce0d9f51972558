#pragma once
// The content of the settings window. Every control shows and writes a value that lives
// elsewhere (the session, or the stored settings "disableGit", "menuBar" and "editor"),
// so a change takes effect at once; the one exception is lowering the retention, which
// asks first.
#include <QMessageBox>
#include <QPointer>
#include <QSpinBox>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/Panels.hpp"
#include "shell/Navigation.hpp"
#include "shell/Updates.hpp"

class Session;
class FormGroup;
class QCheckBox;
class QComboBox;
class QPushButton;
class QScrollArea;
class Refresh;
class UpdateSettings;

// The budget stepper: its text is the row's whole label, "Default request budget    500 ms",
// and it moves the session's budget by 50 within 50...30000. It cannot be typed into, so
// only values the steps reach can be entered.
class BudgetStepper : public QSpinBox {
    Q_OBJECT
public:
    static constexpr int step = 50;
    static constexpr int lowest = 50;
    static constexpr int highest = 30000;

    explicit BudgetStepper(Session& session, QWidget* parent = nullptr);

    static QString label(std::int64_t milliseconds);
    // Shows the session's budget, which may lie outside the steps' range.
    void follow();

    void stepBy(int steps) override;
    QString textFromValue(int value) const override;
    int valueFromText(const QString& text) const override;
    QValidator::State validate(QString& text, int& position) const override;

protected:
    StepEnabled stepEnabled() const override;

private:
    std::int64_t target(int steps) const;

    Session& session_;
};

class Preferences : public QWidget {
    Q_OBJECT
public:
    // The window's size where the screen has room for it; the width never gives way.
    static constexpr int fixedWidth = 530;
    static constexpr int fixedHeight = 560;
    // The least height its window gets on a small screen, the form scrolling within it.
    static constexpr int leastHeight = 240;

    struct Choice {
        std::int64_t days;
        QString label;
    };
    // The retention picker's choices, in order.
    static const std::vector<Choice>& retentionChoices();
    // "Memory only", "1 day", "7 days", ...
    static QString retentionLabel(std::int64_t days);
    // The confirmation's message for a lower retention.
    static QString retentionMessage(std::int64_t pending);

    struct Editor {
        QString value;
        QString label;
    };
    static const std::vector<Editor>& editors();

    // `updates` is the shared update status (Updates::shared() in the application).
    Preferences(Session& session, Updates& updates, QWidget* parent = nullptr);
    ~Preferences() override;

    // The folder panels of both "Add Project Folder…" and the release folder; the
    // desktop's file dialogs unless set.
    void setPanels(std::unique_ptr<Panels> panels);

    // The retention rule: a lower value waits for confirmation, any other is set at once.
    void pick(std::int64_t days);
    // The confirmation's answer.
    void confirmRetention(bool change);
    bool confirm() const noexcept { return confirm_; }
    std::int64_t pending() const noexcept { return pending_; }
    // The open confirmation; none while `confirm()` is false.
    QMessageBox* alert() const;

    // Shows every value as it is now.
    void refresh();

    // The controls, in form order.
    QComboBox* retention() const noexcept { return retention_; }
    BudgetStepper* budget() const noexcept { return budget_; }
    QCheckBox* notifications() const noexcept { return notify_; }
    QCheckBox* git() const noexcept { return git_; }
    QCheckBox* menuBar() const noexcept { return menuBar_; }
    QComboBox* editor() const noexcept { return editor_; }
    // The folder rows' paths as listed, and each row's "Forget" button.
    QStringList listedFolders() const { return listed_; }
    QPushButton* forgetButton(int row) const;
    QPushButton* addFolderButton() const noexcept { return addFolder_; }
    UpdateSettings* updatePane() const noexcept { return updatePane_; }
    QScrollArea* scrollArea() const noexcept { return scroll_; }

signals:
    // The stored setting "menuBar" was written from here; the menu-bar extra follows it.
    void menuBarChanged(bool shown);

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QWidget* captureSection();
    QWidget* foldersSection();
    QWidget* updatesSection(Updates& updates);
    void rebuildFolders();
    void addFolder();
    void forget(const QString& path);

    Session& session_;
    std::unique_ptr<Panels> panels_;
    Refresh* refresh_ = nullptr;

    // View state.
    bool confirm_ = false;
    std::int64_t pending_ = 0;
    QPointer<QMessageBox> alert_;

    QScrollArea* scroll_ = nullptr;
    QComboBox* retention_ = nullptr;
    BudgetStepper* budget_ = nullptr;
    QCheckBox* notify_ = nullptr;
    QCheckBox* git_ = nullptr;
    QCheckBox* menuBar_ = nullptr;
    QComboBox* editor_ = nullptr;
    FormGroup* folders_ = nullptr;
    std::vector<QWidget*> folderRows_;
    QStringList listed_;
    QPushButton* addFolder_ = nullptr;
    UpdateSettings* updatePane_ = nullptr;
};
