#pragma once

// State of the sidebar's schema tree: which schemas and tables are expanded, which table is selected,
// the scroll offset, and the flat list of rows rebuilt from the catalog on every frame. Drawing lives
// with the views; this file holds the behaviour, so it can be tested without a window.

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "model/schema_catalog.h"
#include "base/geometry.h"

namespace db_client {

/// A table named by its schema and its own name.
struct TableRef {
    std::string schema;
    std::string table;

    friend bool operator==(const TableRef&, const TableRef&) = default;
    friend auto operator<=>(const TableRef&, const TableRef&) = default;
};

struct SchemaRow {
    std::string schema;
    friend bool operator==(const SchemaRow&, const SchemaRow&) = default;
};

struct TableRow {
    TableRef table;
    bool is_view = false;
    friend bool operator==(const TableRow&, const TableRow&) = default;
};

struct ColumnRow {
    TableRef table;
    /// "name  PK data_type", "name · data_type" (not null) or "name  data_type".
    std::string label;
    TypeClass type_class = TypeClass::Other;
    friend bool operator==(const ColumnRow&, const ColumnRow&) = default;
};

using SchemaTreeRow = std::variant<SchemaRow, TableRow, ColumnRow>;

/// What a click on the tree asks for.
struct ToggleSchema {
    std::string schema;
    friend bool operator==(const ToggleSchema&, const ToggleSchema&) = default;
};
struct ToggleTable {
    TableRef table;
    friend bool operator==(const ToggleTable&, const ToggleTable&) = default;
};
struct OpenTable {
    TableRef table;
    friend bool operator==(const OpenTable&, const OpenTable&) = default;
};
using SchemaTreeTarget = std::variant<ToggleSchema, ToggleTable, OpenTable>;

/// The label of a column row: name, "  PK" for key columns or " ·" for other not-null columns,
/// two spaces, then the declared type.
std::string column_row_label(const ColumnInfo& column);

class SchemaTreeState {
public:
    /// "main" starts open, so a SQLite catalog shows its tables at once.
    SchemaTreeState();

    /// Rebuilds the rows from the catalog: every schema, the tables of open schemas, the columns of
    /// open tables, in catalog order.
    void rebuild(const SchemaCatalog& catalog);

    /// Row height and header height follow the measured line heights, never below 24 and 26.
    void set_metrics(double row_line_height, double header_line_height);

    void set_area(const Rect& area) { m_area = area; }
    const Rect& area() const { return m_area; }

    /// The target under a point, or nothing (outside the area, on the header, below the last row).
    std::optional<SchemaTreeTarget> hit_test(double x, double y) const;

    void toggle_schema(const std::string& schema);
    void toggle_table(const TableRef& table);
    /// Opens a schema's table list; nothing changes when it is already open.
    void expand_schema(const std::string& schema);
    /// Marks a table selected in the tree (the session is told separately).
    void select(const TableRef& table) { m_selected = table; }

    /// Scrolls by trunc(-3 x lines) rows, clamped to the rows that can still come into view.
    void scroll_by_lines(double lines);
    /// A pixel delta counts 24 px as one line.
    void scroll_by_pixels(double pixels) { scroll_by_lines(pixels / 24.0); }

    /// How many whole rows fit below the header.
    std::size_t visible_rows() const;

    bool is_schema_open(const std::string& schema) const { return m_open_schemas.count(schema) != 0; }
    bool is_table_open(const TableRef& table) const { return m_open_tables.count(table) != 0; }
    const std::optional<TableRef>& selected() const { return m_selected; }
    const std::vector<SchemaTreeRow>& rows() const { return m_rows; }
    std::size_t scroll_offset() const { return m_scroll_offset; }
    double row_height() const { return m_row_height; }
    double header_height() const { return m_header_height; }

    /// The x offset (from the area's left edge) left of which a table row toggles instead of opening.
    static constexpr double table_toggle_width = 30.8;

private:
    std::vector<SchemaTreeRow> m_rows;
    std::set<std::string> m_open_schemas;
    std::set<TableRef> m_open_tables;
    std::optional<TableRef> m_selected;
    Rect m_area;
    std::size_t m_scroll_offset = 0;
    double m_row_height = 24;
    double m_header_height = 26;
};

} // namespace db_client
