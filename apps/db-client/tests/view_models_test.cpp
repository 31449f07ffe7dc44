/*
 * Tests view-model logic with no window involved: rows, hit testing and scrolling of the schema
 * tree; the automatic and manual query-editor height; and the connection dialog's port parsing,
 * defaults, engine switching and tab order. Every test builds its own state object. The tree is
 * driven by toggling or expanding and then calling rebuild, and rows only change on rebuild. The
 * dialog is opened, edited through set_text, set_engine and focus calls, and checked through
 * build_record.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "view_models/connection_dialog_model.h"
#include "view_models/query_height.h"
#include "view_models/schema_tree.h"

namespace db_client {
namespace {

// "main" receives the view before albums, and the rows keep that order. album_id is the only
// column with its last flag set, and it is the only label showing "PK".
SchemaCatalog sample_catalog()
{
    TableInfo albums;
    albums.name = "albums";
    albums.row_count = 8;
    albums.columns = {make_column("album_id", "INTEGER", std::nullopt, false, true),
        make_column("title", "TEXT", std::nullopt, true, false),
        make_column("rating", "REAL", std::nullopt, false, false)};
    TableInfo view;
    view.name = "track_catalog";
    view.is_view = true;
    SchemaCatalog catalog;
    append_to_schema(catalog, "main", view);
    append_to_schema(catalog, "main", albums);
    append_to_schema(catalog, "other", TableInfo {std::nullopt, "x", {}, {}, {}, false});
    return catalog;
}

TEST(SchemaTree, RowsFollowOpenSchemasAndTables)
{
    SchemaTreeState tree;
    const SchemaCatalog catalog = sample_catalog();
    tree.rebuild(catalog);
    // "main" starts open, "other" closed.
    ASSERT_EQ(tree.rows().size(), 4U);
    EXPECT_EQ(tree.rows()[0], SchemaTreeRow(SchemaRow {"main"}));
    EXPECT_EQ(tree.rows()[1], SchemaTreeRow(TableRow {{"main", "track_catalog"}, true}));
    EXPECT_EQ(tree.rows()[3], SchemaTreeRow(SchemaRow {"other"}));

    // toggle_table only records the open state; the three column rows appear after the next
    // rebuild, at indices 3 to 5 right under albums at 2, for a total of 4 + 3 = 7.
    tree.toggle_table({"main", "albums"});
    tree.rebuild(catalog);
    ASSERT_EQ(tree.rows().size(), 7U);
    EXPECT_EQ(std::get<ColumnRow>(tree.rows()[3]).label, "album_id  PK  INTEGER");
    EXPECT_EQ(std::get<ColumnRow>(tree.rows()[4]).label, "title \u00b7  TEXT");
    EXPECT_EQ(std::get<ColumnRow>(tree.rows()[5]).label, "rating  REAL");
    EXPECT_EQ(std::get<ColumnRow>(tree.rows()[5]).type_class, TypeClass::Real);

    // A reload keeps the open table while (schema, table) is unchanged.
    tree.rebuild(sample_catalog());
    EXPECT_EQ(tree.rows().size(), 7U);

    // expand_schema on a schema that is already open leaves it open. The toggle then closes it, so
    // only the two schema rows remain.
    tree.expand_schema("main");
    EXPECT_TRUE(tree.is_schema_open("main"));
    tree.toggle_schema("main");
    tree.rebuild(catalog);
    EXPECT_EQ(tree.rows().size(), 2U);
}

TEST(SchemaTree, EmptyCatalogHasNoRows)
{
    SchemaTreeState tree;
    tree.rebuild({});
    EXPECT_TRUE(tree.rows().empty());
}

// Tracing through rows of 24 px: y = 130 is row 0 ("main"); y = 180 gives (180 - 126) / 24 = 2.25,
// so row 2 (albums); y = 200 is row 3 (album_id). x = 30 is the last point that toggles, and 31
// opens. y = 295 falls on row 7, past the seven rows, and x = 270 is beyond the right edge at 260.
TEST(SchemaTree, HitTestMapsPointsToTargets)
{
    SchemaTreeState tree;
    tree.toggle_table({"main", "albums"});
    tree.rebuild(sample_catalog());
    tree.set_area(Rect {0, 100, 260, 400});
    // Rows of 24 px below a 26 px header: row k spans y = 126 + 24k.
    struct Case {
        const char* name;
        double x;
        double y;
        std::optional<SchemaTreeTarget> expected;
    };
    const std::vector<Case> cases = {
        {"header", 50, 110, std::nullopt},
        {"above area", 50, 90, std::nullopt},
        {"schema row", 50, 130, ToggleSchema {"main"}},
        {"table row toggle at x0+30", 30, 180, ToggleTable {{"main", "albums"}}},
        {"table row opens at x0+31", 31, 180, OpenTable {{"main", "albums"}}},
        {"column row opens its table", 100, 200, OpenTable {{"main", "albums"}}},
        {"past the last row", 50, 126 + 24 * 7 + 1, std::nullopt},
        {"right of area", 270, 130, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tree.hit_test(c.x, c.y), c.expected);
    }
}

TEST(SchemaTree, ScrollingStaysWithinTheRows)
{
    SchemaTreeState tree;
    tree.toggle_table({"main", "albums"});
    tree.rebuild(sample_catalog()); // 7 rows
    // A height of 122 leaves (122 - 26) / 24 = 4 visible rows. With 7 rows the largest offset is 7
    // - 4 = 3.
    tree.set_area(Rect {0, 0, 200, 26 + 24 * 4}); // 4 visible
    EXPECT_EQ(tree.visible_rows(), 4U);
    // One scroll line is three rows here, so a step that would go past the end stops at the
    // largest offset of 3.
    tree.scroll_by_lines(-1); // down by 3
    EXPECT_EQ(tree.scroll_offset(), 3U);
    tree.scroll_by_lines(-1); // at the end: unchanged
    EXPECT_EQ(tree.scroll_offset(), 3U);
    tree.scroll_by_pixels(24); // one line up
    EXPECT_EQ(tree.scroll_offset(), 0U);

    // 1000 px holds every row, so the largest offset is 0 and any scroll stays there.
    tree.set_area(Rect {0, 0, 200, 1000}); // everything fits: never scrolls
    tree.scroll_by_lines(-5);
    EXPECT_EQ(tree.scroll_offset(), 0U);
}

TEST(SchemaTree, MetricsHaveFloors)
{
    SchemaTreeState tree;
    tree.set_metrics(10, 10);
    // 24 and 26 are the smallest row and header heights, whatever smaller metrics are passed.
    EXPECT_EQ(tree.row_height(), 24);
    EXPECT_EQ(tree.header_height(), 26);
    tree.set_metrics(20, 16);
    EXPECT_EQ(tree.row_height(), 28);
    EXPECT_EQ(tree.header_height(), 28);
}

// Steps are 24 px: from automatic, the shown 180 becomes 204 or 156. A stored manual value is the
// base even when the shown height is larger, so 10 + 24 = 34. A decrease is clamped at 0, not 10 -
// 24.
TEST(QueryHeight, CommandsAndDrag)
{
    struct Case {
        const char* name;
        std::optional<double> manual_before;
        QueryHeightCommand command;
        double shown;
        std::optional<double> manual_after;
    };
    const std::vector<Case> cases = {
        {"increase from automatic starts at the shown height", std::nullopt,
            command_for_item(QueryResizeItem::Increase), 180, 204},
        {"decrease from automatic", std::nullopt, command_for_item(QueryResizeItem::Decrease), 180, 156},
        {"increase from a stored manual value below the minimum", 10, QueryHeightCommand::resize_by(24), 60,
            34},
        {"decrease never below zero", 10, command_for_item(QueryResizeItem::Decrease), 60, 0},
        {"reset", 300, command_for_item(QueryResizeItem::Reset), 300, std::nullopt},
        {"open menu changes nothing", 120, QueryHeightCommand::open_menu(), 120, 120},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QueryHeightChoice choice;
        if (c.manual_before) {
            // Seeds the stored manual height the case starts from.
            choice.resize_by(*c.manual_before, 0);
        }
        choice.apply(c.command, c.shown);
        EXPECT_EQ(choice.manual_height(), c.manual_after);
    }

    QueryHeightChoice drag;
    // drag_to does nothing and returns false unless a drag has begun.
    EXPECT_FALSE(drag.drag_to(50));
    drag.begin_drag(300, 200);
    // The new height is the start height plus the pointer movement: 200 + (340 - 300) = 240.
    // Moving to 0 would give -100, which is clamped to 0.
    EXPECT_TRUE(drag.drag_to(340));
    EXPECT_EQ(drag.manual_height(), 240);
    EXPECT_TRUE(drag.drag_to(0)); // above the editor's top
    EXPECT_EQ(drag.manual_height(), 0);
    drag.end_drag();
    EXPECT_FALSE(drag.drag_to(500));
    EXPECT_EQ(drag.manual_height(), 0);
}

TEST(QueryHeight, ShownHeightIsClampedAndNeverNegative)
{
    const std::optional<double> automatic;
    // Arguments after the manual value are content height, line height and available height. 100 +
    // 2 * 20 = 140; the floor is 3 * 20 = 60. The result is capped by the available height and
    // never goes below 0.
    EXPECT_EQ(shown_query_height(automatic, 100, 20, 500), 140); // content + 2 lines
    EXPECT_EQ(shown_query_height(automatic, 0, 20, 500), 60); // at least 3 lines
    EXPECT_EQ(shown_query_height(automatic, 1000, 20, 500), 500); // at most what is available
    EXPECT_EQ(shown_query_height(automatic, 100, 20, 40), 40); // short window: min(3 lines, available)
    EXPECT_EQ(shown_query_height(automatic, 100, 20, -30), 0); // too short: zero, never negative

    EXPECT_EQ(shown_query_height(0.0, 100, 20, 500), 60); // a manual 0 shows the minimum
}

TEST(QueryHeight, AccessibilityValue)
{
    // Whole pixel values print without a fraction; 252.5 keeps its decimal.
    EXPECT_EQ(query_height_accessibility_value(true, 240.0), "Automatic, 240 pixels");
    EXPECT_EQ(query_height_accessibility_value(false, 252.5), "Manual, 252.5 pixels");
}

TEST(ConnectionDialog, PortRuleOnSave)
{
    struct Case {
        const char* port_text;
        EngineKind engine;
        std::uint16_t expected;
    };
    // Only digits with an optional leading '+' that fit in 0 to 65535 are accepted. Spaces,
    // letters, a lone sign, a minus or 70000 fall back to the engine default: 5432, 3306, or 0 for
    // SQLite. "0" itself is kept.
    const std::vector<Case> cases = {
        {"5433", EngineKind::PostgreSQL, 5433},
        {"+5433", EngineKind::PostgreSQL, 5433},
        {" 5433", EngineKind::PostgreSQL, 5432},
        {"5433 ", EngineKind::MySQL, 3306},
        {"abc", EngineKind::MySQL, 3306},
        {"70000", EngineKind::PostgreSQL, 5432},
        {"65535", EngineKind::MySQL, 65535},
        {"", EngineKind::PostgreSQL, 5432},
        {"", EngineKind::SQLite, 0},
        {"+", EngineKind::MySQL, 3306},
        {"-1", EngineKind::PostgreSQL, 5432},
        {"0", EngineKind::PostgreSQL, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.port_text) + " / " + std::string(engine_label(c.engine)));
        // A new dialog for each case, so engine and text from one case cannot leak into the next.
        ConnectionDialogModel dialog;
        dialog.open();
        dialog.set_engine(c.engine);
        dialog.set_text(DialogField::Port, c.port_text);
        EXPECT_EQ(dialog.build_record().port, c.expected);
    }
}

TEST(ConnectionDialog, NamesAndTextsOnSave)
{
    ConnectionDialogModel dialog;
    dialog.open();
    // Empty and whitespace-only names both become "Untitled". Other names are trimmed at both
    // ends.
    for (const char* blank : {"", "   "}) {
        dialog.set_text(DialogField::Name, blank);
        EXPECT_EQ(dialog.build_record().name, "Untitled");
    }
    dialog.set_text(DialogField::Name, "  Reports  ");
    dialog.set_text(DialogField::Password, "s3cret");
    const ConnectionRecord record = dialog.build_record();
    EXPECT_EQ(record.name, "Reports");
    EXPECT_EQ(record.host, "localhost");
    EXPECT_EQ(record.password, "s3cret");
    EXPECT_EQ(record.engine, EngineKind::PostgreSQL);
    // Each build_record call creates a new id, even with unchanged fields.
    EXPECT_NE(record.id, dialog.build_record().id);
}

TEST(ConnectionDialog, EngineSwitchAndFocus)
{
    ConnectionDialogModel dialog;
    dialog.open();
    EXPECT_EQ(dialog.focused(), DialogField::Name);
    dialog.set_text(DialogField::Port, "6000");
    dialog.set_engine(EngineKind::MySQL);
    // Switching engines replaces the port only when the field is empty; then it fills in the new
    // engine's default.
    EXPECT_EQ(dialog.text(DialogField::Port), "6000"); // a typed port is kept
    dialog.set_text(DialogField::Port, "");
    dialog.set_engine(EngineKind::MySQL);
    EXPECT_EQ(dialog.text(DialogField::Port), "3306");

    dialog.focus(DialogField::Host);
    // Host is not in the SQLite tab order, and after the switch focus is on Name.
    dialog.set_engine(EngineKind::SQLite);
    EXPECT_EQ(dialog.focused(), DialogField::Name);

    dialog.set_text(DialogField::Name, "typed");
    // Closing drops focus. Reopening resets the typed name and the engine to their defaults.
    dialog.close();
    EXPECT_FALSE(dialog.is_open());
    EXPECT_EQ(dialog.focused(), std::nullopt);
    dialog.open();
    EXPECT_EQ(dialog.text(DialogField::Name), "New connection");
    EXPECT_EQ(dialog.engine(), EngineKind::PostgreSQL);
}

TEST(ConnectionDialog, TabOrderPerEngine)
{
    struct Case {
        EngineKind engine;
        std::optional<DialogField> from;
        DialogField to;
    };
    // With no focused field, focus_next starts at Name. The last field wraps back to Name:
    // Password for MySQL, FilePath for SQLite.
    const std::vector<Case> cases = {
        {EngineKind::PostgreSQL, std::nullopt, DialogField::Name},
        {EngineKind::PostgreSQL, DialogField::Name, DialogField::Host},
        {EngineKind::PostgreSQL, DialogField::Port, DialogField::Database},
        {EngineKind::MySQL, DialogField::Password, DialogField::Name},
        {EngineKind::SQLite, DialogField::Name, DialogField::FilePath},
        {EngineKind::SQLite, DialogField::FilePath, DialogField::Name},
    };
    for (const auto& c : cases) {
        // Traces the target field as an int, since the case has no name of its own.
        SCOPED_TRACE(static_cast<int>(c.to));
        ConnectionDialogModel dialog;
        dialog.open();
        dialog.set_engine(c.engine);
        dialog.focus(c.from);
        dialog.focus_next();
        EXPECT_EQ(dialog.focused(), c.to);
    }
}

TEST(ConnectionDialog, FieldKeys)
{
    EXPECT_EQ(dialog_field_by_key("file-path"), DialogField::FilePath);
    EXPECT_EQ(dialog_field_by_key("password"), DialogField::Password);
    // Keys use hyphens; the underscore spelling is not recognised and gives nullopt.
    EXPECT_EQ(dialog_field_by_key("file_path"), std::nullopt);
    EXPECT_EQ(dialog_field_info(DialogField::Name).accessibility_label, "Connection name");
}

} // namespace
} // namespace db_client
