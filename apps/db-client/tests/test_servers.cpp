/*
 * Reads test-server connection settings from environment variables and inspects the running
 * process through /proc: its connected TCP sockets, their keepalive options and its resident
 * memory. postgres_settings and mysql_settings both go through settings_from and differ only in
 * the variable prefix, and ServerSettings::record turns the result into a connection record. A
 * test first calls tcp_sockets_to to find the descriptors connected to a server port, then passes
 * each one to keepalive_settings. The memory helpers read or write files under /proc/self and
 * report a missing value as nullopt or false.
 */
#include "test_servers.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace db_client::testing {

namespace {

// Keeps an unset variable (nullopt) apart from one set to an empty string; settings_from treats
// both as missing for host and port.
std::optional<std::string> env(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

// Host and port are required, and the other fields fall back to empty strings. A port without
// leading digits makes std::stoul throw, and that exception leaves this function.
std::optional<ServerSettings> settings_from(const std::string& prefix)
{
    const auto host = env(prefix + "HOST");
    const auto port = env(prefix + "PORT");
    if (!host || !port || host->empty() || port->empty()) {
        return std::nullopt;
    }
    ServerSettings settings;
    settings.host = *host;
    settings.port = static_cast<std::uint16_t>(std::stoul(*port));
    settings.user = env(prefix + "USER").value_or("");
    settings.password = env(prefix + "PASSWORD").value_or("");
    settings.database = env(prefix + "DATABASE").value_or("");
    settings.nopw_user = env(prefix + "NOPW_USER").value_or("");
    return settings;
}

} // namespace

// Each call generates a new v4 id, so two records built from the same settings have different ids.
// nopw_user is not copied into the record.
ConnectionRecord ServerSettings::record(EngineKind engine) const
{
    ConnectionRecord record;
    record.id = Uuid::generate_v4();
    record.name = "test server";
    record.engine = engine;
    record.host = host;
    record.port = port;
    record.database = database;
    record.user = user;
    record.password = password;
    return record;
}

std::optional<ServerSettings> postgres_settings()
{
    return settings_from("DB_CLIENT_TEST_PG_");
}
std::optional<ServerSettings> mysql_settings()
{
    return settings_from("DB_CLIENT_TEST_MYSQL_");
}

// Only the exact value "1" counts, so values such as "true" or "yes" leave servers optional.
bool servers_required()
{
    const auto value = env("DB_CLIENT_TEST_REQUIRE_SERVERS");
    return value && *value == "1";
}

// The error_code overload does not throw: if /proc/self/fd cannot be opened, the loop never runs
// and the result is empty.
std::vector<int> tcp_sockets_to(std::uint16_t port)
{
    std::vector<int> sockets;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        int fd = -1;
        try {
            // Entries whose names are not numbers are skipped.
            fd = std::stoi(entry.path().filename().string());
        } catch (const std::exception&) {
            continue;
        }
        sockaddr_storage peer {};
        socklen_t length = sizeof peer;
        // Descriptors that are not connected sockets fail getpeername and are skipped. This
        // includes the descriptor the directory iterator itself holds open.
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &length) != 0) {
            continue;
        }
        std::uint16_t peer_port = 0;
        if (peer.ss_family == AF_INET) {
            peer_port = ntohs(reinterpret_cast<const sockaddr_in*>(&peer)->sin_port);
        } else if (peer.ss_family == AF_INET6) {
            peer_port = ntohs(reinterpret_cast<const sockaddr_in6*>(&peer)->sin6_port);
        }
        if (peer_port == port) {
            sockets.push_back(fd);
        }
    }
    return sockets;
}

std::optional<KeepaliveSettings> keepalive_settings(int socket)
{
    KeepaliveSettings settings;
    const auto read = [&](int level, int option, int& value) {
        socklen_t length = sizeof value;
        return ::getsockopt(socket, level, option, &value, &length) == 0;
    };
    // The reads stop at the first failure, and any failure makes the whole result nullopt instead
    // of a partly filled struct.
    if (!read(SOL_SOCKET, SO_KEEPALIVE, settings.enabled)
        || !read(IPPROTO_TCP, TCP_KEEPIDLE, settings.idle_seconds)
        || !read(IPPROTO_TCP, TCP_KEEPINTVL, settings.interval_seconds)
        || !read(IPPROTO_TCP, TCP_KEEPCNT, settings.probes)) {
        return std::nullopt;
    }
    return settings;
}

namespace {

// A "Name:   123 kB" line of /proc/self/status, in bytes.
std::optional<std::uint64_t> status_bytes(std::string_view name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        // Requiring ':' right after the name stops a longer field name that begins with the same
        // letters from matching.
        if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ':') {
            // For "VmHWM:   123 kB", std::stoull skips the spaces and stops at " kB", which gives
            // 123 * 1024 = 125952. If the value has no digits, stoull throws.
            return std::stoull(line.substr(name.size() + 1)) * 1024;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<std::uint64_t> peak_resident_bytes()
{
    return status_bytes("VmHWM");
}

std::optional<std::uint64_t> resident_bytes()
{
    return status_bytes("VmRSS");
}

bool reset_peak_resident()
{
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5";
    clear.flush();
    // Returns false when the file cannot be opened or the write does not reach it.
    return clear.good();
}

} // namespace db_client::testing
