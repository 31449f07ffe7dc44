/*
 * Drives EditCore through scripted key and text steps and checks the text, caret and selection
 * that result, all written as one marked string in which a bar is the caret and a caret sign is
 * the selection anchor. Most tests build a fresh core, load a marked starting state, replay steps
 * through run or call the core directly, then compare the marked result. Other tests query state
 * such as undo and redo history, splice reports, line data and preedit. An InProcessClipboard
 * serves every clipboard call, so cut, copy and paste are checked by reading its text.
 */
#include <gtest/gtest.h>

#include "vorn_ui/widgets/edit_core.h"
#include "widgets_test_support.h"

namespace vorn_ui {
namespace {

using editing::EditCore;
using editing::LineMode;
using test::control;
using test::control_shift;
using test::ctrl;
using test::key;
using test::shift;
using test::Step;
using test::type;

// Replays the steps in order. Key events go through handle_key with the shared clipboard, and any
// other event is taken as a TextInputEvent and inserted as text. The KeyOutcome that handle_key
// returns is dropped here, so the tests that need it call handle_key directly.
void run(EditCore& core, const std::vector<Step>& steps, Clipboard& clipboard)
{
    for (const Step& step : steps) {
        if (const auto* k = std::get_if<KeyEvent>(&step.event)) {
            core.handle_key(*k, clipboard);
        } else {
            core.insert_text(std::get<TextInputEvent>(step.event).text);
        }
    }
}

// One table row: the line mode, the marked starting state, the steps to replay and the marked
// state expected afterwards. The name labels failures through SCOPED_TRACE.
struct Case {
    const char* name;
    LineMode mode;
    const char* before;
    std::vector<Step> steps;
    const char* after;
};

TEST(EditCore, KeySequencesGiveTextCaretAndSelection)
{
    const LineMode M = LineMode::Multi;
    const LineMode S = LineMode::Single;
    // As the rows show, tab stops are four columns apart. From column 2 a tab adds two spaces, a
    // block indent adds four spaces to each line, and shift tab takes six leading spaces down to
    // two.
    const Case cases[] = {
        {"typing at the caret", M, "SEL|T", {type("EC")}, "SELEC|T"},
        {"typing replaces the selection", M, "a^bc|d", {type("X")}, "aX|d"},
        {"left and right by character", M, "ab|c", {key(Key::Left), key(Key::Left), key(Key::Right)}, "a|bc"},
        {"left collapses a selection to its start", M, "a^bc|d", {key(Key::Left)}, "a|bcd"},
        {"right collapses a selection to its end", M, "a|bc^d", {key(Key::Right)}, "abc|d"},
        {"shift extends", M, "a|bcd", {key(Key::Right, shift), key(Key::Right, shift)}, "a^bc|d"},
        {"control right ends the word", M, "|select name from t", {key(Key::Right, control)},
            "select| name from t"},
        {"control right skips spaces first", M, "select| name", {key(Key::Right, control)}, "select name|"},
        {"control left to word start", M, "select na|me", {key(Key::Left, control)}, "select |name"},
        {"control left over punctuation run", M, "a.b >= |c", {key(Key::Left, control)}, "a.b |>= c"},
        {"control shift left selects a word", M, "from orders|", {key(Key::Left, control_shift)},
            "from |orders^"},
        {"home goes to the first non-blank", M, "x\n    ab|c", {key(Key::Home)}, "x\n    |abc"},
        {"home twice goes to the line start", M, "x\n    ab|c", {key(Key::Home), key(Key::Home)},
            "x\n|    abc"},
        {"end goes to the line end", M, "a|b\ncd", {key(Key::End)}, "ab|\ncd"},
        {"control home and end", M, "ab\nc|d", {key(Key::Home, control)}, "|ab\ncd"},
        {"control shift end selects to the end", M, "a|b\ncd", {key(Key::End, control_shift)}, "a^b\ncd|"},
        {"down keeps the column", M, "ab|cd\nx\nwxyz", {key(Key::Down), key(Key::Down)}, "abcd\nx\nwx|yz"},
        {"up on the first line goes to the start", M, "ab|c", {key(Key::Up)}, "|abc"},
        {"down on the last line goes to the end", M, "a|bc", {key(Key::Down)}, "abc|"},
        {"shift down selects lines", M, "|ab\ncd", {key(Key::Down, shift)}, "^ab\n|cd"},
        {"page down moves a page of lines", M, "|1\n2\n3\n4", {key(Key::PageDown)}, "1\n2\n3\n|4"},
        {"backspace deletes a character", M, "ab|c", {key(Key::Backspace)}, "a|c"},
        {"backspace at start does nothing", M, "|abc", {key(Key::Backspace)}, "|abc"},
        {"backspace joins lines", M, "ab\n|c", {key(Key::Backspace)}, "ab|c"},
        {"delete forward", M, "a|bc", {key(Key::Delete)}, "a|c"},
        {"delete removes the selection", M, "a^bc|d", {key(Key::Delete)}, "a|d"},
        {"control backspace deletes a word", M, "select name|", {key(Key::Backspace, control)}, "select |"},
        {"control delete deletes a word", M, "|select name", {key(Key::Delete, control)}, "| name"},
        {"enter keeps the indentation", M, "  select a|", {key(Key::Enter)}, "  select a\n  |"},
        {"enter inside indentation keeps what is left of the caret", M, "  | x", {key(Key::Enter)},
            "  \n  | x"},
        {"tab inserts to the next stop", M, "ab|", {key(Key::Tab)}, "ab  |"},
        {"tab indents selected lines", M, "^a\nb|", {key(Key::Tab)}, "    ^a\n    b|"},
        {"shift tab outdents", M, "      a|", {key(Key::Tab, shift)}, "  a|"},
        {"shift tab outdents selected lines", M, "    ^a\n  b|", {key(Key::Tab, shift)}, "^a\nb|"},
        {"select all", M, "ab|\ncd", {ctrl("a")}, "^ab\ncd|"},
        {"typed line feed", M, "a|", {type("\r\nb")}, "a\nb|"},
        {"control characters are dropped", M, "a|", {type(std::string("x\x01y", 3))}, "axy|"},
        {"single line: line feeds become spaces", S, "a|", {type("b\nc")}, "ab c|"},
        {"single line: enter, tab, up and down are left alone", S, "a|b",
            {key(Key::Enter), key(Key::Tab), key(Key::Up), key(Key::Down)}, "a|b"},
        {"control letters without a binding are left alone", M, "a|", {ctrl("q")}, "a|"},
    };
    // Every row gets a new core and a new clipboard, so no text, history or clipboard content
    // carries over from one row to the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditCore core(c.mode);
        core.set_page_lines(3);
        test::load_marked(core, c.before);
        InProcessClipboard clipboard;
        run(core, c.steps, clipboard);
        EXPECT_EQ(test::marked(core), c.after);
    }
}

// Left only moves the caret, Delete changes the text, and F5 and control Enter have no binding, so
// each gives a different KeyOutcome.
TEST(EditCore, KeyOutcomeTellsEditsFromMovesAndUnknownKeys)
{
    EditCore core;
    test::load_marked(core, "ab|");
    InProcessClipboard clipboard;
    EXPECT_EQ(
        core.handle_key(std::get<KeyEvent>(key(Key::Left).event), clipboard), editing::KeyOutcome::Handled);
    // The Left above turned "ab|" into "a|b", so this Delete has the b to remove and reports
    // Edited.
    EXPECT_EQ(
        core.handle_key(std::get<KeyEvent>(key(Key::Delete).event), clipboard), editing::KeyOutcome::Edited);
    EXPECT_EQ(
        core.handle_key(std::get<KeyEvent>(key(Key::F5).event), clipboard), editing::KeyOutcome::Ignored);
    EXPECT_EQ(core.handle_key(std::get<KeyEvent>(key(Key::Enter, control).event), clipboard),
        editing::KeyOutcome::Ignored);
}

TEST(EditCore, ClipboardCutCopyPaste)
{
    EditCore core;
    InProcessClipboard clipboard;
    test::load_marked(core, "select ^name| from t");
    // The selection is "name", so copy puts exactly that word on the clipboard.
    run(core, {ctrl("c")}, clipboard);
    EXPECT_EQ(clipboard.text(), "name");
    // Cut removes the still-selected word and leaves the two spaces that were around it.
    run(core, {ctrl("x")}, clipboard);
    EXPECT_EQ(test::marked(core), "select | from t");
    // Control End moves the caret to the end of the text before the paste, so the cut word is
    // appended there.
    run(core, {key(Key::End, control), ctrl("v")}, clipboard);
    EXPECT_EQ(test::marked(core), "select  from tname|");
    clipboard.set_text("a\r\nb");
    // The CR LF pair on the clipboard arrives as a single line feed.
    run(core, {ctrl("v")}, clipboard);
    EXPECT_EQ(core.text(), "select  from tnamea\nb");
    // Copy without a selection leaves the clipboard alone.
    clipboard.set_text("kept");
    // After the earlier paste there is no selection, so neither the copy nor the cut here touches
    // the clipboard.
    run(core, {ctrl("c"), ctrl("x")}, clipboard);
    EXPECT_EQ(clipboard.text(), "kept");
}

TEST(EditCore, UndoRedoRoundTrips)
{
    struct UndoCase {
        const char* name;
        const char* before;
        std::vector<Step> steps;
        const char* after;
        int undos; // undo steps that bring back `before`
    };
    // Rows show where a group ends: at a space after a word, at a caret move, when typing turns
    // into erasing, and around Enter and paste. A block indent over several lines is a single
    // group.
    const UndoCase cases[] = {
        {"typing a word is one group", "|", {type("s"), type("e"), type("l")}, "sel|", 1},
        {"each word is its own group", "|", {type("a"), type("b"), type(" "), type("c")}, "ab c|", 2},
        {"a caret move splits a group", "|", {type("a"), key(Key::Left), key(Key::Right), type("b")}, "ab|",
            2},
        {"backspaces group", "abc|", {key(Key::Backspace), key(Key::Backspace)}, "a|", 1},
        {"forward deletes group", "|abc", {key(Key::Delete), key(Key::Delete)}, "|c", 1},
        {"typing then erasing are two groups", "|", {type("ab"), key(Key::Backspace)}, "a|", 2},
        {"enter is its own group", "a|", {type("b"), key(Key::Enter), type("c")}, "ab\nc|", 3},
        {"paste is its own group", "|", {type("a"), ctrl("v"), type("b")}, "aclipb|", 3},
        {"block indent is one group", "^a\nb\nc|", {key(Key::Tab)}, "    ^a\n    b\n    c|", 1},
    };
    for (const UndoCase& c : cases) {
        SCOPED_TRACE(c.name);
        EditCore core;
        InProcessClipboard clipboard;
        // Every row pastes "clip", which is why the paste row ends as "aclipb".
        clipboard.set_text("clip");
        test::load_marked(core, c.before);
        run(core, c.steps, clipboard);
        const std::string edited = test::marked(core);
        EXPECT_EQ(edited, c.after);
        // Exactly `undos` undo calls must restore the starting state, and the extra undo after
        // that must fail, which proves the history holds no extra group.
        for (int i = 0; i < c.undos; ++i) {
            EXPECT_TRUE(core.undo());
        }
        EXPECT_EQ(test::marked(core), c.before);
        EXPECT_FALSE(core.undo());
        // Redo is repeated until it fails, so every undone group must replay back to the edited
        // state.
        while (core.redo()) { }
        EXPECT_EQ(test::marked(core), c.after);
    }
}

TEST(EditCore, NewEditDropsTheRedoHistory)
{
    EditCore core;
    InProcessClipboard clipboard;
    // Typing and then undoing leaves one step available to redo.
    run(core, {type("a"), ctrl("z")}, clipboard);
    EXPECT_TRUE(core.can_redo());
    // New typing after an undo throws away the redo step.
    run(core, {type("b")}, clipboard);
    EXPECT_FALSE(core.can_redo());
    run(core, {ctrl("z", true)}, clipboard);
    EXPECT_EQ(core.text(), "b");
    // The undo removes the b and the redo brings it back, so the text ends as b again.
    run(core, {ctrl("z"), ctrl("y")}, clipboard);
    EXPECT_EQ(core.text(), "b");
}

TEST(EditCore, MultiByteCharactersAreNeverSplit)
{
    // "é" is two bytes, "€" three, "𝄞" four; "e" + U+0301 is one grapheme of two code points.
    const std::string text = "é€𝄞e\xCC\x81x";
    // The column a caret keeps moving down is counted in characters, not bytes. "€€|x" is at
    // column 2 even though it sits six bytes in, so it lands at "ab|cd".
    const Case cases[] = {
        {"right steps whole characters", LineMode::Multi, "|é€𝄞", {key(Key::Right), key(Key::Right)}, "é€|𝄞"},
        {"left steps over a four-byte character", LineMode::Multi, "é€𝄞|", {key(Key::Left)}, "é€|𝄞"},
        {"backspace removes a whole character", LineMode::Multi, "é€|x", {key(Key::Backspace)}, "é|x"},
        {"a combining mark goes with its base", LineMode::Multi, "|e\xCC\x81x", {key(Key::Right)},
            "e\xCC\x81|x"},
        {"delete removes base and mark", LineMode::Multi, "|e\xCC\x81x", {key(Key::Delete)}, "|x"},
        {"words of accented letters", LineMode::Multi, "|übung ok", {key(Key::Right, control)}, "übung| ok"},
        {"down keeps the column in characters", LineMode::Multi, "€€|x\nabcd", {key(Key::Down)},
            "€€x\nab|cd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EditCore core(c.mode);
        test::load_marked(core, c.before);
        InProcessClipboard clipboard;
        run(core, c.steps, clipboard);
        EXPECT_EQ(test::marked(core), c.after);
    }

    EditCore core;
    core.reset_text(text);
    // set_caret is tried at every byte offset, including the end of the text. The caret must never
    // land on a UTF-8 continuation byte (top bits 10) and must never move past the offset asked
    // for, so offsets inside a character round down to its start. The check only guards code point
    // bytes, not grapheme boundaries.
    for (std::size_t offset = 0; offset <= text.size(); ++offset) {
        core.set_caret(offset);
        const std::size_t caret = core.caret();
        // At the end of the text there is no byte to read, so 0 is used, and 0 passes the
        // continuation check.
        const unsigned char byte = caret < text.size() ? static_cast<unsigned char>(text[caret]) : 0;
        EXPECT_NE(byte & 0xC0u, 0x80u) << "caret inside a character for " << offset;
        EXPECT_LE(caret, offset);
    }
    // Invalid bytes typed or pasted arrive as U+FFFD.
    core.reset_text("");
    core.insert_text("a\xFF"
                     "b");
    EXPECT_EQ(core.text(),
        "a\xEF\xBF\xBD"
        "b");
}

TEST(EditCore, SplicesReportCodePointPositions)
{
    EditCore core;
    std::vector<editing::Splice> splices;
    // Every splice is recorded so its code point position, removed count and inserted text can be
    // checked.
    core.set_splice_listener([&](const editing::Splice& s) { splices.push_back(s); });
    test::load_marked(core, "é€|x");
    InProcessClipboard clipboard;
    // "é€|x" puts the caret at code point 2. Typing ß inserts at 2. The first backspace removes ß
    // at 2 and the second removes € at 1. The undo then reinserts "€ß" at 1 as one splice, because
    // the two backspaces formed one group.
    run(core, {type("ß"), key(Key::Backspace, {}), key(Key::Backspace, {}), ctrl("z")}, clipboard);
    ASSERT_EQ(splices.size(), 4u);
    EXPECT_EQ(splices[0].position, 2u);
    EXPECT_EQ(splices[0].removed, 0u);
    EXPECT_EQ(splices[0].inserted, "ß");
    EXPECT_EQ(splices[1].position, 2u); // the ß
    EXPECT_EQ(splices[1].removed, 1u);
    EXPECT_EQ(splices[2].position, 1u); // the €
    EXPECT_EQ(splices[3].position, 1u); // undo puts both back: the backspaces were one group
    EXPECT_EQ(splices[3].inserted, "€ß");
    EXPECT_EQ(core.text(), "é€ßx");
}

TEST(EditCore, RemoteChangesKeepCaretAndSelectionOnTheirCharacters)
{
    struct RemoteCase {
        const char* name;
        const char* before;
        const char* remote;
        const char* after;
    };
    // The caret and selection follow the characters they were on. Inserting "SELECT * " (nine
    // characters) before "select |name" moves the caret from 7 to 16. In "ab|cd" to "ad", the
    // removed "bc" held the caret, so it goes to 1, where the removal was.
    const RemoteCase cases[] = {
        {"insert before the caret", "select |name", "SELECT * select name", "SELECT * select |name"},
        {"delete before the caret", "select a, |b", "select b", "select |b"},
        {"change after the caret", "sel|ect", "select 1", "sel|ect 1"},
        {"selection moves with its text", "x ^abc| y", "123 x abc y", "123 x ^abc| y"},
        {"caret in a removed range goes to the removal", "ab|cd", "ad", "a|d"},
        {"multi-byte insert before", "€|x", "€€x", "€€|x"},
        {"unchanged text", "ab|c", "abc", "ab|c"},
    };
    for (const RemoteCase& c : cases) {
        SCOPED_TRACE(c.name);
        EditCore core;
        int reported = 0;
        // The counter must stay at zero: text replaced by apply_remote is never reported to the
        // splice listener.
        core.set_splice_listener([&](const editing::Splice&) { ++reported; });
        test::load_marked(core, c.before);
        core.apply_remote(c.remote);
        EXPECT_EQ(test::marked(core), c.after);
        EXPECT_EQ(reported, 0);
    }
}

TEST(EditCore, MaskedTextNeverReachesTheClipboard)
{
    EditCore core(LineMode::Single);
    core.set_masked(true);
    InProcessClipboard clipboard;
    clipboard.set_text("before");
    test::load_marked(core, "^hunter2|");
    // Control C, control X, control Insert and shift Delete are all tried on the fully selected
    // text. The clipboard keeps "before", and the text is unchanged, so no cut removed anything
    // either.
    run(core, {ctrl("c"), ctrl("x"), key(Key::Insert, control), key(Key::Delete, shift)}, clipboard);
    EXPECT_EQ(clipboard.text(), "before");
    EXPECT_EQ(core.text(), "hunter2");
    // Pasting into a masked field works.
    run(core, {ctrl("v")}, clipboard);
    EXPECT_EQ(core.text(), "before");
}

TEST(EditCore, LineIndexFollowsEdits)
{
    EditCore core;
    core.reset_text("a\nbb\nccc");
    // In "a\nbb\nccc", offsets 1 to 6 cover "\nbb\nc", so inserting "X\nY" gives "aX\nYcc" and the
    // line index must drop to two lines.
    core.select(1, 6); // from after "a" into "ccc"
    core.insert_text("X\nY");
    const auto& buffer = core.buffer();
    EXPECT_EQ(core.text(), "aX\nYcc");
    ASSERT_EQ(buffer.line_count(), 2u);
    EXPECT_EQ(buffer.line_text(0), "aX");
    EXPECT_EQ(buffer.line_text(1), "Ycc");
    core.reset_text("é\n€\n𝄞z");
    EXPECT_EQ(core.buffer().code_point_of(core.buffer().line_start(2)), 4u);
    EXPECT_EQ(core.buffer().offset_of_code_point(5), core.text().size() - 1);
    core.set_caret(core.buffer().line_start(1));
    core.insert_text("\n\n");
    EXPECT_EQ(core.buffer().line_count(), 5u);
    EXPECT_EQ(core.buffer().line_text(3), "€");
    EXPECT_EQ(core.buffer().code_point_of(core.buffer().line_start(4)), 6u);
}

TEST(EditCore, PreeditIsShownButNotPartOfTheText)
{
    EditCore core;
    test::load_marked(core, "a|");
    // The cursor is passed as 5 but read back as 2, the number of code points in the two-character
    // preedit.
    core.set_preedit("にほ", 5);
    EXPECT_EQ(core.preedit(), "にほ");
    EXPECT_EQ(core.preedit_cursor(), 2);
    EXPECT_EQ(core.text(), "a");
    // Committed text goes into the text at the caret, and the pending preedit is cleared.
    core.insert_text("日本");
    EXPECT_EQ(core.preedit(), "");
    EXPECT_EQ(test::marked(core), "a日本|");
}

} // namespace
} // namespace vorn_ui
