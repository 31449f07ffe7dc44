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
    if (!has_a || !has_b) {
        if (has_a == has_b) {
            return std::weak_ordering::equivalent;
        }
        return has_a ? std::weak_ordering::greater : std::weak_ordering::less;
    }
    return compare_cells(a[column], b[column]);
}

} // namespace

std::string_view utf8_prefix(std::string_view text, std::size_t count)
{
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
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
        m_column_widths[i] = std::max(measure(result.columns[i]) + 36, min_column_width);
    }
    const std::size_t rows = std::min(result.rows.size(), measured_rows);
    for (std::size_t r = 0; r < rows; ++r) {
        const Row& row = result.rows[r];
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
    rebuild_order(result);
}

void GridState::set_metrics(double line_height)
{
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
    rebuild_order(result);
}

void GridState::rebuild_order(const QueryResult& result)
{
    m_row_order.resize(result.rows.size());
    std::iota(m_row_order.begin(), m_row_order.end(), std::size_t {0});
    if (!m_sort_column) {
        return;
    }
    const std::size_t column = *m_sort_column;
    const bool ascending = m_ascending;
    std::stable_sort(m_row_order.begin(), m_row_order.end(), [&](std::size_t a, std::size_t b) {
        const auto order = compare_rows_at(result.rows[a], result.rows[b], column);
        return ascending ? order < 0 : order > 0;
    });
}

std::size_t GridState::visible_rows() const
{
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
    scroll_rows(static_cast<std::int64_t>(std::trunc(-3.0 * lines)), row_count);
}

void GridState::scroll_rows(std::int64_t rows, std::size_t row_count)
{
    const std::size_t visible = visible_rows();
    const std::size_t max_offset = row_count > visible ? row_count - visible : 0;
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

} // namespace db_client
