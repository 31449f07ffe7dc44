// The X11 window's key rules, without a display: key symbols and states to the toolkit's key events,
// the symbols that have a code point of their own, and the filter on typed text.

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ui_x11_events.h"
#include "x11_keys.h"

// Xlib last: its macros (None, Bool, Status, True, False) would collide with the headers above.
#include <X11/X.h>
#include <X11/keysym.h>

namespace vorn_ui::detail {
namespace {

using x11_test::describe;

// Drives translate_x11_key with hand-made presses and checks the result through describe; a null
// expectation means the press yields no key event, as for F13, dead keys, modifier keys and legacy
// symbols without usable text.
TEST(X11Keys, KeysAreNamedByTheirUnshiftedSymbolWithTheModifiersOfTheState)
{
    struct Case {
        const char* name;
        KeySym base;
        KeySym effective;
        std::string base_text;
        unsigned int state;
        const char* expected; // describe() of the key event, or null for no key
    };
    // base is the first-level symbol and effective the one the state selects. Names come from
    // base, lowered if it is a capital, so Shift+a is "key a shift" and Shift+1 is "key 1 shift".
    // Keypad keys with NumLock are the exception: effective's digit or decimal point names them.
    // Lock, Mod2 and Mod5 never show as modifiers. A legacy symbol such as Cyrillic ef is named by
    // base_text only when that text is one non-control character.
    const Case cases[] = {
        {"Return", XK_Return, XK_Return, "", 0, "key Enter"},
        {"keypad Enter", XK_KP_Enter, XK_KP_Enter, "", 0, "key Enter"},
        {"Escape", XK_Escape, XK_Escape, "", 0, "key Escape"},
        {"Shift+Tab is Tab with Shift", XK_Tab, XK_ISO_Left_Tab, "", ShiftMask, "key Tab shift"},
        {"ISO_Left_Tab on the first level", XK_ISO_Left_Tab, XK_ISO_Left_Tab, "", ShiftMask, "key Tab shift"},
        {"BackSpace", XK_BackSpace, XK_BackSpace, "", 0, "key Backspace"},
        {"Delete", XK_Delete, XK_Delete, "", 0, "key Delete"},
        {"Insert", XK_Insert, XK_Insert, "", 0, "key Insert"},
        {"Left with Control", XK_Left, XK_Left, "", ControlMask, "key Left control"},
        {"Down", XK_Down, XK_Down, "", 0, "key Down"},
        {"Home", XK_Home, XK_Home, "", 0, "key Home"},
        {"End with Shift", XK_End, XK_End, "", ShiftMask, "key End shift"},
        {"Prior", XK_Prior, XK_Prior, "", 0, "key PageUp"},
        {"Next", XK_Next, XK_Next, "", 0, "key PageDown"},
        {"Menu", XK_Menu, XK_Menu, "", 0, "key ContextMenu"},
        {"F1", XK_F1, XK_F1, "", 0, "key F1"},
        {"F12", XK_F12, XK_F12, "", 0, "key F12"},
        {"F13 has no key", XK_F13, XK_F13, "", 0, nullptr},
        {"a letter", XK_a, XK_a, "", 0, "key a"},
        {"Shift+a is a", XK_a, XK_A, "", ShiftMask, "key a shift"},
        {"an upper-case first level is lowered", XK_A, XK_A, "", 0, "key a"},
        {"Shift+1 is 1", XK_1, XK_exclam, "", ShiftMask, "key 1 shift"},
        {"space", XK_space, XK_space, "", 0, "key  "},
        {"Control+c", XK_c, XK_c, "", ControlMask, "key c control"},
        {"Mod1 is Alt", XK_x, XK_x, "", Mod1Mask, "key x alt"},
        {"Mod4 is Super", XK_k, XK_k, "", Mod4Mask, "key k super"},
        {"CapsLock, NumLock and AltGr are no modifiers", XK_q, XK_Q, "", LockMask | Mod2Mask | Mod5Mask,
            "key q"},
        {"all four", XK_z, XK_Z, "", ShiftMask | ControlMask | Mod1Mask | Mod4Mask,
            "key z shift control alt super"},
        {"a Latin-1 letter", XK_eacute, XK_eacute, "", 0, "key é"},
        {"an upper-case Latin-1 letter is lowered", XK_Eacute, XK_Eacute, "", 0, "key é"},
        {"a Unicode keysym", 0x1000416, 0x1000416, "", 0, "key ж"},
        {"a Unicode symbol", 0x100263A, 0x100263A, "", 0, "key ☺"},
        {"a Cyrillic layout in the second group", XK_Cyrillic_ef, XK_Cyrillic_ef, "ф", 0x2000, "key ф"},
        {"a Greek capital by its text, lowered", XK_Greek_OMEGA, XK_Greek_OMEGA, "Ω", 0, "key ω"},
        {"a legacy keysym without text", XK_Cyrillic_ef, XK_Cyrillic_ef, "", 0, nullptr},
        {"text of two characters is no character", XK_Cyrillic_ef, XK_Cyrillic_ef, "фы", 0, nullptr},
        {"a control character as text", XK_Cyrillic_ef, XK_Cyrillic_ef, "\x01", 0, nullptr},
        {"a dead key", XK_dead_acute, XK_dead_acute, "", 0, nullptr},
        {"a modifier key", XK_Shift_L, XK_Shift_L, "", 0, nullptr},
        {"keypad digit with NumLock", XK_KP_Home, XK_KP_7, "", Mod2Mask, "key 7"},
        {"keypad Home without NumLock", XK_KP_Home, XK_KP_Home, "", 0, "key Home"},
        {"keypad Left", XK_KP_Left, XK_KP_Left, "", 0, "key Left"},
        {"keypad Delete", XK_KP_Delete, XK_KP_Delete, "", 0, "key Delete"},
        {"keypad decimal point", XK_KP_Delete, XK_KP_Decimal, "", Mod2Mask, "key ."},
        {"keypad plus", XK_KP_Add, XK_KP_Add, "", 0, "key +"},
    };
    // Each case fills a fresh press; fields it doesn't set, such as repeat, keep their defaults.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        X11KeyPress press;
        press.base = c.base;
        press.effective = c.effective;
        press.base_text = c.base_text;
        press.state = c.state;
        const auto key = translate_x11_key(press);
        if (c.expected == nullptr) {
            // Streamed only when the assertion fails, to show the unexpected event.
            EXPECT_FALSE(key) << describe(*key);
        } else {
            ASSERT_TRUE(key);
            EXPECT_EQ(describe(*key), c.expected);
        }
    }
    // repeat only adds a " repeat" suffix; the key and its modifiers come out as they would
    // without it.
    X11KeyPress repeated;
    repeated.base = XK_b;
    repeated.effective = XK_b;
    repeated.repeat = true;
    EXPECT_EQ(describe(*translate_x11_key(repeated)), "key b repeat");
}

TEST(X11Keys, OnlyLatin1UnicodeAndKeypadSymbolsHaveTheirOwnCodePoint)
{
    struct Case {
        const char* name;
        KeySym keysym;
        std::optional<char32_t> expected;
    };
    // Latin-1 keysyms stand for themselves, 0x1000000 plus a code point stands for that code point
    // (0x10020AC gives U+20AC), and keypad symbols give the character they type. Within that
    // Unicode range, C0 and C1 controls, surrogates and anything past U+10FFFF still give none, as
    // do legacy, function and absent symbols.
    const Case cases[] = {
        {"ASCII", XK_a, U'a'},
        {"Latin-1", XK_ssharp, U'ß'},
        {"no-break space", XK_nobreakspace, U'\u00A0'},
        {"Unicode", 0x10020AC, U'€'},
        {"the last code point", 0x110FFFF, U'\U0010FFFF'},
        {"beyond Unicode", 0x1110000, std::nullopt},
        {"a Unicode control character", 0x100001B, std::nullopt},
        {"a Unicode C1 control character", 0x1000085, std::nullopt},
        {"a surrogate", 0x100D800, std::nullopt},
        {"keypad 0", XK_KP_0, U'0'},
        {"keypad divide", XK_KP_Divide, U'/'},
        {"a legacy Cyrillic keysym", XK_Cyrillic_ef, std::nullopt},
        {"a function key", XK_Return, std::nullopt},
        {"no symbol", NoSymbol, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keysym_code_point(c.keysym), c.expected);
    }
}

TEST(X11Keys, TypedTextDropsControlCharactersAndRepairsInvalidUtf8)
{
    struct Case {
        const char* name;
        std::string bytes;
        std::optional<std::string> expected;
    };
    // typed_text gives none when nothing is left to type: empty input and single control
    // characters, Delete (0x7F) included. An invalid or truncated sequence becomes U+FFFD, whose
    // UTF-8 bytes are EF BF BD, and the valid bytes before it are kept.
    const Case cases[] = {
        {"a letter", "a", "a"},
        {"accented", "é", "é"},
        {"several characters from an input method", "日本語", "日本語"},
        {"nothing", "", std::nullopt},
        {"Return", "\r", std::nullopt},
        {"Tab", "\t", std::nullopt},
        {"Escape", "\x1b", std::nullopt},
        {"Control+A", "\x01", std::nullopt},
        {"Delete", "\x7f", std::nullopt},
        {"an invalid byte", "ab\xff", "ab\xEF\xBF\xBD"},
        {"a truncated sequence", "\xc3", "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(typed_text(c.bytes), c.expected);
    }
}

} // namespace
} // namespace vorn_ui::detail
