#pragma once

// The PostgreSQL engine over libpq. open_postgres (engine.h) is its entry point; what is declared here
// is the part that can be checked without a server.

#include <string>
#include <vector>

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
/// name, UTF-8 client encoding and no TLS. Values are passed to libpq one by one, never parsed as a
/// connection string, so no field can smuggle in further settings.
std::vector<PgConnectParameter> pg_connect_parameters(const ConnectionRecord& settings);

} // namespace db_client
