// The schema tree inside the root widget, driven headlessly over the demonstration's sample database:
// presses on its rows (toggle, open, and the narrow window closing the sidebar), keyboard focus moving
// between the tree and the editor, the tree's keys, the wheel over it in every tab, and the "db.schema:"
// and "db.table:" actions with the accessibility nodes that name them.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_harness.h"
#include "shell/app.h"
#include "state/demo_startup.h"

namespace db_client {
namespace {

using vorn_ui::a11y::ActionKind;
using Kind = SchemaTreeItem::Kind;

// A demonstration window at a size, with the sidebar shown.
struct Window {
    // The first frame lays out the window. Below `wide_window_width` the sidebar is forced open,
    // and the second frame lays out the tree with the sidebar shown.
    explicit Window(double width = 1280, double height = 800)
    {
        harness.width = width;
        harness.height = height;
        harness.frame(*app);
        if (width < wide_window_width) {
            app->state().sidebar.set(SidebarMode::Open, 1.0);
        }
        harness.frame(*app);
    }

    SchemaTreeState& tree() { return app->state().schema_tree; }

    std::optional<std::size_t> row_of(const SchemaTreeItem& item)
    {
        const auto& rows = tree().rows();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            if (schema_tree_item(rows[i]) == item) {
                return i;
            }
        }
        return std::nullopt;
    }

    // A point on a row in view, `dx` right of the tree's left edge.
    vorn_ui::Point on_row(const SchemaTreeItem& item, double dx)
    {
        const auto row = row_of(item);
        EXPECT_TRUE(row.has_value()) << item.schema << "." << item.table;
        const Rect& area = tree().area();
        // `value_or(0)` keeps the computation going after a failed lookup, which the `EXPECT_TRUE`
        // above has already reported.
        const double k = static_cast<double>(row.value_or(0) - tree().scroll_offset());
        // Vertical centre of the row in view. For example, row 2 at offset 0 with a header of 30
        // and rows of 24 gives `y0 + 30 + 2.5 * 24 = y0 + 90`.
        return {area.x0 + dx, area.y0 + tree().header_height() + (k + 0.5) * tree().row_height()};
    }

    vorn_ui::Point tree_centre()
    {
        const Rect& area = tree().area();
        return {(area.x0 + area.x1) / 2.0, (area.y0 + area.y1) / 2.0};
    }

    // Returns whether the action with this id and kind was performed.
    bool act(std::string id, ActionKind kind = ActionKind::Default)
    {
        return testing::act(*app, std::move(id), kind);
    }

    // Declared before `app`, so the harness is set up first; the constructor body then sizes both
    // and runs their frames.
    testing::Harness harness;
    std::unique_ptr<DbClientApp> app = testing::demonstration_app();
};

// The schema and table are joined by a NUL byte. It is appended with `push_back` because a NUL
// inside a string literal would end the literal. A dot is not accepted as the separator, as the id
// test checks.
std::string table_id(const char* schema, const char* table)
{
    std::string id = std::string("db.table:") + schema;
    id.push_back('\0');
    return id + table;
}

const SchemaTreeItem main_schema {Kind::Schema, "main", {}, {}};
const SchemaTreeItem tracks {Kind::Table, "main", "tracks", {}};
const SchemaTreeItem tracks_name {Kind::Column, "main", "tracks", "name"};

TEST(SchemaTreeInput, PressesToggleOrOpenAndTakeKeyboardFocus)
{
    struct Case {
        const char* name;
        double width;
        bool columns_open_first;
        SchemaTreeItem row;
        double dx;
        bool main_open;
        bool tracks_open;
        bool opens_tracks;
        SidebarMode mode_after;
    };
    const SidebarMode automatic = SidebarMode::Automatic;
    const SidebarMode open = SidebarMode::Open;
    // Pressing a table row at x0 + 30 or less toggles its columns, and pressing it at x0 + 31 or
    // more opens the table. A width of 800 is narrow, so `Window` forces the sidebar open there.
    const Case cases[] = {
        {"a schema row toggles the schema", 1280, false, main_schema, 100, false, false, false, automatic},
        {"a table row at x0 + 30 toggles its columns", 1280, false, tracks, 30, true, true, false, automatic},
        {"a table row at x0 + 31 opens the table", 1280, false, tracks, 31, true, false, true, automatic},
        {"a column row opens its table", 1280, true, tracks_name, 120, true, true, true, automatic},
        {"opening in a narrow window closes the sidebar", 800, false, tracks, 100, true, false, true,
            SidebarMode::Closed},
        {"a toggle in a narrow window leaves it open", 800, false, tracks, 20, true, true, false, open},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w(c.width, 700);
        // Opens the columns first so that a `tracks.name` row exists to press, then runs a frame
        // to lay the tree out again.
        if (c.columns_open_first) {
            w.tree().toggle_table({"main", "tracks"});
            w.harness.frame(*w.app);
        }
        // Recorded so the checks can show that the press ran no query and, when it opened nothing,
        // left the session's table alone.
        const std::size_t history = w.app->state().session.history().size();
        const auto selected_before = w.app->state().session.selected_table();
        w.harness.click(*w.app, w.on_row(c.row, c.dx));
        w.harness.frame(*w.app);

        EXPECT_EQ(w.tree().is_schema_open("main"), c.main_open);
        EXPECT_EQ(w.tree().is_table_open({"main", "tracks"}), c.tracks_open);
        const std::optional<TableRef> opened
            = c.opens_tracks ? std::optional<TableRef>(TableRef {"main", "tracks"}) : std::nullopt;
        EXPECT_EQ(w.tree().selected(), opened);
        const auto& session_selected = w.app->state().session.selected_table();
        if (c.opens_tracks) {
            ASSERT_TRUE(session_selected.has_value());
            EXPECT_EQ(session_selected->table, "tracks");
            EXPECT_EQ(w.app->state().session.rows_offset(), 0U);
        } else {
            EXPECT_EQ(session_selected, selected_before) << "the session's table is unchanged";
        }
        EXPECT_EQ(w.app->state().sidebar.mode(), c.mode_after);
        EXPECT_TRUE(w.tree().focused());
        EXPECT_FALSE(w.app->query_editor().editor().focused());
        EXPECT_EQ(w.tree().highlighted(), std::optional(c.row)) << "the pressed row takes the highlight";
        EXPECT_EQ(w.app->state().session.history().size(), history) << "nothing ran";
    }
}

TEST(SchemaTreeInput, KeysActOnTheTreeOnlyWhileItHasFocus)
{
    Window w;
    // The press highlights the schema row at index 0, which the Down presses below count from.
    w.harness.click(*w.app, w.on_row(main_schema, 100)); // focus; closes main
    w.harness.frame(*w.app);
    ASSERT_TRUE(w.tree().focused());
    EXPECT_EQ(w.harness.key(*w.app, vorn_ui::Key::Right), vorn_ui::EventResult::Handled);
    w.harness.frame(*w.app);
    EXPECT_TRUE(w.tree().is_schema_open("main")) << "Right opened the schema again";

    // Down to tracks, then Enter opens it as a press does.
    const std::size_t tracks_row = w.row_of(tracks).value();
    for (std::size_t i = 0; i < tracks_row; ++i) {
        EXPECT_EQ(w.harness.key(*w.app, vorn_ui::Key::Down), vorn_ui::EventResult::Handled);
    }
    EXPECT_EQ(w.tree().highlighted(), std::optional(tracks));
    w.harness.key(*w.app, vorn_ui::Key::Enter);
    ASSERT_TRUE(w.app->state().session.selected_table().has_value());
    EXPECT_EQ(w.app->state().session.selected_table()->table, "tracks");
    EXPECT_EQ(w.tree().selected(), std::optional(TableRef {"main", "tracks"}));
    // The history stays at one entry: opening a table from the tree adds nothing to it.
    EXPECT_EQ(w.app->state().session.history().size(), 1U) << "Enter in the tree runs no query";

    // A press on the editor takes the focus; the keys then leave the tree alone.
    w.harness.click(*w.app, to_ui_rect(w.app->workspace_layout().editor).center());
    EXPECT_FALSE(w.tree().focused());
    EXPECT_TRUE(w.app->query_editor().editor().focused());
    w.harness.key(*w.app, vorn_ui::Key::Home);
    // Home went to the editor, so the highlight stays on tracks.
    EXPECT_EQ(w.tree().highlighted(), std::optional(tracks));

    // Back in the tree, focusing the editor by its action takes the focus too.
    w.harness.click(*w.app, w.on_row(tracks, 20)); // opens the columns
    ASSERT_TRUE(w.tree().focused());
    EXPECT_TRUE(w.act("db.editor.sql", ActionKind::Focus));
    EXPECT_FALSE(w.tree().focused());

    // With the tree focused, Control+Enter is still the run shortcut.
    w.harness.click(*w.app, w.on_row(tracks, 100));
    ASSERT_TRUE(w.tree().focused());
    // The modifier flags mark Control only. The shortcut reaches the editor's run even while the
    // tree holds the focus.
    constexpr vorn_ui::Modifiers control {false, true, false, false};
    w.harness.key(*w.app, vorn_ui::Key::Enter, control);
    EXPECT_TRUE(w.app->state().session.running().has_value()) << "the editor's query runs";
    EXPECT_EQ(w.tree().highlighted(), std::optional(tracks));
}

TEST(SchemaTreeInput, EscapeClosingTheNarrowSidebarEndsTheTreesKeys)
{
    Window w(800, 700);
    // The press only toggles, so the narrow sidebar stays open and the tree keeps the focus.
    w.harness.click(*w.app, w.on_row(tracks, 20));
    w.harness.frame(*w.app);
    ASSERT_TRUE(w.tree().focused());
    ASSERT_EQ(w.app->state().sidebar.mode(), SidebarMode::Open);
    EXPECT_EQ(w.harness.key(*w.app, vorn_ui::Key::Escape), vorn_ui::EventResult::Handled);
    EXPECT_EQ(w.app->state().sidebar.mode(), SidebarMode::Closed) << "Escape handling is unchanged";
    // Frames are run until the closed sidebar is no longer shown. Only then is a key sent to prove
    // that a hidden tree ignores it.
    for (int i = 0; i < 100; ++i) {
        w.harness.frame(*w.app);
    }
    ASSERT_FALSE(w.app->regions().sidebar.shown());
    w.harness.key(*w.app, vorn_ui::Key::Home);
    EXPECT_EQ(w.tree().highlighted(), std::optional(tracks)) << "a hidden tree takes no keys";
    EXPECT_FALSE(w.tree().focused());
}

TEST(SchemaTreeInput, TheWheelOverTheTreeScrollsItInEveryTab)
{
    struct Case {
        const char* tab;
        double dy;
        vorn_ui::WheelUnit unit;
    };
    const Case cases[] = {
        {"db.tab:query", -1, vorn_ui::WheelUnit::Lines},
        {"db.tab:data", -1, vorn_ui::WheelUnit::Lines},
        {"db.tab:structure", -1, vorn_ui::WheelUnit::Lines},
        {"db.tab:structure", -24, vorn_ui::WheelUnit::Pixels},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.tab) + (c.unit == vorn_ui::WheelUnit::Lines ? " lines" : " pixels"));
        // A short window, with the tracks columns open, gives more rows than fit. Opening tracks
        // and switching tabs puts a different tab's content beside the tree.
        Window w(1280, 500);
        w.tree().toggle_table({"main", "tracks"});
        ASSERT_TRUE(w.act(table_id("main", "tracks")));
        ASSERT_TRUE(w.act(c.tab));
        w.harness.frame(*w.app);
        // More than three rows must lie past the view, so an offset of 3 is reachable and not
        // clamped.
        ASSERT_GT(w.tree().rows().size(), w.tree().visible_rows() + 3) << "enough rows to scroll";
        EXPECT_EQ(w.harness.wheel(*w.app, w.tree_centre(), c.dy, c.unit), vorn_ui::EventResult::Handled);
        EXPECT_EQ(w.tree().scroll_offset(), 3U);
        // The opposite wheel step returns the tree to offset 0. The same step over the content
        // must leave the tree where it is.
        w.harness.wheel(*w.app, w.tree_centre(), -c.dy, c.unit);
        EXPECT_EQ(w.tree().scroll_offset(), 0U);
        // Over the content the tree stays where it is.
        const vorn_ui::Point content = to_ui_rect(w.app->workspace_layout().content).center();
        w.harness.wheel(*w.app, content, c.dy, c.unit);
        EXPECT_EQ(w.tree().scroll_offset(), 0U);
    }
}

TEST(SchemaTreeInput, SchemaAndTableIdsActOnTheCatalogOnly)
{
    struct Case {
        const char* name;
        std::string id;
        ActionKind kind;
        bool performed;
        bool main_open;
        bool opens_tracks;
    };
    // Each case gets a fresh window. The "a schema id is no table" case swaps the nine-character
    // table prefix for the schema prefix and keeps the NUL and table name after it.
    const Case cases[] = {
        {"schema toggles", "db.schema:main", ActionKind::Default, true, false, false},
        {"schema refuses focus", "db.schema:main", ActionKind::Focus, false, true, false},
        {"unknown schema", "db.schema:nowhere", ActionKind::Default, false, true, false},
        {"schema name is exact", "db.schema:MAIN", ActionKind::Default, false, true, false},
        {"table opens", table_id("main", "tracks"), ActionKind::Default, true, true, true},
        {"table accepts focus", table_id("main", "tracks"), ActionKind::Focus, true, true, true},
        {"table refuses select", table_id("main", "tracks"), ActionKind::Select, false, true, false},
        {"a dot is no separator", "db.table:main.tracks", ActionKind::Default, false, true, false},
        {"unknown table", table_id("main", "nowhere"), ActionKind::Default, false, true, false},
        {"unknown schema of a table", table_id("nowhere", "tracks"), ActionKind::Default, false, true, false},
        {"a schema id is no table", table_id("main", "tracks").replace(0, 9, "db.schema:"),
            ActionKind::Default, false, true, false},
        {"prefix must match exactly", std::string("db.tables:main") + '\0' + "tracks", ActionKind::Default,
            false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        const auto selected_before = w.app->state().session.selected_table();
        // The demonstration must not start on tracks; otherwise an action that opened tracks could
        // not be told apart from one that did nothing.
        ASSERT_TRUE(!selected_before || selected_before->table != "tracks")
            << "the demonstration starts elsewhere";
        EXPECT_EQ(w.act(c.id, c.kind), c.performed);
        EXPECT_EQ(w.tree().is_schema_open("main"), c.main_open);
        const auto& selected = w.app->state().session.selected_table();
        if (c.opens_tracks) {
            ASSERT_TRUE(selected.has_value());
            EXPECT_EQ(selected->table, "tracks");
        } else {
            EXPECT_EQ(selected, selected_before);
        }
        EXPECT_EQ(w.tree().selected().has_value(), c.opens_tracks);
        EXPECT_EQ(w.app->state().sidebar.mode(), SidebarMode::Automatic) << "a wide window keeps its sidebar";
    }

    // In a narrow window the table action closes the sidebar, as a press does.
    Window narrow(800, 700);
    EXPECT_TRUE(narrow.act(table_id("main", "albums")));
    EXPECT_EQ(narrow.app->state().sidebar.mode(), SidebarMode::Closed);
    EXPECT_EQ(narrow.app->state().session.selected_table()->table, "albums");
}

TEST(SchemaTreeInput, EveryNodeOfTheTreeIsAnActionItsIdPerforms)
{
    Window w;
    w.tree().toggle_table({"main", "tracks"});
    ASSERT_TRUE(w.act(table_id("main", "tracks")));
    w.harness.frame(*w.app);
    // `const auto` copies the node tree as it is now. The Focus actions in the loop change the
    // selection but not the `selected` and `expanded` values being checked.
    const auto sidebar = w.app->regions().sidebar.access_node(w.app->state().session, w.tree());
    ASSERT_TRUE(sidebar.has_value());
    const vorn_ui::a11y::AccessNode* tree = sidebar->find("db.schema-tree");
    ASSERT_NE(tree, nullptr);
    EXPECT_EQ(tree->label, "Schema");
    const SchemaCatalog& catalog = w.app->state().session.catalog();
    ASSERT_EQ(tree->children.size(), catalog.size());
    const auto& schema = tree->children[0];
    EXPECT_EQ(schema.id, "db.schema:main");
    EXPECT_EQ(schema.label, "main");
    EXPECT_EQ(schema.expanded, std::optional(true));
    ASSERT_EQ(schema.children.size(), catalog[0].tables.size());
    bool saw_view = false;
    for (std::size_t i = 0; i < schema.children.size(); ++i) {
        const auto& node = schema.children[i];
        // Nodes are matched to the catalog's tables by position, so the tree must list them in
        // catalog order.
        const TableInfo& table = catalog[0].tables[i];
        SCOPED_TRACE(table.name);
        EXPECT_EQ(node.id, table_id("main", table.name.c_str()));
        EXPECT_EQ(node.label, table.name);
        EXPECT_EQ(node.description, table.is_view ? "View" : "Table");
        EXPECT_EQ(node.selected, table.name == "tracks");
        EXPECT_EQ(node.expanded, std::optional(table.name == "tracks"));
        EXPECT_FALSE(node.bounds.is_empty()) << "every table of the sample is in view";
        saw_view = saw_view || table.is_view;
        // Acting on each node's id with Focus opens that table, proving that every id the tree
        // exposes can be performed.
        EXPECT_TRUE(w.act(node.id, ActionKind::Focus)) << "the node's id opens it";
        EXPECT_EQ(w.app->state().session.selected_table()->table, table.name);
    }
    EXPECT_TRUE(saw_view) << "the sample has a view";
    // The schema's own id, with the default kind, toggles main closed.
    EXPECT_TRUE(w.act(schema.id));
    EXPECT_FALSE(w.tree().is_schema_open("main"));
}

} // namespace
} // namespace db_client
