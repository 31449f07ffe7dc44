#include "log_writer.h"

#include <fcntl.h>

#include <fmt/format.h>
#include <vorn_base/thread_name.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace vorn_ui::persist::detail {

namespace {

// The wait between failed attempts while not stopping; once stopping, the wait returns at once.
constexpr auto retry_delay = std::chrono::milliseconds(500);
// Only failures after stopping use these up. Example: after the third failed attempt the records
// still queued are reported lost.
constexpr int attempts_when_stopping = 3;

} // namespace

// `size` is the log's length at the end of its last whole record; a failed group is cut back to
// it.
LogWriter::LogWriter(vorn::UniqueFd fd, std::uint64_t size, std::function<void(std::string)> warn)
    : m_fd(std::move(fd))
    , m_warn(std::move(warn))
    , m_size(size)
{
    m_thread = std::thread([this] { run(); });
}

LogWriter::~LogWriter()
{
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_work.notify_all();
    // `run` returns only once the queue is written or the stopping attempts run out.
    m_thread.join();
}

void LogWriter::append(std::string record)
{
    {
        const std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(record));
        // Counts records, not bytes; tasks and `flush` compare against it and `m_durable`.
        ++m_appended;
    }
    m_work.notify_one();
}

void LogWriter::after_records(std::function<void()> task)
{
    {
        const std::lock_guard lock(m_mutex);
        // The task runs once every record appended before this call is durable. Example: with 5
        // appended it waits for `m_durable >= 5`, and it is due at once if those are durable
        // already.
        m_tasks.push_back(Task {m_appended, std::move(task)});
        ++m_tasks_queued;
    }
    m_work.notify_one();
}

doc::Result<void> LogWriter::flush()
{
    std::unique_lock lock(m_mutex);
    // Taken at the call, so records appended later are not waited for.
    const std::uint64_t target = m_appended;
    const std::uint64_t tasks_target = m_tasks_queued;
    const std::uint64_t failures_before = m_failures;
    const auto done = [&] { return m_durable >= target && m_tasks_done >= tasks_target; };
    // Also returns on any failure recorded after the call began; the records then stay queued and
    // are retried.
    m_progress.wait(lock, [&] { return done() || m_failures != failures_before; });
    if (done()) {
        return {};
    }
    return vorn::fail(m_last_error);
}

void LogWriter::run_due_tasks(std::unique_lock<std::mutex>& lock)
{
    // Tasks are due in queue order because `after` never decreases.
    while (!m_tasks.empty() && m_tasks.front().after <= m_durable) {
        Task task = std::move(m_tasks.front());
        m_tasks.erase(m_tasks.begin());
        // Run unlocked, so a task may call `append` or `after_records` itself.
        lock.unlock();
        task.run();
        lock.lock();
        ++m_tasks_done;
        m_progress.notify_all();
    }
}

std::uint64_t LogWriter::records_written() const
{
    const std::lock_guard lock(m_mutex);
    return m_durable;
}

bool LogWriter::write_group(const std::string& bytes, std::string& error)
{
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Loops on short writes and EINTR; a zero-byte write counts as a failure.
        const ssize_t wrote = ::write(m_fd.get(), bytes.data() + done, bytes.size() - done);
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            error = fmt::format("writing the workspace log failed: {}", std::strerror(errno));
            return false;
        }
        done += static_cast<std::size_t>(wrote);
    }
    if (::fdatasync(m_fd.get()) != 0) {
        error = fmt::format("syncing the workspace log failed: {}", std::strerror(errno));
        return false;
    }
    return true;
}

void LogWriter::run()
{
    vorn::name_this_thread("vorn-doc-log");
    std::unique_lock lock(m_mutex);
    int attempts_left = attempts_when_stopping;
    while (true) {
        m_work.wait(lock, [this] {
            return m_stopping || !m_queue.empty() || (!m_tasks.empty() && m_tasks.front().after <= m_durable);
        });
        run_due_tasks(lock);
        // Stopping ends the loop only with an empty queue, so records appended before destruction
        // are written first.
        if (m_queue.empty()) {
            if (m_stopping) {
                return;
            }
            continue;
        }
        // The whole queue becomes one group: one write and one fdatasync for all of it.
        std::vector<std::string> group = std::move(m_queue);
        m_queue.clear();
        lock.unlock();

        std::string bytes;
        for (const std::string& record : group) {
            bytes += record;
        }
        std::string error;
        const bool written = write_group(bytes, error);
        if (!written) {
            // Cut back whatever part of the group reached the file, so the retry appends whole records
            // right after the last durable one.
            if (::ftruncate(m_fd.get(), static_cast<off_t>(m_size)) != 0) {
                error += fmt::format("; cutting the log back failed: {}", std::strerror(errno));
            }
        }

        lock.lock();
        if (written) {
            // Moves the cut-back point past this group.
            m_size += bytes.size();
            m_durable += group.size();
            m_progress.notify_all();
            run_due_tasks(lock);
            continue;
        }
        // Keep the group at the front: commits after it must stay after it in the log.
        group.insert(
            group.end(), std::make_move_iterator(m_queue.begin()), std::make_move_iterator(m_queue.end()));
        m_queue = std::move(group);
        // Warns only when the message changes, so the same failure is not reported on every retry.
        const bool new_error = error != m_last_error;
        m_last_error = error;
        if (new_error) {
            // Reported before a waiting flush learns of the failure, so its caller finds the warning.
            lock.unlock();
            m_warn(error + "; the changes are kept in memory and retried");
            lock.lock();
        }
        // Wakes `flush` calls that began before this failure.
        ++m_failures;
        m_progress.notify_all();
        if (m_stopping) {
            if (--attempts_left <= 0) {
                const std::size_t lost = m_queue.size();
                lock.unlock();
                m_warn(fmt::format(
                    "{} committed changes could not be written to the workspace log: {}", lost, error));
                return;
            }
        }
        m_work.wait_for(lock, retry_delay, [this] { return m_stopping; });
    }
}

} // namespace vorn_ui::persist::detail
