/*
 * Places the Snippets panel under its button and lays it out as fixed 28 px rows, one per entry of
 * `query_snippets`, stacked from the panel's top. `row_at`, `draw` and `accessibility` all derive
 * each row from `row_rect`, so hit-testing, drawing and the accessible tree use the same bands.
 * Hover comes only from the pointer last passed to `set_hover`. Drawing and the accessible node
 * appear only while the menu is open.
 */
#include "widgets/snippets_menu.h"

#include <algorithm>
#include <iterator>

#include <vorn_ui/scene.h>

#include "state/workspace_state.h"

namespace db_client {

namespace {

constexpr double panel_width = 240.0;
// 140 px holds exactly five rows of 28 px.
constexpr double panel_height = 140.0;
constexpr double row_height = 28.0;

vorn_ui::Rect row_rect(const vorn_ui::Rect& panel, std::size_t index)
{
    // Row index times the row height gives the top; for example, row 2 starts at panel.y0 + 56.
    const double top = panel.y0 + row_height * static_cast<double>(index);
    return vorn_ui::Rect {panel.x0, top, panel.x1, top + row_height};
}

} // namespace

void SnippetsMenu::set_button(const vorn_ui::Rect& snippets_button)
{
    // The panel is left-aligned with the button and starts 2 px below its bottom edge, at a fixed
    // 240 by 140 px.
    m_panel = vorn_ui::Rect {snippets_button.x0, snippets_button.y1 + 2, snippets_button.x0 + panel_width,
        snippets_button.y1 + 2 + panel_height};
    set_bounds(m_panel);
}

std::optional<std::size_t> SnippetsMenu::row_at(vorn_ui::Point point) const
{
    // The first row containing the point wins; a point outside every row gives none.
    for (std::size_t i = 0; i < std::size(query_snippets); ++i) {
        if (row_rect(m_panel, i).contains(point)) {
            return i;
        }
    }
    return std::nullopt;
}

void SnippetsMenu::draw(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx)
{
    // A panel that has never been placed has no width and is not drawn.
    if (!m_open || m_panel.width() <= 0) {
        return;
    }
    const auto& colors = ctx.theme.colors;
    // The fill radius is capped at half the shorter side and at 8 px; for 240 by 140 that is
    // min(70, 8) = 8, matching the fixed stroke radius.
    const double radius = std::min(std::min(m_panel.width(), m_panel.height()) / 2.0, 8.0);
    scene.fill_rounded_rect(m_panel, radius, colors.panel_ground);
    scene.stroke_rounded_rect(m_panel, 8.0, colors.border, 1.0);
    const vorn_ui::TextStyle style {12.0};
    // Rows are highlighted only while a pointer position is stored.
    const std::optional<std::size_t> hovered = m_pointer ? row_at(*m_pointer) : std::nullopt;
    for (std::size_t i = 0; i < std::size(query_snippets); ++i) {
        const vorn_ui::Rect row = row_rect(m_panel, i);
        if (hovered == i) {
            scene.fill_rect(row, colors.hover_overlay());
        }
        // The label's measured height centres it vertically in its 28 px row.
        const double height = ctx.text.measure(query_snippets[i].label, style).height;
        ctx.text.draw_text(scene, query_snippets[i].label, style,
            vorn_ui::Point {row.x0 + 12, row.y0 + (row.height() - height) / 2.0}, colors.text_primary);
    }
}

std::optional<vorn_ui::a11y::AccessNode> SnippetsMenu::accessibility() const
{
    if (!m_open) {
        return std::nullopt;
    }
    auto menu = vorn_ui::a11y::AccessNode::make(vorn_ui::a11y::Role::Menu, "", "SQL snippets");
    menu.bounds = m_panel;
    for (std::size_t i = 0; i < std::size(query_snippets); ++i) {
        auto item
            = vorn_ui::a11y::AccessNode::make(vorn_ui::a11y::Role::MenuItem, "", query_snippets[i].label);
        // Each item carries the snippet's SQL text as its description.
        item.description = query_snippets[i].sql;
        item.bounds = row_rect(m_panel, i);
        menu.children.push_back(std::move(item));
    }
    return menu;
}

} // namespace db_client
