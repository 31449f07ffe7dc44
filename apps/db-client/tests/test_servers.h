#pragma once

// Connection settings of the throwaway test servers (scripts/test-servers), read from the
// DB_CLIENT_TEST_PG_* and DB_CLIENT_TEST_MYSQL_* environment variables. When they are missing a server
// test skips with a visible message, unless DB_CLIENT_TEST_REQUIRE_SERVERS=1 (set by scripts/test),
// in which case it fails.

#include <cstdint>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "model/connection_record.h"

namespace db_client::testing {

struct ServerSettings {
    std::string host;
    std::uint16_t port = 0;
    std::string user;
    std::string password;
    std::string database;
    /// PostgreSQL only: a user that logs in without a password.
    std::string nopw_user;

    /// A connection record for these settings, with a fresh id.
    ConnectionRecord record(EngineKind engine) const;
};

std::optional<ServerSettings> postgres_settings();
std::optional<ServerSettings> mysql_settings();

/// True when scripts/test asked that every server test really runs.
bool servers_required();

} // namespace db_client::testing

/// Declares `settings` from the given getter, or skips (or fails, when servers are required).
#define DBC_SERVER_OR_SKIP(settings, getter, what)                                                           \
    const auto settings##_opt = (getter)();                                                                  \
    if (!settings##_opt) {                                                                                   \
        if (::db_client::testing::servers_required())                                                        \
            FAIL() << what " test server settings missing but DB_CLIENT_TEST_REQUIRE_SERVERS=1";             \
        GTEST_SKIP() << what                                                                                 \
            " test server not configured (run scripts/test, or export scripts/test-servers env)";            \
    }                                                                                                        \
    const ::db_client::testing::ServerSettings& settings = *settings##_opt
