/*
 * Tests translate_input, which maps SDL mouse motion, button and wheel events to the UI's pointer
 * and wheel events, and translate_key, key_name and key_from_name for the keyboard. Positions are
 * divided by the scale factor. Motion and button events use their own coordinates. A wheel event
 * takes its position from the third argument instead.
 */
#include <gtest/gtest.h>

#include "sdl_input.h"

namespace vorn_ui::detail {
namespace {

// Builds a zeroed event with only the button fields set; clicks defaults to 1, a single click.
SDL_Event mouse_button(Uint32 type, Uint8 button, int x, int y, Uint8 clicks = 1)
{
    SDL_Event event {};
    event.type = type;
    event.button.button = button;
    event.button.x = x;
    event.button.y = y;
    event.button.clicks = clicks;
    return event;
}

TEST(Input, PointerPositionsAreDividedByTheScaleFactor)
{
    struct Case {
        const char* name;
        double scale;
        int x;
        int y;
        Point expected;
    };
    // Worked numbers: 300/1.5 = 200 and 150/1.5 = 100. A scale of 0 would divide by zero, so it is
    // treated as 1 and 30,40 pass through unchanged.
    const Case cases[] = {
        {"scale 2", 2.0, 200, 100, {100, 50}},
        {"scale 1", 1.0, 200, 100, {200, 100}},
        {"scale 1.5", 1.5, 300, 150, {200, 100}},
        {"nonsense scale counts as 1", 0.0, 30, 40, {30, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SDL_Event motion {};
        motion.type = SDL_MOUSEMOTION;
        motion.motion.x = c.x;
        motion.motion.y = c.y;
        // Motion carries its own coordinates, so the third argument is left empty here.
        auto move = translate_input(motion, c.scale, SDL_Point {});
        ASSERT_TRUE(move.has_value());
        EXPECT_EQ(std::get<PointerMoveEvent>(*move).position, c.expected);

        auto press
            = translate_input(mouse_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_LEFT, c.x, c.y), c.scale, {});
        ASSERT_TRUE(press.has_value());
        EXPECT_EQ(std::get<PointerPressEvent>(*press).position, c.expected);

        SDL_Event wheel {};
        wheel.type = SDL_MOUSEWHEEL;
        wheel.wheel.preciseY = 1.0f;
        // The wheel event itself gets no position. The point passed here is what gets scaled; for
        // example 200,100 at scale 2 becomes 100,50.
        auto scrolled = translate_input(wheel, c.scale, SDL_Point {c.x, c.y});
        ASSERT_TRUE(scrolled.has_value());
        EXPECT_EQ(std::get<WheelEvent>(*scrolled).position, c.expected);
    }
}

TEST(Input, ButtonsAndClickCounts)
{
    // The right button maps to Secondary, and a click count of 2 passes through unchanged as
    // click_count.
    auto secondary = translate_input(mouse_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_RIGHT, 1, 1, 2), 1.0, {});
    ASSERT_TRUE(secondary.has_value());
    EXPECT_EQ(std::get<PointerPressEvent>(*secondary).button, PointerButton::Secondary);
    EXPECT_EQ(std::get<PointerPressEvent>(*secondary).click_count, 2);
    auto release = translate_input(mouse_button(SDL_MOUSEBUTTONUP, SDL_BUTTON_LEFT, 1, 1), 1.0, {});
    ASSERT_TRUE(release.has_value());
    EXPECT_EQ(std::get<PointerReleaseEvent>(*release).button, PointerButton::Primary);
    // Extra mouse buttons (back, forward) are not pointer presses the widgets know.
    EXPECT_FALSE(
        translate_input(mouse_button(SDL_MOUSEBUTTONDOWN, SDL_BUTTON_X1, 1, 1), 1.0, {}).has_value());
}

TEST(Input, WheelUpIsPositiveAndFlippedWheelsAreNormalised)
{
    SDL_Event wheel {};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.preciseY = 2.0f;
    wheel.wheel.preciseX = -0.5f;
    auto up = std::get<WheelEvent>(*translate_input(wheel, 1.0, {}));
    EXPECT_EQ(up.dy, 2.0);
    EXPECT_EQ(up.dx, -0.5);
    // Wheel amounts are reported in lines. Upward motion stays positive: preciseY 2 gives dy 2.
    EXPECT_EQ(up.unit, WheelUnit::Lines);
    // A flipped wheel has its vertical amount negated, so 2 becomes -2.
    wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    auto flipped = std::get<WheelEvent>(*translate_input(wheel, 1.0, {}));
    EXPECT_EQ(flipped.dy, -2.0);
}

TEST(Input, KeysAndModifiers)
{
    struct Case {
        const char* name;
        SDL_Keycode code;
        Uint16 mods;
        Key key;
        std::string character;
        Modifiers modifiers;
    };
    // From these cases, the first Modifiers flag is shift, the second control and the fourth the
    // GUI key. Return and keypad enter both give Key::Enter, and character text is filled only for
    // Key::Character.
    const Case cases[] = {
        {"return", SDLK_RETURN, 0, Key::Enter, "", {}},
        {"keypad enter", SDLK_KP_ENTER, 0, Key::Enter, "", {}},
        {"escape", SDLK_ESCAPE, 0, Key::Escape, "", {}},
        {"tab with shift", SDLK_TAB, KMOD_LSHIFT, Key::Tab, "", {true, false, false, false}},
        {"arrows", SDLK_DOWN, 0, Key::Down, "", {}},
        {"home", SDLK_HOME, 0, Key::Home, "", {}},
        {"page up", SDLK_PAGEUP, 0, Key::PageUp, "", {}},
        {"context menu key", SDLK_APPLICATION, 0, Key::ContextMenu, "", {}},
        {"control n", SDLK_n, KMOD_LCTRL, Key::Character, "n", {false, true, false, false}},
        {"super enter", SDLK_RETURN, KMOD_LGUI, Key::Enter, "", {false, false, false, true}},
        {"f5", SDLK_F5, 0, Key::F5, "", {}},
        {"non-ASCII key", 0xE9, 0, Key::Character, "\u00e9", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto key = translate_key(c.code, c.mods, false);
        ASSERT_TRUE(key.has_value());
        EXPECT_EQ(key->key, c.key);
        EXPECT_EQ(key->character, c.character);
        EXPECT_EQ(key->modifiers, c.modifiers);
    }
    // command() still holds when shift is pressed together with control.
    EXPECT_TRUE(translate_key(SDLK_n, KMOD_LCTRL | KMOD_LSHIFT, false)->modifiers.command());
    // A modifier key pressed on its own produces no key at all.
    EXPECT_FALSE(translate_key(SDLK_LSHIFT, 0, false).has_value());
}

TEST(Input, KeyNamesRoundTrip)
{
    for (Key key :
        {Key::Enter, Key::Escape, Key::Tab, Key::Left, Key::Home, Key::PageDown, Key::ContextMenu}) {
        SCOPED_TRACE(std::string(key_name(key)));
        EXPECT_EQ(key_from_name(key_name(key)), key);
    }
    // Besides each key's own name, the aliases "return" and "ESC" are accepted.
    EXPECT_EQ(key_from_name("return"), Key::Enter);
    EXPECT_EQ(key_from_name("ESC"), Key::Escape);
    // "Character" is refused, since that key stands for any text key rather than one nameable key.
    EXPECT_FALSE(key_from_name("Character").has_value());
    EXPECT_FALSE(key_from_name("Hyper").has_value());
}

} // namespace
} // namespace vorn_ui::detail
