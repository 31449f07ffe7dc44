// Wiping an editable text for good: nothing typed, undone or composed can be brought back afterwards,
// whichever way the text was entered, and the input stays usable.

#include <gtest/gtest.h>

#include "vorn_ui/clipboard.h"
#include "vorn_ui/widgets/edit_core.h"
#include "vorn_ui/widgets/text_input.h"
#include "widgets_test_support.h"

namespace vorn_ui::test {
namespace {

// Every case masks a single-line core, feeds it key and text steps, adds a composition, wipes it,
// and then checks that it is empty with no history.
TEST(EditCoreWipe, LeavesNoTextUndoRedoOrCompositionBehind)
{
    struct Case {
        const char* name;
        std::vector<Step> steps;
        bool undo_one_first; // leaves a redo record holding typed text
    };
    const Case cases[] = {
        {"typed", {type("hunter2")}, false},
        {"typed in two groups", {type("hun"), key(Key::Left), type("ter")}, false},
        {"typed then erased", {type("secret"), key(Key::Backspace), key(Key::Backspace)}, false},
        {"typed then undone", {type("abc"), key(Key::Left), type("def")}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        editing::EditCore core(editing::LineMode::Single);
        core.set_masked(true);
        InProcessClipboard clipboard;
        for (const Step& step : c.steps) {
            // A step holds either a key event, which goes through handle_key with the clipboard,
            // or text, which is inserted directly.
            if (const auto* k = std::get_if<KeyEvent>(&step.event)) {
                core.handle_key(*k, clipboard);
            } else {
                core.insert_text(std::get<TextInputEvent>(step.event).text);
            }
        }
        if (c.undo_one_first) {
            ASSERT_TRUE(core.undo());
            ASSERT_TRUE(core.can_redo());
        }
        // The composition is set just before the wipe, so the wipe has to clear it as well.
        core.set_preedit("ime", 1);
        // Saved to check that the wipe raises the revision.
        const auto revision = core.revision();

        core.wipe();
        EXPECT_EQ(core.text(), "");
        EXPECT_EQ(core.preedit(), "");
        EXPECT_EQ(core.caret(), 0U);
        EXPECT_FALSE(core.has_selection());
        EXPECT_FALSE(core.can_undo());
        EXPECT_FALSE(core.can_redo());
        // With no history left, undo and redo do nothing and return false.
        EXPECT_FALSE(core.undo());
        EXPECT_FALSE(core.redo());
        EXPECT_EQ(core.text(), "");
        EXPECT_GT(core.revision(), revision);

        // Still an ordinary editor afterwards.
        core.insert_text("new");
        EXPECT_EQ(core.text(), "new");
        EXPECT_TRUE(core.undo());
        EXPECT_EQ(core.text(), "");
        EXPECT_FALSE(core.undo());
    }
}

TEST(TextInputWipe, EmptiesTheInputAndItsHistory)
{
    TextInput input = TextInput::local().with_id("pw").with_masked(true);
    // Two set_text calls, so there is history that the wipe has to remove.
    input.set_text("first");
    input.set_text("second");
    input.wipe();
    EXPECT_EQ(input.text(), "");
    EXPECT_EQ(input.display_text(), "");
    EXPECT_FALSE(input.core().can_undo());
    EXPECT_FALSE(input.core().can_redo());
    // The wipe keeps the input masked.
    EXPECT_TRUE(input.masked());
}

} // namespace
} // namespace vorn_ui::test
