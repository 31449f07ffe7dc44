/*
 * Paints the schema tree kept in `SchemaTreeState` and builds its accessibility tree; the widget
 * itself holds only its area. `prepare_schema_tree` sets the state's metrics and area and rebuilds
 * its rows from the catalog before painting or hit-testing. `paint` then draws the rows in view
 * from the scroll offset, each by the kind of its variant: schema, table or column. `access_node`
 * walks the catalog rather than the rows, and pairs each shown item with the row at a running
 * cursor to give it bounds and focus.
 */
#include "widgets/schema_tree_panel.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>

#include "widgets/paint_helpers.h"
#include "widgets/type_badge.h"

namespace db_client {

namespace {

using M = SchemaTreeMetrics;
using vorn_ui::Color;
using vorn_ui::Point;
using vorn_ui::TextStyle;

const TextStyle header_style {10.0, vorn_ui::FontWeight::Semibold};
const TextStyle schema_mark_style {11.0};
const TextStyle schema_name_style {12.5, vorn_ui::FontWeight::Medium};
const TextStyle schema_count_style {11.0};
const TextStyle table_mark_style {10.0};
const TextStyle table_glyph_style {12.0};
const TextStyle table_name_style {12.5};
const TextStyle table_count_style {10.5};
const TextStyle column_label_style {11.5};

// One row of the tree as drawn: its band and what the tree knows about it.
struct RowBand {
    // The band's top edge in scene coordinates; `bottom` is the top plus one row height, and text
    // is centred between the two.
    double top;
    double bottom;
};

// Centres the label vertically in the band at `x`, with no width limit and no elision.
void draw_in_band(vorn_ui::Scene& scene, vorn_ui::TextRenderer& text, std::string_view label,
    const TextStyle& style, double x, const RowBand& band, Color color)
{
    draw_centred_text(scene, text, label, style, x, band.top, band.bottom, color);
}

// Draws `label` cut with an ellipsis to `width` (nothing when not even the ellipsis has room).
void draw_elided_in_band(vorn_ui::Scene& scene, vorn_ui::TextRenderer& text, std::string_view label,
    const TextStyle& style, double x, double width, const RowBand& band, Color color)
{
    // The width drops to zero or below when a count's left edge reaches the name's start; the
    // layout is skipped then and nothing is drawn.
    if (width <= 0) {
        return;
    }
    const auto layout = text.layout(label, style, width, vorn_ui::TextWrap::Elide);
    // Centring: top plus half the slack, so a 20 px band with 14 px of text puts the text 3 px
    // below the top.
    text.draw_layout(scene, *layout,
        Point {x, band.top + (band.bottom - band.top - layout->metrics().height) / 2.0}, color);
}

// Draws a number right-aligned at `right`; returns the left edge of its text.
double draw_count(vorn_ui::Scene& scene, vorn_ui::TextRenderer& text, std::int64_t count,
    const TextStyle& style, double right, const RowBand& band, Color color)
{
    // `{}` formats the count as a plain decimal with no digit grouping, so 12345 reads "12345".
    const std::string label = fmt::format("{}", count);
    const auto layout = text.layout(label, style);
    // Right alignment: with right 286 and a measured width of 22 the text starts at 264. Callers
    // subtract `count_gap` from this edge to bound the name beside it.
    const double left = right - layout->metrics().width;
    text.draw_layout(scene, *layout,
        Point {left, band.top + (band.bottom - band.top - layout->metrics().height) / 2.0}, color);
    return left;
}

} // namespace

std::string schema_node_id(const std::string& schema)
{
    return "db.schema:" + schema;
}

std::string table_node_id(const TableRef& table)
{
    std::string id = "db.table:" + table.schema;
    // The separator goes in with `push_back` because appending the literal "\0" would add nothing;
    // the NUL byte marks where the schema name ends and the table name begins.
    id.push_back('\0');
    id += table.table;
    return id;
}

void prepare_schema_tree(
    SchemaTreeState& tree, const SchemaCatalog& catalog, const Rect& area, vorn_ui::TextRenderer& text)
{
    // The row height is the line height at 12.5 px, the size of the schema and table name styles;
    // the header height is the line height at 10 px, the size of `header_style`.
    tree.set_metrics(text.line_height(TextStyle {12.5}), text.line_height(TextStyle {10.0}));
    tree.set_area(area);
    tree.rebuild(catalog);
}

void SchemaTreePanel::layout(const Rect& area)
{
    m_area = to_ui_rect(area);
}

bool SchemaTreePanel::hit(vorn_ui::Point point) const
{
    // An empty area answers false whatever `contains` would say, so a panel left with no room
    // never takes a point.
    return !m_area.is_empty() && m_area.contains(point);
}

void SchemaTreePanel::paint(
    vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const SchemaTreeState& tree) const
{
    // With an empty area nothing is drawn, not even the header.
    if (m_area.is_empty()) {
        return;
    }
    const auto& theme = ctx.theme;
    const auto& colors = theme.colors;
    auto& text = ctx.text;
    const double x0 = m_area.x0;
    const double x1 = m_area.x1;
    const double width = x1 - x0;
    const double header = tree.header_height();
    const double row_height = tree.row_height();

    draw_in_band(scene, text, "SCHEMA", header_style, x0 + M::header_text_x,
        RowBand {m_area.y0, m_area.y0 + header}, colors.text_muted);

    const auto& rows = tree.rows();
    const auto& counts = tree.row_counts();
    const std::optional<std::size_t> hovered = tree.hovered_row();
    // The focus ring is wanted only while the tree has keyboard focus; otherwise `ring` is empty
    // and the check after each row never matches.
    const std::optional<std::size_t> ring = tree.focused() ? tree.highlighted_row() : std::nullopt;
    const std::size_t visible = tree.visible_rows();
    // Slot k shows row scroll_offset + k. With 30 rows, offset 25 and 10 visible slots, k = 0 to 4
    // draws rows 25 to 29 and k = 5 meets row 30 and stops.
    for (std::size_t k = 0; k < visible; ++k) {
        const std::size_t index = tree.scroll_offset() + k;
        if (index >= rows.size()) {
            break;
        }
        // The y follows the slot, not the row index, so the first row in view sits right under the
        // header.
        const double y = m_area.y0 + header + static_cast<double>(k) * row_height;
        const RowBand band {y, y + row_height};
        // Fills and the focus ring use this rectangle, inset 4 px on both sides, and one radius is
        // shared by both.
        const vorn_ui::Rect band_rect {x0 + M::band_inset, y, x1 - M::band_inset, y + row_height};
        const double radius = corner_radius(band_rect, M::band_radius);
        // `counts` can be shorter than `rows` or hold no value for a row; then no number is drawn
        // and `count` stays 0 unused.
        const bool has_count = index < counts.size() && counts[index].has_value();
        const std::int64_t count = has_count ? *counts[index] : 0;
        const SchemaTreeRow& row = rows[index];

        if (const auto* schema = std::get_if<SchemaRow>(&row)) {
            const bool open = tree.is_schema_open(schema->schema);
            draw_in_band(scene, text, open ? "\u25be" : "\u25b8", schema_mark_style, x0 + M::schema_mark_x,
                band, colors.text_muted);
            // Without a count the name may run to 12 px short of the right edge. With one at x1 =
            // 300 and a 16 px wide number, the number starts at 272 and the name must end by 266.
            double name_right = x1 - M::schema_count_inset;
            if (has_count) {
                name_right = draw_count(scene, text, count, schema_count_style, x1 - M::schema_count_inset,
                                 band, colors.text_muted)
                    - M::count_gap;
            }
            const double name_x = x0 + M::schema_name_x;
            draw_elided_in_band(scene, text, schema->schema, schema_name_style, name_x, name_right - name_x,
                band, colors.text_primary);
        } else if (const auto* table = std::get_if<TableRow>(&row)) {
            // The selection fill takes precedence, so a hovered selected table keeps the selection
            // colour; schema rows get neither fill.
            if (tree.selected() == table->table) {
                scene.fill_rounded_rect(band_rect, radius, colors.selection());
            } else if (hovered == index) {
                scene.fill_rounded_rect(band_rect, radius, colors.hover_overlay());
            }
            const bool open = tree.is_table_open(table->table);
            draw_in_band(scene, text, open ? "\u25be" : "\u25b8", table_mark_style, x0 + M::table_mark_x,
                band, colors.text_muted);
            draw_in_band(scene, text, table->is_view ? "\u25eb" : "\u25a6", table_glyph_style,
                x0 + M::table_glyph_x, band, table->is_view ? colors.info : colors.accent);
            const double name_x = x0 + M::table_name_x;
            // Without a count the name gets the width minus 68, never less than 24; a count can
            // only narrow it. For a width of 240 that is 172, and a count starting at x0 + 200
            // cuts it to 200 − 6 − 50 = 144.
            double name_width = std::max(width - M::table_name_reserve, M::minimum_text_width);
            if (has_count) {
                const double count_left = draw_count(scene, text, count, table_count_style,
                    x1 - M::table_count_inset, band, colors.text_muted);
                // This can go to zero or below when the number reaches the name's start;
                // `draw_elided_in_band` then draws nothing.
                name_width = std::min(name_width, count_left - M::count_gap - name_x);
            }
            draw_elided_in_band(scene, text, table->table.table, table_name_style, name_x, name_width, band,
                colors.text_primary);
        } else {
            // Rows that are neither schema nor table are read as column rows. Columns get the
            // hover fill but never the selection fill.
            const auto& column = std::get<ColumnRow>(row);
            if (hovered == index) {
                scene.fill_rounded_rect(band_rect, radius, colors.hover_overlay());
            }
            const vorn_ui::Rect badge = type_badge_rect(theme, x0 + M::badge_x, y, y + row_height);
            draw_type_badge(scene, text, theme, badge, column.type_class);
            // The label starts at 58 px and keeps 94 px in reserve, with the same 24 px floor as
            // table names.
            draw_elided_in_band(scene, text, column.label, column_label_style, x0 + M::column_label_x,
                std::max(width - M::column_label_reserve, M::minimum_text_width), band, colors.text_primary);
        }

        // The ring is stroked after the row's content, so it lies on top of any fill.
        if (ring == index) {
            // Insetting by half the stroke width keeps the whole 1.5 px line inside the band. The
            // radius shrinks by the same amount, floored at zero, so the ring stays concentric
            // with the fill.
            const double half = M::focus_ring_width / 2.0;
            scene.stroke_rounded_rect(
                band_rect.inset(half, half), std::max(radius - half, 0.0), colors.focus, M::focus_ring_width);
        }
    }
}

std::optional<vorn_ui::a11y::AccessNode> SchemaTreePanel::access_node(
    const SchemaTreeState& tree, const SchemaCatalog& catalog) const
{
    using vorn_ui::a11y::AccessNode;
    using vorn_ui::a11y::ActionKind;
    using vorn_ui::a11y::Role;
    using Kind = SchemaTreeItem::Kind;

    AccessNode node = AccessNode::make(Role::Tree, widget_id, "Schema");
    node.bounds = m_area;
    // The tree node itself is focused only when no row is highlighted; otherwise focus goes to the
    // highlighted row's node through `place`.
    node.focused = tree.focused() && !tree.highlighted_row();

    // The rows follow the catalog's order, so walking both together finds each node's row; a row that
    // does not show the expected item (the catalog changed since the rows were built) gets no bounds.
    const auto& rows = tree.rows();
    // Rows `first` up to but not including `end` are in view; only items placed in that window get
    // bounds.
    const std::size_t first = tree.scroll_offset();
    const std::size_t end = first + tree.visible_rows();
    std::size_t cursor = 0;
    // Each call consumes one row index. A mismatch returns before bounds or focus are set. Rows
    // out of view skip the bounds but can still take focus.
    const auto place = [&](AccessNode& item, const SchemaTreeItem& expected) {
        const std::size_t index = cursor++;
        if (index >= rows.size() || schema_tree_item(rows[index]) != expected) {
            return;
        }
        if (index >= first && index < end) {
            const double y
                = m_area.y0 + tree.header_height() + static_cast<double>(index - first) * tree.row_height();
            item.bounds = vorn_ui::Rect {m_area.x0, y, m_area.x1, y + tree.row_height()};
        }
        item.focused = tree.focused() && tree.highlighted_row() == index;
    };

    // Every schema and every table gets a node even when collapsed, so each keeps its id and
    // actions; `place` is called only for items that have rows.
    for (const SchemaInfo& schema : catalog) {
        AccessNode schema_node = AccessNode::make(Role::TreeItem, schema_node_id(schema.name), schema.name);
        const bool schema_open = tree.is_schema_open(schema.name);
        schema_node.expanded = schema_open;
        schema_node.actions = {ActionKind::Default};
        place(schema_node, SchemaTreeItem {Kind::Schema, schema.name, {}, {}});
        for (const TableInfo& table : schema.tables) {
            const TableRef ref {schema.name, table.name};
            AccessNode table_node = AccessNode::make(Role::TreeItem, table_node_id(ref), table.name);
            table_node.description = table.is_view ? "View" : "Table";
            table_node.selected = tree.selected() == ref;
            const bool table_open = tree.is_table_open(ref);
            table_node.expanded = table_open;
            table_node.actions = {ActionKind::Default, ActionKind::Focus};
            // A closed schema's tables have no rows, so they do not advance the cursor.
            if (schema_open) {
                place(table_node, SchemaTreeItem {Kind::Table, schema.name, table.name, {}});
                if (table_open) {
                    // An open table's columns have rows but no nodes here, so the cursor skips
                    // them. A table at row 4 with 3 listed columns puts the next table at row 8.
                    cursor += table.columns.size();
                }
            }
            schema_node.children.push_back(std::move(table_node));
        }
        node.children.push_back(std::move(schema_node));
    }
    return node;
}

} // namespace db_client
