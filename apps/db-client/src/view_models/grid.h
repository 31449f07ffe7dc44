#pragma once

// The results grid's state and behaviour: column widths measured once per new result, a stable sort by
// one column on a permutation of row indices (the result itself never changes), row-wise vertical and
// pixel-wise horizontal scrolling, and the hit tests. Drawing lives with the views and reads this state;
// it touches only the visible rows and the columns that overlap the grid.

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

class GridState {
public:
    static constexpr double min_column_width = 70;
    static constexpr double max_measured_width = 360;
    static constexpr std::size_t measured_rows = 60;
    static constexpr std::size_t measured_characters = 40;

    /// Takes in a new result: widths measured from the names and the first 60 rows, offsets back to
    /// zero, the row order rebuilt with the current sort (which survives the change).
    void set_result(const QueryResult& result, const MeasureTextWidth& measure);

    /// Header and row heights follow the line height of "Ag" at 13 px, never below 30 and 26.
    void set_metrics(double line_height);
    void set_rect(const Rect& rect) { m_rect = rect; }

    /// A click on a column header: the same column flips the direction, another one sorts ascending.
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
    std::vector<double> m_column_widths;
    std::vector<std::size_t> m_row_order;
    std::size_t m_row_offset = 0;
    double m_horizontal_offset = 0;
    Rect m_rect;
    double m_header_height = 30;
    double m_row_height = 26;
};

} // namespace db_client
