#pragma once

// The sidebar: the connection list at the top and the schema tree panel below it, on the panel ground
// with an edge at the right. It shows while its reveal fraction is above 0.001; in a wide window it
// widens as it reveals, in a narrow one it slides in over the content.
//
// Press behaviour:
//
//   | event              | state            | result                                        |
//   |--------------------|------------------|-----------------------------------------------|
//   | press on a target  | any              | that target is pressed and reported           |
//   | press elsewhere    | any              | nothing pressed; reported as the background   |
//   | release            | a target pressed | nothing pressed                               |
//
// What a pressed row, remove button or "+ New connection" does is the owner's decision.

#include <cstddef>
#include <optional>

#include <vorn_ui/a11y.h>
#include <vorn_ui/geometry.h>
#include <vorn_ui/scene.h>
#include <vorn_ui/widget.h>

#include "session/session.h"
#include "view_models/schema_tree.h"
#include "view_models/workspace_layout.h"
#include "widgets/connection_list.h"
#include "widgets/paint_helpers.h"
#include "widgets/schema_tree_panel.h"

namespace db_client {

/// What of the sidebar lies under a point: a connection row, a row's remove button (index: the
/// connection's position), "+ New connection", the schema tree panel, or the sidebar's background.
struct SidebarTarget {
    enum class Part { ConnectionRow, RemoveConnection, NewConnection, SchemaTree, Background };
    Part part = Part::Background;
    std::size_t index = 0;

    friend bool operator==(const SidebarTarget&, const SidebarTarget&) = default;
};

/// The sidebar widget.
class Sidebar {
public:
    static constexpr const char* widget_id = "db.sidebar";

    /// Takes the layout pass's decision: the sidebar's rectangle, the schema tree's area and whether
    /// the sidebar shows at this reveal fraction; lays out the connection list for `connections`.
    void layout(
        const WorkspaceLayout& layout, const std::vector<ConnectionRecord>& connections, double reveal);

    /// Draws the ground, the edge and both panels (the tree from `tree`), clipped to the sidebar;
    /// nothing while hidden.
    void paint(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const Session& session,
        const SchemaTreeState& tree, const PointerPosition& pointer) const;

    /// What lies under `point`; none while hidden or outside the sidebar.
    std::optional<SidebarTarget> hit(vorn_ui::Point point) const;

    /// A primary press at `point`: remembers and returns the target under it (none outside).
    std::optional<SidebarTarget> press(vorn_ui::Point point);
    /// The primary button went up: nothing stays pressed.
    void release() { m_pressed.reset(); }
    /// The target of the press in progress, if any.
    const std::optional<SidebarTarget>& pressed() const { return m_pressed; }

    bool shown() const { return m_shown; }
    const vorn_ui::Rect& rect() const { return m_bar; }
    const ConnectionList& connection_list() const { return m_connections; }
    const SchemaTreePanel& schema_tree() const { return m_schema_tree; }

    /// A navigation node holding the connection list's node, the New connection button and the schema
    /// tree's node. While hidden the nodes are still there (their actions still work) without bounds.
    std::optional<vorn_ui::a11y::AccessNode> access_node(
        const Session& session, const SchemaTreeState& tree) const;

private:
    vorn_ui::Rect m_bar;
    bool m_shown = false;
    ConnectionList m_connections;
    SchemaTreePanel m_schema_tree;
    std::optional<SidebarTarget> m_pressed;
};

} // namespace db_client
