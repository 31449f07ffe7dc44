/*
 * Puts the connection list and the schema tree panel together as the sidebar. `layout` hands each
 * panel its rectangle and sets `m_shown` from the reveal fraction; that flag then gates painting,
 * hit-testing and the accessibility bounds. `paint` draws the ground and the right edge, then both
 * panels under a clip. `hit` asks the connection list before the schema panel, and `press` keeps
 * the target until `release`.
 */
#include "widgets/sidebar.h"

#include <vorn_ui/surface.h>

namespace db_client {

namespace {

// Zeroes the bounds of the node and of every descendant, depth first.
void clear_bounds(vorn_ui::a11y::AccessNode& node)
{
    node.bounds = vorn_ui::Rect {};
    for (auto& child : node.children) {
        clear_bounds(child);
    }
}

// Maps a connection list part to the sidebar's part. Rows and remove buttons keep their connection
// index; New connection reports index 0.
SidebarTarget sidebar_target(const ConnectionListTarget& target)
{
    switch (target.part) {
    case ConnectionListTarget::Part::Connection:
        return {SidebarTarget::Part::ConnectionRow, target.index};
    case ConnectionListTarget::Part::RemoveButton:
        return {SidebarTarget::Part::RemoveConnection, target.index};
    case ConnectionListTarget::Part::NewConnection:
        break;
    }
    return {SidebarTarget::Part::NewConnection, 0};
}

} // namespace

void Sidebar::layout(
    const WorkspaceLayout& layout, const std::vector<ConnectionRecord>& connections, double reveal)
{
    m_bar = to_ui_rect(layout.sidebar);
    // A reveal of 0.0005 counts as hidden and 0.002 as shown; `paint`, `hit` and `access_node` all
    // follow this flag.
    m_shown = reveal > 0.001;
    m_connections.layout(layout.sidebar, connections);
    m_schema_tree.layout(layout.schema_tree_area);
}

void Sidebar::paint(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const Session& session,
    const SchemaTreeState& tree, const PointerPosition& pointer) const
{
    if (!m_shown) {
        return;
    }
    const auto& theme = ctx.theme;
    const vorn_ui::Rect& bar = m_bar;
    scene.fill_rect(bar, vorn_ui::chrome::shell::panel_ground(theme));
    // The edge runs half a pixel in from the sidebar's right side, along its full height.
    vorn_ui::surface::edge_on(
        scene, theme, vorn_ui::Point {bar.x1 - 0.5, bar.y0}, vorn_ui::Point {bar.x1 - 0.5, bar.y1});
    // The panels stay inside the sidebar while it is still opening, and off its right edge.
    vorn_ui::ClipScope clip(scene, vorn_ui::Rect {bar.x0, bar.y0, bar.x1 - 1, bar.y1});
    m_connections.paint(scene, ctx, session.connections(), session.active(), pointer);
    m_schema_tree.paint(scene, ctx, tree);
}

std::optional<SidebarTarget> Sidebar::hit(vorn_ui::Point point) const
{
    if (!m_shown || !m_bar.contains(point)) {
        return std::nullopt;
    }
    // The connection list is asked first, so its rows and buttons win wherever they overlap the
    // tree's area.
    if (const auto target = m_connections.hit(point)) {
        return sidebar_target(*target);
    }
    if (m_schema_tree.hit(point)) {
        return SidebarTarget {SidebarTarget::Part::SchemaTree, 0};
    }
    // Inside the sidebar but on neither panel.
    return SidebarTarget {SidebarTarget::Part::Background, 0};
}

std::optional<SidebarTarget> Sidebar::press(vorn_ui::Point point)
{
    const std::optional<SidebarTarget> target = hit(point);
    // A background press is still returned to the caller but is not kept as pressed, and a press
    // outside the sidebar leaves nothing pressed either.
    m_pressed = target && target->part != SidebarTarget::Part::Background ? target : std::nullopt;
    return target;
}

std::optional<vorn_ui::a11y::AccessNode> Sidebar::access_node(
    const Session& session, const SchemaTreeState& tree) const
{
    auto node
        = vorn_ui::a11y::AccessNode::make(vorn_ui::a11y::Role::Navigation, widget_id, "Database navigator");
    node.bounds = m_bar;
    if (auto list = m_connections.access_node(session.connections(), session.active())) {
        node.children.push_back(std::move(*list));
    }
    // The New connection node is added even when the list yields no node of its own.
    node.children.push_back(m_connections.new_connection_node());
    if (auto tree_node = m_schema_tree.access_node(tree, session.catalog())) {
        node.children.push_back(std::move(*tree_node));
    }
    if (!m_shown) {
        // A hidden sidebar's controls stay addressable by id, but nothing of it is on screen.
        clear_bounds(node);
    }
    return node;
}

} // namespace db_client
