// The schema tree's keyboard behaviour and its highlight, without a window: which row each key moves
// to, what opens and closes, what Enter asks for, how the highlight follows its item when rows around it
// change, and the wheel's fractions adding up.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "view_models/schema_tree.h"

namespace db_client {
namespace {

using Kind = SchemaTreeItem::Kind;

// The item a schema row stands for: only the schema name is set, while table and column stay
// empty.
SchemaTreeItem schema_item(const char* schema)
{
    return {Kind::Schema, schema, {}, {}};
}
// Every table item here is in schema "main"; the one table of "other", x, is never named by these
// cases.
SchemaTreeItem table_item(const char* table)
{
    return {Kind::Table, "main", table, {}};
}
// A column item of a table in "main", compared both with highlighted() and with schema_tree_item()
// of a row.
SchemaTreeItem column_item(const char* table, const char* column)
{
    return {Kind::Column, "main", table, column};
}

// Views get no row count and tables get a count of 8, so the view track_catalog below has none.
TableInfo table(const char* name, std::vector<ColumnInfo> columns, bool is_view = false)
{
    TableInfo info;
    info.name = name;
    info.columns = std::move(columns);
    info.is_view = is_view;
    info.row_count = is_view ? std::nullopt : std::optional<std::int64_t>(8);
    return info;
}

// main: albums (3 columns), artists (2 columns), track_catalog (a view); other: x.
SchemaCatalog catalog()
{
    // The order of these appends is the row order the cases walk: main, then its relations albums,
    // artists and track_catalog, then other.
    SchemaCatalog catalog;
    append_to_schema(catalog, "main",
        table("albums",
            {make_column("album_id", "INTEGER", std::nullopt, false, true),
                make_column("title", "TEXT", std::nullopt, true, false),
                make_column("rating", "REAL", std::nullopt, false, false)}));
    append_to_schema(catalog, "main",
        table("artists",
            {make_column("artist_id", "INTEGER", std::nullopt, false, true),
                make_column("name", "TEXT", std::nullopt, false, false)}));
    // The view has no columns, which the case where Right on a view stays relies on.
    append_to_schema(catalog, "main", table("track_catalog", {}, true));
    append_to_schema(
        catalog, "other", table("x", {make_column("id", "INTEGER", std::nullopt, false, false)}));
    return catalog;
}

// A focused tree over the catalog with four rows in view: main, albums, artists, track_catalog, other.
struct FocusedTree {
    FocusedTree()
    {
        // This height gives four rows in view. With main open and other closed there are five
        // rows, so reaching the last one needs offset 1.
        tree.set_area(Rect {0, 0, 200, 26 + 24 * 4});
        tree.rebuild(data);
        // Focusing after the rebuild places the highlight on the first row in view, so each case
        // starts on main with no key pressed.
        tree.set_focused(true);
    }
    SchemaCatalog data = catalog();
    SchemaTreeState tree;
};

TEST(SchemaTreeKeys, MoveOpenAndClose)
{
    // Each case presses its keys on a fresh tree. It then checks the highlighted item, the scroll
    // offset and whether albums, main and other are open. The tree starts with main open and the
    // others closed.
    struct Case {
        const char* name;
        std::vector<TreeKey> keys;
        SchemaTreeItem highlighted;
        std::size_t offset;
        bool albums_open;
        bool main_open;
        bool other_open;
    };
    using K = TreeKey;
    // End, traced: the five rows are main 0, albums 1, artists 2, track_catalog 3 and other 4. Row
    // 4 with four rows in view needs offset 4 - 4 + 1 = 1. PageUp after End and Up goes back four
    // rows from row 3 and stops at row 0.
    const Case cases[] = {
        {"focus starts on the first row in view", {}, schema_item("main"), 0, false, true, false},
        {"Down moves to the next row", {K::Down}, table_item("albums"), 0, false, true, false},
        {"Up at the top stays", {K::Up}, schema_item("main"), 0, false, true, false},
        {"End goes to the last row and scrolls it into view", {K::End}, schema_item("other"), 1, false, true,
            false},
        {"Home comes back to the first row", {K::End, K::Home}, schema_item("main"), 0, false, true, false},
        {"PageDown moves by the rows in view", {K::PageDown}, schema_item("other"), 1, false, true, false},
        {"PageUp moves back by the rows in view", {K::End, K::Up, K::PageUp}, schema_item("main"), 0, false,
            true, false},
        {"Right on an open schema moves to its first table", {K::Right}, table_item("albums"), 0, false, true,
            false},
        {"Right on a closed table opens its columns", {K::Down, K::Right}, table_item("albums"), 0, true,
            true, false},
        {"a second Right enters the columns", {K::Down, K::Right, K::Right},
            column_item("albums", "album_id"), 0, true, true, false},
        {"Down walks through the columns into the next table",
            {K::Down, K::Right, K::Down, K::Down, K::Down, K::Down}, table_item("artists"), 2, true, true,
            false},
        {"Left on a column goes to its table", {K::Down, K::Right, K::Right, K::Down, K::Left},
            table_item("albums"), 0, true, true, false},
        {"Left on an open table closes it", {K::Down, K::Right, K::Left}, table_item("albums"), 0, false,
            true, false},
        {"Left on a closed table goes to its schema", {K::Down, K::Down, K::Left}, schema_item("main"), 0,
            false, true, false},
        {"Left on an open schema closes it", {K::Left}, schema_item("main"), 0, false, false, false},
        {"Right on a closed schema opens it", {K::End, K::Right}, schema_item("other"), 1, false, true, true},
        {"Right on a view without columns stays", {K::Down, K::Down, K::Down, K::Right, K::Right},
            table_item("track_catalog"), 0, false, true, false},
        {"a closed schema's tables drop out of the walk", {K::End, K::Home, K::Left, K::Down},
            schema_item("other"), 0, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FocusedTree f;
        for (const TreeKey key : c.keys) {
            // Every key but Enter gives no target, so each press of the walk is checked for
            // nullopt.
            EXPECT_EQ(f.tree.press_key(key, f.data), std::nullopt) << "only Enter asks for a target";
        }
        ASSERT_TRUE(f.tree.highlighted().has_value());
        EXPECT_EQ(*f.tree.highlighted(), c.highlighted);
        const auto row = f.tree.highlighted_row();
        ASSERT_TRUE(row.has_value());
        // highlighted_row() indexes rows(), and mapping that row back through schema_tree_item
        // must give the same item as highlighted().
        EXPECT_EQ(schema_tree_item(f.tree.rows()[*row]), c.highlighted) << "row and item agree";
        // The walk into artists, traced: Down reaches albums (row 1) and Right opens its three
        // columns. Four Downs then pass album_id 2, title 3 and rating 4 and reach artists at row
        // 5. With four rows in view that needs offset 5 - 4 + 1 = 2.
        EXPECT_EQ(f.tree.scroll_offset(), c.offset);
        // Together with the next check this is offset <= row < offset + visible_rows(), so
        // whichever key moved the highlight also scrolled it into view.
        EXPECT_GE(*row, f.tree.scroll_offset()) << "the highlighted row is in view";
        EXPECT_LT(*row, f.tree.scroll_offset() + f.tree.visible_rows()) << "the highlighted row is in view";
        EXPECT_EQ(f.tree.is_table_open({"main", "albums"}), c.albums_open);
        EXPECT_EQ(f.tree.is_schema_open("main"), c.main_open);
        EXPECT_EQ(f.tree.is_schema_open("other"), c.other_open);
    }
}

TEST(SchemaTreeKeys, EnterAsksForWhatAPressOnTheRowDoes)
{
    // The moves are pressed first without checking what they return; Enter's answer is then
    // compared with expected.
    struct Case {
        const char* name;
        std::vector<TreeKey> moves;
        SchemaTreeTarget expected;
    };
    using K = TreeKey;
    // The column case: Down to albums, Right opens it, Right enters album_id and Down reaches
    // title. Enter on a column asks to open the table that holds it.
    const Case cases[] = {
        {"schema row toggles", {}, ToggleSchema {"main"}},
        {"table row opens the table", {K::Down}, OpenTable {{"main", "albums"}}},
        {"view row opens the view", {K::Down, K::Down, K::Down}, OpenTable {{"main", "track_catalog"}}},
        {"column row opens its table", {K::Down, K::Right, K::Right, K::Down},
            OpenTable {{"main", "albums"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FocusedTree f;
        for (const TreeKey key : c.moves) {
            f.tree.press_key(key, f.data);
        }
        EXPECT_EQ(f.tree.press_key(TreeKey::Enter, f.data), std::optional<SchemaTreeTarget>(c.expected));
        // After Enter, selected() is still empty; the target comes back only as press_key's return
        // value.
        EXPECT_EQ(f.tree.selected(), std::nullopt) << "the owner carries the target out, not the tree";
    }
}

TEST(SchemaTreeKeys, TheFirstKeyOnlyPlacesTheHighlight)
{
    SchemaCatalog data = catalog();
    SchemaTreeState tree;
    tree.set_area(Rect {0, 0, 200, 26 + 24 * 4});
    tree.rebuild(data);
    // An unfocused tree has no highlight after rebuild.
    EXPECT_FALSE(tree.highlighted().has_value());
    // The first Down only places the highlight on main, the first row in view, instead of moving
    // one row past it.
    tree.press_key(TreeKey::Down, data);
    EXPECT_EQ(tree.highlighted(), std::optional(schema_item("main")));

    // With the selected table in view, focus starts there instead.
    SchemaTreeState selected;
    selected.set_area(Rect {0, 0, 200, 26 + 24 * 4});
    // The selection is made before the rebuild. Artists is row 2 of five, inside the four rows in
    // view, so focus starts on it.
    selected.select({"main", "artists"});
    selected.rebuild(data);
    selected.set_focused(true);
    EXPECT_EQ(selected.highlighted(), std::optional(table_item("artists")));

    // A selected table scrolled out of view is not jumped to: focus starts on the first row in view.
    SchemaTreeState scrolled;
    scrolled.set_area(Rect {0, 0, 200, 26 + 24 * 2});
    scrolled.select({"main", "albums"});
    scrolled.rebuild(data);
    // A negative line count moves toward later rows. Here it lands on offset 3, the largest with
    // five rows and two in view, which leaves track_catalog and other in view and albums above
    // them.
    scrolled.scroll_by_lines(-1);
    ASSERT_EQ(scrolled.scroll_offset(), 3U);
    scrolled.set_focused(true);
    EXPECT_EQ(scrolled.highlighted(), std::optional(table_item("track_catalog")));
    // Focusing does not scroll back to the selected table.
    EXPECT_EQ(scrolled.scroll_offset(), 3U);

    // No rows, no highlight, and keys do nothing.
    SchemaTreeState empty;
    empty.set_area(Rect {0, 0, 200, 200});
    // An empty catalog gives no rows at all, so even a focused tree has nothing to highlight.
    empty.rebuild({});
    empty.set_focused(true);
    EXPECT_EQ(empty.press_key(TreeKey::Enter, {}), std::nullopt);
    EXPECT_FALSE(empty.highlighted().has_value());
}

TEST(SchemaTreeKeys, TheHighlightFollowsItsItemAcrossRebuilds)
{
    // Each case highlights start, applies change to the tree or to the catalog, rebuilds, and
    // expects after, or no highlight when after is empty.
    struct Case {
        const char* name;
        SchemaTreeItem start;
        void (*change)(SchemaTreeState&, SchemaCatalog&);
        std::optional<SchemaTreeItem> after;
    };
    const Case cases[] = {
        {"a table above closing its columns moves the row up", table_item("artists"),
            [](SchemaTreeState& t, SchemaCatalog&) {
                // With albums open, artists sits at row 5. Closing albums removes its three
                // columns, so artists moves to row 2 and the highlight goes with it.
                t.toggle_table({"main", "albums"});
            },
            table_item("artists")},
        {"a closed table takes the highlight from its column", column_item("albums", "title"),
            [](SchemaTreeState& t, SchemaCatalog&) {
                t.toggle_table({"main", "albums"});
            },
            table_item("albums")},
        {"a closed schema takes the highlight from its table", table_item("artists"),
            [](SchemaTreeState& t, SchemaCatalog&) { t.toggle_schema("main"); }, schema_item("main")},
        {"a reload that drops the column falls back to its table", column_item("albums", "title"),
            [](SchemaTreeState&, SchemaCatalog& c) {
                // Column 1 of the first table of the first schema is albums' title.
                c[0].tables[0].columns.erase(c[0].tables[0].columns.begin() + 1);
            },
            table_item("albums")},
        {"an empty catalog drops the highlight", table_item("albums"),
            [](SchemaTreeState&, SchemaCatalog& c) { c.clear(); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SchemaCatalog data = catalog();
        SchemaTreeState tree;
        // A tall area, so every row is in view and no scrolling comes into play.
        tree.set_area(Rect {0, 0, 200, 1000});
        // Albums is opened before the rebuild, giving the rows main, albums, album_id, title,
        // rating, artists, track_catalog and other.
        tree.toggle_table({"main", "albums"});
        tree.rebuild(data);
        std::optional<std::size_t> start;
        // Looks up the row that shows start; the assert after the loop requires one.
        for (std::size_t i = 0; i < tree.rows().size(); ++i) {
            if (schema_tree_item(tree.rows()[i]) == c.start) {
                start = i;
            }
        }
        ASSERT_TRUE(start.has_value());
        tree.highlight_row(*start);
        c.change(tree, data);
        // The highlight is matched to the new rows at this rebuild, after the change.
        tree.rebuild(data);
        EXPECT_EQ(tree.highlighted(), c.after);
        if (c.after) {
            ASSERT_TRUE(tree.highlighted_row().has_value());
            EXPECT_EQ(schema_tree_item(tree.rows()[*tree.highlighted_row()]), *c.after);
        } else {
            EXPECT_FALSE(tree.highlighted_row().has_value());
        }
    }
}

TEST(SchemaTreeScrolling, FractionsOfARowAddUpAndStopAtTheEnds)
{
    SchemaCatalog data = catalog();
    SchemaTreeState tree;
    tree.toggle_table({"main", "albums"});
    tree.toggle_table({"main", "artists"});
    // With both tables open, main, albums with three columns, artists with two, track_catalog and
    // other make 10 rows.
    tree.rebuild(data); // 10 rows
    // Four rows in view, so the largest offset is 10 - 4 = 6.
    tree.set_area(Rect {0, 0, 200, 26 + 24 * 4});
    for (int i = 0; i < 3; ++i) {
        // Negative steps scroll toward later rows and keep what falls short of a whole row. Each
        // quarter line adds three quarters of a row, so three steps make 2.25: offset 2 with a
        // quarter kept.
        tree.scroll_by_lines(-0.25);
    }
    EXPECT_EQ(tree.scroll_offset(), 2U) << "three quarter rows make two whole rows";
    tree.scroll_by_lines(-0.25);
    EXPECT_EQ(tree.scroll_offset(), 3U) << "the fourth step completes the third row";
    // Traced: 3 + 1.5 = 4.5 gives offset 4, with half a row kept.
    tree.scroll_by_pixels(-12); // half a line: a row and a half
    EXPECT_EQ(tree.scroll_offset(), 4U);
    // 4.5 + 1.5 = 6, which is also the largest offset, so the sum lands exactly at the end.
    tree.scroll_by_pixels(-12);
    EXPECT_EQ(tree.scroll_offset(), 6U) << "the last rows in view";

    // Pushing on past the top keeps nothing over, so the next step down is not swallowed.
    tree.scroll_by_lines(10);
    // Ten lines up goes far past the top, so the offset stops at 0.
    EXPECT_EQ(tree.scroll_offset(), 0U);
    for (int i = 0; i < 3; ++i) {
        tree.scroll_by_lines(0.25);
    }
    tree.scroll_by_lines(-0.5);
    // Half a line down is 1.5 rows, which gives offset 1. If the three upward quarter steps (2.25
    // rows) had been kept at the top, they would have cancelled this step.
    EXPECT_EQ(tree.scroll_offset(), 1U);
}

} // namespace
} // namespace db_client
