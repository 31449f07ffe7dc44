/*
 * Tests the code editor bound to a text object of a document, the SQL line highlighter and the
 * one-line text input. EditorFixture holds a document with one text object, an SQL editor, a
 * renderer, a theme and a clipboard. send builds an EventContext from those members for each event
 * and passes it to handle_event; press_key and type wrap send. remote_splice plays another actor:
 * it loads a copy of the saved document, splices the copy and merges the copy's new changes back.
 * That lets tests check how the editor's caret, selection and text follow edits made outside the
 * editor.
 */
#include <cstdlib>

#include <gtest/gtest.h>

#include "vorn_ui/canvas.h"
#include "vorn_ui/widgets/code_editor.h"
#include "vorn_ui/languages/sql.h"
#include "vorn_ui/widgets/text_input.h"
#include "widgets_test_support.h"

namespace vorn_ui {
namespace {

// An editor bound to a fresh document's text object, with a renderer and a clipboard to drive it.
struct EditorFixture : ::testing::Test {
    doc::Document document;
    // Members initialize in declaration order, so `document` exists before this line asks it for a
    // new text object under the root. The dereference relies on put_object succeeding.
    doc::ObjId text_obj = *document.put_object(doc::ObjId::root(), "sql", doc::ObjKind::Text);
    TextRenderer text;
    Theme theme = Theme::default_theme();
    InProcessClipboard clipboard;
    CodeEditor editor = CodeEditor::local().with_language(EditorLanguage::Sql).with_id("sql-editor");

    EventResult send(const Event& event)
    {
        EventContext ctx {text, theme, clipboard};
        return editor.handle_event(event, ctx);
    }
    void press_key(Key key, Modifiers mods = {}) { send(KeyEvent {key, {}, mods, false}); }
    void type(std::string_view s) { send(TextInputEvent {std::string(s)}); }
    // Another actor's edit, merged into the document.
    void remote_splice(std::size_t pos, std::size_t del, std::string_view insert)
    {
        // Committing first puts pending local edits into the saved bytes, so the copy starts from
        // the same text the editor holds.
        document.commit();
        auto other = *doc::Document::load(document.save());
        // A fatal assertion here returns only from this helper, not from the test that calls it.
        ASSERT_TRUE(other.splice_text(text_obj, pos, del, insert));
        other.commit();
        // Only changes after the local heads are passed, which here means the copy's one splice.
        document.apply_changes(other.changes_since(document.heads()));
    }
};

TEST_F(EditorFixture, LocalEditsBecomeSplicesOfTheBoundText)
{
    ASSERT_TRUE(document.splice_text(text_obj, 0, 0, "select 1"));
    editor.bind_text(document, text_obj);
    editor.set_rect(Rect {0, 0, 400, 200});
    EXPECT_EQ(editor.text(), "select 1");
    editor.set_focused(true);
    // Control+End puts the caret at the end of the text. After "€" is typed there, Home moves to
    // the start of the single line, so "-- q\n" lands before "select".
    press_key(Key::End, test::control);
    type("€");
    press_key(Key::Home);
    type("-- q\n");
    EXPECT_EQ(editor.text(), "-- q\nselect 1€");
    EXPECT_EQ(document.text(text_obj), editor.text());
    // Reading the dirty flag clears it, so the second call sees no new change.
    EXPECT_TRUE(editor.take_dirty());
    EXPECT_FALSE(editor.take_dirty());
    // Two Control+Z presses undo the two typed edits in reverse order, and the document text goes
    // back to "select 1". The undo still awaits a commit.
    send(KeyEvent {Key::Character, "z", test::control, false});
    send(KeyEvent {Key::Character, "z", test::control, false});
    EXPECT_EQ(document.text(text_obj), "select 1");
    EXPECT_TRUE(editor.needs_commit());
}

TEST_F(EditorFixture, RemoteSpliceBeforeTheCaretMovesTheCaretWithItsCharacter)
{
    ASSERT_TRUE(document.splice_text(text_obj, 0, 0, "from t"));
    editor.bind_text(document, text_obj);
    editor.set_focused(true);
    press_key(Key::End); // caret after "from t"
    // The selection spans bytes 5 to 6, covering "t", before the remote change.
    press_key(Key::Left, test::shift); // select "t"
    // Inserting 9 bytes at 0 should shift the selection to 14..15, so it still covers "t".
    remote_splice(0, 0, "select * ");
    editor.pull();
    EXPECT_EQ(editor.text(), "select * from t");
    EXPECT_EQ(editor.core().selected_text(), "t");
    // Typing goes to the caret's new place, in the document too.
    type("orders");
    EXPECT_EQ(document.text(text_obj), "select * from orders");
}

TEST_F(EditorFixture, EditAfterAnUnpulledRemoteChangeLandsOnTheCurrentText)
{
    ASSERT_TRUE(document.splice_text(text_obj, 0, 0, "ab"));
    editor.bind_text(document, text_obj);
    editor.set_focused(true);
    press_key(Key::End);
    remote_splice(0, 0, "xy");
    // The caret sits at 2 after "ab". The remote "xy" shifts it to 4, so "c" goes after "ab" and
    // not at the old offset 2.
    type("c"); // no pull in between: the editor catches up first
    EXPECT_EQ(editor.text(), "xyabc");
    EXPECT_EQ(document.text(text_obj), "xyabc");
}

TEST_F(EditorFixture, RebindingLoadsTheOtherTextAndSameBindingKeepsState)
{
    ASSERT_TRUE(document.splice_text(text_obj, 0, 0, "one"));
    const doc::ObjId other = *document.put_object(doc::ObjId::root(), "other", doc::ObjKind::Text);
    ASSERT_TRUE(document.splice_text(other, 0, 0, "two"));
    editor.bind_text(document, text_obj);
    editor.set_focused(true);
    press_key(Key::End);
    // Binding the object that is already bound keeps the caret at 3, the end of "one", and does
    // not reload.
    editor.bind_text(document, text_obj);
    EXPECT_EQ(editor.core().caret(), 3u);
    // A different object reloads the text and starts with an empty undo history.
    editor.bind_text(document, other);
    EXPECT_EQ(editor.text(), "two");
    EXPECT_FALSE(editor.core().can_undo());
}

TEST_F(EditorFixture, SetValueActionReplacesTheTextInTheDocument)
{
    editor.bind_text(document, text_obj);
    EXPECT_TRUE(editor.perform_semantic_action({"sql-editor", a11y::ActionKind::SetValue, "select 2"}));
    EXPECT_EQ(document.text(text_obj), "select 2");
    // SetValue without a value is refused, as is an action whose id is neither the editor's nor a
    // key action's.
    EXPECT_FALSE(editor.perform_semantic_action({"sql-editor", a11y::ActionKind::SetValue, std::nullopt}));
    EXPECT_FALSE(editor.perform_semantic_action({"other", a11y::ActionKind::Focus, std::nullopt}));
    // An action addressed by the Focus key-action id is accepted and focuses the editor.
    EXPECT_TRUE(editor.perform_semantic_action(
        {a11y::key_action_id(a11y::ActionKind::Focus), a11y::ActionKind::Focus, std::nullopt}));
    EXPECT_TRUE(editor.focused());
    EXPECT_EQ(editor.accessibility()->value, "select 2");
}

TEST_F(EditorFixture, MouseClickDragAndDoubleClickSelect)
{
    editor.set_text("select name\nfrom tracks");
    editor.set_rect(Rect {0, 0, 400, 200});
    Canvas canvas = *Canvas::create(Size {400, 200}, 1.0);
    PaintContext paint {text, theme};
    editor.draw(canvas.scene(), paint);
    // y2 is the vertical middle of the second line: the top padding plus one and a half line
    // heights.
    const double lh = editor.line_height();
    const double y2 = CodeEditor::padding + lh * 1.5;
    // Double click on "tracks".
    send(PointerPressEvent {Point {CodeEditor::padding + 80, y2}, PointerButton::Primary, 2, {}});
    EXPECT_EQ(editor.core().selected_text(), "tracks");
    // Click at the start of line 1, drag to the end of line 2.
    send(PointerPressEvent {
        Point {CodeEditor::padding + 0.5, CodeEditor::padding + lh * 0.5}, PointerButton::Primary, 1, {}});
    EXPECT_TRUE(editor.focused());
    send(PointerMoveEvent {Point {390, y2}, {}});
    EXPECT_TRUE(editor.drag_in_progress());
    send(PointerReleaseEvent {Point {390, y2}, PointerButton::Primary, {}});
    EXPECT_EQ(editor.core().selected_text(), "select name\nfrom tracks");
    // A press outside takes the focus away and is left to others.
    EXPECT_EQ(
        send(PointerPressEvent {Point {500, 500}, PointerButton::Primary, 1, {}}), EventResult::Ignored);
    EXPECT_FALSE(editor.focused());
}

TEST_F(EditorFixture, WheelScrollsAndTypingKeepsTheCaretVisible)
{
    std::string many;
    // Each of the 100 lines ends in "\n", so the text has 101 lines and the last is empty. After
    // Control+End the caret sits on that empty line, with its top at 100 × lh.
    for (int i = 0; i < 100; ++i) {
        many += "select " + std::to_string(i) + "\n";
    }
    editor.set_text(many);
    editor.set_rect(Rect {0, 0, 300, 100});
    Canvas canvas = *Canvas::create(Size {300, 100}, 1.0);
    PaintContext paint {text, theme};
    editor.draw(canvas.scene(), paint);
    const double lh = editor.line_height();
    // A delta of −2 lines scrolls down. The expected 6 × lh means each wheel line moves three text
    // lines.
    send(WheelEvent {Point {10, 10}, 0.0, -2.0, WheelUnit::Lines, {}});
    EXPECT_DOUBLE_EQ(editor.scroll_y(), 6.0 * lh);
    // Scrolling up 100 px from 6 × lh is expected to stop at the top.
    send(WheelEvent {Point {10, 10}, 0.0, 100.0, WheelUnit::Pixels, {}});
    EXPECT_DOUBLE_EQ(editor.scroll_y(), 0.0);
    // A huge downward scroll stops at content_height minus the 100 px view height.
    send(WheelEvent {Point {10, 10}, 0.0, -1e9, WheelUnit::Pixels, {}});
    EXPECT_DOUBLE_EQ(editor.scroll_y(), editor.content_height() - 100.0);
    editor.set_focused(true);
    press_key(Key::Home, test::control);
    EXPECT_DOUBLE_EQ(editor.scroll_y(), 0.0);
    press_key(Key::End, test::control);
    type("x");
    const double caret_top = 100.0 * lh;
    EXPECT_LE(editor.scroll_y(), caret_top);
    // The visible band is the view height less the padding at top and bottom. The caret's whole
    // line, from caret_top to caret_top + lh, must fit in it, with 0.001 of slack for rounding.
    EXPECT_GE(editor.scroll_y() + 100.0 - 2 * CodeEditor::padding, caret_top + lh - 0.001);
    // The view state round-trips.
    const auto state = editor.get_state();
    CodeEditor copy = CodeEditor::local();
    copy.set_text(many + "x");
    copy.set_rect(Rect {0, 0, 300, 100});
    // copy holds the same text as editor after the typed "x", so the saved caret offset is valid
    // in it.
    copy.set_state(*state);
    EXPECT_EQ(copy.core().caret(), editor.core().caret());
    // A caret value that is not a number is ignored, and the caret restored just before stays.
    copy.set_state(WidgetState {{"caret", "x"}});
    EXPECT_EQ(copy.core().caret(), editor.core().caret());
}

TEST_F(EditorFixture, DrawsColouredSqlAndTheCaret)
{
    editor.set_text("SELECT 'x' -- c");
    editor.set_rect(Rect {0, 0, 300, 60});
    editor.set_focused(true);
    Canvas canvas = *Canvas::create(Size {300, 60}, 1.0);
    canvas.clear(Color::hex(0x000000));
    PaintContext paint {text, theme};
    editor.draw_embedded(canvas.scene(), paint);
    // Some pixel of the keyword is drawn in the keyword colour (the accent), none in the string's.
    const auto near = [](Color a, Color b) {
        // Colours count as equal when each channel differs by less than 40, which allows for
        // antialiased glyph edges blending into the black ground.
        return std::abs(a.r - b.r) < 40 && std::abs(a.g - b.g) < 40 && std::abs(a.b - b.b) < 40;
    };
    bool accent_seen = false;
    bool positive_seen = false;
    // The scanned box, x 8..49 and y 8..25, covers the start of the first line, where "SELECT" is
    // drawn.
    for (int x = 8; x < 50; ++x) {
        for (int y = 8; y < 26; ++y) {
            accent_seen = accent_seen || near(canvas.pixel(x, y), theme.colors.accent);
            positive_seen = positive_seen || near(canvas.pixel(x, y), theme.colors.positive);
        }
    }
    EXPECT_TRUE(accent_seen);
    EXPECT_FALSE(positive_seen);
    ASSERT_TRUE(editor.ime_cursor_rect());
    // The caret rectangle given to input methods is expected to start right of x = 100.
    EXPECT_GT(editor.ime_cursor_rect()->x0, 100.0);
}

TEST(SqlHighlight, TokensByKind)
{
    using languages::LineState;
    using languages::TokenKind;
    struct Case {
        const char* name;
        const char* line;
        LineState in;
        const char*
            kinds; // one letter per byte: p plain, k keyword, s string, q quoted id, n number, c comment
        LineState out;
    };
    // Two examples: "'a''b' 1" is six string bytes (the doubled quote stays inside), then a plain
    // space and a number. "it's" opens a string that the next line continues in SingleQuoted
    // state.
    const Case cases[] = {
        {"keywords any case", "select x FROM", LineState::Normal, "kkkkkkpppkkkk", LineState::Normal},
        {"string with doubled quote", "'a''b' 1", LineState::Normal, "sssssspn", LineState::Normal},
        {"quoted identifiers", "\"t\" `c`", LineState::Normal, "qqqpqqq", LineState::Normal},
        {"numbers", "1.5e3 x1 .5", LineState::Normal, "nnnnnppppnn", LineState::Normal},
        {"line comment", "a -- select", LineState::Normal, "ppccccccccc", LineState::Normal},
        {"block comment opens", "a /* b", LineState::Normal, "ppcccc", LineState::BlockComment},
        {"block comment closes", "b */ on", LineState::BlockComment, "ccccpkk", LineState::Normal},
        {"string spans lines", "it's", LineState::Normal, "ppss", LineState::SingleQuoted},
        {"string continues and ends", "x' or", LineState::SingleQuoted, "sspkk", LineState::Normal},
        {"qualified names are not keywords", "t.order", LineState::Normal, "ppppppp", LineState::Normal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<languages::Token> tokens;
        EXPECT_EQ(languages::highlight_sql_line(c.line, c.in, tokens), c.out);
        // Bytes that no token covers stay '?', so any gap in the token list fails the comparison.
        std::string kinds(std::string_view(c.line).size(), '?');
        std::size_t covered = 0;
        for (const auto& token : tokens) {
            // Tokens must be contiguous and in order: the first starts at 0 and each later one
            // where the previous ended.
            EXPECT_EQ(token.start, covered);
            covered = token.end;
            // Indexing "pksqnc" by the kind's integer value requires TokenKind to be declared in
            // the order of the letters in the Case comment.
            const char letter = "pksqnc"[static_cast<int>(token.kind)];
            for (std::size_t i = token.start; i < token.end; ++i) {
                kinds[i] = letter;
            }
        }
        EXPECT_EQ(kinds, c.kinds);
    }
}

TEST(TextInput, MaskedTextNeverReachesAccessibilityClipboardOrReview)
{
    TextRenderer text;
    Theme theme = Theme::default_theme();
    InProcessClipboard clipboard;
    clipboard.set_text("clipboard before");
    TextInput input = TextInput::local().with_id("db_connection_password").with_masked(true);
    input.apply_layout_external(Rect {0, 0, 200, 28});
    input.set_focused(true);
    EventContext ctx {text, theme, clipboard};
    // "s3cr€t" has six characters but eight bytes, since "€" takes three bytes in UTF-8.
    input.handle_event(TextInputEvent {"s3cr€t"}, ctx);
    // Control+A selects all, and Control+C and Control+X would copy and cut. With masking, neither
    // changes the text or the clipboard.
    for (const char* letter : {"a", "c", "x"}) {
        input.handle_event(KeyEvent {Key::Character, letter, test::control, false}, ctx);
    }
    // Control+Insert, the other usual copy shortcut, is refused too.
    input.handle_event(KeyEvent {Key::Insert, {}, test::control, false}, ctx);
    EXPECT_EQ(input.text(), "s3cr€t");
    EXPECT_EQ(clipboard.text(), "clipboard before");
    const auto node = input.accessibility();
    ASSERT_TRUE(node);
    EXPECT_EQ(node->value.find("s3cr"), std::string::npos);
    // The mask shows one bullet per character, six in all, not one per byte.
    EXPECT_EQ(node->value, "••••••");
    EXPECT_FALSE(input.text_review());
    EXPECT_EQ(input.text_input_kind(), TextInputKind::Password);
    // The same input unmasked shows and copies its text.
    input.set_masked(false);
    // The select-all from Control+A still holds, so Control+C now copies the whole text.
    input.handle_event(KeyEvent {Key::Character, "c", test::control, false}, ctx);
    EXPECT_EQ(clipboard.text(), "s3cr€t");
    EXPECT_EQ(input.accessibility()->value, "s3cr€t");
}

TEST(TextInput, EditsOneLineAndLeavesEnterAndTabToItsOwner)
{
    TextRenderer text;
    Theme theme = Theme::default_theme();
    InProcessClipboard clipboard;
    TextInput input = TextInput::local().with_id("db_connection_host").with_initial_value("localhost");
    input.apply_layout_external(Rect {10, 10, 210, 38});
    // A content height above 12 shows the input leaves room for a line of text.
    EXPECT_GT(input.content_height(), 12.0);
    EventContext ctx {text, theme, clipboard};
    // Unfocused inputs take no keys.
    EXPECT_EQ(input.handle_event(TextInputEvent {"x"}, ctx), EventResult::Ignored);
    // x = 10.5 is just inside the left edge at 10, so the press focuses the input and puts the
    // caret at 0.
    EXPECT_EQ(input.handle_event(PointerPressEvent {Point {10.5, 20}, PointerButton::Primary, 1, {}}, ctx),
        EventResult::Handled);
    EXPECT_EQ(input.core().caret(), 0u);
    // Shift+End selects everything from offset 0, so the typed text replaces "localhost".
    input.handle_event(KeyEvent {Key::End, {}, test::shift, false}, ctx);
    // The newline inside typed text becomes a space, keeping the input to one line.
    input.handle_event(TextInputEvent {"db\nhost"}, ctx);
    EXPECT_EQ(input.text(), "db host");
    // Enter and Tab return Ignored so the input's owner can act on them.
    EXPECT_EQ(input.handle_event(KeyEvent {Key::Enter, {}, {}, false}, ctx), EventResult::Ignored);
    EXPECT_EQ(input.handle_event(KeyEvent {Key::Tab, {}, {}, false}, ctx), EventResult::Ignored);
    EXPECT_TRUE(input.perform_semantic_action({"db_connection_host", a11y::ActionKind::SetValue, "h2"}));
    EXPECT_EQ(input.text(), "h2");
    // Unmasked, the text review reports the current text.
    EXPECT_EQ(input.text_review(), "h2");
}

} // namespace
} // namespace vorn_ui
