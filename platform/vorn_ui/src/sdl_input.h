#pragma once

// Translation of SDL input events into the toolkit's events, in logical pixels.

#include <optional>

#include <SDL.h>

#include "vorn_ui/events.h"

namespace vorn_ui::detail {

/// The toolkit event for `event`, with window coordinates divided by `pointer_scale`; none for events
/// that are not input. `pointer` is the current pointer position in window coordinates, used for
/// wheel events, which carry none.
std::optional<Event> translate_input(const SDL_Event& event, double pointer_scale, SDL_Point pointer);

/// The modifiers in an SDL modifier state.
Modifiers translate_modifiers(Uint16 state);

/// The toolkit key for an SDL key code, with its lower-case character for printable keys.
std::optional<KeyEvent> translate_key(SDL_Keycode code, Uint16 modifiers, bool repeat);

} // namespace vorn_ui::detail
