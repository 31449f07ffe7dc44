#include "test_servers.h"

#include <cstdlib>

namespace db_client::testing {

namespace {

std::optional<std::string> env(const std::string& name)
{
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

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

bool servers_required()
{
    const auto value = env("DB_CLIENT_TEST_REQUIRE_SERVERS");
    return value && *value == "1";
}

} // namespace db_client::testing
