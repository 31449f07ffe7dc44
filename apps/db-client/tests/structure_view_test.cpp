// The Structure tab's view and the Data tab's page band on their own: the sections' rows a catalog
// record gives (the edge cases of keys, indexes, row counts and views), the view drawn into an image
// and probed region by region, its clipping and wheel scrolling, and the Data tab's caption and page
// buttons over a session whose catalog and pages are handed in as the worker would hand them.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <dbc_test/pinned_fonts.h>
#include <gtest/gtest.h>

#include <vorn_ui/canvas.h>
#include <vorn_ui/text.h>
#include <vorn_ui/theme.h>

#include "screenshot_image.h"
#include "widgets/data_grid_view.h"
#include "widgets/structure_panel.h"
#include "widgets/type_badge.h"

namespace db_client {

// Lets googletest print a StructureCell in failure messages as its quoted text, a slash and the
// tone's number; it sits in db_client so argument-dependent lookup finds it.
void PrintTo(const StructureCell& cell, std::ostream* out)
{
    *out << '"' << cell.text << "\"/" << static_cast<int>(cell.tone);
}

namespace {

using testing::composite;
using testing::distance;
using vorn_ui::Color;
using vorn_ui::Point;
using Tone = StructureTone;

// The em dash that the sections show for an absent value, such as no default or nothing
// referenced.
const std::string dash = "\u2014";

// Builds an expected cell; most cells use the primary tone.
StructureCell cell(std::string text, Tone tone = Tone::Primary)
{
    return StructureCell {std::move(text), tone};
}

// A row count of nullopt means the count is unknown, which drops the rows part of the title.
TableInfo table_of(std::string name, std::vector<ColumnInfo> columns, std::optional<std::int64_t> rows)
{
    TableInfo table;
    table.name = std::move(name);
    table.columns = std::move(columns);
    table.row_count = rows;
    return table;
}

std::vector<std::string> labels_of(const std::vector<StructureSection>& sections)
{
    std::vector<std::string> labels;
    for (const StructureSection& section : sections) {
        labels.push_back(section.label);
    }
    return labels;
}

TEST(StructureSections, WhichSectionsShowAndTheTitle)
{
    // The two flags read, by the expected rows of the next test, as not null and then primary key:
    // here id is NOT NULL but not a key.
    const ColumnInfo id = make_column("id", "INTEGER", std::nullopt, true, false);
    const ColumnInfo name = make_column("name", "TEXT", std::nullopt, false, false);
    TableInfo with_foreign_key = table_of("tracks", {id, name}, 3);
    with_foreign_key.foreign_keys = {{"id", "albums", "album_id"}};
    TableInfo with_index = table_of("tracks", {id, name}, 3);
    with_index.indexes = {{"tracks_name", {"name"}, false}};
    // The view lists name twice and still counts as three columns; its unknown row count leaves
    // the rows part out of the title.
    TableInfo view = table_of("track_catalog", {id, name, name}, std::nullopt);
    view.is_view = true;

    struct Case {
        const char* name;
        TableInfo table;
        std::vector<std::string> sections;
        std::string title;
    };
    // COLUMNS always shows; KEYS appears for a primary or a foreign key, and INDEXES for any
    // index. The title counts columns and rows with no singular form (1 columns, 1 rows), and a
    // zero count still shows.
    const Case cases[] = {
        {"no keys or indexes", table_of("genres", {id, name}, 25), {"COLUMNS"},
            "genres   (2 columns, 25 rows)"},
        {"row count unknown", table_of("genres", {id, name}, std::nullopt), {"COLUMNS"},
            "genres   (2 columns)"},
        {"an empty table counts its rows", table_of("genres", {id}, 0), {"COLUMNS"},
            "genres   (1 columns, 0 rows)"},
        {"a primary key alone",
            table_of("genres", {make_column("id", "INTEGER", std::nullopt, false, true)}, 1),
            {"COLUMNS", "KEYS"}, "genres   (1 columns, 1 rows)"},
        {"a foreign key alone", with_foreign_key, {"COLUMNS", "KEYS"}, "tracks   (2 columns, 3 rows)"},
        {"an index alone", with_index, {"COLUMNS", "INDEXES"}, "tracks   (2 columns, 3 rows)"},
        {"a view", view, {"COLUMNS"}, "track_catalog   (3 columns)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(labels_of(structure_sections(c.table)), c.sections);
        EXPECT_EQ(structure_title(c.table), c.title);
    }
}

TEST(StructureSections, RowsOfATableWithCompositeKeysAndIndexes)
{
    // The primary key is declared (b_code, a_id) but the columns come a_id, name, b_code: the KEYS rows
    // follow the columns.
    TableInfo table = table_of("line_items",
        {make_column("a_id", "INTEGER", std::nullopt, false, true),
            make_column("name", "VARCHAR(40)", std::string("'unnamed'"), true, false),
            make_column("b_code", "TEXT", std::nullopt, true, true),
            make_column("price", "NUMERIC(10,2)", "0", false, false)},
        12);
    // Each foreign key is column, referenced table, referenced column, which gives
    // invoices.invoice_id in the KEYS rows.
    table.foreign_keys = {{"a_id", "invoices", "invoice_id"}, {"b_code", "codes", "code"}};
    // An index is its name, its columns and a unique flag; only the first is unique.
    table.indexes
        = {{"line_items_name", {"name"}, true}, {"line_items_price_code", {"price", "b_code"}, false}};

    const std::vector<StructureSection> sections = structure_sections(table);
    ASSERT_EQ(labels_of(sections), (std::vector<std::string> {"COLUMNS", "KEYS", "INDEXES"}));

    // Pairs each column caption with its x offset in pixels; the drawing test relies on these,
    // with Type at 200 and Null and Key at 360 and 430.
    const auto captions = [](const StructureSection& section) {
        std::vector<std::pair<std::string, double>> out;
        for (const StructureColumn& column : section.columns) {
            out.emplace_back(column.caption, column.offset);
        }
        return out;
    };
    using Captions = std::vector<std::pair<std::string, double>>;
    EXPECT_EQ(captions(sections[0]),
        (Captions {{"Name", 0}, {"Type", 200}, {"Null", 360}, {"Key", 430}, {"Default", 510}}));
    EXPECT_EQ(captions(sections[1]), (Captions {{"Constraint", 0}, {"Column", 220}, {"References", 360}}));
    EXPECT_EQ(captions(sections[2]), (Captions {{"Index", 0}, {"Unique", 240}, {"Columns", 330}}));

    // A Null cell is NOT NULL in the danger tone or nullable in the muted tone. A Key cell is PK
    // in the caution tone or empty. A missing default shows the muted dash. The second member is
    // the type class, whose colour the badge takes.
    const std::vector<StructureRow> columns = {
        {{cell("a_id"), cell("INTEGER"), cell("nullable", Tone::Muted), cell("PK", Tone::Caution),
             cell(dash, Tone::Muted)},
            TypeClass::Integer},
        {{cell("name"), cell("VARCHAR(40)"), cell("NOT NULL", Tone::Danger), cell(""), cell("'unnamed'")},
            TypeClass::Text},
        {{cell("b_code"), cell("TEXT"), cell("NOT NULL", Tone::Danger), cell("PK", Tone::Caution),
             cell(dash, Tone::Muted)},
            TypeClass::Text},
        {{cell("price"), cell("NUMERIC(10,2)"), cell("nullable", Tone::Muted), cell(""), cell("0")},
            TypeClass::Numeric},
    };
    EXPECT_EQ(sections[0].rows, columns);

    // Primary key rows follow the column order, a_id before b_code, and foreign keys follow in
    // declared order. A primary key references nothing, hence the muted dash, and key rows carry
    // no type class.
    const std::vector<StructureRow> keys = {
        {{cell("PRIMARY KEY"), cell("a_id"), cell(dash, Tone::Muted)}, std::nullopt},
        {{cell("PRIMARY KEY"), cell("b_code"), cell(dash, Tone::Muted)}, std::nullopt},
        {{cell("FOREIGN KEY"), cell("a_id"), cell("invoices.invoice_id")}, std::nullopt},
        {{cell("FOREIGN KEY"), cell("b_code"), cell("codes.code")}, std::nullopt},
    };
    EXPECT_EQ(sections[1].rows, keys);

    // A unique index says UNIQUE in the positive tone, others show the muted dash; an index's
    // columns are joined with a comma and a space in declared order.
    const std::vector<StructureRow> indexes = {
        {{cell("line_items_name"), cell("UNIQUE", Tone::Positive), cell("name", Tone::Muted)}, std::nullopt},
        {{cell("line_items_price_code"), cell(dash, Tone::Muted), cell("price, b_code", Tone::Muted)},
            std::nullopt},
    };
    EXPECT_EQ(sections[2].rows, indexes);

    // A key column says "PK" and nothing like the tree's not-null dot.
    for (const StructureSection& section : sections) {
        for (const StructureRow& row : section.rows) {
            for (const StructureCell& c : row.cells) {
                EXPECT_EQ(c.text.find("\u00b7"), std::string::npos) << c.text;
            }
        }
    }
}

// A session whose catalog arrives as the worker's connect reply would bring it, with a table selected.
// Nothing is connected: the page requests the selection sends are never answered here.
class CatalogSession {
public:
    // The record is synced before the Connected reply is applied, so the reply's id names a
    // connection the session already holds; the reply carries the name, the catalog and that id.
    explicit CatalogSession(SchemaCatalog catalog)
    {
        auto created = Session::create();
        EXPECT_TRUE(created.has_value());
        session.emplace(std::move(*created));
        ConnectionRecord record;
        record.id = Uuid::generate_v4();
        record.name = "Fixture";
        record.engine = EngineKind::PostgreSQL;
        record.host = "127.0.0.1";
        session->sync_connections({record});
        session->apply_reply(worker_reply::Connected {"Fixture", std::move(catalog), record.id});
    }

    // Reads the id back from the session; only one record was synced, so front() is it.
    Uuid connection_id() const { return session->connections().front().id; }

    // Hands in a page of the selected table as the worker's reply would.
    void deliver_page(std::uint64_t offset, std::size_t rows, std::int64_t first_value = 1)
    {
        QueryResult page;
        page.columns = {"n", "label"};
        page.returned_rows = true;
        for (std::size_t r = 0; r < rows; ++r) {
            // Values run first_value, first_value + 1, and so on, so a page at offset 100 with
            // first_value 101 holds 101 to 200.
            const auto value = first_value + static_cast<std::int64_t>(r);
            page.rows.push_back({Cell::integer(value), Cell::text("row " + std::to_string(value))});
        }
        // A table must already be selected, since the reply is addressed to the selected one.
        const TableKey& table = *session->selected_table();
        session->apply_reply(worker_reply::Rows {page, table.schema, table.table, connection_id(), offset});
    }

    // Held in an optional so it can be filled from create()'s result inside the constructor body.
    std::optional<Session> session;
};

// Columns are named column_000, column_001 and so on, zero-padded to three digits. Only the first
// is flagged, which makes it NOT NULL and a primary key and so brings in a KEYS section.
TableInfo numbered_table(std::string name, std::size_t columns, std::optional<std::int64_t> rows)
{
    TableInfo table;
    table.name = std::move(name);
    table.row_count = rows;
    for (std::size_t i = 0; i < columns; ++i) {
        char label[32];
        std::snprintf(label, sizeof label, "column_%03zu", i);
        table.columns.push_back(make_column(label, "INTEGER", std::nullopt, i == 0, i == 0));
    }
    return table;
}

// The structure panel of a 900 × 640 content area, drawn into an image over the window ground.
class StructureCanvas : public ::testing::Test {
protected:
    // Gives the panel a 900 × 640 content area under a 40 px top bar; the drawing test expects the
    // panel to start at (8, 48).
    void lay_out()
    {
        WorkspaceLayout layout;
        layout.content = Rect {0, 0, 900, 640};
        LayoutMetrics metrics;
        metrics.top_bar_height = 40;
        panel.layout(layout, metrics);
    }

    // Each draw makes a fresh canvas at scale 1, cleared to the window ground, so anything the
    // panel does not paint reads as window ground. A scene depth of 0 afterwards shows that every
    // clip pushed during paint was popped.
    void draw(const Session& session)
    {
        auto created = vorn_ui::Canvas::create(vorn_ui::Size {900, 640}, 1.0);
        ASSERT_TRUE(created.has_value());
        canvas.emplace(std::move(*created));
        canvas->clear(theme.colors.window_ground);
        vorn_ui::PaintContext ctx {text, theme, 1.0, 0.0};
        panel.paint(canvas->scene(), ctx, session);
        EXPECT_EQ(canvas->scene().depth(), 0U) << "every clip is closed";
    }

    // Truncates the coordinates, so x + 0.5 probes the pixel at x.
    Color pixel(double x, double y) { return canvas->pixel(static_cast<int>(x), static_cast<int>(y)); }

    // Pixels in a region close to a colour (text drawn in it).
    int pixels_near(const vorn_ui::Rect& region, Color colour, int tolerance = 40)
    {
        // Counts over [x0, x1) × [y0, y1) with truncated coordinates, using the channel distance
        // from the screenshot helpers.
        int count = 0;
        for (int y = static_cast<int>(region.y0); y < static_cast<int>(region.y1); ++y) {
            for (int x = static_cast<int>(region.x0); x < static_cast<int>(region.x1); ++x) {
                count += distance(canvas->pixel(x, y), colour) <= tolerance ? 1 : 0;
            }
        }
        return count;
    }

    vorn_ui::TextRenderer text;
    vorn_ui::Theme theme = vorn_ui::Theme::default_theme();
    StructurePanel panel;
    std::optional<vorn_ui::Canvas> canvas;
};

TEST_F(StructureCanvas, DrawsTitleSectionsBadgesAndStripesWhereTheyBelong)
{
    // Six numbered columns and 250 rows. Column 2 becomes a NOT NULL TEXT column with a default,
    // which gives row 2 a TEXT badge beside row 0's INTEGER one.
    TableInfo table = numbered_table("line_items", 6, 250);
    table.columns[2] = make_column("label", "TEXT", std::string("'x'"), true, false);
    table.foreign_keys = {{"column_001", "invoices", "invoice_id"}};
    table.indexes = {{"line_items_label", {"label"}, true}};
    CatalogSession fixture({SchemaInfo {"public", {table}}});
    fixture.session->select_table("public", "line_items");
    lay_out();
    draw(*fixture.session);

    const vorn_ui::Rect& p = panel.rect();
    ASSERT_DOUBLE_EQ(p.x0, 8);
    ASSERT_DOUBLE_EQ(p.y0, 48);
    // Measured with the same renderer the panel paints with, so the band heights below match the
    // drawn ones.
    const StructureMetrics m = StructureMetrics::measure(text);
    const auto& colours = theme.colors;
    const Color ground = colours.panel_ground;

    EXPECT_GT(
        pixels_near(vorn_ui::Rect {p.x0 + 4, p.y0, p.x0 + 300, p.y0 + m.title_height}, colours.text_primary),
        30)
        << "title";
    // From the top, the panel stacks the title, the COLUMNS label, the header band and the rows;
    // each top is the previous top plus the height measured for that band.
    const double label_top = p.y0 + m.title_height;
    EXPECT_GT(pixels_near(
                  vorn_ui::Rect {p.x0, label_top, p.x0 + 90, label_top + m.label_height}, colours.text_muted),
        10)
        << "COLUMNS label";
    const double header_top = label_top + m.label_height;
    const double header_bottom = header_top + m.header_height;
    EXPECT_LE(distance(pixel(p.x0 + 150, header_top + 3), colours.card_ground), 1) << "header band";
    // Half a pixel above the header's bottom lands on the border line along its lower edge.
    EXPECT_LE(distance(pixel(p.x0 + 150, header_bottom - 0.5), colours.border), 2) << "edge line";
    // Type sits at offset 200, so its caption starts at x0 + 206 and the probe spans 200 to 260.
    EXPECT_GT(
        pixels_near(vorn_ui::Rect {p.x0 + 200, header_top, p.x0 + 260, header_bottom}, colours.text_primary),
        10)
        << "the Type caption 6 px into its column";

    // Rows: the first on the panel ground, the second striped; the gap before the badge has no text.
    const auto row_mid = [&](int r) { return header_bottom + (r + 0.5) * m.row_height; };
    EXPECT_LE(distance(pixel(p.x0 + 165, row_mid(0)), ground), 1);
    EXPECT_LE(distance(pixel(p.x0 + 165, row_mid(1)), composite(ground, colours.stripe_overlay())), 1);
    EXPECT_LE(distance(pixel(p.x0 + 165, row_mid(2)), ground), 1);

    // Badges 22 px left of the Type column, in their class's colour.
    const struct {
        int row;
        TypeClass type_class;
    } badges[] = {{0, TypeClass::Integer}, {2, TypeClass::Text}};
    for (const auto& b : badges) {
        const double top = header_bottom + b.row * m.row_height;
        // 178 is the Type column's 200 less 22. The probe 2.5 px inside the badge's left edge must
        // match the class colour, and one 3 px outside it must differ by more than 40.
        const vorn_ui::Rect badge = type_badge_rect(theme, p.x0 + 178, top, top + m.row_height);
        EXPECT_LE(
            distance(pixel(badge.x0 + 2.5, badge.center().y), type_class_colour(theme, b.type_class)), 3)
            << "badge of row " << b.row;
        EXPECT_GT(distance(pixel(badge.x0 - 3, badge.center().y), type_class_colour(theme, b.type_class)), 40)
            << "nothing of the badge before its left edge";
    }

    // "NOT NULL" in the danger colour in the Null column of the first row; "PK" in the caution colour.
    const vorn_ui::Rect null_cell {p.x0 + 360, header_bottom, p.x0 + 430, header_bottom + m.row_height};
    EXPECT_GT(pixels_near(null_cell, colours.danger), 5);
    const vorn_ui::Rect key_cell {p.x0 + 430, header_bottom, p.x0 + 510, header_bottom + m.row_height};
    EXPECT_GT(pixels_near(key_cell, colours.caution), 5);

    // KEYS starts 18 px after the last COLUMNS row.
    const double keys_label = header_bottom + 6 * m.row_height + StructureMetrics::section_gap;
    EXPECT_GT(pixels_near(vorn_ui::Rect {p.x0, keys_label, p.x0 + 90, keys_label + m.label_height},
                  colours.text_muted),
        10)
        << "KEYS label";
    EXPECT_EQ(pixels_near(vorn_ui::Rect {p.x0, keys_label - StructureMetrics::section_gap + 2, p.x1 - 2,
                              keys_label - 2},
                  colours.text_muted, 20),
        0)
        << "the gap holds nothing";
}

TEST_F(StructureCanvas, ALongTableIsClippedToThePanelAndScrollsWithinItsContent)
{
    // 200 columns make the COLUMNS section far taller than the panel; overhang is the furthest the
    // offset may go and is asserted above 1000 px.
    CatalogSession fixture(
        {SchemaInfo {"public", {numbered_table("wide", 200, 5), numbered_table("small", 3, 1)}}});
    fixture.session->select_table("public", "wide");
    lay_out();
    const StructureMetrics m = StructureMetrics::measure(text);
    const double content = m.content_height(structure_sections(*fixture.session->selected_table_info()));
    const double overhang = content - panel.rect().height();
    ASSERT_GT(overhang, 1000);

    // Only what the panel shows is shaped, and nothing is drawn past its bottom.
    text.clear_cache();
    const std::uint64_t before = text.cache_misses();
    draw(*fixture.session);
    const auto visible_rows = static_cast<std::uint64_t>(std::ceil(panel.rect().height() / m.row_height)) + 1;
    EXPECT_LE(text.cache_misses() - before, visible_rows * 3 + 20) << "rows below the panel are not laid out";
    // 3 px under the panel must still be window ground, so rows past the bottom are clipped.
    EXPECT_LE(distance(pixel(400, panel.rect().y1 + 3), theme.colors.window_ground), 1)
        << "clipped to the panel";

    struct Case {
        const char* name;
        double delta;
        bool in_lines;
        double offset;
    };
    // Applied in order, each from the offset the last one left. A positive delta moves up, so at
    // the top the offset stays 0. A line is three rows, so -1 line gives 3 row heights, and -10 px
    // then adds 10. Large deltas clamp to overhang and to 0. Every call returns true here, even
    // when clamped.
    const Case cases[] = {
        {"up at the top stays", 3, true, 0},
        {"a line moves three rows", -1, true, 3 * m.row_height},
        {"pixels move by pixels", -10, false, 3 * m.row_height + 10},
        {"far down stops at the content's end", -10000, true, overhang},
        {"far up stops at the top", 10000, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(panel.scroll(*fixture.session, text, c.delta, c.in_lines));
        EXPECT_NEAR(panel.scroll_offset(*fixture.session), c.offset, 1e-6);
    }

    // The bar along the right edge: its thumb at the top, then at the bottom once scrolled to the end;
    // the last row then sits inside the panel. Another table starts at the top.
    const double bar_x = panel.rect().x1 - 3.5;
    const auto thumb_at = [&](double y) { return distance(pixel(bar_x, y), theme.colors.text_muted) <= 30; };
    EXPECT_TRUE(thumb_at(panel.rect().y0 + 8));
    EXPECT_FALSE(thumb_at(panel.rect().y1 - 8));
    // Scrolls to the end and redraws, so the thumb now sits at the bottom and the last column's
    // row ends at the panel's bottom.
    ASSERT_TRUE(panel.scroll(*fixture.session, text, -10000, true));
    draw(*fixture.session);
    EXPECT_FALSE(thumb_at(panel.rect().y0 + 8));
    EXPECT_TRUE(thumb_at(panel.rect().y1 - 8));
    const double last_row_mid = panel.rect().y1 - m.row_height / 2;
    EXPECT_GT(pixels_near(
                  vorn_ui::Rect {panel.rect().x0, last_row_mid - 6, panel.rect().x0 + 120, last_row_mid + 6},
                  theme.colors.text_primary),
        5)
        << "the last column's name";
    // Another table has its own offset, 0. For a table that fits, scroll still returns true but
    // the offset stays 0.
    fixture.session->select_table("public", "small");
    EXPECT_EQ(panel.scroll_offset(*fixture.session), 0);
    EXPECT_TRUE(panel.scroll(*fixture.session, text, -10, true));
    EXPECT_EQ(panel.scroll_offset(*fixture.session), 0) << "a table that fits does not move";
}

TEST_F(StructureCanvas, WithoutATableTheHintShowsAndNothingScrolls)
{
    CatalogSession fixture({SchemaInfo {"public", {numbered_table("wide", 3, 5)}}});
    // gone is not in the catalog, so there is no table to show: the hint is drawn at the panel's
    // top left, scroll reports false and there is no accessibility node.
    fixture.session->select_table("public", "gone");
    lay_out();
    draw(*fixture.session);
    EXPECT_GT(pixels_near(vorn_ui::Rect {16, 56, 300, 80}, theme.colors.text_muted), 20) << "hint";
    EXPECT_FALSE(panel.scroll(*fixture.session, text, -1, true));
    EXPECT_FALSE(panel.access_node(*fixture.session).has_value());
}

TEST_F(StructureCanvas, AccessibilityNodeReadsEachSectionsRows)
{
    // The row count is unknown, so the node's description is the title without rows. The first
    // column's flags add a KEYS section and the index adds an INDEXES one, which makes three
    // children.
    TableInfo table = numbered_table("line_items", 2, std::nullopt);
    table.indexes = {{"line_items_pk", {"column_000"}, true}};
    CatalogSession fixture({SchemaInfo {"public", {table}}});
    fixture.session->select_table("public", "line_items");
    lay_out();
    const auto node = panel.access_node(*fixture.session);
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->id, "db.structure");
    EXPECT_EQ(node->label, "public.line_items");
    EXPECT_EQ(node->description, "line_items   (2 columns)");
    ASSERT_EQ(node->children.size(), 3U);
    EXPECT_EQ(node->children[0].label, "COLUMNS");
    ASSERT_EQ(node->children[0].children.size(), 2U);
    EXPECT_EQ(node->children[0].children[0].label, "column_000");
    // A row's value joins the cells after the first as "caption: text", separated by commas. The
    // second column's empty Key cell is left out, not read as "Key:" with nothing after it.
    EXPECT_EQ(
        node->children[0].children[0].value, "Type: INTEGER, Null: NOT NULL, Key: PK, Default: " + dash);
    EXPECT_EQ(node->children[0].children[1].value, "Type: INTEGER, Null: nullable, Default: " + dash)
        << "an empty cell is left out";
    EXPECT_EQ(node->children[1].children[0].value, "Column: column_000, References: " + dash);
    EXPECT_EQ(node->children[2].children[0].value, "Unique: UNIQUE, Columns: column_000");
}

// --- the Data tab's caption and page buttons ----------------------------------------------------------

class DataPageBand : public ::testing::Test {
protected:
    // Selects the table before anything is delivered, since deliver_page addresses the selected
    // table; the page buttons' rects come from the toolbar rect laid out here.
    void SetUp() override
    {
        fixture.session->select_table("public", "numbers");
        WorkspaceLayout layout;
        layout.query_toolbar = Rect {268, 46, 1280, 92};
        view.layout(layout, text);
    }

    std::optional<std::string> caption() { return data_page_caption(*fixture.session, grid); }

    // Whether the page button offers its default action in the accessibility tree.
    bool offered(const char* id)
    {
        const auto node = view.access_node(*fixture.session, grid);
        if (!node) {
            return false;
        }
        const auto* button = node->find(id);
        return button != nullptr && button->supports(vorn_ui::a11y::ActionKind::Default);
    }

    // 250 counted rows, so pages of 100 end at 100, 200 and 250.
    CatalogSession fixture {{SchemaInfo {"public", {numbered_table("numbers", 2, 250)}}}};
    vorn_ui::TextRenderer text;
    DataGridView view;
    GridState grid;
};

TEST_F(DataPageBand, CaptionFollowsThePageOnShow)
{
    EXPECT_EQ(caption(), std::nullopt) << "no page of the table yet";
    fixture.deliver_page(0, 100);
    EXPECT_EQ(caption(), "public.numbers   \u00b7   rows 1\u2013100 of 250");
    EXPECT_FALSE(offered(DataGridView::previous_page_id));
    EXPECT_TRUE(offered(DataGridView::next_page_id));

    // next_rows_page returns true once a request goes out. Until its reply arrives, the caption
    // keeps the page on show with a loading note, neither button is offered, and the next button
    // describes the wait.
    ASSERT_TRUE(fixture.session->next_rows_page());
    EXPECT_EQ(caption(), "public.numbers   \u00b7   rows 1\u2013100 of 250   \u00b7   loading\u2026")
        << "the page on show stays named until the next one comes";
    EXPECT_FALSE(offered(DataGridView::previous_page_id));
    EXPECT_FALSE(offered(DataGridView::next_page_id));
    const auto node = view.access_node(*fixture.session, grid);
    ASSERT_TRUE(node.has_value());
    const auto* waiting = node->find(DataGridView::next_page_id);
    ASSERT_NE(waiting, nullptr);
    EXPECT_EQ(waiting->description, "Waiting for the page being read");

    // Second page, offset 100, values 101 to 200: the caption moves and previous becomes usable.
    fixture.deliver_page(100, 100, 101);
    EXPECT_EQ(caption(), "public.numbers   \u00b7   rows 101\u2013200 of 250");
    EXPECT_TRUE(offered(DataGridView::previous_page_id));

    // Clicking the header of column 1 sorts only the rows held, and the caption says so.
    grid.click_header(*fixture.session->table_rows(), 1);
    EXPECT_EQ(
        caption(), "public.numbers   \u00b7   rows 101\u2013200 of 250   \u00b7   sorted within this page");

    // The last page holds 50 rows, fewer than the 100 before it, so next is no longer offered; the
    // sort note carries over to the new page.
    ASSERT_TRUE(fixture.session->next_rows_page());
    fixture.deliver_page(200, 50, 201);
    EXPECT_EQ(
        caption(), "public.numbers   \u00b7   rows 201\u2013250 of 250   \u00b7   sorted within this page");
    EXPECT_FALSE(offered(DataGridView::next_page_id)) << "a short page is the last";
}

TEST_F(DataPageBand, EmptyPagesAndStaleCountsReadSensibly)
{
    struct Case {
        const char* name;
        std::uint64_t offset;
        std::size_t rows;
        std::string caption;
    };
    // The catalog counted 250 rows; the table has changed since.
    const Case cases[] = {
        {"an empty page after the last", 200, 0, "public.numbers   \u00b7   no rows after row 200"},
        {"more rows than the count", 200, 100, "public.numbers   \u00b7   rows 201\u2013300"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh session for each case, since walking the pages only moves the offset forward.
        CatalogSession walk({SchemaInfo {"public", {numbered_table("numbers", 2, 250)}}});
        walk.session->select_table("public", "numbers");
        walk.deliver_page(0, 100);
        // Requests pages while offset + 100 ≤ the target. For 200 it delivers a full page at 100,
        // then the case's rows at 200, and stops because 300 > 200.
        while (walk.session->rows_offset() + 100 <= c.offset) {
            ASSERT_TRUE(walk.session->next_rows_page());
            const std::uint64_t offset = walk.session->rows_offset();
            walk.deliver_page(
                offset, offset == c.offset ? c.rows : 100, 1 + static_cast<std::int64_t>(offset));
        }
        ASSERT_EQ(walk.session->rows_offset(), c.offset);
        // An empty page past the count reads "no rows after row 200". A page that runs past the
        // count drops "of 250" instead of showing an end above the total.
        EXPECT_EQ(data_page_caption(*walk.session, grid), c.caption);
    }
}

TEST_F(DataPageBand, ButtonsSitAtTheBandsRightEndAndAnswerTheHitTest)
{
    // The rects come from layout alone. The toolbar ends at x 1280 and spans y 46 to 92, so next
    // ends at 1270 and spans 52 to 86; previous ends 6 px left of next.
    const vorn_ui::Rect next = view.button_rect(DataPageButton::Next);
    const vorn_ui::Rect previous = view.button_rect(DataPageButton::Previous);
    EXPECT_DOUBLE_EQ(next.x1, 1270);
    EXPECT_DOUBLE_EQ(next.y0, 52);
    EXPECT_DOUBLE_EQ(next.y1, 86);
    EXPECT_DOUBLE_EQ(previous.x1, next.x0 - 6);
    EXPECT_GT(previous.width(), 60);

    // Before any page arrives the buttons are hidden, so nothing is hit.
    EXPECT_EQ(view.page_button_hit(*fixture.session, next.center()), std::nullopt) << "hidden before a page";
    fixture.deliver_page(0, 100);
    struct Case {
        const char* name;
        Point point;
        std::optional<DataPageButton> button;
    };
    const Case cases[] = {
        {"next", next.center(), DataPageButton::Next},
        {"previous, unusable on the first page", previous.center(), DataPageButton::Previous},
        {"between the buttons", Point {next.x0 - 3, next.center().y}, std::nullopt},
        {"the caption", Point {300, next.center().y}, std::nullopt},
    };
    // The hit test answers by position alone: previous is hit on the first page even though it is
    // not offered there, while the 6 px gap and the caption hit nothing.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(view.page_button_hit(*fixture.session, c.point), c.button);
    }
}

} // namespace
} // namespace db_client
