/*
 * Converts between marked strings and an EditCore's text and selection, and builds the key and
 * text steps that table tests replay.
 */
#include "widgets_test_support.h"

namespace vorn_ui::test {

void load_marked(editing::EditCore& core, std::string_view marked_text)
{
    std::string text;
    std::size_t caret = std::string::npos;
    std::size_t anchor = std::string::npos;
    // Marks are dropped, and each records the byte offset where it falls in the stripped text:
    // "ab^cd|e" gives "abcde" with the anchor at 2 and the caret at 4.
    for (const char c : marked_text) {
        if (c == '|') {
            caret = text.size();
        } else if (c == '^') {
            anchor = text.size();
        } else {
            text.push_back(c);
        }
    }
    core.reset_text(text);
    // With no "|" the caret goes to the end. With no "^" the anchor equals the caret, leaving no
    // selection.
    if (caret == std::string::npos) {
        caret = text.size();
    }
    core.select(anchor == std::string::npos ? caret : anchor, caret);
}

std::string marked(const editing::EditCore& core)
{
    std::string out;
    const std::string& text = core.text();
    // The loop runs up to size() inclusive so a mark at the end of the text is written. "^"
    // appears only with a selection, and before "|".
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (core.has_selection() && i == core.anchor()) {
            out.push_back('^');
        }
        if (i == core.caret()) {
            out.push_back('|');
        }
        if (i < text.size()) {
            out.push_back(text[i]);
        }
    }
    return out;
}

Step key(Key k, Modifiers mods)
{
    KeyEvent event;
    event.key = k;
    event.modifiers = mods;
    return Step {event};
}

Step ctrl(std::string_view character, bool with_shift)
{
    KeyEvent event;
    event.key = Key::Character;
    event.character = std::string(character);
    // with_shift picks control_shift over control.
    event.modifiers = with_shift ? control_shift : control;
    return Step {event};
}

Step type(std::string_view text)
{
    return Step {TextInputEvent {std::string(text)}};
}

} // namespace vorn_ui::test
