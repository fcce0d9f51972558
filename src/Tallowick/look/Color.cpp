/*
 * Picks the dark or light half of a colour pair by asking the shared appearance at each call. A
 * QColor already taken keeps its old value after the appearance changes, so painting code fetches
 * it again.
 */
#include "look/Color.hpp"

#include <algorithm>

#include "look/Appearance.hpp"

QColor Ink::resolve(bool dark) const {
    // The mask drops bits above 24; 0x71ABFF then splits into 113, 171 and 255.
    std::uint32_t value = (dark ? dark_ : light_) & 0xFFFFFFu;
    return QColor::fromRgb(static_cast<int>((value >> 16) & 0xFF), static_cast<int>((value >> 8) & 0xFF),
                           static_cast<int>(value & 0xFF));
}

QColor Ink::color() const { return resolve(Appearance::shared().dark()); }

QColor Ink::opacity(double value) const {
    QColor colour = color();
    colour.setAlphaF(static_cast<float>(std::clamp(value, 0.0, 1.0)));
    return colour;
}

Ink Color::of(Tone tone) noexcept {
    switch (tone) {
    case Tone::ocean: return ocean;
    case Tone::plum: return plum;
    case Tone::honey: return honey;
    case Tone::sea: return sea;
    case Tone::good: return good;
    case Tone::failure: return failure;
    }
    return plum;
}

Ink spanTint(const TraceCore::Span& span) noexcept { return Color::of(spanTone(span)); }
Ink spanMethodColor(const TraceCore::Span& span) { return Color::of(methodTone(span)); }
