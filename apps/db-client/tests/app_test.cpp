// The root widget driven headlessly: frames are run by hand (update, layout) over a real session, worker
// and SQLite sample database and a workspace document in a temporary folder; input arrives as events
// and semantic actions, as the event loop would deliver them.

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app_harness.h"
#include "document/actions.h"
#include "document/workspace_document.h"
#include "shell/app.h"
#include "shell/app_launch.h"
#include "state/demo_startup.h"
#include "state/operation_execution.h"

namespace db_client {
namespace {

using testing::act;
using testing::demonstration_app;
using testing::empty_app;
using testing::Harness;
using vorn_ui::a11y::ActionKind;
using vorn_ui::a11y::SemanticAction;

// Only the second of the four modifier flags is set; the shortcut test's labels show it is
// Control, next to alt as the third flag and super as the fourth.
constexpr vorn_ui::Modifiers control {false, true, false, false};

// Lists the root's current children by type name, in order, so a test can compare the whole child
// list at once; an empty vector means the root shows no child widgets.
std::vector<std::string> child_types(DbClientApp& app)
{
    std::vector<std::string> types;
    for (vorn_ui::Widget* child : app.children()) {
        types.emplace_back(child->type_name());
    }
    return types;
}

// Sets the editor text through the semantic action, as automation does, then lets a frame pass.
void set_sql(Harness& harness, DbClientApp& app, const std::string& sql)
{
    // On failure ASSERT_TRUE returns from this helper only, so the calling test keeps going with
    // the editor's old text; the frame after it always runs.
    ASSERT_TRUE(act(app, "db.editor.sql", ActionKind::SetValue, sql));
    harness.frame(app);
}

// Runs frames in a 700 x 600 window until the sidebar has reached its target (bounded).
void settle_sidebar(Harness& harness, DbClientApp& app)
{
    // animating is asked about the same 700 width the frames use, so the narrow-window path is
    // what settles; the 200-frame cap keeps a sidebar that never stops from hanging the test, and
    // one more frame runs even when nothing was animating.
    for (int i = 0; i < 200 && app.state().sidebar.animating(700); ++i) {
        harness.frame(app, 700, 600);
    }
    harness.frame(app, 700, 600);
}

std::string read_all(const std::filesystem::path& path)
{
    // Opened in binary mode, so the bytes come back unchanged, and the whole buffer is streamed at
    // once, so a marker split across lines is still found.
    std::ifstream in(path, std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// Each case pairs launch flags and an optional window width with the state the launcher must
// build: whether demonstration connections exist, the sidebar mode, whether a confirmation waits,
// and the demonstration flag.
TEST(AppLaunch, FlagsAndWidthChooseTheInitialState)
{
    struct Case {
        std::vector<std::string> flags;
        std::optional<std::uint32_t> width;
        bool connections;
        SidebarMode sidebar;
        bool pending;
    };
    // Widths 819 and 820 bracket the point where the sidebar starts open; with no width it starts
    // open, and 700 closes it. --empty drops the connections and also cancels --confirm, so a
    // statement waits only with --confirm alone.
    const Case cases[] = {
        {{"--empty", "--confirm"}, 1280, false, SidebarMode::Open, false},
        {{"--empty"}, 819, false, SidebarMode::Closed, false},
        {{"--empty"}, 820, false, SidebarMode::Open, false},
        {{"--empty"}, std::nullopt, false, SidebarMode::Open, false},
        {{"--confirm"}, 900, true, SidebarMode::Open, true},
        {{}, 700, true, SidebarMode::Closed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.flags) + " width " + ::testing::PrintToString(c.width));
        vorn_ui::InitialState initial = build_initial_state(vorn_ui::LaunchArgs(c.flags, c.width));
        auto* app = dynamic_cast<DbClientApp*>(initial.root.get());
        ASSERT_NE(app, nullptr);
        // Connections exist exactly when the state is a demonstration, which is why the same
        // expected value is reused against demonstration() further down.
        EXPECT_EQ(!app->state().session.connections().empty(), c.connections);
        EXPECT_EQ(app->state().sidebar.mode(), c.sidebar);
        // The progress is exactly 1.0 or 0.0, so a launched window starts with the sidebar settled
        // rather than sliding in.
        EXPECT_EQ(app->state().sidebar.progress(), c.sidebar == SidebarMode::Open ? 1.0 : 0.0);
        EXPECT_EQ(app->state().pending_confirmation().has_value(), c.pending);
        EXPECT_EQ(app->state().demonstration(), c.connections);
    }

    // The plain state takes no launch arguments and leaves the sidebar Automatic, unlike the
    // launch path above, which picks Open or Closed from the width.
    auto plain = build_plain_state();
    auto* app = dynamic_cast<DbClientApp*>(plain.get());
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(app->state().session.connections().empty());
    EXPECT_EQ(app->state().sidebar.mode(), SidebarMode::Automatic);
}

// The launcher calls prepare before it opens the workspace and the window: a demonstration start
// begins building the sample database then, and the initial state shows its query's rows; an empty
// start has nothing to begin.
TEST(AppLaunch, PrepareStartsTheDemonstrationThatTheInitialStateCollects)
{
    struct Case {
        std::vector<std::string> flags;
        bool demonstration;
    };
    // Both the bare start and --confirm start a demonstration; only --empty does not.
    const Case cases[] = {{{}, true}, {{"--confirm"}, true}, {{"--empty"}, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.flags));
        const vorn_ui::AppDescriptor descriptor = app_descriptor();
        ASSERT_TRUE(descriptor.prepare);
        // prepare gets no width while initial_state gets 1280; the rows checked below must already
        // be present in the state that initial_state returns.
        descriptor.prepare(vorn_ui::LaunchArgs(c.flags, std::nullopt));
        vorn_ui::InitialState initial = descriptor.initial_state(vorn_ui::LaunchArgs(c.flags, 1280));
        auto* app = dynamic_cast<DbClientApp*>(initial.root.get());
        ASSERT_NE(app, nullptr);
        EXPECT_EQ(app->state().demonstration(), c.demonstration);
        // Three connections in each demonstration state; the same count is asked of the second
        // state below.
        EXPECT_EQ(app->state().session.connections().size(), c.demonstration ? 3U : 0U);
        const auto& result = app->state().session.query_result();
        EXPECT_EQ(result.has_value() && !result->rows.empty(), c.demonstration);
        // A second initial state (a launcher that builds again) starts its own session.
        vorn_ui::InitialState again = descriptor.initial_state(vorn_ui::LaunchArgs(c.flags, 1280));
        auto* second = dynamic_cast<DbClientApp*>(again.root.get());
        ASSERT_NE(second, nullptr);
        EXPECT_EQ(second->state().session.connections().size(), c.demonstration ? 3U : 0U);
    }
}

TEST(AppLaunch, DescriptorEntries)
{
    const vorn_ui::AppDescriptor descriptor = app_descriptor();
    // The id is pinned by its length and its ending only.
    EXPECT_EQ(descriptor.app_id.size(), 17u);
    EXPECT_TRUE(descriptor.app_id.ends_with(".db-client"));
    // The vector comparison also fixes the order in which the flags are listed.
    EXPECT_EQ(descriptor.flags, (std::vector<std::string> {"--empty", "--status", "--connect", "--confirm"}));
    // --help describes every flag and every environment variable the demonstration start reads in a
    // line of its own; --version prints the project's version.
    for (const std::string& flag : descriptor.flags) {
        SCOPED_TRACE(flag);
        // Each flag must have its own help entry with non-empty text and no newline, so the help
        // printout keeps one flag per line.
        const auto help = std::find_if(descriptor.flag_help.begin(), descriptor.flag_help.end(),
            [&](const vorn_ui::FlagHelp& line) { return line.flag == flag; });
        ASSERT_NE(help, descriptor.flag_help.end());
        EXPECT_FALSE(help->text.empty());
        EXPECT_EQ(help->text.find('\n'), std::string::npos);
    }
    // Each variable has to appear among the environment help entries with some text; the order is
    // not checked.
    for (const char* variable :
        {"DB_CLIENT_TABLE", "DB_CLIENT_TAB", "DB_CLIENT_MODAL", "DB_CLIENT_ERROR", "DB_CLIENT_CONFIRM"}) {
        SCOPED_TRACE(variable);
        EXPECT_TRUE(std::any_of(descriptor.environment_help.begin(), descriptor.environment_help.end(),
            [&](const vorn_ui::FlagHelp& line) { return line.flag == variable && !line.text.empty(); }));
    }
    EXPECT_TRUE(descriptor.font_files.empty() && descriptor.font_config_files.empty());
    ASSERT_TRUE(descriptor.version && descriptor.description);
    EXPECT_FALSE(descriptor.version->empty());
    // These four optional entries stay unset, while the three tested next must be present before
    // they are called.
    EXPECT_FALSE(descriptor.theme || descriptor.minimum_window_size || descriptor.close_requested
        || descriptor.on_shutdown);
    ASSERT_TRUE(descriptor.default_window_size && descriptor.settle_frames && descriptor.open_document);
    EXPECT_EQ(descriptor.default_window_size().width, 1280u);
    EXPECT_EQ(descriptor.default_window_size().height, 800u);
    // One settle frame is expected.
    EXPECT_EQ(descriptor.settle_frames(), 1);
    EXPECT_TRUE(descriptor.resizable && !descriptor.start_fullscreen && descriptor.high_dpi
        && descriptor.allow_automation);

    // setup runs against a bare App, so the title and the registered action come from the
    // descriptor alone.
    vorn_ui::App app;
    descriptor.setup(app);
    EXPECT_EQ(app.window_title(), "Database Client");
    EXPECT_TRUE(app.action_registry().contains("db_client.action"));
}

// Checks which children the root holds on each tab and with the resize menu open, and that each
// change reports a layout change exactly once.
TEST(AppChildren, FollowConnectionsTabAndResizeMenuWithOneLayoutChangePerSwitch)
{
    Harness harness;
    auto app = demonstration_app();
    harness.frame(*app);
    // layout_changed clears itself when read: the second call on the same frame answers false.
    EXPECT_TRUE(app->layout_changed()) << "the first frame builds the tree";
    EXPECT_FALSE(app->layout_changed());
    EXPECT_EQ(child_types(*app), (std::vector<std::string> {"QueryEditorChild", "QueryDivider"}));

    ASSERT_TRUE(act(*app, "db.tab:data"));
    harness.frame(*app);
    EXPECT_TRUE(app->layout_changed());
    EXPECT_FALSE(app->layout_changed()) << "a tab switch answers once";
    // The data tab has no child widgets at all.
    EXPECT_TRUE(app->children().empty());

    ASSERT_TRUE(act(*app, "db.tab:query"));
    harness.frame(*app);
    EXPECT_TRUE(app->layout_changed());
    EXPECT_FALSE(app->layout_changed());

    // The divider's show-menu action opens the resize menu, which joins the children.
    ASSERT_TRUE(app->query_divider().perform_action(ActionKind::ShowMenu, std::nullopt));
    harness.frame(*app);
    EXPECT_TRUE(app->query_resize_menu().is_open());
    EXPECT_EQ(child_types(*app),
        (std::vector<std::string> {"QueryEditorChild", "QueryDivider", "QueryResizeMenu"}));
    EXPECT_TRUE(app->layout_changed());
    EXPECT_FALSE(app->layout_changed());

    // Choosing an item runs its command and closes the menu.
    const double shown = app->workspace_layout().editor_height;
    // Focus on a menu item is not handled; only the Default action runs its command.
    EXPECT_FALSE(app->query_resize_menu().perform_semantic_action(
        SemanticAction {"db.increase-query-height", ActionKind::Focus, std::nullopt}));
    ASSERT_TRUE(app->query_resize_menu().perform_semantic_action(
        SemanticAction {"db.increase-query-height", ActionKind::Default, std::nullopt}));
    harness.frame(*app);
    EXPECT_FALSE(app->query_resize_menu().is_open());
    ASSERT_TRUE(app->state().editor_height.manual_height().has_value());
    // The increase command turns the shown height into a manual one 24 larger, so the editor
    // leaves automatic sizing.
    EXPECT_DOUBLE_EQ(*app->state().editor_height.manual_height(), shown + 24);
    EXPECT_TRUE(app->layout_changed());

    // With no connection the root's only child is the empty-state panel, whose action leads to a
    // new connection.
    auto empty = empty_app();
    Harness empty_harness;
    empty_harness.frame(*empty);
    EXPECT_EQ(child_types(*empty), (std::vector<std::string> {"EmptyState"}));
    EXPECT_EQ(empty->empty_state().title(), "No connection yet");
    EXPECT_EQ(empty->empty_state().action_id(), "db.new-connection");
}

// Showing the editor creates no text object in the workspace document; the first edit does, and keeps
// the caret. So a second program that only shows the editor adds nothing that a merge could prefer to
// the first program's object, which would hide the text written into it.
TEST(AppEditor, OnlyTheFirstEditCreatesTheEditorsTextObject)
{
    // Two harnesses stand for two programs, each with its own document; only the first one types.
    Harness typing;
    Harness watching;
    // A connection in the first workspace, so that its window shows the editor.
    ConnectionRecord scratch;
    scratch.id = Uuid::generate_v4();
    scratch.name = "Scratch";
    scratch.engine = EngineKind::SQLite;
    scratch.file_path = ":memory:";
    // The connection is written straight into the first document before its app exists, so the
    // first frame already shows the editor.
    ASSERT_TRUE(apply_db_action(add_connection_action(scratch), *typing.document()).has_value());
    auto first = empty_app();
    auto second = empty_app();
    typing.settle(*first);
    watching.frame(*second);
    watching.frame(*second);
    // After showing the editor, neither document holds a text object yet.
    EXPECT_FALSE(find_editor_text_object(*typing.document()).has_value());
    EXPECT_FALSE(find_editor_text_object(*watching.document()).has_value());

    // Focus first, then a frame, so the typed text reaches the editor and not some other target.
    ASSERT_TRUE(act(*first, "db.editor.sql", ActionKind::Focus));
    typing.frame(*first);
    typing.send(*first, vorn_ui::TextInputEvent {"SELECT 1"});
    typing.frame(*first);
    ASSERT_TRUE(find_editor_text_object(*typing.document()).has_value());
    EXPECT_EQ(editor_sql(*typing.document()), "SELECT 1");
    // The caret stayed after the typed text: the next character goes to its end.
    typing.send(*first, vorn_ui::TextInputEvent {"0"});
    typing.frame(*first);
    EXPECT_EQ(editor_sql(*typing.document()), "SELECT 10");
    EXPECT_EQ(first->query_editor().editor().text(), "SELECT 10");

    // The two documents merged either way round show the typed text, and so does the second editor.
    typing.commit();
    watching.commit();
    Document& typed = *typing.document();
    Document& watched = *watching.document();
    // Each document takes the other's complete change set; neither may reject anything, and both
    // must end with the typed text.
    const auto to_watched = watched.apply_changes(typed.changes_since({}));
    const auto to_typed = typed.apply_changes(watched.changes_since({}));
    EXPECT_TRUE(to_watched.rejected.empty() && to_typed.rejected.empty());
    EXPECT_EQ(editor_sql(typed), "SELECT 10");
    EXPECT_EQ(editor_sql(watched), "SELECT 10");
    // The second editor only picks up the merged text on its next frame.
    watching.frame(*second);
    EXPECT_EQ(second->query_editor().editor().text(), "SELECT 10");
}

// Checks that the editor mirrors the document, and that the text hooks answer only while the query
// tab is shown and the editor has focus.
TEST(AppEditor, BoundToTheDocumentAndHooksForwardedOnlyOnTheQueryTab)
{
    Harness harness;
    auto app = demonstration_app();
    harness.frame(*app);
    // The demonstration has already put a query in the document, and the root reports it as its
    // text review.
    const std::string seeded = editor_sql(*harness.document());
    ASSERT_FALSE(seeded.empty()) << "the demonstration seeds the sample query";
    EXPECT_EQ(app->text_review(), seeded);

    // Not focused: the editor-focus hooks answer nothing.
    EXPECT_FALSE(app->has_text_focus());
    EXPECT_FALSE(app->text_input_kind().has_value());
    EXPECT_FALSE(app->ime_cursor_rect().has_value());

    ASSERT_TRUE(act(*app, "db.editor.sql", ActionKind::Focus));
    harness.frame(*app);
    EXPECT_TRUE(app->has_text_focus());
    EXPECT_EQ(app->text_input_kind(), app->query_editor().editor().text_input_kind());
    // Once the editor has focus, the root's state hook has a value.
    EXPECT_TRUE(app->get_state().has_value());

    // Typing goes to the editor and into the document.
    harness.key(*app, vorn_ui::Key::End, control);
    harness.send(*app, vorn_ui::TextInputEvent {" -- typed"});
    harness.frame(*app);
    EXPECT_EQ(editor_sql(*harness.document()), seeded + " -- typed");

    // Another process's change reaches the editor on the next frame.
    ASSERT_TRUE(set_editor_sql(*harness.document(), "SELECT 7;").has_value());
    harness.frame(*app);
    EXPECT_EQ(app->query_editor().editor().text(), "SELECT 7;");

    // On the structure tab every text hook answers nothing, and the Default action is not handled.
    ASSERT_TRUE(act(*app, "db.tab:structure"));
    harness.frame(*app);
    EXPECT_FALSE(app->text_review().has_value());
    EXPECT_FALSE(app->get_state().has_value());
    EXPECT_FALSE(app->has_text_focus());
    EXPECT_FALSE(app->text_input_kind().has_value());
    EXPECT_FALSE(app->ime_cursor_rect().has_value());
    EXPECT_FALSE(app->perform_action(ActionKind::Default, std::nullopt));
}

// Control+Enter runs the editor text, holds a destructive statement for confirmation, and after
// that runs the waiting statement instead of new text.
TEST(AppInput, ControlEnterRunsTheEditorTextThroughTheGuard)
{
    Harness harness;
    auto app = demonstration_app();
    harness.frame(*app);
    // The baseline is taken after the first frame, since the demonstration already has history of
    // its own.
    const std::size_t history = app->state().session.history().size();

    set_sql(harness, *app, "SELECT 41 + 1 AS answer;");
    // The key is handled at once, and the running query asks for frames until settle has collected
    // its result.
    EXPECT_EQ(harness.key(*app, vorn_ui::Key::Enter, control), vorn_ui::EventResult::Handled);
    EXPECT_TRUE(app->frame_requested()) << "a running query keeps frames coming";
    harness.settle(*app);
    const auto& result = app->state().session.query_result();
    ASSERT_TRUE(result.has_value());
    ASSERT_EQ(result->rows.size(), 1u);
    EXPECT_EQ(display_text(result->rows[0][0]), "42");
    EXPECT_EQ(app->state().session.history().size(), history + 1);

    // A destructive statement waits; Escape dismisses it without running anything.
    set_sql(harness, *app, "DROP TABLE albums;");
    harness.key(*app, vorn_ui::Key::Enter, control);
    ASSERT_EQ(app->state().pending_confirmation(), std::optional<std::string>("DROP TABLE albums;"));
    EXPECT_EQ(harness.key(*app, vorn_ui::Key::Escape), vorn_ui::EventResult::Handled);
    EXPECT_FALSE(app->state().pending_confirmation().has_value());
    EXPECT_EQ(app->state().session.history().size(), history + 1);

    // With a statement waiting, Control+Enter runs that statement, not the editor's new text.
    harness.key(*app, vorn_ui::Key::Enter, control);
    set_sql(harness, *app, "SELECT 1;");
    harness.key(*app, vorn_ui::Key::Enter, control);
    harness.settle(*app);
    EXPECT_FALSE(app->state().pending_confirmation().has_value());
    ASSERT_FALSE(app->state().session.history().empty());
    // The newest history entry is the DROP, showing that the waiting statement ran, not SELECT 1.
    EXPECT_EQ(app->state().session.history().back().sql, "DROP TABLE albums;");
}

// Super stands in for Control, and the N shortcut works in either case even with Shift; Alt, plain
// keys and other letters do nothing.
TEST(AppInput, ShortcutsTakeControlOrSuperAndNInEitherCase)
{
    constexpr vorn_ui::Modifiers super {false, false, false, true};
    constexpr vorn_ui::Modifiers super_shift {true, false, false, true};
    constexpr vorn_ui::Modifiers alt {false, false, true, false};
    struct Case {
        const char* name;
        vorn_ui::Key key;
        vorn_ui::Modifiers modifiers;
        const char* character;
        bool runs;
        bool opens_dialog;
    };
    const Case cases[] = {
        {"Control+Enter", vorn_ui::Key::Enter, control, "", true, false},
        {"Super+Enter", vorn_ui::Key::Enter, super, "", true, false},
        {"Alt+Enter", vorn_ui::Key::Enter, alt, "", false, false},
        {"Enter", vorn_ui::Key::Enter, {}, "", false, false},
        {"Control+n", vorn_ui::Key::Character, control, "n", false, true},
        {"Super+Shift+N", vorn_ui::Key::Character, super_shift, "N", false, true},
        {"Control+m", vorn_ui::Key::Character, control, "m", false, false},
        {"n", vorn_ui::Key::Character, {}, "n", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new harness and app for each case, so a dialog or run from one case cannot leak into
        // the next.
        Harness harness;
        auto app = demonstration_app();
        harness.frame(*app);
        set_sql(harness, *app, "SELECT 1;");
        const std::size_t history = app->state().session.history().size();
        harness.key(*app, c.key, c.modifiers, c.character);
        harness.settle(*app);
        // A run adds exactly one history entry; no other key adds any.
        EXPECT_EQ(app->state().session.history().size(), history + (c.runs ? 1 : 0));
        EXPECT_EQ(app->state().dialog.is_open(), c.opens_dialog);
    }
}

// Escape unwinds one layer per press: a waiting statement first, then the snippets menu, then the
// open sidebar in a narrow window.
TEST(AppInput, EscapeDismissesThenClosesTheSnippetsMenuThenTheNarrowSidebar)
{
    Harness harness;
    // 700 wide counts as narrow, so the sidebar is a closable overlay here.
    harness.width = 700;
    harness.height = 600;
    auto app = demonstration_app();
    harness.frame(*app);
    ASSERT_TRUE(act(*app, "db.sidebar.toggle"));
    settle_sidebar(harness, *app);
    ASSERT_EQ(app->state().sidebar.mode(), SidebarMode::Open);
    ASSERT_TRUE(act(*app, "db.query.snippets"));
    set_sql(harness, *app, "DELETE FROM albums;");
    // The statement is put in waiting while the snippets menu is open, so all three layers are up
    // at once.
    harness.key(*app, vorn_ui::Key::Enter, control);
    ASSERT_TRUE(app->state().pending_confirmation().has_value());
    ASSERT_TRUE(app->snippets_menu().is_open());

    // One step per Escape, in this order; then nothing is left for it.
    EXPECT_EQ(harness.key(*app, vorn_ui::Key::Escape), vorn_ui::EventResult::Handled);
    EXPECT_FALSE(app->state().pending_confirmation().has_value());
    EXPECT_TRUE(app->snippets_menu().is_open());
    EXPECT_EQ(app->state().sidebar.mode(), SidebarMode::Open);
    EXPECT_EQ(harness.key(*app, vorn_ui::Key::Escape), vorn_ui::EventResult::Handled);
    EXPECT_FALSE(app->snippets_menu().is_open());
    EXPECT_EQ(app->state().sidebar.mode(), SidebarMode::Open);
    EXPECT_EQ(harness.key(*app, vorn_ui::Key::Escape), vorn_ui::EventResult::Handled);
    EXPECT_EQ(app->state().sidebar.mode(), SidebarMode::Closed);
    // A fourth Escape has nothing left to close; after settling, the history shows the dismissed
    // DELETE never ran.
    const std::size_t history = app->state().session.history().size();
    harness.key(*app, vorn_ui::Key::Escape);
    harness.settle(*app);
    EXPECT_EQ(app->state().session.history().size(), history) << "the dismissed statement never ran";

    // In a wide window the open sidebar stays.
    Harness wide;
    auto other = demonstration_app();
    other->state().sidebar.set(SidebarMode::Open, 1.0);
    wide.frame(*other);
    wide.key(*other, vorn_ui::Key::Escape);
    EXPECT_EQ(other->state().sidebar.mode(), SidebarMode::Open);
}

TEST(AppInput, APressOnTheSidebarOutsideItsControlsClosesTheSnippetsMenu)
{
    Harness harness;
    auto app = demonstration_app();
    harness.frame(*app);
    const Sidebar& sidebar = app->regions().sidebar;
    const vorn_ui::Rect button = sidebar.connection_list().new_connection_rect();
    // The point shares the button's x and sits halfway between the button's bottom and the schema
    // tree's top, inside the sidebar but on no control.
    const vorn_ui::Point gap {button.center().x, (button.y1 + app->state().schema_tree.area().y0) / 2.0};
    ASSERT_EQ(
        sidebar.hit(gap), (std::optional<SidebarTarget>(SidebarTarget {SidebarTarget::Part::Background, 0})));

    ASSERT_TRUE(act(*app, "db.query.snippets"));
    // Press and release on that gap close the menu and must not open the connection dialog.
    harness.press(*app, gap);
    harness.release(*app, gap);
    EXPECT_FALSE(app->snippets_menu().is_open());
    EXPECT_FALSE(app->state().dialog.is_open());

    // A connection row's press is the row's alone: the menu stays as it was.
    ASSERT_TRUE(act(*app, "db.query.snippets"));
    // Only the press is sent; the row takes it, and the menu stays open.
    harness.press(*app, sidebar.connection_list().row_rect(0).center());
    EXPECT_TRUE(app->snippets_menu().is_open());
}

// A drag on the divider, the arrow keys and Home set or clear the manual editor height, and Enter
// on the divider opens the resize menu.
TEST(AppInput, DividerKeysAndDragSetTheEditorHeight)
{
    Harness harness;
    auto app = demonstration_app();
    harness.frame(*app);
    // The height before any change is the automatic one that Home must restore.
    const double automatic = app->workspace_layout().editor_height;
    const vorn_ui::Rect divider = to_ui_rect(app->workspace_layout().divider);
    ASSERT_GT(divider.height(), 0);
    const vorn_ui::Point grip = divider.center();

    // Press on the divider: a drag begins and the divider takes focus.
    harness.press(*app, grip);
    EXPECT_TRUE(app->drag_in_progress());
    EXPECT_TRUE(app->query_divider().focused());
    harness.move(*app, vorn_ui::Point {grip.x, grip.y + 30});
    harness.release(*app, vorn_ui::Point {grip.x, grip.y + 30});
    EXPECT_FALSE(app->drag_in_progress());
    harness.frame(*app);
    // A 30-pixel downward drag adds exactly 30 to the editor height.
    EXPECT_DOUBLE_EQ(app->workspace_layout().editor_height, automatic + 30);

    struct Case {
        vorn_ui::Key key;
        std::optional<double> manual;
    };
    // Down adds 24 to the dragged +30, Up takes it back, and Home clears the manual height; each
    // value is checked before the frame that follows.
    const Case cases[] = {
        {vorn_ui::Key::Down, automatic + 54},
        {vorn_ui::Key::Up, automatic + 30},
        {vorn_ui::Key::Home, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(vorn_ui::key_name(c.key)));
        EXPECT_EQ(harness.key(*app, c.key), vorn_ui::EventResult::Handled);
        EXPECT_EQ(app->state().editor_height.manual_height(), c.manual);
        harness.frame(*app);
    }
    EXPECT_DOUBLE_EQ(app->workspace_layout().editor_height, automatic);
    // After Home the divider's accessible value announces automatic sizing.
    EXPECT_TRUE(app->query_divider().accessibility()->value.starts_with("Automatic, "));

    // A drag far above the editor's top floors the manual height at 0; the layout shows its minimum.
    harness.press(*app, to_ui_rect(app->workspace_layout().divider).center());
    harness.move(*app, vorn_ui::Point {grip.x, -500});
    harness.release(*app, vorn_ui::Point {grip.x, -500});
    EXPECT_EQ(app->state().editor_height.manual_height(), std::optional<double>(0.0));
    harness.frame(*app);
    // The stored height is 0, yet the laid-out editor stays taller than that.
    EXPECT_GT(app->workspace_layout().editor_height, 0);

    // Enter on the focused divider opens the resize menu.
    harness.key(*app, vorn_ui::Key::Enter);
    EXPECT_TRUE(app->query_resize_menu().is_open());
}

TEST(AppInput, PointerTargetsTabsRunSnippetsAndSidebar)
{
    Harness harness;
    auto app = demonstration_app();
    // The sidebar starts closed and settled, so the toggle is reached at progress 0.0 in the 700
    // by 600 window.
    app->state().sidebar.set(SidebarMode::Closed, 0.0);
    harness.frame(*app, 700, 600);
    const WorkspaceLayout& layout = app->workspace_layout();

    // The toggle opens the sidebar in a narrow window; a press on the scrim closes it again.
    const vorn_ui::Rect toggle = sidebar_toggle_rect(layout, app->layout_metrics(), 0.0);
    ASSERT_GT(toggle.width(), 0);
    harness.press(*app, toggle.center());
    EXPECT_EQ(app->state().sidebar.mode(), SidebarMode::Open);
    settle_sidebar(harness, *app);
    // (650, 500) lies right of the open sidebar in a 700-wide window, on the scrim, which closes
    // it.
    harness.press(*app, vorn_ui::Point {650, 500});
    EXPECT_EQ(app->state().sidebar.mode(), SidebarMode::Closed);
    settle_sidebar(harness, *app);

    // The Snippets button opens the menu; a row replaces the editor text with its statement.
    const ToolbarButtons buttons = query_toolbar_buttons(layout, harness.text());
    harness.press(*app, buttons.snippets.center());
    ASSERT_TRUE(app->snippets_menu().is_open())
        << static_cast<int>(hit_workspace(app->make_view(), harness.text(), buttons.snippets.center()).kind);
    const vorn_ui::Rect panel = app->snippets_menu().panel();
    // The point is expected to fall on the second snippet row, since the check below compares with
    // query_snippets[1]; the press also closes the menu.
    harness.press(*app, vorn_ui::Point {panel.x0 + 20, panel.y0 + 28 + 14});
    EXPECT_FALSE(app->snippets_menu().is_open());
    EXPECT_EQ(editor_sql(*harness.document()), query_snippets[1].sql);

    // Run runs it.
    harness.press(*app, buttons.run.center());
    harness.settle(*app);
    ASSERT_TRUE(app->state().session.query_result().has_value());
    EXPECT_EQ(app->state().session.query_result()->columns,
        (std::vector<std::string> {"album", "artist", "rating"}));

    // A header press sorts the results grid; the tabs switch the view.
    const GridState& grid = app->state().query_grid;
    const Rect& area = grid.rect();
    // A press just inside the grid's top-left corner hits the first column's header and sorts by
    // column 0.
    harness.press(*app, vorn_ui::Point {area.x0 + 10, area.y0 + 5});
    EXPECT_EQ(grid.sort_column(), std::optional<std::size_t>(0));
    // Three tab rectangles; the third switches to the structure view.
    const auto tabs = tab_rects(layout, app->layout_metrics(), 0.0, harness.text());
    ASSERT_EQ(tabs.size(), 3u);
    harness.press(*app, tabs[2].center());
    EXPECT_EQ(app->state().session.tab(), WorkspaceTab::Structure);
}

TEST(AppInput, TheSidebarNamesTheTargetUnderEachPoint)
{
    // What a press on each target does is tested with the connection actions; this checks that the
    // sidebar hands the right target to them.
    Harness harness;
    auto app = demonstration_app();
    harness.frame(*app);
    const Sidebar& sidebar = app->regions().sidebar;
    const ConnectionList& list = sidebar.connection_list();
    // The sample connection comes first, which the corner case below relies on.
    ASSERT_EQ(app->state().session.connections().size(), 3u);
    ASSERT_TRUE(app->state().session.connections()[0].is_sample);

    using Part = SidebarTarget::Part;
    struct Case {
        const char* name;
        vorn_ui::Point point;
        SidebarTarget target;
    };
    // A point near the top-right corner of the sample's row still reports the row itself, not a
    // remove target.
    const Case cases[] = {
        {"second row", list.row_rect(1).center(), SidebarTarget {Part::ConnectionRow, 1}},
        {"third row's remove button", list.remove_rect(2).center(),
            SidebarTarget {Part::RemoveConnection, 2}},
        {"the sample's corner is its row", {list.row_rect(0).x1 - 10, list.row_rect(0).y0 + 10},
            SidebarTarget {Part::ConnectionRow, 0}},
        {"New connection", list.new_connection_rect().center(), SidebarTarget {Part::NewConnection, 0}},
        {"schema tree", sidebar.schema_tree().rect().center(), SidebarTarget {Part::SchemaTree, 0}},
        {"sidebar background", {4, list.row_rect(0).center().y}, SidebarTarget {Part::Background, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sidebar.rect().contains(c.point));
        EXPECT_EQ(sidebar.hit(c.point), c.target);
    }
    // A point 20 pixels right of the sidebar is outside it and hits nothing.
    EXPECT_EQ(sidebar.hit({sidebar.rect().x1 + 20, sidebar.rect().center().y}), std::nullopt);
}

// A password saved with a connection must show up neither in the automation report nor in any
// non-SQLite file in the workspace folder.
TEST(AppAutomationState, ReportsTheWorkspaceAndNeverAPassword)
{
    // A distinctive string, so that finding it anywhere can only mean the password leaked.
    const std::string marker = "pw-marker-7f3a9c";
    Harness harness;
    auto app = empty_app();
    harness.frame(*app);

    ConnectionRecord record;
    record.id = Uuid::generate_v4();
    record.name = "Marker db";
    record.engine = EngineKind::SQLite;
    record.file_path = (harness.folder() / "marker.sqlite").string();
    record.password = marker;
    // The record is saved the way the connection dialog saves it, then committed and settled three
    // times so that any writes have reached disk.
    save_dialog_connection(app->state(), record);
    harness.commit();
    for (int i = 0; i < 3; ++i) {
        harness.settle(*app);
    }

    const std::optional<nlohmann::json> report = app->automation_state();
    ASSERT_TRUE(report.has_value());
    const std::string text = report->dump();
    EXPECT_EQ(text.find(marker), std::string::npos);
    ASSERT_EQ((*report)["connections"].size(), 1u);
    EXPECT_EQ((*report)["connections"][0]["name"], "Marker db");
    EXPECT_EQ((*report)["active"]["open"], true);
    EXPECT_EQ((*report)["mode"], "document");
    EXPECT_EQ((*report)["dialog_open"], false);
    EXPECT_EQ((*report)["editor_height"]["automatic"], true);

    harness.commit();
    // Every file under the folder is searched except the .sqlite database files.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(harness.folder())) {
        if (entry.is_regular_file() && entry.path().extension() != ".sqlite") {
            EXPECT_EQ(read_all(entry.path()).find(marker), std::string::npos) << entry.path();
        }
    }

    // The demonstration's report carries the sample query's rows as display texts.
    auto demo = demonstration_app();
    Harness demo_harness;
    demo_harness.frame(*demo);
    const nlohmann::json state = *demo->automation_state();
    EXPECT_EQ(state["mode"], "demonstration");
    EXPECT_EQ(state["active"]["open"], true);
    EXPECT_EQ(state["connections"].size(), 3u);
    EXPECT_FALSE(state["query_result"]["rows"].empty());
    EXPECT_TRUE(state["query_result"]["rows"][0][0].is_string());
    EXPECT_EQ(state["history"].size(), 1u);
    EXPECT_EQ(state["tab"], "query");
    EXPECT_EQ(state["pending_confirmation"], nullptr);
}

// Frames are requested while the status bubble shows or a query runs, and stop once both are done.
TEST(AppFrames, StatusBubbleAndWorkDecideFrameRequests)
{
    Harness harness;
    auto app = demonstration_app();
    harness.frame(*app);
    EXPECT_TRUE(app->frame_requested()) << "the new status line shows the bubble";
    EXPECT_GT(app->status_bubble().alpha(harness.now), 0.0);

    // The clock moves past the bubble's show time plus its fade, with half a second to spare, so
    // nothing is left animating.
    harness.now += DbClientApp::status_bubble_seconds + vorn_ui::StatusBubble::fade_seconds + 0.5;
    harness.frame(*app);
    EXPECT_FALSE(app->frame_requested()) << "idle: nothing outstanding, nothing animating";

    set_sql(harness, *app, "SELECT 1;");
    harness.key(*app, vorn_ui::Key::Enter, control);
    // Starting a query asks for frames at once.
    EXPECT_TRUE(app->frame_requested());
    harness.settle(*app);
    // The result changes the status line, which shows the bubble again and so keeps frames coming.
    EXPECT_TRUE(app->frame_requested()) << "the changed status pokes the bubble";
    EXPECT_NE(app->status_line().find("Sample"), std::string::npos);
}

} // namespace
} // namespace db_client
