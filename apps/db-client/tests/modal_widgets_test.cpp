// The connection dialog and the password prompt as widgets, without a window: presses on their parts,
// the keys they take, typing into the focused field, their semantic actions with accepted and refused
// kinds, and what happens to a typed password (handed over once, then wiped with its undo history;
// never in an accessibility node).

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <dbc_test/pinned_fonts.h>
#include <gtest/gtest.h>

#include <vorn_ui/clipboard.h>
#include <vorn_ui/scene.h>
#include <vorn_ui/text.h>
#include <vorn_ui/theme.h>

#include "widgets/connection_dialog.h"
#include "widgets/password_prompt_card.h"

namespace db_client {
namespace {

using vorn_ui::Point;
using vorn_ui::a11y::ActionKind;
using vorn_ui::a11y::SemanticAction;

// Modifier sets handed to Input::key. The four flags are positional, and shift and control are
// used for Shift+Tab and for the Control+A/C/V/Z/Y and Control+Enter shortcuts below.
constexpr vorn_ui::Modifiers no_keys {};
constexpr vorn_ui::Modifiers shift {true, false, false, false};
constexpr vorn_ui::Modifiers control {false, true, false, false};
// Every layout in these tests uses this window, so both cards are expected to centre on (640,
// 400).
const vorn_ui::Rect window {0, 0, 1280, 800};

// Whether any node of the tree carries `needle` in its label, description or value.
bool tree_mentions(const vorn_ui::a11y::AccessNode& node, const std::string& needle)
{
    // The three strings are scanned through pointers, so one loop covers them without copying.
    // Matching is by substring, so any node whose text contains the needle counts.
    for (const std::string* text : {&node.label, &node.description, &node.value}) {
        if (text->find(needle) != std::string::npos) {
            return true;
        }
    }
    // Depth-first search that stops at the first hit. It returns false only after every descendant
    // has been checked.
    for (const auto& child : node.children) {
        if (tree_mentions(child, needle)) {
            return true;
        }
    }
    return false;
}

// What an event needs, and the way the tests speak to a widget.
class Input {
public:
    // Each call builds a fresh context around the same renderer, theme and clipboard. A copy in
    // one event is therefore visible to a paste in a later one. The trailing 1.0 and 0.0 are
    // passed as they stand.
    vorn_ui::EventContext context() { return vorn_ui::EventContext {text, theme, clipboard, 1.0, 0.0}; }

    // Every event reaches an open modal; a closed one lets them pass.
    void send(vorn_ui::Widget& widget, const vorn_ui::Event& event)
    {
        vorn_ui::EventContext ctx = context();
        // Openness is read before the event is handled. An event that closes the modal (Escape,
        // Cancel, a press outside) is therefore still expected to be Handled. A modal reports an
        // accessibility node only while open, which is why its presence decides the expected
        // result.
        const bool open = widget.accessibility().has_value();
        EXPECT_EQ(widget.handle_event(event, ctx),
            open ? vorn_ui::EventResult::Handled : vorn_ui::EventResult::Ignored);
    }
    // A click is a press and then a release at the same point, each checked by send. If the press
    // closed the modal, send re-reads openness and expects the release to be Ignored.
    void press(
        vorn_ui::Widget& widget, Point at, vorn_ui::PointerButton button = vorn_ui::PointerButton::Primary)
    {
        vorn_ui::PointerPressEvent event;
        event.position = at;
        event.button = button;
        send(widget, event);
        vorn_ui::PointerReleaseEvent release;
        release.position = at;
        release.button = button;
        send(widget, release);
    }
    void key(vorn_ui::Widget& widget, vorn_ui::Key key, vorn_ui::Modifiers modifiers = no_keys,
        std::string character = {})
    {
        // Control shortcuts pass their letter as the character, while other keys leave it empty.
        // The final flag is always false here.
        send(widget, vorn_ui::KeyEvent {key, std::move(character), modifiers, false});
    }
    void type(vorn_ui::Widget& widget, std::string typed)
    {
        // Typed text arrives as its own TextInputEvent, separate from key events.
        send(widget, vorn_ui::TextInputEvent {std::move(typed)});
    }

    // Shared by every event the fixture sends, so the clipboard keeps copied text between steps.
    vorn_ui::TextRenderer text;
    vorn_ui::Theme theme = vorn_ui::Theme::default_theme();
    vorn_ui::InProcessClipboard clipboard;
};

// An open dialog in a 1280 x 800 window.
struct DialogFixture : ::testing::Test {
    // Declared before the widget that takes it by reference. Members are built in declaration
    // order, so swapping the two would bind the widget to an unconstructed model.
    ConnectionDialogModel model;
    ConnectionDialog dialog {model};
    Input input;

    // The fixture opens the model, lays the dialog out in the window, then syncs. Every case below
    // likewise syncs after each model.open or model.close before it sends input.
    void SetUp() override
    {
        model.open();
        dialog.layout(window, input.theme.metrics);
        dialog.sync();
    }

    // Fields hidden for the current engine are absent from the laid-out rects. Asking for one
    // records a test failure and returns a default point.
    Point box_centre(DialogField field) const
    {
        for (const DialogFieldRect& rect : dialog.rects().fields) {
            if (rect.field == field) {
                return rect.box.center();
            }
        }
        ADD_FAILURE() << "field not shown";
        return {};
    }
    // Chip rects run parallel to dialog_chip_engines: index k in one matches index k in the other.
    // Unlike box_centre, a missing engine returns a default point without a failure.
    Point chip_centre(EngineKind engine) const
    {
        for (std::size_t k = 0; k < dialog_chip_engines.size(); ++k) {
            if (dialog_chip_engines[k] == engine) {
                return dialog.rects().chips[k].center();
            }
        }
        return {};
    }
    // Returns only whether the dialog reports the action as performed. Refused kinds can still
    // return true, so callers check the state afterwards.
    bool act(
        std::string id, ActionKind kind = ActionKind::Default, std::optional<std::string> text = std::nullopt)
    {
        return dialog.perform_semantic_action(SemanticAction {std::move(id), kind, std::move(text)});
    }
};

TEST_F(DialogFixture, GeometryFollowsTheEngineAndTheThemeGaps)
{
    // Heights are expressed in the theme's gaps, so the expectations hold for any section_gap and
    // footer_gap.
    const double m = input.theme.metrics.section_gap;
    const double n = input.theme.metrics.footer_gap;
    struct Case {
        EngineKind engine;
        double height;
        std::vector<DialogField> fields;
    };
    // PostgreSQL is 328 + 2·section_gap + 32 + footer_gap and SQLite is 216 + section_gap + 32 +
    // footer_gap. The PostgreSQL card is therefore 112 + section_gap taller, and both are centred.
    const Case cases[] = {
        {EngineKind::PostgreSQL, 328 + m + m + 32 + n,
            {DialogField::Name, DialogField::Host, DialogField::Port, DialogField::Database,
                DialogField::User, DialogField::Password}},
        {EngineKind::SQLite, 216 + m + 32 + n, {DialogField::Name, DialogField::FilePath}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(engine_label(c.engine));
        const ConnectionDialogRects rects = connection_dialog_rects(window, c.engine, input.theme.metrics);
        EXPECT_DOUBLE_EQ(rects.card.width(), 460);
        EXPECT_DOUBLE_EQ(rects.card.height(), c.height);
        // A 460-wide card centred at x = 640 starts at x0 = 410, the value the screenshot test
        // pins.
        EXPECT_DOUBLE_EQ(rects.card.center().x, 640);
        EXPECT_DOUBLE_EQ(rects.card.center().y, 400);
        ASSERT_EQ(rects.fields.size(), c.fields.size());
        for (std::size_t i = 0; i < c.fields.size(); ++i) {
            EXPECT_EQ(rects.fields[i].field, c.fields[i]);
        }
        // The note row exists for the server engines only, never for SQLite.
        EXPECT_EQ(rects.note.has_value(), c.engine != EngineKind::SQLite);
        const double x0 = rects.card.x0;
        // Inside a 24 px inset, chip 1 starts one third of 412 along (about x0 + 161.33). Chip 0
        // stops 6 px short of it, leaving the gap that shows the card.
        EXPECT_DOUBLE_EQ(rects.chips[1].x0, x0 + 24 + 412.0 / 3);
        EXPECT_DOUBLE_EQ(rects.chips[0].x1, rects.chips[1].x0 - 6);
        // The first field box sits 84 + 16 = 100 px below the card's top.
        EXPECT_DOUBLE_EQ(rects.fields[0].box.y0, rects.card.y0 + 84 + 16);
        EXPECT_DOUBLE_EQ(rects.save.y1, rects.card.y1 - 16);
        EXPECT_DOUBLE_EQ(rects.cancel.x0, rects.card.x1 - 200);
    }
    // Paired rows: Host beside Port, User beside Password.
    const ConnectionDialogRects server
        = connection_dialog_rects(window, EngineKind::MySQL, input.theme.metrics);
    // With MySQL, Host (index 1) ends at x0 + 304.16 and Port starts 12 px later on the same row,
    // which is how the paired rows are checked.
    EXPECT_DOUBLE_EQ(server.fields[1].box.x1, server.card.x0 + 304.16);
    EXPECT_DOUBLE_EQ(server.fields[2].box.x0, server.card.x0 + 316.16);
    EXPECT_DOUBLE_EQ(server.fields[1].box.y0, server.fields[2].box.y0);
}

TEST_F(DialogFixture, PressesOnChipsFieldsButtonsAndOutside)
{
    struct Case {
        const char* name;
        EngineKind engine_before;
        // press_field is resolved after the case's engine is chosen, from the dialog's current
        // rects. point comes from rects precomputed below.
        std::optional<DialogField> press_field; // a field box, else the point below
        Point point;
        bool open_after;
        EngineKind engine_after;
        std::optional<DialogField> focused_after;
        bool saved;
    };
    // Computed once from the free function for a fixed engine. A case can then press where a
    // PostgreSQL part sits while SQLite is chosen, as the User case does.
    const ConnectionDialogRects pg
        = connection_dialog_rects(window, EngineKind::PostgreSQL, input.theme.metrics);
    const ConnectionDialogRects lite
        = connection_dialog_rects(window, EngineKind::SQLite, input.theme.metrics);
    // A press that keeps the dialog open (chips, the chip gap, card padding, an empty spot) leaves
    // focus on Name. Any closing press clears focus. Only Save produces a record.
    const Case cases[] = {
        {"SQLite chip", EngineKind::PostgreSQL, std::nullopt, pg.chips[0].center(), true, EngineKind::SQLite,
            DialogField::Name, false},
        {"MySQL chip", EngineKind::PostgreSQL, std::nullopt, pg.chips[2].center(), true, EngineKind::MySQL,
            DialogField::Name, false},
        {"gap between chips", EngineKind::PostgreSQL, std::nullopt,
            {pg.chips[0].x1 + 3, pg.chips[0].center().y}, true, EngineKind::PostgreSQL, DialogField::Name,
            false},
        {"Port box", EngineKind::PostgreSQL, DialogField::Port, {}, true, EngineKind::PostgreSQL,
            DialogField::Port, false},
        {"Password box", EngineKind::MySQL, DialogField::Password, {}, true, EngineKind::MySQL,
            DialogField::Password, false},
        {"file path box", EngineKind::SQLite, DialogField::FilePath, {}, true, EngineKind::SQLite,
            DialogField::FilePath, false},
        {"card padding", EngineKind::PostgreSQL, std::nullopt, {pg.card.x0 + 6, pg.card.center().y}, true,
            EngineKind::PostgreSQL, DialogField::Name, false},
        {"where User was, in SQLite's shorter card", EngineKind::SQLite, std::nullopt,
            pg.fields[4].box.center(), true, EngineKind::SQLite, DialogField::Name, false},
        {"outside the card", EngineKind::PostgreSQL, std::nullopt, {20, 20}, false, EngineKind::PostgreSQL,
            std::nullopt, false},
        {"below SQLite's card", EngineKind::SQLite, std::nullopt, {lite.card.center().x, lite.card.y1 + 4},
            false, EngineKind::SQLite, std::nullopt, false},
        {"Cancel", EngineKind::PostgreSQL, std::nullopt, pg.cancel.center(), false, EngineKind::PostgreSQL,
            std::nullopt, false},
        {"Save", EngineKind::SQLite, std::nullopt, lite.save.center(), false, EngineKind::SQLite,
            std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case reopens and syncs first. This resets what the previous case left (closed,
        // focus moved, engine changed) before choosing its own engine.
        model.open();
        dialog.sync();
        dialog.choose_engine(c.engine_before);
        const Point at = c.press_field ? box_centre(*c.press_field) : c.point;
        input.press(dialog, at);
        EXPECT_EQ(model.is_open(), c.open_after);
        EXPECT_EQ(model.engine(), c.engine_after);
        EXPECT_EQ(model.focused(), c.focused_after);
        // Drained every case so that a record from Save cannot leak into the next case's check.
        const auto saved = dialog.take_saved();
        EXPECT_EQ(saved.has_value(), c.saved);
        // Every field's TextInput, visible or not, must agree with the model's single focused
        // field. A closed dialog therefore has no focused input at all.
        for (std::size_t i = 0; i < dialog_field_count; ++i) {
            const auto field = static_cast<DialogField>(i);
            EXPECT_EQ(dialog.input(field).focused(), c.focused_after == field) << i;
        }
    }
}

TEST_F(DialogFixture, KeysSaveCloseAndMoveTheFocus)
{
    struct Case {
        const char* name;
        EngineKind engine;
        DialogField from;
        vorn_ui::Key key;
        vorn_ui::Modifiers modifiers;
        bool open_after;
        std::optional<DialogField> focused_after;
        bool saved;
    };
    // Tab follows the visible fields and wraps at both ends; SQLite has only Name and FilePath.
    // Enter and Control+Enter both save and close. Escape closes without a record, and Left stays
    // inside the field.
    const Case cases[] = {
        {"Tab from Name", EngineKind::PostgreSQL, DialogField::Name, vorn_ui::Key::Tab, no_keys, true,
            DialogField::Host, false},
        {"Tab from Password wraps", EngineKind::MySQL, DialogField::Password, vorn_ui::Key::Tab, no_keys,
            true, DialogField::Name, false},
        {"Tab from the file path wraps", EngineKind::SQLite, DialogField::FilePath, vorn_ui::Key::Tab,
            no_keys, true, DialogField::Name, false},
        {"Tab in SQLite skips the server fields", EngineKind::SQLite, DialogField::Name, vorn_ui::Key::Tab,
            no_keys, true, DialogField::FilePath, false},
        {"Shift+Tab from Name wraps back", EngineKind::PostgreSQL, DialogField::Name, vorn_ui::Key::Tab,
            shift, true, DialogField::Password, false},
        {"Shift+Tab from Port", EngineKind::PostgreSQL, DialogField::Port, vorn_ui::Key::Tab, shift, true,
            DialogField::Host, false},
        {"Enter saves", EngineKind::PostgreSQL, DialogField::User, vorn_ui::Key::Enter, no_keys, false,
            std::nullopt, true},
        {"Control+Enter saves too", EngineKind::SQLite, DialogField::Name, vorn_ui::Key::Enter, control,
            false, std::nullopt, true},
        {"Escape closes", EngineKind::MySQL, DialogField::Host, vorn_ui::Key::Escape, no_keys, false,
            std::nullopt, false},
        {"Left stays in the field", EngineKind::PostgreSQL, DialogField::Host, vorn_ui::Key::Left, no_keys,
            true, DialogField::Host, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.open();
        dialog.sync();
        dialog.choose_engine(c.engine);
        dialog.focus(c.from);
        input.key(dialog, c.key, c.modifiers);
        EXPECT_EQ(model.is_open(), c.open_after);
        EXPECT_EQ(model.focused(), c.focused_after);
        EXPECT_EQ(dialog.take_saved().has_value(), c.saved);
    }
    // Tab with no field focused goes to the first.
    model.open();
    dialog.sync();
    dialog.focus(std::nullopt);
    input.key(dialog, vorn_ui::Key::Tab);
    EXPECT_EQ(model.focused(), DialogField::Name);
}

TEST_F(DialogFixture, TypingEditingAndTheClipboardWorkInTheFocusedFieldOnly)
{
    // The default engine shows Database. Pressing its box focuses it, so typing and Backspace edit
    // only that field while Name keeps its default text.
    input.press(dialog, box_centre(DialogField::Database));
    input.type(dialog, "inventory");
    input.key(dialog, vorn_ui::Key::Backspace);
    EXPECT_EQ(dialog.input(DialogField::Database).text(), "inventor");
    EXPECT_EQ(model.text(DialogField::Database), "inventor") << "the model follows the typing";
    EXPECT_EQ(dialog.input(DialogField::Name).text(), "New connection");

    // Select all and copy from the database field, paste into the user field.
    input.key(dialog, vorn_ui::Key::Character, control, "a");
    input.key(dialog, vorn_ui::Key::Character, control, "c");
    EXPECT_EQ(input.clipboard.text(), "inventor");
    input.key(dialog, vorn_ui::Key::Tab);
    input.key(dialog, vorn_ui::Key::Character, control, "v");
    EXPECT_EQ(dialog.input(DialogField::User).text(), "inventor");

    // An input method's composition shows in the field without being typed yet.
    input.send(dialog, vorn_ui::ImeCompositionEvent {"ka", 2, 0});
    EXPECT_EQ(dialog.input(DialogField::User).core().preedit(), "ka");
    EXPECT_TRUE(dialog.ime_cursor_rect().has_value());
    EXPECT_EQ(dialog.text_input_kind(), vorn_ui::TextInputKind::Text);

    // The password field masks: copying it puts nothing on the clipboard, the input method is told.
    input.key(dialog, vorn_ui::Key::Tab);
    input.type(dialog, "s3cret");
    EXPECT_EQ(dialog.text_input_kind(), vorn_ui::TextInputKind::Password);
    input.key(dialog, vorn_ui::Key::Character, control, "a");
    input.key(dialog, vorn_ui::Key::Character, control, "c");
    EXPECT_EQ(input.clipboard.text(), "inventor");
    // The typed password lives only in the TextInput, while the model's text for Password stays
    // empty.
    EXPECT_EQ(model.text(DialogField::Password), "") << "the model never holds the password";

    // Enter saves the typed texts: the record carries the password, the field no longer does.
    input.key(dialog, vorn_ui::Key::Enter);
    auto record = dialog.take_saved();
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(record->database, "inventor");
    EXPECT_EQ(record->user, "inventor");
    EXPECT_EQ(record->password, "s3cret");
    EXPECT_EQ(record->port, 5432);
    // After the hand-over the password field is empty, and a second take_saved returns nothing.
    EXPECT_EQ(dialog.input(DialogField::Password).text(), "");
    EXPECT_FALSE(dialog.take_saved().has_value()) << "handed over once";
}

TEST_F(DialogFixture, SemanticActionsWithAcceptedAndRefusedKinds)
{
    struct Case {
        const char* name;
        std::string id;
        ActionKind kind;
        std::optional<std::string> text;
        // What should have changed: the engine, the focused field, a text, closed, saved.
        EngineKind engine;
        std::optional<DialogField> focused;
        std::optional<std::pair<DialogField, std::string>> text_after;
        bool open_after;
        bool saved;
    };
    // Engines accept Default and Select, using lowercase keys only. Fields accept Focus, Default
    // and SetValue, and SetValue without text empties the field. A field hidden for the engine is
    // not filled and focus stays on Name. Every other kind or id leaves state as it was.
    const Case cases[] = {
        {"engine default", "db.modal.engine:mysql", ActionKind::Default, {}, EngineKind::MySQL,
            DialogField::Name, std::nullopt, true, false},
        {"engine select", "db.modal.engine:sqlite", ActionKind::Select, {}, EngineKind::SQLite,
            DialogField::Name, std::nullopt, true, false},
        {"engine focus is refused", "db.modal.engine:mysql", ActionKind::Focus, {}, EngineKind::PostgreSQL,
            DialogField::Name, std::nullopt, true, false},
        {"engine by label is refused", "db.modal.engine:MySQL", ActionKind::Default, {},
            EngineKind::PostgreSQL, DialogField::Name, std::nullopt, true, false},
        {"engine unknown", "db.modal.engine:oracle", ActionKind::Default, {}, EngineKind::PostgreSQL,
            DialogField::Name, std::nullopt, true, false},
        {"field focus", "db.modal.field:user", ActionKind::Focus, {}, EngineKind::PostgreSQL,
            DialogField::User, std::nullopt, true, false},
        {"field default", "db.modal.field:port", ActionKind::Default, {}, EngineKind::PostgreSQL,
            DialogField::Port, std::nullopt, true, false},
        {"field set-value", "db.modal.field:host", ActionKind::SetValue, "db.example.org",
            EngineKind::PostgreSQL, DialogField::Host,
            std::pair {DialogField::Host, std::string("db.example.org")}, true, false},
        {"field set-value without text empties it", "db.modal.field:name", ActionKind::SetValue, std::nullopt,
            EngineKind::PostgreSQL, DialogField::Name, std::pair {DialogField::Name, std::string()}, true,
            false},
        {"field select is refused", "db.modal.field:host", ActionKind::Select, {}, EngineKind::PostgreSQL,
            DialogField::Name, std::nullopt, true, false},
        {"field hidden for the engine", "db.modal.field:file-path", ActionKind::SetValue, "/tmp/x.db",
            EngineKind::PostgreSQL, DialogField::Name, std::pair {DialogField::FilePath, std::string()}, true,
            false},
        {"field unknown", "db.modal.field:colour", ActionKind::Focus, {}, EngineKind::PostgreSQL,
            DialogField::Name, std::nullopt, true, false},
        {"cancel focus is refused", "db.modal.cancel", ActionKind::Focus, {}, EngineKind::PostgreSQL,
            DialogField::Name, std::nullopt, true, false},
        {"save set-value is refused", "db.modal.save", ActionKind::SetValue, "x", EngineKind::PostgreSQL,
            DialogField::Name, std::nullopt, true, false},
        {"unknown id", "db.modal.frobnicate", ActionKind::Default, {}, EngineKind::PostgreSQL,
            DialogField::Name, std::nullopt, true, false},
        {"cancel", "db.modal.cancel", ActionKind::Default, {}, EngineKind::PostgreSQL, std::nullopt,
            std::nullopt, false, false},
        {"save", "db.modal.save", ActionKind::Default, {}, EngineKind::PostgreSQL, std::nullopt, std::nullopt,
            false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.open();
        dialog.sync();
        // Every id under the db.modal. prefix reports performed while open, even refused or
        // unknown ones. The state checks that follow are what tell acceptance from refusal.
        EXPECT_TRUE(act(c.id, c.kind, c.text)) << "every db.modal. id is performed while open";
        EXPECT_EQ(model.engine(), c.engine);
        EXPECT_EQ(model.focused(), c.focused);
        if (c.text_after) {
            EXPECT_EQ(dialog.input(c.text_after->first).text(), c.text_after->second);
        }
        EXPECT_EQ(model.is_open(), c.open_after);
        EXPECT_EQ(dialog.take_saved().has_value(), c.saved);
    }
    // Closed, or another id: not performed.
    model.close();
    dialog.sync();
    EXPECT_FALSE(act("db.modal.save"));
    EXPECT_FALSE(dialog.take_saved().has_value());
    model.open();
    dialog.sync();
    EXPECT_FALSE(act("db.query.run"));
    EXPECT_FALSE(act("db.modalsave"));
}

TEST_F(DialogFixture, ClosingWipesThePasswordAndItsUndoHistory)
{
    const std::string marker = "pw-Marker-91c4";
    struct Case {
        const char* name;
        // Each case is tried both ways because the typed route leaves undo steps the set-value
        // route may not.
        bool by_action; // set-value, else typed
        int closing; // 0 Escape, 1 press outside, 2 Cancel action, 3 save, 4 the model closed elsewhere
    };
    const Case cases[] = {
        {"typed, Escape", false, 0},
        {"typed, press outside", false, 1},
        {"set, Cancel action", true, 2},
        {"typed, saved", false, 3},
        {"set, closed by the owner", true, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        model.open();
        dialog.sync();
        // The typed route types six characters, steps Left once, then types the rest before the
        // sixth. With this marker the field ends up holding "pw-Maker-91c4r", the order rebuilt as
        // typed below.
        if (c.by_action) {
            ASSERT_TRUE(act("db.modal.field:password", ActionKind::SetValue, marker));
        } else {
            dialog.focus(DialogField::Password);
            input.type(dialog, marker.substr(0, 6));
            input.key(dialog, vorn_ui::Key::Left);
            input.type(dialog, marker.substr(6));
        }
        // Non-empty text with an undo step available shows the later checks catch a wipe, not a
        // field that was never filled.
        ASSERT_FALSE(dialog.input(DialogField::Password).text().empty());
        ASSERT_TRUE(dialog.input(DialogField::Password).core().can_undo());
        const auto tree = dialog.accessibility();
        ASSERT_TRUE(tree.has_value());
        EXPECT_FALSE(tree_mentions(*tree, marker.substr(0, 6))) << "never in the accessibility tree";

        // Case 3 saves directly, and the default branch closes the model from outside the widget
        // and then syncs it.
        switch (c.closing) {
        case 0:
            input.key(dialog, vorn_ui::Key::Escape);
            break;
        case 1:
            input.press(dialog, Point {5, 5});
            break;
        case 2:
            ASSERT_TRUE(act("db.modal.cancel"));
            break;
        case 3:
            dialog.save();
            break;
        default:
            model.close();
            dialog.sync();
            break;
        }
        // Every closing path, including save, leaves the password empty with neither undo nor
        // redo.
        ASSERT_FALSE(model.is_open());
        const vorn_ui::TextInput& password = dialog.input(DialogField::Password);
        EXPECT_EQ(password.text(), "");
        EXPECT_FALSE(password.core().can_undo());
        EXPECT_FALSE(password.core().can_redo());
        // Typed: six characters, one step left, the rest typed before the sixth.
        const std::string typed = marker.substr(0, 5) + marker.substr(6) + marker.substr(5, 1);
        // Only the save path produces a record, carrying the marker or the typed order. Any other
        // path must not be the save case.
        if (auto saved = dialog.take_saved()) {
            EXPECT_EQ(saved->password, c.by_action ? marker : typed);
        } else {
            EXPECT_NE(c.closing, 3);
        }

        // Reopened: Control+Z in the password field cannot bring anything back; every field starts
        // from its default with nothing to undo.
        model.open();
        dialog.sync();
        dialog.focus(DialogField::Password);
        input.key(dialog, vorn_ui::Key::Character, control, "z");
        input.key(dialog, vorn_ui::Key::Character, control, "y");
        EXPECT_EQ(dialog.input(DialogField::Password).text(), "");
        dialog.focus(DialogField::Name);
        input.key(dialog, vorn_ui::Key::Character, control, "z");
        EXPECT_EQ(dialog.input(DialogField::Name).text(), "New connection");
        model.close();
        dialog.sync();
    }
}

TEST_F(DialogFixture, TheAccessibilityNodeListsEnginesVisibleFieldsAndButtons)
{
    // Setting User by action also focuses it, which the node checks at index 5 rely on.
    dialog.choose_engine(EngineKind::MySQL);
    ASSERT_TRUE(act("db.modal.field:user", ActionKind::SetValue, "reader"));
    const auto node = dialog.accessibility();
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->label, "New database connection");
    EXPECT_EQ(node->description, "Enter connection details. Passwords stay on this device.");
    // There are 9 children: the engine group, the six MySQL fields in order, then Cancel and Save.
    // Field i sits at index 1 + i.
    ASSERT_EQ(node->children.size(), 9u);
    const auto& engines = node->children[0];
    EXPECT_EQ(engines.label, "Database engine");
    ASSERT_EQ(engines.children.size(), 3u);
    const char* const engine_ids[]
        = {"db.modal.engine:postgres", "db.modal.engine:mysql", "db.modal.engine:sqlite"};
    const char* const engine_labels[] = {"PostgreSQL", "MySQL", "SQLite"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(engines.children[i].id, engine_ids[i]);
        EXPECT_EQ(engines.children[i].label, engine_labels[i]);
        // Only the chosen engine, MySQL at index 1, is marked selected.
        EXPECT_EQ(engines.children[i].selected, i == 1);
    }
    const char* const field_ids[] = {"db.modal.field:name", "db.modal.field:host", "db.modal.field:port",
        "db.modal.field:database", "db.modal.field:user", "db.modal.field:password"};
    const char* const field_labels[] = {"Connection name", "Host", "Port", "Database", "User", "Password"};
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_EQ(node->children[1 + i].id, field_ids[i]);
        EXPECT_EQ(node->children[1 + i].label, field_labels[i]);
    }
    EXPECT_EQ(node->children[5].value, "reader");
    EXPECT_TRUE(node->children[5].focused);
    EXPECT_EQ(node->children[7].id, "db.modal.cancel");
    EXPECT_EQ(node->children[7].label, "Cancel");
    EXPECT_EQ(node->children[8].id, "db.modal.save");
    EXPECT_EQ(node->children[8].label, "Save connection");

    dialog.choose_engine(EngineKind::SQLite);
    const auto lite = dialog.accessibility();
    ASSERT_TRUE(lite.has_value());
    // SQLite gives 5 children: the engine group, Name, the file path, Cancel and Save.
    ASSERT_EQ(lite->children.size(), 5u);
    EXPECT_EQ(lite->children[2].id, "db.modal.field:file-path");
    EXPECT_EQ(lite->children[2].label, "SQLite file path");

    model.close();
    dialog.sync();
    // A closed dialog has no node. This is the same signal Input::send uses to expect Ignored.
    EXPECT_FALSE(dialog.accessibility().has_value());
}

// --- the password prompt -------------------------------------------------------------------------------

struct PromptFixture : ::testing::Test {
    // Built before the card, which holds it by reference; declaration order fixes construction
    // order.
    PasswordPromptModel model;
    PasswordPromptCard card {model};
    Input input;
    Uuid id = Uuid::generate_v4();

    // The prompt is opened for this connection id, user and host, then synced. It is laid out with
    // the text renderer rather than theme metrics.
    void SetUp() override
    {
        model.open(id, "reader", "db.example.org");
        card.sync();
        card.layout(window, input.text);
    }
    bool act(std::string action_id, ActionKind kind = ActionKind::Default,
        std::optional<std::string> text = std::nullopt)
    {
        return card.perform_semantic_action(SemanticAction {std::move(action_id), kind, std::move(text)});
    }
};

TEST_F(PromptFixture, KeysPressesAndActionsAskToConnectOrCancel)
{
    using Kind = PasswordPromptRequest::Kind;
    struct Case {
        const char* name;
        int how; // 0 Enter, 1 Escape, 2 press Connect, 3 press Cancel, 4 press outside, 5 press the card,
                 // 6 connect action, 7 cancel action, 8 connect action with focus kind
        bool connecting;
        std::optional<Kind> asked;
    };
    // While connecting, Enter and a Connect press ask nothing, but Escape still asks to cancel. A
    // press on the card itself asks nothing. A connect action with the Focus kind reports
    // performed yet asks nothing.
    const Case cases[] = {
        {"Enter", 0, false, Kind::Connect},
        {"Enter while connecting", 0, true, std::nullopt},
        {"Escape", 1, false, Kind::Cancel},
        {"Escape while connecting", 1, true, Kind::Cancel},
        {"Connect pressed", 2, false, Kind::Connect},
        {"Connect pressed while connecting", 2, true, std::nullopt},
        {"Cancel pressed", 3, false, Kind::Cancel},
        {"press outside", 4, false, Kind::Cancel},
        {"press on the card", 5, false, std::nullopt},
        {"connect action", 6, false, Kind::Connect},
        {"cancel action", 7, false, Kind::Cancel},
        {"connect with the focus kind", 8, false, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case reopens with the same id and optionally marks the prompt connecting before
        // syncing. Text is typed before layout, so the pressed rects come from a fresh layout.
        model.open(id, "reader", "db.example.org");
        if (c.connecting) {
            model.mark_connecting();
        }
        card.sync();
        input.type(card, "typed-pw");
        card.layout(window, input.text);
        const PasswordPromptRects& rects = card.rects();
        switch (c.how) {
        case 0:
            input.key(card, vorn_ui::Key::Enter);
            break;
        case 1:
            input.key(card, vorn_ui::Key::Escape);
            break;
        case 2:
            input.press(card, rects.connect.center());
            break;
        case 3:
            input.press(card, rects.cancel.center());
            break;
        case 4:
            // Five pixels left of the card's left edge at its top row, so the press lands just
            // outside.
            input.press(card, Point {rects.card.x0 - 5, rects.card.y0});
            break;
        case 5:
            input.press(card, Point {rects.card.x0 + 8, rects.card.y0 + 8});
            break;
        case 6:
            EXPECT_TRUE(act("db.modal.connect"));
            break;
        case 7:
            EXPECT_TRUE(act("db.modal.cancel"));
            break;
        default:
            EXPECT_TRUE(act("db.modal.connect", ActionKind::Focus)) << "reported performed, does nothing";
            break;
        }
        // Connect hands over the typed password and Cancel an empty one; either way the field is
        // wiped with no undo. When nothing is asked, the typed text stays.
        const auto asked = card.take_request();
        EXPECT_EQ(asked.has_value(), c.asked.has_value());
        if (asked && c.asked) {
            EXPECT_EQ(asked->kind, *c.asked);
            EXPECT_EQ(asked->password, *c.asked == Kind::Connect ? "typed-pw" : "");
            // Once asked, the field is empty with nothing to undo.
            EXPECT_EQ(card.input().text(), "");
            EXPECT_FALSE(card.input().core().can_undo());
        } else {
            EXPECT_EQ(card.input().text(), "typed-pw") << "nothing asked, nothing lost";
        }
        // Closing the model and syncing wipes the field even when no request was taken.
        model.close();
        card.sync();
        EXPECT_EQ(card.input().text(), "") << "closing wipes";
    }
}

TEST_F(PromptFixture, TheFieldTakesSetValueAndNeverShowsItsText)
{
    // Set-value on the password field both fills it and focuses it.
    EXPECT_TRUE(act("db.modal.field:password", ActionKind::SetValue, "marker-55aa"));
    EXPECT_EQ(card.input().text(), "marker-55aa");
    EXPECT_TRUE(card.input().focused());
    EXPECT_EQ(card.text_input_kind(), vorn_ui::TextInputKind::Password);
    // A refusal changes the card's content, so it is laid out again before its node and rects are
    // read.
    model.refuse("password authentication failed for user \"reader\"");
    card.layout(window, input.text);
    const auto node = card.accessibility();
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->label, "Password required");
    EXPECT_EQ(node->description, "Password for reader@db.example.org");
    // The refusal message appears in the tree while the password never does.
    EXPECT_TRUE(tree_mentions(*node, "password authentication failed"));
    EXPECT_FALSE(tree_mentions(*node, "marker-55aa"));
    ASSERT_NE(node->find("db.modal.field:password"), nullptr);
    ASSERT_NE(node->find("db.modal.connect"), nullptr);
    ASSERT_NE(node->find("db.modal.cancel"), nullptr);
    // The id carries the db.modal. prefix, so it is reported performed, but the prompt has no host
    // field and the password is left as it was.
    EXPECT_TRUE(act("db.modal.field:host", ActionKind::SetValue, "x")) << "performed, changes nothing";
    EXPECT_EQ(card.input().text(), "marker-55aa");
    EXPECT_FALSE(act("db.connection.remove:x"));

    // The refusal text takes room above the field: the card grows and stays centred.
    const double refused_height = card.rects().card.height();
    // An empty refusal drops the message row. The earlier, refused layout was taller, and the card
    // stays centred on y = 400 either way.
    model.refuse("");
    card.layout(window, input.text);
    EXPECT_GT(refused_height, card.rects().card.height());
    EXPECT_DOUBLE_EQ(card.rects().card.center().y, 400);

    // Another connection's prompt starts empty.
    model.open(Uuid::generate_v4(), "other", "elsewhere");
    card.sync();
    EXPECT_EQ(card.input().text(), "");
    EXPECT_FALSE(card.input().core().can_undo());
}

} // namespace
} // namespace db_client
