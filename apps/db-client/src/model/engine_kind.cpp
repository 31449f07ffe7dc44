/*
 * Converts each EngineKind to its stored identifier, its display label and its default port, and
 * parses identifiers back. PostgreSQL is the fallback in every direction, so
 * parse_engine_kind(engine_identifier(k)) gives back k for each of the three engines.
 */
#include "model/engine_kind.h"

namespace db_client {

std::string_view engine_identifier(EngineKind kind)
{
    switch (kind) {
    case EngineKind::SQLite:
        return "sqlite";
    case EngineKind::MySQL:
        return "mysql";
    case EngineKind::PostgreSQL:
        break;
    }
    // PostgreSQL and any value outside the three enumerators end up here, after the switch.
    return "postgres";
}

std::string_view engine_label(EngineKind kind)
{
    switch (kind) {
    case EngineKind::SQLite:
        return "SQLite";
    case EngineKind::MySQL:
        return "MySQL";
    case EngineKind::PostgreSQL:
        break;
    }
    return "PostgreSQL";
}

std::optional<std::uint16_t> engine_default_port(EngineKind kind)
{
    switch (kind) {
    case EngineKind::SQLite:
        return std::nullopt;
    case EngineKind::MySQL:
        return 3306;
    case EngineKind::PostgreSQL:
        break;
    }
    return 5432;
}

EngineKind parse_engine_kind(std::string_view identifier)
{
    if (identifier == "sqlite") {
        return EngineKind::SQLite;
    }
    if (identifier == "mysql") {
        return EngineKind::MySQL;
    }
    return EngineKind::PostgreSQL;
}

} // namespace db_client
