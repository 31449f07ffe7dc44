/*
 * Color helpers: `mix` blends each channel, alpha included, straight on the stored 0–255 values,
 * while `relative_luminance` and `contrast_ratio` first turn the red, green and blue channels into
 * linear light with the sRGB curve.
 */
#include "vorn_ui/color.h"

#include <algorithm>
#include <cmath>

namespace vorn_ui::paint {

namespace {

// Rounds to the nearest value, so mixing 10 and 250 at t 0.5 gives 130; the clamp keeps the result
// inside a byte.
std::uint8_t lerp_channel(std::uint8_t from, std::uint8_t to, double t)
{
    const double value
        = static_cast<double>(from) + (static_cast<double>(to) - static_cast<double>(from)) * t;
    return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// Dark values take the linear segment, and the rest take the 2.4 power curve.
double linear_channel(std::uint8_t channel)
{
    const double c = static_cast<double>(channel) / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

} // namespace

Color mix(Color from, Color to, double t)
{
    // A NaN `t` counts as 0, so `from` comes back unchanged; `t` outside 0–1 is clamped to the
    // nearer end.
    t = std::isnan(t) ? 0.0 : std::clamp(t, 0.0, 1.0);
    return Color {lerp_channel(from.r, to.r, t), lerp_channel(from.g, to.g, t), lerp_channel(from.b, to.b, t),
        lerp_channel(from.a, to.a, t)};
}

// Alpha is ignored; the result runs from 0 for black to 1 for white.
double relative_luminance(Color color)
{
    return 0.2126 * linear_channel(color.r) + 0.7152 * linear_channel(color.g)
        + 0.0722 * linear_channel(color.b);
}

// The order of the arguments does not matter; the result runs from 1 for equal colors to 21 for
// black against white, which is 1.05 / 0.05.
double contrast_ratio(Color a, Color b)
{
    const double la = relative_luminance(a);
    const double lb = relative_luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

} // namespace vorn_ui::paint
