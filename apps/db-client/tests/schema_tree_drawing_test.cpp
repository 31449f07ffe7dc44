// The schema tree drawn into an image with the real text renderer: long names cut before the numbers at
// the right, the selection and hover fills, the type badges of column rows, only the rows in view, and
// the focus ring on the highlighted row.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <dbc_test/pinned_fonts.h>
#include <gtest/gtest.h>

#include <vorn_ui/canvas.h>
#include <vorn_ui/text.h>
#include <vorn_ui/theme.h>

#include "screenshot_image.h"
#include "widgets/schema_tree_panel.h"
#include "widgets/type_badge.h"

namespace db_client {
namespace {

using testing::composite;
using testing::distance;
using vorn_ui::Color;

// Long enough that at each width the cut test uses, the name cannot fit before the nine-digit
// count; that test asserts this before probing any pixels.
constexpr const char* long_name = "customer_invoice_line_items_archive_partitioned_by_quarter";
constexpr std::int64_t long_count = 123456789;

// Builds one catalog entry; `rows` is left empty for the view, and `columns` defaults to none, so
// only albums has column rows to open.
TableInfo table(const char* name, std::optional<std::int64_t> rows, std::vector<ColumnInfo> columns = {})
{
    TableInfo info;
    info.name = name;
    info.row_count = rows;
    info.columns = std::move(columns);
    return info;
}

// main: albums (a column of each of five classes), the long-named table, artists, a view; "other".
SchemaCatalog catalog()
{
    // Albums gets one column per type class the badge test checks: INTEGER, TEXT, REAL, BOOLEAN
    // and TIMESTAMP.
    SchemaCatalog catalog;
    append_to_schema(catalog, "main",
        table("albums", 8,
            {make_column("album_id", "INTEGER", std::nullopt, false, true),
                make_column("title", "TEXT", std::nullopt, true, false),
                make_column("rating", "REAL", std::nullopt, false, false),
                make_column("in_stock", "BOOLEAN", std::nullopt, false, false),
                make_column("released", "TIMESTAMP", std::nullopt, false, false)}));
    append_to_schema(catalog, "main", table(long_name, long_count));
    append_to_schema(catalog, "main", table("artists", 5));
    // A view has no row count, so its row is drawn without a number at the right.
    TableInfo view = table("track_catalog", std::nullopt);
    view.is_view = true;
    append_to_schema(catalog, "main", view);
    // A second schema, so the tree holds more than one schema row.
    append_to_schema(catalog, "other", table("x", 1));
    return catalog;
}

// One tree panel of a given size drawn on the sidebar's ground.
class TreeCanvas {
public:
    // The area starts at the origin, so tree coordinates and canvas pixel coordinates are the same
    // and the probes below can pass tree positions straight to `pixel`.
    explicit TreeCanvas(double width = 268, double height = 400)
        : area {0, 0, width, height}
    { }

    // Prepares the tree from the catalog, lays out the panel, then paints onto a new canvas
    // cleared to the sidebar ground. A test may change the tree and call this again, and each call
    // replaces the previous image. The `ASSERT_TRUE` here leaves only this function, not the
    // calling test.
    void draw()
    {
        prepare_schema_tree(tree, data, area, text);
        panel.layout(area);
        auto created = vorn_ui::Canvas::create(vorn_ui::Size {area.width(), area.height()}, 1.0);
        ASSERT_TRUE(created.has_value());
        canvas.emplace(std::move(*created));
        canvas->clear(ground());
        vorn_ui::PaintContext ctx {text, theme, 1.0, 0.0};
        panel.paint(canvas->scene(), ctx, tree);
        // Painting must leave the scene's depth back at zero once the panel has drawn.
        EXPECT_EQ(canvas->scene().depth(), 0U);
    }

    Color ground() const { return theme.colors.panel_ground; }
    Color pixel(double x, double y) { return canvas->pixel(static_cast<int>(x), static_cast<int>(y)); }
    // Top of a row counted from the first row in view. For example, with a scroll offset of 3, row
    // 3 starts right under the header and row 4 starts one row height lower.
    double row_top(std::size_t index) const
    {
        return area.y0 + tree.header_height()
            + static_cast<double>(index - tree.scroll_offset()) * tree.row_height();
    }
    double row_centre(std::size_t index) const { return row_top(index) + tree.row_height() / 2.0; }
    // A linear search over the prepared rows. On a miss it records a failure and returns row 0, so
    // the test goes on and reports any further mismatches.
    std::size_t row_of(const SchemaTreeItem& item) const
    {
        for (std::size_t i = 0; i < tree.rows().size(); ++i) {
            if (schema_tree_item(tree.rows()[i]) == item) {
                return i;
            }
        }
        ADD_FAILURE() << "no row for " << item.table;
        return 0;
    }
    // True when some pixel in the rectangle differs clearly from the ground: something was drawn.
    bool has_ink(double x0, double y0, double x1, double y1)
    {
        // The rectangle is half-open with integer bounds. Its right and bottom edges are not
        // probed, and a distance above 24 counts as ink so that faint anti-aliasing is not
        // mistaken for drawing.
        for (int y = static_cast<int>(y0); y < static_cast<int>(y1); ++y) {
            for (int x = static_cast<int>(x0); x < static_cast<int>(x1); ++x) {
                if (distance(canvas->pixel(x, y), ground()) > 24) {
                    return true;
                }
            }
        }
        return false;
    }

    Rect area;
    // Each canvas holds its own copy of the catalog and a fresh tree state, so the cases within a
    // test do not share selection, hover or scrolling.
    SchemaCatalog data = catalog();
    vorn_ui::TextRenderer text;
    vorn_ui::Theme theme = vorn_ui::Theme::default_theme();
    SchemaTreeState tree;
    SchemaTreePanel panel;
    std::optional<vorn_ui::Canvas> canvas;
};

SchemaTreeItem table_item(const char* table)
{
    return {SchemaTreeItem::Kind::Table, "main", table, {}};
}

// At each width, `count_left` is the width minus the count's right inset minus the measured width
// of the nine-digit count at 10.5. The name is drawn from `table_name_x` at 12.5.
TEST(SchemaTreeDrawing, LongNamesAreCutBeforeTheRowCounts)
{
    // The name would run on past the count at every width; between the cut name and the count stays a
    // clear gap, and both are drawn.
    for (const double width : {268.0, 200.0, 150.0}) {
        SCOPED_TRACE(width);
        TreeCanvas c(width);
        c.draw();
        const std::size_t row = c.row_of(table_item(long_name));
        const double count_left = width - SchemaTreeMetrics::table_count_inset
            - c.text.measure(std::to_string(long_count), vorn_ui::TextStyle {10.5}).width;
        const double name_x = SchemaTreeMetrics::table_name_x;
        ASSERT_GT(c.text.measure(long_name, vorn_ui::TextStyle {12.5}).width, count_left - name_x)
            << "the name does not fit, so it must be cut";
        const double top = c.row_top(row);
        const double bottom = top + c.tree.row_height();
        // The gap strip, kept one pixel in from each side, must be empty. The ink checks then
        // confirm the cut name sits left of the gap and the count sits right of it.
        EXPECT_FALSE(c.has_ink(count_left - SchemaTreeMetrics::count_gap + 1, top, count_left - 1, bottom))
            << "nothing of the name reaches the count";
        EXPECT_TRUE(c.has_ink(name_x, top, count_left - SchemaTreeMetrics::count_gap, bottom)) << "the name";
        EXPECT_TRUE(c.has_ink(count_left, top, width - SchemaTreeMetrics::table_count_inset, bottom))
            << "the count";
        EXPECT_FALSE(c.has_ink(width - SchemaTreeMetrics::table_count_inset + 1, top, width, bottom))
            << "the count ends 14 px from the right";
    }
}

TEST(SchemaTreeDrawing, SelectedAndHoveredRowsAreFilled)
{
    const auto& colors = vorn_ui::Theme::default_theme().colors;
    struct Case {
        const char* name;
        std::optional<TableRef> selected;
        SchemaTreeItem hovered;
        SchemaTreeItem probed;
        Color over;
    };
    const SchemaTreeItem main_schema {SchemaTreeItem::Kind::Schema, "main", {}, {}};
    const SchemaTreeItem title {SchemaTreeItem::Kind::Column, "main", "albums", "title"};
    // Fully transparent, so blending it over the ground leaves the ground colour: no fill
    // expected.
    const Color none = Color {0, 0, 0, 0};
    const Case cases[] = {
        {"selected table", TableRef {"main", "artists"}, main_schema, table_item("artists"),
            colors.selection()},
        {"hovered table", std::nullopt, table_item("artists"), table_item("artists"), colors.hover_overlay()},
        {"selected and hovered keeps the selection", TableRef {"main", "artists"}, table_item("artists"),
            table_item("artists"), colors.selection()},
        {"hovered column", std::nullopt, title, title, colors.hover_overlay()},
        {"a table neither selected nor hovered", TableRef {"main", "artists"}, title, table_item("albums"),
            none},
        {"a hovered schema row has no fill", std::nullopt, main_schema, main_schema, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TreeCanvas canvas;
        // Opens albums so its column rows, such as `title`, exist for hovering and probing.
        canvas.tree.toggle_table({"main", "albums"});
        if (c.selected) {
            canvas.tree.select(*c.selected);
        }
        // The tree is prepared before hovering, because `row_of` and `row_centre` need its rows
        // and heights. `draw` prepares it again with the hover point in place.
        prepare_schema_tree(canvas.tree, canvas.data, canvas.area, canvas.text);
        // Hover is given as a point 120 px in, at the vertical centre of the hovered row.
        canvas.tree.set_hover_point(std::pair {120.0, canvas.row_centre(canvas.row_of(c.hovered))});
        canvas.draw();
        const double y = canvas.row_centre(canvas.row_of(c.probed));
        // Left of every mark and glyph (the first at 8 px), inside the band (which starts 4 px in).
        EXPECT_LE(
            distance(canvas.pixel(SchemaTreeMetrics::band_inset + 2, y), composite(canvas.ground(), c.over)),
            1);
        EXPECT_LE(distance(canvas.pixel(2, y), canvas.ground()), 1) << "the band keeps 4 px from the edge";
    }
}

TEST(SchemaTreeDrawing, ColumnRowsCarryTheBadgeOfTheirTypeClass)
{
    TreeCanvas c;
    c.tree.toggle_table({"main", "albums"});
    c.draw();
    struct Case {
        const char* column;
        TypeClass type_class;
    };
    const Case cases[] = {
        {"album_id", TypeClass::Integer},
        {"title", TypeClass::Text},
        {"rating", TypeClass::Real},
        {"in_stock", TypeClass::Boolean},
        {"released", TypeClass::DateTime},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.column);
        const std::size_t row = c.row_of({SchemaTreeItem::Kind::Column, "main", "albums", k.column});
        // The type class is checked in the tree's row data first, so a wrong classification fails
        // here rather than showing up as a colour mismatch.
        ASSERT_EQ(std::get<ColumnRow>(c.tree.rows()[row]).type_class, k.type_class);
        const double top = c.row_top(row);
        // The expected badge rectangle for this row's vertical span. The probe is 2 px inside its
        // left edge at mid-height.
        const vorn_ui::Rect badge
            = type_badge_rect(c.theme, SchemaTreeMetrics::badge_x, top, top + c.tree.row_height());
        EXPECT_LE(
            distance(c.pixel(badge.x0 + 2, badge.center().y), type_class_colour(c.theme, k.type_class)), 1)
            << "badge fill";
        EXPECT_TRUE(c.has_ink(SchemaTreeMetrics::column_label_x, top, c.area.x1, top + c.tree.row_height()))
            << "the label beside the badge";
    }
}

TEST(SchemaTreeDrawing, OnlyRowsInViewAreDrawn)
{
    // Three and a half rows fit below the header: the fourth row (a selected table) is not drawn into
    // the half row left over, until scrolling brings it into view.
    TreeCanvas c;
    // Prepared first so the header and row heights are known before the area is cut down to three
    // and a half rows.
    prepare_schema_tree(c.tree, c.data, c.area, c.text);
    c.area.y1 = c.tree.header_height() + c.tree.row_height() * 3.5;
    c.tree.select({"main", "artists"});
    c.draw();
    ASSERT_EQ(c.tree.visible_rows(), 3U);
    const std::size_t artists = c.row_of(table_item("artists"));
    // With main open and albums closed, the rows are the main schema, albums, the long-named
    // table, then artists at row 3.
    ASSERT_EQ(artists, 3U);
    const double probe_x = SchemaTreeMetrics::band_inset + 4;
    // Probed 4 px into the half row, where a selection band would show if the partial row were
    // painted.
    EXPECT_LE(distance(c.pixel(probe_x, c.row_top(artists) + 4), c.ground()), 1)
        << "the partial row is empty";
    EXPECT_FALSE(c.has_ink(0, c.row_top(artists), c.area.x1, c.area.y1));
    EXPECT_TRUE(c.has_ink(SchemaTreeMetrics::header_text_x, 0, 80, c.tree.header_height())) << "SCHEMA";

    // The offset must come out at 3, the largest offset that still leaves three of the six rows in
    // view. Artists, row 3, then sits directly under the header.
    c.tree.scroll_by_lines(-1);
    ASSERT_EQ(c.tree.scroll_offset(), 3U) << "six rows, three in view";
    c.draw();
    EXPECT_LE(
        distance(c.pixel(probe_x, c.row_centre(artists)), composite(c.ground(), c.theme.colors.selection())),
        1);
}

TEST(SchemaTreeDrawing, TheFocusRingMarksTheHighlightedRowWhileFocused)
{
    TreeCanvas c;
    prepare_schema_tree(c.tree, c.data, c.area, c.text);
    c.tree.highlight_row(c.row_of(table_item("artists")));
    // 0.75 px below the row's top lands in the first pixel row of the band, where the ring runs;
    // the middle of the width keeps the probe clear of any text.
    const double ring_y = c.row_top(c.row_of(table_item("artists"))) + 0.75;
    const double ring_x = c.area.x1 / 2.0;

    c.draw();
    EXPECT_LE(distance(c.pixel(ring_x, ring_y), c.ground()), 1) << "no ring without focus";

    c.tree.set_focused(true);
    c.draw();
    const Color ring = c.pixel(ring_x, ring_y);
    // Compared only relatively, because the ring's pixel may be blended with the ground rather
    // than being pure focus colour.
    EXPECT_LT(distance(ring, c.theme.colors.focus), distance(ring, c.ground()))
        << "ring along the band's top";
    const double other_y = c.row_top(c.row_of(table_item("albums"))) + 0.75;
    EXPECT_LE(distance(c.pixel(ring_x, other_y), c.ground()), 1) << "other rows have none";
}

} // namespace
} // namespace db_client
