#pragma once

// The live state of database work in one window: the connections known here, which one is active
// and whether it is open, its catalog, the selected table and its page of rows, the latest query
// result, the history, the one query that may be running, and a one-line status. Every request to a
// database leaves through the session's worker handle, and every reply is folded back in on the
// interface thread; replies that no longer match the active connection, query, table or page are
// dropped. Nothing here is persisted; passwords live only in this object's memory.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "model/schema_catalog.h"
#include "model/connection_record.h"
#include "model/result.h"
#include "base/result_type.h"
#include "base/uuid.h"
#include "session/worker.h"

namespace db_client {

/// The session's one-line status: none, or busy, success or error with a text.
struct SessionStatus {
    enum class Kind : std::uint8_t { None, Busy, Success, Error };

    Kind kind = Kind::None;
    /// Empty for None.
    std::string text;

    static SessionStatus none() { return {}; }
    static SessionStatus busy(std::string text) { return {Kind::Busy, std::move(text)}; }
    static SessionStatus success(std::string text) { return {Kind::Success, std::move(text)}; }
    static SessionStatus error(std::string text) { return {Kind::Error, std::move(text)}; }

    bool is_none() const { return kind == Kind::None; }
    bool is_error() const { return kind == Kind::Error; }

    friend bool operator==(const SessionStatus&, const SessionStatus&) = default;
};

/// The workspace tab on show.
enum class WorkspaceTab : std::uint8_t { Query = 0, Data = 1, Structure = 2 };

/// Identifies one statement: the connection it ran on and its query id.
struct QueryKey {
    Uuid connection_id;
    std::uint64_t query_id = 0;

    friend bool operator==(const QueryKey&, const QueryKey&) = default;
};

/// A table by schema and name.
struct TableKey {
    std::string schema;
    std::string table;

    friend bool operator==(const TableKey&, const TableKey&) = default;
};

/// One successful query: its SQL, its result summary, the connection it ran on, and its identity,
/// which is the result generation its result was given.
struct HistoryEntry {
    std::string sql;
    std::string summary;
    Uuid connection_id;
    std::uint64_t generation = 0;

    friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

class Session {
public:
    /// Most history entries kept; the oldest goes first.
    static constexpr std::size_t max_history = 20;
    /// Rows per table page.
    static constexpr std::uint64_t default_rows_page_size = 100;

    /// Starts the worker and returns an empty session: no connections, status none, the Query tab,
    /// all counters 0. Fails with the worker's start-up message.
    static Result<Session> create();

    Session(Session&&) noexcept = default;
    Session& operator=(Session&&) noexcept = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    /// Ends the worker: a statement still running is cancelled, and the worker gets a bounded time to
    /// end (see WorkerHandle), so closing the window never waits for a long statement.
    ~Session() = default;

    // Operations. All run on the interface thread and never block, except wait_for_replies and
    // add_local_connection.

    /// Opens the active connection (with its stored password): drops the connected state, the running
    /// query, the results and the catalog, shows "Connecting to {name}…" and sends the request. With
    /// no active connection only the connected state and the catalog are dropped.
    void connect_active();

    /// Starts a statement on the active connection with the next query id. Refuses through the status
    /// with "No live connection", "A query is already running" or "Query identity space exhausted;
    /// restart Database Client". Does not check that the connection is open.
    void run_query(std::string sql);

    /// Asks the worker to stop the running query. True when a cancellation was fired; false, changing
    /// nothing, when no query runs or it already ended.
    bool cancel_query();

    /// Selects a table and requests its first page.
    void select_table(std::string schema, std::string table);

    /// Requests the current page of the selected table, if a table is selected and a connection is
    /// active. The status is not changed.
    void request_rows();

    /// Shows a tab; choosing Data also requests the selected table's rows.
    void set_tab(WorkspaceTab tab);

    /// Stores the password for a connection; an empty text forgets the stored one.
    void set_password(const Uuid& connection_id, std::string password);

    /// Replaces the connection list with the workspace document's, keeping stored passwords and the
    /// active connection by id. When the active connection is gone, the first one becomes active, not
    /// connected, with results and catalog cleared. Nothing is sent.
    void sync_connections(std::vector<ConnectionRecord> records);

    /// Adds a connection that lives only in this session, makes it active, connects it and waits for
    /// the answer. The record's password moves into the session's password store.
    void add_local_connection(ConnectionRecord record);

    /// Makes the connection at this position active. Nothing is sent; connect_active opens it.
    void set_active(std::size_t index);

    /// Replaces the status.
    void set_status(SessionStatus status) { m_status = std::move(status); }

    /// The status, for work that reports through it (CSV export).
    SessionStatus& mutable_status() { return m_status; }

    /// Applies every reply already received, in order, without blocking.
    void poll_replies();

    /// Waits for the reply to every outstanding request, applying each. Returns at once when the
    /// worker has ended.
    void wait_for_replies();

    /// Folds one reply in; replies that no longer apply are dropped.
    void apply_reply(WorkerReply reply);

    // Read access for views and operations.

    const std::optional<QueryKey>& running() const { return m_running; }
    const std::optional<QueryKey>& cancel_requested() const { return m_cancel_requested; }
    const std::optional<QueryResult>& query_result() const { return m_query_result; }
    const std::optional<QueryResult>& table_rows() const { return m_table_rows; }
    const SessionStatus& status() const { return m_status; }
    const std::vector<ConnectionRecord>& connections() const { return m_connections; }
    const SchemaCatalog& catalog() const { return m_catalog; }
    const std::vector<HistoryEntry>& history() const { return m_history; }
    const std::optional<TableKey>& selected_table() const { return m_selected_table; }
    std::size_t active() const { return m_active; }
    std::uint64_t rows_offset() const { return m_rows_offset; }
    std::uint64_t rows_page_size() const { return m_rows_page_size; }
    std::uint64_t result_generation() const { return m_result_generation; }
    std::uint64_t rows_generation() const { return m_rows_generation; }
    std::uint64_t last_query_id() const { return m_last_query_id; }
    bool is_connected() const { return m_is_connected; }
    WorkspaceTab tab() const { return m_tab; }

    /// The SQL of the running query; empty when none runs.
    std::string pending_sql() const;

    /// The active connection record; null when `active` indexes none.
    const ConnectionRecord* active_connection() const;

    /// The selected table's catalog record, looked up by schema name, then table name; null when no
    /// table is selected or the catalog no longer has it.
    const TableInfo* selected_table_info() const;

    /// Requests sent to the worker and not yet answered.
    std::uint64_t outstanding_requests() const { return m_worker.pending(); }

private:
    explicit Session(WorkerHandle worker);

    friend struct SessionTestAccess;

    bool matches_active(const Uuid& connection_id) const;
    void set_catalog(SchemaCatalog catalog);
    void mark_connected_record(const Uuid* connection_id);

    void apply(worker_reply::Connected reply);
    void apply(worker_reply::ConnectFailed reply);
    void apply(worker_reply::QueryFinished reply);
    void apply(worker_reply::Rows reply);

    WorkerHandle m_worker;
    std::optional<QueryKey> m_running;
    std::optional<QueryKey> m_cancel_requested;
    std::optional<QueryResult> m_query_result;
    std::optional<QueryResult> m_table_rows;
    SessionStatus m_status;
    std::vector<ConnectionRecord> m_connections;
    SchemaCatalog m_catalog;
    std::vector<HistoryEntry> m_history;
    /// The SQL of every statement sent and not yet answered, by query id, so that each result takes
    /// its own text into the history even when a reconnect let a newer statement start meanwhile.
    std::map<std::uint64_t, std::string> m_sql_in_flight;
    std::optional<TableKey> m_selected_table;
    std::unordered_map<Uuid, std::string> m_passwords;
    std::size_t m_active = 0;
    std::uint64_t m_rows_offset = 0;
    std::uint64_t m_rows_page_size = default_rows_page_size;
    std::uint64_t m_result_generation = 0;
    std::uint64_t m_rows_generation = 0;
    std::uint64_t m_last_query_id = 0;
    bool m_is_connected = false;
    WorkspaceTab m_tab = WorkspaceTab::Query;
};

} // namespace db_client
