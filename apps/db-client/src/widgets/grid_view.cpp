/*
 * Paints a query result into a grid's rectangle and answers pointer and accessibility questions
 * about it, all from the layout that GridState keeps: column widths, offsets, row order and
 * selection. draw_grid fills the ground and then, inside a clip, draws the header band and the
 * visible rows. After the clip it draws the horizontal scroll bar and the outline. draw_header and
 * draw_rows both walk the column widths from the grid's left edge minus the horizontal offset, so
 * they agree on where each column falls. grid_scroll_bar serves both drawing and hit_grid, so the
 * bar is caught exactly where it is painted. describe_grid_selection reads the selection through
 * the same row order the rows are drawn in.
 */
#include "widgets/grid_view.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include <vorn_ui/text.h>
#include <vorn_ui/theme.h>

namespace db_client {

namespace {

// Text size shared by header labels and cells.
constexpr double text_size = 13.0;
// Space kept on each side of a cell's text; twice this is taken from the column width to get the
// width a label may fill before it is elided.
constexpr double cell_padding = 10.0;

vorn_ui::Rect ui_rect(const Rect& r)
{
    return vorn_ui::Rect {r.x0, r.y0, r.x1, r.y1};
}

// Half the shorter side, capped at `limit`: the 3-high scroll track with a limit of 1.5 gets
// exactly 1.5, a fully round end.
double corner(const vorn_ui::Rect& r, double limit)
{
    return std::min(std::min(r.width(), r.height()) / 2.0, limit);
}

// The top at which a text of height `h` sits centred in the band from `top` to `top + band`.
double centred(double top, double band, double h)
{
    // For example, a band of 28 from top 100 and a text 16 high give 100 + 6 = 106.
    return top + (band - h) / 2.0;
}

void draw_header(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const GridState& grid,
    const QueryResult& result, const vorn_ui::Rect& rect)
{
    const auto& colors = ctx.theme.colors;
    const vorn_ui::TextStyle style {text_size};
    const double header = grid.header_height();
    const auto& widths = grid.column_widths();
    // Columns start left of the rectangle by the scroll offset; x advances before the visibility
    // checks, so skipped columns still move it.
    double x = rect.x0 - grid.horizontal_offset();
    // Stops at whichever is shorter, the grid's widths or the result's columns, so a grid laid out
    // for another result never indexes past either.
    for (std::size_t c = 0; c < widths.size() && c < result.columns.size(); ++c) {
        const double left = x;
        const double right = x + widths[c];
        x = right;
        // Wholly left of the rectangle: skipped. The first column starting past the right edge
        // ends the loop, since every later one lies further right.
        if (right < rect.x0) {
            continue;
        }
        if (left > rect.x1) {
            break;
        }
        std::string label = result.columns[c];
        // The sort mark is part of the label, so it is elided along with the name when the column
        // is narrow.
        if (grid.sort_column() == c) {
            label += grid.ascending() ? " \u25B2" : " \u25BC";
        }
        // Floored at 1 so a column narrower than its padding, e.g. 15 wide giving 15 − 20 = −5,
        // still hands the layout a positive width.
        const double width = std::max(widths[c] - 2 * cell_padding, 1.0);
        const auto layout = ctx.text.layout(label, style, width, vorn_ui::TextWrap::Elide);
        ctx.text.draw_layout(scene, *layout,
            vorn_ui::Point {left + cell_padding, centred(rect.y0, header, layout->metrics().height)},
            colors.text_primary);
        // The separator sits half a pixel inside the column's right edge so its 1-wide stroke
        // lands within the column.
        scene.line(vorn_ui::Point {right - 0.5, rect.y0}, vorn_ui::Point {right - 0.5, rect.y0 + header},
            colors.border, 1.0);
    }
    // A 1.5-wide rule centred 0.75 above the band's bottom, so it lies wholly inside the header.
    scene.line(vorn_ui::Point {rect.x0, rect.y0 + header - 0.75},
        vorn_ui::Point {rect.x1, rect.y0 + header - 0.75}, colors.border, 1.5);
}

void draw_cell(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const Cell& cell, double left, double width,
    double top, double height)
{
    const auto& colors = ctx.theme.colors;
    const vorn_ui::TextStyle style {text_size};
    const std::string text = grid_cell_text(cell);
    const Cell::Kind kind = cell.kind();
    // Numbers are laid out at full width and right-aligned, not elided.
    if (kind == Cell::Kind::Int || kind == Cell::Kind::Float) {
        const auto layout = ctx.text.layout(text, style);
        // Clamped to the left padding, so a number wider than the cell starts at the left and
        // overflows to the right: left 0, width 80, text 100 gives max(−30, 10) = 10.
        const double x = std::max(left + width - cell_padding - layout->metrics().width, left + cell_padding);
        ctx.text.draw_layout(scene, *layout,
            vorn_ui::Point {x, centred(top, height, layout->metrics().height)}, colors.number_text());
        return;
    }
    // Null cells get their own colour; all other non-numeric cells are left-aligned and elided
    // like header labels.
    const vorn_ui::Color color = kind == Cell::Kind::Null ? colors.null_text() : colors.text_primary;
    const double limit = std::max(width - 2 * cell_padding, 1.0);
    const auto layout = ctx.text.layout(text, style, limit, vorn_ui::TextWrap::Elide);
    ctx.text.draw_layout(scene, *layout,
        vorn_ui::Point {left + cell_padding, centred(top, height, layout->metrics().height)}, color);
}

void draw_rows(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const GridState& grid,
    const QueryResult& result, const vorn_ui::Rect& rect)
{
    const auto& colors = ctx.theme.colors;
    const auto& widths = grid.column_widths();
    const auto& order = grid.row_order();
    // Only display rows that both the order and the result cover are drawn.
    const std::size_t row_count = std::min(result.rows.size(), order.size());
    const std::size_t visible = grid.visible_rows();
    const double row_height = grid.row_height();
    const double first_top = rect.y0 + grid.header_height();

    // The columns that overlap the rectangle, found once for every row.
    std::size_t first_column = widths.size();
    // Stays at widths.size() when no column starts past the right edge, so the cell loop runs to
    // the last column.
    std::size_t end_column = widths.size();
    double first_left = 0;
    double x = rect.x0 - grid.horizontal_offset();
    for (std::size_t c = 0; c < widths.size(); ++c) {
        const double right = x + widths[c];
        // The first column whose right edge reaches the rectangle is the first drawn; first_left
        // is its left edge, from which each row lays out its cells.
        if (first_column == widths.size() && right >= rect.x0) {
            first_column = c;
            first_left = x;
        }
        // Tests the left edge before advancing. With widths 100, 100, 100, offset 150 and a
        // rectangle from 0 to 120, column 1 (left −50) is first and no column starts past 120, so
        // end_column stays 3.
        if (x > rect.x1) {
            end_column = c;
            break;
        }
        x = right;
    }

    // The selected block's horizontal extent, found once; its rows are tinted as they are drawn.
    const auto selection = grid.selection_within(row_count, result.columns.size());
    double selection_left = 0;
    double selection_right = 0;
    if (selection) {
        // The selected block starts after the widths of the columns before it, from the same
        // shifted origin the cells use, and ends after the widths of the selected columns.
        selection_left = rect.x0 - grid.horizontal_offset();
        for (std::size_t c = 0; c < selection->first_column() && c < widths.size(); ++c) {
            selection_left += widths[c];
        }
        selection_right = selection_left;
        for (std::size_t c = selection->first_column(); c <= selection->last_column() && c < widths.size();
             ++c) {
            selection_right += widths[c];
        }
    }

    // Bounded both by how many rows fit and by how many display rows exist after the scroll
    // offset.
    for (std::size_t k = 0; k < visible && grid.row_offset() + k < row_count; ++k) {
        const std::size_t display_row = grid.row_offset() + k;
        const double top = first_top + static_cast<double>(k) * row_height;
        const vorn_ui::Rect band {rect.x0, top, rect.x1, top + row_height};
        // Hover replaces the stripe on its row. Stripes follow display position, so they stay
        // alternating whatever the sort order.
        if (grid.hovered_row() == display_row) {
            scene.fill_rect(band, colors.hover_overlay());
        } else if (display_row % 2 == 1) {
            scene.fill_rect(band, colors.stripe_overlay());
        }
        if (selection && display_row >= selection->first_row() && display_row <= selection->last_row()) {
            // The tint is clamped to the rectangle horizontally, so a block scrolled partly out of
            // view stays inside the grid.
            scene.fill_rect(vorn_ui::Rect {std::max(selection_left, rect.x0), top,
                                std::min(selection_right, rect.x1), top + row_height},
                colors.selection());
        }
        // A grid not yet given this result may hold an older, longer order.
        if (order[display_row] >= result.rows.size()) {
            continue;
        }
        const Row& row = result.rows[order[display_row]];
        double left = first_left;
        // A row shorter than the header leaves its missing cells blank, but `left` still advances
        // so later columns stay aligned.
        for (std::size_t c = first_column; c < end_column; ++c) {
            if (c < row.size()) {
                draw_cell(scene, ctx, row[c], left, widths[c], top, row_height);
            }
            left += widths[c];
        }
    }

    // The active cell carries the focus ring while the grid has keyboard focus.
    if (selection && grid.focused()) {
        const Rect active = grid.cell_rect(selection->active);
        // A zero-width cell rectangle means there is nowhere to draw the ring.
        if (active.width() > 0) {
            // Inset by 1 so the 2-wide stroke falls entirely inside the cell.
            scene.stroke_rect(ui_rect(active).inset(1.0, 1.0), colors.accent, 2.0);
        }
    }
}

} // namespace

const char* grid_no_columns_message(const QueryResult& result)
{
    // `returned_rows` tells a query that produced an empty row shape apart from a statement that
    // returned no rows at all.
    return result.returned_rows ? "Query returned no columns." : "Statement executed.";
}

GridScrollBar grid_scroll_bar(const GridState& grid)
{
    const Rect& r = grid.rect();
    const double total = grid.total_column_width();
    const double width = r.width();
    // No bar when the columns fit within half a pixel or the grid has no width; the empty
    // rectangles then tell callers there is none.
    if (total <= width + 0.5 || width <= 0) {
        return {};
    }
    GridScrollBar bar;
    // A 3-high track ending 1 above the grid's bottom edge.
    bar.track = vorn_ui::Rect {r.x0, r.y1 - 4, r.x1, r.y1 - 1};
    const double track_width = bar.track.width();
    // The thumb's share of the track is the visible share of the columns, but never less than 8%:
    // 400 visible of 1600 gives a thumb a quarter of the track.
    const double thumb_width = track_width * std::clamp(width / total, 0.08, 1.0);
    const double max_offset = grid.max_horizontal_offset();
    const double fraction
        = max_offset > 0 ? std::clamp(grid.horizontal_offset() / max_offset, 0.0, 1.0) : 0.0;
    const double left = r.x0 + fraction * (track_width - thumb_width);
    bar.thumb = vorn_ui::Rect {left, bar.track.y0, left + thumb_width, bar.track.y1};
    return bar;
}

std::optional<GridTarget> hit_grid(const GridState& grid, const QueryResult& result, vorn_ui::Point point)
{
    if (result.columns.empty()) {
        return std::nullopt;
    }
    // The header is tested first, then the scroll bar before the rows, so a press on the bar over
    // the last row goes to the bar.
    if (const auto column = grid.header_hit(point.x, point.y)) {
        return GridTarget {GridTarget::Part::Header, *column};
    }
    const GridScrollBar bar = grid_scroll_bar(grid);
    if (!bar.track.is_empty()
        && vorn_ui::Rect {bar.track.x0, bar.track.y0 - 5, bar.track.x1, bar.track.y1 + 1}.contains(point)) {
        return GridTarget {GridTarget::Part::ScrollBar, 0};
    }
    if (const auto display_row = grid.row_hit(point.x, point.y, result.rows.size())) {
        return GridTarget {GridTarget::Part::DisplayRow, *display_row};
    }
    return std::nullopt;
}

void draw_grid(
    vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const GridState& grid, const QueryResult& result)
{
    const vorn_ui::Rect rect = ui_rect(grid.rect());
    // An unlaid-out grid draws nothing, not even its ground.
    if (rect.is_empty()) {
        return;
    }
    const auto& colors = ctx.theme.colors;
    scene.fill_rect(rect, colors.grid_ground);

    // Without columns there is no header or row to draw; a message takes their place.
    if (result.columns.empty()) {
        ctx.text.draw_text(scene, grid_no_columns_message(result), vorn_ui::TextStyle {14.0},
            vorn_ui::Point {rect.x0 + 16, rect.y0 + 16}, colors.text_muted);
        return;
    }

    {
        // The clip bounds header labels, overflowing numbers and selection tint to the grid. It
        // ends before the scroll bar and outline, which are drawn on top.
        vorn_ui::ClipScope clip(scene, rect);
        scene.fill_rect(vorn_ui::Rect {rect.x0, rect.y0, rect.x1, rect.y0 + grid.header_height()},
            ctx.theme.colors.panel_ground);
        draw_header(scene, ctx, grid, result, rect);
        draw_rows(scene, ctx, grid, result, rect);
    }

    const GridScrollBar bar = grid_scroll_bar(grid);
    if (!bar.track.is_empty()) {
        scene.fill_rounded_rect(bar.track, corner(bar.track, 1.5), colors.stripe_overlay());
        scene.fill_rounded_rect(bar.thumb, corner(bar.thumb, 1.5), colors.text_muted);
    }

    // Inset by half a pixel so the 1-wide outline lies inside the rectangle.
    scene.stroke_rect(rect.inset(0.5, 0.5), colors.border, 1.0);
}

std::string grid_selection_node_id(std::string_view grid_id)
{
    return std::string(grid_id) + ".selection";
}

void describe_grid_selection(
    vorn_ui::a11y::AccessNode& node, const GridState& grid, const QueryResult& result)
{
    using vorn_ui::a11y::ActionKind;
    node.focused = grid.focused();
    node.actions = {ActionKind::Focus, ActionKind::Select};
    const auto& order = grid.row_order();
    // The same bound draw_rows uses, so the announced selection matches the tinted one.
    const auto selection
        = grid.selection_within(std::min(order.size(), result.rows.size()), result.columns.size());
    node.selected = selection.has_value();
    if (!selection) {
        return;
    }
    // People count rows from 1; the columns go by their names.
    const auto& columns = result.columns;
    std::string description;
    // A single cell is named by row and column; a block by its first and last row and column,
    // joined with en dashes.
    if (selection->first_row() == selection->last_row()
        && selection->first_column() == selection->last_column()) {
        description = fmt::format(
            "Row {}, column {}", selection->first_row() + 1, columns[selection->first_column()]);
    } else {
        description = fmt::format("Rows {}\u2013{}, columns {}\u2013{}", selection->first_row() + 1,
            selection->last_row() + 1, columns[selection->first_column()], columns[selection->last_column()]);
    }
    auto child = vorn_ui::a11y::AccessNode::make(
        vorn_ui::a11y::Role::Label, grid_selection_node_id(node.id), "Selected cells");
    child.description = std::move(description);
    child.selected = true;
    const GridCell active = selection->active;
    // The active cell's row is a display row; it is mapped through the order to a result row. The
    // value is set only when that row and column exist.
    const std::size_t index = order[active.row];
    if (index < result.rows.size() && active.column < result.rows[index].size()) {
        child.value = display_text(result.rows[index][active.column]);
    }
    const Rect cell = grid.cell_rect(active);
    const Rect& area = grid.rect();
    // Clipped horizontally to the grid. A cell scrolled wholly out of view is empty after
    // clipping, and the node then gets no bounds.
    const vorn_ui::Rect shown {std::max(cell.x0, area.x0), cell.y0, std::min(cell.x1, area.x1), cell.y1};
    if (!shown.is_empty()) {
        child.bounds = shown;
    }
    node.children.push_back(std::move(child));
}

} // namespace db_client
