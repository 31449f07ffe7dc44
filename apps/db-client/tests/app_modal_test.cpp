// The root widget with its modal layers, driven headlessly over the demonstration workspace: while the
// connection dialog or the password prompt shows, every event and action goes to it and nothing behind
// it reacts; the connection list's presses and "db.connection:" actions connect, remove and open the
// dialog.

#include <algorithm>
#include <cctype>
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

// A modifier set with no key held, the default for `key` below.
constexpr vorn_ui::Modifiers no_keys {};
// The only set flag is the one these tests use as Control, for Control+N, Control+A, Control+Enter
// and Control+Z.
constexpr vorn_ui::Modifiers control {false, true, false, false};

// Runs frames by hand (update, the layout-change query, then layout in a 1280 x 800 window) and delivers
// events as the event loop would; the demonstration workspace has no document.
class Window {
public:
    // Built over the demonstration's sample database; the harness below is built without a
    // document, so the harness's commits do nothing.
    Window()
        : app(testing::demonstration_app())
    {
        // Set before the first frame, so every frame asks the layout-change query between update
        // and layout as the event loop does.
        m_harness.query_layout_change = true;
        // One frame at construction lays the window out, so row rectangles, the accessibility tree
        // and pointer positions are valid before any test sends input.
        frame();
    }

    void frame() { m_harness.frame(*app); }
    // Blocks until the worker has answered everything it was sent, then runs one frame so the root
    // widget takes those replies in.
    void settle() { m_harness.settle(*app); }

    void send(const vorn_ui::Event& event) { m_harness.send(*app, event); }
    void key(vorn_ui::Key key, vorn_ui::Modifiers modifiers = no_keys, std::string character = {})
    {
        m_harness.key(*app, key, modifiers, std::move(character));
    }
    // The pointer moves to `at`, then presses and releases there.
    void press(vorn_ui::Point at)
    {
        // The harness's click sends only a press and a release, so the pointer is moved there
        // first as a real pointer would be.
        m_harness.move(*app, at);
        m_harness.click(*app, at);
    }
    bool act(
        std::string id, ActionKind kind = ActionKind::Default, std::optional<std::string> text = std::nullopt)
    {
        return testing::act(*app, std::move(id), kind, std::move(text));
    }

    // A reference into the session's list; removing a connection changes its contents, so callers
    // re-read it instead of keeping element references.
    const std::vector<ConnectionRecord>& connections() const { return app->state().session.connections(); }
    // Looks up the active connection by its index; `at` throws if that index is past the end of
    // the list.
    Uuid active_id() const { return connections().at(app->state().session.active()).id; }

    std::unique_ptr<DbClientApp> app;

private:
    testing::Harness m_harness {false};
};

std::string upper(std::string text)
{
    // Each char goes through unsigned char because std::toupper is undefined for negative values
    // other than EOF.
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

std::string without_hyphens(std::string text)
{
    // Erase-remove: std::remove shifts the kept characters forward and erase cuts the leftover
    // tail.
    text.erase(std::remove(text.begin(), text.end(), '-'), text.end());
    return text;
}

TEST(AppModal, WhileTheDialogShowsNothingBehindItReacts)
{
    Window window;
    window.settle();
    // History size and connection count are taken after settling, so later checks can show that
    // saving ran no query and added one record.
    const std::size_t history = window.app->state().session.history().size();
    const std::size_t count = window.connections().size();
    ASSERT_FALSE(window.app->children().empty());
    ASSERT_TRUE(window.app->palette_allowed());

    // Control+N opens the connection dialog; the frame after it lays the dialog out before its
    // tree and caret rectangle are read.
    window.key(vorn_ui::Key::Character, control, "n");
    window.frame();
    ASSERT_TRUE(window.app->state().dialog.is_open());
    EXPECT_FALSE(window.app->palette_allowed());
    EXPECT_TRUE(window.app->children().empty()) << "the editor behind takes no focus";
    const auto tree = window.app->accessibility();
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(tree->label, "New database connection") << "the dialog's node is the whole tree";
    EXPECT_TRUE(window.app->has_text_focus());
    EXPECT_EQ(window.app->text_input_kind(), vorn_ui::TextInputKind::Text);
    EXPECT_TRUE(window.app->ime_cursor_rect().has_value());

    // Every other id is not performed; every "db.modal." id is.
    struct Case {
        const char* id;
        ActionKind kind;
        bool performed;
    };
    // Ids outside "db.modal." are refused whatever their kind, while every "db.modal." id reports
    // performed, even one the dialog has no control for.
    const Case cases[] = {
        {"db.query.run", ActionKind::Default, false},
        {"db.tab:data", ActionKind::Default, false},
        {"db.new-connection", ActionKind::Default, false},
        {"db.sidebar.toggle", ActionKind::Default, false},
        {"db.editor.sql", ActionKind::Focus, false},
        {"db.modal.nothing-here", ActionKind::Default, true},
        {"db.modal.engine:sqlite", ActionKind::Increment, true},
        {"db.modal.field:password", ActionKind::Focus, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(window.act(c.id, c.kind), c.performed);
    }
    // The refused "db.tab:data" left the tab unchanged, and the performed password focus made the
    // text input a password kind.
    EXPECT_EQ(window.app->state().session.tab(), WorkspaceTab::Query);
    EXPECT_EQ(window.app->text_input_kind(), vorn_ui::TextInputKind::Password);
    EXPECT_EQ(window.app->cursor_shape(vorn_ui::Point {5, 5}), vorn_ui::CursorShape::Default);

    // Typing goes to the focused field, not the editor; Control+Enter saves instead of running.
    ASSERT_TRUE(window.act("db.modal.engine:sqlite"));
    ASSERT_TRUE(window.act("db.modal.field:name", ActionKind::Focus));
    // Control+A selects the name field's default text so the typed "Scratch" replaces it instead
    // of being added to it.
    window.key(vorn_ui::Key::Character, control, "a");
    window.send(vorn_ui::TextInputEvent {"Scratch"});
    ASSERT_TRUE(window.act("db.modal.field:file-path", ActionKind::SetValue, ":memory:"));
    // Control+Enter saves and closes the dialog at once; the new record appears only after the
    // worker replies.
    window.key(vorn_ui::Key::Enter, control);
    EXPECT_FALSE(window.app->state().dialog.is_open());
    window.settle();
    // Settled twice so that replies which arrive after the first frame has taken the first ones in
    // are also waited for and taken in before the list is counted.
    window.settle();
    ASSERT_EQ(window.connections().size(), count + 1);
    EXPECT_EQ(window.connections().back().name, "Scratch");
    EXPECT_EQ(window.connections().back().file_path, ":memory:");
    EXPECT_EQ(window.app->state().session.history().size(), history) << "nothing ran";

    EXPECT_TRUE(window.app->palette_allowed());
    EXPECT_FALSE(window.app->children().empty());
    const auto behind = window.app->accessibility();
    ASSERT_TRUE(behind.has_value());
    EXPECT_EQ(behind->label, "Database Client") << "the window's own tree is back";
    // With the dialog gone, the same tab action that was refused above is performed.
    EXPECT_TRUE(window.act("db.tab:data"));
}

TEST(AppModal, EscapeAndAnOutsidePressDiscardAndThePasswordCannotBeUndoneBack)
{
    Window window;
    const std::size_t count = window.connections().size();
    // Both ways of discarding run in one window; each pass ends with Escape, so the next pass
    // starts with the dialog closed.
    for (const bool by_press : {false, true}) {
        SCOPED_TRACE(by_press ? "outside press" : "Escape");
        ASSERT_TRUE(window.act("db.new-connection"));
        window.frame();
        ASSERT_TRUE(window.act("db.modal.field:password", ActionKind::SetValue, "hunter2-marker"));
        window.send(vorn_ui::TextInputEvent {"-more"});
        if (by_press) {
            // Near the window's bottom-left corner, the point this test uses as outside the dialog
            // in the 1280 x 800 window.
            window.press(vorn_ui::Point {10, 790});
        } else {
            window.key(vorn_ui::Key::Escape);
        }
        EXPECT_FALSE(window.app->state().dialog.is_open());
        // Discarding clears the password field, including text typed after it was set.
        EXPECT_EQ(window.app->connection_dialog().input(DialogField::Password).text(), "");

        // Focus kind also opens the dialog; the frame lays it out before the field is focused.
        ASSERT_TRUE(window.act("db.new-connection", ActionKind::Focus));
        window.frame();
        ASSERT_TRUE(window.act("db.modal.field:password", ActionKind::Focus));
        // Two undo steps cannot restore the discarded password, and the name keeps its default, so
        // the reopened dialog holds no earlier edits.
        window.key(vorn_ui::Key::Character, control, "z");
        window.key(vorn_ui::Key::Character, control, "z");
        EXPECT_EQ(window.app->connection_dialog().input(DialogField::Password).text(), "");
        EXPECT_EQ(window.app->connection_dialog().input(DialogField::Name).text(), "New connection");
        window.key(vorn_ui::Key::Escape);
    }
    // Neither discard added a connection.
    EXPECT_EQ(window.connections().size(), count);
}

TEST(AppModal, ConnectionListPressesConnectRemoveAndOpenTheDialog)
{
    Window window;
    window.settle();
    // Held by reference, so its rectangles follow each frame's layout.
    const ConnectionList& list = window.app->regions().sidebar.connection_list();
    ASSERT_EQ(window.connections().size(), 3u);
    ASSERT_TRUE(window.connections()[0].is_sample);
    ASSERT_EQ(window.app->state().session.active(), 0u);

    // A row connects: it becomes the active connection.
    const Uuid second = window.connections()[1].id;
    window.press(list.row_rect(1).center());
    EXPECT_EQ(window.active_id(), second);
    // Settling lets the connect's replies in before the next press.
    window.settle();

    // Back to the sample, then remove the third row from its button: removed, the active one unchanged.
    window.press(list.row_rect(0).center());
    ASSERT_EQ(window.active_id(), window.connections()[0].id);
    const Uuid sample = window.active_id();
    const Uuid third = window.connections()[2].id;
    window.settle();
    const vorn_ui::Point remove = list.remove_rect(2).center();
    window.press(remove);
    // The frame after the press takes in the removal before the list is counted.
    window.frame();
    ASSERT_EQ(window.connections().size(), 2u);
    EXPECT_TRUE(std::none_of(window.connections().begin(), window.connections().end(),
        [&](const ConnectionRecord& record) { return record.id == third; }));
    EXPECT_EQ(window.active_id(), sample) << "removing does not connect";

    // "+ New connection" opens the dialog with its defaults.
    window.frame();
    window.press(list.new_connection_rect().center());
    ASSERT_TRUE(window.app->state().dialog.is_open());
    EXPECT_EQ(window.app->connection_dialog().input(DialogField::Name).text(), "New connection");
    // The dialog reopens with its defaults: the name "New connection" and the PostgreSQL engine.
    EXPECT_EQ(window.app->state().dialog.engine(), EngineKind::PostgreSQL);
}

TEST(AppModal, ConnectionActionsAcceptEveryUuidFormAndRefuseTheRest)
{
    // Each window has its own connection ids: a case writes its id from the second connection's and
    // the sample's.
    using MakeId = std::string (*)(const std::string& second, const std::string& sample);
    struct Case {
        const char* name;
        MakeId id;
        ActionKind kind;
        bool performed;
        bool becomes_active; // the second connection
        bool removed; // the second connection
    };
    // Only Default and Focus connect, only Default removes, and ids may be upper case, braced,
    // urn-prefixed or without hyphens; a 35-character cut of the 36-character id, an empty id, an
    // unknown id, the sample's removal and the "db.connections:" prefix are all refused.
    const Case cases[] = {
        {"connect", [](const std::string& id, const std::string&) { return "db.connection:" + id; },
            ActionKind::Default, true, true, false},
        {"connect by focus", [](const std::string& id, const std::string&) { return "db.connection:" + id; },
            ActionKind::Focus, true, true, false},
        {"connect upper case",
            [](const std::string& id, const std::string&) { return "db.connection:" + upper(id); },
            ActionKind::Default, true, true, false},
        {"connect braced",
            [](const std::string& id, const std::string&) { return "db.connection:{" + id + "}"; },
            ActionKind::Default, true, true, false},
        {"connect urn",
            [](const std::string& id, const std::string&) { return "db.connection:urn:uuid:" + id; },
            ActionKind::Default, true, true, false},
        {"connect no hyphens",
            [](const std::string& id, const std::string&) { return "db.connection:" + without_hyphens(id); },
            ActionKind::Default, true, true, false},
        {"connect select kind",
            [](const std::string& id, const std::string&) { return "db.connection:" + id; },
            ActionKind::Select, false, false, false},
        {"connect unknown",
            [](const std::string&, const std::string&) {
                // A freshly generated id that matches none of the window's connections.
                return "db.connection:" + Uuid::generate_v4().to_string();
            },
            ActionKind::Default, false, false, false},
        {"connect not a uuid",
            [](const std::string&, const std::string&) { return std::string("db.connection:x"); },
            ActionKind::Default, false, false, false},
        {"connect truncated",
            [](const std::string& id, const std::string&) { return "db.connection:" + id.substr(0, 35); },
            ActionKind::Default, false, false, false},
        {"connect no id",
            [](const std::string&, const std::string&) { return std::string("db.connection:"); },
            ActionKind::Default, false, false, false},
        {"remove", [](const std::string& id, const std::string&) { return "db.connection.remove:" + id; },
            ActionKind::Default, true, false, true},
        {"remove upper, no hyphens",
            [](const std::string& id, const std::string&) {
                return "db.connection.remove:" + upper(without_hyphens(id));
            },
            ActionKind::Default, true, false, true},
        {"remove by focus",
            [](const std::string& id, const std::string&) { return "db.connection.remove:" + id; },
            ActionKind::Focus, false, false, false},
        {"remove unknown",
            [](const std::string&, const std::string&) {
                return "db.connection.remove:" + Uuid::generate_v4().to_string();
            },
            ActionKind::Default, false, false, false},
        {"remove the sample",
            [](const std::string&, const std::string& sample) { return "db.connection.remove:" + sample; },
            ActionKind::Default, false, false, false},
        {"prefix not exact", [](const std::string& id, const std::string&) { return "db.connections:" + id; },
            ActionKind::Default, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh window per case, so a removal or connect in one case cannot change the next; its
        // ids differ each time, hence the builders.
        Window window;
        window.settle();
        // Ids are compared as text because each case builds its action id as a string.
        const std::string second = window.connections()[1].id.to_string();
        const std::string sample = window.connections()[0].id.to_string();
        const Uuid before = window.active_id();
        EXPECT_EQ(window.act(c.id(second, sample), c.kind), c.performed);
        // A frame takes the action's effect in before the list and the active connection are read.
        window.frame();
        const bool listed = std::any_of(window.connections().begin(), window.connections().end(),
            [&](const ConnectionRecord& record) { return record.id.to_string() == second; });
        EXPECT_EQ(listed, !c.removed);
        EXPECT_EQ(window.active_id().to_string() == second, c.becomes_active);
        if (!c.becomes_active) {
            // Cases that do not connect leave the active connection where it was, including
            // removals.
            EXPECT_EQ(window.active_id(), before);
        }
        // Three connections, two after a removal.
        EXPECT_EQ(window.connections().size(), c.removed ? 2u : 3u);
        // Settling takes in any replies the case started before its window goes.
        window.settle();
    }
}

TEST(AppModal, ThePasswordPromptTakesInputLikeTheDialog)
{
    Window window;
    window.settle();
    const ConnectionRecord& target = window.connections()[1];
    // Opened directly on the state for the second connection; the frame below lays the prompt out.
    window.app->state().password_prompt.open(target.id, "reader", "db.example.org");
    window.frame();
    EXPECT_FALSE(window.app->palette_allowed());
    EXPECT_TRUE(window.app->children().empty());
    const auto tree = window.app->accessibility();
    ASSERT_TRUE(tree.has_value());
    EXPECT_EQ(tree->label, "Password required");
    EXPECT_EQ(window.app->text_input_kind(), vorn_ui::TextInputKind::Password);

    EXPECT_FALSE(window.act("db.query.run"));
    EXPECT_FALSE(window.act("db.connection:" + target.id.to_string()));
    // Unknown "db.modal." ids report performed even on the prompt, yet change nothing, so it stays
    // open.
    EXPECT_TRUE(window.act("db.modal.save")) << "a db.modal. id the prompt does not have: performed, nothing";
    EXPECT_TRUE(window.app->state().password_prompt.is_open());

    window.send(vorn_ui::TextInputEvent {"typed-secret"});
    EXPECT_EQ(window.app->password_prompt_card().input().text(), "typed-secret");
    window.key(vorn_ui::Key::Enter);
    // Enter hands the typed text over and empties the field at once.
    EXPECT_EQ(window.app->password_prompt_card().input().text(), "") << "handed over and wiped";
    window.settle();

    // Escape cancels: the prompt closes and the window takes input again.
    if (window.app->state().password_prompt.is_open()) {
        window.key(vorn_ui::Key::Escape);
    }
    EXPECT_FALSE(window.app->state().password_prompt.is_open());
    EXPECT_TRUE(window.app->palette_allowed());
    // The window takes actions again once the prompt is gone.
    EXPECT_TRUE(window.act("db.tab:structure"));
}

} // namespace
} // namespace db_client
