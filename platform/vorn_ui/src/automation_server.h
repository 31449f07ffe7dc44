#pragma once

// The automation socket: a Unix stream socket at a path the user chose, owner-only, serving only
// peers of the same user. An I/O thread accepts clients, splits their input into lines and writes
// queued replies; it never touches widgets. It wakes the event loop, which takes the lines and runs
// them on the interface thread.
//
// Clients are not trusted to behave: each one has a bounded number of lines waiting to run (further
// input stays unread until the window has caught up), a bounded amount of unread replies (beyond it
// the client is disconnected), and a bounded amount of input read per wake-up, so one client can
// neither starve the others nor the window nor make the process grow without end.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_ui/app.h"
#include <vorn_base/result.h>

namespace vorn_ui::detail {

/// One line received from one client.
struct AutomationRequest {
    std::uint64_t client = 0;
    std::string line;
};

class AutomationServer {
public:
    /// Longest request line accepted; a longer one gets an error and the client is disconnected.
    static constexpr std::size_t max_line_bytes = 4u << 20;
    /// Lines of one client waiting to run; while this many wait, its further input is left unread.
    static constexpr std::size_t max_waiting_lines = 64;
    /// Unread replies one client may have queued; a reply that would pass this (on top of replies
    /// already waiting) disconnects the client instead. A single larger reply alone is still sent.
    static constexpr std::size_t max_queued_output = 8u << 20;
    /// Bytes read from one client each time the I/O thread wakes, so the others get their turn.
    static constexpr std::size_t read_bytes_per_wake = 256u << 10;
    /// Lines handed out by one `take_requests` call, so one frame never runs an unbounded batch.
    static constexpr std::size_t max_lines_per_take = 32;

    /// Receives the server's warnings (a client disconnected, clients not accepted), one line each.
    /// Called from either thread, never with the server's lock held.
    using Logger = std::function<void(std::string_view)>;

    /// Listens at `path`. The socket is created in a private (0700) folder beside `path`, made
    /// owner-only (0600) there and then renamed to `path`, so it is never reachable with wider
    /// permissions and the process umask is never touched. A stale socket left by a dead process is
    /// replaced; any other existing file, or a socket another process listens on, is an error.
    /// `waker` is called from the I/O thread whenever lines arrive. Warnings go to `log` (standard
    /// error when empty).
    static vorn::Result<std::unique_ptr<AutomationServer>> listen(
        const std::filesystem::path& path, Waker waker, Logger log = {});

    ~AutomationServer();
    AutomationServer(const AutomationServer&) = delete;
    AutomationServer& operator=(const AutomationServer&) = delete;

    /// The oldest lines received and not yet taken, in arrival order, at most `max_lines_per_take`;
    /// when more are waiting, the waker is called again so the loop comes back for them.
    std::vector<AutomationRequest> take_requests();

    /// Queues `line` (a newline is appended) for `client`; dropped when the client is gone. A client
    /// whose unread replies would pass `max_queued_output` is disconnected (one warning is logged)
    /// and its waiting lines are discarded.
    void send(std::uint64_t client, std::string line);

    /// Number of connected clients.
    std::size_t client_count() const;

private:
    struct State;
    explicit AutomationServer(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace vorn_ui::detail
