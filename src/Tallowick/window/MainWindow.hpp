#pragma once
// The main window: the page rail, then a split of the request-list column (traces page
// only) and the detail column, which shows under an optional banner the trace screen, an
// analysis page, the waiting view or an empty state. It carries the toolbar and the menu
// commands, presents the three sheets and the two alerts while their session members are
// set, and turns a find request into focus on the search field.
//
// Everything shown is derived from the session in one refresh() per turn of the event
// loop; the window's own state is the sidebar flag (and, through the request list, the
// search field's focus).
#include <QMainWindow>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUuid>

#include <array>
#include <functional>
#include <optional>

#include "shell/Navigation.hpp"

class Session;
class Commands;
class QDialog;
class QLabel;
class QMessageBox;
class QPushButton;
class QSplitter;
class QVBoxLayout;
class Rail;
class Refresh;
class RequestList;
class SoftButton;
class Toolbar;

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr QSize defaultSize{1320, 842};
    static constexpr QSize minimumContent{1005, 610};
    static constexpr int detailMinimum = 645;
    static constexpr int detailIdeal = 935;
    // The least room between a sheet's lower edge and a button it covers or clears.
    static constexpr int sheetClearance = 8;
    // What a sheet's edge must not cut: buttons and labels up to this tall (a few lines).
    static constexpr int sheetObstacle = 80;
    // The stored setting that keeps the window's size and place between runs.
    static constexpr const char* frameKey = "frame.monitor";

    // What the detail column shows.
    enum class Content { timeline, noMatches, analysis, workspace, waiting };
    enum class Banner { none, problem, paused };
    enum class Sheet { groupEditor, investigation, setup };

    explicit MainWindow(Session& session, QWidget* parent = nullptr);
    ~MainWindow() override;

    // Whether the request-list column is wanted; it also needs the traces page and a trace.
    bool sidebar() const noexcept { return sidebar_; }
    void setSidebar(bool wanted);
    // Whether the request list's search field has the focus.
    bool searching() const;

    // Rebuilds what the window shows from the session now (it runs by itself once per
    // turn of the event loop after the session changed).
    void refresh();

    Content content() const noexcept { return content_; }
    QWidget* contentView() const noexcept { return contentView_; }
    Banner banner() const noexcept { return banner_; }
    QLabel* problemText() const noexcept { return problemText_; }
    QPushButton* retryButton() const noexcept { return retry_; }
    SoftButton* resumeButton() const noexcept { return resume_; }
    // The request list while its column is present, else null.
    RequestList* requestList() const noexcept { return list_; }
    Rail* rail() const noexcept { return rail_; }
    QWidget* detail() const noexcept { return detail_; }
    QSplitter* split() const noexcept { return split_; }
    Toolbar* toolbar() const noexcept { return toolbar_; }
    Commands* commands() const noexcept { return commands_; }
    // The sheet shown, if any, and which one it is.
    QDialog* sheet() const;
    std::optional<Sheet> sheetKind() const;
    QMessageBox* clearAlert() const;
    QMessageBox* errorAlert() const;

    // The message of the clear alert for the session's active workspace.
    static QString clearMessage(const Session& session);
    // The problem banner's sentence: "Can’t listen on 127.0.0.1:49173. " and the receiver's
    // error, closed with a full stop where the error text has none of its own.
    static QString problemMessage(const QString& problem);

signals:
    // The settings command or the rail's settings button.
    void settingsRequested();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    QMenu* createPopupMenu() override { return nullptr; }

private:
    struct SheetSlot {
        QPointer<QDialog> dialog;
        QString identity;
    };
    // An alert, shown while its session member is set.
    struct AlertSlot {
        QPointer<QMessageBox> box;
    };

    void buildMenus();
    // The first size and place: the saved frame where it still fits, else the default
    // size fitted to the screen.
    void place();
    void keepFrame();
    void refreshBanner();
    void refreshColumns();
    void refreshContent();
    void refreshSheets();
    void refreshAlerts();
    // Shows `slot`'s alert while `message` is set: made by `make` the first time, its text
    // kept to the message while it is open; `answered` runs when the user closes it. Once
    // the message is none the alert goes without an answer.
    void refreshAlert(AlertSlot& slot, const std::optional<QString>& message,
                      const std::function<QMessageBox*(const QString&)>& make,
                      std::function<void(QMessageBox&)> answered);
    void dismiss(AlertSlot& slot);
    // A sheet or alert the window itself ends: hidden and deleted, its answer never heard.
    void withdraw(QDialog* dialog);
    void takeFindRequest();
    void setContent(Content kind, const QString& identity, QWidget* view);
    std::optional<QString> wantedSheet(Sheet sheet) const;
    QDialog* makeSheet(Sheet sheet);
    void placeSheet(QDialog& dialog);
    void sheetClosed(QDialog& dialog, Sheet sheet);
    void dismiss(SheetSlot& slot);

    Session& session_;
    Refresh* refresh_ = nullptr;
    bool sidebar_ = true;
    bool findQueued_ = false;
    // The focus id last seen: a new one is a jump from elsewhere (Session::show).
    QUuid seenFocus_;

    Toolbar* toolbar_ = nullptr;
    Commands* commands_ = nullptr;
    Rail* rail_ = nullptr;
    QSplitter* split_ = nullptr;
    RequestList* list_ = nullptr;
    QWidget* detail_ = nullptr;
    QVBoxLayout* detailLayout_ = nullptr;

    Banner banner_ = Banner::none;
    QWidget* problemBanner_ = nullptr;
    QLabel* problemText_ = nullptr;
    QPushButton* retry_ = nullptr;
    QWidget* pausedBanner_ = nullptr;
    SoftButton* resume_ = nullptr;

    Content content_ = Content::waiting;
    QString contentIdentity_;
    QWidget* contentView_ = nullptr;

    std::array<SheetSlot, 3> sheets_;
    AlertSlot clearAlert_;
    AlertSlot errorAlert_;
};
