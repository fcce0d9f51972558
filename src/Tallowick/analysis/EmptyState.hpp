#pragma once
// A piece the analysis pages are made of. It paints its palette colours at paint time, so a
// change of appearance needs no rebuild; texts are drawn as plain text (sender text included).
#include <QMarginsF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

#include "look/Color.hpp"

// The empty state of a page: the page's symbol, the title as its heading and the
// message below it, centred in the full width with 90 pt above and below.
class EmptyState : public QWidget {
    Q_OBJECT
public:
    EmptyState(const QString& symbol, const QString& title, const QString& message, QWidget* parent = nullptr);
    QString symbolName() const { return symbol_; }
    QString title() const { return title_; }
    QString message() const { return message_; }
    void set(const QString& title, const QString& message);

    QSize sizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString symbol_;
    QString title_;
    QString message_;
};
