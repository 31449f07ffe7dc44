#pragma once

// The results grid's state and behaviour: column widths measured once per new result, a stable sort by
// one column on a permutation of row indices (the result itself never changes), row-wise vertical and
// pixel-wise horizontal scrolling, the hit tests, keyboard focus and the selected block of cells with
// its tab-separated copy text. Drawing lives with the views and reads this state; it touches only the
// visible rows and the columns that overlap the grid.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/geometry.h"
#include "model/result.h"

namespace db_client {

/// Measures the width of a text at the grid's 13 px font, in logical pixels.
using MeasureTextWidth = std::function<double(std::string_view)>;

/// The first `count` characters (code points) of a UTF-8 text.
std::string_view utf8_prefix(std::string_view text, std::size_t count);

/// A cell text as the grid shows it: longer than 60 characters becomes its first 57 and "…".
std::string grid_cell_text(const Cell& cell);

/// One cell of a grid: its display row (counted in the grid's current order) and its column.
struct GridCell {
    std::size_t row = 0;
    std::size_t column = 0;

    friend bool operator==(const GridCell&, const GridCell&) = default;
};

/// A rectangular block of cells: the cell where it started (`anchor`) and the cell that moves when it
/// is extended (`active`, which the keys move and scroll into view). Either may be the top left.
struct GridSelection {
    GridCell anchor;
    GridCell active;

    std::size_t first_row() const { return std::min(anchor.row, active.row); }
    std::size_t last_row() const { return std::max(anchor.row, active.row); }
    std::size_t first_column() const { return std::min(anchor.column, active.column); }
    std::size_t last_column() const { return std::max(anchor.column, active.column); }
    bool contains(GridCell cell) const
    {
        return cell.row >= first_row() && cell.row <= last_row() && cell.column >= first_column()
            && cell.column <= last_column();
    }

    friend bool operator==(const GridSelection&, const GridSelection&) = default;
};

/// A keyboard move of the selection's active cell: one cell, a screen of rows, or to an edge (Home and
/// End: the row's first and last column; FirstRow and LastRow: the column's first and last row).
enum class GridMove : std::uint8_t { Up, Down, Left, Right, PageUp, PageDown, Home, End, FirstRow, LastRow };

class GridState {
public:
    static constexpr double min_column_width = 70;
    static constexpr double max_measured_width = 360;
    static constexpr std::size_t measured_rows = 60;
    static constexpr std::size_t measured_characters = 40;

    /// Takes in a new result: widths measured from the names and the first 60 rows, offsets back to
    /// zero, the row order rebuilt with the current sort (which survives the change), no selection.
    void set_result(const QueryResult& result, const MeasureTextWidth& measure);

    /// Header and row heights follow the line height of "Ag" at 13 px, never below 30 and 26.
    void set_metrics(double line_height);
    void set_rect(const Rect& rect) { m_rect = rect; }

    /// A click on a column header: the same column flips the direction, another one sorts ascending.
    /// The selection is dropped: its display rows would name other rows in the new order.
    void click_header(const QueryResult& result, std::size_t column);

    /// Vertical wheel in lines (positive scrolls up); with Shift it scrolls horizontally instead.
    void wheel_lines(double lines, bool shift, std::size_t row_count);
    /// Vertical wheel in pixels (24 px per line).
    void wheel_pixels(double pixels, bool shift, std::size_t row_count)
    {
        wheel_lines(pixels / 24.0, shift, row_count);
    }
    /// Moves the first shown row by `rows` (positive: further down), clamped so the last row can still
    /// come into view.
    void scroll_rows(std::int64_t rows, std::size_t row_count);
    /// Horizontal scrolling by a pixel delta (a horizontal wheel line counts 40 px).
    void scroll_horizontally(double delta);

    /// The column whose header is at a point, or nothing.
    std::optional<std::size_t> header_hit(double x, double y) const;
    /// The display row at a point, or nothing.
    std::optional<std::size_t> row_hit(double x, double y, std::size_t row_count) const;
    /// The column at a horizontal position inside the grid, or nothing (outside it, or past the last
    /// column).
    std::optional<std::size_t> column_hit(double x) const;

    /// Selects one cell (`extend` false) or the block from the current anchor to it (`extend` true, or
    /// a single cell when nothing is selected), and scrolls it into view. The cell is clamped to the
    /// last row and column; with no rows or no columns nothing is selected.
    void select_cell(GridCell cell, bool extend, std::size_t row_count, std::size_t column_count);
    /// Moves the active cell (extending the block from its anchor when `extend`, otherwise selecting
    /// that one cell) and scrolls it into view. Without a selection any move selects the first cell.
    void move_selection(GridMove move, bool extend, std::size_t row_count, std::size_t column_count);
    void clear_selection() { m_selection.reset(); }
    /// The selection, checked against the result's size: none when it reaches past the rows or columns
    /// (a result that shrank since it was made), so it never names a cell that is not there.
    std::optional<GridSelection> selection_within(std::size_t row_count, std::size_t column_count) const;
    const std::optional<GridSelection>& selection() const { return m_selection; }
    /// Scrolls the fewest rows and pixels that bring `cell` fully into view (its left edge first when
    /// it is wider than the grid).
    void scroll_to_cell(GridCell cell, std::size_t row_count);
    /// The rectangle of a cell as drawn now, unclipped; empty when its row is scrolled out of view.
    Rect cell_rect(GridCell cell) const;

    /// Whether the grid has keyboard focus (the arrows and Control+C go to it).
    bool focused() const { return m_focused; }
    void set_focused(bool focused) { m_focused = focused; }

    std::size_t visible_rows() const;
    double total_column_width() const;
    double max_horizontal_offset() const;

    const std::optional<std::size_t>& sort_column() const { return m_sort_column; }
    bool ascending() const { return m_ascending; }
    const std::vector<double>& column_widths() const { return m_column_widths; }
    const std::vector<std::size_t>& row_order() const { return m_row_order; }
    std::size_t row_offset() const { return m_row_offset; }
    double horizontal_offset() const { return m_horizontal_offset; }
    const Rect& rect() const { return m_rect; }
    double header_height() const { return m_header_height; }
    double row_height() const { return m_row_height; }
    const std::optional<std::size_t>& hovered_row() const { return m_hovered_row; }
    void set_hovered_row(std::optional<std::size_t> row) { m_hovered_row = row; }

private:
    void rebuild_order(const QueryResult& result);

    std::optional<std::size_t> m_sort_column;
    bool m_ascending = true;
    std::optional<std::size_t> m_hovered_row;
    std::optional<GridSelection> m_selection;
    bool m_focused = false;
    std::vector<double> m_column_widths;
    std::vector<std::size_t> m_row_order;
    std::size_t m_row_offset = 0;
    double m_horizontal_offset = 0;
    Rect m_rect;
    double m_header_height = 30;
    double m_row_height = 26;
};

/// The selected block of `result` as laid out by `grid`, as tab-separated text: each cell's full display
/// text (not the cut text the grid shows), NULL and missing cells as empty fields, a field holding a tab,
/// a line feed, a carriage return or a double quote enclosed in double quotes with its quotes doubled,
/// rows joined by "\n". Empty without a selection, or with one reaching past the result.
std::string grid_selection_text(const GridState& grid, const QueryResult& result);

} // namespace db_client
