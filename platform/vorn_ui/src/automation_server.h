#pragma once

// The automation socket: a Unix stream socket at a path the user chose, owner-only, serving only
// peers of the same user. An I/O thread accepts clients, splits their input into lines and writes
// queued replies; it never touches widgets. It wakes the event loop, which takes the lines and runs
// them on the interface thread.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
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

    /// Listens at `path` (mode 0600). A stale socket left by a dead process is replaced; any other
    /// existing file is an error. `waker` is called from the I/O thread whenever lines arrive.
    static vorn::Result<std::unique_ptr<AutomationServer>> listen(const std::filesystem::path& path, Waker waker);

    ~AutomationServer();
    AutomationServer(const AutomationServer&) = delete;
    AutomationServer& operator=(const AutomationServer&) = delete;

    /// The lines received since the last call, in arrival order.
    std::vector<AutomationRequest> take_requests();

    /// Queues `line` (a newline is appended) for `client`; dropped when the client is gone.
    void send(std::uint64_t client, std::string line);

    /// Number of connected clients.
    std::size_t client_count() const;

private:
    struct State;
    explicit AutomationServer(std::unique_ptr<State> state);
    std::unique_ptr<State> m_state;
};

} // namespace vorn_ui::detail
