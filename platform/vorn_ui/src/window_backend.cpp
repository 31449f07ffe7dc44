/*
 * Chooses and opens a window backend from environment settings, and provides the wake-up and
 * quit-signal plumbing that a window's event loop waits on. open_window picks an offscreen, X11 or
 * SDL window, falling back to SDL when X11 fails. WakeChannel wraps a nonblocking eventfd that
 * other threads write to through a Waker. QuitSignals points the SIGINT and SIGTERM handler at the
 * same descriptor, so a signal also wakes the loop. wait_readable polls the channel together with
 * the backend's own descriptor.
 */
#include "window_backend.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "offscreen_window.h"
#include "sdl_window.h"
#include "x11_window.h"

namespace vorn_ui::detail {

namespace {

std::optional<double> parse_scale(const char* text)
{
    if (text == nullptr || *text == '\0') {
        return std::nullopt;
    }
    char* end = nullptr;
    const double value = std::strtod(text, &end);
    // The negated range test also rejects NaN, and any trailing characters reject the whole value.
    // Example: "2" gives 2, while "2x" or "10" give nothing.
    if (end == text || *end != '\0' || !(value >= 0.5 && value <= 8.0)) {
        return std::nullopt;
    }
    return value;
}

std::string environment(const char* name)
{
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// The signal handler reaches the channel through these; one QuitSignals lives at a time.
std::atomic<int> quit_fd {-1};
std::atomic<unsigned> quit_count {0};

extern "C" void on_quit_signal(int)
{
    // Does only an atomic add and a write. errno is saved because the write can change it under
    // the interrupted code.
    const int saved = errno;
    quit_count.fetch_add(1, std::memory_order_relaxed);
    if (const int fd = quit_fd.load(std::memory_order_relaxed); fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(fd, &one, sizeof one);
    }
    errno = saved;
}

/// Installs the quit handler for `signal` when the program left it at its default.
bool install_quit_handler(int signal)
{
    struct sigaction current { };
    // A handler the program set, or an ignored signal, is left in place.
    if (::sigaction(signal, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) {
        return false;
    }
    struct sigaction action { };
    action.sa_handler = on_quit_signal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART lets interrupted system calls resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    return ::sigaction(signal, &action, nullptr) == 0;
}

void restore_default(int signal)
{
    struct sigaction action { };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
}

vorn::Result<std::unique_ptr<WindowBackend>> with_fallback(
    vorn::Result<std::unique_ptr<WindowBackend>> x11, const WindowOptions& options)
{
    if (x11) {
        return x11;
    }
    // SDL may cope with a screen the X11 window cannot draw on, or reach Wayland; a display that does
    // not answer, without Wayland beside it, is as unreachable to SDL.
    if (environment("WAYLAND_DISPLAY").empty() && !x11_display_answers()) {
        return vorn::fail(fmt::format(
            "cannot open a window: {} (use --screenshot FILE.png to render without a display)", x11.error()));
    }
    auto sdl = open_sdl_window(options);
    if (sdl) {
        return sdl;
    }
    return vorn::fail(fmt::format("{}; SDL could not open one either: {}", x11.error(), sdl.error()));
}

} // namespace

double scale_from_environment()
{
    // VORN_UI_SCALE takes precedence over GDK_SCALE. A value outside 0.5 to 8 is skipped, so an
    // invalid own value falls through to GDK_SCALE.
    if (auto own = parse_scale(std::getenv("VORN_UI_SCALE"))) {
        return *own;
    }
    if (auto gdk = parse_scale(std::getenv("GDK_SCALE"))) {
        return *gdk;
    }
    return 1.0;
}

std::string no_display_message()
{
    return "cannot open a window: no display is available (set DISPLAY or WAYLAND_DISPLAY, or use "
           "--screenshot FILE.png to render without one)";
}

vorn::Result<std::unique_ptr<WindowBackend>> open_window(const WindowOptions& options)
{
    // VORN_UI_WINDOW forces a kind. Without it, SDL_VIDEODRIVER decides, then DISPLAY, then
    // WAYLAND_DISPLAY.
    const std::string kind = environment("VORN_UI_WINDOW");
    if (kind == "offscreen") {
        return open_offscreen_window(options);
    }
    if (kind == "x11") {
        return open_x11_window(options);
    }
    if (kind == "sdl") {
        return open_sdl_window(options);
    }
    if (!kind.empty()) {
        return vorn::fail(fmt::format("cannot open a window: VORN_UI_WINDOW=\"{}\" is not a kind of window "
                                      "(expected sdl, x11 or offscreen)",
            kind));
    }
    const std::string driver = environment("SDL_VIDEODRIVER");
    if (driver == "offscreen" || driver == "dummy") {
        return open_offscreen_window(options);
    }
    if (driver == "x11") {
        return with_fallback(open_x11_window(options), options);
    }
    // Any other SDL driver name goes straight to SDL.
    if (!driver.empty()) {
        return open_sdl_window(options);
    }
    if (!environment("DISPLAY").empty()) {
        return with_fallback(open_x11_window(options), options);
    }
    if (!environment("WAYLAND_DISPLAY").empty()) {
        return open_sdl_window(options);
    }
    return vorn::fail(no_display_message());
}

vorn::Result<std::shared_ptr<WakeChannel>> WakeChannel::create()
{
    // Nonblocking, so take never stalls on an empty counter; close-on-exec keeps the descriptor
    // out of child processes.
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        return vorn::fail(
            fmt::format("cannot create the window's wake-up channel: {}", std::strerror(errno)));
    }
    // Returned as a shared_ptr because waker relies on shared_from_this.
    return std::shared_ptr<WakeChannel>(new WakeChannel(fd));
}

WakeChannel::~WakeChannel()
{
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void WakeChannel::wake() const
{
    const std::uint64_t one = 1;
    // A full counter (never in practice) is as woken as it gets.
    [[maybe_unused]] const ssize_t written = ::write(m_fd, &one, sizeof one);
}

bool WakeChannel::take()
{
    std::uint64_t count = 0;
    // A read returns and resets the whole eventfd counter, so many wakes are taken at once. An
    // empty counter makes the read fail, and take returns false.
    return ::read(m_fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count) && count > 0;
}

Waker WakeChannel::waker() const
{
    // Each Waker holds the channel, so its descriptor stays open while any waker exists.
    std::shared_ptr<const WakeChannel> self = shared_from_this();
    return Waker([self] { self->wake(); });
}

QuitSignals::QuitSignals(std::shared_ptr<WakeChannel> channel)
    : m_channel(std::move(channel))
{
    // Counts left over from an earlier instance are cleared before the handler can fire.
    quit_count.store(0, std::memory_order_relaxed);
    quit_fd.store(m_channel->fd(), std::memory_order_relaxed);
    m_int_installed = install_quit_handler(SIGINT);
    m_term_installed = install_quit_handler(SIGTERM);
}

QuitSignals::~QuitSignals()
{
    if (m_int_installed) {
        restore_default(SIGINT);
    }
    if (m_term_installed) {
        restore_default(SIGTERM);
    }
    // Cleared after the defaults are restored, so the handler no longer writes to the channel's
    // descriptor once the channel can close.
    quit_fd.store(-1, std::memory_order_relaxed);
}

bool QuitSignals::take()
{
    // The exchange reads and clears in one step, so a signal that arrives in between is not lost.
    return quit_count.exchange(0, std::memory_order_relaxed) > 0;
}

bool wait_readable(const WakeChannel& channel, int other_fd, std::optional<double> timeout_seconds)
{
    // A negative other_fd is left out by polling a count of 1.
    pollfd fds[2] {{channel.fd(), POLLIN, 0}, {other_fd, POLLIN, 0}};
    const nfds_t count = other_fd >= 0 ? 2 : 1;
    int timeout_ms = -1;
    if (timeout_seconds) {
        // Rounded up, so a short wait does not become a zero timeout that spins; capped at one
        // hour. Example: 0.0004 s waits 1 ms.
        timeout_ms = static_cast<int>(std::ceil(std::clamp(*timeout_seconds * 1000.0, 0.0, 3.6e6)));
    }
    if (::poll(fds, count, timeout_ms) <= 0) {
        return false;
    }
    // Returns true only when the other descriptor is ready or closed. A wake on the channel alone
    // returns false and is left for the caller to take.
    return count == 2 && (fds[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

} // namespace vorn_ui::detail
