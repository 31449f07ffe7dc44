/*
 * Decides whether and where the sidebar toggle square sits in the top bar, then draws it,
 * hit-tests it and describes it for accessibility. `layout` stores the square and the reveal
 * fraction. `paint`, `hit` and `access_node` all treat an empty square as "hidden". The reveal
 * fraction picks the icon: above 0.5 a cross, otherwise three bars.
 */
#include "widgets/sidebar_toggle.h"

#include <vorn_ui/surface.h>

#include "widgets/paint_helpers.h"

namespace db_client {

bool sidebar_toggle_shown(const WorkspaceLayout& layout, double reveal)
{
    // The 0.999 cutoff counts a nearly complete reveal as fully open. In a wide window the toggle
    // therefore disappears only once the sidebar has finished sliding in: at reveal 1.0 it is
    // hidden, at 0.6 it is still shown.
    return layout.window.width() < wide_window_width || reveal < 0.999;
}

vorn_ui::Rect sidebar_toggle_rect(const WorkspaceLayout& layout, const LayoutMetrics& metrics, double reveal)
{
    // An empty rect is what `paint`, `hit` and `access_node` check to skip a hidden toggle.
    if (layout.window.width() <= 0 || !sidebar_toggle_shown(layout, reveal)) {
        return {};
    }
    const double size = metrics.square_button_size;
    const double x = layout.content.x0 + 10;
    // Centres the square vertically in the top bar. For example, a 44 px bar and a 28 px button
    // give y = y0 + 8.
    const double y = layout.content.y0 + (metrics.top_bar_height - size) / 2.0;
    return vorn_ui::Rect {x, y, x + size, y + size};
}

void SidebarToggle::layout(const WorkspaceLayout& layout, const LayoutMetrics& metrics, double reveal)
{
    m_rect = sidebar_toggle_rect(layout, metrics, reveal);
    m_reveal = reveal;
}

void SidebarToggle::paint(
    vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const PointerPosition& pointer) const
{
    if (m_rect.is_empty()) {
        return;
    }
    const auto& theme = ctx.theme;
    vorn_ui::surface::card(scene, theme, m_rect, 6, hover_flag(pointer_within(pointer, m_rect)));
    const vorn_ui::Point c = m_rect.center();
    const vorn_ui::Color ink = theme.colors.text_primary;
    // Uses the same 0.5 threshold as `expanded` in `access_node`, so the icon and the reported
    // state always agree.
    if (m_reveal > 0.5) {
        scene.line(vorn_ui::Point {c.x - 5, c.y - 5}, vorn_ui::Point {c.x + 5, c.y + 5}, ink, 1.6);
        scene.line(vorn_ui::Point {c.x - 5, c.y + 5}, vorn_ui::Point {c.x + 5, c.y - 5}, ink, 1.6);
    } else {
        for (const double dy : {-5.0, 0.0, 5.0}) {
            scene.line(vorn_ui::Point {c.x - 6, c.y + dy}, vorn_ui::Point {c.x + 6, c.y + dy}, ink, 1.6);
        }
    }
}

bool SidebarToggle::hit(vorn_ui::Point point) const
{
    return !m_rect.is_empty() && m_rect.contains(point);
}

std::optional<vorn_ui::a11y::AccessNode> SidebarToggle::access_node() const
{
    if (m_rect.is_empty()) {
        return std::nullopt;
    }
    vorn_ui::a11y::AccessNode node;
    node.role = vorn_ui::a11y::Role::Button;
    node.id = widget_id;
    node.label = "Toggle database navigator";
    node.bounds = m_rect;
    node.expanded = m_reveal > 0.5;
    node.actions = {vorn_ui::a11y::ActionKind::Default, vorn_ui::a11y::ActionKind::Select};
    return node;
}

} // namespace db_client
