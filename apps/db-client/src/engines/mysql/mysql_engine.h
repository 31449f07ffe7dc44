#pragma once

// The MySQL and MariaDB engine, over MariaDB Connector/C. The live connection and its cancel handle
// live in the mysql_*.cpp files of this folder behind the LiveConnection interface (open_mysql in
// engine.h); this header shows how a connection record turns into the options a connection is opened
// with, and how a cancellation finds its statement.

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result_type.h"
#include "engines/engine.h"
#include "model/connection_record.h"

namespace db_client {

/// Port used when a record leaves its port at 0.
inline constexpr std::uint16_t MYSQL_DEFAULT_PORT = 3306;
/// How long opening the TCP connection may take before it fails.
inline constexpr unsigned int MYSQL_CONNECT_TIMEOUT_SECONDS = 10;

/// The largest packet (so the largest row) the client accepts: the most the protocol and the server
/// allow. A row of a result is received whole before any of its values is read, so this is also the
/// most memory one row can take on this engine.
inline constexpr unsigned long MYSQL_MAX_ALLOWED_PACKET = 1024UL * 1024UL * 1024UL;

/// The authentication plugins a connection may use: those that never send the password in clear
/// (a scramble, a challenge signature, or RSA encryption with the server's key).
inline constexpr const char* MYSQL_ALLOWED_AUTH_PLUGINS
    = "mysql_native_password,caching_sha2_password,client_ed25519";

/// What a MySQL connection is opened with, defaults applied. The live connection keeps a copy in
/// memory (never logged, never written anywhere) so that a cancellation can open a second connection
/// exactly like it, and wipes the password's bytes when it drops it. Empty user, password
/// or database are not sent to the server.
struct MysqlOptions {
    std::string host;
    std::uint16_t port = MYSQL_DEFAULT_PORT;
    std::string user;
    std::string password;
    std::string database;

    friend bool operator==(const MysqlOptions&, const MysqlOptions&) = default;
};

/// Where a cancellation of a statement goes and which statement it may stop.
struct MysqlCancelTarget {
    /// The options of the statement's connection, with host and port replaced by the numeric address
    /// that connection's socket is connected to: the cancellation reaches the same server, never one
    /// that a fresh name lookup (a round-robin name, a changed DNS entry) might give.
    MysqlOptions options;
    /// The server's id of the statement's connection (CONNECTION_ID(), 64 bits wide).
    std::uint64_t connection_id = 0;
    /// The local port of that connection's socket; the server lists every connection with the
    /// address and port it comes from, which tells that an id still names this very connection.
    std::uint16_t local_port = 0;

    friend bool operator==(const MysqlCancelTarget&, const MysqlCancelTarget&) = default;
};

/// What delivering a cancellation did.
enum class MysqlCancelDelivery : std::uint8_t {
    /// The running statement was told to stop.
    Sent,
    /// The connection runs nothing: nothing was stopped.
    NothingRunning,
    /// No connection with that id comes from the target's local port (it ended, or the id now names
    /// another session): nothing was stopped.
    NotThisConnection,
    /// The server could not be reached or refused a step.
    Failed,
};

/// Stops the statement running on the target's connection: opens a second connection to the
/// target's address, checks in the server's process list that the connection with the target's id
/// comes from the target's local port and is running a statement, and only then stops it (on MariaDB
/// by the statement's own query id, so a statement that ended meanwhile is never hit and nothing else
/// is; on MySQL with KILL QUERY for the connection id). Runs on the cancel thread.
MysqlCancelDelivery deliver_mysql_cancel(const MysqlCancelTarget& target);

/// The cancel target of a connected socket: the options with the socket's peer address (numeric) and
/// port, the connection id, and the socket's local port. Fails when the socket has no TCP peer.
Result<MysqlCancelTarget> mysql_cancel_target(
    int socket, const MysqlOptions& options, std::uint64_t connection_id);

/// The statement that counts a table's rows under a server-side time limit: MariaDB's SET STATEMENT
/// max_statement_time (seconds) or MySQL's MAX_EXECUTION_TIME hint (milliseconds), with the wait for
/// the table's metadata lock limited as well.
std::string mysql_count_statement(std::string_view table, bool mariadb, int timeout_ms);

/// The catalog of a MySQL connection read with per-table statements, three and a count per table, as
/// the engine read it before it read all tables at once. Only the tests and the benchmark use it: they
/// compare load_catalog with it. Fails for a connection of another engine.
Result<SchemaCatalog> mysql_load_catalog_per_table(LiveConnection& connection);

/// Why a connect failed, from the library's error number: an access denial (1045) is PasswordNeeded
/// when no password was sent and PasswordRefused when one was; anything else is Other.
ConnectFailureReason mysql_connect_failure_reason(unsigned int error_number, bool password_sent);

/// The options for a record: its host, or "localhost" when it has none; its port, or 3306 when it is
/// 0; its user, password and database as they are. The transport is always plain TCP (a host name of
/// "localhost" never means the local socket), with a 10-second connect timeout, no TLS and utf8mb4.
MysqlOptions mysql_options_for(const ConnectionRecord& settings);

} // namespace db_client
