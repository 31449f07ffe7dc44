#include "view_models/schema_tree.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

namespace db_client {

std::string column_row_label(const ColumnInfo& column)
{
    const char* key_mark = column.primary_key ? "  PK" : "";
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
    for (const auto& schema : catalog) {
        m_rows.emplace_back(SchemaRow {schema.name});
        if (!is_schema_open(schema.name)) {
            continue;
        }
        for (const auto& table : schema.tables) {
            TableRef ref {schema.name, table.name};
            const bool open = is_table_open(ref);
            m_rows.emplace_back(TableRow {ref, table.is_view});
            if (!open) {
                continue;
            }
            for (const auto& column : table.columns) {
                m_rows.emplace_back(ColumnRow {ref, column_row_label(column), column.type_class});
            }
        }
    }
}

void SchemaTreeState::set_metrics(double row_line_height, double header_line_height)
{
    m_row_height = std::max(row_line_height + 8.0, 24.0);
    m_header_height = std::max(header_line_height + 12.0, 26.0);
}

std::optional<SchemaTreeTarget> SchemaTreeState::hit_test(double x, double y) const
{
    if (!m_area.contains(x, y) || y < m_area.y0 + m_header_height) {
        return std::nullopt;
    }
    const double row_position = std::floor((y - m_area.y0 - m_header_height) / m_row_height);
    const std::size_t index = static_cast<std::size_t>(row_position) + m_scroll_offset;
    if (index >= m_rows.size()) {
        return std::nullopt;
    }
    const auto& row = m_rows[index];
    if (const auto* schema = std::get_if<SchemaRow>(&row)) {
        return ToggleSchema {schema->schema};
    }
    if (const auto* table = std::get_if<TableRow>(&row)) {
        if (x < m_area.x0 + table_toggle_width) {
            return ToggleTable {table->table};
        }
        return OpenTable {table->table};
    }
    return OpenTable {std::get<ColumnRow>(row).table};
}

void SchemaTreeState::toggle_schema(const std::string& schema)
{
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
    return fit > 0 ? static_cast<std::size_t>(fit) : 0;
}

void SchemaTreeState::scroll_by_lines(double lines)
{
    const double delta = std::trunc(-3.0 * lines);
    const std::size_t visible = visible_rows();
    const std::size_t max_offset = m_rows.size() > visible ? m_rows.size() - visible : 0;
    const double wanted = static_cast<double>(m_scroll_offset) + delta;
    const double clamped = std::clamp(wanted, 0.0, static_cast<double>(max_offset));
    m_scroll_offset = static_cast<std::size_t>(clamped);
}

} // namespace db_client
