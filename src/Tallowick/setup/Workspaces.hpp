#pragma once
// Workspaces: the toolbar's menu that limits the live request list to one workspace, and
// the sheet content that creates, edits and deletes one. Neither keeps more than view
// state: the menu acts through Session::switchGroup and Session::setEditingGroup, and the
// editor changes the session only when the developer saves or deletes.
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "TraceCore/Projects.hpp"
#include "look/ChoiceButton.hpp"
#include "platform/Panels.hpp"
#include "shell/Navigation.hpp"

class Session;
class PlainButton;
class QLabel;
class QLineEdit;
class QMenu;
class QMessageBox;
class QScrollArea;
class QShortcut;
class QVBoxLayout;
class Refresh;
class SoftButton;

// ---------------------------------------------------------------------------------------
// The workspace menu: a borderless button of a folder symbol and the workspace's name
// (cut in the middle), 156 wide, opening the list of workspaces.
class ProjectPicker : public QToolButton {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 156;

    explicit ProjectPicker(Session& session, QWidget* parent = nullptr);

    // "Workspaces" while no live traces are shown, else the active workspace's name, else
    // "All projects".
    static QString title(const Session& session);
    // What the label shows in `width` pixels of text.
    QString shownTitle() const;

    // Rebuilds the label and the menu from the session.
    void refresh();
    QMenu* list() const noexcept { return menu_; }
    // Whether it is drawn as under the pointer.
    bool hovering() const noexcept { return hovering_; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void rebuildMenu();
    void followPointer();
    QRectF textBox() const;

    Session& session_;
    QMenu* menu_ = nullptr;
    Refresh* refresh_ = nullptr;
    QString title_;
    bool hovering_ = false;
};

// ---------------------------------------------------------------------------------------
// The workspace editor: the content of the sheet the main window shows while
// Session::editingGroup is set, built with a copy of that group as its draft.
class GroupEditor : public QWidget {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 510;
    static constexpr std::size_t nameLimit = 45;  // user-perceived characters
    static constexpr int listHeight = 198;
    static constexpr int emptyHeight = 175;

    // A project the developer could mean: its key, a title and a line of detail.
    struct Choice {
        std::string id;
        QString title;
        QString detail;
        friend bool operator==(const Choice&, const Choice&) = default;
    };

    // Registered folders, then folders added here (the later replacing the earlier under
    // one key), then projects of the live traffic, then the draft's keys none of those
    // explain; ordered by title, then key, by code points of their canonical forms.
    static std::vector<Choice> choices(const Session& session, const TraceCore::ProjectGroup& draft,
                                       const QStringList& pending);
    // The name without white space (new lines included) at either end.
    static QString trimmed(const QString& name);
    // The first `nameLimit` characters of a typed name.
    static QString limited(const QString& name);
    // Another workspace already has the draft's trimmed name, ignoring case by the user's
    // locale.
    static bool duplicate(const Session& session, const TraceCore::ProjectGroup& draft);

    GroupEditor(Session& session, TraceCore::ProjectGroup draft, QWidget* parent = nullptr);
    ~GroupEditor() override;

    // How the editor closes itself; by default it clears Session::editingGroup, which
    // closes the sheet that shows it.
    void setDismiss(std::function<void()> dismiss);
    // The folder panel of "Add folder…"; the desktop's file dialogs unless set.
    void setPanels(std::unique_ptr<Panels> panels);

    // View state.
    const TraceCore::ProjectGroup& draft() const noexcept { return draft_; }
    const QStringList& pending() const noexcept { return pending_; }
    bool removing() const noexcept { return removing_; }

    // Derived on every read.
    bool saved() const;
    bool duplicate() const { return duplicate(session_, draft_); }
    bool canSave() const;
    std::vector<Choice> choices() const { return choices(session_, draft_, pending_); }

    // What the controls do.
    void setName(const QString& name);  // as typing does: cut to `nameLimit`
    void setIncluded(const std::string& key, bool included);
    void add();                       // "Add folder…"
    void save();                      // "Create workspace" / "Save changes"
    void cancel();                    // "Cancel"
    void askToDelete();               // "Delete workspace"
    void confirmDelete(bool remove);  // the alert's answer

    // Shows the draft, the session and the derived values as they are now.
    void refresh();

    // The controls, top to bottom.
    QLabel* titleLabel() const noexcept { return title_; }
    QLabel* subtitleLabel() const noexcept { return subtitle_; }
    QLineEdit* nameField() const noexcept { return name_; }
    QLabel* notice() const noexcept { return notice_; }
    SoftButton* addButton() const noexcept { return add_; }
    QScrollArea* list() const noexcept { return list_; }
    QWidget* emptyState() const noexcept { return empty_; }
    std::vector<ChoiceButton*> rows() const { return rows_; }
    QLabel* note() const noexcept { return note_; }
    PlainButton* deleteButton() const noexcept { return delete_; }
    SoftButton* cancelButton() const noexcept { return cancel_; }
    SoftButton* saveButton() const noexcept { return save_; }
    // The open "Delete workspace?" alert; none while `removing()` is false.
    QMessageBox* alert() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildRows(const std::vector<Choice>& choices);
    void fitHeight();
    void applyColours();
    void close();

    Session& session_;
    std::function<void()> dismiss_;
    TraceCore::ProjectGroup draft_;
    QStringList pending_;
    bool removing_ = false;

    std::unique_ptr<Panels> panels_;
    Refresh* refresh_ = nullptr;
    QPointer<QMessageBox> alert_;
    std::vector<Choice> listed_;
    bool closed_ = false;

    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QWidget* nameBox_ = nullptr;
    QLineEdit* name_ = nullptr;
    QLabel* notice_ = nullptr;
    QLabel* projectsHeader_ = nullptr;
    SoftButton* add_ = nullptr;
    QScrollArea* list_ = nullptr;
    QWidget* rowsHolder_ = nullptr;
    QVBoxLayout* rowsLayout_ = nullptr;
    std::vector<ChoiceButton*> rows_;
    QWidget* empty_ = nullptr;
    QLabel* note_ = nullptr;
    PlainButton* delete_ = nullptr;
    SoftButton* cancel_ = nullptr;
    SoftButton* save_ = nullptr;
    QShortcut* escape_ = nullptr;
    std::vector<QShortcut*> confirmKeys_;
};
