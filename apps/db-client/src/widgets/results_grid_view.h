#pragma once

// The Query tab's results: the status line in the band above the grid (elided to the band, coloured by
// its role; hidden while a destructive statement waits for confirmation) and the grid of the last
// query's result, drawn as the query grid's state lays it out.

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

/// The query results widget.
class ResultsGridView {
public:
    static constexpr const char* widget_id = "db.query-results";

    /// Takes the layout pass's decision: the status band above the grid and the content's left edge,
    /// from which the status text is indented. The grid's own rectangle lives in its state.
    void layout(const WorkspaceLayout& layout);

    /// Draws the status line (unless a confirmation is pending) and the session's query result.
    void paint(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const Session& session,
        const GridState& grid, bool confirmation_pending) const;

    /// The part of the result grid under `point`; none without a result.
    std::optional<GridTarget> hit(const Session& session, const GridState& grid, vorn_ui::Point point) const;

    /// A grid node labelled with the result's size, with its focus and selection (see
    /// `describe_grid_selection`); none without a result.
    std::optional<vorn_ui::a11y::AccessNode> access_node(const Session& session, const GridState& grid) const;

private:
    vorn_ui::Rect m_status_band;
    double m_status_left = 0;
};

} // namespace db_client
