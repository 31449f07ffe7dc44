#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace db_client {

/// Which database engine a connection uses. The numeric values are stable.
enum class EngineKind : std::uint8_t {
    SQLite = 0,
    PostgreSQL = 1,
    MySQL = 2,
};

/// The stable identifier stored in the workspace document: "sqlite", "postgres" or "mysql".
std::string_view engine_identifier(EngineKind kind);

/// The label shown to people: "SQLite", "PostgreSQL" or "MySQL".
std::string_view engine_label(EngineKind kind);

/// The port used when a connection's port is 0; none for the file-based SQLite.
std::optional<std::uint16_t> engine_default_port(EngineKind kind);

/// Reads an identifier, comparing exactly: "sqlite" and "mysql" name their engines, and every other
/// text (including "", "Postgres" and "MySQL") reads as PostgreSQL.
EngineKind parse_engine_kind(std::string_view identifier);

} // namespace db_client
