#pragma once

// The database worker: one thread per session that owns the single live connection and serves
// requests strictly in arrival order, answering each with exactly one reply (Shutdown excepted).
// Requests and replies travel over two channels; the only other shared state is the cancel slot,
// through which the interface thread stops the statement that is running, and the exit signal the
// handle waits on when it is dropped. An exception thrown while a request is served (out of memory, a
// formatting fault, anything an engine lets through) never leaves the worker: it becomes that
// request's error reply, and the next request is served as usual.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "model/schema_catalog.h"
#include "base/channel.h"
#include "model/connection_record.h"
#include "engines/engine.h"
#include "model/result.h"
#include "base/result_type.h"
#include "base/uuid.h"

namespace db_client {

/// What the session asks of the worker.
namespace worker_request {

/// Opens a connection, replacing the current one (whatever the outcome). Answered by Connected or
/// ConnectFailed. The settings carry the password for this one connect: the worker wipes it as soon
/// as the engine has opened the connection (or failed to).
struct Open {
    ConnectionRecord settings;
};

/// Runs one statement on the live connection. Answered by QueryFinished.
struct Run {
    std::string sql;
    Uuid connection_id;
    std::uint64_t query_id = 0;
};

/// Reads one page of a table. Answered by Rows.
struct Browse {
    std::string schema;
    std::string table;
    Uuid connection_id;
    std::uint64_t limit = 0;
    std::uint64_t offset = 0;
};

/// Ends the worker; never answered.
struct Shutdown { };

/// Closes the live connection when it is this connection's (the connection was removed); any other
/// live connection stays open. Answered by Closed.
struct Close {
    Uuid connection_id;
};

} // namespace worker_request

using WorkerRequest = std::variant<worker_request::Open, worker_request::Run, worker_request::Browse,
    worker_request::Shutdown, worker_request::Close>;

/// What the worker answers, one reply per request.
namespace worker_reply {

/// The connection opened; the catalog is empty when it could not be loaded.
struct Connected {
    std::string label;
    SchemaCatalog catalog;
    Uuid connection_id;
};

/// The connection did not open; the worker holds no connection any more. The reason tells a server
/// that wanted a password, or refused the one sent, from every other failure.
struct ConnectFailed {
    std::string label;
    std::string message;
    Uuid connection_id;
    ConnectFailureReason reason = ConnectFailureReason::Other;
};

/// A statement ended. The catalog is present only after a statement without a result set whose
/// catalog reload succeeded.
struct QueryFinished {
    Result<QueryResult> outcome;
    std::optional<SchemaCatalog> catalog;
    Uuid connection_id;
    std::uint64_t query_id = 0;
};

/// A page of table rows, or the error that stopped reading it.
struct Rows {
    Result<QueryResult> outcome;
    std::string schema;
    std::string table;
    Uuid connection_id;
    std::uint64_t offset = 0;
};

/// The answer to Close: whether the live connection was this connection's and is now closed.
struct Closed {
    Uuid connection_id;
    bool was_open = false;
};

} // namespace worker_reply

using WorkerReply = std::variant<worker_reply::Connected, worker_reply::ConnectFailed,
    worker_reply::QueryFinished, worker_reply::Rows, worker_reply::Closed>;

/// Opens a live connection for a record. The worker calls it for every Open; a failure becomes
/// ConnectFailed with its message and reason (an opener that only has a message gives reason Other).
using EngineOpener = std::function<OpenOutcome(const ConnectionRecord&)>;

/// True when an editor text is a query whose rest may be stopped on the server once its result is full
/// (LiveConnection::run_read_statement): the destructive-statement guard lets it run at once on
/// `engine`, and its first word is SELECT, TABLE, VALUES or SHOW. Anything else, such as a CALL or
/// EXECUTE that the guard cannot see into and that may change data, is read to its end.
bool may_stop_past_limit(std::string_view sql, EngineKind engine);

/// How long dropping a worker handle waits for the worker to end after cancelling its statement.
/// A worker still busy after that (a server that does not answer the cancellation) is left to end on
/// its own, so closing the window never hangs.
inline constexpr std::chrono::milliseconds worker_shutdown_wait {3000};

/// Where the worker publishes the cancel handle of the statement it is running, and where the
/// interface thread takes it from. The lock is held only for a few instructions.
class CancelSlot {
public:
    /// Interface thread, as a statement is sent: it waits in the worker's queue until `arm` or `forget`,
    /// and a cancellation that arrives meanwhile is kept for it.
    void queue(const Uuid& connection_id, std::uint64_t query_id);

    /// What `arm` found.
    enum class Armed { armed, closed, cancelled_before_start };

    /// Worker, before a statement: stores its handle and identity, dropping whatever was there, and
    /// returns armed. Returns closed, storing nothing, when the slot is closed, and
    /// cancelled_before_start, storing nothing, when the statement was cancelled while it waited in the
    /// queue: in both cases the statement must not start.
    Armed arm(std::shared_ptr<CancelHandle> handle, const Uuid& connection_id, std::uint64_t query_id);

    /// Worker, for a statement it answers without running (no connection, refused text): it no
    /// longer waits, and a cancellation kept for it is dropped.
    void forget(const Uuid& connection_id, std::uint64_t query_id);

    /// Worker, after the statement: empties the slot when it still holds this statement. Returns
    /// false when the statement's handle was taken out (a cancellation was fired for it).
    bool disarm(const Uuid& connection_id, std::uint64_t query_id);

    /// Interface thread, when the worker is being dropped: closes the slot for good and fires the
    /// handle it holds, whatever statement it belongs to. Returns at once (see cancel).
    void close();

    /// True once close was called: the worker then takes no further request.
    bool closed() const;

    /// Interface thread: when the slot holds the statement with this identity, takes its handle out
    /// and fires it, and returns true; when that statement still waits in the worker's queue, keeps
    /// the cancellation so that it never starts, and returns true; otherwise returns false and fires
    /// nothing. The handle is fired
    /// before the lock is released, so the worker cannot have moved on to another statement when
    /// the cancellation lands; CancelHandle::fire returns at once by contract.
    bool cancel(const Uuid& connection_id, std::uint64_t query_id);

private:
    struct Slot {
        std::shared_ptr<CancelHandle> handle;
        Uuid connection_id;
        std::uint64_t query_id = 0;
    };

    struct Queued {
        Uuid connection_id;
        std::uint64_t query_id = 0;
        bool cancelled = false;
    };

    mutable std::mutex m_mutex;
    std::optional<Slot> m_armed;
    // Statements sent and not yet started, oldest first.
    std::deque<Queued> m_queued;
    bool m_closed = false;
};

struct WorkerExit;

/// The session's side of the worker: sends requests, collects replies, fires cancellations.
/// Move-only. Dropping it cancels the running statement, drops the requests still queued, and waits
/// at most worker_shutdown_wait for the worker thread to end; a worker that takes longer is detached
/// and ends on its own, holding only state it shares ownership of.
class WorkerHandle {
public:
    /// Starts the worker thread "db-worker", which opens connections through `opener`. Fails with
    /// "spawn db worker thread: " and the system error when the thread cannot be started.
    static Result<WorkerHandle> spawn(EngineOpener opener = connect_database);

    WorkerHandle(WorkerHandle&& other) noexcept;
    WorkerHandle& operator=(WorkerHandle&& other) noexcept;
    WorkerHandle(const WorkerHandle&) = delete;
    WorkerHandle& operator=(const WorkerHandle&) = delete;
    ~WorkerHandle();

    /// Hands a request to the worker and counts it as pending. A request the ended worker cannot take
    /// any more is dropped and not counted.
    void send(WorkerRequest request);

    /// Every reply already waiting, in arrival order, without blocking.
    std::vector<WorkerReply> poll();

    /// Waits for the reply to every pending request. Returns early with what arrived when the worker
    /// has ended; nothing is pending afterwards.
    std::vector<WorkerReply> wait_all();

    /// Stops the running statement when it is the one with this identity. True when a cancellation
    /// was fired; the statement's own reply still arrives (normally with the engine's error).
    bool cancel(const Uuid& connection_id, std::uint64_t query_id);

    /// Requests sent and not yet answered.
    std::uint64_t pending() const { return m_pending; }

private:
    WorkerHandle(Sender<WorkerRequest> requests, Receiver<WorkerReply> replies,
        std::shared_ptr<CancelSlot> cancel_slot, std::shared_ptr<WorkerExit> exit, std::thread thread);

    void shut_down() noexcept;

    Sender<WorkerRequest> m_requests;
    Receiver<WorkerReply> m_replies;
    std::shared_ptr<CancelSlot> m_cancel_slot;
    std::shared_ptr<WorkerExit> m_exit;
    std::thread m_thread;
    std::uint64_t m_pending = 0;
};

} // namespace db_client
