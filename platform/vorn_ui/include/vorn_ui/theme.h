#pragma once

// Colour roles and metrics that every view takes from the theme instead of naming colours itself.
// The default theme is dark; a light theme with the same roles is selectable.

#include <optional>
#include <string_view>

#include "vorn_ui/color.h"

namespace vorn_ui {

namespace tokens::colors {

/// The colour roles of a theme.
struct Colors {
    Color text_primary; ///< Body text and active labels.
    Color text_muted; ///< Secondary text, inactive labels, captions.
    Color accent; ///< Primary buttons, selection tint, focus grips.
    Color accent_hover; ///< Accent under the pointer.
    Color positive; ///< Success states.
    Color caution; ///< Warnings.
    Color danger; ///< Errors and destructive actions.
    Color info; ///< Informational highlights.
    Color border; ///< Dividers, outlines, separators.
    Color window_ground; ///< Behind everything.
    Color panel_ground; ///< Sidebars, toolbars, cards, menus.
    Color input_ground; ///< Text inputs and chips.
    Color grid_ground; ///< Tables and grids.
    Color card_ground; ///< Buttons and cards at rest.
    Color focus; ///< Focus rings of text inputs.
    Color scrim; ///< Dimming behind modal content; callers choose its alpha.
    Color overlay; ///< Tint for hover and stripe overlays; callers choose its alpha.
    Color text_on_dark; ///< Legible text on dark fills.
    Color text_on_light; ///< Legible text on light fills.

    /// The overlay at alpha 18/255: the fill of a hovered row or control.
    Color hover_overlay() const;
    /// The overlay at alpha 8/255: the fill of alternate rows.
    Color stripe_overlay() const;
    /// The accent at alpha 60/255: selected rows and active tabs.
    Color selection() const;
    /// Muted text at alpha 150/255: NULL cells.
    Color null_text() const;
    /// Primary text mixed 25 % toward info: numbers in grids.
    Color number_text() const;

    /// Text colour legible on `fill`: text_on_dark or text_on_light, whichever contrasts more with
    /// the fill composited over the window ground.
    Color on_surface(Color fill) const;
};

} // namespace tokens::colors

/// Sizes shared by the views, in logical pixels unless said otherwise.
struct Metrics {
    double control_padding = 7.0; ///< Vertical padding inside bars and controls.
    double badge_size = 16.0; ///< Side of the square type badges in lists.
    double corner_radius = 6.0; ///< Default corner radius of controls.
    double section_gap = 12.0; ///< Space between a form's last field and its notes ("m").
    double footer_gap = 12.0; ///< Space above a dialog's button row ("n").
    double grid_gap_unit = 1.6; ///< Multiplier of 20 px between an editor and the grid below it ("g").
};

/// Which built-in palette a theme uses.
enum class ThemeVariant : unsigned char { Dark, Light };

/// A complete theme: colour roles and metrics.
struct Theme {
    ThemeVariant variant = ThemeVariant::Dark;
    tokens::colors::Colors colors;
    Metrics metrics;

    /// The default theme (dark, good contrast).
    static Theme default_theme();
    /// The dark theme.
    static Theme dark();
    /// The light theme.
    static Theme light();
    /// The theme named "dark" or "light" (case-insensitive); none for any other name.
    static std::optional<Theme> from_name(std::string_view name);
};

} // namespace vorn_ui
