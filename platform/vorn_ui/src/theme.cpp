/*
 * Defines the dark and light colour themes and the colours derived from them. Both themes fill the
 * same base fields, and the derived colours (hover, stripe, selection, null and number text) are
 * computed from those fields on each call, so they follow whichever theme is in use. on_surface
 * picks the text colour that contrasts more with a given fill, and from_name finds a theme by
 * case-insensitive name; the default is dark.
 */
#include "vorn_ui/theme.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace vorn_ui {

namespace tokens::colors {

Color Colors::hover_overlay() const
{
    // The overlay is light in the dark theme and dark in the light one, so the same low alpha
    // lightens or darkens whatever it covers.
    return paint::with_alpha(overlay, 18);
}

Color Colors::stripe_overlay() const
{
    return paint::with_alpha(overlay, 8);
}

Color Colors::selection() const
{
    return paint::with_alpha(accent, 60);
}

Color Colors::null_text() const
{
    return paint::with_alpha(text_muted, 150);
}

Color Colors::number_text() const
{
    // Leans primary text a quarter of the way toward the info colour.
    return paint::mix(text_primary, info, 0.25);
}

// Returns whichever of text_on_dark or text_on_light has the higher contrast with the fill; a tie
// goes to text_on_dark.
Color Colors::on_surface(Color fill) const
{
    // A translucent fill shows the window ground through it; judge the colour the eye actually sees.
    const Color seen = paint::mix(window_ground, paint::with_alpha(fill, 255), fill.a / 255.0);
    const Color opaque = paint::with_alpha(seen, 255);
    return paint::contrast_ratio(opaque, text_on_dark) >= paint::contrast_ratio(opaque, text_on_light)
        ? text_on_dark
        : text_on_light;
}

} // namespace tokens::colors

Theme Theme::default_theme()
{
    return dark();
}

Theme Theme::dark()
{
    Theme theme;
    theme.variant = ThemeVariant::Dark;
    auto& c = theme.colors;
    c.text_primary = Color::hex(0xE6E9EF);
    c.text_muted = Color::hex(0x9AA2B1);
    c.accent = Color::hex(0x3D7EF0);
    c.accent_hover = Color::hex(0x5B93F5);
    c.positive = Color::hex(0x3FB97A);
    c.caution = Color::hex(0xE2A93B);
    c.danger = Color::hex(0xF0616D);
    c.info = Color::hex(0x4FB3D9);
    c.border = Color::hex(0x2F3440);
    c.window_ground = Color::hex(0x15171C);
    c.panel_ground = Color::hex(0x1C1F26);
    c.input_ground = Color::hex(0x242831);
    c.grid_ground = Color::hex(0x191C22);
    c.card_ground = Color::hex(0x232730);
    c.focus = Color::hex(0x6AA8FF);
    c.scrim = Color::hex(0x000000);
    c.overlay = Color::hex(0xFFFFFF);
    c.text_on_dark = Color::hex(0xFFFFFF);
    c.text_on_light = Color::hex(0x111318);
    return theme;
}

Theme Theme::light()
{
    Theme theme;
    theme.variant = ThemeVariant::Light;
    auto& c = theme.colors;
    c.text_primary = Color::hex(0x1B1F27);
    c.text_muted = Color::hex(0x5E6673);
    c.accent = Color::hex(0x2F6FEB);
    c.accent_hover = Color::hex(0x255ED0);
    c.positive = Color::hex(0x1E8E57);
    c.caution = Color::hex(0xA86B0C);
    c.danger = Color::hex(0xD1343F);
    c.info = Color::hex(0x1F7FAE);
    c.border = Color::hex(0xD9DDE3);
    c.window_ground = Color::hex(0xF5F6F8);
    c.panel_ground = Color::hex(0xFFFFFF);
    c.input_ground = Color::hex(0xF0F2F5);
    c.grid_ground = Color::hex(0xFFFFFF);
    c.card_ground = Color::hex(0xFFFFFF);
    c.focus = Color::hex(0x2F6FEB);
    c.scrim = Color::hex(0x0B0D12);
    c.overlay = Color::hex(0x000000);
    c.text_on_dark = Color::hex(0xFFFFFF);
    c.text_on_light = Color::hex(0x111318);
    return theme;
}

std::optional<Theme> Theme::from_name(std::string_view name)
{
    // Only ASCII letters are folded, so "Dark" and "DARK" both match; any other name gives
    // nullopt.
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(),
        [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
    if (lower == "dark") {
        return dark();
    }
    if (lower == "light") {
        return light();
    }
    return std::nullopt;
}

} // namespace vorn_ui
