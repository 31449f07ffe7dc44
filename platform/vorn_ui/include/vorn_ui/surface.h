#pragma once

// Standard surfaces drawn from the theme: cards, edge lines and outlines, and the grounds of panels.

#include "vorn_ui/color.h"
#include "vorn_ui/geometry.h"
#include "vorn_ui/scene.h"
#include "vorn_ui/theme.h"

namespace vorn_ui {

/// Whether a control is drawn at rest or under the pointer.
enum class Hover : unsigned char { No, Yes };

namespace surface {

/// A card: `rect` filled with the card ground (tinted by the hover overlay when hovered), corner
/// radius clamped to half the smaller side, with a one-pixel border inside its edge.
void card(Scene& scene, const Theme& theme, const Rect& rect, double radius, Hover hover = Hover::No);

/// A card with its own fill, for cards whose ground is not the default (chips, inputs).
void card_filled(
    Scene& scene, const Theme& theme, const Rect& rect, double radius, Color fill, Hover hover = Hover::No);

/// An edge line from `from` to `to` in the border colour, `width` wide.
void edge_on(Scene& scene, const Theme& theme, Point from, Point to, double width = 1.0);

/// A one-pixel outline just inside `rect` with corner `radius`, in the panel border colour.
void edge_outline(Scene& scene, const Theme& theme, const Rect& rect, double radius);

} // namespace surface

namespace chrome::shell {

/// The ground of panels: sidebars, menus, dialogs.
Color panel_ground(const Theme& theme);
/// The border of panels.
Color panel_border(const Theme& theme);

} // namespace chrome::shell

} // namespace vorn_ui
