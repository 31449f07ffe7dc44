#pragma once

// Drawing of a results grid (the query grid and the data grid share it) from its GridState. Only the
// rows that fit and the columns that overlap the grid's rectangle are touched, so a frame costs the
// same for ten rows or a thousand. The hit test answers which part of a grid lies under a point.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <vorn_ui/a11y.h>
#include <vorn_ui/geometry.h>
#include <vorn_ui/scene.h>
#include <vorn_ui/widget.h>

#include "model/result.h"
#include "view_models/grid.h"

namespace db_client {

/// The message shown instead of a header when a result has no columns.
const char* grid_no_columns_message(const QueryResult& result);

/// Draws `result` in the grid's rectangle as `grid` lays it out: ground, header with sort marks, the
/// visible rows (striped, hovered row highlighted, selected cells tinted with the selection colour and
/// the active cell ringed while the grid has focus), the horizontal scroll bar and the outline.
void draw_grid(
    vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const GridState& grid, const QueryResult& result);

/// The horizontal scroll bar's track, and its thumb; both empty when the columns fit the grid.
struct GridScrollBar {
    vorn_ui::Rect track;
    vorn_ui::Rect thumb;
};
GridScrollBar grid_scroll_bar(const GridState& grid);

/// A part of a grid under the pointer: a column header (index: the column), the horizontal scroll bar,
/// or a row (index: the display row, counted in the grid's current order).
struct GridTarget {
    enum class Part { Header, ScrollBar, DisplayRow };
    Part part = Part::Header;
    std::size_t index = 0;

    friend bool operator==(const GridTarget&, const GridTarget&) = default;
};

/// What of `result`, laid out by `grid`, lies under a point: the header first, then the scroll bar
/// (its track grown 5 px upward so a thin bar is easy to catch), then a row; none over the grid's
/// empty space, outside it, or for a result without columns.
std::optional<GridTarget> hit_grid(const GridState& grid, const QueryResult& result, vorn_ui::Point point);

/// The id of the node describing a grid's selection: the grid's id and ".selection".
std::string grid_selection_node_id(std::string_view grid_id);

/// Gives a grid's node its focus and selection: focused while the grid has keyboard focus, selected
/// while cells are selected, the Focus and Select actions (Select takes "row,column" or
/// "row,column:row,column", zero-based display rows in the grid's order), and while cells are selected
/// a child "<grid id>.selection", selected, naming the block in its description ("Row 3, column
/// name" or "Rows 3–5, columns id–name"), holding the active cell's full text as its value and, while
/// on screen, the active cell's bounds.
void describe_grid_selection(
    vorn_ui::a11y::AccessNode& node, const GridState& grid, const QueryResult& result);

} // namespace db_client
