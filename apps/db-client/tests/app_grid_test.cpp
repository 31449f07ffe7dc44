// Selecting and copying cells in the result grids, driven through the root widget as the event loop
// drives it: presses where the window draws the cells, the keys while a grid has focus, Control+C into
// the toolkit's clipboard, the grids' Focus and Select actions and their accessibility nodes, and the
// selection dropped when the result or the page changes. Real sessions on the SQLite sample database.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vorn_ui/clipboard.h>

#include "app_harness.h"
#include "shell/app.h"
#include "state/demo_startup.h"

namespace db_client {
namespace {

using testing::act;
using vorn_ui::Key;
using vorn_ui::Modifiers;
using vorn_ui::a11y::AccessNode;
using vorn_ui::a11y::ActionKind;

// The four Modifiers flags as these constants set them: Shift is the first flag, Control the
// second and Super the fourth; the third is left unset everywhere here.
constexpr Modifiers shift {true, false, false, false};
constexpr Modifiers control {false, true, false, false};
constexpr Modifiers super {false, false, false, true};
constexpr Modifiers control_shift {true, true, false, false};

// The third row's note, hex(zeroblob(50)), is 50 zero bytes written as two hex digits each, so 100
// '0' characters. The grid draws it cut, but a copy must give all 100.
const std::string long_text(100, '0');

// Three rows of (id, name, note): a NULL, a two-line value, a tab, quotes and a 100-character text the
// grid shows cut.
constexpr const char* sample_sql
    = "SELECT 1 AS id, 'plain' AS name, NULL AS note "
      "UNION ALL SELECT 2, 'line one' || char(10) || 'line two', 'tab' || char(9) || 'here' "
      "UNION ALL SELECT 3, 'say \"hi\"', hex(zeroblob(50))";

// The demonstration window on the Query tab with the sample result shown, and a clipboard of its own
// for the keys it sends.
class GridCopy : public ::testing::Test {
protected:
    // Each test gets a fresh demonstration window. The callback answers no value for any name it
    // is asked, so nothing from outside the test shapes the state.
    void SetUp() override
    {
        auto state = build_demonstration_state(
            DemonstrationMode::Default, [](const char*) { return std::optional<std::string>(); });
        ASSERT_TRUE(state.has_value()) << state.error();
        app = std::make_unique<DbClientApp>(std::move(*state));
        harness.settle(*app);
        run(sample_sql);
        ASSERT_TRUE(app->state().session.query_result().has_value());
        // One row for each of the three SELECTs that sample_sql joins with UNION ALL.
        ASSERT_EQ(app->state().session.query_result()->rows.size(), 3u);
    }

    // Types the SQL into the editor through its SetValue action and runs it with the run action,
    // as automation would. After the run it settles until the reply has arrived, then draws one
    // more frame so the grid has laid out the new cells before a test asks for cell_rect.
    void run(const std::string& sql)
    {
        ASSERT_TRUE(act(*app, "db.editor.sql", ActionKind::SetValue, sql));
        // One frame between setting the text and running, as the event loop would run between the
        // two.
        harness.frame(*app);
        ASSERT_TRUE(act(*app, "db.query.run"));
        // A statement the guard cannot tell is read-only waits for confirmation: Control+Enter gives it.
        if (app->state().pending_confirmation()) {
            harness.key(*app, Key::Enter, control);
        }
        harness.settle(*app);
        harness.frame(*app);
        // The status text is streamed so a failed statement shows its message in the test output.
        ASSERT_FALSE(app->state().session.status().is_error()) << app->state().session.status().text;
        ASSERT_FALSE(app->state().pending_confirmation().has_value());
    }

    // The Query tab's grid; the Data tab has its own, data_grid, used in the last test.
    GridState& grid() { return app->state().query_grid; }

    // The centre of a cell as the window draws it now.
    vorn_ui::Point cell(std::size_t row, std::size_t column)
    {
        // The rect comes from the layout of the last frame, so it goes stale after scrolling until
        // the next frame. A zero width means the cell is not drawn, which is how
        // KeysMoveTheSelectionIntoView tells on-screen rows.
        const Rect r = grid().cell_rect(GridCell {row, column});
        EXPECT_GT(r.width(), 0) << "cell " << row << "," << column << " is not on screen";
        return vorn_ui::Point {(r.x0 + r.x1) / 2, (r.y0 + r.y1) / 2};
    }

    // A click: press then release at one point. Only the press carries the modifiers, which is
    // where Shift+press extends a range.
    void press(vorn_ui::Point at, Modifiers modifiers = {})
    {
        vorn_ui::PointerPressEvent event;
        event.position = at;
        event.modifiers = modifiers;
        send(event);
        vorn_ui::PointerReleaseEvent release;
        release.position = at;
        send(release);
    }

    vorn_ui::EventResult key(Key which, Modifiers modifiers = {}, std::string character = {})
    {
        return send(vorn_ui::KeyEvent {which, std::move(character), modifiers, false});
    }

    // Copy is the character key "c" with a modifier, Control unless a case passes Super instead.
    vorn_ui::EventResult copy(Modifiers modifiers = control) { return key(Key::Character, modifiers, "c"); }

    // Every event gets a new context over the fixture's own theme and clipboard at scale 1.0. The
    // frame after it makes cell rects, focus and the accessibility tree reflect the event before
    // the next check. The event's own result is returned, not the frame's.
    vorn_ui::EventResult send(const vorn_ui::Event& event)
    {
        vorn_ui::EventContext ctx {harness.text(), theme, clipboard, 1.0, harness.now};
        const auto result = app->handle_event(event, ctx);
        harness.frame(*app);
        return result;
    }

    // Copies the node out of the tree so it outlives root. Both "no tree" and "no such id" give
    // nullopt, which the tests use to check the selection node is absent.
    std::optional<AccessNode> node(const std::string& id)
    {
        const auto root = app->accessibility();
        if (!root) {
            return std::nullopt;
        }
        if (const AccessNode* found = root->find(id)) {
            return *found;
        }
        return std::nullopt;
    }

    // The editor's text lives in the workspace document, which the harness keeps in a temporary folder.
    testing::Harness harness;
    vorn_ui::Theme theme = vorn_ui::Theme::default_theme();
    // An in-process clipboard, so what Control+C writes can be read back with text() and preset
    // with set_text.
    vorn_ui::InProcessClipboard clipboard;
    // Declared last, so C++ destroys it before the harness, theme and clipboard.
    std::unique_ptr<DbClientApp> app;
};

// Copies are tab-separated, with rows joined by newlines and no newline after the last. A field
// holding a newline, tab or quote is wrapped in quotes, with inner quotes doubled. A NULL becomes
// an empty field.
TEST_F(GridCopy, ControlCCopiesWhatIsSelectedAsTabSeparatedText)
{
    struct Case {
        const char* name;
        GridCell press;
        std::optional<GridCell> shift_press;
        Modifiers copy_with;
        std::string expected;
    };
    const Case cases[] = {
        {"a single cell", {0, 1}, std::nullopt, control, "plain"},
        {"a number", {2, 0}, std::nullopt, control, "3"},
        {"NULL is an empty field", {0, 2}, std::nullopt, control, ""},
        {"a cut cell is copied whole", {2, 2}, std::nullopt, control, long_text},
        {"a multi-line value is quoted", {1, 1}, std::nullopt, control, "\"line one\nline two\""},
        {"a tab is quoted", {1, 2}, std::nullopt, control, "\"tab\there\""},
        {"quotes are doubled", {2, 1}, std::nullopt, control, "\"say \"\"hi\"\"\""},
        {"Super is the command modifier too", {0, 1}, std::nullopt, super, "plain"},
        {"a range by Shift+press", {0, 0}, GridCell {1, 2}, control,
            "1\tplain\t\n2\t\"line one\nline two\"\t\"tab\there\""},
        {"a range pressed upward", {1, 1}, GridCell {0, 0}, control, "1\tplain\n2\t\"line one\nline two\""},
    };
    // The clipboard is reset to "before" each time, so a copy that returned Handled but wrote
    // nothing fails the check. Each case's plain press replaces the previous case's selection.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        clipboard.set_text("before");
        press(cell(c.press.row, c.press.column));
        if (c.shift_press) {
            press(cell(c.shift_press->row, c.shift_press->column), shift);
        }
        EXPECT_EQ(copy(c.copy_with), vorn_ui::EventResult::Handled);
        EXPECT_EQ(clipboard.text(), c.expected);
    }
}

// The editor is focused first, so the press must take focus away from it.
TEST_F(GridCopy, APressFocusesTheGridAndTheKeysMoveTheSelection)
{
    ASSERT_TRUE(act(*app, "db.editor.sql", ActionKind::Focus));
    press(cell(0, 0));
    EXPECT_TRUE(grid().focused());
    EXPECT_FALSE(app->query_editor().editor().focused()) << "the editor gave up focus";
    const std::string editor_text = app->query_editor().editor().text();

    struct Step {
        const char* name;
        Key key;
        Modifiers modifiers;
        std::string character;
        GridSelection expected;
    };
    // The second cell of each GridSelection is the one that moves, named active below; the first
    // stays put while Shift is held. For example, from {(1,1),(2,2)} a plain Left moves the active
    // cell to (2,1) and collapses the selection onto it. From {(0,0),(2,2)}, Up gives (1,2).
    const Step steps[] = {
        {"right", Key::Right, {}, {}, {{0, 1}, {0, 1}}},
        {"down", Key::Down, {}, {}, {{1, 1}, {1, 1}}},
        {"shift+down extends", Key::Down, shift, {}, {{1, 1}, {2, 1}}},
        {"shift+right extends", Key::Right, shift, {}, {{1, 1}, {2, 2}}},
        {"down at the last row stays", Key::Down, shift, {}, {{1, 1}, {2, 2}}},
        {"left alone starts again", Key::Left, {}, {}, {{2, 1}, {2, 1}}},
        {"home", Key::Home, {}, {}, {{2, 0}, {2, 0}}},
        {"control+home: the first row", Key::Home, control, {}, {{0, 0}, {0, 0}}},
        {"shift+end", Key::End, shift, {}, {{0, 0}, {0, 2}}},
        {"control+shift+end: the last row", Key::End, control_shift, {}, {{0, 0}, {2, 2}}},
        {"up", Key::Up, {}, {}, {{1, 2}, {1, 2}}},
        {"control+a: everything", Key::Character, control, "a", {{0, 0}, {2, 2}}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        EXPECT_EQ(key(step.key, step.modifiers, step.character), vorn_ui::EventResult::Handled);
        EXPECT_EQ(grid().selection(), step.expected);
    }
    // The editor text is unchanged, which proves the grid kept every key while it had focus.
    EXPECT_EQ(app->query_editor().editor().text(), editor_text) << "no key reached the editor";
    EXPECT_TRUE(copy() == vorn_ui::EventResult::Handled);
    // Control+A selected all three rows and three columns. The NULL gives the empty field after
    // "plain", and the last field is the whole 100-character text.
    EXPECT_EQ(clipboard.text(),
        "1\tplain\t\n2\t\"line one\nline two\"\t\"tab\there\"\n3\t\"say \"\"hi\"\"\"\t" + long_text);

    // A press on the editor gives the keys back to it: the arrows and Control+C are the editor's again.
    const Rect editor = app->workspace_layout().editor;
    // The press lands horizontally centred and 10 pixels below the editor's top edge, inside the
    // editor.
    press(vorn_ui::Point {(editor.x0 + editor.x1) / 2, editor.y0 + 10});
    EXPECT_FALSE(grid().focused());
    EXPECT_TRUE(app->query_editor().editor().focused());
    const auto before = grid().selection();
    key(Key::Down);
    EXPECT_EQ(grid().selection(), before);
    clipboard.set_text("kept");
    copy();
    EXPECT_NE(clipboard.text(), "1\tplain\t\n2") << "the grid did not copy";
    EXPECT_EQ(clipboard.text().find("plain"), std::string::npos);
}

// Sent event by event, not through press(), so a move can come between the press and the release.
// The block spans from the pressed cell to the cell under the pointer.
TEST_F(GridCopy, ADragSelectsABlock)
{
    vorn_ui::PointerPressEvent down;
    down.position = cell(0, 1);
    send(down);
    vorn_ui::PointerMoveEvent over;
    over.position = cell(2, 2);
    send(over);
    vorn_ui::PointerReleaseEvent up;
    up.position = over.position;
    send(up);
    EXPECT_EQ(grid().selection(), (GridSelection {{0, 1}, {2, 2}}));

    // Moving without the button held changes nothing.
    over.position = cell(1, 0);
    send(over);
    EXPECT_EQ(grid().selection(), (GridSelection {{0, 1}, {2, 2}}));
}

// 300 rows cannot all fit, so Control+End must scroll to row 299. PageUp then moves by one screen
// of rows. If 20 rows were visible, the selection would land on row 279 and the copy would give n
// = 280.
TEST_F(GridCopy, KeysMoveTheSelectionIntoView)
{
    run("WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 300) SELECT n, n * 2 AS "
        "twice FROM c");
    press(cell(0, 0));
    key(Key::End, control);
    EXPECT_EQ(grid().selection(), (GridSelection {{299, 0}, {299, 0}}));
    EXPECT_GT(grid().row_offset(), 0u);
    EXPECT_GT(grid().cell_rect(GridCell {299, 0}).width(), 0) << "the last row is on screen";
    key(Key::PageUp);
    const std::size_t page = grid().visible_rows();
    EXPECT_EQ(grid().selection(), (GridSelection {{299 - page, 0}, {299 - page, 0}}));
    EXPECT_GT(grid().cell_rect(GridCell {299 - page, 0}).width(), 0);
    copy();
    EXPECT_EQ(clipboard.text(), std::to_string(300 - page));
}

// Any new result clears the selection. A copy with nothing selected leaves the clipboard as it
// was.
TEST_F(GridCopy, ANewResultOrASortDropsTheSelection)
{
    press(cell(2, 2));
    ASSERT_TRUE(grid().selection().has_value());
    run("SELECT 'only' AS one_row");
    EXPECT_EQ(grid().selection(), std::nullopt);
    clipboard.set_text("kept");
    copy();
    EXPECT_EQ(clipboard.text(), "kept") << "nothing selected, nothing copied";

    run(sample_sql);
    press(cell(1, 1));
    const Rect header = grid().rect();
    // The press lands 10 pixels into the header, on its vertical middle, which is the first
    // column's header, so it sorts by column 0.
    press(vorn_ui::Point {header.x0 + 10, header.y0 + grid().header_height() / 2});
    EXPECT_EQ(grid().sort_column(), 0u);
    EXPECT_EQ(grid().selection(), std::nullopt) << "the rows moved under it";
}

// Before any selection the node is neither selected nor focused, lists exactly Focus then Select,
// and has no ".selection" child.
TEST_F(GridCopy, TheGridsNodeShowsTheSelectionAndItsActionsSelectAndFocus)
{
    const std::string id = ResultsGridView::widget_id;
    const std::string selection_id = id + ".selection";
    auto grid_node = node(id);
    ASSERT_TRUE(grid_node.has_value());
    EXPECT_FALSE(grid_node->selected);
    EXPECT_FALSE(grid_node->focused);
    EXPECT_EQ(grid_node->actions, (std::vector<ActionKind> {ActionKind::Focus, ActionKind::Select}));
    EXPECT_FALSE(node(selection_id).has_value());

    struct Case {
        const char* name;
        ActionKind kind;
        std::optional<std::string> text;
        bool performed;
        std::optional<GridSelection> expected; ///< Checked when performed.
        std::string description;
        std::string value;
    };
    // Select takes "row,column" or "row,column:row,column", zero-based and allowing spaces. The
    // description counts from one, so "1,2" reads "Row 2, column note". The value is the active
    // cell's text, where NULL reads as "NULL" though it copies as empty. The cases run in order,
    // so refused ones compare against (0,2) from the NULL case.
    const Case cases[] = {
        {"one cell", ActionKind::Select, "1,2", true, GridSelection {{1, 2}, {1, 2}}, "Row 2, column note",
            "tab\there"},
        {"a block", ActionKind::Select, "0,0:1,1", true, GridSelection {{0, 0}, {1, 1}},
            "Rows 1\u20132, columns id\u2013name", "line one\nline two"},
        {"no text: the first cell", ActionKind::Select, std::nullopt, true, GridSelection {{0, 0}, {0, 0}},
            "Row 1, column id", "1"},
        {"NULL shows as NULL", ActionKind::Select, " 0 , 2 ", true, GridSelection {{0, 2}, {0, 2}},
            "Row 1, column note", "NULL"},
        {"focus keeps the selection", ActionKind::Focus, std::nullopt, true, GridSelection {{0, 2}, {0, 2}},
            "Row 1, column note", "NULL"},
        {"a row past the result", ActionKind::Select, "3,0", false, std::nullopt, "", ""},
        {"a column past the result", ActionKind::Select, "0,3", false, std::nullopt, "", ""},
        {"a block's end past the result", ActionKind::Select, "0,0:9,9", false, std::nullopt, "", ""},
        {"not a cell", ActionKind::Select, "first", false, std::nullopt, "", ""},
        {"one number", ActionKind::Select, "1", false, std::nullopt, "", ""},
        {"a negative row", ActionKind::Select, "-1,0", false, std::nullopt, "", ""},
        {"an action the node does not list", ActionKind::Default, std::nullopt, false, std::nullopt, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto before = grid().selection();
        EXPECT_EQ(act(*app, id, c.kind, c.text), c.performed);
        harness.frame(*app);
        if (!c.performed) {
            EXPECT_EQ(grid().selection(), before) << "a refused action changes nothing";
            continue;
        }
        EXPECT_EQ(grid().selection(), c.expected);
        grid_node = node(id);
        ASSERT_TRUE(grid_node.has_value());
        EXPECT_TRUE(grid_node->selected);
        EXPECT_TRUE(grid_node->focused);
        const auto selected = node(selection_id);
        ASSERT_TRUE(selected.has_value());
        EXPECT_TRUE(selected->selected);
        EXPECT_EQ(selected->description, c.description);
        EXPECT_EQ(selected->value, c.value);
        const Rect active = grid().cell_rect(c.expected->active);
        // The selection node's bounds are the active cell's rect, copied field by field into the
        // toolkit's Rect.
        EXPECT_EQ(selected->bounds, (vorn_ui::Rect {active.x0, active.y0, active.x1, active.y1}));
    }

    // Automation selects through the node and copies with the key, as a person would.
    ASSERT_TRUE(act(*app, id, ActionKind::Select, "1,0:2,1"));
    copy();
    EXPECT_EQ(clipboard.text(), "2\t\"line one\nline two\"\n3\t\"say \"\"hi\"\"\"");

    // Off its tab the grid's node stays, but it cannot be selected or focused.
    ASSERT_TRUE(act(*app, "db.tab:structure"));
    harness.frame(*app);
    EXPECT_FALSE(act(*app, id, ActionKind::Select, "0,0"));
    EXPECT_FALSE(act(*app, id, ActionKind::Focus));
}

// The Data tab with the table "numbers" (1 … 250) open on its first page.
TEST(DataGridCopy, TheRowsGridSelectsCopiesAndForgetsTheSelectionOnANewPage)
{
    // A test of its own, because the fixture opens the Query tab. The harness is built as the
    // DataPaging one is, with false.
    auto state = build_demonstration_state(
        DemonstrationMode::Default, [](const char*) { return std::optional<std::string>(); });
    ASSERT_TRUE(state.has_value()) << state.error();
    auto app = std::make_unique<DbClientApp>(std::move(*state));
    testing::Harness harness {false};
    Session& session = app->state().session;
    session.run_query(
        "CREATE TABLE numbers AS WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < "
        "250) SELECT n, 'row ' || n AS label FROM c");
    session.wait_for_replies();
    session.select_table("main", "numbers");
    ASSERT_TRUE(act(*app, "db.tab:data"));
    harness.settle(*app);
    harness.frame(*app);
    ASSERT_TRUE(session.rows_page_shown());

    vorn_ui::InProcessClipboard clipboard;
    const vorn_ui::Theme theme = vorn_ui::Theme::default_theme();
    const auto send = [&](const vorn_ui::Event& event) {
        vorn_ui::EventContext ctx {harness.text(), theme, clipboard, 1.0, harness.now};
        app->handle_event(event, ctx);
        harness.frame(*app);
    };
    GridState& grid = app->state().data_grid;
    // Row index 1 holds n = 2. The press lands 5 pixels inside the cell's left edge.
    const Rect first = grid.cell_rect(GridCell {1, 0});
    vorn_ui::PointerPressEvent press;
    press.position = vorn_ui::Point {first.x0 + 5, (first.y0 + first.y1) / 2};
    send(press);
    // Two Shift moves take the selection from (1,0) to {(1,0),(2,1)}, two rows by both columns.
    send(vorn_ui::KeyEvent {Key::Right, {}, shift, false});
    send(vorn_ui::KeyEvent {Key::Down, {}, shift, false});
    send(vorn_ui::KeyEvent {Key::Character, "c", control, false});
    EXPECT_EQ(clipboard.text(), "2\trow 2\n3\trow 3");

    const auto root = app->accessibility();
    ASSERT_TRUE(root.has_value());
    const AccessNode* selected = root->find(std::string(DataGridView::widget_id) + ".selection");
    ASSERT_NE(selected, nullptr);
    EXPECT_EQ(selected->description, "Rows 2\u20133, columns n\u2013label");
    // Rows 2–3 count from one, and the value is the active cell (2,1), "row 3".
    EXPECT_EQ(selected->value, "row 3");

    // On the Data tab PageDown stays the paging key and leaves the selection; a new page forgets it.
    send(vorn_ui::KeyEvent {Key::PageDown, {}, {}, false});
    EXPECT_EQ(grid.selection(), (GridSelection {{1, 0}, {2, 1}}));
    EXPECT_GT(grid.row_offset(), 0u);
    // The next page starts at offset 100, so its first row holds n = 101, which the Select of
    // "0,1" below copies as "row 101".
    ASSERT_TRUE(act(*app, DataGridView::next_page_id));
    harness.settle(*app);
    harness.frame(*app);
    EXPECT_EQ(session.rows_offset(), 100u);
    EXPECT_EQ(grid.selection(), std::nullopt);
    clipboard.set_text("kept");
    send(vorn_ui::KeyEvent {Key::Character, "c", control, false});
    EXPECT_EQ(clipboard.text(), "kept");

    ASSERT_TRUE(act(*app, DataGridView::widget_id, ActionKind::Select, "0,1"));
    send(vorn_ui::KeyEvent {Key::Character, "c", control, false});
    EXPECT_EQ(clipboard.text(), "row 101");
}

} // namespace
} // namespace db_client
