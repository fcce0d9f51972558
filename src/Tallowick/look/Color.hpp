#pragma once
// The palette: sixteen colours, each with a dark and a light value, resolved at every use
// by the current appearance, and the span colours drawn from them.
#include <QColor>
#include <cstdint>

#include "TraceCore/Span.hpp"
#include "shell/Presentation.hpp"

// A palette colour: a dark and a light 0xRRGGBB value, resolved at every use by the
// current appearance. Converts to QColor where one is expected (setPen, fillRect, ...).
class Ink {
public:
    constexpr Ink(std::uint32_t dark, std::uint32_t light) noexcept : dark_(dark), light_(light) {}

    QColor resolve(bool dark) const;
    // The colour for the current appearance.
    QColor color() const;
    operator QColor() const { return color(); }
    // The current colour at an opacity (0...1).
    QColor opacity(double value) const;

    constexpr std::uint32_t darkValue() const noexcept { return dark_; }
    constexpr std::uint32_t lightValue() const noexcept { return light_; }
    friend constexpr bool operator==(const Ink&, const Ink&) = default;

private:
    std::uint32_t dark_;
    std::uint32_t light_;
};

namespace Color {

// (dark, light), each 0x000000...0xFFFFFF.
constexpr Ink ink(std::uint32_t dark, std::uint32_t light) noexcept { return Ink(dark, light); }

inline constexpr Ink desk = ink(0x000000, 0xFFFFFF);           // window and sheet background
inline constexpr Ink rail = ink(0x090909, 0xF3F5FA);           // bands and rails
inline constexpr Ink well = ink(0x000000, 0xFFFFFF);           // rail and list wells
inline constexpr Ink raised = ink(0x111111, 0xF8F9FD);         // raised panels, fields, strips
inline constexpr Ink titleInk = ink(0xFAFAFA, 0x151D30);       // main text
inline constexpr Ink bodyInk = ink(0xD4D4D4, 0x343F55);        // secondary text
inline constexpr Ink muted = ink(0xA3A3A3, 0x59667E);          // captions, quiet text
inline constexpr Ink rule = ink(0x292929, 0xDDE2EC);           // dividers
inline constexpr Ink branch = ink(0x404040, 0xC7CEDE);         // grid lines, tree guides
inline constexpr Ink controlAccent = ink(0xE6E6E6, 0x4356CA);  // controls, time cursor
inline constexpr Ink ocean = ink(0x71ABFF, 0x256CDD);
inline constexpr Ink plum = ink(0xC098FF, 0x8650D4);
inline constexpr Ink honey = ink(0xFFB664, 0xB65C09);          // warnings, budget line
inline constexpr Ink sea = ink(0x5AD4BF, 0x007D71);
inline constexpr Ink good = ink(0x5ED9AB, 0x007754);           // success
inline constexpr Ink failure = ink(0xFF7D8D, 0xC33250);        // failures

// The palette entry of a Qt-free tone.
Ink of(Tone tone) noexcept;

}  // namespace Color

// Span colours as palette colours.
Ink spanTint(const TraceCore::Span& span) noexcept;
Ink spanMethodColor(const TraceCore::Span& span);
