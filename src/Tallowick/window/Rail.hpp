#pragma once
// The page rail: a narrow strip at the window's leading edge with one button per page and
// the settings button at the bottom.
#include <QString>
#include <QWidget>

#include <array>
#include <optional>

#include "look/PaintedButton.hpp"
#include "shell/Navigation.hpp"

class Session;
class Rail;

// A page's title (its raw value, also the help text) and symbol, in rail order.
struct RailPage {
    Page page;
    QString title;
    QString symbol;
};
const std::array<RailPage, 8>& railPages();

class RailButton : public PaintedButton {
    Q_OBJECT
public:
    static constexpr QSize fixedSize{60, 51};

    RailButton(Rail& rail, const RailPage& page);
    Page page() const noexcept { return page_.page; }
    const RailPage& info() const noexcept { return page_; }
    bool current() const;
    bool hovered() const;
    // What the face shows now.
    QColor ink() const;
    QColor background() const;

    QSize sizeHint() const override { return fixedSize; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Rail& rail_;
    RailPage page_;
};

class Rail : public QWidget {
    Q_OBJECT
public:
    static constexpr int fixedWidth = 6 + 60 + 6;

    explicit Rail(Session& session, QWidget* parent = nullptr);

    Session& session() const noexcept { return session_; }
    // The page under the pointer.
    std::optional<Page> hovered() const noexcept { return hovered_; }
    void setHovered(std::optional<Page> page);
    // The page drawn as current (the session's, as of the last refresh).
    Page current() const noexcept { return current_; }

    RailButton* button(Page page) const;
    QAbstractButton* settingsButton() const noexcept { return settings_; }

    // A page button's action.
    void choose(Page page);
    void refresh();

signals:
    // The settings button: the window that owns the rail opens the settings window.
    void settingsRequested();

protected:
    void paintEvent(QPaintEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    Session& session_;
    std::optional<Page> hovered_;
    Page current_ = Page::traces;
    std::array<RailButton*, 8> buttons_{};
    QAbstractButton* settings_ = nullptr;
};
