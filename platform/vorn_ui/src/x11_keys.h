#pragma once

// What an X11 key press means to the widgets, decided without a display: the window looks up the
// key's symbols and text in the X library, and these functions turn them into the toolkit's key event
// and typed text, following the rules the SDL window has always delivered (the key's unshifted
// character in lower case, control characters never typed as text).

#include <optional>
#include <string>
#include <string_view>

#include "vorn_ui/events.h"

namespace vorn_ui::detail {

/// An X key symbol (Xlib's KeySym), kept as its integer type so that this header needs no X headers.
using X11KeySymbol = unsigned long;

/// What the window learnt about one key press.
struct X11KeyPress {
    /// The key's symbol at the first level of the keyboard group in effect: its unshifted symbol in the
    /// current layout ("1" for the key that types "!" with Shift, "ф" for the A key of a Russian layout).
    X11KeySymbol base = 0;
    /// The key's symbol with the modifiers held (NumLock turns the keypad's arrows into digits).
    X11KeySymbol effective = 0;
    /// The text the unshifted symbol types (UTF-8), looked up only when the symbol has no code point
    /// of its own (see keysym_code_point).
    std::string base_text;
    /// The event's state: modifier masks and the keyboard group.
    unsigned int state = 0;
    /// True for a press of a key that is already down (auto-repeat).
    bool repeat = false;
};

/// The modifiers in an X event's state: Shift, Control, Mod1 as Alt and Mod4 as Super.
Modifiers x11_modifiers(unsigned int state);

/// The character `keysym` stands for without the X library's tables: Latin-1 symbols are their own
/// code, symbols from 0x01000000 carry a Unicode code point, keypad digits and operators are their
/// ASCII character. None for other symbols and for control characters.
std::optional<char32_t> keysym_code_point(X11KeySymbol keysym);

/// The toolkit's key event for a press; none for keys the toolkit has no key for (modifiers, dead keys,
/// media keys).
std::optional<KeyEvent> translate_x11_key(const X11KeyPress& press);

/// Typed text as the widgets get it: invalid UTF-8 replaced by U+FFFD; none when empty or when it is a
/// control character (Enter, Tab, Backspace, Control+letter), which reach the widgets as keys instead.
std::optional<std::string> typed_text(std::string_view bytes);

} // namespace vorn_ui::detail
