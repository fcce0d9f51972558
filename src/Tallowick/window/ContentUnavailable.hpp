#pragma once
// The empty state of a column, the platform's content-unavailable view: a large symbol,
// the title under it, an optional description, then a row of actions, all centred.
#include <QString>
#include <QWidget>

class QAbstractButton;
class QHBoxLayout;
class QLabel;

class ContentUnavailable : public QWidget {
    Q_OBJECT
public:
    ContentUnavailable(const QString& symbol, const QString& title, const QString& description, QWidget* parent = nullptr);

    // Adds a button to the row of actions, in order; the state takes ownership.
    void addAction(QAbstractButton* button);

    QString symbolName() const { return symbol_; }
    QString title() const;
    QString description() const;
    QList<QAbstractButton*> actions() const { return actions_; }

private:
    void applyColours();

    QString symbol_;
    QLabel* image_ = nullptr;
    QLabel* title_ = nullptr;
    QLabel* description_ = nullptr;
    QHBoxLayout* row_ = nullptr;
    QList<QAbstractButton*> actions_;
};
