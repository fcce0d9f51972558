#pragma once
// The main window's toolbar: at the leading end the sidebar toggle, the product mark and
// the workspace picker; at the trailing end the live/sample switch, the pause button, the
// share menu and the connect button. It keeps no state: labels, symbols and enabled
// states follow the session; the only other thing it touches is the window's sidebar flag.
#include <QToolBar>

#include <functional>

#include "look/PaintedButton.hpp"
#include "shell/Navigation.hpp"

class Session;
class Brand;
class ProjectPicker;
class QAction;
class QMenu;
class QToolButton;
class Refresh;
class SoftButton;

// A symbol in the body colour in a 29 × 30 frame that takes clicks all over; no bezel.
class SymbolButton : public PaintedButton {
    Q_OBJECT
public:
    explicit SymbolButton(const QString& symbol, QWidget* parent = nullptr);
    QString symbol() const { return symbol_; }
    void setSymbol(const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
};

class Toolbar : public QToolBar {
    Q_OBJECT
public:
    static constexpr int height = 52;

    // The window's "sidebar" flag: whether the request-list column is wanted.
    struct Sidebar {
        std::function<bool()> get;
        std::function<void(bool)> set;
    };

    // The sidebar shortcut is added to `window`, where it works like a menu command's.
    Toolbar(Session& session, Sidebar sidebar, QWidget& window);

    // The sidebar toggle's action: on the traces page it shows and hides the list; from any
    // other page it goes to the traces page with the list shown. Nothing without traces.
    void toggleSidebar();

    // Recomputes every label, symbol and enabled state from the session now.
    void refresh();

    SymbolButton* sidebarButton() const noexcept { return sidebar_; }
    QAction* sidebarAction() const noexcept { return sidebarAction_; }
    Brand* brand() const noexcept { return brand_; }
    ProjectPicker* picker() const noexcept { return picker_; }
    QToolButton* modeButton() const noexcept { return mode_; }
    QMenu* modeMenu() const noexcept { return modeMenu_; }
    QAction* modeAction() const noexcept { return modeAction_; }
    SymbolButton* pauseButton() const noexcept { return pause_; }
    QToolButton* shareButton() const noexcept { return share_; }
    QMenu* shareMenu() const noexcept { return shareMenu_; }
    SoftButton* connectButton() const noexcept { return connect_; }
    // The share menu's items by title: "Open Trace…", "Export Anonymous Trace…", ...
    QAction* shareAction(const QString& title) const;
    // The symbol names the two menu buttons show now.
    QString modeSymbol() const { return modeSymbol_; }
    QString shareSymbol() const { return shareSymbol_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColours();

    Session& session_;
    Sidebar sidebarFlag_;
    Refresh* refresh_ = nullptr;

    SymbolButton* sidebar_ = nullptr;
    QAction* sidebarAction_ = nullptr;
    Brand* brand_ = nullptr;
    ProjectPicker* picker_ = nullptr;
    QToolButton* mode_ = nullptr;
    QMenu* modeMenu_ = nullptr;
    QAction* modeAction_ = nullptr;
    SymbolButton* pause_ = nullptr;
    QToolButton* share_ = nullptr;
    QMenu* shareMenu_ = nullptr;
    QAction* exportAnonymous_ = nullptr;
    QAction* copyReport_ = nullptr;
    QAction* exportRaw_ = nullptr;
    SoftButton* connect_ = nullptr;
    QString modeSymbol_;
    QString shareSymbol_;
};
