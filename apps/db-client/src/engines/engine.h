#pragma once

// The engine interface: what the worker asks of every database engine. An engine opens a live
// connection from a connection record; the live connection loads its catalog, runs one statement at
// a time and hands out a cancel handle for the statement about to run. Everything here runs on the
// worker thread except CancelHandle::fire, which the interface thread calls.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "model/schema_catalog.h"
#include "model/connection_record.h"
#include "model/result.h"
#include "base/result_type.h"

namespace db_client {

/// TCP keepalives of the server connections: a link that has been silent for KEEPALIVE_IDLE_SECONDS is
/// probed every KEEPALIVE_INTERVAL_SECONDS, and after KEEPALIVE_PROBES unanswered probes the system
/// closes it, so a server that vanished (a dropped VPN, a pulled cable) ends the statement in flight
/// with an error after about a minute instead of the system's default two hours.
inline constexpr int KEEPALIVE_IDLE_SECONDS = 30;
inline constexpr int KEEPALIVE_INTERVAL_SECONDS = 10;
inline constexpr int KEEPALIVE_PROBES = 3;

/// Row counts of the catalog are exact where they are cheap and never allowed to stall it: each
/// COUNT(*) runs under a server-side limit of ROW_COUNT_TIMEOUT_MS (for its work and for waiting on
/// locks), all counts of one catalog load together get ROW_COUNTS_BUDGET_MS, and tables left when the
/// budget is spent show no count. While the user has a transaction open no table is counted at all:
/// counting inside it would take locks that last until the user ends the transaction.
inline constexpr int ROW_COUNT_TIMEOUT_MS = 1000;
inline constexpr int ROW_COUNTS_BUDGET_MS = 3000;

/// The time one catalog load's row counts may still take, from its creation on.
class RowCountBudget {
public:
    RowCountBudget();

    /// The server-side limit for the next count in milliseconds: ROW_COUNT_TIMEOUT_MS, or what is left
    /// of ROW_COUNTS_BUDGET_MS when that is less; 0 once the budget is spent (the count is skipped).
    int next_timeout_ms() const;

private:
    std::chrono::steady_clock::time_point m_start;
};

/// Once a statement's result has reached its row or byte limit, the rest of its rows is read and thrown
/// away for at most DRAIN_PAST_LIMIT_MS; a query that may be stopped (LiveConnection::run_read_statement)
/// and is still sending rows then is stopped on the server, so a SELECT over a huge table ends as soon
/// as its first page is in instead of after every row has crossed the network.
inline constexpr int DRAIN_PAST_LIMIT_MS = 250;

/// Stops the statement in flight on one live connection. Shared between the worker (which builds it
/// before a statement) and the interface thread (which fires it).
class CancelHandle {
public:
    virtual ~CancelHandle() = default;

    /// Fires the cancellation. Called on the interface thread while the cancel slot's lock is held, so
    /// it must return at once: SQLite interrupts directly; the server engines start a short-lived
    /// detached thread that delivers the request. Must stay safe after the connection has closed.
    virtual void fire() = 0;

    /// Called by the worker when it finds that this handle was taken out of the slot (fired) after its
    /// statement ended: returns once the cancellation has been delivered, so a late request can never
    /// stop the catalog reload or the next statement. Returns at once when fire() finished synchronously.
    virtual void wait_until_delivered() { }
};

/// One open database connection, owned by the worker thread.
class LiveConnection {
public:
    virtual ~LiveConnection() = default;

    virtual EngineKind engine() const = 0;

    /// Loads the whole catalog, or fails with the library's message (row counts may be absent).
    virtual Result<SchemaCatalog> load_catalog() = 0;

    /// Runs one statement and collects its result within the shared limits, or fails with a message.
    /// An empty (all white-space) statement gives the all-empty result without touching the database.
    virtual Result<QueryResult> run_statement(std::string_view sql) = 0;

    /// Runs one statement that the caller found only reads data (a single SELECT, TABLE, VALUES or
    /// SHOW the destructive-statement guard lets run at once), like run_statement, except that a server
    /// engine may stop it on the server once its result is full and the rest has not arrived within
    /// DRAIN_PAST_LIMIT_MS. It does so only outside an open transaction, which a stop could abort; the
    /// result then keeps its rows and is marked truncated as at any limit, and the connection is ready
    /// for the next statement. The default runs it like any other statement.
    virtual Result<QueryResult> run_read_statement(std::string_view sql) { return run_statement(sql); }

    /// The handle that stops the statement about to run on this connection.
    virtual std::shared_ptr<CancelHandle> cancel_handle() = 0;

    /// The name a table of the last loaded catalog has in the database, given the name the catalog
    /// shows: the same text unless the engine repaired a name that was not valid UTF-8 for showing.
    virtual std::string stored_table_name(std::string_view shown) const { return std::string(shown); }
};

/// Why opening a connection failed, as far as the engine can tell. The window asks the user for a
/// password on the two password reasons instead of only showing the message.
enum class ConnectFailureReason : std::uint8_t {
    /// Anything else: an unreachable host, an unknown database, a file that cannot be opened.
    Other,
    /// The server wanted a password and none was sent (nor found by the client library itself).
    PasswordNeeded,
    /// The server refused the password that was sent.
    PasswordRefused,
};

/// A failed open: the message the user sees (the client library's own) and its reason.
struct ConnectFailure {
    /// A plain message is a failure of reason Other, so that an opener which only has a message (a
    /// Result of its own) fits wherever a ConnectFailure is expected.
    ConnectFailure(std::string text, ConnectFailureReason why = ConnectFailureReason::Other) // NOLINT
        : message(std::move(text))
        , reason(why)
    { }

    std::string message;
    ConnectFailureReason reason;
};

/// A live connection, or why it could not be opened.
using OpenOutcome = tl::expected<std::unique_ptr<LiveConnection>, ConnectFailure>;

/// Opens a connection for a record: the built-in sample database when is_sample is set (whatever the
/// engine), otherwise by engine. Fails with the engine's message and the reason it could tell.
OpenOutcome connect_database(const ConnectionRecord& settings);

/// As connect_database, with the message only.
Result<std::unique_ptr<LiveConnection>> open_connection(const ConnectionRecord& settings);

/// Quotes an identifier for the engine's dialect: double quotes for PostgreSQL and SQLite, back-quotes
/// for MySQL, the quote character doubled inside.
std::string quote_identifier(EngineKind engine, std::string_view identifier);

/// The statement that reads one page of a table: SELECT * FROM "schema"."table" LIMIT n OFFSET m.
std::string browse_statement(EngineKind engine, std::string_view schema, std::string_view table,
    std::uint64_t limit, std::uint64_t offset);

// The engines, one folder each (sqlite/, postgres/, mysql/).
Result<std::unique_ptr<LiveConnection>> open_sqlite(const ConnectionRecord& settings);
Result<std::unique_ptr<LiveConnection>> open_sample_database();
Result<std::unique_ptr<LiveConnection>> open_postgres(const ConnectionRecord& settings);
Result<std::unique_ptr<LiveConnection>> open_mysql(const ConnectionRecord& settings);
// The server engines with the reason of a failure (see the engines' own files for how they tell).
OpenOutcome connect_postgres(const ConnectionRecord& settings);
OpenOutcome connect_mysql(const ConnectionRecord& settings);

/// The message of an outcome, for callers that only show it.
Result<std::unique_ptr<LiveConnection>> message_only(OpenOutcome outcome);

} // namespace db_client
