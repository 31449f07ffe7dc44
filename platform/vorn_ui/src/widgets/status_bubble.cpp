/*
 * Tracks when a status bubble is visible and draws a pill-shaped label. poke starts a display
 * period, alpha holds at 1 for the duration and then fades linearly over fade_seconds, and
 * hovering holds the bubble at full opacity. set_hover restarts the period when the pointer
 * leaves. A rect sized by pill_size leaves the padding around the text that draw_pill centres in
 * it.
 */
#include "vorn_ui/widgets/status_bubble.h"

#include <algorithm>
#include <cmath>

#include "vorn_ui/surface.h"

namespace vorn_ui {

namespace {

constexpr double pill_padding_x = 12.0;
constexpr double pill_padding_y = 6.0;

} // namespace

// A non-finite or non-positive duration becomes 0, so the fade starts as soon as the bubble is
// poked.
StatusBubble::StatusBubble(double duration)
    : m_duration(std::isfinite(duration) && duration > 0.0 ? duration : 0.0)
{ }

void StatusBubble::poke(double now)
{
    m_poked = true;
    m_shown_at = now;
}

double StatusBubble::alpha(double now) const
{
    if (!m_poked) {
        return 0.0;
    }
    if (m_hovered) {
        return 1.0;
    }
    const double elapsed = now - m_shown_at;
    if (!std::isfinite(elapsed) || elapsed <= m_duration) {
        return 1.0; // a clock that went backwards keeps the bubble up rather than hiding it
    }
    // Example: if the duration is 3 and fade_seconds is 0.5, an elapsed 3.25 gives 1 - 0.25 / 0.5
    // = 0.5.
    return std::clamp(1.0 - (elapsed - m_duration) / fade_seconds, 0.0, 1.0);
}

void StatusBubble::set_hover(bool hovered, double now)
{
    if (m_hovered == hovered) {
        return;
    }
    if (!hovered && m_poked) {
        // Leaving a bubble that was held up shows it a full period again; one already faded while
        // the pointer arrived stays hidden.
        m_shown_at = now;
    }
    // This runs before m_hovered flips, so alpha still sees the unhovered state. A bubble that has
    // already faded forgets its poke, so hovering cannot bring it back.
    if (hovered && alpha(now) <= 0.0) {
        m_poked = false;
    }
    m_hovered = hovered;
}

bool StatusBubble::needs_frame(double now) const
{
    // Only a bubble that is counting down or fading needs frames. While hovered it is held fully
    // up and does not change.
    return !m_hovered && alpha(now) > 0.0;
}

Size pill_size(TextRenderer& text, std::string_view label, double font_size)
{
    const TextMetrics metrics = text.measure(label, TextStyle {font_size});
    return Size {metrics.width + 2.0 * pill_padding_x, metrics.height + 2.0 * pill_padding_y};
}

void draw_pill(Scene& scene, TextRenderer& text, const Theme& theme, const Rect& rect, std::string_view label,
    double font_size)
{
    if (rect.is_empty()) {
        return;
    }
    // A radius of half the height gives fully round ends.
    const double radius = rect.height() / 2.0;
    scene.fill_rounded_rect(rect, radius, chrome::shell::panel_ground(theme));
    surface::edge_outline(scene, theme, rect, radius);
    const TextStyle style {font_size};
    const TextMetrics metrics = text.measure(label, style);
    text.draw_text(scene, label, style,
        Point {
            rect.x0 + (rect.width() - metrics.width) / 2.0, rect.y0 + (rect.height() - metrics.height) / 2.0},
        theme.colors.text_primary);
}

} // namespace vorn_ui
