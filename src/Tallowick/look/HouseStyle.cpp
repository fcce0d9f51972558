/*
 * Wraps the Fusion style and replaces its look for scroll bars, menu separators and edges, check
 * boxes, closed pickers and spin box steps; what it does not handle goes on to Fusion. Painting
 * and mouse handling share one geometry: barParts serves both drawComplexControl and
 * subControlRect, and drawPicker and drawSteps ask subControlRect where to draw. sizeFromContents
 * adds the room that subControlRect and drawControl later take off. Options arrive const, so
 * changes are made on copies. Widgets opt in to special treatment through dynamic properties, read
 * again at every call, and colours are also looked up afresh for each drawing.
 */
#include "look/HouseStyle.hpp"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>
#include <algorithm>

#include "look/Color.hpp"
#include "look/Picker.hpp"
#include "look/Symbols.hpp"

namespace {

// Scroll bars: a slim indicator with room around the thumb, never thinner than this.
constexpr int barExtent = 10;
// Taken off each side when painting: a bar 10 thick shows a thumb 6 thick, while the full 10 still
// takes the mouse.
constexpr int barInset = 2;
// Length of the thumb's rectangle before the inset, so the shortest painted thumb is 24 long.
constexpr int thumbMinimum = 28;
// Room above a menu's section title, so that it does not touch the menu's top edge.
constexpr int sectionRoom = 6;
// The budget stepper's two buttons, side by side in width, stacked in height.
constexpr int stepperButton = 22;

// `over` laid on `under` at `amount` (0...1).
QColor blend(const QColor& over, const QColor& under, double amount) {
    // Mixes each channel and rounds: 200 over 100 at 0.75 gives 175. The result is opaque; the
    // alpha of either colour is ignored.
    auto mix = [amount](int a, int b) { return int(std::lround(a * amount + b * (1 - amount))); };
    return QColor(mix(over.red(), under.red()), mix(over.green(), under.green()), mix(over.blue(), under.blue()));
}

bool borderless(const QWidget* widget) {
    return widget && qobject_cast<const QToolButton*>(widget) && widget->property(HouseStyle::borderlessMenu).toBool();
}

// Whether a scroll bar belongs to a scroll area that keeps its bars shown.
bool steady(const QWidget* widget) {
    if (!qobject_cast<const QScrollBar*>(widget)) return false;
    // The bar sits in a container of the scroll area's, or in the area itself.
    for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
        // The property is tested before the stop below, so the scroll area itself can carry it.
        // The walk ends at the nearest scroll area, which keeps a steady outer area from changing
        // the bars of one nested inside it.
        if (up->property(HouseStyle::steadyBars).toBool()) return true;
        if (qobject_cast<const QAbstractScrollArea*>(up) || up->isWindow()) return false;
    }
    return false;
}

// The window a picker's list pops up in.
bool pickerPopup(const QWidget* widget) {
    return widget && widget->isWindow() && qobject_cast<const QComboBox*>(widget->parentWidget());
}

// A picker's chevron column, the room before its text and between its text and the chevron.
constexpr int pickerChevron = 9;
// Room between the chevron and the right edge. The four widths add up to 36, which
// sizeFromContents puts around the text and subControlRect takes off again.
constexpr int pickerTrail = 11;
constexpr int pickerLead = 10;
constexpr int pickerGap = 6;

// The thumb of a slim scroll bar and the two page areas around it.
struct BarParts {
    // Along the bar, before, thumb and after lie end to end and fill the groove without overlap.
    QRect groove, thumb, before, after;
};

// Works for either direction by measuring along the bar's length. For values 0 to 700, a page step
// of 300 and a length of 200, the thumb is 300 * 200 / 1000 = 60; at position 350 it starts
// halfway along the free 140, at 70, with 70 left on either side.
BarParts barParts(const QStyleOptionSlider& bar) {
    const QRect r = bar.rect;
    const bool horizontal = bar.orientation == Qt::Horizontal;
    const int length = horizontal ? r.width() : r.height();
    // Widened to 64 bits, because the difference of two ints, and the product below, can overflow
    // an int.
    const qint64 range = qint64(bar.maximum) - bar.minimum;
    // With nothing to scroll the thumb fills the bar and both page areas are empty.
    int thumb = length;
    if (range > 0) thumb = int(std::max<qint64>(thumbMinimum, qint64(bar.pageStep) * length / (range + bar.pageStep)));
    // A bar shorter than the minimum thumb gets a thumb of its own length, so the free span passed
    // on below is never negative.
    thumb = std::min(thumb, length);
    const int start =
        QStyle::sliderPositionFromValue(bar.minimum, bar.maximum, bar.sliderPosition, length - thumb, bar.upsideDown);
    BarParts parts;
    parts.groove = r;
    if (horizontal) {
        parts.thumb = QRect(r.x() + start, r.y(), thumb, r.height());
        parts.before = QRect(r.x(), r.y(), start, r.height());
        // QRect::right() is the last pixel inside, so the next area begins one further on and its
        // width needs no extra pixel.
        parts.after = QRect(parts.thumb.right() + 1, r.y(), r.right() - parts.thumb.right(), r.height());
    } else {
        parts.thumb = QRect(r.x(), r.y() + start, r.width(), thumb);
        parts.before = QRect(r.x(), r.y(), r.width(), start);
        parts.after = QRect(r.x(), parts.thumb.bottom() + 1, r.width(), r.bottom() - parts.thumb.bottom());
    }
    return parts;
}

// Fusion draws the outline of buttons, fields, combo and spin boxes as the window colour
// darkened by 140 %; this window colour makes that outline the check box outline.
QPalette outlined(QPalette palette) {
    // lighter(140) multiplies the brightness by 1.4 and Fusion's darkening divides it again: in
    // the dark appearance 122 becomes about 171 and comes back as about 122. The outline's
    // brightest channel is 158 in the light appearance, so the raised value stays under 255, where
    // lighter() would begin to alter the saturation.
    const QColor window = HouseStyle::checkOutline().lighter(140);
    for (auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::Window, window);
    return palette;
}

// The primitives that get the substitute window colour. It is a false colour, meant for outlines
// alone, so an element belongs here only if it does not also fill an area with the window colour.
bool framedPrimitive(QStyle::PrimitiveElement element) {
    switch (element) {
    case QStyle::PE_PanelButtonCommand:
    case QStyle::PE_PanelButtonBevel:
    case QStyle::PE_FrameLineEdit:
    case QStyle::PE_PanelLineEdit:
    case QStyle::PE_FrameGroupBox:
    case QStyle::PE_FrameTabWidget:
    case QStyle::PE_FrameDefaultButton:
    case QStyle::PE_IndicatorRadioButton: return true;
    default: return false;
    }
}

// Copies by the static type, so the caller has to cast the option to its real type first; a copy
// made through the base type would lose the derived fields.
template <class Option>
Option withOutline(const Option& option) {
    Option copy(option);
    copy.palette = outlined(option.palette);
    return copy;
}

}  // namespace

HouseStyle::HouseStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

// At 0.75 the dark appearance gives 163 * 0.75 = 122 per channel over black. Check boxes, pickers
// and, through outlined(), Fusion's own frames take their edge from here, so they change together.
QColor HouseStyle::checkOutline() { return blend(Color::muted.color(), Color::desk.color(), 0.75); }

QColor HouseStyle::menuBackground() { return Color::raised.color(); }

QColor HouseStyle::menuDivider() { return blend(Color::muted.color(), menuBackground(), 0.55); }

void HouseStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                               const QWidget* widget) const {
    switch (element) {
    case PE_IndicatorCheckBox: {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        if (!(option->state & State_Enabled)) painter->setOpacity(0.45);
        const bool on = option->state & State_On;
        const bool partial = option->state & State_NoChange;
        // Read from the active group, so a ticked box keeps its accent in a window that is not
        // active.
        const QColor accent = option->palette.color(QPalette::Active, QPalette::Highlight);
        const QRectF box = QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5);
        // Focus alone does not colour the edge: it must have come from the keyboard, so a click
        // leaves the plain outline.
        const bool keyboard = (option->state & State_HasFocus) && (option->state & State_KeyboardFocusChange);
        painter->setPen(QPen(on || partial || keyboard ? accent : checkOutline(), 1));
        painter->setBrush(on || partial ? accent : option->palette.color(QPalette::Base));
        painter->drawRoundedRect(box, 3, 3);
        const QColor mark = option->palette.color(QPalette::Active, QPalette::HighlightedText);
        const double w = box.width(), h = box.height();
        // On is tested before partial, so an option with both states shows the tick. Tick and dash
        // are placed by fractions of the box and follow its size: a box 14 wide is inset to 13,
        // and its dash is 0.46 * 13, about 6 long.
        if (on) {
            QPainterPath tick;
            tick.moveTo(box.left() + w * 0.24, box.top() + h * 0.52);
            tick.lineTo(box.left() + w * 0.43, box.top() + h * 0.71);
            tick.lineTo(box.left() + w * 0.77, box.top() + h * 0.30);
            painter->setPen(QPen(mark, 1.7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
            painter->setBrush(Qt::NoBrush);
            painter->drawPath(tick);
        } else if (partial) {
            painter->setPen(QPen(mark, 1.7, Qt::SolidLine, Qt::RoundCap));
            painter->drawLine(QPointF(box.left() + w * 0.27, box.center().y()),
                              QPointF(box.right() - w * 0.27, box.center().y()));
        }
        painter->restore();
        return;
    }
    case PE_PanelMenu: painter->fillRect(option->rect, menuBackground()); return;
    case PE_Frame:
        // A picker's pop-up list: the menus' edge around it.
        if (!pickerPopup(widget)) break;
        // The list's frame and a menu's frame end in the same drawing; other plain frames have
        // left the switch above and go to Fusion.
        [[fallthrough]];
    case PE_FrameMenu: {
        painter->save();
        painter->setPen(QPen(menuDivider(), 1));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5));
        painter->restore();
        return;
    }
    default: break;
    }
    if (framedPrimitive(element)) {
        // The copy keeps the option's own type: Fusion casts it back for buttons and fields.
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
            const QStyleOptionButton copy = withOutline(*button);
            return QProxyStyle::drawPrimitive(element, &copy, painter, widget);
        }
        if (const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option)) {
            const QStyleOptionFrame copy = withOutline(*frame);
            return QProxyStyle::drawPrimitive(element, &copy, painter, widget);
        }
        const QStyleOption copy = withOutline(*option);
        return QProxyStyle::drawPrimitive(element, &copy, painter, widget);
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void HouseStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                             const QWidget* widget) const {
    if (element == CE_MenuItem) {
        // Ordinary menu items are not touched. A separator with text is a section title, one
        // without is a divider.
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
            item && item->menuItemType == QStyleOptionMenuItem::Separator) {
            const int margin = 8;
            painter->save();
            if (item->text.isEmpty()) {
                // A divider: a hairline across the menu, clear of its edges.
                const int y = item->rect.center().y();
                painter->setPen(QPen(menuDivider(), 1));
                painter->drawLine(item->rect.left() + margin, y, item->rect.right() - margin, y);
            } else {
                // A section title: muted text under the room kept above it.
                painter->setFont(item->font);
                painter->setPen(Color::muted.color());
                // The item was made taller by the same room in sizeFromContents. A title 24 high
                // by Fusion's measure gets 30, and its text is centred in the lower 24.
                const QRect text = item->rect.adjusted(margin, sectionRoom, -margin, 0);
                painter->drawText(text, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, item->text);
            }
            painter->restore();
            return;
        }
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}

void HouseStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                                    const QWidget* widget) const {
    if (control == CC_ScrollBar) {
        if (const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
            // A transient bar shows while it is "on" (just scrolled), hovered or dragged.
            const bool active = (bar->state & (State_MouseOver | State_Sunken)) || bar->activeSubControls != SC_None;
            // Steady bars answer 0 here and so are drawn whether or not they are hovered or
            // moving.
            const bool transient = styleHint(SH_ScrollBar_Transient, option, widget);
            if (transient && !(bar->state & State_On) && !active) return;
            // Nothing to scroll means nothing is painted, not even a groove; this holds for steady
            // bars too.
            if (bar->maximum <= bar->minimum) return;
            const BarParts parts = barParts(*bar);
            const QRectF thumb = QRectF(parts.thumb).adjusted(barInset, barInset, -barInset, -barInset);
            const double radius = std::min(thumb.width(), thumb.height()) / 2;
            painter->save();
            painter->setRenderHint(QPainter::Antialiasing);
            painter->setPen(Qt::NoPen);
            painter->setBrush(Color::muted.opacity(active ? 0.7 : 0.45));
            painter->drawRoundedRect(thumb, radius, radius);
            painter->restore();
            return;
        }
    }
    if (control == CC_ToolButton && borderless(widget)) {
        if (const auto* button = qstyleoption_cast<const QStyleOptionToolButton*>(option)) {
            // The borderless menu-button look: the label alone, no arrow, no pressed frame.
            QStyleOptionToolButton plain(*button);
            // Without these features Fusion draws no arrow. pixelMetric also reports a zero
            // indicator width for such a button, so no room is kept for one.
            plain.features &= ~(QStyleOptionToolButton::HasMenu | QStyleOptionToolButton::MenuButtonPopup |
                                QStyleOptionToolButton::PopupDelay);
            plain.subControls &= ~SC_ToolButtonMenu;
            plain.activeSubControls = SC_None;
            // An auto-raise button gets its panel from hover, press or the on state. With those
            // cleared and auto-raise set, the label is all that is left, even while the menu is
            // open. The widget's own state is unchanged.
            plain.state &= ~(State_Sunken | State_On | State_MouseOver);
            plain.state |= State_AutoRaise;
            QProxyStyle::drawComplexControl(control, &plain, painter, widget);
            return;
        }
    }
    if (control == CC_ComboBox) {
        if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option)) {
            // An editable box keeps Fusion's drawing. subControlRect and sizeFromContents make the
            // same exception, and all three must agree or the text field would not match the
            // frame.
            if (combo->editable) {
                const QStyleOptionComboBox copy = withOutline(*combo);
                return QProxyStyle::drawComplexControl(control, &copy, painter, widget);
            }
            drawPicker(*combo, painter, widget);
            return;
        }
    }
    if (control == CC_SpinBox) {
        if (const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option)) {
            QStyleOptionSpinBox copy = withOutline(*spin);
            if (spin->buttonSymbols == QAbstractSpinBox::NoButtons)
                return QProxyStyle::drawComplexControl(control, &copy, painter, widget);
            // The field from Fusion; the two steps as chevrons of a readable size.
            copy.subControls &= ~(SC_SpinBoxUp | SC_SpinBoxDown);
            QProxyStyle::drawComplexControl(control, &copy, painter, widget);
            drawSteps(*spin, painter, widget);
            return;
        }
    }
    QProxyStyle::drawComplexControl(control, option, painter, widget);
}

// Draws the face and the chevron of a picker that cannot be edited; the current text is not drawn
// here. The state flags choose the fill, and an open list outranks hover: 0.16 against 0.08 of the
// muted colour over the button colour.
void HouseStyle::drawPicker(const QStyleOptionComboBox& combo, QPainter* painter, const QWidget* widget) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const bool enabled = combo.state & State_Enabled;
    if (!enabled) painter->setOpacity(0.45);
    const bool open = combo.state & State_On;
    const bool hovered = (combo.state & State_MouseOver) && enabled;
    const QRectF face = QRectF(combo.rect).adjusted(0.5, 0.5, -0.5, -0.5);
    const bool keyboard = (combo.state & State_HasFocus) && (combo.state & State_KeyboardFocusChange);
    QColor fill = combo.palette.color(QPalette::Button);
    if (open || hovered) fill = blend(Color::muted.color(), fill, open ? 0.16 : 0.08);
    painter->setPen(QPen(keyboard ? Color::controlAccent.opacity(0.6) : checkOutline(), 1));
    painter->setBrush(fill);
    painter->drawRoundedRect(face, Picker::radius, Picker::radius);
    const QRect arrow = subControlRect(CC_ComboBox, &combo, SC_ComboBoxArrow, widget);
    // QRect::center() rounds down to a whole pixel, and the 0.5 makes up for it: for a column 9
    // wide starting at 180 the centre is 184, and 184 - 4.5 + 0.5 is 180 again.
    const QRectF chevron(arrow.center().x() - pickerChevron / 2.0 + 0.5, arrow.center().y() - pickerChevron / 2.0 + 0.5,
                         pickerChevron, pickerChevron);
    drawSymbol(*painter, chevron, u"chevron.down", Color::muted.color(), QFont::DemiBold);
    painter->restore();
}

void HouseStyle::drawSteps(const QStyleOptionSpinBox& spin, QPainter* painter, const QWidget* widget) const {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const struct {
        SubControl which;
        QAbstractSpinBox::StepEnabledFlag enabled;
        bool up;
    } steps[] = {{SC_SpinBoxUp, QAbstractSpinBox::StepUpEnabled, true},
                 {SC_SpinBoxDown, QAbstractSpinBox::StepDownEnabled, false}};
    for (const auto& step : steps) {
        const QRectF box = subControlRect(CC_SpinBox, &spin, step.which, widget);
        // Each step has its own flag, so at the top of the range the upper chevron fades while the
        // lower one stays usable.
        const bool enabled = (spin.state & State_Enabled) && (spin.stepEnabled & step.enabled);
        const bool pressed = spin.activeSubControls == step.which && (spin.state & State_Sunken);
        if (pressed) {
            painter->setPen(Qt::NoPen);
            painter->setBrush(Color::muted.opacity(0.18));
            painter->drawRoundedRect(box.adjusted(2, 1, -2, -1), 4, 4);
        }
        QColor ink = pressed ? Color::controlAccent.color() : Color::bodyInk.color();
        // Comes after the pressed colour and overrides it, so a step that cannot be taken stays
        // faded while it is held down.
        if (!enabled) ink = Color::muted.opacity(0.45);
        const double half = 4.5, rise = 2.6;
        // Moves each chevron one pixel towards the edge the two buttons share. As y grows
        // downwards, the upper one adds 1 and the lower one subtracts 1; the signs of rise below
        // flip for the same reason.
        const QPointF centre = box.center() + QPointF(0, step.up ? 1 : -1);
        QPainterPath chevron;
        chevron.moveTo(centre + QPointF(-half, step.up ? rise : -rise));
        chevron.lineTo(centre + QPointF(0, step.up ? -rise : rise));
        chevron.lineTo(centre + QPointF(half, step.up ? rise : -rise));
        painter->setPen(QPen(ink, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(chevron);
    }
    painter->restore();
}

QRect HouseStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl sub,
                                 const QWidget* widget) const {
    if (control == CC_ScrollBar) {
        if (const auto* bar = qstyleoption_cast<const QStyleOptionSlider*>(option)) {
            const BarParts parts = barParts(*bar);
            switch (sub) {
            case SC_ScrollBarGroove: return parts.groove;
            case SC_ScrollBarSlider: return parts.thumb;
            case SC_ScrollBarSubPage: return parts.before;
            case SC_ScrollBarAddPage: return parts.after;
            // An empty rectangle cannot be hit, and it leaves the groove's full length to the
            // thumb and the page areas.
            default: return {};  // no arrow buttons
            }
        }
    }
    if (control == CC_ComboBox) {
        if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option); combo && !combo->editable) {
            const QRect r = combo->rect;
            // The + 1 turns the last pixel into the edge. A picker 200 wide at x = 0 has its
            // chevron at 200 - 11 - 9 = 180 and its text from 10 over 180 - 6 - 10 = 164 pixels; a
            // very narrow one gets a text width of 0.
            const int arrowLeft = r.right() + 1 - pickerTrail - pickerChevron;
            switch (sub) {
            case SC_ComboBoxArrow: return QRect(arrowLeft, r.top(), pickerChevron, r.height());
            case SC_ComboBoxEditField:
                return QRect(r.left() + pickerLead, r.top(), std::max(0, arrowLeft - pickerGap - r.left() - pickerLead),
                             r.height());
            case SC_ComboBoxFrame: return r;
            case SC_ComboBoxListBoxPopup: return r;
            default: break;
            }
        }
    }
    if (control == CC_SpinBox) {
        if (const auto* spin = qstyleoption_cast<const QStyleOptionSpinBox*>(option);
            spin && spin->buttonSymbols != QAbstractSpinBox::NoButtons) {
            const QRect r = spin->rect;
            // The lower button takes the odd pixel: a height of 27 splits into 13 and 14, with no
            // dead row between them.
            const int half = r.height() / 2;
            const int left = r.right() + 1 - stepperButton;
            switch (sub) {
            case SC_SpinBoxUp: return QRect(left, r.top(), stepperButton, half);
            case SC_SpinBoxDown: return QRect(left, r.top() + half, stepperButton, r.height() - half);
            case SC_SpinBoxEditField: {
                const int frame = spin->frame ? pixelMetric(PM_SpinBoxFrameWidth, option, widget) : 0;
                // The field ends where the buttons begin, so the frame comes off its left side but
                // not its right: 100 wide with a frame of 3 gives 75 pixels, from 3 up to the
                // buttons at 78.
                return QRect(r.left() + frame, r.top() + frame, left - r.left() - frame, r.height() - 2 * frame);
            }
            default: break;
            }
        }
    }
    return QProxyStyle::subControlRect(control, option, sub, widget);
}

int HouseStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const {
    switch (metric) {
    case PM_ScrollBarExtent: return barExtent;
    // The same minimum as in barParts, so code that asks the metric and code that asks for the
    // rectangle agree.
    case PM_ScrollBarSliderMin: return thumbMinimum;
    // Matches the one pixel edge drawn for PE_FrameMenu; a smaller value would let the items paint
    // over it.
    case PM_MenuPanelWidth: return 1;
    case PM_MenuButtonIndicator:
        if (borderless(widget)) return 0;
        break;
    default: break;
    }
    return QProxyStyle::pixelMetric(metric, option, widget);
}

QSize HouseStyle::sizeFromContents(ContentsType type, const QStyleOption* option, const QSize& size,
                                   const QWidget* widget) const {
    if (type == CT_ComboBox) {
        // Fusion's measure is skipped here, since the room is this style's own: a text 120 wide
        // asks for 156.
        if (const auto* combo = qstyleoption_cast<const QStyleOptionComboBox*>(option); combo && !combo->editable)
            return {size.width() + pickerLead + pickerGap + pickerChevron + pickerTrail,
                    std::max(size.height(), Picker::height)};
    }
    QSize result = QProxyStyle::sizeFromContents(type, option, size, widget);
    if (type == CT_MenuItem) {
        // Dividers have no text and keep Fusion's height; section titles grow by the room that
        // drawControl leaves above them.
        if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option);
            item && item->menuItemType == QStyleOptionMenuItem::Separator && !item->text.isEmpty())
            result.rheight() += sectionRoom;
    }
    return result;
}

int HouseStyle::styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget,
                          QStyleHintReturn* returnData) const {
    // Scroll bars lie over the content and show while it scrolls or the pointer is on them;
    // a steady one takes room of its own and shows while there is more to see.
    if (hint == SH_ScrollBar_Transient) return steady(widget) ? 0 : 1;
    return QProxyStyle::styleHint(hint, option, widget, returnData);
}
