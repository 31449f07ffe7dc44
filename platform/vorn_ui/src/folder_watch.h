#pragma once

// Turns the workspace document's folder watch into wake-ups of the event loop: a thread waits for
// the watch descriptor to become readable, wakes the loop once, and waits for the loop to refresh the
// document (which drains the descriptor) before it looks again.

#include <condition_variable>
#include <mutex>
#include <thread>

#include "event_loop.h"

namespace vorn_ui::detail {

class FolderWatchPump final : public DocumentWatch {
public:
    /// Watches `watch_fd` (not owned); does nothing when it is negative.
    FolderWatchPump(int watch_fd, Waker waker);
    ~FolderWatchPump() override;
    FolderWatchPump(const FolderWatchPump&) = delete;
    FolderWatchPump& operator=(const FolderWatchPump&) = delete;

    void acknowledge() override;

private:
    void run();

    int m_watch_fd;
    int m_stop_fd = -1;
    Waker m_waker;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_waiting_for_ack = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace vorn_ui::detail
