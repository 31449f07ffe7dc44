// The X11 window on Xlib: its making, its events, its cursor and title, and the entry points of
// x11_window.h. Keys, frames and the clipboard have files of their own (x11_display.h names them).
//
// Waiting: the loop's wait polls the connection's socket beside the wake channel (other threads and the
// quit signals write to it); every event passes through XFilterEvent first, so the input method sees
// the keys it composes and the protocol messages it exchanges with its server.

#include "x11_window.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include <vorn_doc/utf8.h>

#include "x11_keys.h"

#include "x11_display.h"

namespace vorn_ui::detail {

namespace {

/// A second press of the same button within this time and distance (physical pixels) counts on.
constexpr std::uint32_t multi_click_ms = 500;
// Distance is checked per axis, so the allowed area is a square box around the last press, not a
// circle.
constexpr int multi_click_distance = 4;
/// X window sizes are 16-bit.
constexpr int max_window_side = 32767;

// ---------------------------------------------------------------------------------------------------
// Helpers

int physical(double logical, double scale)
{
    // Rounds before clamping to 1..32767: 100 logical at scale 1.5 gives 150, and a size that
    // rounds to 0 becomes 1.
    return std::clamp(static_cast<int>(std::lround(logical * scale)), 1, max_window_side);
}

/// True for a display reached through a local socket, where shared memory is the server's memory too.
/// "localhost:N" is TCP, which is also how SSH forwards a remote server: no shared memory there.
bool is_local_display(std::string_view name)
{
    // ":0", "unix:0" and a socket path count as local; "localhost:0" and "host:0" do not.
    return name.starts_with(':') || name.starts_with("unix:") || name.starts_with('/');
}

// Returns the bits per pixel of the first pixmap format with this depth, or 0 when the list is
// empty or cannot be had; create accepts only 32, one pixel per 4-byte word.
int pixmap_bits_per_pixel(Display* display, int depth)
{
    int count = 0;
    const std::unique_ptr<XPixmapFormatValues, vorn::Free<XFree>> formats(
        XListPixmapFormats(display, &count));
    for (int i = 0; formats != nullptr && i < count; ++i) {
        if (formats.get()[i].depth == depth) {
            return formats.get()[i].bits_per_pixel;
        }
    }
    return 0;
}

// CursorShape::Default and any unlisted value fall through to the left arrow.
unsigned int font_cursor(CursorShape shape)
{
    switch (shape) {
    case CursorShape::Text:
        return XC_xterm;
    case CursorShape::RowResize:
        return XC_sb_v_double_arrow;
    case CursorShape::ColumnResize:
        return XC_sb_h_double_arrow;
    case CursorShape::Pointer:
        return XC_hand2;
    case CursorShape::Default:
        break;
    }
    return XC_left_ptr;
}

// Only buttons 1 to 3 become pointer buttons; on_button reads the others as wheel notches or drops
// them.
std::optional<PointerButton> pointer_button(unsigned int button)
{
    switch (button) {
    case Button1:
        return PointerButton::Primary;
    case Button2:
        return PointerButton::Middle;
    case Button3:
        return PointerButton::Secondary;
    default:
        return std::nullopt;
    }
}

} // namespace

vorn::Result<void> X11Window::create(const WindowOptions& options, bool allow_shared_memory)
{
    const int screen = DefaultScreen(m_display);
    m_visual = DefaultVisual(m_display, screen);
    m_depth = DefaultDepth(m_display, screen);
    m_root = RootWindow(m_display, screen);
    // Every condition must hold: a TrueColor visual of depth 24 or 32 with red, green and blue
    // each in one byte, red highest, stored as 32-bit pixels.
    const bool usable = m_visual->c_class == TrueColor && (m_depth == 24 || m_depth == 32)
        && m_visual->red_mask == 0xFF0000 && m_visual->green_mask == 0xFF00 && m_visual->blue_mask == 0xFF
        && pixmap_bits_per_pixel(m_display, m_depth) == 32;
    if (!usable) {
        return vorn::fail(fmt::format("the X display \"{}\" does not offer 24-bit true colour in its default "
                                      "visual (depth {}), which the window draws in",
            DisplayString(m_display), m_depth));
    }
    // The atoms must be interned before any property call below, all of which use them.
    if (!intern_atoms(m_display, m_atoms)) {
        return vorn::fail(fmt::format("the X display \"{}\" did not answer", DisplayString(m_display)));
    }

    // The logical size is floored at 1 before conversion, and physical clamps the result into the
    // 16-bit window range.
    m_scale = options.high_dpi ? scale_from_environment() : 1.0;
    m_logical = Size {std::max(1.0, static_cast<double>(options.size.width)),
        std::max(1.0, static_cast<double>(options.size.height))};
    m_width = physical(m_logical.width, m_scale);
    m_height = physical(m_logical.height, m_scale);

    XSetWindowAttributes attributes {};
    // No background: the server leaves the old pixels until the next frame instead of clearing first.
    attributes.background_pixmap = None;
    attributes.border_pixel = 0;
    // With no background, NorthWestGravity keeps the old pixels anchored at the top left during a
    // resize until a new frame arrives.
    attributes.bit_gravity = NorthWestGravity;
    attributes.event_mask = window_events;
    // Centred on the screen, but never at a negative position: a window 3000 wide on a 1920 screen
    // gets x 0.
    const int x = std::max(0, (DisplayWidth(m_display, screen) - m_width) / 2);
    const int y = std::max(0, (DisplayHeight(m_display, screen) - m_height) / 2);
    m_window = XCreateWindow(m_display, m_root, x, y, static_cast<unsigned>(m_width),
        static_cast<unsigned>(m_height), 0, CopyFromParent, InputOutput, CopyFromParent,
        CWBackPixmap | CWBorderPixel | CWBitGravity | CWEventMask, &attributes);
    m_gc = XCreateGC(m_display, m_window, 0, nullptr);

    Atom protocols[] = {m_atoms.wm_delete_window, m_atoms.net_wm_ping};
    // Declaring these protocols makes the close button arrive as a ClientMessage, which
    // on_client_message turns into BackendQuit, and lets it answer pings.
    XSetWMProtocols(m_display, m_window, protocols, 2);
    m_title = options.title;
    store_title(m_title);

    // The instance name as ICCCM asks (RESOURCE_NAME, else the program's name); the program's name as class.
    std::string program = program_invocation_short_name;
    const char* resource = std::getenv("RESOURCE_NAME");
    std::string instance = resource != nullptr && *resource != '\0' ? resource : program;
    XClassHint class_hint {instance.data(), program.data()};
    XSetClassHint(m_display, m_window, &class_hint);

    const std::unique_ptr<XWMHints, vorn::Free<XFree>> wm_hints(XAllocWMHints());
    if (wm_hints != nullptr) {
        wm_hints->flags = InputHint | StateHint;
        wm_hints->input = True;
        wm_hints->initial_state = NormalState;
        XSetWMHints(m_display, m_window, wm_hints.get());
    }
    const std::unique_ptr<XSizeHints, vorn::Free<XFree>> size_hints(XAllocSizeHints());
    if (size_hints != nullptr) {
        // A fixed-size window gets equal minimum and maximum; the minimum option only counts when
        // the window is resizable.
        if (!options.resizable) {
            size_hints->flags = PMinSize | PMaxSize;
            size_hints->min_width = size_hints->max_width = m_width;
            size_hints->min_height = size_hints->max_height = m_height;
        } else if (options.minimum) {
            size_hints->flags = PMinSize;
            size_hints->min_width = physical(options.minimum->width, m_scale);
            size_hints->min_height = physical(options.minimum->height, m_scale);
        }
        XSetWMNormalHints(m_display, m_window, size_hints.get());
    }

    // Format 32 property data is passed as long values, so the pid is widened to long.
    const long pid = static_cast<long>(::getpid());
    XChangeProperty(m_display, m_window, m_atoms.net_wm_pid, XA_CARDINAL, 32, PropModeReplace,
        reinterpret_cast<const unsigned char*>(&pid), 1);
    std::array<char, 256> host {};
    // Passing one byte less than the zero-initialised buffer keeps a terminator for strlen even
    // when a long name is cut short.
    if (::gethostname(host.data(), host.size() - 1) == 0) {
        XChangeProperty(m_display, m_window, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
            reinterpret_cast<const unsigned char*>(host.data()), static_cast<int>(std::strlen(host.data())));
    }
    if (options.fullscreen) {
        // The fullscreen state is written before mapping, when window managers read _NET_WM_STATE.
        const Atom state = m_atoms.net_wm_state_fullscreen;
        XChangeProperty(m_display, m_window, m_atoms.net_wm_state, XA_ATOM, 32, PropModeReplace,
            reinterpret_cast<const unsigned char*>(&state), 1);
    }

    Bool detectable = False;
    // When the server cannot detect auto-repeat, detectable stays False and on_key_release looks
    // ahead for the paired press instead.
    XkbSetDetectableAutoRepeat(m_display, True, &detectable);
    m_detectable_repeat = detectable != False;
    // The input context binds to m_window, so the method opens only after the window exists.
    open_input_method();

    // Shared memory needs the caller's permission, a local display and the server extension;
    // otherwise the default transfer stays.
    if (allow_shared_memory && is_local_display(DisplayString(m_display)) && XShmQueryExtension(m_display)) {
        m_transfer = X11FrameTransfer::SharedMemory;
    }
    // Mapped last, so the window manager finds every property and hint on the first map.
    XMapWindow(m_display, m_window);
    XFlush(m_display);
    return {};
}

X11Window::~X11Window()
{
    // The input context and method close first, and every resource goes before XCloseDisplay,
    // since each call needs the open connection.
    close_input_method();
    for (const Cursor cursor : m_cursors) {
        if (cursor != None) {
            XFreeCursor(m_display, cursor);
        }
    }
    drop_shared_image();
    release_segment();
    if (m_gc != nullptr) {
        XFreeGC(m_display, m_gc);
    }
    if (m_window != None) {
        XDestroyWindow(m_display, m_window);
    }
    XCloseDisplay(m_display);
    unwatch_errors(m_display);
}

// ---------------------------------------------------------------------------------------------------
// Events

std::vector<BackendEvent> X11Window::poll()
{
    std::vector<BackendEvent> events;
    // poll drains what has already arrived and returns without blocking, possibly with no events.
    drain(events);
    return events;
}

std::vector<BackendEvent> X11Window::wait(std::optional<double> timeout_seconds)
{
    using Clock = std::chrono::steady_clock;
    // The timeout counts from this start, so wakeups that bring nothing to report do not extend
    // it: with 0.5 s asked and 0.2 s spent, the next wait gets 0.3 s.
    const auto start = Clock::now();
    std::vector<BackendEvent> events;
    drain(events);
    // Some events mean nothing to the loop (key releases, the input method's traffic): wait on.
    while (events.empty()) {
        std::optional<double> remaining;
        if (timeout_seconds) {
            const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
            if (elapsed >= *timeout_seconds) {
                break;
            }
            remaining = *timeout_seconds - elapsed;
        }
        // Without a timeout, remaining stays empty and the wait has no limit.
        wait_readable(*m_channel, ConnectionNumber(m_display), remaining);
        drain(events);
    }
    return events;
}

void X11Window::drain(std::vector<BackendEvent>& out)
{
    // Quit and wake come before X events, and a lost input method is reopened before keys are
    // read, so the next key already goes through the new context.
    if (m_signals.take()) {
        out.emplace_back(BackendQuit {});
    }
    if (m_channel->take()) {
        out.emplace_back(BackendWake {});
    }
    if (m_im_lost) {
        // The input method server went away; take the next one, or the X library's own.
        m_im_lost = false;
        open_input_method();
    }
    // Ends on XPending's answer of none, which also flushed the requests: the socket is all to wait for.
    while (XPending(m_display) > 0) {
        XEvent event;
        XNextEvent(m_display, &event);
        // XFilterEvent with None uses the event's own window; an event the input method consumes
        // goes no further.
        if (XFilterEvent(&event, None) != False) {
            continue;
        }
        dispatch(event, out);
    }
}

void X11Window::dispatch(XEvent& event, std::vector<BackendEvent>& out)
{
    // MappingNotify is not addressed to this window, so it is handled before the window check;
    // refreshing keeps later keycode lookups on the new layout.
    if (event.type == MappingNotify) {
        XRefreshKeyboardMapping(&event.xmapping);
        return;
    }
    if (event.xany.window != m_window) {
        return;
    }
    switch (event.type) {
    case KeyPress:
        on_key_press(event.xkey, out);
        break;
    case KeyRelease:
        on_key_release(event.xkey);
        break;
    case ButtonPress:
    case ButtonRelease:
        on_button(event.xbutton, event.type == ButtonPress, out);
        break;
    case MotionNotify:
        out.emplace_back(Event {PointerMoveEvent {
            logical(event.xmotion.x, event.xmotion.y), x11_modifiers(event.xmotion.state)}});
        break;
    case EnterNotify:
        // Only NotifyNormal crossings count; those caused by grabs and ungrabs are ignored.
        if (event.xcrossing.mode == NotifyNormal) {
            out.emplace_back(Event {PointerMoveEvent {
                logical(event.xcrossing.x, event.xcrossing.y), x11_modifiers(event.xcrossing.state)}});
        }
        break;
    case LeaveNotify:
        if (event.xcrossing.mode == NotifyNormal) {
            out.emplace_back(Event {PointerLeaveEvent {}});
        }
        break;
    case FocusIn:
    case FocusOut:
        // NotifyInferior means the focus moved between this window and a child, not into or out of
        // the window.
        if (event.xfocus.detail != NotifyInferior) {
            m_focused = event.type == FocusIn;
            // Keys released while another window had the focus never report it.
            m_keys_down.reset();
            update_input_focus();
        }
        break;
    case Expose:
        // Expose comes in series whose last has count 0; waking once per series avoids a redraw
        // per rectangle.
        if (event.xexpose.count == 0) {
            out.emplace_back(BackendWake {});
        }
        break;
    case MapNotify:
        out.emplace_back(BackendWake {});
        break;
    case ConfigureNotify:
        on_configure(event.xconfigure, out);
        break;
    case ClientMessage:
        on_client_message(event.xclient, out);
        break;
    case SelectionRequest:
        answer_selection_request(event.xselectionrequest);
        break;
    case SelectionClear:
        // A SelectionClear older than the time this window took the clipboard belongs to an
        // earlier ownership and leaves the current text in place.
        if (event.xselectionclear.selection == m_atoms.clipboard
            && !earlier(event.xselectionclear.time, m_selection_time)) {
            m_selection_owned = false;
            m_selection_text.clear();
        }
        break;
    case SelectionNotify:
        // The late answer to a paste that stopped waiting: free what the owner stored.
        if (event.xselection.property == m_atoms.paste_property) {
            XDeleteProperty(m_display, m_window, m_atoms.paste_property);
        }
        break;
    default:
        break;
    }
}

void X11Window::on_button(const XButtonEvent& button, bool pressed, std::vector<BackendEvent>& out)
{
    const Point at = logical(button.x, button.y);
    const Modifiers mods = x11_modifiers(button.state);
    if (auto which = pointer_button(button.button)) {
        if (pressed) {
            out.emplace_back(Event {PointerPressEvent {at, *which, count_click(button), mods}});
        } else {
            out.emplace_back(Event {PointerReleaseEvent {at, *which, mods}});
        }
        return;
    }
    // Wheel notches come as press and release pairs; only the press scrolls, so one notch moves
    // once.
    if (!pressed) {
        return;
    }
    // Buttons 4 to 7 are the wheel's notches: up, down, left, right.
    WheelEvent wheel;
    wheel.position = at;
    wheel.unit = WheelUnit::Lines;
    wheel.modifiers = mods;
    switch (button.button) {
    case 4:
        // Button 4 gives one line up (dy +1), button 6 one column left (dx -1).
        wheel.dy = 1.0;
        break;
    case 5:
        wheel.dy = -1.0;
        break;
    case 6:
        wheel.dx = -1.0;
        break;
    case 7:
        wheel.dx = 1.0;
        break;
    default:
        return;
    }
    out.emplace_back(Event {wheel});
}

int X11Window::count_click(const XButtonEvent& button)
{
    const LastPress& last = m_last_press;
    // A press continues the series only with the same button, a time not earlier than the last, at
    // most 500 ms later and at most 4 pixels away on each axis; presses at 1000 and 1300 ms at
    // (10,10) and (12,13) count 2, and a third at 1900 ms starts over at 1.
    const bool continues = last.count > 0 && last.button == button.button && !earlier(button.time, last.time)
        && static_cast<std::uint32_t>(button.time - last.time) <= multi_click_ms
        && std::abs(button.x - last.x) <= multi_click_distance
        && std::abs(button.y - last.y) <= multi_click_distance;
    m_last_press = LastPress {button.button, button.time, button.x, button.y, continues ? last.count + 1 : 1};
    return m_last_press.count;
}

void X11Window::on_configure(const XConfigureEvent& configure, std::vector<BackendEvent>& out)
{
    // A ConfigureNotify that only moves the window keeps the size and sends nothing.
    if (configure.width == m_width && configure.height == m_height) {
        return;
    }
    m_width = configure.width;
    m_height = configure.height;
    // Logical size is physical over scale, floored at 1: 300 pixels at scale 1.5 give 200.
    m_logical = Size {std::max(1.0, m_width / m_scale), std::max(1.0, m_height / m_scale)};
    out.emplace_back(BackendResize {m_logical, m_scale});
}

void X11Window::on_client_message(const XClientMessageEvent& message, std::vector<BackendEvent>& out)
{
    // Only WM_PROTOCOLS messages in 32-bit format are read, since the protocol atom sits in
    // data.l[0].
    if (message.message_type != m_atoms.wm_protocols || message.format != 32) {
        return;
    }
    const auto protocol = static_cast<Atom>(message.data.l[0]);
    if (protocol == m_atoms.wm_delete_window) {
        out.emplace_back(BackendQuit {});
    } else if (protocol == m_atoms.net_wm_ping) {
        // The window manager checks that the program still answers.
        XEvent reply {};
        reply.xclient = message;
        // The ping goes back to the root window with the message unchanged apart from its window
        // field, which the window manager reads as the answer.
        reply.xclient.window = m_root;
        XSendEvent(m_display, m_root, False, SubstructureNotifyMask | SubstructureRedirectMask, &reply);
    }
}

// ---------------------------------------------------------------------------------------------------
// Cursor and title

void X11Window::set_cursor(CursorShape shape)
{
    if (shape == m_cursor_shape) {
        return;
    }
    m_cursor_shape = shape;
    // Cursors are made once per shape on first use and kept for the destructor; at throws for a
    // shape outside the array.
    Cursor& cursor = m_cursors.at(static_cast<std::size_t>(shape));
    if (cursor == None) {
        cursor = XCreateFontCursor(m_display, font_cursor(shape));
    }
    XDefineCursor(m_display, m_window, cursor);
    XFlush(m_display);
}

void X11Window::set_title(const std::string& title)
{
    // An unchanged title skips the property writes and the flush.
    if (title == m_title) {
        return;
    }
    m_title = title;
    store_title(title);
    XFlush(m_display);
}

void X11Window::store_title(const std::string& title)
{
    // The title is made valid UTF-8 first, so both properties get well-formed text.
    const std::string utf8 = doc::detail::sanitize_utf8(title);
    const auto put = [this](Atom property, Atom type, const std::string& text) {
        XChangeProperty(m_display, m_window, property, type, 8, PropModeReplace,
            reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    };
    put(m_atoms.net_wm_name, m_atoms.utf8_string, utf8);
    // WM_NAME is Latin-1 for window managers of the old conventions; other titles go as UTF-8 there too.
    if (auto latin1 = to_latin1(utf8)) {
        put(XA_WM_NAME, XA_STRING, *latin1);
    } else {
        put(XA_WM_NAME, m_atoms.utf8_string, utf8);
    }
}

// ---------------------------------------------------------------------------------------------------
// Opening

namespace {

vorn::Result<std::unique_ptr<WindowBackend>> open(const WindowOptions& options, bool allow_shared_memory)
{
    // Xlib needs this before a second thread uses it (the library does it itself from version 1.8 on).
    XInitThreads();
    // The wake channel is made before the display, so its failure leaves no connection to close.
    auto channel = WakeChannel::create();
    if (!channel) {
        return vorn::pass_error(std::move(channel));
    }
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        const char* name = std::getenv("DISPLAY");
        return vorn::fail(name != nullptr && *name != '\0'
                ? fmt::format("cannot open the X display \"{}\"", name)
                : std::string("cannot open an X display: DISPLAY is not set"));
    }
    auto window = std::make_unique<X11Window>(std::move(*channel), display);
    // On failure the unique_ptr destroys the window, whose destructor closes the display.
    if (auto created = window->create(options, allow_shared_memory); !created) {
        return vorn::pass_error(std::move(created));
    }
    return std::unique_ptr<WindowBackend>(std::move(window));
}

} // namespace

vorn::Result<std::unique_ptr<WindowBackend>> open_x11_window(const WindowOptions& options)
{
    return open(options, true);
}

vorn::Result<std::unique_ptr<WindowBackend>> open_x11_window_without_shared_memory(
    const WindowOptions& options)
{
    return open(options, false);
}

bool x11_display_answers()
{
    // Opens and at once closes a connection, only to learn whether the display answers.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return false;
    }
    XCloseDisplay(display);
    return true;
}

std::optional<X11FrameTransfer> x11_frame_transfer(const WindowBackend& window)
{
    // Other backends have no X frame transfer and give none.
    if (const auto* x11 = dynamic_cast<const X11Window*>(&window)) {
        return x11->transfer();
    }
    return std::nullopt;
}

} // namespace vorn_ui::detail
