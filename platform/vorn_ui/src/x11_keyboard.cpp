// Keys and typed text in the X11 window: a press becomes a KeyEvent named by the key's unshifted symbol in
// the current layout (x11_keys.h holds those rules); while a widget takes text, the committed text follows as
// a TextInputEvent, looked up through an input context of the input method when one opened, else by
// XLookupString. The X library's own input method (dead keys, Compose) serves when no input method server
// runs.

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <vorn_doc/utf8.h>

#include "x11_keys.h"

#include "x11_display.h"

namespace vorn_ui::detail {

namespace {

/// The keyboard group bits of an event's state.
constexpr unsigned int group_bits = 0x3u << 13;

short spot_coordinate(double value)
{
    return static_cast<short>(std::clamp(std::lround(value), -32768L, 32767L));
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// Keys

void X11Window::on_key_press(XKeyEvent& key, std::vector<BackendEvent>& out)
{
    // Keycode 0 carries text the input method committed, and no key.
    if (key.keycode != 0 && key.keycode < m_keys_down.size()) {
        X11KeyPress press;
        press.state = key.state;
        press.repeat = m_keys_down.test(key.keycode);
        m_keys_down.set(key.keycode);
        const auto keycode = static_cast<KeyCode>(key.keycode);
        const auto group = static_cast<int>(XkbGroupForCoreState(key.state));
        press.base = XkbKeycodeToKeysym(m_display, keycode, group, 0);
        if (press.base == NoSymbol && group != 0) {
            press.base = XkbKeycodeToKeysym(m_display, keycode, 0, 0);
        }
        unsigned int consumed = 0;
        KeySym effective = NoSymbol;
        if (XkbLookupKeySym(m_display, keycode, key.state, &consumed, &effective) != False) {
            press.effective = effective;
        }
        if (!keysym_code_point(press.base)) {
            press.base_text = unshifted_text(key);
        }
        if (auto translated = translate_x11_key(press)) {
            out.emplace_back(Event {std::move(*translated)});
        }
    }
    // With Control or Alt a key is a shortcut, never typing, whatever the layout makes of it (Control+с
    // on a Russian layout). Text the input method commits comes with keycode 0 and always counts.
    const bool shortcut = key.keycode != 0 && (key.state & (ControlMask | Mod1Mask)) != 0;
    if (m_text_input && !shortcut) {
        if (auto text = typed_text(lookup_text(key))) {
            out.emplace_back(Event {TextInputEvent {std::move(*text)}});
        }
    }
}

void X11Window::on_key_release(const XKeyEvent& key)
{
    if (key.keycode >= m_keys_down.size()) {
        return;
    }
    if (!m_detectable_repeat && XEventsQueued(m_display, QueuedAfterReading) > 0) {
        // Without detectable auto-repeat the server sends a release and a press at the same time for
        // each repeat: the key stays down.
        XEvent next;
        XPeekEvent(m_display, &next);
        if (next.type == KeyPress && next.xkey.keycode == key.keycode && next.xkey.time == key.time) {
            return;
        }
    }
    m_keys_down.reset(key.keycode);
}

// ---------------------------------------------------------------------------------------------------
// Input method

void X11Window::open_input_method()
{
    if (XSupportsLocale() == False) {
        return;
    }
    // XMODIFIERS names the input method server (ibus, fcitx); when none is named or it does not run,
    // the X library's own method still composes dead keys and Compose sequences.
    for (const char* modifiers : {"", "@im=none"}) {
        if (XSetLocaleModifiers(modifiers) == nullptr) {
            continue;
        }
        m_im = XOpenIM(m_display, nullptr, nullptr, nullptr);
        if (m_im != nullptr) {
            break;
        }
    }
    if (m_im == nullptr) {
        return;
    }
    m_im_destroyed = XIMCallback {reinterpret_cast<XPointer>(this), &X11Window::on_input_method_destroyed};
    XSetIMValues(m_im, XNDestroyCallback, &m_im_destroyed, nullptr);

    XIMStyles* styles = nullptr;
    if (XGetIMValues(m_im, XNQueryInputStyle, &styles, nullptr) != nullptr || styles == nullptr) {
        close_input_method();
        return;
    }
    // The method shows its composition and candidates in windows of its own, placed at the spot given.
    const XIMStyle preferred[] = {XIMPreeditNothing | XIMStatusNothing, XIMPreeditNone | XIMStatusNone};
    XIMStyle chosen = 0;
    for (const XIMStyle style : preferred) {
        XIMStyle* end = styles->supported_styles + styles->count_styles;
        if (std::find(styles->supported_styles, end, style) != end) {
            chosen = style;
            break;
        }
    }
    XFree(styles);
    if (chosen != 0) {
        m_ic = XCreateIC(
            m_im, XNInputStyle, chosen, XNClientWindow, m_window, XNFocusWindow, m_window, nullptr);
    }
    if (m_ic == nullptr) {
        close_input_method();
        return;
    }
    long method_events = 0;
    if (XGetICValues(m_ic, XNFilterEvents, &method_events, nullptr) == nullptr) {
        XSelectInput(m_display, m_window, window_events | method_events);
    }
    // A new context starts without the focus; it gets it while a widget takes text.
    XUnsetICFocus(m_ic);
    m_ic_focused = false;
    m_spot.reset();
    update_input_focus();
}

void X11Window::close_input_method()
{
    if (m_ic != nullptr) {
        XDestroyIC(m_ic);
        m_ic = nullptr;
    }
    if (m_im != nullptr) {
        XCloseIM(m_im);
        m_im = nullptr;
    }
    m_ic_focused = false;
}

void X11Window::on_input_method_destroyed(XIM, XPointer client_data, XPointer)
{
    // The server is gone and took the context with it; nothing may touch either again.
    auto* window = reinterpret_cast<X11Window*>(client_data);
    window->m_im = nullptr;
    window->m_ic = nullptr;
    window->m_ic_focused = false;
    window->m_im_lost = true;
}

void X11Window::update_input_focus()
{
    if (m_ic == nullptr) {
        return;
    }
    const bool wanted = m_text_input && m_focused;
    if (wanted == m_ic_focused) {
        return;
    }
    m_ic_focused = wanted;
    if (wanted) {
        XSetICFocus(m_ic);
    } else {
        XUnsetICFocus(m_ic);
    }
}

std::string X11Window::lookup_text(XKeyEvent& key)
{
    std::string buffer(64, '\0');
    if (m_ic != nullptr) {
        KeySym keysym = NoSymbol;
        Status status = XLookupNone;
        int length
            = Xutf8LookupString(m_ic, &key, buffer.data(), static_cast<int>(buffer.size()), &keysym, &status);
        if (status == XBufferOverflow && length > 0) {
            buffer.assign(static_cast<std::size_t>(length), '\0');
            length = Xutf8LookupString(m_ic, &key, buffer.data(), length, &keysym, &status);
        }
        if ((status != XLookupChars && status != XLookupBoth) || length <= 0) {
            return {};
        }
        buffer.resize(static_cast<std::size_t>(length));
        return buffer;
    }
    const int length = XLookupString(&key, buffer.data(), static_cast<int>(buffer.size()), nullptr, nullptr);
    buffer.resize(static_cast<std::size_t>(std::clamp(length, 0, static_cast<int>(buffer.size()))));
    // XLookupString speaks the locale's encoding: UTF-8, or Latin-1 in the C locale.
    return doc::detail::is_valid_utf8(buffer) ? buffer : latin1_to_utf8(buffer);
}

std::string X11Window::unshifted_text(const XKeyEvent& key)
{
    XKeyEvent plain = key;
    plain.state = key.state & group_bits;
    return lookup_text(plain);
}

void X11Window::set_text_input(std::optional<TextInputKind> kind, std::optional<Rect> caret)
{
    const bool wanted = kind.has_value();
    if (wanted != m_text_input) {
        if (!wanted && m_ic != nullptr) {
            // A composition left open must not reach the next field.
            if (char* dropped = Xutf8ResetIC(m_ic)) {
                XFree(dropped);
            }
        }
        m_text_input = wanted;
        m_spot.reset();
        update_input_focus();
    }
    if (!m_text_input || !caret || m_ic == nullptr) {
        return;
    }
    // The spot is the caret's foot, in the window's pixels.
    const std::pair<short, short> spot {
        spot_coordinate(caret->x0 * m_scale), spot_coordinate(caret->y1 * m_scale)};
    if (m_spot == spot) {
        return;
    }
    m_spot = spot;
    XPoint location {spot.first, spot.second};
    XVaNestedList attributes = XVaCreateNestedList(0, XNSpotLocation, &location, nullptr);
    if (attributes != nullptr) {
        XSetICValues(m_ic, XNPreeditAttributes, attributes, nullptr);
        XFree(attributes);
    }
}

} // namespace vorn_ui::detail
