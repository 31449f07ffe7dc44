/*
 * Small conversions and drawing helpers shared by the window's region widgets: rectangle
 * conversion, capped corner radii, vertically centred labels and pointer hover tests.
 */
#include "widgets/paint_helpers.h"

#include <algorithm>

namespace db_client {

vorn_ui::Rect to_ui_rect(const Rect& rect)
{
    return vorn_ui::Rect {rect.x0, rect.y0, rect.x1, rect.y1};
}

double corner_radius(const vorn_ui::Rect& rect, double limit)
{
    // A 20-by-8 rectangle with a limit of 12 gets a radius of 4, half its height.
    return std::min(std::min(rect.width(), rect.height()) / 2.0, limit);
}

void draw_centred_text(vorn_ui::Scene& scene, vorn_ui::TextRenderer& text, std::string_view label,
    const vorn_ui::TextStyle& style, double x, double top, double bottom, vorn_ui::Color color)
{
    const auto layout = text.layout(label, style);
    // The layout's own height sets the offset, so a band from 10 to 40 holding a 16-high text
    // draws it at 17.
    text.draw_layout(
        scene, *layout, vorn_ui::Point {x, top + (bottom - top - layout->metrics().height) / 2.0}, color);
}

bool pointer_within(const PointerPosition& pointer, const vorn_ui::Rect& rect)
{
    // An unknown pointer is never within any rectangle.
    return pointer && rect.contains(*pointer);
}

vorn_ui::Hover hover_flag(bool on)
{
    return on ? vorn_ui::Hover::Yes : vorn_ui::Hover::No;
}

} // namespace db_client
