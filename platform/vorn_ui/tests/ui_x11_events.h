/*
 * Turns each toolkit Event into a short fixed-form string such as "press primary x2 at 51,30.5
 * shift", so that tests compare whole sequences as vectors of strings. describe tries the event
 * variants one by one with get_if and appends the suffix describe_modifiers builds; any variant it
 * doesn't handle prints as "other".
 */
#pragma once

// How the X11 tests print toolkit events: one line per event, so that a failed comparison shows the
// whole sequence readably.

#include <string>
#include <variant>

#include <fmt/format.h>

#include "vorn_ui/events.h"

namespace vorn_ui::detail::x11_test {

inline std::string describe_modifiers(const Modifiers& mods)
{
    // Each set modifier adds a leading space and its name, in the fixed order shift, control, alt,
    // super, which expected strings must follow; no modifiers give an empty string.
    std::string out;
    out += mods.shift ? " shift" : "";
    out += mods.control ? " control" : "";
    out += mods.alt ? " alt" : "";
    out += mods.super ? " super" : "";
    return out;
}

inline std::string describe_button(PointerButton button)
{
    switch (button) {
    case PointerButton::Primary:
        return "primary";
    case PointerButton::Secondary:
        return "secondary";
    case PointerButton::Middle:
        return "middle";
    }
    // Reached only for a value outside the three enumerators.
    return "?";
}

inline std::string describe(const Event& event)
{
    if (const auto* key = std::get_if<KeyEvent>(&event)) {
        // Character keys print their text, so the space key prints "key" followed by two spaces;
        // other keys print the name key_name gives.
        const std::string name
            = key->key == Key::Character ? key->character : std::string(key_name(key->key));
        return fmt::format(
            "key {}{}{}", name, describe_modifiers(key->modifiers), key->repeat ? " repeat" : "");
    }
    if (const auto* text = std::get_if<TextInputEvent>(&event)) {
        return "text " + text->text;
    }
    if (const auto* move = std::get_if<PointerMoveEvent>(&event)) {
        return fmt::format(
            "move {},{}{}", move->position.x, move->position.y, describe_modifiers(move->modifiers));
    }
    if (const auto* press = std::get_if<PointerPressEvent>(&event)) {
        return fmt::format("press {} x{} at {},{}{}", describe_button(press->button), press->click_count,
            press->position.x, press->position.y, describe_modifiers(press->modifiers));
    }
    if (const auto* release = std::get_if<PointerReleaseEvent>(&event)) {
        return fmt::format("release {} at {},{}", describe_button(release->button), release->position.x,
            release->position.y);
    }
    if (const auto* wheel = std::get_if<WheelEvent>(&event)) {
        return fmt::format("wheel {},{} at {},{}{}", wheel->dx, wheel->dy, wheel->position.x,
            wheel->position.y, describe_modifiers(wheel->modifiers));
    }
    if (std::holds_alternative<PointerLeaveEvent>(event)) {
        return "leave";
    }
    return "other";
}

} // namespace vorn_ui::detail::x11_test
