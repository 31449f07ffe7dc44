#pragma once

// The window the loop draws into, and how one is chosen. The toolkit has windows of its own for X11
// (Xlib, which Cairo loads anyway) and for running without a display (tests, automation); SDL serves
// every other video system and is loaded only when such a window is opened, so a start that does not
// need it never maps SDL and the forty-odd libraries it links (audio, Wayland, input devices).
//
// Which window opens:
//   VORN_UI_WINDOW=sdl|x11|offscreen   that one (sdl: SDL picks its driver as it always does)
//   SDL_VIDEODRIVER=offscreen|dummy    the toolkit's offscreen window
//   SDL_VIDEODRIVER=x11                the toolkit's X11 window
//   SDL_VIDEODRIVER=<other>            SDL with that driver
//   DISPLAY set                        the toolkit's X11 window; SDL when the display cannot be used by it
//                                      (no connection, a screen without 24-bit true colour)
//   WAYLAND_DISPLAY set                SDL
//   none of these                      an error that suggests --screenshot

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include <vorn_base/result.h>

#include "event_loop.h"
#include "vorn_ui/app.h"
#include "vorn_ui/clipboard.h"

namespace vorn_ui::detail {

/// The scale factor from VORN_UI_SCALE, else GDK_SCALE, else 1; values outside 0.5..8 are ignored.
double scale_from_environment();

struct WindowOptions {
    std::string title;
    WindowSize size;
    std::optional<WindowSize> minimum;
    bool resizable = true;
    bool fullscreen = false;
    bool high_dpi = true;
};

/// A window the loop runs in.
class WindowBackend : public LoopBackend {
public:
    /// The logical size and the scale (physical pixels per logical pixel) of the window as created.
    virtual Size logical_size() const = 0;
    virtual double scale() const = 0;
    /// Wakes the loop from any thread; safe after the window is gone.
    virtual Waker waker() const = 0;
    /// The clipboard that goes with the window: the system's, or one of this process's own when the
    /// window has no display.
    virtual Clipboard& clipboard() = 0;
    /// What kind of window this is: "x11", "offscreen", or "sdl:" and SDL's driver ("sdl:wayland").
    virtual std::string name() const = 0;
};

/// Opens the window the environment asks for (see the top of this file); fails with a message that
/// suggests --screenshot when there is no display.
vorn::Result<std::unique_ptr<WindowBackend>> open_window(const WindowOptions& options);

/// The message for a start without any display.
std::string no_display_message();

/// An eventfd that other threads (and signal handlers) write to and a window's wait polls beside its own
/// descriptors. Owned by shared pointer so that a waker stays safe after the window is gone.
class WakeChannel : public std::enable_shared_from_this<WakeChannel> {
public:
    static vorn::Result<std::shared_ptr<WakeChannel>> create();
    ~WakeChannel();
    WakeChannel(const WakeChannel&) = delete;
    WakeChannel& operator=(const WakeChannel&) = delete;

    /// The descriptor to poll for reading.
    int fd() const { return m_fd; }
    /// Makes the descriptor readable; any thread, async-signal-safe.
    void wake() const;
    /// Empties the channel; true when it had been woken since the last call.
    bool take();
    /// A Waker that holds this channel.
    Waker waker() const;

private:
    explicit WakeChannel(int fd)
        : m_fd(fd)
    { }
    int m_fd = -1;
};

/// While one lives, SIGINT and SIGTERM ask the window to close as its close button does (when the
/// program has not given those signals a handler of its own): the handler notes the signal and wakes
/// the channel. One at a time per process.
class QuitSignals {
public:
    explicit QuitSignals(std::shared_ptr<WakeChannel> channel);
    ~QuitSignals();
    QuitSignals(const QuitSignals&) = delete;
    QuitSignals& operator=(const QuitSignals&) = delete;

    /// True when a signal arrived since the last call.
    bool take();

private:
    std::shared_ptr<WakeChannel> m_channel;
    bool m_int_installed = false;
    bool m_term_installed = false;
};

/// Waits until `channel` or `other_fd` (when not -1) is readable or `timeout_seconds` pass (none: no
/// limit). Interrupted waits return early. True when `other_fd` is readable.
bool wait_readable(const WakeChannel& channel, int other_fd, std::optional<double> timeout_seconds);

} // namespace vorn_ui::detail
