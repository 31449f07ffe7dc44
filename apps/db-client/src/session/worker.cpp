#include "session/worker.h"

#include <condition_variable>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

#include <fmt/format.h>

#include <vorn_base/thread_name.h>

#include "base/secret.h"
#include "session/statement_guard.h"

namespace db_client {

namespace {

using namespace worker_request;
using namespace worker_reply;

// The status a statement containing a NUL character ends with; it never reaches the engine.
constexpr std::string_view STATEMENT_WITH_NUL = "The statement contains a NUL character and was not run.";
// The error of a statement cancelled while it waited behind another; the session shows no error for it.
constexpr std::string_view CANCELLED_BEFORE_START = "The statement was cancelled before it started";

// The reason an exception gives, in words for the status line. Called only inside a catch block.
std::string exception_reason()
{
    try {
        throw;
    } catch (const std::bad_alloc&) {
        return "out of memory";
    } catch (const std::exception& error) {
        return fmt::format("internal error ({})", error.what());
    } catch (...) {
        return "internal error";
    }
}

// The first run of ASCII letters of a text, upper-cased; empty when it has none.
std::string first_word(std::string_view text)
{
    const auto is_letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    std::string word;
    for (const char c : text) {
        if (is_letter(c)) {
            word.push_back(c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c);
        } else if (!word.empty()) {
            break;
        }
    }
    return word;
}

// A statement's cancel handle in the slot for as long as the statement runs. Taking it out again waits
// for a cancellation that was fired for it, so that a late cancellation can never stop whatever runs
// next on the connection. Released on every path out of the statement, an exception included.
class ArmedStatement {
public:
    ArmedStatement(CancelSlot& slot, std::shared_ptr<CancelHandle> handle, const Uuid& connection_id,
        std::uint64_t query_id)
        : m_slot(slot)
        , m_handle(std::move(handle))
        , m_connection_id(connection_id)
        , m_query_id(query_id)
        , m_outcome(m_slot.arm(m_handle, m_connection_id, m_query_id))
        , m_armed(m_outcome == CancelSlot::Armed::armed)
    { }
    ArmedStatement(const ArmedStatement&) = delete;
    ArmedStatement& operator=(const ArmedStatement&) = delete;
    ~ArmedStatement() { release(); }

    // False when the statement must not start: the worker is being dropped, or the statement was
    // cancelled while it waited in the queue (see outcome).
    bool armed() const { return m_armed; }
    CancelSlot::Armed outcome() const { return m_outcome; }

    void release() noexcept
    {
        if (!m_armed) {
            return;
        }
        m_armed = false;
        if (!m_slot.disarm(m_connection_id, m_query_id)) {
            // The handle was taken and fired. Let the cancellation arrive before anything else runs on
            // this connection, so it can only ever hit the statement it was meant for.
            m_handle->wait_until_delivered();
        }
        m_handle.reset();
    }

private:
    CancelSlot& m_slot;
    std::shared_ptr<CancelHandle> m_handle;
    Uuid m_connection_id;
    std::uint64_t m_query_id = 0;
    CancelSlot::Armed m_outcome;
    bool m_armed = false;
};

// The worker thread's state: the live connection, if any, and its ends of the channels.
class Worker {
public:
    Worker(Receiver<WorkerRequest> requests, Sender<WorkerReply> replies, std::shared_ptr<CancelSlot> slot,
        EngineOpener opener)
        : m_replies(std::move(replies))
        , m_requests(std::move(requests))
        , m_cancel_slot(std::move(slot))
        , m_opener(std::move(opener))
    { }

    // Serves requests until Shutdown, until every request sender is gone, until the cancel slot is
    // closed (the handle is being dropped; queued requests are not served any more), or until a reply
    // cannot be delivered. The live connection closes when the worker is destroyed.
    void run() noexcept;

private:
    // Answers one request. Whatever it throws becomes the request's own error reply; the handlers
    // leave the request's fields intact until they have their answer, so the error reply can name
    // them. Empty only when not even the error reply can be built (memory is exhausted): the worker
    // then ends, and the session sees its replies end.
    template <typename Request>
    std::optional<WorkerReply> serve(Request& request) noexcept
    {
        try {
            try {
                return handle(request);
            } catch (...) {
                return failed(request, exception_reason());
            }
        } catch (...) {
            return std::nullopt;
        }
    }

    std::optional<WorkerRequest> recv() noexcept
    {
        try {
            return m_requests.recv();
        } catch (...) {
            return std::nullopt;
        }
    }

    bool deliver(WorkerReply&& reply) noexcept
    {
        try {
            return m_replies.send(std::move(reply));
        } catch (...) {
            return false;
        }
    }

    WorkerReply handle(Open& open)
    {
        OpenOutcome opened = m_opener(open.settings);
        // The password was needed for this connect only; the client library keeps its own copy.
        wipe_text(open.settings.password);
        if (!opened) {
            drop_connection();
            return ConnectFailed {std::move(open.settings.name), std::move(opened.error().message),
                open.settings.id, opened.error().reason};
        }
        SchemaCatalog catalog = (*opened)->load_catalog().value_or(SchemaCatalog {});
        // The previous connection stays open until the new one is ready, then closes here.
        m_connection = std::move(*opened);
        m_connection_id = open.settings.id;
        return Connected {std::move(open.settings.name), std::move(catalog), open.settings.id};
    }

    WorkerReply handle(Close& close)
    {
        const bool was_open = m_connection != nullptr && m_connection_id == close.connection_id;
        if (was_open) {
            drop_connection();
        }
        return Closed {close.connection_id, was_open};
    }

    void drop_connection()
    {
        m_connection.reset();
        m_connection_id = Uuid();
    }

    WorkerReply handle(Run& run)
    {
        if (!m_connection) {
            m_cancel_slot->forget(run.connection_id, run.query_id);
            return QueryFinished {fail("No live connection"), std::nullopt, run.connection_id, run.query_id};
        }
        // PostgreSQL's library takes the text as a C string and would run only the part before a NUL
        // (DELETE FROM t<NUL> WHERE id = 5 deleting every row); no engine gets such a text, so what runs
        // is always what the editor shows.
        if (run.sql.find('\0') != std::string::npos) {
            m_cancel_slot->forget(run.connection_id, run.query_id);
            return QueryFinished {
                fail(std::string(STATEMENT_WITH_NUL)), std::nullopt, run.connection_id, run.query_id};
        }

        Result<QueryResult> outcome = fail("Database Client is closing; the statement was not run");
        {
            ArmedStatement statement(
                *m_cancel_slot, m_connection->cancel_handle(), run.connection_id, run.query_id);
            if (statement.armed()) {
                outcome = may_stop_past_limit(run.sql, m_connection->engine())
                    ? m_connection->run_read_statement(run.sql)
                    : m_connection->run_statement(run.sql);
            } else if (statement.outcome() == CancelSlot::Armed::cancelled_before_start) {
                outcome = fail(std::string(CANCELLED_BEFORE_START));
            }
        }

        std::optional<SchemaCatalog> catalog;
        if (outcome && !outcome->returned_rows) {
            // A statement without a result set may have changed the schema.
            if (Result<SchemaCatalog> reloaded = m_connection->load_catalog()) {
                catalog = std::move(*reloaded);
            }
        }
        return QueryFinished {std::move(outcome), std::move(catalog), run.connection_id, run.query_id};
    }

    WorkerReply handle(Browse& browse)
    {
        Result<QueryResult> outcome = fail("No live connection");
        if (m_connection) {
            // The table by its stored name, which differs from the shown one only when that had to be
            // repaired into valid UTF-8.
            outcome = m_connection->run_read_statement(browse_statement(m_connection->engine(), browse.schema,
                m_connection->stored_table_name(browse.table), browse.limit, browse.offset));
        }
        return Rows {std::move(outcome), std::move(browse.schema), std::move(browse.table),
            browse.connection_id, browse.offset};
    }

    // The error replies for a request whose handling threw. A failed open leaves no connection, as
    // ConnectFailed promises; a statement or page that failed keeps the connection it ran on.
    WorkerReply failed(Open& open, const std::string& reason)
    {
        wipe_text(open.settings.password);
        drop_connection();
        return ConnectFailed {
            open.settings.name, fmt::format("Could not connect: {}", reason), open.settings.id};
    }

    WorkerReply failed(const Close& close, const std::string&)
    {
        // Whatever went wrong, no connection is kept for a connection that was removed.
        drop_connection();
        return Closed {close.connection_id, false};
    }

    WorkerReply failed(const Run& run, const std::string& reason)
    {
        return QueryFinished {fail(fmt::format("The statement failed: {}", reason)), std::nullopt,
            run.connection_id, run.query_id};
    }

    WorkerReply failed(const Browse& browse, const std::string& reason)
    {
        return Rows {fail(fmt::format("Could not read the table's rows: {}", reason)), browse.schema,
            browse.table, browse.connection_id, browse.offset};
    }

    // Destroyed bottom-up: the connection closes first, and the request channel closes before the
    // reply channel, so once the session sees the replies end, no request can be taken any more.
    Sender<WorkerReply> m_replies;
    Receiver<WorkerRequest> m_requests;
    std::shared_ptr<CancelSlot> m_cancel_slot;
    EngineOpener m_opener;
    std::unique_ptr<LiveConnection> m_connection;
    // The connection the live one was opened for; nil while there is none.
    Uuid m_connection_id;
};

// Defined after the class, so that the member template it instantiates from inside a generic lambda
// is already defined there (clang otherwise reports it as used but never defined).
void Worker::run() noexcept
{
    while (std::optional<WorkerRequest> request = recv()) {
        if (m_cancel_slot->closed() || std::holds_alternative<Shutdown>(*request)) {
            return;
        }
        std::optional<WorkerReply> reply = std::visit(
            [this](auto& r) -> std::optional<WorkerReply> {
                using Request = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<Request, Shutdown>) {
                    return std::nullopt;
                } else {
                    return serve(r);
                }
            },
            *request);
        if (!reply || !deliver(std::move(*reply))) {
            return;
        }
    }
}

} // namespace

// Set by the worker thread as its very last step, after the worker and its connection are gone; the
// handle waits on it, with a bound, when it is dropped.
struct WorkerExit {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;

    void signal()
    {
        {
            std::lock_guard lock(mutex);
            done = true;
        }
        ended.notify_all();
    }

    bool wait_for(std::chrono::milliseconds bound)
    {
        std::unique_lock lock(mutex);
        return ended.wait_for(lock, bound, [this] { return done; });
    }
};

bool may_stop_past_limit(std::string_view sql, EngineKind engine)
{
    if (classify_statement(sql, engine) != GuardVerdict::Safe) {
        return false;
    }
    const std::string word = first_word(strip_quotes_and_comments(sql));
    return word == "SELECT" || word == "TABLE" || word == "VALUES" || word == "SHOW";
}

void CancelSlot::queue(const Uuid& connection_id, std::uint64_t query_id)
{
    std::lock_guard lock(m_mutex);
    if (!m_closed) {
        m_queued.push_back(Queued {connection_id, query_id, false});
    }
}

CancelSlot::Armed CancelSlot::arm(
    std::shared_ptr<CancelHandle> handle, const Uuid& connection_id, std::uint64_t query_id)
{
    std::optional<Slot> previous;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) {
            return Armed::closed;
        }
        bool cancelled = false;
        // The worker takes statements in the order they were sent; entries before this one belong to
        // statements that were dropped with their worker's queue and can no longer start.
        while (!m_queued.empty()) {
            const Queued front = m_queued.front();
            m_queued.pop_front();
            if (front.connection_id == connection_id && front.query_id == query_id) {
                cancelled = front.cancelled;
                break;
            }
        }
        if (cancelled) {
            return Armed::cancelled_before_start;
        }
        previous = std::exchange(m_armed, Slot {std::move(handle), connection_id, query_id});
    }
    // Whatever was left in the slot is released outside the lock.
    return Armed::armed;
}

void CancelSlot::forget(const Uuid& connection_id, std::uint64_t query_id)
{
    std::lock_guard lock(m_mutex);
    while (!m_queued.empty()) {
        const Queued front = m_queued.front();
        m_queued.pop_front();
        if (front.connection_id == connection_id && front.query_id == query_id) {
            return;
        }
    }
}

bool CancelSlot::disarm(const Uuid& connection_id, std::uint64_t query_id)
{
    std::optional<Slot> own;
    std::lock_guard lock(m_mutex);
    if (!m_armed || m_armed->connection_id != connection_id || m_armed->query_id != query_id) {
        return false;
    }
    own = std::exchange(m_armed, std::nullopt);
    return true;
}

void CancelSlot::close()
{
    std::shared_ptr<CancelHandle> handle;
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_queued.clear();
    if (!m_armed) {
        return;
    }
    handle = std::move(m_armed->handle);
    m_armed.reset();
    // Fired under the lock for the same reason as in cancel.
    handle->fire();
}

bool CancelSlot::closed() const
{
    std::lock_guard lock(m_mutex);
    return m_closed;
}

bool CancelSlot::cancel(const Uuid& connection_id, std::uint64_t query_id)
{
    std::shared_ptr<CancelHandle> handle;
    {
        std::lock_guard lock(m_mutex);
        if (!m_armed || m_armed->connection_id != connection_id || m_armed->query_id != query_id) {
            for (Queued& waiting : m_queued) {
                if (waiting.connection_id == connection_id && waiting.query_id == query_id) {
                    // Like a fired handle, a kept cancellation is asked for once.
                    return !std::exchange(waiting.cancelled, true);
                }
            }
            return false;
        }
        handle = std::move(m_armed->handle);
        m_armed.reset();
        // Fired under the lock on purpose: the worker's disarm waits for it, so the worker cannot
        // start its catalog reload or its next statement before the cancellation has landed.
        handle->fire();
    }
    return true;
}

Result<WorkerHandle> WorkerHandle::spawn(EngineOpener opener)
{
    auto [request_sender, request_receiver] = make_channel<WorkerRequest>();
    auto [reply_sender, reply_receiver] = make_channel<WorkerReply>();
    auto slot = std::make_shared<CancelSlot>();
    auto exit = std::make_shared<WorkerExit>();

    // The thread owns everything it touches: the worker (its connection and channel ends) outright, the
    // cancel slot and the exit signal jointly with the handle. A handle that stops waiting for it can
    // therefore go away while the thread is still busy.
    std::thread thread;
    try {
        thread = std::thread([worker = std::make_unique<Worker>(std::move(request_receiver),
                                  std::move(reply_sender), slot, std::move(opener)),
                                 exit]() mutable {
            vorn::name_this_thread("db-worker");
            worker->run();
            worker.reset();
            exit->signal();
        });
    } catch (const std::system_error& error) {
        return fail("spawn db worker thread: " + error.code().message());
    }
    return WorkerHandle(std::move(request_sender), std::move(reply_receiver), std::move(slot),
        std::move(exit), std::move(thread));
}

WorkerHandle::WorkerHandle(Sender<WorkerRequest> requests, Receiver<WorkerReply> replies,
    std::shared_ptr<CancelSlot> cancel_slot, std::shared_ptr<WorkerExit> exit, std::thread thread)
    : m_requests(std::move(requests))
    , m_replies(std::move(replies))
    , m_cancel_slot(std::move(cancel_slot))
    , m_exit(std::move(exit))
    , m_thread(std::move(thread))
{ }

WorkerHandle::WorkerHandle(WorkerHandle&& other) noexcept
    : m_requests(std::move(other.m_requests))
    , m_replies(std::move(other.m_replies))
    , m_cancel_slot(std::move(other.m_cancel_slot))
    , m_exit(std::move(other.m_exit))
    , m_thread(std::move(other.m_thread))
    , m_pending(std::exchange(other.m_pending, 0))
{ }

WorkerHandle& WorkerHandle::operator=(WorkerHandle&& other) noexcept
{
    if (this != &other) {
        shut_down();
        m_requests = std::move(other.m_requests);
        m_replies = std::move(other.m_replies);
        m_cancel_slot = std::move(other.m_cancel_slot);
        m_exit = std::move(other.m_exit);
        m_thread = std::move(other.m_thread);
        m_pending = std::exchange(other.m_pending, 0);
    }
    return *this;
}

WorkerHandle::~WorkerHandle()
{
    shut_down();
}

void WorkerHandle::shut_down() noexcept
{
    // Dropping the handle does not wait for the statement that is running: the window is closing (or
    // the session is being replaced), and a statement such as a long sleep on a server, or a query
    // that runs for an hour, would hold the whole process until it ended. The running statement is
    // cancelled, queued requests are dropped, and the worker gets a bounded time to end; after that it
    // is detached and finishes on its own, which is safe because it owns everything it touches.
    if (m_cancel_slot) {
        m_cancel_slot->close();
    }
    try {
        m_requests.send(worker_request::Shutdown {});
    } catch (...) {
        // Dropping the sender below ends the worker's wait for requests just as well.
    }
    m_requests = Sender<WorkerRequest>(nullptr);
    if (!m_thread.joinable()) {
        return;
    }
    if (m_exit && m_exit->wait_for(worker_shutdown_wait)) {
        m_thread.join();
    } else {
        m_thread.detach();
    }
}

void WorkerHandle::send(WorkerRequest request)
{
    if (const auto* run = std::get_if<worker_request::Run>(&request); run != nullptr && m_cancel_slot) {
        m_cancel_slot->queue(run->connection_id, run->query_id);
    }
    ++m_pending;
    if (!m_requests.send(std::move(request))) {
        --m_pending;
    }
}

std::vector<WorkerReply> WorkerHandle::poll()
{
    std::vector<WorkerReply> replies;
    while (std::optional<WorkerReply> reply = m_replies.try_recv()) {
        replies.push_back(std::move(*reply));
        if (m_pending > 0) {
            --m_pending;
        }
    }
    return replies;
}

std::vector<WorkerReply> WorkerHandle::wait_all()
{
    std::vector<WorkerReply> replies;
    while (m_pending > 0) {
        std::optional<WorkerReply> reply = m_replies.recv();
        if (!reply) {
            m_pending = 0;
            break;
        }
        replies.push_back(std::move(*reply));
        --m_pending;
    }
    return replies;
}

bool WorkerHandle::cancel(const Uuid& connection_id, std::uint64_t query_id)
{
    return m_cancel_slot && m_cancel_slot->cancel(connection_id, query_id);
}

} // namespace db_client
