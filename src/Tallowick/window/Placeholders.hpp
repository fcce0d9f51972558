#pragma once
// Places held for views that other parts of the application bring: an analysis page, a
// sheet, the settings window's content, the workspace picker. Each shows its title only,
// so the window around it can be built, used and tested before they arrive.
#include <QDialog>
#include <QString>
#include <QWidget>

class QLabel;

// A title centred in the space offered, on the colour of what is behind it.
class Placeholder : public QWidget {
    Q_OBJECT
public:
    explicit Placeholder(const QString& title, QWidget* parent = nullptr);
    QString title() const;
    void setTitle(const QString& title);

private:
    void applyColours();
    QLabel* label_ = nullptr;
};

// A window-modal sheet that holds the place of one still to come: its title and a button
// that closes it (Escape and the window's close button do too).
class SheetPlaceholder : public QDialog {
    Q_OBJECT
public:
    SheetPlaceholder(const QString& title, QWidget* parent);
    QString title() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Placeholder* content_ = nullptr;
};
