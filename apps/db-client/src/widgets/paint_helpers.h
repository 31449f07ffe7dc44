#pragma once

// Small drawing helpers the window's region widgets share: the rectangle conversion between the
// layout's arithmetic type and the toolkit's, pill corners, centred labels and pointer hover.

#include <optional>
#include <string_view>

#include <vorn_ui/geometry.h>
#include <vorn_ui/scene.h>
#include <vorn_ui/text.h>
#include <vorn_ui/widgets/button.h>

#include "base/geometry.h"

namespace db_client {

/// Where the pointer is over the window; none while it is outside.
using PointerPosition = std::optional<vorn_ui::Point>;

/// The same rectangle in the toolkit's type.
vorn_ui::Rect to_ui_rect(const Rect& rect);

/// The corner radius of a rounded rectangle: `limit`, but never more than half its shorter side.
double corner_radius(const vorn_ui::Rect& rect, double limit);

/// Draws a text at `x` with its box centred vertically in the band from `top` to `bottom`.
void draw_centred_text(vorn_ui::Scene& scene, vorn_ui::TextRenderer& text, std::string_view label,
    const vorn_ui::TextStyle& style, double x, double top, double bottom, vorn_ui::Color color);

/// True when the pointer is known and lies inside `rect`.
bool pointer_within(const PointerPosition& pointer, const vorn_ui::Rect& rect);

/// The toolkit's hover flag for a boolean.
vorn_ui::Hover hover_flag(bool on);

} // namespace db_client
