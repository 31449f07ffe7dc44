#pragma once

// The MySQL and MariaDB engine, over MariaDB Connector/C. The live connection and its cancel handle
// live in the mysql_*.cpp files of this folder behind the LiveConnection interface (open_mysql in
// engine.h); this header only shows how a connection record turns into the options a connection is
// opened with.

#include <cstdint>
#include <string>

#include "engines/engine.h"
#include "model/connection_record.h"

namespace db_client {

/// Port used when a record leaves its port at 0.
inline constexpr std::uint16_t MYSQL_DEFAULT_PORT = 3306;
/// How long opening the TCP connection may take before it fails.
inline constexpr unsigned int MYSQL_CONNECT_TIMEOUT_SECONDS = 10;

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

/// Why a connect failed, from the library's error number: an access denial (1045) is PasswordNeeded
/// when no password was sent and PasswordRefused when one was; anything else is Other.
ConnectFailureReason mysql_connect_failure_reason(unsigned int error_number, bool password_sent);

/// The options for a record: its host, or "localhost" when it has none; its port, or 3306 when it is
/// 0; its user, password and database as they are. The transport is always plain TCP (a host name of
/// "localhost" never means the local socket), with a 10-second connect timeout, no TLS and utf8mb4.
MysqlOptions mysql_options_for(const ConnectionRecord& settings);

} // namespace db_client
