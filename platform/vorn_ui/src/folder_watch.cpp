/*
 * A background thread sleeps until the watch descriptor becomes readable, wakes the event loop
 * once, then waits on the condition variable until acknowledge() clears m_waiting_for_ack. The
 * destructor sets m_stopping to end that wait and writes to an eventfd to end the poll.
 */
#include "folder_watch.h"

#include <cerrno>
#include <cstdint>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <vorn_base/thread_name.h>

namespace vorn_ui::detail {

FolderWatchPump::FolderWatchPump(int watch_fd, Waker waker)
    : m_watch_fd(watch_fd)
    , m_waker(std::move(waker))
{
    // No thread starts when the descriptor is negative or the eventfd cannot be made, and then the
    // destructor has nothing to join.
    if (m_watch_fd < 0) {
        return;
    }
    m_stop_fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_stop_fd < 0) {
        return;
    }
    m_thread = std::thread([this] { run(); });
}

FolderWatchPump::~FolderWatchPump()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    // The eventfd write makes poll return if the thread is blocked there rather than on the
    // condition variable.
    if (m_stop_fd >= 0) {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(m_stop_fd, &one, sizeof one);
    }
    if (m_thread.joinable()) {
        m_thread.join();
    }
    if (m_stop_fd >= 0) {
        ::close(m_stop_fd);
    }
}

void FolderWatchPump::acknowledge()
{
    {
        std::lock_guard lock(m_mutex);
        m_waiting_for_ack = false;
    }
    m_changed.notify_all();
}

void FolderWatchPump::run()
{
    vorn::name_this_thread("vorn-doc-watch");
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            // Waits until the loop has acknowledged the previous wake, so each change produces one
            // wake.
            m_changed.wait(lock, [this] { return m_stopping || !m_waiting_for_ack; });
            if (m_stopping) {
                return;
            }
        }
        pollfd fds[2] = {{m_watch_fd, POLLIN, 0}, {m_stop_fd, POLLIN, 0}};
        if (::poll(fds, 2, -1) < 0) {
            // Interrupted by a signal: poll again.
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // A stop request or a broken watch descriptor ends the thread, and no further wakes are
        // sent.
        if (fds[1].revents != 0) {
            return;
        }
        if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) {
            return;
        }
        if ((fds[0].revents & POLLIN) != 0) {
            {
                std::lock_guard lock(m_mutex);
                // Set before waking, so the acknowledge that this wake leads to comes after it and
                // clears it.
                m_waiting_for_ack = true;
            }
            m_waker.wake();
        }
    }
}

} // namespace vorn_ui::detail
