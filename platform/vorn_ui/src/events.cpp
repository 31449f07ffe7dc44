/*
 * Converts between Key values and their names, and extracts the pointer position from input
 * events. key_name and key_from_name share one table. Lookup by name ignores case and accepts a
 * few aliases, but it never returns Character.
 */
#include "vorn_ui/events.h"

#include <array>
#include <cctype>
#include <string>
#include <utility>

namespace vorn_ui {

namespace {

// Each key appears once, and its name here is the exact form key_name returns.
constexpr std::array<std::pair<Key, std::string_view>, 28> key_names {{
    {Key::Character, "Character"},
    {Key::Enter, "Enter"},
    {Key::Escape, "Escape"},
    {Key::Tab, "Tab"},
    {Key::Backspace, "Backspace"},
    {Key::Delete, "Delete"},
    {Key::Insert, "Insert"},
    {Key::Left, "Left"},
    {Key::Right, "Right"},
    {Key::Up, "Up"},
    {Key::Down, "Down"},
    {Key::Home, "Home"},
    {Key::End, "End"},
    {Key::PageUp, "PageUp"},
    {Key::PageDown, "PageDown"},
    {Key::ContextMenu, "ContextMenu"},
    {Key::F1, "F1"},
    {Key::F2, "F2"},
    {Key::F3, "F3"},
    {Key::F4, "F4"},
    {Key::F5, "F5"},
    {Key::F6, "F6"},
    {Key::F7, "F7"},
    {Key::F8, "F8"},
    {Key::F9, "F9"},
    {Key::F10, "F10"},
    {Key::F11, "F11"},
    {Key::F12, "F12"},
}};

// The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative values.
std::string lower(std::string_view text)
{
    std::string out(text);
    for (char& ch : out) {
        ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    }
    return out;
}

} // namespace

std::string_view key_name(Key key)
{
    for (const auto& [k, name] : key_names) {
        if (k == key) {
            return name;
        }
    }
    // A key not in the table falls back to the Character name.
    return "Character";
}

std::optional<Key> key_from_name(std::string_view name)
{
    const std::string wanted = lower(name);
    // Aliases are checked first: "ESC" lowers to "esc" and yields Escape.
    if (wanted == "return") {
        return Key::Enter;
    }
    if (wanted == "esc") {
        return Key::Escape;
    }
    if (wanted == "menu" || wanted == "application") {
        return Key::ContextMenu;
    }
    for (const auto& [key, known] : key_names) {
        // Character is skipped, so "character" gives nullopt, while "pageup" matches PageUp.
        if (key != Key::Character && lower(known) == wanted) {
            return key;
        }
    }
    return std::nullopt;
}

bool KeyEvent::is_character(std::string_view ch) const
{
    // Ignores case, so a Character event holding "A" matches "a".
    return key == Key::Character && lower(character) == lower(ch);
}

std::optional<Point> event_position(const Event& event)
{
    if (const auto* move = std::get_if<PointerMoveEvent>(&event)) {
        return move->position;
    }
    if (const auto* press = std::get_if<PointerPressEvent>(&event)) {
        return press->position;
    }
    if (const auto* release = std::get_if<PointerReleaseEvent>(&event)) {
        return release->position;
    }
    if (const auto* wheel = std::get_if<WheelEvent>(&event)) {
        return wheel->position;
    }
    // Only the four pointer kinds carry a position; key and other events give none.
    return std::nullopt;
}

} // namespace vorn_ui
