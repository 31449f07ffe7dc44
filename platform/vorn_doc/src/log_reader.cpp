/*
 * The reader thread's loop and how it hands work to the thread that owns the document. `run`
 * sleeps on the kick eventfd and the folder watch (or wakes every second without a watch), then
 * calls `pass`, which reads the LogSet outside the mutex and, under it, queues the batch and makes
 * `m_ready` readable. `request` bumps `m_requested` and kicks the thread. A pass raises `m_done`
 * to the request number it served and wakes `wait_for`. `take_ready` hands over the queue and
 * drains `m_ready`.
 */
#include "log_reader.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <vorn_base/thread_name.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace vorn_ui::persist::detail {

namespace {

// Without a folder watch, how often the reader looks for appended records.
constexpr int unwatched_poll_ms = 1000;

// Adds one to the eventfd's counter so a poll on it sees POLLIN; the write's result is not
// checked.
void notify_fd(int fd)
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(fd, &one, sizeof one);
}

// Without EFD_SEMAPHORE, one read returns the whole counter and resets it to zero, so any number
// of notifications is cleared at once.
void drain_fd(int fd)
{
    std::uint64_t count = 0;
    [[maybe_unused]] const auto got = ::read(fd, &count, sizeof count);
}

} // namespace

LogReader::LogReader(std::unique_ptr<LogSet> logs, vorn::UniqueFd watch, std::string own_log_name)
    : m_logs(std::move(logs))
    , m_watch(std::move(watch))
    , m_own_log_name(std::move(own_log_name))
    , m_ready(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
    , m_kick(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    // Started in the body, so the mutex and both eventfds exist before `run` uses them.
    m_thread = std::thread([this] { run(); });
}

LogReader::~LogReader()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    // Wakes a poll that would otherwise wait for a folder event. Without a kick descriptor the
    // poll times out every second, so `m_stopping` is still seen.
    if (m_kick) {
        notify_fd(m_kick.get());
    }
    m_thread.join();
}

std::uint64_t LogReader::request(std::vector<doc::ChangeRef> missing)
{
    std::uint64_t pass = 0;
    {
        const std::lock_guard lock(m_mutex);
        m_missing = std::move(missing);
        // A newer list replaces the older one, and a pass serves the latest number. Example:
        // requests 1 and 2 arrive before the thread wakes; one pass serves 2, and both
        // `wait_for(1)` and `wait_for(2)` return.
        pass = ++m_requested;
    }
    if (m_kick) {
        notify_fd(m_kick.get());
    }
    return pass;
}

bool LogReader::pass_pending() const
{
    const std::lock_guard lock(m_mutex);
    return m_done < m_requested;
}

void LogReader::wait_for(std::uint64_t pass)
{
    std::unique_lock lock(m_mutex);
    // Pass numbers only grow, so reaching a later pass also covers this one.
    m_passed.wait(lock, [&] { return m_done >= pass || m_stopping; });
}

std::vector<LogSet::Decoded> LogReader::take_ready()
{
    const std::lock_guard lock(m_mutex);
    std::vector<LogSet::Decoded> out = std::move(m_batches);
    m_batches.clear();
    // Drained while the mutex is held, as is the notify in `pass`. Otherwise a batch could be
    // queued between the move and the drain and leave the descriptor unreadable.
    if (m_ready) {
        drain_fd(m_ready.get());
    }
    return out;
}

void LogReader::set_pass_hook(std::function<void()> hook)
{
    const std::lock_guard lock(m_mutex);
    m_hook = std::move(hook);
}

bool LogReader::drain_watch()
{
    bool relevant = false;
    alignas(inotify_event) std::array<char, 4096> buffer {};
    while (true) {
        // Keeps reading chunks until a read returns nothing or fails, noting whether any event
        // matters.
        const ssize_t got = ::read(m_watch.get(), buffer.data(), buffer.size());
        if (got <= 0) {
            return relevant;
        }
        std::size_t at = 0;
        while (at + sizeof(inotify_event) <= static_cast<std::size_t>(got)) {
            inotify_event event {};
            // Copied out of the byte buffer; `len` counts the name and its NUL padding, which is
            // how the next event is found.
            std::memcpy(&event, buffer.data() + at, sizeof(event));
            const char* name = buffer.data() + at + sizeof(inotify_event);
            const bool own = event.len > 0 && m_own_log_name == name;
            // An overflow means events were lost, and an event without a name does not come from a
            // file. Both call for a pass.
            if ((event.mask & IN_Q_OVERFLOW) != 0 || !own) {
                relevant = true;
            }
            at += sizeof(inotify_event) + event.len;
        }
    }
}

void LogReader::pass(const std::vector<doc::ChangeRef>& missing, std::uint64_t serves)
{
    // The hook is copied and run outside the mutex, so a hook that blocks does not hold up
    // `request` or `take_ready`.
    std::function<void()> hook;
    {
        const std::lock_guard lock(m_mutex);
        hook = m_hook;
    }
    if (hook) {
        hook();
    }
    // No lock is taken, since only this thread touches `m_logs`.
    LogSet::Decoded decoded = m_logs->read_new_records(missing);
    {
        const std::lock_guard lock(m_mutex);
        // A pass that only found a new log or read a header still moves the offsets, which the next
        // snapshot records, so it is queued too; one that found nothing at all is not.
        if (!decoded.empty() || decoded.offsets != m_last_offsets) {
            m_last_offsets = decoded.offsets;
            m_batches.push_back(std::move(decoded));
            if (m_ready) {
                notify_fd(m_ready.get());
            }
        }
        // A folder-triggered pass serves `m_done` itself, so `max` never lowers it.
        m_done = std::max(m_done, serves);
    }
    m_passed.notify_all();
}

void LogReader::run()
{
    vorn::name_this_thread("vorn-doc-read");
    while (true) {
        std::vector<doc::ChangeRef> missing;
        std::uint64_t serves = 0;
        bool requested = false;
        {
            const std::lock_guard lock(m_mutex);
            if (m_stopping) {
                return;
            }
            // A pending request is served at once, without waiting on the descriptors.
            if (m_done < m_requested) {
                requested = true;
                serves = m_requested;
                missing = m_missing;
            }
        }
        if (!requested) {
            std::array<pollfd, 2> fds {pollfd {m_kick.get(), POLLIN, 0}, pollfd {m_watch.get(), POLLIN, 0}};
            const nfds_t count = m_watch ? 2 : 1;
            // It blocks indefinitely only when both the kick and the watch exist. Otherwise it
            // wakes every second.
            const int ready = ::poll(fds.data(), count, m_watch && m_kick ? -1 : unwatched_poll_ms);
            if (ready < 0 && errno != EINTR) {
                // Nothing to wait on any more: fall back to looking every so often.
                ::usleep(unwatched_poll_ms * 1000);
            }
            if ((fds[0].revents & POLLIN) != 0) {
                drain_fd(m_kick.get());
            }
            // Without a watch, a timeout (`ready == 0`) counts as a change, so the logs are read
            // every second.
            bool folder_changed = ready == 0 && !m_watch;
            if (m_watch && (fds[1].revents & POLLIN) != 0) {
                folder_changed = drain_watch();
            }
            const std::lock_guard lock(m_mutex);
            if (m_stopping) {
                return;
            }
            // Checked again under the lock, so a request that arrived during the poll is served by
            // this pass.
            if (m_done < m_requested) {
                serves = m_requested;
                missing = m_missing;
            } else if (!folder_changed) {
                continue;
            } else {
                // A write by another process: the dependencies are asked about by the owner's requests.
                serves = m_done;
            }
        }
        pass(missing, serves);
    }
}

} // namespace vorn_ui::persist::detail
