/*
 * Keeps the results grid's layout and selection state for one QueryResult without ever modifying
 * the result. set_result measures column widths and resets scrolling and selection, then
 * rebuild_order lays a sorted permutation over the result's rows. Every row position the grid
 * hands out (row_offset, row_hit, GridCell.row) is a display index, which must be mapped through
 * row_order() to reach result.rows. The selection and keyboard moves call scroll_to_cell, which
 * reuses scroll_rows and the widths so the active cell stays visible. grid_selection_text walks
 * the same permutation to build the copied text.
 */
#include "view_models/grid.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace db_client {

namespace {

// Missing cells (a row shorter than the sort column) order before present ones.
std::weak_ordering compare_rows_at(const Row& a, const Row& b, std::size_t column)
{
    const bool has_a = column < a.size();
    const bool has_b = column < b.size();
    // Two rows that both lack the column compare equivalent, so the stable sort leaves them in
    // their original order.
    if (!has_a || !has_b) {
        if (has_a == has_b) {
            return std::weak_ordering::equivalent;
        }
        return has_a ? std::weak_ordering::greater : std::weak_ordering::less;
    }
    return compare_cells(a[column], b[column]);
}

// A field of the copied text: enclosed in double quotes (its own doubled) when it holds what would
// otherwise end the field or the row, so a spreadsheet or an editor takes it back as one cell.
void append_field(std::string& out, const std::string& text)
{
    if (text.find_first_of("\t\n\r\"") == std::string::npos) {
        out += text;
        return;
    }
    out += '"';
    // For example, a"b becomes "a""b", and a text holding a tab is wrapped in quotes unchanged.
    for (const char c : text) {
        if (c == '"') {
            out += '"';
        }
        out += c;
    }
    out += '"';
}

// Saturating arithmetic on unsigned indices: stepping back never wraps below zero.
std::size_t step_back(std::size_t value, std::size_t step)
{
    return value > step ? value - step : 0;
}

std::size_t step_forward(std::size_t value, std::size_t step, std::size_t last)
{
    // The comparison is done as last - value > step so that value + step is only computed when it
    // stays below last, avoiding overflow; for example, value 8, step 5 and last 10 give 10.
    return value < last && last - value > step ? value + step : last;
}

} // namespace

std::string_view utf8_prefix(std::string_view text, std::size_t count)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Continuation bytes (10xxxxxx) are skipped, so only lead bytes count as characters and
        // the cut always falls on a character boundary. For example, "héllo" with count 2 stops at
        // the byte index of the first "l" and yields "hé".
        if ((static_cast<unsigned char>(text[i]) & 0xC0U) == 0x80U) {
            continue;
        }
        if (characters == count) {
            return text.substr(0, i);
        }
        ++characters;
    }
    return text;
}

std::string grid_cell_text(const Cell& cell)
{
    std::string text = display_text(cell);
    // The prefix is the whole text exactly when the text has at most 60 characters. A 61-character
    // text becomes 57 characters plus the ellipsis, 58 in all.
    if (utf8_prefix(text, 60).size() == text.size()) {
        return text;
    }
    std::string cut(utf8_prefix(text, 57));
    cut += "\u2026";
    return cut;
}

void GridState::set_result(const QueryResult& result, const MeasureTextWidth& measure)
{
    m_column_widths.assign(result.columns.size(), min_column_width);
    for (std::size_t i = 0; i < result.columns.size(); ++i) {
        // Header widths get 36 px of padding and are never capped, so a header alone can make a
        // column wider than max_measured_width.
        m_column_widths[i] = std::max(measure(result.columns[i]) + 36, min_column_width);
    }
    const std::size_t rows = std::min(result.rows.size(), measured_rows);
    for (std::size_t r = 0; r < rows; ++r) {
        const Row& row = result.rows[r];
        // Cells beyond the column count are ignored, so a ragged row cannot grow the width vector.
        for (std::size_t c = 0; c < row.size() && c < m_column_widths.size(); ++c) {
            const std::string text = display_text(row[c]);
            const double width
                = std::max(measure(utf8_prefix(text, measured_characters)) + 20, min_column_width);
            if (width > m_column_widths[c]) {
                m_column_widths[c] = std::min(width, max_measured_width);
            }
        }
    }
    m_row_offset = 0;
    m_horizontal_offset = 0;
    m_hovered_row.reset();
    m_selection.reset();
    // The sort column is not reset, so the new result is shown in the previous sort order.
    rebuild_order(result);
}

void GridState::set_metrics(double line_height)
{
    // For example, a line height of 16 gives 30 and 26 (the floors win), while 20 gives 32 and 28.
    m_header_height = std::max(line_height + 12, 30.0);
    m_row_height = std::max(line_height + 8, 26.0);
}

void GridState::click_header(const QueryResult& result, std::size_t column)
{
    if (m_sort_column == column) {
        m_ascending = !m_ascending;
    } else {
        m_sort_column = column;
        m_ascending = true;
    }
    m_selection.reset();
    rebuild_order(result);
}

void GridState::rebuild_order(const QueryResult& result)
{
    m_row_order.resize(result.rows.size());
    // Starts from the identity permutation, so with no sort column the display order is the
    // result's order.
    std::iota(m_row_order.begin(), m_row_order.end(), std::size_t {0});
    if (!m_sort_column) {
        return;
    }
    const std::size_t column = *m_sort_column;
    const bool ascending = m_ascending;
    std::stable_sort(m_row_order.begin(), m_row_order.end(), [&](std::size_t a, std::size_t b) {
        const auto order = compare_rows_at(result.rows[a], result.rows[b], column);
        // Descending flips the comparison instead of reversing the sorted list, so tied rows keep
        // their original order in both directions.
        return ascending ? order < 0 : order > 0;
    });
}

std::size_t GridState::visible_rows() const
{
    // For example, a 200 px tall rect with a 30 px header and 26 px rows fits floor(170 / 26) = 6
    // whole rows; a partly shown last row is not counted, and a rect shorter than the header gives
    // 0.
    const double fit = std::floor((m_rect.height() - m_header_height) / m_row_height);
    return fit > 0 ? static_cast<std::size_t>(fit) : 0;
}

double GridState::total_column_width() const
{
    return std::accumulate(m_column_widths.begin(), m_column_widths.end(), 0.0);
}

double GridState::max_horizontal_offset() const
{
    return std::max(total_column_width() - m_rect.width(), 0.0);
}

void GridState::wheel_lines(double lines, bool shift, std::size_t row_count)
{
    if (shift) {
        scroll_horizontally(-40.0 * lines);
        return;
    }
    // One wheel line scrolls three rows, and positive lines scroll up. trunc rounds toward zero,
    // so 10 px (about 0.42 lines) moves one row up while 5 px moves none.
    scroll_rows(static_cast<std::int64_t>(std::trunc(-3.0 * lines)), row_count);
}

void GridState::scroll_rows(std::int64_t rows, std::size_t row_count)
{
    const std::size_t visible = visible_rows();
    const std::size_t max_offset = row_count > visible ? row_count - visible : 0;
    // The sum is taken in double so that a negative result clamps to 0 rather than wrapping as an
    // unsigned value. With 100 rows and 6 visible, the offset stays within 0..94.
    const double wanted = static_cast<double>(m_row_offset) + static_cast<double>(rows);
    m_row_offset = static_cast<std::size_t>(std::clamp(wanted, 0.0, static_cast<double>(max_offset)));
}

void GridState::scroll_horizontally(double delta)
{
    m_horizontal_offset = std::clamp(m_horizontal_offset + delta, 0.0, max_horizontal_offset());
}

std::optional<std::size_t> GridState::header_hit(double x, double y) const
{
    if (y < m_rect.y0 || y >= m_rect.y0 + m_header_height || x < m_rect.x0 || x > m_rect.x1) {
        return std::nullopt;
    }
    // Columns start at the rect's left edge shifted by the horizontal scroll; a point to the right
    // of the last column matches nothing.
    double left = m_rect.x0 - m_horizontal_offset;
    for (std::size_t i = 0; i < m_column_widths.size(); ++i) {
        const double right = left + m_column_widths[i];
        if (x >= left && x < right) {
            return i;
        }
        left = right;
    }
    return std::nullopt;
}

std::optional<std::size_t> GridState::row_hit(double x, double y, std::size_t row_count) const
{
    if (!m_rect.contains(x, y) || y < m_rect.y0 + m_header_height) {
        return std::nullopt;
    }
    // k counts whole rows below the header, and the result is a display row index; callers map it
    // through row_order to reach the result row.
    const auto k = static_cast<std::size_t>(std::floor((y - m_rect.y0 - m_header_height) / m_row_height));
    if (k >= visible_rows()) {
        return std::nullopt;
    }
    const std::size_t index = m_row_offset + k;
    if (index >= row_count) {
        return std::nullopt;
    }
    return index;
}

std::optional<std::size_t> GridState::column_hit(double x) const
{
    if (x < m_rect.x0 || x >= m_rect.x1) {
        return std::nullopt;
    }
    double left = m_rect.x0 - m_horizontal_offset;
    for (std::size_t i = 0; i < m_column_widths.size(); ++i) {
        const double right = left + m_column_widths[i];
        if (x >= left && x < right) {
            return i;
        }
        left = right;
    }
    return std::nullopt;
}

void GridState::select_cell(GridCell cell, bool extend, std::size_t row_count, std::size_t column_count)
{
    if (row_count == 0 || column_count == 0) {
        m_selection.reset();
        return;
    }
    cell.row = std::min(cell.row, row_count - 1);
    cell.column = std::min(cell.column, column_count - 1);
    const auto current = selection_within(row_count, column_count);
    // The anchor is kept only while the current selection still fits the result; otherwise an
    // extend starts a new single-cell block.
    if (extend && current) {
        m_selection = GridSelection {current->anchor, cell};
    } else {
        m_selection = GridSelection {cell, cell};
    }
    scroll_to_cell(cell, row_count);
}

void GridState::move_selection(GridMove move, bool extend, std::size_t row_count, std::size_t column_count)
{
    if (row_count == 0 || column_count == 0) {
        m_selection.reset();
        return;
    }
    const auto current = selection_within(row_count, column_count);
    if (!current) {
        select_cell(GridCell {}, false, row_count, column_count);
        return;
    }
    const std::size_t last_row = row_count - 1;
    const std::size_t last_column = column_count - 1;
    // At least one row, so PageUp and PageDown still move in a grid too short to show a full row.
    const std::size_t page = std::max<std::size_t>(visible_rows(), 1);
    GridCell cell = current->active;
    switch (move) {
    case GridMove::Up:
        cell.row = step_back(cell.row, 1);
        break;
    case GridMove::Down:
        cell.row = step_forward(cell.row, 1, last_row);
        break;
    case GridMove::Left:
        cell.column = step_back(cell.column, 1);
        break;
    case GridMove::Right:
        cell.column = step_forward(cell.column, 1, last_column);
        break;
    case GridMove::PageUp:
        cell.row = step_back(cell.row, page);
        break;
    case GridMove::PageDown:
        cell.row = step_forward(cell.row, page, last_row);
        break;
    case GridMove::Home:
        cell.column = 0;
        break;
    case GridMove::End:
        cell.column = last_column;
        break;
    case GridMove::FirstRow:
        cell.row = 0;
        break;
    case GridMove::LastRow:
        cell.row = last_row;
        break;
    }
    select_cell(cell, extend, row_count, column_count);
}

std::optional<GridSelection> GridState::selection_within(
    std::size_t row_count, std::size_t column_count) const
{
    if (!m_selection || m_selection->last_row() >= row_count || m_selection->last_column() >= column_count) {
        return std::nullopt;
    }
    return m_selection;
}

void GridState::scroll_to_cell(GridCell cell, std::size_t row_count)
{
    const std::size_t visible = std::max<std::size_t>(visible_rows(), 1);
    if (cell.row < m_row_offset) {
        scroll_rows(-static_cast<std::int64_t>(m_row_offset - cell.row), row_count);
    } else if (cell.row >= m_row_offset + visible) {
        // For example, with offset 10, 6 visible rows and target row 20, this scrolls 20 + 1 - 6 -
        // 10 = 5 rows, showing rows 15 to 20.
        scroll_rows(static_cast<std::int64_t>(cell.row + 1 - visible - m_row_offset), row_count);
    }
    if (cell.column >= m_column_widths.size()) {
        return;
    }
    // Measured in content coordinates from the first column, not from the rect's left edge as the
    // hit tests are.
    double left = 0;
    for (std::size_t i = 0; i < cell.column; ++i) {
        left += m_column_widths[i];
    }
    const double right = left + m_column_widths[cell.column];
    double offset = m_horizontal_offset;
    if (right > offset + m_rect.width()) {
        offset = right - m_rect.width();
    }
    // The left edge is checked after the right one, so a cell wider than the grid ends up aligned
    // at its left edge.
    if (left < offset) {
        offset = left;
    }
    m_horizontal_offset = std::clamp(offset, 0.0, max_horizontal_offset());
}

Rect GridState::cell_rect(GridCell cell) const
{
    // An empty rect means the row is out of view vertically; horizontal clipping is left to the
    // caller.
    if (cell.row < m_row_offset || cell.row - m_row_offset >= visible_rows()
        || cell.column >= m_column_widths.size()) {
        return {};
    }
    double left = m_rect.x0 - m_horizontal_offset;
    for (std::size_t i = 0; i < cell.column; ++i) {
        left += m_column_widths[i];
    }
    const double top
        = m_rect.y0 + m_header_height + static_cast<double>(cell.row - m_row_offset) * m_row_height;
    return Rect {left, top, left + m_column_widths[cell.column], top + m_row_height};
}

std::string grid_selection_text(const GridState& grid, const QueryResult& result)
{
    const auto& order = grid.row_order();
    // Clamping to the smaller of the permutation and the row count drops a selection made against
    // a stale order or a larger result.
    const auto selection
        = grid.selection_within(std::min(order.size(), result.rows.size()), result.columns.size());
    if (!selection) {
        return {};
    }
    std::string out;
    for (std::size_t r = selection->first_row(); r <= selection->last_row(); ++r) {
        if (r > selection->first_row()) {
            out += '\n';
        }
        // r is a display row; order maps it to the result row, so the copy follows the sorted view
        // rather than the stored order.
        const std::size_t index = order[r];
        const Row* row = index < result.rows.size() ? &result.rows[index] : nullptr;
        for (std::size_t c = selection->first_column(); c <= selection->last_column(); ++c) {
            if (c > selection->first_column()) {
                out += '\t';
            }
            // NULL and missing cells add nothing, leaving an empty field between the tabs.
            if (row != nullptr && c < row->size() && !(*row)[c].is_null()) {
                append_field(out, display_text((*row)[c]));
            }
        }
    }
    return out;
}

} // namespace db_client
