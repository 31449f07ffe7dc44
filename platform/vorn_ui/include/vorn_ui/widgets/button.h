#pragma once

// Painting of push buttons; the caller owns the rectangle, the hover state and the hit testing.

#include <string_view>

#include "vorn_ui/scene.h"
#include "vorn_ui/surface.h"
#include "vorn_ui/text.h"
#include "vorn_ui/theme.h"

namespace vorn_ui {

/// How prominent a button is.
enum class ButtonVariant : unsigned char {
    Normal, ///< A card with the label in the primary text colour.
    Emphasised, ///< Filled with the accent; the default action of a dialog.
};

/// Push button painting.
struct Button {
    /// Paints a button over `rect` with `label` centred at `font_size` pixels, corner radius
    /// min(half the smaller side, 6).
    static void paint(Scene& scene, TextRenderer& text, const Theme& theme, const Rect& rect,
        std::string_view label, ButtonVariant variant = ButtonVariant::Normal, Hover hover = Hover::No,
        double font_size = 12.0);
};

} // namespace vorn_ui
