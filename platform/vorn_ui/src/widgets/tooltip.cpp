/*
 * Shows a tooltip card for a hovered target after a delay. hover records when the target changed
 * and clears any dismissal, and visible and wake_time are derived from that start time and the
 * delay. card_rect places the card below the target's anchor and flips it above when it would not
 * fit. draw fills the card with the label on the left and, when there is one, the key on the
 * right.
 */
#include "vorn_ui/widgets/tooltip.h"

#include <algorithm>
#include <cmath>

#include "vorn_ui/surface.h"

namespace vorn_ui {

namespace {

constexpr double padding_x = 8.0;
constexpr double padding_y = 5.0;
constexpr double gap = 6.0;
constexpr double key_gap = 14.0;
constexpr double radius = 5.0;

} // namespace

std::string TooltipTarget::text() const
{
    // Joins the label and the key with two spaces for callers that need a single string.
    return key.empty() ? label : label + "  " + key;
}

Tooltip::Tooltip(double delay_seconds)
    : m_delay(std::isfinite(delay_seconds) && delay_seconds > 0.0 ? delay_seconds : 0.0)
{ }

void Tooltip::hover(std::optional<TooltipTarget> target, double now)
{
    // Hovering the same target again keeps the original start time, so repeated moves do not
    // restart the delay.
    if (target == m_target) {
        return;
    }
    m_target = std::move(target);
    m_since = now;
    m_dismissed = false;
}

void Tooltip::dismiss()
{
    m_dismissed = true;
}

bool Tooltip::visible(double now) const
{
    // Example: with a delay of 0.5 and a hover at 10, the card shows from 10.5 on.
    return m_target.has_value() && !m_dismissed && now >= m_since + m_delay;
}

std::optional<double> Tooltip::wake_time(double now) const
{
    // Gives the time a redraw is needed to show the card. There is none when nothing is waiting or
    // the card already shows.
    if (!m_target || m_dismissed) {
        return std::nullopt;
    }
    const double shows_at = m_since + m_delay;
    if (shows_at <= now) {
        return std::nullopt;
    }
    return shows_at;
}

std::optional<Rect> Tooltip::card_rect(TextRenderer& text, const Rect& bounds) const
{
    if (!m_target) {
        return std::nullopt;
    }
    const TextStyle style {font_size};
    const TextMetrics label = text.measure(m_target->label, style);
    double width = label.width + 2.0 * padding_x;
    if (!m_target->key.empty()) {
        width += key_gap + text.measure(m_target->key, style).width;
    }
    const double height = label.height + 2.0 * padding_y;
    const Rect& anchor = m_target->anchor;
    double y0 = anchor.y1 + gap;
    // The card flips above only when it overflows below and fits above; otherwise it stays below,
    // even if clipped.
    if (y0 + height > bounds.y1 && anchor.y0 - gap - height >= bounds.y0) {
        y0 = anchor.y0 - gap - height;
    }
    // Shifts the card left to keep its right edge inside bounds; for a card wider than bounds, the
    // later left clamp wins.
    double x0 = std::min(anchor.x0, bounds.x1 - width);
    x0 = std::max(x0, bounds.x0);
    return Rect {x0, y0, x0 + width, y0 + height};
}

void Tooltip::draw(Scene& scene, PaintContext& ctx, const Rect& bounds) const
{
    if (!visible(ctx.now)) {
        return;
    }
    const auto card = card_rect(ctx.text, bounds);
    if (!card || card->is_empty()) {
        return;
    }
    const Theme& theme = ctx.theme;
    scene.fill_rounded_rect(*card, radius, chrome::shell::panel_ground(theme));
    surface::edge_outline(scene, theme, *card, radius);
    const TextStyle style {font_size};
    const double text_top = card->y0 + padding_y;
    ctx.text.draw_text(
        scene, m_target->label, style, Point {card->x0 + padding_x, text_top}, theme.colors.text_primary);
    if (!m_target->key.empty()) {
        const double key_width = ctx.text.measure(m_target->key, style).width;
        ctx.text.draw_text(scene, m_target->key, style, Point {card->x1 - padding_x - key_width, text_top},
            theme.colors.text_muted);
    }
}

} // namespace vorn_ui
