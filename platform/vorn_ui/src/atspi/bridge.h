#pragma once

// The window's accessibility tree on the desktop's accessibility bus (AT-SPI over D-Bus), for screen
// readers and the desktop's accessibility tools. The bridge runs its D-Bus work on a thread of its own
// with a private GLib context that sleeps in poll() until the bus has something to say: the window's
// loop never waits for the bus. The loop hands over its tree after each frame it draws (only while the
// bridge is registered) and performs, between frames, the actions the bus asked for, through the same
// path as the automation `action` command.
//
// It only ever talks to a bus that is already running: the session bus named by
// DBUS_SESSION_BUS_ADDRESS (or $XDG_RUNTIME_DIR/bus), whose org.a11y.Bus service gives the
// accessibility bus's address, or the accessibility bus named by AT_SPI_BUS_ADDRESS. No call may start
// a service or a bus. NO_AT_BRIDGE=1 turns the bridge off, as it does for other toolkits.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "vorn_ui/a11y.h"
#include "vorn_ui/app.h"

namespace vorn_ui::atspi {

/// Where the bridge would connect, decided from the environment.
struct BusChoice {
    /// The accessibility bus's address, when given directly (AT_SPI_BUS_ADDRESS).
    std::optional<std::string> accessibility_bus;
    /// The session bus's address, to ask org.a11y.Bus for the accessibility bus.
    std::optional<std::string> session_bus;
};

/// The buses to use given the environment lookup `env` (none: the bridge stays off). An "autolaunch:"
/// session address is refused, as it would start a bus.
std::optional<BusChoice> choose_bus(const std::function<const char*(const char*)>& env);

class Bridge {
public:
    /// A bridge connecting in the background to the buses `choice` names; `waker` wakes the window's
    /// loop when the bridge needs a tree or has actions to perform.
    static std::unique_ptr<Bridge> start(const BusChoice& choice, Waker waker);
    /// Disconnects and joins the bridge's thread; actions still queued are answered with an error.
    ~Bridge();
    Bridge(const Bridge&) = delete;
    Bridge& operator=(const Bridge&) = delete;

    /// True while registered with the accessibility registry: the loop then publishes its tree.
    bool active() const { return m_active.load(std::memory_order_acquire); }
    /// Hands the window's tree (a window node) to the bridge, which announces what changed. Only the
    /// newest tree is kept until the bridge's thread takes it.
    void publish(a11y::AccessNode window, double scale);
    /// Performs the actions assistive tools asked for, in order, through `perform`; called by the loop
    /// between frames.
    void service(const std::function<bool(const a11y::SemanticAction&)>& perform);

    struct Worker;

private:
    Bridge() = default;

    struct Request {
        a11y::SemanticAction action;
        void* invocation = nullptr; ///< The D-Bus call waiting for the result, if any.
    };

    friend struct Worker;
    std::unique_ptr<Worker> m_worker;
    std::thread m_thread;
    std::atomic<bool> m_active {false};
    Waker m_waker;

    std::mutex m_mutex; ///< Guards what follows, shared by the loop and the bridge's thread.
    std::optional<std::pair<a11y::AccessNode, double>> m_incoming;
    bool m_publish_scheduled = false;
    std::deque<Request> m_requests;
};

/// How many actions may wait for the loop; further requests are refused until it catches up.
inline constexpr std::size_t max_queued_actions = 64;

} // namespace vorn_ui::atspi
