#pragma once

// Helpers for the widget tests: texts with the caret written as "|" and the selection's anchor as "^".

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "vorn_ui/events.h"
#include "vorn_ui/widgets/edit_core.h"

namespace vorn_ui::test {

/// Loads "ab^cd|e" into `core`: the text without the marks, the caret at "|", the anchor at "^"
/// (at the caret when there is no "^").
void load_marked(editing::EditCore& core, std::string_view marked);
/// The core's text with the caret and anchor marked as `load_marked` reads them.
std::string marked(const editing::EditCore& core);

/// One input step: a key with modifiers, or typed text.
struct Step {
    std::variant<KeyEvent, TextInputEvent> event;
};
Step key(Key k, Modifiers mods = {});
Step ctrl(std::string_view character, bool shift = false);
Step type(std::string_view text);

/// Modifier sets used by the tables.
inline constexpr Modifiers shift {true, false, false, false};
inline constexpr Modifiers control {false, true, false, false};
inline constexpr Modifiers control_shift {true, true, false, false};

} // namespace vorn_ui::test
