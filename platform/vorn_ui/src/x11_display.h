#pragma once

// What the files of the X11 window share: Xlib's headers, the watching for X errors, the atoms, and the
// window class, whose parts are defined by role: the window and its events in x11_window.cpp, keys and
// typed text in x11_keyboard.cpp, frames in x11_frames.cpp, the clipboard in x11_clipboard.cpp, and the
// X errors, atoms and Latin-1 text in x11_display.cpp. Included after every other header, for Xlib's
// macros.

#include <array>
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "x11_window.h"

// Xlib last: its macros (None, Bool, Status, True, False) would collide with the headers above.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>

// X.h names a query class CursorShape (for XQueryBestSize, unused here); the toolkit's enum wins.
#undef CursorShape

namespace vorn_ui::detail {

/// The events the window selects; the input method may ask for more.
inline constexpr long window_events = ExposureMask | StructureNotifyMask | KeyPressMask | KeyReleaseMask
    | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask
    | FocusChangeMask | PropertyChangeMask;

// ---------------------------------------------------------------------------------------------------
// X errors

/// Notes the errors on `display` from now on for failed_since, instead of passing them to the handler
/// that was there before (installed in its place at the first call).
void watch_errors(Display* display);

/// Forgets `display`: errors on it go to the handler that was there before again.
void unwatch_errors(Display* display);

/// True when a request of `display` numbered `first_serial` or later failed.
bool failed_since(Display* display, unsigned long first_serial);

// ---------------------------------------------------------------------------------------------------
// Atoms and text

struct X11Atoms {
    Atom wm_protocols = None;
    Atom wm_delete_window = None;
    Atom net_wm_ping = None;
    Atom net_wm_name = None;
    Atom net_wm_pid = None;
    Atom net_wm_state = None;
    Atom net_wm_state_fullscreen = None;
    Atom utf8_string = None;
    Atom clipboard = None;
    Atom targets = None;
    Atom text = None;
    Atom timestamp = None;
    Atom incr = None;
    Atom paste_property = None; ///< where owners put the selection for this window
    Atom time_probe = None; ///< appended to, to learn the server's time
};

/// All atoms in one round trip.
bool intern_atoms(Display* display, X11Atoms& atoms);

/// The text as Latin-1 (the X type STRING); none when a character is outside Latin-1.
std::optional<std::string> to_latin1(std::string_view utf8);

/// The Latin-1 text in UTF-8.
std::string latin1_to_utf8(std::string_view latin1);

/// True when server time `a` is earlier than `b` (the 32-bit millisecond clock wraps).
inline bool earlier(Time a, Time b)
{
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) - static_cast<std::uint32_t>(b)) < 0;
}

class X11Window;

class X11Clipboard final : public Clipboard {
public:
    explicit X11Clipboard(X11Window& window)
        : m_window(window)
    { }
    std::string text() override;
    void set_text(std::string_view text) override;

private:
    X11Window& m_window;
};

// ---------------------------------------------------------------------------------------------------
// The window

/// The X11 window on Xlib. One connection per window, used only by the thread that runs the window's
/// loop (and its clipboard, which lives on that thread too).
class X11Window final : public WindowBackend {
public:
    /// Takes the connection over.
    X11Window(std::shared_ptr<WakeChannel> channel, Display* display)
        : m_channel(std::move(channel))
        , m_signals(m_channel)
        , m_display(display)
        , m_clipboard(*this)
    {
        watch_errors(m_display);
    }
    ~X11Window() override;
    X11Window(const X11Window&) = delete;
    X11Window& operator=(const X11Window&) = delete;

    /// Creates and maps the window; fails when the display's visual does not suit the frames.
    vorn::Result<void> create(const WindowOptions& options, bool allow_shared_memory);

    Size logical_size() const override { return m_logical; }
    double scale() const override { return m_scale; }
    Waker waker() const override { return m_channel->waker(); }
    Clipboard& clipboard() override { return m_clipboard; }
    std::string name() const override { return "x11"; }

    std::vector<BackendEvent> wait(std::optional<double> timeout_seconds) override;
    std::vector<BackendEvent> poll() override;
    void present(Canvas& canvas) override;
    void set_cursor(CursorShape shape) override;
    void set_text_input(std::optional<TextInputKind> kind, std::optional<Rect> caret) override;
    // A drag starts with a button press, and the press's implicit grab already sends every motion and the
    // release to this window wherever the pointer goes until the buttons are up. An explicit grab would
    // add nothing but the risk of leaving the pointer grabbed.
    void set_capture(bool) override { }
    void set_title(const std::string& title) override;

    X11FrameTransfer transfer() const { return m_transfer; }

    std::string clipboard_text();
    void set_clipboard_text(std::string_view text);

private:
    struct SharedFrame {
        XShmSegmentInfo info {0, -1, nullptr, False};
        bool attached = false; ///< the server has attached the segment
        std::size_t capacity = 0;
        XImage* image = nullptr; ///< a header over the segment, for the current frame size
    };
    struct LastPress {
        unsigned int button = 0;
        Time time = 0;
        int x = 0;
        int y = 0;
        int count = 0;
    };
    enum class Conversion : std::uint8_t { Text, Refused, NoAnswer };

    // Events
    void drain(std::vector<BackendEvent>& out);
    void dispatch(XEvent& event, std::vector<BackendEvent>& out);
    void on_key_press(XKeyEvent& key, std::vector<BackendEvent>& out);
    void on_key_release(const XKeyEvent& key);
    void on_button(const XButtonEvent& button, bool pressed, std::vector<BackendEvent>& out);
    void on_configure(const XConfigureEvent& configure, std::vector<BackendEvent>& out);
    void on_client_message(const XClientMessageEvent& message, std::vector<BackendEvent>& out);
    int count_click(const XButtonEvent& button);
    Point logical(int x, int y) const { return Point {x / m_scale, y / m_scale}; }

    // Input method
    void open_input_method();
    void close_input_method();
    void update_input_focus();
    std::string lookup_text(XKeyEvent& key);
    std::string unshifted_text(const XKeyEvent& key);
    static void on_input_method_destroyed(XIM, XPointer client_data, XPointer);

    // Frames
    bool present_shared(const std::uint8_t* pixels, int stride, int width, int height);
    void present_in_requests(Canvas& canvas, int width, int height);
    bool prepare_shared_image(int width, int height);
    bool attach_segment(std::size_t bytes);
    bool server_shares_segment();
    void drop_shared_image();
    void release_segment();

    // Properties and the selection
    void store_title(const std::string& title);
    Time server_time();
    std::size_t max_property_bytes() const;
    void answer_selection_request(const XSelectionRequestEvent& request);
    bool write_selection(Window requestor, Atom property, Atom target);
    Conversion convert_selection(Atom target, std::string& text);
    Conversion read_pasted_property(std::string& text);

    std::shared_ptr<WakeChannel> m_channel;
    QuitSignals m_signals;
    Display* m_display = nullptr;
    Window m_window = None;
    Window m_root = None;
    GC m_gc = nullptr;
    Visual* m_visual = nullptr;
    int m_depth = 0;
    X11Atoms m_atoms;

    double m_scale = 1.0;
    Size m_logical;
    int m_width = 0; ///< physical size of the window
    int m_height = 0;
    std::string m_title;
    std::array<Cursor, 5> m_cursors {};
    CursorShape m_cursor_shape = CursorShape::Default;

    std::bitset<256> m_keys_down;
    bool m_detectable_repeat = false;
    LastPress m_last_press;
    bool m_focused = false;

    XIM m_im = nullptr;
    XIC m_ic = nullptr;
    XIMCallback m_im_destroyed {nullptr, nullptr};
    bool m_im_lost = false;
    bool m_ic_focused = false;
    bool m_text_input = false;
    std::optional<std::pair<short, short>> m_spot;

    X11FrameTransfer m_transfer = X11FrameTransfer::Requests;
    SharedFrame m_shared;

    X11Clipboard m_clipboard;
    bool m_selection_owned = false;
    Time m_selection_time = CurrentTime;
    std::string m_selection_text;
};

} // namespace vorn_ui::detail
