#pragma once

#include <cstdint>

namespace vorn_ui {

/// A straight (not premultiplied) sRGB colour with 8-bit channels; a = 255 is opaque.
struct Color {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;

    /// An opaque colour from its channels.
    static constexpr Color rgb(std::uint8_t red, std::uint8_t green, std::uint8_t blue)
    {
        return Color {red, green, blue, 255};
    }

    /// An opaque colour from 0xRRGGBB.
    static constexpr Color hex(std::uint32_t rrggbb)
    {
        return Color {static_cast<std::uint8_t>((rrggbb >> 16) & 0xFFu),
            static_cast<std::uint8_t>((rrggbb >> 8) & 0xFFu), static_cast<std::uint8_t>(rrggbb & 0xFFu), 255};
    }

    friend bool operator==(const Color&, const Color&) = default;
};

namespace paint {

/// The same colour with its alpha replaced by `alpha` (0 transparent to 255 opaque).
constexpr Color with_alpha(Color color, std::uint8_t alpha)
{
    color.a = alpha;
    return color;
}

/// The colour a fraction `t` (clamped to 0..1) of the way from `from` to `to`, channel by channel,
/// alpha included; each channel is rounded to the nearest integer.
Color mix(Color from, Color to, double t);

/// Relative luminance of the colour's RGB channels (0 black to 1 white), ignoring alpha.
double relative_luminance(Color color);

/// Contrast ratio between two opaque colours, from 1 (equal) to 21 (black on white).
double contrast_ratio(Color a, Color b);

} // namespace paint

} // namespace vorn_ui
