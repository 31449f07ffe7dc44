#pragma once

// The part of the sidebar below the connection list: the active connection's schema tree. A "SCHEMA"
// header, then one row per schema (open mark, name, number of tables), per table or view of an open
// schema (open mark, glyph, name, row count) and per column of an open table (type badge and label).
// Only the rows in view are drawn. Names are cut with an ellipsis before they reach the numbers at the
// right. The selected table's band is filled with the selection colour, the row under the pointer with
// the hover overlay, and while the tree has keyboard focus its highlighted row carries a focus ring.
//
// The rows, the metrics and the scroll position live in the headless `SchemaTreeState`; this widget
// prepares that state each layout pass (`prepare_schema_tree`), paints it and describes it for
// accessibility. What a press, a key or the wheel does is decided by the tree state and its owner.

#include <optional>
#include <string>

#include <vorn_ui/a11y.h>
#include <vorn_ui/geometry.h>
#include <vorn_ui/scene.h>
#include <vorn_ui/text.h>
#include <vorn_ui/widget.h>

#include "base/geometry.h"
#include "model/schema_catalog.h"
#include "view_models/schema_tree.h"

namespace db_client {

/// The semantic action id of a schema row: "db.schema:" and the schema's name.
std::string schema_node_id(const std::string& schema);
/// The semantic action id of a table row: "db.table:", the schema's name, a NUL character and the
/// table's name.
std::string table_node_id(const TableRef& table);

/// Distances of the tree's drawing from the area's left edge, in logical pixels.
struct SchemaTreeMetrics {
    static constexpr double header_text_x = 14;
    static constexpr double schema_mark_x = 8;
    static constexpr double schema_name_x = 24;
    static constexpr double schema_count_inset = 12;
    static constexpr double band_inset = 4;
    static constexpr double table_mark_x = 18;
    static constexpr double table_glyph_x = 32;
    static constexpr double table_name_x = 50;
    static constexpr double table_name_reserve = 68;
    static constexpr double table_count_inset = 14;
    static constexpr double badge_x = 34;
    static constexpr double column_label_x = 58;
    static constexpr double column_label_reserve = 94;
    static constexpr double minimum_text_width = 24;
    /// Space kept between an elided name and the number right of it.
    static constexpr double count_gap = 6;
    static constexpr double band_radius = 6;
    static constexpr double focus_ring_width = 1.5;
};

/// The per-frame work of the tree before it is drawn or hit: the row and header heights from the
/// measured line heights of "Ag" at 12.5 px and 10 px, the area from the layout pass, and the rows
/// rebuilt from `catalog`.
void prepare_schema_tree(
    SchemaTreeState& tree, const SchemaCatalog& catalog, const Rect& area, vorn_ui::TextRenderer& text);

/// The schema tree panel widget.
class SchemaTreePanel {
public:
    static constexpr const char* widget_id = "db.schema-tree";

    /// Takes the layout pass's decision: the area below the connection list.
    void layout(const Rect& area);

    /// Draws the header and the rows of `tree` in view within the panel's rectangle.
    void paint(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const SchemaTreeState& tree) const;

    /// True when `point` lies in the panel's rectangle.
    bool hit(vorn_ui::Point point) const;

    const vorn_ui::Rect& rect() const { return m_area; }

    /// The tree's node "db.schema-tree" ("Schema"): a node per schema of the catalog (expanded when
    /// open) holding a node per table or view ("Table" or "View"; selected when it is the tree's
    /// selected table; expanded when its columns are listed). Rows in view carry their bounds, the
    /// highlighted one is focused while the tree has focus. Each node id is its semantic action id.
    std::optional<vorn_ui::a11y::AccessNode> access_node(
        const SchemaTreeState& tree, const SchemaCatalog& catalog) const;

private:
    vorn_ui::Rect m_area;
};

} // namespace db_client
