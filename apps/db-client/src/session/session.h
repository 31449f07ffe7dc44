#pragma once

// The live state of database work in one window: the connections known here, which one is active
// and whether it is open, its catalog, the selected table and its page of rows, the latest query
// result, the history, the one query that may be running, and a one-line status. Every request to a
// database leaves through the session's worker handle, and every reply is folded back in on the
// interface thread; replies that no longer match the active connection, query, table or page are
// dropped. Nothing here is persisted; passwords live only in this object's memory, one copy each, and
// leave it only inside a connect request, whose copy the worker wipes once the connect is done.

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
#include "base/secret.h"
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

/// How the last connect of the active connection ended, for the window to react to once (the password
/// prompt). Only the answer to the newest connect is reported; an answer that a later connect has
/// already overtaken is not.
struct ConnectOutcome {
    Uuid connection_id;
    bool connected = false;
    /// Why it failed; Other when it connected.
    ConnectFailureReason reason = ConnectFailureReason::Other;
    /// The failure's message; empty when it connected.
    std::string message;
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
    /// all counters 0. The worker opens connections through `opener` (the engines; tests give their
    /// own). Fails with the worker's start-up message.
    static Result<Session> create(EngineOpener opener = connect_database);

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

    // Paging through the selected table, a page of rows_page_size rows at a time. The page on show
    // (table_rows) and the page asked for (rows_offset) differ while a page request is under way;
    // a reply for any other table or offset is dropped when it comes.

    /// Moves rows_offset past the page on show and requests that page: by the page size, or by the
    /// rows shown when the result limits cut the page short. False, changing nothing, when
    /// has_next_rows_page is false.
    bool next_rows_page();

    /// Moves rows_offset back by the page size (never below 0) and requests that page. False,
    /// changing nothing, when has_previous_rows_page is false.
    bool previous_rows_page();

    /// True when the selected table's current page is on show, no page request is under way, and the
    /// page came back full (or was cut by the result limits with rows in it), so more rows may follow.
    bool has_next_rows_page() const;

    /// True when a table is selected, no page request is under way, and the current page is not the
    /// first.
    bool has_previous_rows_page() const;

    /// True while the request for the selected table's current page has not been answered.
    bool rows_page_loading() const;

    /// True when table_rows holds the selected table's page at rows_offset from the active connection.
    bool rows_page_shown() const;

    /// The table and offset of the page in table_rows; none before the first page arrives.
    const std::optional<std::pair<TableKey, std::uint64_t>>& table_rows_page() const
    {
        return m_table_rows_page;
    }

    /// Shows a tab; choosing Data also requests the selected table's rows.
    void set_tab(WorkspaceTab tab);

    /// Stores the password for a connection; an empty text forgets the stored one. The password goes
    /// only to the server it was given for: it is bound to the connection's engine, host, port and
    /// user as listed now (or, for an id not listed yet, at the first sync that lists it), and
    /// forgotten as soon as any of these changes. The text's bytes are wiped when it is replaced or
    /// forgotten.
    void set_password(const Uuid& connection_id, std::string password);

    /// As above, bound at once to this record's engine, host, port and user: for a connection that
    /// the workspace document will list only later.
    void set_password(const ConnectionRecord& target, std::string password);

    /// Whether a password is stored for this connection.
    bool has_password(const Uuid& connection_id) const;

    /// Closes the live database connection of this connection, if the worker holds it or a connect
    /// for it is on its way, and forgets its stored password: the connection is being removed. The
    /// record is marked not connected; when it is the active one, it is no longer open and its catalog
    /// is dropped. The worker's answer is dropped when it arrives.
    void close_connection(const Uuid& connection_id);

    /// Replaces the connection list with the workspace document's, keeping the active connection by
    /// id. Stored passwords stay with connections still listed with the same engine, host, port and
    /// user, and are forgotten otherwise; passwords the records carry are wiped, never kept (the list
    /// holds no passwords). When the active connection is gone, the first one becomes active, not
    /// connected, with results and catalog cleared. Nothing is sent.
    void sync_connections(std::vector<ConnectionRecord> records);

    /// Adds a connection that lives only in this session, makes it active and connects it without
    /// waiting: the answer arrives through poll_replies. The record's password moves into the
    /// session's password store.
    void add_connection(ConnectionRecord record);

    /// As add_connection, then waits for the answer (start-up only: the window is not shown yet).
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

    /// How the newest connect of the active connection ended, once: the outcome is handed out and
    /// forgotten. Nothing when no connect answer was applied since the last call.
    std::optional<ConnectOutcome> take_connect_outcome();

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
    void apply(worker_reply::Closed reply);

    /// Counts a connect answer off; true when it answers the newest connect sent.
    bool answers_newest_connect();
    void forget_password(const Uuid& connection_id);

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
    /// Where a stored password may go: the engine, host, port and user it was given for.
    struct PasswordTarget {
        EngineKind engine = EngineKind::PostgreSQL;
        std::string host;
        std::uint16_t port = 0;
        std::string user;

        static PasswordTarget of(const ConnectionRecord& record)
        {
            return {record.engine, record.host, record.port, record.user};
        }
        friend bool operator==(const PasswordTarget&, const PasswordTarget&) = default;
    };
    /// One stored password: the only copy this program keeps (records in the list carry none). The
    /// target is unknown until the connection is first listed.
    struct StoredPassword {
        Secret secret;
        std::optional<PasswordTarget> target;
    };
    std::unordered_map<Uuid, StoredPassword> m_passwords;
    /// Connect requests sent and not yet answered: only the answer to the newest one is applied.
    std::uint64_t m_connects_in_flight = 0;
    std::optional<ConnectOutcome> m_connect_outcome;
    std::size_t m_active = 0;
    std::uint64_t m_rows_offset = 0;
    std::uint64_t m_rows_page_size = default_rows_page_size;
    std::uint64_t m_result_generation = 0;
    std::uint64_t m_rows_generation = 0;
    /// The page request not yet answered: connection, table and offset. Cleared by its reply.
    struct RowsRequest {
        Uuid connection_id;
        TableKey table;
        std::uint64_t offset = 0;
        friend bool operator==(const RowsRequest&, const RowsRequest&) = default;
    };
    std::optional<RowsRequest> m_rows_requested;
    /// The table and offset the rows in m_table_rows were read from.
    std::optional<std::pair<TableKey, std::uint64_t>> m_table_rows_page;
    std::uint64_t m_last_query_id = 0;
    bool m_is_connected = false;
    WorkspaceTab m_tab = WorkspaceTab::Query;
};

} // namespace db_client
