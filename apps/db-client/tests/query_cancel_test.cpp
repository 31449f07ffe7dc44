// Stopping a running statement from the window: the Run button's Cancel face and its press rule, Escape,
// Control+Period, the "db.query.cancel" action and F5, over the real session, worker and sample database
// (a recursive CTE that never ends on its own is the long statement); the editor keeping its own keys; and
// the tooltips of the toolbar's buttons.

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_harness.h"
#include "document/workspace_document.h"
#include "shell/app.h"
#include "widgets/query_toolbar.h"

namespace db_client {
namespace {

using testing::act;
using testing::demonstration_app;
using testing::Harness;
using vorn_ui::Key;
using vorn_ui::a11y::AccessNode;
using vorn_ui::a11y::ActionKind;

constexpr vorn_ui::Modifiers control {false, true, false, false};
constexpr vorn_ui::Modifiers super {false, false, false, true};
constexpr vorn_ui::Modifiers shift {true, false, false, false};
constexpr vorn_ui::Modifiers control_shift {true, true, false, false};

// Counts for ever; only an interrupt ends it. A statement opening with WITH asks for confirmation first.
constexpr const char* endless_sql
    = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT count(*) FROM c;";

// A plain SELECT over twenty copies of a table: far too many rows to count before it is stopped.
std::string endless_select()
{
    std::string sql = "SELECT count(*) FROM tracks t0";
    for (int i = 1; i < 20; ++i) {
        sql += ", tracks t" + std::to_string(i);
    }
    return sql + ";";
}

// Writes the editor's text through its accessibility SetValue action instead of typing it. The
// frame afterwards lets the app take in the new text before a key or click runs it. A refused
// action records a fatal failure, but in a void helper that only ends the helper, not the calling
// test.
void set_sql(Harness& harness, DbClientApp& app, const std::string& sql)
{
    ASSERT_TRUE(act(app, "db.editor.sql", ActionKind::SetValue, sql));
    harness.frame(app);
}

// Depth-first, pre-order search: a node is checked before its children, and children in order. It
// returns the first node with a matching id, or nullptr when none in the subtree has it. The
// pointer points into the tree passed in, so it is valid only while that tree lives.
const AccessNode* find_node(const AccessNode& node, const std::string& id)
{
    if (node.id == id) {
        return &node;
    }
    for (const AccessNode& child : node.children) {
        if (const AccessNode* found = find_node(child, id)) {
            return found;
        }
    }
    return nullptr;
}

// Gives the ids of the toolbar node's direct children in tree order. The list is empty both when
// the app offers no accessibility tree and when no node carries the toolbar's id.
std::vector<std::string> toolbar_ids(const DbClientApp& app)
{
    std::vector<std::string> ids;
    // The tree is held in a local so that the nodes find_node points into stay alive through the
    // loop below.
    const auto tree = app.accessibility();
    if (!tree) {
        return ids;
    }
    if (const AccessNode* toolbar = find_node(*tree, QueryToolbar::toolbar_id)) {
        for (const AccessNode& child : toolbar->children) {
            ids.push_back(child.id);
        }
    }
    return ids;
}

// Reads the current layout. The tests below show that this place is the same for the Run and
// Cancel faces, so a click here hits whichever face is shown.
vorn_ui::Point run_button_centre(const DbClientApp& app)
{
    return app.regions().query_toolbar.buttons().run.center();
}

// Sends one press with an explicit click count and then a release at the same point. This lets a
// test make the second press of a double-click (count 2) without depending on the harness's
// timing.
void press_with_clicks(Harness& harness, DbClientApp& app, vorn_ui::Point at, int clicks)
{
    vorn_ui::PointerPressEvent press;
    press.position = at;
    press.click_count = clicks;
    harness.send(app, press);
    harness.release(app, at);
}

// The sample app with a first result shown, so that a cancelled statement can be seen to keep it.
struct CancelFixture {
    Harness harness;
    // Members are built in declaration order, so the harness exists before the app is created and
    // is destroyed after it.
    std::unique_ptr<DbClientApp> app = demonstration_app();

    // Runs SELECT 41 + 1 with Control+Enter and settles until it answers. Its single cell, "42",
    // is the result each cancel test expects to see kept.
    CancelFixture()
    {
        harness.frame(*app);
        set_sql(harness, *app, "SELECT 41 + 1 AS answer;");
        harness.key(*app, Key::Enter, control);
        harness.settle(*app);
    }

    // Starts the endless statement from the editor with Control+Enter, confirms it with Control+Enter
    // again (it opens with WITH) and lets a frame show it.
    void start_endless()
    {
        set_sql(harness, *app, endless_sql);
        harness.key(*app, Key::Enter, control);
        // The first Control+Enter only parks the WITH statement as pending confirmation. Without
        // the second one nothing would be running.
        EXPECT_TRUE(app->state().pending_confirmation().has_value());
        harness.key(*app, Key::Enter, control);
        EXPECT_FALSE(app->state().pending_confirmation().has_value());
        // The frame lets the toolbar take its Cancel face before a test inspects it or clicks on
        // it.
        harness.frame(*app);
    }
};

TEST(QueryToolbarFace, RunButtonKeepsItsPlaceAndSizeWithEitherFace)
{
    CancelFixture f;
    // Captured before the run starts, so the comparisons below check that the Cancel face moves
    // and resizes nothing.
    const ToolbarButtons idle = f.app->regions().query_toolbar.buttons();
    f.start_endless();
    // ASSERT rather than EXPECT: every later check assumes the Cancel face is showing.
    ASSERT_EQ(run_button_face(f.app->state().session), RunButtonFace::Cancel);
    EXPECT_EQ(f.app->regions().query_toolbar.buttons().run, idle.run);
    EXPECT_EQ(f.app->regions().query_toolbar.buttons().snippets, idle.snippets);

    const QueryToolbar& toolbar = f.app->regions().query_toolbar;
    // hit takes the face as an argument, so the same point gives Cancel or Run depending only on
    // that face. The Snippets button answers the same way with either face.
    EXPECT_EQ(toolbar.hit(idle.run.center(), RunButtonFace::Cancel), QueryToolbarTarget::Cancel);
    EXPECT_EQ(toolbar.hit(idle.run.center(), RunButtonFace::Run), QueryToolbarTarget::Run);
    EXPECT_EQ(toolbar.hit(idle.snippets.center(), RunButtonFace::Cancel), QueryToolbarTarget::Snippets);

    // The cancel node sits right after the run node, at the Run button's place, only while it runs.
    EXPECT_EQ(toolbar_ids(*f.app),
        (std::vector<std::string> {"db.query.run", "db.query.cancel", "db.query.snippets"}));
    const auto tree = f.app->accessibility();
    ASSERT_TRUE(tree.has_value());
    const AccessNode* cancel = find_node(*tree, "db.query.cancel");
    ASSERT_NE(cancel, nullptr);
    EXPECT_EQ(cancel->label, "Cancel");
    EXPECT_EQ(cancel->bounds, idle.run);
    const AccessNode* run = find_node(*tree, "db.query.run");
    ASSERT_NE(run, nullptr);
    EXPECT_EQ(run->label, "Run query");
    EXPECT_EQ(run->description, "Shortcut: Control Enter");

    // Once the cancel has settled and nothing runs, the cancel node is gone and the list is back
    // to two entries.
    ASSERT_TRUE(act(*f.app, "db.query.cancel"));
    f.harness.settle(*f.app);
    EXPECT_EQ(toolbar_ids(*f.app), (std::vector<std::string> {"db.query.run", "db.query.snippets"}));
}

TEST(QueryToolbarFace, PressOnTheRunButtonsPlaceFollowsFaceAndDoubleClick)
{
    struct Step {
        RunButtonFace face;
        int clicks;
        RunPress expected;
    };
    struct Case {
        const char* name;
        std::vector<Step> steps;
    };
    // Steps within a case share one toolbar, so earlier presses shape later answers. In
    // "double-click on Run runs once", the first press runs on the Run face. The presses with
    // counts 2 and 3 then land on the Cancel face and are ignored. In contrast, a count of 2 on
    // Cancel with no Run press before it cancels, and a count of 2 after the run has ended runs
    // again.
    const Case cases[] = {
        {"run", {{RunButtonFace::Run, 1, RunPress::Run}}},
        {"cancel after a keyboard run", {{RunButtonFace::Cancel, 1, RunPress::Cancel}}},
        {"double-click on Run runs once",
            {{RunButtonFace::Run, 1, RunPress::Run}, {RunButtonFace::Cancel, 2, RunPress::Ignore},
                {RunButtonFace::Cancel, 3, RunPress::Ignore}}},
        {"a later single press cancels",
            {{RunButtonFace::Run, 1, RunPress::Run}, {RunButtonFace::Cancel, 2, RunPress::Ignore},
                {RunButtonFace::Cancel, 1, RunPress::Cancel}}},
        {"a double-click on Cancel after a keyboard run cancels",
            {{RunButtonFace::Cancel, 1, RunPress::Cancel}, {RunButtonFace::Cancel, 2, RunPress::Cancel}}},
        {"a double-click whose run already ended runs again",
            {{RunButtonFace::Run, 1, RunPress::Run}, {RunButtonFace::Run, 2, RunPress::Run}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh toolbar for each case keeps one case's remembered press from leaking into the
        // next.
        QueryToolbar toolbar;
        for (const Step& step : c.steps) {
            EXPECT_EQ(toolbar.press_run_button(step.face, step.clicks), step.expected);
        }
    }
}

TEST(QueryCancel, EveryWayStopsTheStatementAndKeepsThePreviousResult)
{
    enum class Way { PressOnRun, Escape, ControlPeriod, SuperPeriod, CancelAction };
    struct Case {
        const char* name;
        Way way;
    };
    const Case cases[] = {
        {"a press on the Run button's place", Way::PressOnRun},
        {"Escape", Way::Escape},
        {"Control+Period", Way::ControlPeriod},
        {"Super+Period", Way::SuperPeriod},
        {"db.query.cancel", Way::CancelAction},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CancelFixture f;
        DbClientApp& app = *f.app;
        const Session& session = app.state().session;
        // Recorded before the endless statement starts. A cancelled statement must leave both the
        // result generation and the history length as they are.
        const std::uint64_t generation = session.result_generation();
        const std::size_t history = session.history().size();
        f.start_endless();
        ASSERT_TRUE(session.running().has_value());
        EXPECT_EQ(session.status(), SessionStatus::busy("Running\u2026"));

        switch (c.way) {
        case Way::PressOnRun:
            // The Run button's place now shows the Cancel face, so a plain single click here is a
            // cancel.
            f.harness.click(app, run_button_centre(app));
            break;
        case Way::Escape:
            EXPECT_EQ(f.harness.key(app, Key::Escape), vorn_ui::EventResult::Handled);
            break;
        case Way::ControlPeriod:
            EXPECT_EQ(f.harness.key(app, Key::Character, control, "."), vorn_ui::EventResult::Handled);
            break;
        case Way::SuperPeriod:
            EXPECT_EQ(f.harness.key(app, Key::Character, super, "."), vorn_ui::EventResult::Handled);
            break;
        case Way::CancelAction:
            EXPECT_TRUE(act(app, "db.query.cancel"));
            break;
        }
        // Every way marks the cancel request and switches the status at once, before the worker
        // has answered.
        EXPECT_TRUE(session.cancel_requested().has_value());
        EXPECT_EQ(session.status(), SessionStatus::busy("Cancelling query\u2026"));

        // Settling lets the worker report the interrupted statement. Only after that does running
        // clear and the status return to none.
        f.harness.settle(app);
        EXPECT_FALSE(session.running().has_value());
        EXPECT_EQ(session.status(), SessionStatus::none());
        EXPECT_EQ(session.result_generation(), generation) << "the previous result stays";
        ASSERT_TRUE(session.query_result().has_value());
        EXPECT_EQ(display_text(session.query_result()->rows.at(0).at(0)), "42");
        EXPECT_EQ(session.history().size(), history);
        // With nothing running, the cancel action is refused, so it cannot act twice.
        EXPECT_FALSE(act(app, "db.query.cancel")) << "nothing runs any more";

        // The next statement runs normally.
        set_sql(f.harness, app, "SELECT 7 AS seven;");
        // A statement after the cancel runs normally and adds exactly one history entry, so the
        // cancel left no stuck state.
        f.harness.key(app, Key::Enter, control);
        f.harness.settle(app);
        ASSERT_TRUE(session.query_result().has_value());
        EXPECT_EQ(display_text(session.query_result()->rows.at(0).at(0)), "7");
        EXPECT_EQ(session.history().size(), history + 1);
    }
}

TEST(QueryCancel, DoubleClickOnRunRunsWithoutCancelling)
{
    CancelFixture f;
    DbClientApp& app = *f.app;
    const Session& session = app.state().session;
    // The plain SELECT needs no confirmation, so the first press on Run starts it directly.
    set_sql(f.harness, app, endless_select());
    const vorn_ui::Point run = run_button_centre(app);
    press_with_clicks(f.harness, app, run, 1);
    ASSERT_TRUE(session.running().has_value());
    // The frame switches the button to its Cancel face before the double-click's second press
    // arrives.
    f.harness.frame(app);
    // A count of 2 on the Cancel face right after a Run press is treated as the rest of the
    // double-click: nothing is cancelled.
    press_with_clicks(f.harness, app, run, 2);
    EXPECT_TRUE(session.running().has_value());
    EXPECT_FALSE(session.cancel_requested().has_value()) << "the double-click's second press is no cancel";

    // A later press with count 1 is a fresh press and cancels.
    press_with_clicks(f.harness, app, run, 1);
    EXPECT_TRUE(session.cancel_requested().has_value());
    f.harness.settle(app);
    EXPECT_FALSE(session.running().has_value());
}

TEST(QueryCancel, RunWhileRunningAnswersTheRefusalAndKeepsTheStatement)
{
    CancelFixture f;
    DbClientApp& app = *f.app;
    const Session& session = app.state().session;
    f.start_endless();
    // A copy of the running statement, compared after each refused run to show it was not
    // replaced.
    const auto running = session.running();
    ASSERT_TRUE(running.has_value());

    // The run node stays, and so do the run keys: the session refuses another statement.
    set_sql(f.harness, app, "SELECT 1;");
    for (const char* way : {"db.query.run", "F5", "Control+Enter"}) {
        SCOPED_TRACE(way);
        // Converting to std::string compares the text rather than the pointer.
        if (std::string(way) == "db.query.run") {
            EXPECT_TRUE(act(app, "db.query.run"));
        } else if (std::string(way) == "F5") {
            f.harness.key(app, Key::F5);
        } else {
            f.harness.key(app, Key::Enter, control);
        }
        // Each of the three ways is refused the same way: the statement keeps running and the
        // status shows the error.
        EXPECT_EQ(session.running(), running);
        EXPECT_EQ(session.status(), SessionStatus::error("A query is already running"));
    }
    EXPECT_TRUE(act(app, "db.query.cancel"));
    f.harness.settle(app);
    EXPECT_FALSE(session.running().has_value());
}

TEST(QueryKeys, F5RunsLikeControlEnterAndPeriodNeedsTheCommandModifier)
{
    struct Case {
        const char* name;
        Key key;
        vorn_ui::Modifiers modifiers;
        const char* character;
        bool runs;
    };
    // Only plain F5 runs. Shift+F5 and F6 do nothing, and Control+Period with nothing to cancel
    // neither runs nor reports an error.
    const Case cases[] = {
        {"F5", Key::F5, {}, "", true},
        {"Shift+F5", Key::F5, shift, "", false},
        {"F6", Key::F6, {}, "", false},
        {"Control+Period with nothing running", Key::Character, control, ".", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CancelFixture f;
        const Session& session = f.app->state().session;
        const std::size_t history = session.history().size();
        set_sql(f.harness, *f.app, "SELECT 5;");
        f.harness.key(*f.app, c.key, c.modifiers, c.character);
        f.harness.settle(*f.app);
        // History grows by one only for the case that runs; the other cases leave it unchanged.
        EXPECT_EQ(session.history().size(), history + (c.runs ? 1 : 0));
        EXPECT_FALSE(session.status().is_error());
    }

    // F5 with a destructive statement waiting runs that statement, as Control+Enter does.
    CancelFixture f;
    set_sql(f.harness, *f.app, "DROP TABLE albums;");
    f.harness.key(*f.app, Key::F5);
    // F5, like Control+Enter, first parks a DROP as pending confirmation. The second F5 confirms
    // and runs it, which the last history entry shows.
    ASSERT_EQ(f.app->state().pending_confirmation(), std::optional<std::string>("DROP TABLE albums;"));
    f.harness.key(*f.app, Key::F5);
    f.harness.settle(*f.app);
    EXPECT_FALSE(f.app->state().pending_confirmation().has_value());
    ASSERT_FALSE(f.app->state().session.history().empty());
    EXPECT_EQ(f.app->state().session.history().back().sql, "DROP TABLE albums;");

    // A period without the command modifier, and Period with Shift, are the editor's typing.
    f.start_endless();
    // A period without the modifier, and one with Control+Shift, go to the editor as typing and
    // request no cancel.
    f.harness.key(*f.app, Key::Character, {}, ".");
    f.harness.key(*f.app, Key::Character, control_shift, ".");
    EXPECT_FALSE(f.app->state().session.cancel_requested().has_value());
    // Escape then stops the endless statement, and settling lets the fixture end with nothing
    // running.
    f.harness.key(*f.app, Key::Escape);
    f.harness.settle(*f.app);
}

TEST(QueryKeys, TheEditorKeepsItsOwnKeysAndComposition)
{
    CancelFixture f;
    DbClientApp& app = *f.app;
    const vorn_ui::CodeEditor& editor = app.query_editor().editor();
    set_sql(f.harness, app, "SELECT 1");
    // Focus goes to the editor through its action, so the keys below reach it rather than the
    // window.
    ASSERT_TRUE(act(app, "db.editor.sql", ActionKind::Focus));
    f.harness.frame(app);

    // Typing, Control+A and Control+Z reach the editor.
    f.harness.key(app, Key::End, control);
    f.harness.send(app, vorn_ui::TextInputEvent {" + 2"});
    EXPECT_EQ(editor.text(), "SELECT 1 + 2");
    f.harness.key(app, Key::Character, control, "a");
    EXPECT_EQ(editor.core().selected_text(), "SELECT 1 + 2");
    // One undo removes the whole inserted " + 2", which shows Control+Z reached the editor.
    f.harness.key(app, Key::Character, control, "z");
    EXPECT_EQ(editor.text(), "SELECT 1");
    f.harness.frame(app);
    // After a frame, the workspace document holds the editor's text.
    EXPECT_EQ(editor_sql(*f.harness.document()), "SELECT 1");

    // While an input method composes, F5 and Control+Period stay the editor's: nothing runs.
    const std::size_t history = app.state().session.history().size();
    f.harness.send(app, vorn_ui::ImeCompositionEvent {"ni", 2, 0});
    // An active preedit is the condition under which F5 and Control+Period must stay with the
    // editor.
    ASSERT_FALSE(editor.core().preedit().empty());
    f.harness.key(app, Key::F5);
    f.harness.key(app, Key::Character, control, ".");
    f.harness.settle(app);
    EXPECT_EQ(app.state().session.history().size(), history);
    // Committing the text and then sending an empty composition ends the preedit. The editor text
    // gains the committed character.
    f.harness.send(app, vorn_ui::TextInputEvent {"\u4F60"});
    f.harness.send(app, vorn_ui::ImeCompositionEvent {"", 0, 0});
    EXPECT_EQ(editor.text(), "SELECT 1\u4F60");
    f.harness.key(app, Key::F5);
    f.harness.settle(app);
    // After composition ends, F5 runs again. The statement is invalid, so it adds no history
    // entry, but the error status shows that it ran.
    EXPECT_EQ(app.state().session.history().size(), history) << "the statement failed, but it ran";
    EXPECT_TRUE(app.state().session.status().is_error());
}

TEST(QueryKeys, CancelKeysAndActionAreInactiveWhileTheDialogIsOpen)
{
    CancelFixture f;
    DbClientApp& app = *f.app;
    f.start_endless();
    // Opens the connection dialog over the window while the endless statement still runs.
    ASSERT_TRUE(act(app, "db.new-connection"));
    f.harness.frame(app);
    ASSERT_TRUE(app.modal_open());
    // While the modal is open, Control+Period requests no cancel and the cancel action is refused.
    f.harness.key(app, Key::Character, control, ".");
    EXPECT_FALSE(act(app, "db.query.cancel"));
    EXPECT_FALSE(app.state().session.cancel_requested().has_value());
    // The first Escape is spent on the dialog; only the second one cancels the statement.
    f.harness.key(app, Key::Escape); // closes the dialog
    f.harness.frame(app);
    ASSERT_FALSE(app.modal_open());
    EXPECT_FALSE(app.state().session.cancel_requested().has_value()) << "Escape closed the dialog only";
    f.harness.key(app, Key::Escape);
    EXPECT_TRUE(app.state().session.cancel_requested().has_value());
    f.harness.settle(app);
}

TEST(QueryTooltip, ShowsTheButtonsNameAndKeyAfterARestWithOneTimedWake)
{
    CancelFixture f;
    DbClientApp& app = *f.app;
    // Advancing the harness clock past the fixture's status bubble leaves nothing scheduled while
    // the pointer is away.
    f.harness.now += 10; // the status bubble has faded
    f.harness.frame(app);
    const ToolbarButtons buttons = app.regions().query_toolbar.buttons();
    EXPECT_FALSE(app.wake_time(f.harness.now).has_value()) << "no pointer: nothing is due";

    // Resting on the Run button schedules one wake in the future without asking for frames, so
    // waiting costs no drawing.
    f.harness.move(app, buttons.run.center());
    const auto wake = app.wake_time(f.harness.now);
    ASSERT_TRUE(wake.has_value());
    EXPECT_GT(*wake, f.harness.now);
    EXPECT_FALSE(app.frame_requested()) << "waiting for the tooltip draws no frames";

    // A move inside the same button does not restart the rest.
    f.harness.move(app, {buttons.run.x0 + 3, buttons.run.y0 + 3});
    EXPECT_EQ(app.wake_time(f.harness.now), wake);

    // Jumping the clock to the wake time and drawing one frame shows the tooltip. After that no
    // further wake or frame is requested.
    f.harness.now = *wake;
    f.harness.frame(app);
    EXPECT_FALSE(app.wake_time(f.harness.now).has_value()) << "shown: nothing more is due";
    EXPECT_FALSE(app.frame_requested());

    struct Case {
        const char* name;
        vorn_ui::Point at;
        bool running;
        std::optional<std::string> text;
    };
    // tooltip_at takes the face explicitly. The same place gives the Run text or the Cancel text,
    // and a point 40 beyond the Snippets button's right edge gives no tooltip.
    const Case cases[] = {
        {"Run", buttons.run.center(), false, "Run query  Control+Enter"},
        {"Cancel", buttons.run.center(), true, "Cancel  Control+Period"},
        {"Snippets", buttons.snippets.center(), false, "SQL snippets"},
        {"beside the buttons", {buttons.snippets.x1 + 40, buttons.snippets.center().y}, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto target = app.regions().query_toolbar.tooltip_at(
            c.at, c.running ? RunButtonFace::Cancel : RunButtonFace::Run);
        // With no target the compared value is nullopt, so the case "beside the buttons" passes
        // only when no tooltip is offered.
        EXPECT_EQ(target ? std::optional(target->text()) : std::nullopt, c.text);
    }

    // A press hides it until the pointer reaches another control.
    f.harness.move(app, buttons.snippets.center());
    EXPECT_TRUE(app.wake_time(f.harness.now).has_value());
    f.harness.key(app, Key::Character, {}, "x");
    EXPECT_FALSE(app.wake_time(f.harness.now).has_value());
    vorn_ui::PointerLeaveEvent leave;
    f.harness.send(app, leave);
    EXPECT_FALSE(app.wake_time(f.harness.now).has_value());
}

} // namespace
} // namespace db_client
