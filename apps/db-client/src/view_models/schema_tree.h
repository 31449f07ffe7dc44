#pragma once

// State of the sidebar's schema tree: which schemas and tables are expanded, which table is selected,
// the scroll offset, and the flat list of rows rebuilt from the catalog on every frame. Drawing lives
// with the views; this file holds the behaviour, so it can be tested without a window.
//
// Keyboard: while the tree has focus one row is highlighted. The highlight names a schema, a table or a
// column, not a position, so it stays on the same thing when rows above it open or close or the catalog
// is reloaded; when its row disappears it falls back to the row's table, then its schema, else it is
// dropped. The keys act on the rows as they are after the last change:
//
//   | key        | schema row                      | table row                          | column row      |
//   |------------|---------------------------------|------------------------------------|-----------------|
//   | Up / Down  | previous / next row             | same                               | same            |
//   | Right      | open, or (open) first table     | open columns, or (open) first one  | nothing         |
//   | Left       | close (when open)               | close, or (closed) its schema      | its table       |
//   | Enter      | toggle, as a press does         | open the table, as a press does    | open its table  |
//   | Home / End | first / last row                | same                               | same            |
//   | PageUp/Dn  | a page (the visible rows) back / forward                                               |
//
// The first key while nothing is highlighted only places the highlight (on the selected table when it
// is in view, else on the first row in view). Every key leaves the highlighted row scrolled into view.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/geometry.h"
#include "model/schema_catalog.h"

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
    /// The column's own name (the row's identity within its table).
    std::string column;
    friend bool operator==(const ColumnRow&, const ColumnRow&) = default;
};

using SchemaTreeRow = std::variant<SchemaRow, TableRow, ColumnRow>;

/// What a row shows, independent of where it sits: a schema, a table or a column of a table.
struct SchemaTreeItem {
    enum class Kind : std::uint8_t { Schema, Table, Column };
    Kind kind = Kind::Schema;
    std::string schema;
    /// Empty for a schema.
    std::string table;
    /// Empty unless a column.
    std::string column;

    friend bool operator==(const SchemaTreeItem&, const SchemaTreeItem&) = default;
};

/// The item a row shows.
SchemaTreeItem schema_tree_item(const SchemaTreeRow& row);

/// The keys the tree answers while it has focus.
enum class TreeKey : std::uint8_t { Up, Down, Left, Right, Home, End, PageUp, PageDown, Enter };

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
    /// The index of the row under a point, or nothing (outside the area, on the header, below the
    /// last row).
    std::optional<std::size_t> row_at(double x, double y) const;

    /// The last pointer position over the window; none once the pointer left it.
    void set_hover_point(std::optional<std::pair<double, double>> point) { m_hover_point = point; }
    /// The row under the hover point, if any.
    std::optional<std::size_t> hovered_row() const;

    void toggle_schema(const std::string& schema);
    void toggle_table(const TableRef& table);
    /// Opens a schema's table list; nothing changes when it is already open.
    void expand_schema(const std::string& schema);
    /// Marks a table selected in the tree (the session is told separately).
    void select(const TableRef& table) { m_selected = table; }

    /// Scrolls by trunc(-3 x lines) rows, clamped to the rows that can still come into view. The
    /// fraction of a row left over is kept for the next call, so the small steps of a touchpad add up
    /// instead of being lost; it is dropped when the scroll hits either end.
    void scroll_by_lines(double lines);
    /// A pixel delta counts 24 px as one line.
    void scroll_by_pixels(double pixels) { scroll_by_lines(pixels / 24.0); }

    /// How many whole rows fit below the header.
    std::size_t visible_rows() const;

    /// Gives or takes keyboard focus. Gaining it places the highlight when there is none (see the
    /// table at the top of this file); losing it keeps the highlight for the next time.
    void set_focused(bool focused);
    bool focused() const { return m_focused; }
    /// Highlights the row at `index` (nothing past the last row) and scrolls it into view.
    void highlight_row(std::size_t index);
    /// The highlighted item, and its row in the current rows.
    const std::optional<SchemaTreeItem>& highlighted() const { return m_highlight; }
    std::optional<std::size_t> highlighted_row() const { return m_highlight_row; }

    /// A key while the tree has focus: rebuilds the rows from `catalog` first, then moves the highlight,
    /// opens or closes as the table at the top of this file says. Returns what Enter asks for (the
    /// same target a press on that row's name gives); nothing for the other keys.
    std::optional<SchemaTreeTarget> press_key(TreeKey key, const SchemaCatalog& catalog);

    bool is_schema_open(const std::string& schema) const { return m_open_schemas.count(schema) != 0; }
    bool is_table_open(const TableRef& table) const { return m_open_tables.count(table) != 0; }
    const std::optional<TableRef>& selected() const { return m_selected; }
    const std::vector<SchemaTreeRow>& rows() const { return m_rows; }
    /// The number at the right of each row, in step with `rows()`: a schema's number of tables, a
    /// table's row count when the catalog knows it; none for views without a count and for columns.
    const std::vector<std::optional<std::int64_t>>& row_counts() const { return m_row_counts; }
    std::size_t scroll_offset() const { return m_scroll_offset; }
    double row_height() const { return m_row_height; }
    double header_height() const { return m_header_height; }

    /// The x offset (from the area's left edge) left of which a table row toggles instead of opening.
    static constexpr double table_toggle_width = 30.8;

private:
    // Finds the highlighted item among the rows, falling back to its table, then its schema.
    void resolve_highlight();
    void scroll_into_view(std::size_t index);
    // Where the first key or a gain of focus puts the highlight: none when there are no rows.
    std::optional<std::size_t> start_row() const;
    // The row of a table or schema above `index` (its parent); `index` itself when there is none.
    std::size_t parent_row(std::size_t index) const;

    std::vector<SchemaTreeRow> m_rows;
    std::vector<std::optional<std::int64_t>> m_row_counts;
    std::set<std::string> m_open_schemas;
    std::set<TableRef> m_open_tables;
    std::optional<TableRef> m_selected;
    Rect m_area;
    std::size_t m_scroll_offset = 0;
    double m_scroll_remainder = 0;
    std::optional<std::pair<double, double>> m_hover_point;
    bool m_focused = false;
    std::optional<SchemaTreeItem> m_highlight;
    std::optional<std::size_t> m_highlight_row;
    double m_row_height = 24;
    double m_header_height = 26;
};

} // namespace db_client
