/*
 * Stacks a muted title over a larger value in a chosen colour; the two child lines hold the texts
 * and the colour, so the getters read them back from there and no second copy can drift apart.
 */
#include "analysis/Metric.hpp"

#include <QEnterEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QToolButton>
#include <QToolTip>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

#include "analysis/TextLine.hpp"
#include "look/Color.hpp"
#include "look/Font.hpp"
#include "look/PlainText.hpp"
#include "look/Symbols.hpp"

Metric::Metric(const QString& title, const QString& value, Ink ink, QWidget* parent) : QWidget(parent) {
    title_ = new TextLine(title, Font::callout(), Color::muted, this);
    value_ = new TextLine(value, Font::digits(23, QFont::DemiBold), ink, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(title_);
    column->addWidget(value_);
    // The width hint is ignored, so a long value does not push its tile wider; the layout around
    // it decides the width, while the height stays at the hint.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
}

void Metric::set(const QString& title, const QString& value, Ink ink) {
    title_->setText(title);
    value_->setText(value);
    value_->setInk(ink);
}

QString Metric::title() const { return title_->text(); }
QString Metric::value() const { return value_->text(); }
Ink Metric::ink() const { return value_->ink(); }
