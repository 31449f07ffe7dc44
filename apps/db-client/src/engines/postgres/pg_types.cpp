// The conversion types of result columns: built-in types directly, the others looked up in pg_type
// through a named prepared statement (so that the user's unnamed statement stays in place) and cached
// per connection until a statement without a result set may have changed them.

#include <algorithm>

#include <fmt/format.h>

#include "engines/postgres/pg_connection.h"

namespace db_client::pg_detail {

namespace {

constexpr const char* TYPE_LOOKUP_SQL
    = "SELECT t.oid, t.typname, t.typcategory = 'A' AND t.typelem <> 0, t.typelem, COALESCE(e.typname, '') "
      "FROM pg_catalog.pg_type t LEFT JOIN pg_catalog.pg_type e ON e.oid = t.typelem "
      "WHERE t.oid = ANY($1::pg_catalog.oid[])";

constexpr NamedStatement TYPE_LOOKUP {"vorn_db_client_type_lookup", TYPE_LOOKUP_SQL};

} // namespace

Result<std::vector<PgType>> PgConnection::resolve_types(const std::vector<std::uint32_t>& type_oids)
{
    std::vector<std::uint32_t> unknown;
    for (const std::uint32_t type_oid : type_oids) {
        if (!builtin_pg_type(type_oid) && !m_types.contains(type_oid)
            && std::ranges::find(unknown, type_oid) == unknown.end()) {
            unknown.push_back(type_oid);
        }
    }
    if (!unknown.empty()) {
        if (auto looked_up = look_up_types(unknown); !looked_up) {
            return pass_error(looked_up);
        }
    }
    std::vector<PgType> types;
    types.reserve(type_oids.size());
    for (const std::uint32_t type_oid : type_oids) {
        if (auto builtin = builtin_pg_type(type_oid)) {
            types.push_back(std::move(*builtin));
        } else if (const auto cached = m_types.find(type_oid); cached != m_types.end()) {
            types.push_back(cached->second);
        } else {
            // Gone from pg_type (dropped meanwhile): name it by its number.
            types.push_back(PgType {type_oid, fmt::format("{}", type_oid), false, 0, {}});
        }
    }
    return types;
}

Result<void> PgConnection::look_up_types(const std::vector<std::uint32_t>& type_oids)
{
    std::string oid_list = "{";
    for (const std::uint32_t type_oid : type_oids) {
        oid_list += fmt::format("{}{}", oid_list.size() > 1 ? "," : "", type_oid);
    }
    oid_list += "}";

    auto rows = execute_named(TYPE_LOOKUP, {oid_list.c_str()});
    if (!rows) {
        return pass_error(rows);
    }
    const PGresult* result = rows->get();
    for (int row = 0; row < PQntuples(result); ++row) {
        const auto type_oid = parse_integer<std::uint32_t>(PQgetvalue(result, row, 0));
        const auto is_array = parse_bool(PQgetvalue(result, row, 2));
        const auto element_oid = parse_integer<std::uint32_t>(PQgetvalue(result, row, 3));
        if (!type_oid || !is_array || !element_oid) {
            return fail("unexpected row in the PostgreSQL type lookup");
        }
        m_types[*type_oid] = PgType {*type_oid, field_text(result, row, 1), *is_array,
            *is_array ? *element_oid : 0, *is_array ? field_text(result, row, 4) : std::string()};
    }
    return {};
}

} // namespace db_client::pg_detail
