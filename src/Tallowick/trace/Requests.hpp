#pragma once
// The request list: the left-hand pane of the traces page. A header with the count and
// the order menu, the search row, the rows of the visible traces, and a footer with the
// capture state and the follow, clear and return-to-live buttons.
//
// The pane keeps no lasting state: every change goes to the Session, and one refresh()
// per turn of the event loop rebuilds what it shows from there. Rows are painted, not
// widgets, and only those in view.
#include <QLocale>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "TraceCore/Trace.hpp"
#include "shell/Navigation.hpp"
#include "trace/PaintedRows.hpp"

class Session;
class QLabel;
class QLineEdit;
class QMenu;
class QAbstractButton;
class QVBoxLayout;
class LiveDot;
class Refresh;
class SearchRow;
class RequestView;

// One trace of the list as a card of three lines: method badge, route, failure mark and
// duration; the applications it touched and its start time; a bar that compares its
// duration with the longest visible request. A pure view of these values: the list
// decides which row is selected, whether it has keyboard focus and what a click does.
struct RequestRow {
    TraceCore::Trace trace;
    bool selected = false;
    double longest = 1.0;  // microseconds, at least 1
    bool focused = false;  // the list holds keyboard focus
    bool hover = false;

    // Where each part of the card goes and what it reads, for a card rectangle.
    struct Layout {
        QRectF badge;
        QRectF route;
        std::optional<QRectF> warning;  // only for a failed trace
        QRectF duration;
        QRectF apps;
        QRectF time;
        QRectF track;
        QRectF bar;
        QString routeText;  // elided in the middle when too long
        QString durationText;
        QString appsText;  // elided in the middle when too long
        QString timeText;
    };
    struct Colours {
        QColor duration;
        QColor secondary;  // the second line
        QColor bar;
        QColor background;  // transparent when none
        QColor border;      // transparent when none
    };

    Layout layout(const QRectF& card, const QLocale& locale = QLocale()) const;
    Colours colours() const;
    void paint(QPainter& painter, const QRectF& card, const QLocale& locale = QLocale()) const;
    // Paints with a layout made before for this card.
    void paint(QPainter& painter, const QRectF& card, const Layout& parts) const;
    // A layout made for one card, moved by `offset` (it depends only on the card's size).
    static Layout moved(Layout layout, const QPointF& offset);

    // The card's height, the same for every row.
    static double height();
    // The root's name and duration, then a line on the bar.
    static QString helpText(const TraceCore::Trace& trace);
    // The route and duration, for assistive technology.
    static QString accessibleName(const TraceCore::Trace& trace);
    // The applications, joined by arrows.
    static QString appChain(const TraceCore::Trace& trace);
    // A start in microseconds since 1970 as a local time of day with seconds, in the
    // locale's own form ("3:07:45 PM" in US English, "15:07:45" in German).
    static QString timeOfDay(double startMicroseconds, const QLocale& locale = QLocale());
};

// The scrolling list of rows. It paints only the rows in view, selects on a click, moves
// the selection with the arrow keys and offers a context menu per row.
class RequestView : public PaintedRows {
    Q_OBJECT
public:
    static constexpr double spacing = 3;       // between rows
    static constexpr double sideMargin = 10;   // left and right of the rows
    static constexpr double bottomMargin = 9;  // below the last row

    explicit RequestView(Session& session, QWidget* parent = nullptr);

    // New rows from a refresh. `reveal` scrolls the selected row into view.
    void setRows(std::vector<TraceCore::Trace> rows, std::optional<std::string> selected, double longest, bool reveal);

    const std::vector<TraceCore::Trace>& rows() const noexcept { return rows_; }
    const std::optional<std::string>& selectedId() const noexcept { return selectedId_; }
    double longest() const noexcept { return longest_; }
    std::optional<std::size_t> indexOf(std::string_view id) const override;
    RequestRow row(std::size_t row) const;
    // The trace under the pointer.
    std::optional<std::string> hovered() const;
    // Rows painted by the last paint (tests and the benchmark check that it stays small).
    std::size_t paintedRows() const noexcept { return painted_; }

    // A click on a row: clears the target span, selects the row, takes keyboard focus.
    void activate(std::size_t row);
    // An arrow key: one row up (-1) or down (+1), clamped, written to the selection also
    // at either end.
    void move(int direction);
    // Scrolls the selected row into view as soon as the view has its size: now when it
    // has one, else at its first resize.
    void revealSelected();
    // The context menu of a row; the caller shows it.
    std::unique_ptr<QMenu> contextMenu(std::size_t row);

signals:
    void focusChanged(bool focused);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    std::pair<double, double> rowBand() const override;
    bool reaches(const QPoint& viewportPoint) const override;
    QString rowTip(std::size_t row) const override;
    void pick(std::size_t row) override { activate(row); }
    void step(int direction) override { move(direction); }

private:
    std::optional<std::size_t> selectedRow() const;
    static void installAccessibility();
    // The layout of a row's card, at the origin, from the cache when it still holds.
    const RequestRow::Layout& layoutOf(const RequestRow& row, const QSizeF& card, const QLocale& locale);

    Session& session_;
    std::vector<TraceCore::Trace> rows_;
    std::optional<std::string> selectedId_;
    double longest_ = 1.0;
    std::size_t painted_ = 0;
    bool revealPending_ = false;
    // The layouts of the rows last painted, by trace id, each kept while the row's build,
    // card size, bar scale and locale stay the same. Measuring and eliding the texts is
    // most of a paint, and a stream of requests repaints every row many times a second.
    struct Laid {
        std::optional<TraceCore::Trace> trace;
        QSizeF card;
        double longest = 0;
        QLocale locale;
        RequestRow::Layout layout;
        bool used = false;
    };
    std::unordered_map<std::string, Laid> laid_;
};

class RequestList : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 268;
    static constexpr int idealWidth = 312;
    static constexpr int maximumWidth = 338;

    explicit RequestList(Session& session, QWidget* parent = nullptr);
    ~RequestList() override;

    // Whether the search field holds keyboard focus; the main window binds this for the
    // find command. Setting it true moves the focus to the field.
    bool searching() const;
    void setSearching(bool searching);
    // Whether the scrolling list holds keyboard focus.
    bool listFocus() const;

    // Rebuilds everything shown from the session. Runs once per turn of the event loop
    // after the session changed; tests may call it to skip the wait.
    void refresh();

    RequestView* view() const noexcept { return view_; }
    QLineEdit* searchField() const noexcept { return field_; }
    QMenu* orderMenu() const noexcept { return orderMenu_; }
    QLabel* countBadge() const noexcept { return count_; }
    QLabel* stateLabel() const noexcept { return state_; }
    QAbstractButton* orderButton() const noexcept { return order_; }
    QAbstractButton* clearSearchButton() const noexcept { return clearSearch_; }
    QLabel* searchHint() const noexcept { return hint_; }
    QAbstractButton* liveButton() const noexcept { return live_; }
    QAbstractButton* followButton() const noexcept { return follow_; }
    QAbstractButton* clearButton() const noexcept { return clear_; }
    LiveDot* dot() const noexcept { return dot_; }
    // The search row's border colour as last painted.
    QColor searchBorder() const;

    QSize sizeHint() const override { return {idealWidth, 600}; }

signals:
    void searchingChanged(bool searching);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildHeader(QVBoxLayout& column);
    void buildSearch(QVBoxLayout& column);
    void buildFooter(QVBoxLayout& column);
    void applyColours();

    Session& session_;
    Refresh* refresh_ = nullptr;
    bool shown_ = false;  // the first refresh does not scroll
    std::optional<std::string> lastSelected_;

    QLabel* title_ = nullptr;
    QLabel* count_ = nullptr;
    QAbstractButton* order_ = nullptr;
    QMenu* orderMenu_ = nullptr;
    SearchRow* search_ = nullptr;
    QLabel* glass_ = nullptr;
    QLineEdit* field_ = nullptr;
    QLabel* hint_ = nullptr;
    QAbstractButton* clearSearch_ = nullptr;
    RequestView* view_ = nullptr;
    LiveDot* dot_ = nullptr;
    QLabel* state_ = nullptr;
    QAbstractButton* live_ = nullptr;
    QAbstractButton* follow_ = nullptr;
    QWidget* clearGap_ = nullptr;
    QAbstractButton* clear_ = nullptr;
};
