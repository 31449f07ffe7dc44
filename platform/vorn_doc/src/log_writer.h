#pragma once

// The persistence thread: appends framed records to this process's own log and fsyncs them.
//
// `append` only queues, so the caller (the interface thread, at a commit) never waits for the disk.
// The thread takes everything queued since its last write as one group: one write, one fdatasync.
// A failed write is cut back to the last durable size and retried, and the failure is reported.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <vorn_base/unique_fd.h>
#include "vorn_doc/doc.h"

namespace vorn_ui::persist::detail {

class LogWriter {
public:
    /// Takes over `fd` (the locked log, `size` bytes long, all durable) and starts the thread.
    /// `warn` is called on the persistence thread.
    LogWriter(vorn::UniqueFd fd, std::uint64_t size, std::function<void(std::string)> warn);
    /// Writes what is queued (retrying a failing write a few times) and stops the thread.
    ~LogWriter();
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;

    /// Queues one framed record.
    void append(std::string record);
    /// Queues `task` to run on the persistence thread once every record queued before it is durable
    /// (a snapshot that names the log's size). Tasks run in order; a task still waiting when the writer
    /// stops after failing writes is dropped.
    void after_records(std::function<void()> task);
    /// Waits until every record queued so far is durable and every task queued so far has run; fails
    /// with the write error when a write failed after the call began.
    doc::Result<void> flush();
    /// Records made durable so far.
    std::uint64_t records_written() const;
    /// The log's descriptor (for the owner's lock); valid for the writer's life.
    int fd() const { return m_fd.get(); }

private:
    void run();
    bool write_group(const std::string& bytes, std::string& error);
    // Runs the queued tasks whose records are durable; `lock` holds m_mutex and is released meanwhile.
    void run_due_tasks(std::unique_lock<std::mutex>& lock);

    vorn::UniqueFd m_fd;
    std::function<void(std::string)> m_warn;

    mutable std::mutex m_mutex;
    std::condition_variable m_work;
    std::condition_variable m_progress;
    std::vector<std::string> m_queue;
    struct Task {
        std::uint64_t after = 0;
        std::function<void()> run;
    };
    std::vector<Task> m_tasks;
    std::uint64_t m_tasks_queued = 0;
    std::uint64_t m_tasks_done = 0;
    std::uint64_t m_appended = 0;
    std::uint64_t m_durable = 0;
    std::uint64_t m_size = 0;
    std::uint64_t m_failures = 0;
    std::string m_last_error;
    bool m_stopping = false;

    std::thread m_thread;
};

} // namespace vorn_ui::persist::detail
