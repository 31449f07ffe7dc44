#pragma once

// The Structure tab: a card with the selected table's qualified name, a summary line (table or view,
// column count, row count when known) and one line per column (name with a PK mark, declared type with
// NOT NULL), clipped to the card; a hint while no table is selected.

#include <optional>

#include <vorn_ui/a11y.h>
#include <vorn_ui/geometry.h>
#include <vorn_ui/scene.h>
#include <vorn_ui/widget.h>

#include "session/session.h"
#include "view_models/workspace_layout.h"

namespace db_client {

/// The structure panel widget.
class StructurePanel {
public:
    static constexpr const char* widget_id = "db.structure";

    /// Takes the layout pass's decision: the card fills the content below the top bar, inset 8 px.
    void layout(const WorkspaceLayout& layout, const LayoutMetrics& metrics);

    /// Draws the selected table's structure, or the hint.
    void paint(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const Session& session) const;

    /// True when `point` lies on the card.
    bool hit(vorn_ui::Point point) const;

    const vorn_ui::Rect& rect() const { return m_panel; }

    /// A region node named after the selected table, one label child per column; none without a table.
    std::optional<vorn_ui::a11y::AccessNode> access_node(const Session& session) const;

private:
    vorn_ui::Rect m_panel;
};

} // namespace db_client
