/*
 * Turns what the window learnt about a key press into the toolkit's KeyEvent and typed text, with
 * no X display involved. translate_x11_key picks one symbol: the effective one on the keypad, the
 * unshifted base elsewhere. It then tries a named key first, next the symbol's own code point from
 * keysym_code_point, and last the single code point of base_text, and lowercases the character it
 * finds through utf8proc. typed_text judges the committed text separately, so a press can yield a
 * key, text, both or neither.
 */
#include "x11_keys.h"

#include <type_traits>

#include <utf8proc.h>

#include <vorn_doc/utf8.h>

#include <X11/X.h>
#include <X11/keysym.h>

namespace vorn_ui::detail {

// The header keeps its own integer alias so it needs no X headers; this check stops the build if
// that alias ever differs from Xlib's KeySym, since X11KeyPress fields are filled straight from
// Xlib calls.
static_assert(std::is_same_v<X11KeySymbol, KeySym>, "X11KeySymbol must be Xlib's KeySym");

namespace {

// A symbol at or above this value carries a code point as an offset, so 0x010000E9 stands for
// U+00E9.
constexpr KeySym first_unicode_keysym = 0x01000000;
constexpr char32_t last_code_point = 0x10FFFF;

bool is_keypad(KeySym keysym)
{
    // This range includes the keypad's arrows, digits and operators, which is why
    // translate_x11_key reads the effective symbol for these keys.
    return keysym >= XK_KP_Space && keysym <= XK_KP_Equal;
}

bool is_control(char32_t code)
{
    // C0 controls, DEL and the C1 controls: 0x09 (Tab) and 0x85 both count.
    return code < 0x20 || (code >= 0x7F && code < 0xA0);
}

bool is_surrogate(char32_t code)
{
    // Surrogates have no valid UTF-8 form, so a symbol naming one yields no character.
    return code >= 0xD800 && code <= 0xDFFF;
}

std::optional<Key> named_key(KeySym keysym)
{
    switch (keysym) {
    case XK_Return:
    case XK_KP_Enter:
    case XK_ISO_Enter:
        return Key::Enter;
    case XK_Escape:
        return Key::Escape;
    case XK_Tab:
    case XK_ISO_Left_Tab:
    case XK_KP_Tab:
        return Key::Tab;
    case XK_BackSpace:
        return Key::Backspace;
    case XK_Delete:
    case XK_KP_Delete:
        return Key::Delete;
    case XK_Insert:
    case XK_KP_Insert:
        return Key::Insert;
    case XK_Left:
    case XK_KP_Left:
        return Key::Left;
    case XK_Right:
    case XK_KP_Right:
        return Key::Right;
    case XK_Up:
    case XK_KP_Up:
        return Key::Up;
    case XK_Down:
    case XK_KP_Down:
        return Key::Down;
    case XK_Home:
    case XK_KP_Home:
        return Key::Home;
    case XK_End:
    case XK_KP_End:
        return Key::End;
    case XK_Prior:
    case XK_KP_Prior:
        return Key::PageUp;
    case XK_Next:
    case XK_KP_Next:
        return Key::PageDown;
    case XK_Menu:
        return Key::ContextMenu;
    default:
        break;
    }
    // F1 to F12 map by their offset onto Key values counted from Key::F1, so XK_F5 gives the value
    // four past F1.
    if (keysym >= XK_F1 && keysym <= XK_F12) {
        return static_cast<Key>(static_cast<int>(Key::F1) + static_cast<int>(keysym - XK_F1));
    }
    return std::nullopt;
}

/// The single code point of `text`, if it holds exactly one valid one.
std::optional<char32_t> single_code_point(std::string_view text)
{
    // Exactly one code point is required, so "ab" or "e" plus a combining accent (two code points)
    // gives none.
    if (text.empty() || !doc::detail::is_valid_utf8(text) || doc::detail::count_code_points(text) != 1) {
        return std::nullopt;
    }
    // The text was checked to be valid UTF-8 with one code point, so the decoded sequence has a
    // front.
    return doc::detail::decode_utf8_lossy(text).front();
}

} // namespace

Modifiers x11_modifiers(unsigned int state)
{
    Modifiers mods;
    mods.shift = (state & ShiftMask) != 0;
    mods.control = (state & ControlMask) != 0;
    mods.alt = (state & Mod1Mask) != 0;
    mods.super = (state & Mod4Mask) != 0;
    return mods;
}

std::optional<char32_t> keysym_code_point(X11KeySymbol keysym)
{
    std::optional<char32_t> code;
    // Printable Latin-1 symbols equal their code point: XK_a is 0x61, U+0061.
    if ((keysym >= 0x20 && keysym <= 0x7E) || (keysym >= 0xA0 && keysym <= 0xFF)) {
        code = static_cast<char32_t>(keysym);
    } else if (keysym >= first_unicode_keysym && keysym - first_unicode_keysym <= last_code_point) {
        code = static_cast<char32_t>(keysym - first_unicode_keysym);
    } else if (keysym >= XK_KP_0 && keysym <= XK_KP_9) {
        // Keypad digits are consecutive, so XK_KP_7 gives '0' + 7, that is '7'.
        code = static_cast<char32_t>(U'0' + (keysym - XK_KP_0));
    } else {
        switch (keysym) {
        case XK_KP_Space:
            code = U' ';
            break;
        case XK_KP_Equal:
            code = U'=';
            break;
        case XK_KP_Multiply:
            code = U'*';
            break;
        case XK_KP_Add:
            code = U'+';
            break;
        case XK_KP_Separator:
            code = U',';
            break;
        case XK_KP_Subtract:
            code = U'-';
            break;
        case XK_KP_Decimal:
            code = U'.';
            break;
        case XK_KP_Divide:
            code = U'/';
            break;
        default:
            break;
        }
    }
    // A Unicode symbol can still name a control or a surrogate (U+0009, U+D800); both are refused
    // here.
    if (code && (is_control(*code) || is_surrogate(*code))) {
        return std::nullopt;
    }
    return code;
}

std::optional<KeyEvent> translate_x11_key(const X11KeyPress& press)
{
    // The keypad means what NumLock and Shift make of it (an arrow or a digit); every other key is
    // known by its unshifted symbol, so Shift+Tab is Tab and Shift+1 is "1".
    const KeySym keysym = is_keypad(press.base) ? press.effective : press.base;
    KeyEvent key;
    key.modifiers = x11_modifiers(press.state);
    key.repeat = press.repeat;
    if (auto named = named_key(keysym)) {
        key.key = *named;
        return key;
    }
    std::optional<char32_t> code = keysym_code_point(keysym);
    // The keypad never falls back to base_text, since its base symbol may be an arrow whose text
    // is not what NumLock makes it type.
    if (!code && !is_keypad(press.base)) {
        code = single_code_point(press.base_text);
    }
    // single_code_point does not filter controls, so a base_text of "\t" is refused here.
    if (!code || is_control(*code)) {
        return std::nullopt;
    }
    // utf8proc_tolower leaves characters without a lower case as they are, so a base symbol 'A'
    // becomes "a" and '1' stays "1".
    const utf8proc_int32_t lower = utf8proc_tolower(static_cast<utf8proc_int32_t>(*code));
    key.key = Key::Character;
    doc::detail::append_utf8(key.character, static_cast<char32_t>(lower));
    return key;
}

std::optional<std::string> typed_text(std::string_view bytes)
{
    if (bytes.empty()) {
        return std::nullopt;
    }
    const auto first = static_cast<unsigned char>(bytes.front());
    // Only the first byte is tested: "\r" from Enter or 0x01 from Control+A is refused, while text
    // that merely contains a control byte later passes to sanitize_utf8.
    if (first < 0x20 || first == 0x7F) {
        return std::nullopt;
    }
    return doc::detail::sanitize_utf8(bytes);
}

} // namespace vorn_ui::detail
