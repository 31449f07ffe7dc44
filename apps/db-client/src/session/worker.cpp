#include "session/worker.h"

#include <pthread.h>

#include <system_error>
#include <type_traits>
#include <utility>

namespace db_client {

namespace {

// The worker thread's state: the live connection, if any, and its ends of the channels.
class Worker {
public:
    Worker(Receiver<WorkerRequest> requests, Sender<WorkerReply> replies, std::shared_ptr<CancelSlot> slot)
        : m_replies(std::move(replies))
        , m_requests(std::move(requests))
        , m_cancel_slot(std::move(slot))
    { }

    // Serves requests until Shutdown, until every request sender is gone, or until a reply cannot be
    // delivered. The live connection closes when the worker is destroyed.
    void run()
    {
        while (std::optional<WorkerRequest> request = m_requests.recv()) {
            std::optional<WorkerReply> reply = std::visit(
                [this](auto&& r) -> std::optional<WorkerReply> {
                    using Request = std::decay_t<decltype(r)>;
                    if constexpr (std::is_same_v<Request, Shutdown>)
                        return std::nullopt;
                    else
                        return handle(std::move(r));
                },
                std::move(*request));
            if (!reply || !m_replies.send(std::move(*reply)))
                return;
        }
    }

private:
    WorkerReply handle(Open&& open)
    {
        std::string label = open.settings.name;
        Result<std::unique_ptr<LiveConnection>> opened = open_connection(open.settings);
        if (!opened) {
            m_connection.reset();
            return ConnectFailed {std::move(label), std::move(opened.error()), open.settings.id};
        }
        SchemaCatalog catalog = (*opened)->load_catalog().value_or(SchemaCatalog {});
        // The previous connection stays open until the new one is ready, then closes here.
        m_connection = std::move(*opened);
        return Connected {std::move(label), std::move(catalog), open.settings.id};
    }

    WorkerReply handle(Run&& run)
    {
        if (!m_connection)
            return QueryFinished {fail("No live connection"), std::nullopt, run.connection_id, run.query_id};

        std::shared_ptr<CancelHandle> cancel_handle = m_connection->cancel_handle();
        m_cancel_slot->arm(cancel_handle, run.connection_id, run.query_id);
        Result<QueryResult> outcome = m_connection->run_statement(run.sql);
        if (!m_cancel_slot->disarm(run.connection_id, run.query_id)) {
            // The handle was taken and fired. Let the cancellation arrive before anything else runs on
            // this connection, so it can only ever hit the statement it was meant for.
            cancel_handle->wait_until_delivered();
        }
        cancel_handle.reset();

        std::optional<SchemaCatalog> catalog;
        if (outcome && !outcome->returned_rows) {
            // A statement without a result set may have changed the schema.
            if (Result<SchemaCatalog> reloaded = m_connection->load_catalog())
                catalog = std::move(*reloaded);
        }
        return QueryFinished {std::move(outcome), std::move(catalog), run.connection_id, run.query_id};
    }

    WorkerReply handle(Browse&& browse)
    {
        Result<QueryResult> outcome = fail("No live connection");
        if (m_connection) {
            outcome = m_connection->run_statement(browse_statement(
                m_connection->engine(), browse.schema, browse.table, browse.limit, browse.offset));
        }
        return Rows {std::move(outcome), std::move(browse.schema), std::move(browse.table),
            browse.connection_id, browse.offset};
    }

    // Destroyed bottom-up: the connection closes first, and the request channel closes before the
    // reply channel, so once the session sees the replies end, no request can be taken any more.
    Sender<WorkerReply> m_replies;
    Receiver<WorkerRequest> m_requests;
    std::shared_ptr<CancelSlot> m_cancel_slot;
    std::unique_ptr<LiveConnection> m_connection;
};

} // namespace

void CancelSlot::arm(std::shared_ptr<CancelHandle> handle, const Uuid& connection_id, std::uint64_t query_id)
{
    std::optional<Armed> previous;
    {
        std::lock_guard lock(m_mutex);
        previous = std::exchange(m_armed, Armed {std::move(handle), connection_id, query_id});
    }
    // Whatever was left in the slot is released outside the lock.
}

bool CancelSlot::disarm(const Uuid& connection_id, std::uint64_t query_id)
{
    std::optional<Armed> own;
    std::lock_guard lock(m_mutex);
    if (!m_armed || m_armed->connection_id != connection_id || m_armed->query_id != query_id)
        return false;
    own = std::exchange(m_armed, std::nullopt);
    return true;
}

bool CancelSlot::cancel(const Uuid& connection_id, std::uint64_t query_id)
{
    std::shared_ptr<CancelHandle> handle;
    {
        std::lock_guard lock(m_mutex);
        if (!m_armed || m_armed->connection_id != connection_id || m_armed->query_id != query_id)
            return false;
        handle = std::move(m_armed->handle);
        m_armed.reset();
        // Fired under the lock on purpose: the worker's disarm waits for it, so the worker cannot
        // start its catalog reload or its next statement before the cancellation has landed.
        handle->fire();
    }
    return true;
}

Result<WorkerHandle> WorkerHandle::spawn()
{
    auto [request_sender, request_receiver] = make_channel<WorkerRequest>();
    auto [reply_sender, reply_receiver] = make_channel<WorkerReply>();
    auto slot = std::make_shared<CancelSlot>();

    std::thread thread;
    try {
        thread = std::thread(
            [worker = std::make_unique<Worker>(std::move(request_receiver), std::move(reply_sender), slot)] {
                pthread_setname_np(pthread_self(), "db-worker");
                worker->run();
            });
    } catch (const std::system_error& error) {
        return fail("spawn db worker thread: " + error.code().message());
    }
    return WorkerHandle(
        std::move(request_sender), std::move(reply_receiver), std::move(slot), std::move(thread));
}

WorkerHandle::WorkerHandle(Sender<WorkerRequest> requests, Receiver<WorkerReply> replies,
    std::shared_ptr<CancelSlot> cancel_slot, std::thread thread)
    : m_requests(std::move(requests))
    , m_replies(std::move(replies))
    , m_cancel_slot(std::move(cancel_slot))
    , m_thread(std::move(thread))
{ }

WorkerHandle::WorkerHandle(WorkerHandle&& other) noexcept
    : m_requests(std::move(other.m_requests))
    , m_replies(std::move(other.m_replies))
    , m_cancel_slot(std::move(other.m_cancel_slot))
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
    m_requests.send(Shutdown {});
    if (m_thread.joinable())
        m_thread.join();
}

void WorkerHandle::send(WorkerRequest request)
{
    ++m_pending;
    if (!m_requests.send(std::move(request)))
        --m_pending;
}

std::vector<WorkerReply> WorkerHandle::poll()
{
    std::vector<WorkerReply> replies;
    while (std::optional<WorkerReply> reply = m_replies.try_recv()) {
        replies.push_back(std::move(*reply));
        if (m_pending > 0)
            --m_pending;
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
