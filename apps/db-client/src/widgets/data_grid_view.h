#pragma once

// The Data tab: a caption band where the Query toolbar would be ("schema.table · rows 1–100 of 250",
// or a hint while no table is selected) and the grid of the selected table's rows, drawn as the data
// grid's state lays it out.

#include <optional>

#include <vorn_ui/a11y.h>
#include <vorn_ui/geometry.h>
#include <vorn_ui/scene.h>
#include <vorn_ui/widget.h>

#include "session/session.h"
#include "view_models/grid.h"
#include "view_models/workspace_layout.h"
#include "widgets/grid_view.h"

namespace db_client {

/// The table rows widget.
class DataGridView {
public:
    static constexpr const char* widget_id = "db.data-grid";

    /// Takes the layout pass's decision: the caption band. The grid's own rectangle lives in its state.
    void layout(const WorkspaceLayout& layout);

    /// Draws the caption band and, with a table selected and its rows loaded, the grid.
    void paint(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const Session& session,
        const GridState& grid) const;

    /// The part of the rows grid under `point`; none without a selected table's rows.
    std::optional<GridTarget> hit(const Session& session, const GridState& grid, vorn_ui::Point point) const;

    /// A grid node labelled with the table and its page; none without rows.
    std::optional<vorn_ui::a11y::AccessNode> access_node(const Session& session, const GridState& grid) const;

private:
    vorn_ui::Rect m_caption_band;
};

} // namespace db_client
