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

// A column header row: a flexible space, then one muted cell per title; 12 pt on the
// left and right (the inset of a row's content) and 7 pt below.
class HeaderRow : public QWidget {
    Q_OBJECT
public:
    explicit HeaderRow(const QStringList& titles, QWidget* parent = nullptr);
    QStringList titles() const { return titles_; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    QStringList titles_;
};
