#pragma once

// Connection settings of the throwaway test servers (scripts/test-servers), read from the
// DB_CLIENT_TEST_PG_* and DB_CLIENT_TEST_MYSQL_* environment variables. When they are missing a server
// test skips with a visible message, unless DB_CLIENT_TEST_REQUIRE_SERVERS=1 (set by scripts/test),
// in which case it fails.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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

/// The TCP sockets of this process that are connected to the given remote port (read from
/// /proc/self/fd), so a test can look at the socket options a client library's connection has.
std::vector<int> tcp_sockets_to(std::uint16_t port);

/// The keepalive options of a TCP socket as the system reports them.
struct KeepaliveSettings {
    int enabled = 0;
    int idle_seconds = 0;
    int interval_seconds = 0;
    int probes = 0;

    friend bool operator==(const KeepaliveSettings&, const KeepaliveSettings&) = default;
};

/// Reads SO_KEEPALIVE, TCP_KEEPIDLE, TCP_KEEPINTVL and TCP_KEEPCNT back from a socket.
std::optional<KeepaliveSettings> keepalive_settings(int socket);

/// This process's peak resident memory (VmHWM) and current resident memory (VmRSS) in bytes, and a
/// reset of the peak to the current value; nullopt/false where the system does not offer them.
std::optional<std::uint64_t> peak_resident_bytes();
std::optional<std::uint64_t> resident_bytes();
bool reset_peak_resident();

/// True in a build with AddressSanitizer or ThreadSanitizer, whose allocators make memory figures
/// meaningless.
constexpr bool built_with_sanitizer()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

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
