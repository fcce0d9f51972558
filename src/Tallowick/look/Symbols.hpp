#pragma once
// Symbol images, by the names the views use ("scope", "pin.fill", kindSymbol(...)).
// Each is an SVG of one icon set, tinted at draw time. An unknown name draws a
// question-mark placeholder, never nothing.
//
// `size` is the side of the square image in logical pixels; a symbol "in the system font
// at N points" is symbol(name, colour, symbolSize(N)). `weight` thickens the strokes as
// the font weight would.
#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPixmap>
#include <QRectF>
#include <QStringList>
#include <QStringView>

#include "TraceCore/Span.hpp"

class QPainter;

double symbolSize(double fontSize) noexcept;
QPixmap symbol(QStringView name, const QColor& colour, double size,
               QFont::Weight weight = QFont::Normal, double devicePixelRatio = 0);
QPixmap symbol(TraceCore::Kind kind, const QColor& colour, double size,
               QFont::Weight weight = QFont::Normal, double devicePixelRatio = 0);
QIcon symbolIcon(QStringView name, const QColor& colour, double size,
                 QFont::Weight weight = QFont::Normal);
// Draws the symbol centred in `box`, as large as the box's shorter side.
void drawSymbol(QPainter& painter, const QRectF& box, QStringView name, const QColor& colour,
                QFont::Weight weight = QFont::Normal);
// Every name of the table, and whether a name is in it.
QStringList symbolNames();
bool hasSymbol(QStringView name);
