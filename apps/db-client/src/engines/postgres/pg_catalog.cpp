// The PostgreSQL catalog. It is read with parameterised queries; the four per-table ones are prepared
// once per connection, since planning them costs far more than running them. When the user has a
// transaction open, the catalog runs inside a savepoint that is rolled back afterwards (it changes
// nothing, and rolling back releases the locks its reads took), and no table is counted. Otherwise
// each table is counted in a short read-only transaction of its own under the row-count limits of
// engine.h, so a count that waits for a lock or scans a huge table ends early without a count.

#include <algorithm>
#include <array>
#include <exception>

#include <fmt/format.h>

#include "base/utf8_text.h"
#include "engines/postgres/pg_connection.h"

namespace db_client::pg_detail {

namespace {

constexpr const char* CATALOG_SAVEPOINT = "vorn_db_client_catalog";
constexpr const char* SET_COUNT_LIMITS_SQL = "SELECT pg_catalog.set_config('statement_timeout', $1, true), "
                                             "pg_catalog.set_config('lock_timeout', $1, true)";

constexpr const char* TABLES_SQL
    = "SELECT table_schema, table_name, table_type FROM information_schema.tables WHERE table_schema NOT "
      "IN ('pg_catalog', 'information_schema') ORDER BY table_schema, table_name";
constexpr const char* PRIMARY_KEY_SQL
    = "SELECT kcu.column_name FROM information_schema.table_constraints tc JOIN "
      "information_schema.key_column_usage kcu ON tc.constraint_name = kcu.constraint_name AND "
      "tc.constraint_schema = kcu.constraint_schema WHERE tc.constraint_type = 'PRIMARY KEY' AND "
      "tc.table_schema = $1 AND tc.table_name = $2";
constexpr const char* COLUMNS_SQL
    = "SELECT column_name, data_type, is_nullable, column_default FROM information_schema.columns WHERE "
      "table_schema = $1 AND table_name = $2 ORDER BY ordinal_position";
constexpr const char* FOREIGN_KEYS_SQL
    = "SELECT kcu.column_name, ccu.table_name, ccu.column_name FROM information_schema.table_constraints tc "
      "JOIN information_schema.key_column_usage kcu ON tc.constraint_name = kcu.constraint_name AND "
      "tc.constraint_schema = kcu.constraint_schema JOIN information_schema.constraint_column_usage ccu ON "
      "ccu.constraint_name = tc.constraint_name AND ccu.constraint_schema = tc.constraint_schema WHERE "
      "tc.constraint_type = 'FOREIGN KEY' AND tc.table_schema = $1 AND tc.table_name = $2";
constexpr const char* INDEXES_SQL
    = "SELECT i.relname, ix.indisunique, a.attname FROM pg_class t JOIN pg_namespace n ON n.oid = "
      "t.relnamespace JOIN pg_index ix ON t.oid = ix.indrelid JOIN pg_class i ON i.oid = ix.indexrelid JOIN "
      "pg_attribute a ON a.attrelid = t.oid AND a.attnum = ANY(ix.indkey) WHERE n.nspname = $1 AND "
      "t.relname = $2 ORDER BY i.relname, array_position(ix.indkey, a.attnum)";

constexpr NamedStatement PRIMARY_KEY {"vorn_db_client_primary_key", PRIMARY_KEY_SQL};
constexpr NamedStatement COLUMNS {"vorn_db_client_columns", COLUMNS_SQL};
constexpr NamedStatement FOREIGN_KEYS {"vorn_db_client_foreign_keys", FOREIGN_KEYS_SQL};
constexpr NamedStatement INDEXES {"vorn_db_client_indexes", INDEXES_SQL};

} // namespace

Result<SchemaCatalog> PgConnection::load_catalog()
{
    try {
        return load_catalog_guarded();
    } catch (const std::exception& error) {
        return fail(fmt::format("loading the PostgreSQL catalog failed: {}", error.what()));
    }
}

Result<SchemaCatalog> PgConnection::load_catalog_guarded()
{
    const PGTransactionStatusType status = PQtransactionStatus(conn());
    if (status == PQTRANS_IDLE) {
        const RowCountBudget budget;
        return read_catalog(&budget);
    }
    if (status != PQTRANS_INTRANS) {
        // A failed transaction (the reads fail with the server's message) or a connection in an
        // unexpected state: no savepoint can be taken.
        return read_catalog(nullptr);
    }
    if (auto begun = command(fmt::format("SAVEPOINT {}", CATALOG_SAVEPOINT)); !begun) {
        return pass_error(begun);
    }
    auto catalog = read_catalog(nullptr);
    static_cast<void>(command(fmt::format("ROLLBACK TO SAVEPOINT {}", CATALOG_SAVEPOINT)));
    static_cast<void>(command(fmt::format("RELEASE SAVEPOINT {}", CATALOG_SAVEPOINT)));
    return catalog;
}

Result<SchemaCatalog> PgConnection::read_catalog(const RowCountBudget* counts)
{
    auto tables = query(TABLES_SQL, {});
    if (!tables) {
        return pass_error(tables);
    }
    SchemaCatalog catalog;
    const int table_count = PQntuples(tables->get());
    for (int row = 0; row < table_count; ++row) {
        const std::string schema = PQgetvalue(tables->get(), row, 0);
        const std::string name = PQgetvalue(tables->get(), row, 1);
        const bool is_view = std::string_view(PQgetvalue(tables->get(), row, 2)) == "VIEW";
        auto table = read_table(schema, name, is_view, counts);
        if (!table) {
            return pass_error(table);
        }
        append_to_schema(catalog, lossy_utf8(schema), std::move(*table));
    }
    return catalog;
}

Result<TableInfo> PgConnection::read_table(
    const std::string& schema, const std::string& name, bool is_view, const RowCountBudget* counts)
{
    const std::vector<const char*> params = {schema.c_str(), name.c_str()};
    TableInfo table;
    table.name = lossy_utf8(name);
    table.is_view = is_view;

    auto details = table_details(params);
    if (!details) {
        return pass_error(details);
    }
    const PGresult* primary_key = (*details)[0].get();
    const PGresult* columns = (*details)[1].get();
    const PGresult* foreign_keys = (*details)[2].get();
    const PGresult* indexes = (*details)[3].get();

    std::vector<std::string> key_columns;
    for (int row = 0; row < PQntuples(primary_key); ++row) {
        key_columns.push_back(field_text(primary_key, row, 0));
    }

    for (int row = 0; row < PQntuples(columns); ++row) {
        const PGresult* result = columns;
        std::string column_name = field_text(result, row, 0);
        const bool primary = std::ranges::find(key_columns, column_name) != key_columns.end();
        std::optional<std::string> default_value;
        if (!PQgetisnull(result, row, 3)) {
            default_value = field_text(result, row, 3);
        }
        table.columns.push_back(make_column(std::move(column_name), field_text(result, row, 1),
            std::move(default_value), std::string_view(PQgetvalue(result, row, 2)) == "NO", primary));
    }

    for (int row = 0; row < PQntuples(foreign_keys); ++row) {
        const PGresult* result = foreign_keys;
        table.foreign_keys.push_back(
            {field_text(result, row, 0), field_text(result, row, 1), field_text(result, row, 2)});
    }

    for (int row = 0; row < PQntuples(indexes); ++row) {
        const PGresult* result = indexes;
        const auto unique = parse_bool(PQgetvalue(result, row, 1));
        if (!unique) {
            return pass_error(unique);
        }
        fold_index_row(table.indexes, field_text(result, row, 0), field_text(result, row, 2), *unique);
    }

    if (!is_view && counts != nullptr) {
        if (const int timeout_ms = counts->next_timeout_ms(); timeout_ms > 0) {
            table.row_count = count_rows(schema, name, timeout_ms);
        }
    }
    return table;
}

Result<std::vector<PgResultHandle>> PgConnection::table_details(const std::vector<const char*>& params)
{
    constexpr std::array<const NamedStatement*, 4> STATEMENTS
        = {&PRIMARY_KEY, &COLUMNS, &FOREIGN_KEYS, &INDEXES};
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (const NamedStatement* statement : STATEMENTS) {
            if (auto ready = ensure_prepared(*statement); !ready) {
                return pass_error(ready);
            }
        }
        auto results = pipeline(STATEMENTS.size(), [&] {
            return std::ranges::all_of(STATEMENTS, [&](const NamedStatement* statement) {
                return PQsendQueryPrepared(conn(), statement->name, static_cast<int>(params.size()),
                           params.data(), nullptr, nullptr, 0)
                    == 1;
            });
        });
        if (!results) {
            return pass_error(results);
        }
        const auto failed = std::ranges::find_if(*results,
            [](const PgResultHandle& result) { return PQresultStatus(result.get()) != PGRES_TUPLES_OK; });
        if (failed == results->end()) {
            return results;
        }
        if (!is_undefined_statement(failed->get())) {
            return fail(result_message(failed->get(), conn()));
        }
        // Deallocated behind this connection's back: prepare them again, once.
        m_prepared.clear();
    }
    return fail("the PostgreSQL catalog statements could not be prepared");
}

std::optional<std::int64_t> PgConnection::count_rows(
    const std::string& schema, const std::string& name, int timeout_ms)
{
    const std::string sql = fmt::format("SELECT COUNT(*) FROM {}.{}",
        quote_identifier(EngineKind::PostgreSQL, schema), quote_identifier(EngineKind::PostgreSQL, name));
    const std::string limit = fmt::format("{}", timeout_ms);
    const char* limit_param = limit.c_str();
    // One round trip: the limits hold only inside this transaction, and its end releases the lock the
    // count took at once.
    const std::array<std::pair<const char*, bool>, 4> statements {{
        {"BEGIN READ ONLY", false},
        {SET_COUNT_LIMITS_SQL, true},
        {sql.c_str(), false},
        {"COMMIT", false},
    }};
    auto results = pipeline(statements.size(), [&] {
        return std::ranges::all_of(statements, [&](const auto& statement) {
            return PQsendQueryParams(conn(), statement.first, statement.second ? 1 : 0, nullptr,
                       statement.second ? &limit_param : nullptr, nullptr, nullptr, 0)
                == 1;
        });
    });
    std::optional<std::int64_t> count;
    if (results) {
        const PGresult* counted = (*results)[2].get();
        if (PQresultStatus(counted) == PGRES_TUPLES_OK && PQntuples(counted) == 1
            && !PQgetisnull(counted, 0, 0)) {
            count = parse_integer<std::int64_t>(PQgetvalue(counted, 0, 0));
        }
    }
    // A count that failed (timed out, no privilege) leaves its transaction aborted: end it.
    if (PQtransactionStatus(conn()) != PQTRANS_IDLE) {
        static_cast<void>(command("ROLLBACK"));
    }
    return count;
}

} // namespace db_client::pg_detail
