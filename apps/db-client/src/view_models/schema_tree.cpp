/*
 * Keeps the sidebar schema tree's state: which schemas and tables are expanded, the flat row list
 * rebuilt from the catalog, scrolling, hit testing and the keyboard highlight. rebuild regenerates
 * the rows and their counts in step, then re-finds the highlighted item, so indexes are only valid
 * until the next rebuild. Pointer queries map a point through the area, header height, row height
 * and scroll offset to a row. press_key rebuilds first, then moves the highlight or expands and
 * collapses, rebuilding again after each toggle.
 */
#include "view_models/schema_tree.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace db_client {

SchemaTreeItem schema_tree_item(const SchemaTreeRow& row)
{
    using Kind = SchemaTreeItem::Kind;
    if (const auto* schema = std::get_if<SchemaRow>(&row)) {
        return SchemaTreeItem {Kind::Schema, schema->schema, {}, {}};
    }
    if (const auto* table = std::get_if<TableRow>(&row)) {
        return SchemaTreeItem {Kind::Table, table->table.schema, table->table.table, {}};
    }
    const auto& column = std::get<ColumnRow>(row);
    return SchemaTreeItem {Kind::Column, column.table.schema, column.table.table, column.column};
}

std::string column_row_label(const ColumnInfo& column)
{
    const char* key_mark = column.primary_key ? "  PK" : "";
    // A primary key shows only "PK"; the not-null dot is reserved for other columns.
    const char* not_null_mark = !column.primary_key && column.not_null ? " \u00b7" : "";
    return fmt::format("{}{}{}  {}", column.name, key_mark, not_null_mark, column.data_type);
}

SchemaTreeState::SchemaTreeState()
{
    m_open_schemas.insert("main");
}

void SchemaTreeState::rebuild(const SchemaCatalog& catalog)
{
    m_rows.clear();
    m_row_counts.clear();
    for (const auto& schema : catalog) {
        m_rows.emplace_back(SchemaRow {schema.name});
        // A schema's count is its number of tables, pushed alongside its row so rows and counts
        // stay index-aligned.
        m_row_counts.emplace_back(static_cast<std::int64_t>(schema.tables.size()));
        if (!is_schema_open(schema.name)) {
            continue;
        }
        for (const auto& table : schema.tables) {
            TableRef ref {schema.name, table.name};
            const bool open = is_table_open(ref);
            m_rows.emplace_back(TableRow {ref, table.is_view});
            m_row_counts.emplace_back(table.row_count);
            if (!open) {
                continue;
            }
            for (const auto& column : table.columns) {
                m_rows.emplace_back(
                    ColumnRow {ref, column_row_label(column), column.type_class, column.name});
                // Columns carry no count, but an entry is still pushed to keep both vectors the
                // same length.
                m_row_counts.emplace_back(std::nullopt);
            }
        }
    }
    // Rows may have moved or vanished, so the highlight's row index is found again.
    resolve_highlight();
}

void SchemaTreeState::resolve_highlight()
{
    m_highlight_row.reset();
    if (!m_highlight) {
        return;
    }
    using Kind = SchemaTreeItem::Kind;
    SchemaTreeItem wanted = *m_highlight;
    // Each failed pass moves up one kind, Column to Table to Schema, so the loop ends after at
    // most three searches.
    for (;;) {
        for (std::size_t i = 0; i < m_rows.size(); ++i) {
            if (schema_tree_item(m_rows[i]) == wanted) {
                // Stores the fallback item, so later rebuilds keep the parent highlighted even if
                // the column's row comes back.
                m_highlight = wanted;
                m_highlight_row = i;
                return;
            }
        }
        // The row went away (its table or schema closed, or the catalog changed): try its parent.
        if (wanted.kind == Kind::Column) {
            wanted = SchemaTreeItem {Kind::Table, wanted.schema, wanted.table, {}};
        } else if (wanted.kind == Kind::Table) {
            wanted = SchemaTreeItem {Kind::Schema, wanted.schema, {}, {}};
        } else {
            m_highlight.reset();
            return;
        }
    }
}

void SchemaTreeState::set_metrics(double row_line_height, double header_line_height)
{
    // Padding plus a floor: a line height of 14 gives 22, raised to 24.
    m_row_height = std::max(row_line_height + 8.0, 24.0);
    m_header_height = std::max(header_line_height + 12.0, 26.0);
}

std::optional<std::size_t> SchemaTreeState::row_at(double x, double y) const
{
    if (!m_area.contains(x, y) || y < m_area.y0 + m_header_height) {
        return std::nullopt;
    }
    // Rows below the header are counted from the top of the visible window: 2.5 rows down with
    // offset 10 gives index 12.
    const double row_position = std::floor((y - m_area.y0 - m_header_height) / m_row_height);
    const std::size_t index = static_cast<std::size_t>(row_position) + m_scroll_offset;
    if (index >= m_rows.size()) {
        return std::nullopt;
    }
    return index;
}

std::optional<SchemaTreeTarget> SchemaTreeState::hit_test(double x, double y) const
{
    const std::optional<std::size_t> index = row_at(x, y);
    if (!index) {
        return std::nullopt;
    }
    const auto& row = m_rows[*index];
    if (const auto* schema = std::get_if<SchemaRow>(&row)) {
        return ToggleSchema {schema->schema};
    }
    if (const auto* table = std::get_if<TableRow>(&row)) {
        // A press in the left strip toggles the table; anywhere else on the row opens it.
        if (x < m_area.x0 + table_toggle_width) {
            return ToggleTable {table->table};
        }
        return OpenTable {table->table};
    }
    return OpenTable {std::get<ColumnRow>(row).table};
}

std::optional<std::size_t> SchemaTreeState::hovered_row() const
{
    if (!m_hover_point) {
        return std::nullopt;
    }
    return row_at(m_hover_point->first, m_hover_point->second);
}

void SchemaTreeState::toggle_schema(const std::string& schema)
{
    // erase returns 0 when the schema was not open, so this flips membership.
    if (m_open_schemas.erase(schema) == 0) {
        m_open_schemas.insert(schema);
    }
}

void SchemaTreeState::toggle_table(const TableRef& table)
{
    if (m_open_tables.erase(table) == 0) {
        m_open_tables.insert(table);
    }
}

void SchemaTreeState::expand_schema(const std::string& schema)
{
    m_open_schemas.insert(schema);
}

std::size_t SchemaTreeState::visible_rows() const
{
    const double fit = std::floor((m_area.height() - m_header_height) / m_row_height);
    // A negative fit, when the area is shorter than the header, yields zero rows.
    return fit > 0 ? static_cast<std::size_t>(fit) : 0;
}

void SchemaTreeState::scroll_by_lines(double lines)
{
    // Positive lines scroll up. Lines of 0.2 give -0.6: delta 0, remainder -0.6. A second 0.2
    // gives -1.2: delta -1, remainder -0.2.
    const double wanted_rows = -3.0 * lines + m_scroll_remainder;
    const double delta = std::trunc(wanted_rows);
    m_scroll_remainder = wanted_rows - delta;
    const std::size_t visible = visible_rows();
    // Offsets stop where the last page is full; with 30 rows and 10 visible the maximum is 20.
    const std::size_t max_offset = m_rows.size() > visible ? m_rows.size() - visible : 0;
    const double wanted = static_cast<double>(m_scroll_offset) + delta;
    const double clamped = std::clamp(wanted, 0.0, static_cast<double>(max_offset));
    // At either end the leftover fraction is dropped, so scrolling back does not first have to use
    // it up.
    if (clamped != wanted || (clamped == 0.0 && m_scroll_remainder < 0)
        || (clamped == static_cast<double>(max_offset) && m_scroll_remainder > 0)) {
        m_scroll_remainder = 0;
    }
    m_scroll_offset = static_cast<std::size_t>(clamped);
}

void SchemaTreeState::scroll_into_view(std::size_t index)
{
    const std::size_t visible = visible_rows();
    if (visible == 0) {
        return;
    }
    // Minimal scroll: with 10 visible rows and offset 5, index 20 moves the offset to 11, putting
    // the row at the bottom.
    if (index < m_scroll_offset) {
        m_scroll_offset = index;
    } else if (index >= m_scroll_offset + visible) {
        m_scroll_offset = index + 1 - visible;
    }
    m_scroll_remainder = 0;
}

std::optional<std::size_t> SchemaTreeState::start_row() const
{
    if (m_rows.empty()) {
        return std::nullopt;
    }
    // After a rebuild shrinks the rows, the offset can point past the end, so it is limited to the
    // last row.
    const std::size_t first_shown = std::min(m_scroll_offset, m_rows.size() - 1);
    if (m_selected) {
        // The selected table is preferred only if it lies among the rows currently in view.
        const std::size_t end = std::min(m_rows.size(), m_scroll_offset + visible_rows());
        for (std::size_t i = first_shown; i < end; ++i) {
            const auto* table = std::get_if<TableRow>(&m_rows[i]);
            if (table != nullptr && table->table == *m_selected) {
                return i;
            }
        }
    }
    return first_shown;
}

void SchemaTreeState::set_focused(bool focused)
{
    m_focused = focused;
    // An existing highlight is kept, so regaining focus returns to it.
    if (focused && !m_highlight_row) {
        if (const auto start = start_row()) {
            highlight_row(*start);
        }
    }
}

void SchemaTreeState::highlight_row(std::size_t index)
{
    // Out-of-range indexes are ignored rather than clamped.
    if (index >= m_rows.size()) {
        return;
    }
    m_highlight = schema_tree_item(m_rows[index]);
    m_highlight_row = index;
    scroll_into_view(index);
}

std::size_t SchemaTreeState::parent_row(std::size_t index) const
{
    const bool is_column = std::holds_alternative<ColumnRow>(m_rows[index]);
    // Walks upward from index-1 to 0. Columns stop at their table row, tables at their schema row;
    // press_key calls this only for column rows and closed table rows.
    for (std::size_t i = index; i-- > 0;) {
        if (std::holds_alternative<SchemaRow>(m_rows[i])
            || (is_column && std::holds_alternative<TableRow>(m_rows[i]))) {
            return i;
        }
    }
    return index;
}

std::optional<SchemaTreeTarget> SchemaTreeState::press_key(TreeKey key, const SchemaCatalog& catalog)
{
    // Rebuilding first makes the highlight index and the rows match the current catalog and
    // expansion sets.
    rebuild(catalog);
    // With no highlight, the key only places it, and no movement happens.
    if (!m_highlight_row) {
        if (const auto start = start_row()) {
            highlight_row(*start);
        }
        return std::nullopt;
    }
    const std::size_t index = *m_highlight_row;
    // Safe: a highlight row exists only when a row matched it, so the rows are non-empty.
    const std::size_t last = m_rows.size() - 1;
    const std::size_t page = std::max<std::size_t>(visible_rows(), 1);
    const SchemaTreeRow& row = m_rows[index];
    const std::optional<std::size_t> next
        = index < last ? std::optional<std::size_t>(index + 1) : std::nullopt;
    std::size_t to = index;
    switch (key) {
    case TreeKey::Up:
        to = index > 0 ? index - 1 : 0;
        break;
    case TreeKey::Down:
        to = std::min(index + 1, last);
        break;
    case TreeKey::Home:
        to = 0;
        break;
    case TreeKey::End:
        to = last;
        break;
    case TreeKey::PageUp:
        // Subtracting min(index, page) avoids unsigned underflow: index 3 with page 10 goes to 0.
        to = index - std::min(index, page);
        break;
    case TreeKey::PageDown:
        to = std::min(index + page, last);
        break;
    case TreeKey::Right:
        if (const auto* schema = std::get_if<SchemaRow>(&row)) {
            if (!is_schema_open(schema->schema)) {
                toggle_schema(schema->schema);
                // Opening inserts rows below, and rebuild re-resolves the highlight onto the same
                // schema; to stays put.
                rebuild(catalog);
            } else if (next && std::holds_alternative<TableRow>(m_rows[*next])) {
                to = *next;
            }
        } else if (const auto* table = std::get_if<TableRow>(&row)) {
            if (!is_table_open(table->table)) {
                toggle_table(table->table);
                rebuild(catalog);
            } else if (next && std::holds_alternative<ColumnRow>(m_rows[*next])) {
                to = *next;
            }
        }
        break;
    case TreeKey::Left:
        if (const auto* schema = std::get_if<SchemaRow>(&row)) {
            if (is_schema_open(schema->schema)) {
                toggle_schema(schema->schema);
                rebuild(catalog);
            }
        } else if (const auto* table = std::get_if<TableRow>(&row);
                   table != nullptr && is_table_open(table->table)) {
            toggle_table(table->table);
            rebuild(catalog);
        } else {
            // A column moves to its table, and a closed table moves to its schema.
            to = parent_row(index);
        }
        break;
    case TreeKey::Enter:
        // Enter returns a target without moving or scrolling the highlight.
        if (const auto* schema = std::get_if<SchemaRow>(&row)) {
            return ToggleSchema {schema->schema};
        }
        if (const auto* table = std::get_if<TableRow>(&row)) {
            return OpenTable {table->table};
        }
        return OpenTable {std::get<ColumnRow>(row).table};
    }
    // Opening or closing rebuilt the rows; the highlight stays on its item wherever that now sits.
    if (to != index) {
        highlight_row(to);
    } else if (m_highlight_row) {
        scroll_into_view(*m_highlight_row);
    }
    return std::nullopt;
}

} // namespace db_client
