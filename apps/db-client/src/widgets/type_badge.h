#pragma once

// The type-class badge the schema tree's column rows and the structure view share: a small rounded
// square in the class's colour with the class's glyph in the colour legible on it.

#include <string_view>

#include <vorn_ui/color.h>
#include <vorn_ui/geometry.h>
#include <vorn_ui/scene.h>
#include <vorn_ui/text.h>
#include <vorn_ui/theme.h>

#include "model/result.h"

namespace db_client {

/// The glyph of a type class: "#" integer, "~" real, "T" text, "B" blob, "?" boolean, "@" date and
/// time, "$" numeric, "•" other.
std::string_view type_class_glyph(TypeClass type_class);

/// The badge colour of a type class: info, positive, caution, muted text, danger, an even mix of info
/// and positive, accent, muted text (in the order of the glyphs above).
vorn_ui::Color type_class_colour(const vorn_ui::Theme& theme, TypeClass type_class);

/// The badge's square: the theme's badge size, its left edge at `x`, centred between `top` and
/// `bottom`.
vorn_ui::Rect type_badge_rect(const vorn_ui::Theme& theme, double x, double top, double bottom);

/// Draws the badge in `rect`: corner radius min(half the shorter side, 4), the class colour, the glyph
/// at 10 px centred in it.
void draw_type_badge(vorn_ui::Scene& scene, vorn_ui::TextRenderer& text, const vorn_ui::Theme& theme,
    const vorn_ui::Rect& rect, TypeClass type_class);

} // namespace db_client
