#pragma once
// The main window's empty state while no trace is shown: a small waterfall on a dashed
// grid, a title with the capture state, a hint of what to do next, and the buttons to
// connect a Laravel app or to explore the sample traces.
#include <QString>
#include <QWidget>

#include "shell/Navigation.hpp"

class Session;
class QLabel;
class Refresh;
class SoftButton;
class SpacedText;

// The miniature waterfall, 272 × 109, on a transparent ground.
class WaitingIllustration : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize fixedSize{272, 109};

    explicit WaitingIllustration(QWidget* parent = nullptr);
    QSize sizeHint() const override { return fixedSize; }
    // Draws into a surface of any size; the widget draws at 272 × 109.
    static void draw(QPainter& painter, const QSizeF& size);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class WaitingView : public QWidget {
    Q_OBJECT
public:
    explicit WaitingView(Session& session, QWidget* parent = nullptr);

    // "Collector offline", "Capture paused" or "Waiting for a request".
    static QString title(const Session& session);
    // What to do next: connect the apps, or, while the receiver is offline, free the port.
    static QString hint(const Session& session);

    void refresh();

    QLabel* titleLabel() const noexcept { return title_; }
    SpacedText* hintText() const noexcept { return hint_; }
    SoftButton* connectButton() const noexcept { return connect_; }
    SoftButton* samplesButton() const noexcept { return samples_; }
    WaitingIllustration* illustration() const noexcept { return illustration_; }

private:
    void applyColours();

    Session& session_;
    WaitingIllustration* illustration_ = nullptr;
    QLabel* title_ = nullptr;
    SpacedText* hint_ = nullptr;
    SoftButton* connect_ = nullptr;
    SoftButton* samples_ = nullptr;
};
