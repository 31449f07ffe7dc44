/*
 * Draws cards and their edges from theme colours and provides the shell panel colours. A card is
 * its fill, an optional hover overlay on top, and then a one-pixel outline drawn last so that it
 * sits above both.
 */
#include "vorn_ui/surface.h"

#include <algorithm>

namespace vorn_ui {

namespace surface {

// Uses the theme's card ground as the fill.
void card(Scene& scene, const Theme& theme, const Rect& rect, double radius, Hover hover)
{
    card_filled(scene, theme, rect, radius, theme.colors.card_ground, hover);
}

void card_filled(Scene& scene, const Theme& theme, const Rect& rect, double radius, Color fill, Hover hover)
{
    scene.fill_rounded_rect(rect, radius, fill);
    if (hover == Hover::Yes) {
        scene.fill_rounded_rect(rect, radius, theme.colors.hover_overlay());
    }
    edge_outline(scene, theme, rect, radius);
}

void edge_on(Scene& scene, const Theme& theme, Point from, Point to, double width)
{
    scene.line(from, to, theme.colors.border, width);
}

void edge_outline(Scene& scene, const Theme& theme, const Rect& rect, double radius)
{
    // Stroke on the half-pixel inset so a one-pixel line lands on whole pixels at scale 1.
    const Rect inner = rect.inset(0.5, 0.5);
    // The radius shrinks by the same half pixel to follow the inset edge and never goes below 0:
    // radius 6 strokes at 5.5 and radius 0.3 strokes at 0.
    scene.stroke_rounded_rect(inner, std::max(0.0, radius - 0.5), chrome::shell::panel_border(theme), 1.0);
}

} // namespace surface

namespace chrome::shell {

Color panel_ground(const Theme& theme)
{
    return theme.colors.panel_ground;
}

Color panel_border(const Theme& theme)
{
    return theme.colors.border;
}

} // namespace chrome::shell

} // namespace vorn_ui
