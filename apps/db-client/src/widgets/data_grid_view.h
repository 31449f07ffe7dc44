#pragma once

// The Data tab: a caption band where the Query toolbar would be ("schema.table   ·   rows 101–200 of
// 250") with the previous and next page buttons at its right end, and below it the grid of the page of
// the selected table's rows on show, drawn as the data grid's state lays it out. While a page is being
// read the buttons wait (drawn unavailable) and the caption says so; a hint shows while no table is
// selected.

#include <cstdint>
#include <optional>
#include <string>

#include <vorn_ui/a11y.h>
#include <vorn_ui/geometry.h>
#include <vorn_ui/scene.h>
#include <vorn_ui/text.h>
#include <vorn_ui/widget.h>

#include "session/session.h"
#include "view_models/grid.h"
#include "view_models/workspace_layout.h"
#include "widgets/grid_view.h"
#include "widgets/paint_helpers.h"

namespace db_client {

/// The two page buttons of the Data tab's caption band.
enum class DataPageButton : std::uint8_t { Previous, Next };

/// The caption of the Data tab for the page on show: the table and its rows ("schema.table   ·   rows
/// 101–200 of 250"), "   ·   sorted within this page" while the grid sorts by a column, and
/// "   ·   loading…" while another page is being read. An empty page reads "no rows", or "no rows
/// after row {offset}" past the first page. None while no page of the selected table is on show.
std::optional<std::string> data_page_caption(const Session& session, const GridState& grid);

/// The table rows widget.
class DataGridView {
public:
    static constexpr const char* widget_id = "db.data-grid";
    static constexpr const char* next_page_id = "db.data.next-page";
    static constexpr const char* previous_page_id = "db.data.previous-page";

    /// Takes the layout pass's decision: the caption band, and the two page buttons at its right
    /// end, as wide as their measured labels. The grid's own rectangle lives in its state.
    void layout(const WorkspaceLayout& layout, vorn_ui::TextRenderer& text);

    /// Draws the caption band with the page buttons (hovered under the pointer when usable) and,
    /// with a page of the selected table on show, the grid.
    void paint(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const Session& session,
        const GridState& grid, const PointerPosition& pointer) const;

    /// The part of the rows grid under `point`; none without a page of the selected table on show.
    std::optional<GridTarget> hit(const Session& session, const GridState& grid, vorn_ui::Point point) const;

    /// The page button under `point`, usable or not; none while the buttons are not shown.
    std::optional<DataPageButton> page_button_hit(const Session& session, vorn_ui::Point point) const;

    /// A button's rectangle as the last layout pass placed it.
    const vorn_ui::Rect& button_rect(DataPageButton button) const;

    /// A grid node labelled with the table and its page, holding the two page buttons (a button
    /// offers its default action only while it can be used) and then, as `describe_grid_selection`
    /// adds them, its focus and selection; none without rows on show.
    std::optional<vorn_ui::a11y::AccessNode> access_node(const Session& session, const GridState& grid) const;

private:
    vorn_ui::Rect m_caption_band;
    vorn_ui::Rect m_previous;
    vorn_ui::Rect m_next;
};

} // namespace db_client
