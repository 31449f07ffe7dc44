/*
 * Maps each type class to a glyph and a theme colour, and draws the badge from those two lookups.
 * type_badge_rect places a square of the theme's badge size, centred vertically in a row band.
 * draw_type_badge fills that square with the class colour and centres the glyph in it, in a text
 * colour the theme picks for that fill. Both lookups fall through to one shared default for
 * TypeClass::Other and for any value their switch does not name.
 */
#include "widgets/type_badge.h"

#include "widgets/paint_helpers.h"

namespace db_client {

std::string_view type_class_glyph(TypeClass type_class)
{
    switch (type_class) {
    case TypeClass::Integer: return "#";
    case TypeClass::Real: return "~";
    case TypeClass::Text: return "T";
    case TypeClass::Blob: return "B";
    case TypeClass::Boolean: return "?";
    case TypeClass::DateTime: return "@";
    case TypeClass::Numeric: return "$";
    case TypeClass::Other: break;
    }
    return "\u2022";
}

vorn_ui::Color type_class_colour(const vorn_ui::Theme& theme, TypeClass type_class)
{
    const auto& colors = theme.colors;
    switch (type_class) {
    case TypeClass::Integer: return colors.info;
    case TypeClass::Real: return colors.positive;
    case TypeClass::Text: return colors.caution;
    case TypeClass::Blob: return colors.text_muted;
    case TypeClass::Boolean: return colors.danger;
    case TypeClass::DateTime: return vorn_ui::paint::mix(colors.info, colors.positive, 0.5);
    case TypeClass::Numeric: return colors.accent;
    case TypeClass::Other: break;
    }
    return colors.text_muted;
}

vorn_ui::Rect type_badge_rect(const vorn_ui::Theme& theme, double x, double top, double bottom)
{
    const double side = theme.metrics.badge_size;
    // Vertical centring, for example top 10, bottom 30 and a badge size of 14: y = 10 + (20 − 14)
    // / 2 = 13, so the square spans 13 to 27. A band shorter than the badge gives a y above `top`.
    const double y = top + (bottom - top - side) / 2.0;
    return vorn_ui::Rect {x, y, x + side, y + side};
}

void draw_type_badge(vorn_ui::Scene& scene, vorn_ui::TextRenderer& text, const vorn_ui::Theme& theme,
    const vorn_ui::Rect& rect, TypeClass type_class)
{
    const vorn_ui::Color fill = type_class_colour(theme, type_class);
    scene.fill_rounded_rect(rect, corner_radius(rect, 4.0), fill);
    const auto layout = text.layout(type_class_glyph(type_class), vorn_ui::TextStyle {10.0});
    const auto& metrics = layout->metrics();
    // The glyph is placed from its laid-out metrics rather than a fixed offset, so each glyph is
    // centred whatever its own width and height.
    text.draw_layout(scene, *layout,
        vorn_ui::Point {rect.x0 + (rect.width() - metrics.width) / 2.0,
            rect.y0 + (rect.height() - metrics.height) / 2.0},
        theme.colors.on_surface(fill));
}

} // namespace db_client
