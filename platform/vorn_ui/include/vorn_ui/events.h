#pragma once

// Input events as widgets receive them. Positions are logical pixels (the window's physical positions
// divided by its scale factor), relative to the window's top left.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "vorn_ui/geometry.h"

namespace vorn_ui {

/// Modifier keys held during an event.
struct Modifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool super = false; ///< The Super (Windows, Command) key.

    /// The command modifier: Control or Super.
    constexpr bool command() const { return control || super; }
    /// True when no modifier is held.
    constexpr bool none() const { return !shift && !control && !alt && !super; }

    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

/// A pointer button.
enum class PointerButton : std::uint8_t { Primary, Secondary, Middle };

/// Keys with a name; printable keys arrive as Key::Character with their character.
enum class Key : std::uint8_t {
    Character,
    Enter,
    Escape,
    Tab,
    Backspace,
    Delete,
    Insert,
    Left,
    Right,
    Up,
    Down,
    Home,
    End,
    PageUp,
    PageDown,
    ContextMenu,
    F1,
    F2,
    F3,
    F4,
    F5,
    F6,
    F7,
    F8,
    F9,
    F10,
    F11,
    F12,
};

/// The name of a named key ("Enter", "PageUp", "ContextMenu"...), "Character" for Key::Character.
std::string_view key_name(Key key);
/// The key with that name (case-insensitive; "Return" and "Esc" and "Menu" accepted too), if any.
std::optional<Key> key_from_name(std::string_view name);

/// The pointer moved to `position`.
struct PointerMoveEvent {
    Point position;
    Modifiers modifiers;
};

/// A pointer button went down. `click_count` is 2 for a double click, 3 for a triple click.
struct PointerPressEvent {
    Point position;
    PointerButton button = PointerButton::Primary;
    int click_count = 1;
    Modifiers modifiers;
};

/// A pointer button went up.
struct PointerReleaseEvent {
    Point position;
    PointerButton button = PointerButton::Primary;
    Modifiers modifiers;
};

/// The pointer left the window.
struct PointerLeaveEvent { };

/// Whether a wheel delta counts lines (mouse wheel notches) or pixels (touchpads).
enum class WheelUnit : std::uint8_t { Lines, Pixels };

/// A scroll. Positive `dy` scrolls up (content moves down, toward the start); positive `dx` scrolls
/// right. `position` is the pointer position.
struct WheelEvent {
    Point position;
    double dx = 0.0;
    double dy = 0.0;
    WheelUnit unit = WheelUnit::Lines;
    Modifiers modifiers;
};

/// A key went down (or repeated). For Key::Character, `character` holds the key's character in
/// lower case ("n" with Shift held is still "n"); typed text arrives separately as TextInputEvent.
struct KeyEvent {
    Key key = Key::Character;
    std::string character;
    Modifiers modifiers;
    bool repeat = false;

    /// True for Key::Character with `ch` (compared without regard to ASCII case).
    bool is_character(std::string_view ch) const;
};

/// Text typed or committed by an input method, in UTF-8.
struct TextInputEvent {
    std::string text;
};

/// The input method's composition in progress: `text` is the preedit string (empty when the
/// composition ended without committing), `cursor` the caret in it, in characters.
struct ImeCompositionEvent {
    std::string text;
    int cursor = 0;
    int selection_length = 0;
};

/// Any input event.
using Event = std::variant<PointerMoveEvent, PointerPressEvent, PointerReleaseEvent, PointerLeaveEvent,
    WheelEvent, KeyEvent, TextInputEvent, ImeCompositionEvent>;

/// Whether a widget consumed an event.
enum class EventResult : std::uint8_t { Ignored, Handled };

/// The pointer position an event carries, if it carries one.
std::optional<Point> event_position(const Event& event);

/// Pointer shapes a widget can ask for.
enum class CursorShape : std::uint8_t {
    Default,
    Text,
    RowResize,
    ColumnResize,
    Pointer,
};

/// How a focused widget wants typed text: determines whether the input method is active and how.
enum class TextInputKind : std::uint8_t {
    Text, ///< Ordinary text.
    Password, ///< Masked; input methods should not learn from it.
    Code, ///< Source code.
};

} // namespace vorn_ui
