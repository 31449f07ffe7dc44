#pragma once

// The Structure tab: the selected table's definition as read from the catalog, as three stacked
// read-only tables under a title ("tracks   (9 columns, 250 rows)"): COLUMNS (name, type with its
// type-class badge, null rule, key mark, default), KEYS (the primary-key columns, then the foreign
// keys) and INDEXES (name, uniqueness, columns). KEYS and INDEXES appear only when the table has any.
//
// The rows come from `structure_sections`, a plain function of the catalog record, so what the view
// says can be checked without drawing it. A table with more rows than the panel holds is clipped to
// the panel, scrolls vertically with the wheel and shows a thin bar along its right edge; only the rows
// inside the panel are shaped.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <vorn_ui/a11y.h>
#include <vorn_ui/geometry.h>
#include <vorn_ui/scene.h>
#include <vorn_ui/text.h>
#include <vorn_ui/widget.h>

#include "model/schema_catalog.h"
#include "session/session.h"
#include "view_models/workspace_layout.h"

namespace db_client {

/// The colour role of a cell text.
enum class StructureTone : std::uint8_t { Primary, Muted, Danger, Caution, Positive };

/// One cell of a structure row.
struct StructureCell {
    std::string text;
    StructureTone tone = StructureTone::Primary;

    friend bool operator==(const StructureCell&, const StructureCell&) = default;
};

/// One row of a section: a cell per column, and for a COLUMNS row the type class whose badge sits
/// in front of the type.
struct StructureRow {
    std::vector<StructureCell> cells;
    std::optional<TypeClass> badge;

    friend bool operator==(const StructureRow&, const StructureRow&) = default;
};

/// A column of a section's table: its caption and where it starts, measured from the panel's left.
struct StructureColumn {
    std::string caption;
    double offset = 0;

    friend bool operator==(const StructureColumn&, const StructureColumn&) = default;
};

/// One section: its label ("COLUMNS", "KEYS", "INDEXES"), its columns and its rows.
struct StructureSection {
    std::string label;
    std::vector<StructureColumn> columns;
    std::vector<StructureRow> rows;

    friend bool operator==(const StructureSection&, const StructureSection&) = default;
};

/// "{name}   ({n} columns)", with ", {m} rows" inside the parentheses when the row count is known.
std::string structure_title(const TableInfo& table);

/// The sections the view shows for a table, in order: COLUMNS always; KEYS when the table has a
/// primary-key column or a foreign key (the primary-key columns in column order, then the foreign keys
/// in catalog order); INDEXES when it has an index.
std::vector<StructureSection> structure_sections(const TableInfo& table);

/// The view's heights, from the measured line heights of "Ag" at the sizes the view draws.
struct StructureMetrics {
    double row_height = 26;
    double header_height = 28;
    double title_height = 30;
    double label_height = 18;
    /// Space between the end of one section and the next section's label.
    static constexpr double section_gap = 18;

    /// Measures the four heights: row max(l12.5 + 10, 26), header max(l11.5 + 12, 28), title
    /// max(l16 + 10, 30), section label max(l11 + 4, 18).
    static StructureMetrics measure(vorn_ui::TextRenderer& text);

    /// The height of the whole view for these sections: the title and every section with the gaps.
    double content_height(const std::vector<StructureSection>& sections) const;
};

/// The structure panel widget.
class StructurePanel {
public:
    static constexpr const char* widget_id = "db.structure";
    /// Rows the view moves for one wheel line.
    static constexpr double rows_per_wheel_line = 3;

    /// Takes the layout pass's decision: the panel fills the content below the top bar, inset 8 px.
    void layout(const WorkspaceLayout& layout, const LayoutMetrics& metrics);

    /// Draws the selected table's structure, clipped to the panel and moved up by the scroll offset,
    /// or the hint while no table known to the catalog is selected.
    void paint(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const Session& session) const;

    /// True when `point` lies on the panel.
    bool hit(vorn_ui::Point point) const;

    /// Scrolls the view of the selected table by a wheel delta (positive moves towards the top): in
    /// lines of three rows, or in pixels. The offset stays between 0 and the content's overhang below
    /// the panel. False, changing nothing, without a table to show.
    bool scroll(const Session& session, vorn_ui::TextRenderer& text, double delta, bool in_lines);

    /// The scroll offset in pixels for the selected table; 0 after another table was selected.
    double scroll_offset(const Session& session) const;

    const vorn_ui::Rect& rect() const { return m_panel; }

    /// A region node named after the selected table, one group per section holding one label per
    /// row ("track_id" with "Type: INTEGER, Null: NOT NULL, …"); none without a table.
    std::optional<vorn_ui::a11y::AccessNode> access_node(const Session& session) const;

private:
    vorn_ui::Rect m_panel;
    /// The offset and the table it was scrolled for; a newly selected table starts at the top.
    double m_scroll = 0;
    std::optional<TableKey> m_scrolled_table;
};

} // namespace db_client
