// What the parts of the X11 window share: the watching for X errors, the atoms and Latin-1 text.
//
// X errors: Xlib's default handler ends the process, and some requests can fail for reasons outside
// this program (a requestor window that is gone before the answer, shared memory the server cannot
// attach). Errors on the windows' connections are noted for the code that checks for them and are
// otherwise dropped; errors on other connections go to the handler that was there before.

#include <array>
#include <iterator>
#include <mutex>
#include <vector>

#include <vorn_doc/utf8.h>

#include "x11_display.h"

namespace vorn_ui::detail {

// ---------------------------------------------------------------------------------------------------
// X errors

namespace {

struct WatchedDisplay {
    Display* display = nullptr;
    unsigned long last_error_serial = 0;
    bool failed = false;
};

std::mutex watched_mutex;
std::vector<WatchedDisplay> watched_displays;
XErrorHandler previous_error_handler = nullptr;

int note_error(Display* display, XErrorEvent* error)
{
    {
        const std::lock_guard lock(watched_mutex);
        for (WatchedDisplay& watched : watched_displays) {
            if (watched.display == display) {
                watched.failed = true;
                watched.last_error_serial = error->serial;
                return 0;
            }
        }
    }
    return previous_error_handler != nullptr ? previous_error_handler(display, error) : 0;
}

} // namespace

void watch_errors(Display* display)
{
    static std::once_flag installed;
    std::call_once(installed, [] { previous_error_handler = XSetErrorHandler(&note_error); });
    const std::lock_guard lock(watched_mutex);
    watched_displays.push_back(WatchedDisplay {display, 0, false});
}

void unwatch_errors(Display* display)
{
    const std::lock_guard lock(watched_mutex);
    std::erase_if(
        watched_displays, [display](const WatchedDisplay& watched) { return watched.display == display; });
}

bool failed_since(Display* display, unsigned long first_serial)
{
    const std::lock_guard lock(watched_mutex);
    for (const WatchedDisplay& watched : watched_displays) {
        if (watched.display == display) {
            return watched.failed && watched.last_error_serial >= first_serial;
        }
    }
    return false;
}

// ---------------------------------------------------------------------------------------------------
// Atoms

namespace {

constexpr std::pair<const char*, Atom X11Atoms::*> atom_names[] = {
    {"WM_PROTOCOLS", &X11Atoms::wm_protocols},
    {"WM_DELETE_WINDOW", &X11Atoms::wm_delete_window},
    {"_NET_WM_PING", &X11Atoms::net_wm_ping},
    {"_NET_WM_NAME", &X11Atoms::net_wm_name},
    {"_NET_WM_PID", &X11Atoms::net_wm_pid},
    {"_NET_WM_STATE", &X11Atoms::net_wm_state},
    {"_NET_WM_STATE_FULLSCREEN", &X11Atoms::net_wm_state_fullscreen},
    {"UTF8_STRING", &X11Atoms::utf8_string},
    {"CLIPBOARD", &X11Atoms::clipboard},
    {"TARGETS", &X11Atoms::targets},
    {"TEXT", &X11Atoms::text},
    {"TIMESTAMP", &X11Atoms::timestamp},
    {"INCR", &X11Atoms::incr},
    {"_VORN_UI_PASTE", &X11Atoms::paste_property},
    {"_VORN_UI_TIME", &X11Atoms::time_probe},
};

} // namespace

bool intern_atoms(Display* display, X11Atoms& atoms)
{
    constexpr std::size_t count = std::size(atom_names);
    std::array<char*, count> names {};
    std::array<Atom, count> values {};
    for (std::size_t i = 0; i < count; ++i) {
        names[i] = const_cast<char*>(atom_names[i].first);
    }
    if (XInternAtoms(display, names.data(), static_cast<int>(count), False, values.data()) == 0) {
        return false;
    }
    for (std::size_t i = 0; i < count; ++i) {
        atoms.*(atom_names[i].second) = values[i];
    }
    return true;
}

// ---------------------------------------------------------------------------------------------------
// Latin-1 text

std::optional<std::string> to_latin1(std::string_view utf8)
{
    std::string out;
    for (const char32_t code : doc::detail::decode_utf8_lossy(utf8)) {
        if (code > 0xFF) {
            return std::nullopt;
        }
        out += static_cast<char>(static_cast<unsigned char>(code));
    }
    return out;
}

std::string latin1_to_utf8(std::string_view latin1)
{
    std::string out;
    out.reserve(latin1.size());
    for (const char byte : latin1) {
        doc::detail::append_utf8(out, static_cast<char32_t>(static_cast<unsigned char>(byte)));
    }
    return out;
}

} // namespace vorn_ui::detail
