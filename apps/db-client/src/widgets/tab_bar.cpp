/*
 * Lays out and draws the workspace's top bar. The band spans the content at top-bar height, the
 * three tabs are sized from their label widths and run left to right after room for the sidebar
 * toggle, and the tab panel region fills the rest below. `paint`, `hit` and the accessibility
 * nodes index `m_tabs` in step with `tab_specs`, so they return nothing useful until `layout` has
 * run. `paint` also shows the selected table as a right-aligned "schema · table" caption.
 */
#include "widgets/tab_bar.h"

#include <algorithm>
#include <array>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include <vorn_ui/surface.h>

#include "widgets/sidebar_toggle.h"

namespace db_client {

namespace {

struct TabSpec {
    WorkspaceTab tab;
    std::string_view label;
    const char* id;
};

// The order here fixes the tabs' left-to-right order and the index that maps each rect in `m_tabs`
// back to its tab.
constexpr std::array<TabSpec, 3> tab_specs {{
    {WorkspaceTab::Query, "Query", "db.tab:query"},
    {WorkspaceTab::Data, "Data", "db.tab:data"},
    {WorkspaceTab::Structure, "Structure", "db.tab:structure"},
}};

const vorn_ui::TextStyle tab_label_style {13.0};

} // namespace

std::vector<vorn_ui::Rect> tab_rects(
    const WorkspaceLayout& layout, const LayoutMetrics& metrics, double reveal, vorn_ui::TextRenderer& text)
{
    std::vector<vorn_ui::Rect> tabs;
    tabs.reserve(tab_specs.size());
    const Rect& content = layout.content;
    double x = content.x0 + 8;
    if (sidebar_toggle_shown(layout, reveal)) {
        // With the toggle shown, tabs start at x0 + size + 22. The toggle ends at x0 + 10 + size,
        // leaving a 12 px gap.
        x += metrics.square_button_size + 14;
    }
    for (const TabSpec& spec : tab_specs) {
        // 28 px is 14 px of padding each side of the label; `paint` draws the label at tab.x0 +
        // 14. Each tab is inset 6 px top and bottom in the bar, and tabs are 4 px apart.
        const double width = text.measure(spec.label, tab_label_style).width + 28;
        tabs.push_back(vorn_ui::Rect {x, content.y0 + 6, x + width, content.y0 + metrics.top_bar_height - 6});
        x += width + 4;
    }
    return tabs;
}

void TabBar::layout(
    const WorkspaceLayout& layout, const LayoutMetrics& metrics, double reveal, vorn_ui::TextRenderer& text)
{
    const Rect& content = layout.content;
    m_band = vorn_ui::Rect {content.x0, content.y0, content.x1, content.y0 + metrics.top_bar_height};
    // The panel's bottom is never above the band's bottom, so content shorter than the top bar
    // gives a zero-height panel rather than an inverted one.
    m_panel = vorn_ui::Rect {content.x0, m_band.y1, content.x1, std::max(content.y1, m_band.y1)};
    m_tabs = tab_rects(layout, metrics, reveal, text);
}

void TabBar::paint(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const Session& session,
    const PointerPosition& pointer) const
{
    const auto& theme = ctx.theme;
    scene.fill_rect(m_band, vorn_ui::chrome::shell::panel_ground(theme));
    vorn_ui::surface::edge_on(scene, theme, vorn_ui::Point {m_band.x0, m_band.y1 - 0.5},
        vorn_ui::Point {m_band.x1, m_band.y1 - 0.5});

    const WorkspaceTab active = session.tab();
    // Iterating only up to the shorter of the two sizes keeps `m_tabs` and `tab_specs` in step
    // even before layout.
    for (std::size_t i = 0; i < m_tabs.size() && i < tab_specs.size(); ++i) {
        const vorn_ui::Rect& tab = m_tabs[i];
        const bool is_active = tab_specs[i].tab == active;
        // The active tab always shows the selection fill; the hover fill applies only to inactive
        // tabs under the pointer.
        if (is_active) {
            scene.fill_rounded_rect(tab, corner_radius(tab, 6), theme.colors.selection());
        } else if (pointer_within(pointer, tab)) {
            scene.fill_rounded_rect(tab, corner_radius(tab, 6), theme.colors.hover_overlay());
        }
        draw_centred_text(scene, ctx.text, tab_specs[i].label, tab_label_style, tab.x0 + 14, tab.y0, tab.y1,
            is_active ? theme.colors.text_primary : theme.colors.text_muted);
    }

    if (const auto& selected = session.selected_table()) {
        // The caption is "schema · table", right-aligned 14 px from the band's right edge and
        // centred vertically.
        const std::string caption = fmt::format("{} \u00B7 {}", selected->schema, selected->table);
        const auto text_layout = ctx.text.layout(caption, vorn_ui::TextStyle {12.0});
        const double x = m_band.x1 - 14 - text_layout->metrics().width;
        ctx.text.draw_layout(scene, *text_layout,
            vorn_ui::Point {x, m_band.y0 + (m_band.height() - text_layout->metrics().height) / 2.0},
            theme.colors.text_muted);
    }
}

std::optional<WorkspaceTab> TabBar::hit(vorn_ui::Point point) const
{
    for (std::size_t i = 0; i < m_tabs.size() && i < tab_specs.size(); ++i) {
        // The 4 px gaps between tabs, and the rest of the band, give none.
        if (m_tabs[i].contains(point)) {
            return tab_specs[i].tab;
        }
    }
    return std::nullopt;
}

std::optional<vorn_ui::a11y::AccessNode> TabBar::access_node(WorkspaceTab active) const
{
    // Before `layout` there are no tabs, and so no tab-list node.
    if (m_tabs.empty()) {
        return std::nullopt;
    }
    auto list = vorn_ui::a11y::AccessNode::make(vorn_ui::a11y::Role::TabList, tabs_id, "Workspace views");
    list.bounds = m_band;
    for (std::size_t i = 0; i < m_tabs.size() && i < tab_specs.size(); ++i) {
        auto tab = vorn_ui::a11y::AccessNode::make(
            vorn_ui::a11y::Role::Tab, tab_specs[i].id, std::string(tab_specs[i].label));
        tab.bounds = m_tabs[i];
        tab.selected = tab_specs[i].tab == active;
        tab.actions = {vorn_ui::a11y::ActionKind::Default};
        list.children.push_back(std::move(tab));
    }
    return list;
}

vorn_ui::a11y::AccessNode TabBar::tab_panel_node(WorkspaceTab active) const
{
    auto panel = vorn_ui::a11y::AccessNode::make(vorn_ui::a11y::Role::TabPanel, tab_panel_id, "");
    for (const TabSpec& spec : tab_specs) {
        // The panel is named after the active tab; if no tab matches, the label stays empty.
        if (spec.tab == active) {
            panel.label = std::string(spec.label);
        }
    }
    panel.bounds = m_panel;
    return panel;
}

} // namespace db_client
