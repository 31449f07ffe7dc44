/*
 * Turns SDL input events into the toolkit's events: pointer motion, buttons, wheel, key presses,
 * text input, IME composition and pointer leave. Pointer positions are divided by the pointer
 * scale to give logical pixels; for example, at scale 2 a motion at (300, 150) becomes (150, 75).
 * Pointer and wheel events read modifiers from SDL's current modifier state, while key events use
 * the state carried in the key symbol. Any event kind not handled here, including key release,
 * yields none.
 */
#include "sdl_input.h"

#include <cmath>
#include <string>

namespace vorn_ui::detail {

namespace {

Point logical(double x, double y, double scale)
{
    // A scale that is zero, negative, NaN or infinite falls back to 1, so coordinates pass through
    // unscaled rather than becoming infinite or NaN.
    const double divisor = scale > 0.0 && std::isfinite(scale) ? scale : 1.0;
    return Point {x / divisor, y / divisor};
}

std::optional<PointerButton> button_of(Uint8 button)
{
    switch (button) {
    case SDL_BUTTON_LEFT:
        return PointerButton::Primary;
    case SDL_BUTTON_RIGHT:
        return PointerButton::Secondary;
    case SDL_BUTTON_MIDDLE:
        return PointerButton::Middle;
    default:
        // Other buttons, such as the side buttons, map to none, and translate_input then drops the
        // press or release.
        return std::nullopt;
    }
}

// Encodes one code point as UTF-8 in one to four bytes. For example, 0xE9 gives 0xC3 0xA9. Code
// points of 0x110000 and above give an empty string.
std::string utf8_of(std::uint32_t code)
{
    std::string out;
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x110000) {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
    return out;
}

} // namespace

Modifiers translate_modifiers(Uint16 state)
{
    Modifiers mods;
    // Each KMOD mask covers both the left and the right key, so either Shift sets shift.
    mods.shift = (state & KMOD_SHIFT) != 0;
    mods.control = (state & KMOD_CTRL) != 0;
    mods.alt = (state & KMOD_ALT) != 0;
    mods.super = (state & KMOD_GUI) != 0;
    return mods;
}

std::optional<KeyEvent> translate_key(SDL_Keycode code, Uint16 modifiers, bool repeat)
{
    KeyEvent key;
    key.modifiers = translate_modifiers(modifiers);
    key.repeat = repeat;
    switch (code) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
    case SDLK_RETURN2:
        key.key = Key::Enter;
        break;
    case SDLK_ESCAPE:
        key.key = Key::Escape;
        break;
    case SDLK_TAB:
        key.key = Key::Tab;
        break;
    case SDLK_BACKSPACE:
        key.key = Key::Backspace;
        break;
    case SDLK_DELETE:
        key.key = Key::Delete;
        break;
    case SDLK_INSERT:
        key.key = Key::Insert;
        break;
    case SDLK_LEFT:
        key.key = Key::Left;
        break;
    case SDLK_RIGHT:
        key.key = Key::Right;
        break;
    case SDLK_UP:
        key.key = Key::Up;
        break;
    case SDLK_DOWN:
        key.key = Key::Down;
        break;
    case SDLK_HOME:
        key.key = Key::Home;
        break;
    case SDLK_END:
        key.key = Key::End;
        break;
    case SDLK_PAGEUP:
        key.key = Key::PageUp;
        break;
    case SDLK_PAGEDOWN:
        key.key = Key::PageDown;
        break;
    case SDLK_APPLICATION:
    case SDLK_MENU:
        key.key = Key::ContextMenu;
        break;
    default:
        if (code >= SDLK_F1 && code <= SDLK_F12) {
            // This relies on SDLK_F1 to SDLK_F12 being consecutive in SDL and on Key::F1 to
            // Key::F12 being consecutive in the toolkit's Key. For example, SDLK_F5 gives Key::F1
            // + 4.
            key.key = static_cast<Key>(static_cast<int>(Key::F1) + (code - SDLK_F1));
            break;
        }
        // Printable keys carry their character; SDL key codes of printable keys are code points.
        if (code >= 0x20 && code < 0x110000 && code != 0x7F && (code & SDLK_SCANCODE_MASK) == 0) {
            key.key = Key::Character;
            const auto point = static_cast<std::uint32_t>(code);
            // Upper-case ASCII letters fold to lower case, so 0x51 ('Q') gives "q". Other
            // characters are kept as they are.
            key.character = utf8_of(point >= 'A' && point <= 'Z' ? point + 32 : point);
            break;
        }
        return std::nullopt;
    }
    return key;
}

std::optional<Event> translate_input(const SDL_Event& event, double pointer_scale, SDL_Point pointer)
{
    switch (event.type) {
    case SDL_MOUSEMOTION:
        return PointerMoveEvent {logical(event.motion.x, event.motion.y, pointer_scale),
            translate_modifiers(static_cast<Uint16>(SDL_GetModState()))};
    case SDL_MOUSEBUTTONDOWN:
    case SDL_MOUSEBUTTONUP: {
        auto button = button_of(event.button.button);
        if (!button) {
            return std::nullopt;
        }
        const Point at = logical(event.button.x, event.button.y, pointer_scale);
        const Modifiers mods = translate_modifiers(static_cast<Uint16>(SDL_GetModState()));
        if (event.type == SDL_MOUSEBUTTONDOWN) {
            // A click count is at least 1, so a press that SDL reports with a count of 0 still
            // counts as a single click.
            return PointerPressEvent {at, *button, std::max(1, static_cast<int>(event.button.clicks)), mods};
        }
        return PointerReleaseEvent {at, *button, mods};
    }
    case SDL_MOUSEWHEEL: {
        WheelEvent wheel;
        // SDL wheel events are given no pointer position here, so the caller passes the pointer's
        // current position and it is scaled like any other.
        wheel.position = logical(pointer.x, pointer.y, pointer_scale);
        // With flipped scrolling, SDL reports deltas of the opposite sign, so they are negated. A
        // flipped preciseY of 1.5 becomes -1.5 lines.
        const double flip = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0 : 1.0;
        wheel.dx = static_cast<double>(event.wheel.preciseX) * flip;
        wheel.dy = static_cast<double>(event.wheel.preciseY) * flip;
        wheel.unit = WheelUnit::Lines;
        wheel.modifiers = translate_modifiers(static_cast<Uint16>(SDL_GetModState()));
        return wheel;
    }
    case SDL_KEYDOWN: {
        auto key = translate_key(event.key.keysym.sym, event.key.keysym.mod, event.key.repeat != 0);
        if (!key) {
            return std::nullopt;
        }
        return *key;
    }
    case SDL_TEXTINPUT:
        return TextInputEvent {std::string(event.text.text)};
    case SDL_TEXTEDITING:
        // Passes on the composition text with SDL's start and length values unchanged.
        return ImeCompositionEvent {std::string(event.edit.text), event.edit.start, event.edit.length};
    case SDL_WINDOWEVENT:
        // Only the pointer leaving the window is input. Every other window event, such as a
        // resize, yields none here.
        if (event.window.event == SDL_WINDOWEVENT_LEAVE) {
            return PointerLeaveEvent {};
        }
        return std::nullopt;
    default:
        return std::nullopt;
    }
}

} // namespace vorn_ui::detail
