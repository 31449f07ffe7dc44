#pragma once

// The reader thread: follows what other processes append to the workspace folder.
//
// It owns the folder's inotify watch and the LogSet, and is the only thread that touches them. When
// the folder reports a write by another process (every second without a watch), or when the owner of
// the document asks, it reads the logs' new records, checks and decodes them, and queues the decoded
// batch; `ready_fd` then becomes readable. The thread that owns the document takes the batches with
// `take_ready` and applies them, so a large or damaged log never stalls it. It is a thread of its own,
// not the log writer's: a pass over a large log must not hold back making the own changes durable,
// and a slow fsync must not hold back what others wrote.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "log_set.h"
#include <vorn_base/unique_fd.h>

namespace vorn_ui::persist::detail {

class LogReader {
public:
    /// Takes over `logs` and the folder's inotify descriptor `watch` (invalid: no watch, the folder is
    /// looked at every second) and starts the thread. Changes to `own_log_name` do not start a pass.
    LogReader(std::unique_ptr<LogSet> logs, vorn::UniqueFd watch, std::string own_log_name);
    /// Stops the thread once its current pass ends; batches not taken are dropped.
    ~LogReader();
    LogReader(const LogReader&) = delete;
    LogReader& operator=(const LogReader&) = delete;

    /// A non-blocking descriptor that is readable exactly while decoded batches wait to be taken;
    /// -1 when it could not be made (then the owner has to poll `take_ready`).
    int ready_fd() const { return m_ready.get(); }

    /// Asks for a pass that starts after this call, telling the reader which dependencies the
    /// document still waits for; returns the pass's number for `wait_for`.
    std::uint64_t request(std::vector<doc::ChangeRef> missing);
    /// True while a requested pass has not ended.
    bool pass_pending() const;
    /// Waits until pass `pass` (from `request`) has ended and its batch, if any, is queued.
    void wait_for(std::uint64_t pass);

    /// The batches decoded so far, oldest first, and empties the queue (`ready_fd` stops being
    /// readable). Never waits for a pass.
    std::vector<LogSet::Decoded> take_ready();

    /// Runs `hook` on the reader thread before every pass (tests use it to hold the reader up).
    void set_pass_hook(std::function<void()> hook);

private:
    void run();
    // True when the watch reported something other than a write to the own log.
    bool drain_watch();
    void pass(const std::vector<doc::ChangeRef>& missing, std::uint64_t serves);

    std::unique_ptr<LogSet> m_logs;
    vorn::UniqueFd m_watch;
    std::string m_own_log_name;
    vorn::UniqueFd m_ready;
    vorn::UniqueFd m_kick;

    mutable std::mutex m_mutex;
    std::condition_variable m_passed;
    std::vector<LogSet::Decoded> m_batches;
    std::vector<doc::ChangeRef> m_missing;
    std::uint64_t m_requested = 0;
    std::uint64_t m_done = 0;
    // The offsets of the last batch queued.
    std::map<doc::ActorId, std::uint64_t> m_last_offsets;
    bool m_stopping = false;
    std::function<void()> m_hook;

    std::thread m_thread;
};

} // namespace vorn_ui::persist::detail
