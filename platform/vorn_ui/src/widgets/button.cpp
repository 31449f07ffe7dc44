/*
 * Draws a push button in one call from the theme and keeps nothing between calls. The emphasised
 * variant gets an accent fill, with its hover colour under the pointer, and the other variants get
 * a card surface; the label is then centred and elided to fit.
 */
#include "vorn_ui/widgets/button.h"

#include <algorithm>

namespace vorn_ui {

void Button::paint(Scene& scene, TextRenderer& text, const Theme& theme, const Rect& rect,
    std::string_view label, ButtonVariant variant, Hover hover, double font_size)
{
    if (rect.is_empty()) {
        return;
    }
    const auto& colors = theme.colors;
    // Corner radius is half the shorter side, capped at 6: a 100 x 20 button gets 6, a 10 x 8 one
    // gets 4.
    const double radius = std::min(std::min(rect.width(), rect.height()) / 2.0, 6.0);
    Color label_color = colors.text_primary;
    if (variant == ButtonVariant::Emphasised) {
        const Color fill = hover == Hover::Yes ? colors.accent_hover : colors.accent;
        scene.fill_rounded_rect(rect, radius, fill);
        label_color = colors.on_surface(fill);
    } else {
        surface::card(scene, theme, rect, radius, hover);
    }
    const TextStyle style {font_size, FontWeight::Medium};
    // The label gets the button width less 12 px, never negative, and is centred on both axes from
    // its measured size.
    const std::string shown = text.elide_to_width(label, style, std::max(0.0, rect.width() - 12.0));
    const TextMetrics metrics = text.measure(shown, style);
    const Point origin {
        rect.x0 + (rect.width() - metrics.width) / 2.0, rect.y0 + (rect.height() - metrics.height) / 2.0};
    text.draw_text(scene, shown, style, origin, label_color);
}

} // namespace vorn_ui
