#pragma once
// Where a window goes on the screens it has: its first size fitted to the room a screen
// leaves it, and a saved frame restored only where it still fits. Pure functions of
// rectangles in logical pixels (a screen's available geometry, a window's content
// geometry and the margins its frame adds), so that screens this machine does not have
// can be tried in tests.
#include <QList>
#include <QMargins>
#include <QRect>
#include <QSize>
#include <QString>
#include <optional>
#include <utility>

class QWidget;

namespace WindowFit {

// The content size for a window on a screen whose free area is `room`: `wanted` where the
// frame around it fits, else as much as the room allows, and never below `minimum` (a
// window smaller than its minimum would cut its content instead).
QSize size(QSize wanted, QSize minimum, QSize room, QMargins frame);

// The content geometry of a window of `content` size centred in `room`; one larger than
// the room keeps its frame's top-left corner in it, so the title bar stays in reach.
QRect centred(QSize content, QRect room, QMargins frame);

// The content geometry a window starts with. A saved geometry comes back as it was when
// its frame lies wholly on one of `rooms` and it is no smaller than `minimum`; else its
// size comes back where it still fits the screen it was on (else `primary`), centred
// there; else, as with nothing saved, `wanted` fitted to that screen and centred.
QRect place(std::optional<QRect> saved, QSize wanted, QSize minimum, const QList<QRect>& rooms, QRect primary,
            QMargins frame);

// The top of a sheet `height` tall (its frame included) that drops from `top` over its
// window: there where its lower edge is clear of every control under it (`controls`, each
// a control's top and bottom, exclusive, where the sheet's width overlaps it), else moved
// down until it covers the control with `clearance` to spare, as long as it does not pass
// `lowest`. A lower edge across a control leaves a sliver of it showing under the sheet.
int sheetTop(int top, int height, int lowest, const QList<std::pair<int, int>>& controls, int clearance);

// A content geometry as stored text ("x y width height"), and back; text that is not four
// whole numbers with a positive size reads as nothing.
QString encode(QRect geometry);
std::optional<QRect> decode(const QString& text);

// The margins `window`'s frame adds: the platform's once it knows them, else a title bar's
// worth on desktops that draw one, so a first size leaves room for it.
QMargins frame(const QWidget& window);

}  // namespace WindowFit
