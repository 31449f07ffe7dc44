#pragma once

// The PostgreSQL engine over libpq. open_postgres (engine.h) is its entry point; what is declared here
// is the part that can be checked without a server.

#include <string>
#include <vector>

#include "engines/engine.h"
#include "model/connection_record.h"

namespace db_client {

/// The name the engine's connections report to the server.
inline constexpr const char* PG_APPLICATION_NAME = "vorn-db-client";

/// The name of the short-lived thread that delivers one cancel request.
inline constexpr const char* PG_CANCEL_THREAD_NAME = "db-pg-cancel";

/// One keyword/value pair of a libpq connection.
struct PgConnectParameter {
    std::string keyword;
    std::string value;

    friend bool operator==(const PgConnectParameter&, const PgConnectParameter&) = default;
};

/// The libpq keyword/value pairs for a connection record: host ("localhost" when empty), port (5432
/// when 0), user, password and dbname only when set, a 10-second connect timeout, the application
/// name, UTF-8 client encoding, no TLS, and TCP keepalives (KEEPALIVE_* in engine.h). Values are
/// passed to libpq one by one, never parsed as a connection string, so no field can smuggle in further
/// settings.
std::vector<PgConnectParameter> pg_connect_parameters(const ConnectionRecord& settings);

/// Why a failed connect failed, from what libpq tells about it. libpq says when the server asked for
/// a password that neither the record nor the user's password file supplied (`needs_password`):
/// PasswordNeeded. It gives no error code for a failed connect, so a refused password is read from
/// the other thing it tells: the server asked for a password and one was sent (`used_password`) and
/// the connect still failed: PasswordRefused. Such a failure may also come after the password was
/// accepted (an unknown database, no right to connect, too many connections); the user then sees the
/// server's own message in the password prompt and can cancel it. Anything else: Other.
ConnectFailureReason pg_connect_failure_reason(bool needs_password, bool used_password);

/// The catalog of a PostgreSQL connection read with per-table statements, four and a count per table,
/// as the engine read it before it read all tables at once. Only the tests and the benchmark use it:
/// they compare load_catalog with it. Fails for a connection of another engine.
Result<SchemaCatalog> pg_load_catalog_per_table(LiveConnection& connection);

} // namespace db_client
