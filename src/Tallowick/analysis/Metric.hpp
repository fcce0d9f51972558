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

class TextLine;

// A metric tile: the title (callout, muted) above the value (23 pt semibold, digits of
// equal width) in its colour, 6 pt apart, aligned to the leading edge.
class Metric : public QWidget {
    Q_OBJECT
public:
    Metric(const QString& title, const QString& value, Ink ink, QWidget* parent = nullptr);
    void set(const QString& title, const QString& value, Ink ink);
    QString title() const;
    QString value() const;
    Ink ink() const;

private:
    TextLine* title_;
    TextLine* value_;
};
