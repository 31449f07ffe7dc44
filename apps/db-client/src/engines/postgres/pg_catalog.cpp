// The PostgreSQL catalog. It is read with five prepared statements sent together in one round trip,
// whatever the number of tables: the list of tables and views, then the columns, primary keys,
// foreign keys and indexes of all of them at once, which are grouped by table in memory. Planning the
// statements costs more than running them, so they are prepared once per connection. When the user
// has a transaction open, the catalog runs inside a savepoint that is rolled back afterwards (it
// changes nothing, and rolling back releases the locks its reads took), and no table is counted.
// Otherwise each table is counted in a short read-only transaction of its own under the row-count
// limits of engine.h, so a count that waits for a lock or scans a huge table ends early without a
// count.
//
// Tables, and columns with their declared types, come from information_schema, which lists only what
// the user has some privilege on. Keys and indexes come from pg_catalog, which lists everything; the
// key statements therefore apply the same visibility rules as the information_schema views the
// catalog used to read them from (table_constraints, key_column_usage, constraint_column_usage), so a
// user with limited rights sees the same keys as before. Each foreign key column is paired with the
// referenced column at the same position of the constraint.
//
// The per-table statements the catalog was read with before are kept below as the reference the
// tests and the benchmark compare the batched catalog with.

#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/utf8_text.h"
#include "engines/postgres/pg_connection.h"
#include "engines/postgres/pg_engine.h"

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

// The rows of information_schema's key views are filtered by privilege, and these statements filter
// theirs the same way. A constraint is visible to the table's owner, or with some privilege other
// than SELECT on the table or one of its columns (table_constraints); each of its columns to the
// owner, or with a privilege on that column (key_column_usage); the referenced side of a foreign key
// only to the owner of the referenced table (constraint_column_usage).
constexpr const char* ALL_COLUMNS_SQL
    = "SELECT table_schema, table_name, column_name, data_type, is_nullable, column_default FROM "
      "information_schema.columns WHERE table_schema NOT IN ('pg_catalog', 'information_schema') "
      "ORDER BY table_schema, table_name, ordinal_position";
constexpr const char* ALL_PRIMARY_KEYS_SQL
    = "SELECT n.nspname, r.relname, a.attname FROM pg_catalog.pg_constraint c "
      "JOIN pg_catalog.pg_class r ON r.oid = c.conrelid "
      "JOIN pg_catalog.pg_namespace n ON n.oid = r.relnamespace "
      "CROSS JOIN LATERAL pg_catalog.unnest(c.conkey) AS k(attnum) "
      "JOIN pg_catalog.pg_attribute a ON a.attrelid = r.oid AND a.attnum = k.attnum "
      "WHERE c.contype = 'p' AND r.relkind IN ('r', 'p') AND NOT a.attisdropped "
      "AND n.nspname NOT IN ('pg_catalog', 'information_schema') "
      "AND NOT pg_catalog.pg_is_other_temp_schema(n.oid) "
      "AND (pg_catalog.pg_has_role(r.relowner, 'USAGE') OR pg_catalog.has_table_privilege(r.oid, "
      "'INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER') "
      "OR pg_catalog.has_any_column_privilege(r.oid, 'INSERT, UPDATE, REFERENCES')) "
      "AND (pg_catalog.pg_has_role(r.relowner, 'USAGE') "
      "OR pg_catalog.has_column_privilege(r.oid, a.attnum, 'SELECT, INSERT, UPDATE, REFERENCES'))";
constexpr const char* ALL_FOREIGN_KEYS_SQL
    = "SELECT n.nspname, r.relname, a.attname, fr.relname, fa.attname FROM pg_catalog.pg_constraint c "
      "JOIN pg_catalog.pg_class r ON r.oid = c.conrelid "
      "JOIN pg_catalog.pg_namespace n ON n.oid = r.relnamespace "
      "JOIN pg_catalog.pg_class fr ON fr.oid = c.confrelid "
      "CROSS JOIN LATERAL ROWS FROM (pg_catalog.unnest(c.conkey), pg_catalog.unnest(c.confkey)) "
      "WITH ORDINALITY AS k(attnum, fattnum, position) "
      "JOIN pg_catalog.pg_attribute a ON a.attrelid = r.oid AND a.attnum = k.attnum "
      "JOIN pg_catalog.pg_attribute fa ON fa.attrelid = fr.oid AND fa.attnum = k.fattnum "
      "WHERE c.contype = 'f' AND r.relkind IN ('r', 'p') AND fr.relkind IN ('r', 'p') "
      "AND NOT a.attisdropped AND NOT fa.attisdropped "
      "AND n.nspname NOT IN ('pg_catalog', 'information_schema') "
      "AND NOT pg_catalog.pg_is_other_temp_schema(n.oid) "
      "AND (pg_catalog.pg_has_role(r.relowner, 'USAGE') OR pg_catalog.has_table_privilege(r.oid, "
      "'INSERT, UPDATE, DELETE, TRUNCATE, REFERENCES, TRIGGER') "
      "OR pg_catalog.has_any_column_privilege(r.oid, 'INSERT, UPDATE, REFERENCES')) "
      "AND (pg_catalog.pg_has_role(r.relowner, 'USAGE') "
      "OR pg_catalog.has_column_privilege(r.oid, a.attnum, 'SELECT, INSERT, UPDATE, REFERENCES')) "
      "AND pg_catalog.pg_has_role(fr.relowner, 'USAGE') "
      "ORDER BY n.nspname, r.relname, c.conname, k.position";
constexpr const char* ALL_INDEXES_SQL
    = "SELECT n.nspname, t.relname, i.relname, ix.indisunique, a.attname FROM pg_catalog.pg_class t "
      "JOIN pg_catalog.pg_namespace n ON n.oid = t.relnamespace "
      "JOIN pg_catalog.pg_index ix ON t.oid = ix.indrelid "
      "JOIN pg_catalog.pg_class i ON i.oid = ix.indexrelid "
      "JOIN pg_catalog.pg_attribute a ON a.attrelid = t.oid AND a.attnum = ANY(ix.indkey) "
      "WHERE n.nspname NOT IN ('pg_catalog', 'information_schema', 'pg_toast') "
      "ORDER BY n.nspname, t.relname, i.relname, pg_catalog.array_position(ix.indkey, a.attnum)";

constexpr NamedStatement TABLES {"vorn_db_client_tables", TABLES_SQL};
constexpr NamedStatement ALL_COLUMNS {"vorn_db_client_all_columns", ALL_COLUMNS_SQL};
constexpr NamedStatement ALL_PRIMARY_KEYS {"vorn_db_client_all_primary_keys", ALL_PRIMARY_KEYS_SQL};
constexpr NamedStatement ALL_FOREIGN_KEYS {"vorn_db_client_all_foreign_keys", ALL_FOREIGN_KEYS_SQL};
constexpr NamedStatement ALL_INDEXES {"vorn_db_client_all_indexes", ALL_INDEXES_SQL};

// The per-table reference statements ($1 schema, $2 table).
constexpr NamedStatement PRIMARY_KEY {"vorn_db_client_primary_key", PRIMARY_KEY_SQL};
constexpr NamedStatement COLUMNS {"vorn_db_client_columns", COLUMNS_SQL};
constexpr NamedStatement FOREIGN_KEYS {"vorn_db_client_foreign_keys", FOREIGN_KEYS_SQL};
constexpr NamedStatement INDEXES {"vorn_db_client_indexes", INDEXES_SQL};

// What the batched statements tell about one listed table, gathered before it is built.
struct TableDetails {
    std::vector<std::string> key_columns;
    std::vector<ColumnInfo> columns;
    std::vector<ForeignKeyInfo> foreign_keys;
    std::vector<IndexInfo> indexes;
};

// A table's place in the listing, by its schema and name as the server spells them (a NUL byte,
// which no PostgreSQL name holds, keeps the two apart).
class TableLookup {
public:
    void add(std::string_view schema, std::string_view name, std::size_t position)
    {
        m_positions.emplace(key(schema, name), position);
    }

    // The listed table a row of a detail statement belongs to (its first two columns), or nothing for
    // a relation the listing does not show.
    std::optional<std::size_t> find(const PGresult* result, int row) const
    {
        const auto found = m_positions.find(key(PQgetvalue(result, row, 0), PQgetvalue(result, row, 1)));
        if (found == m_positions.end()) {
            return std::nullopt;
        }
        return found->second;
    }

private:
    static std::string key(std::string_view schema, std::string_view name)
    {
        std::string joined;
        joined.reserve(schema.size() + 1 + name.size());
        joined.append(schema).push_back('\0');
        joined.append(name);
        return joined;
    }

    std::unordered_map<std::string, std::size_t> m_positions;
};

} // namespace

Result<SchemaCatalog> PgConnection::load_catalog()
{
    try {
        return load_catalog_guarded(false);
    } catch (const std::exception& error) {
        return fail(fmt::format("loading the PostgreSQL catalog failed: {}", error.what()));
    }
}

Result<SchemaCatalog> PgConnection::load_catalog_per_table()
{
    try {
        return load_catalog_guarded(true);
    } catch (const std::exception& error) {
        return fail(fmt::format("loading the PostgreSQL catalog failed: {}", error.what()));
    }
}

Result<SchemaCatalog> PgConnection::load_catalog_guarded(bool per_table)
{
    const auto read = [&](const RowCountBudget* counts) {
        return per_table ? read_catalog_per_table(counts) : read_catalog(counts);
    };
    const PGTransactionStatusType status = PQtransactionStatus(conn());
    if (status == PQTRANS_IDLE) {
        const RowCountBudget budget;
        return read(&budget);
    }
    if (status != PQTRANS_INTRANS) {
        // A failed transaction (the reads fail with the server's message) or a connection in an
        // unexpected state: no savepoint can be taken.
        return read(nullptr);
    }
    if (auto begun = command(fmt::format("SAVEPOINT {}", CATALOG_SAVEPOINT)); !begun) {
        return pass_error(begun);
    }
    auto catalog = read(nullptr);
    static_cast<void>(command(fmt::format("ROLLBACK TO SAVEPOINT {}", CATALOG_SAVEPOINT)));
    static_cast<void>(command(fmt::format("RELEASE SAVEPOINT {}", CATALOG_SAVEPOINT)));
    return catalog;
}

Result<SchemaCatalog> PgConnection::read_catalog(const RowCountBudget* counts)
{
    auto results
        = execute_batch({&TABLES, &ALL_COLUMNS, &ALL_PRIMARY_KEYS, &ALL_FOREIGN_KEYS, &ALL_INDEXES}, {});
    if (!results) {
        return pass_error(results);
    }
    const PGresult* tables = (*results)[0].get();
    const PGresult* columns = (*results)[1].get();
    const PGresult* primary_keys = (*results)[2].get();
    const PGresult* foreign_keys = (*results)[3].get();
    const PGresult* indexes = (*results)[4].get();

    const int table_count = PQntuples(tables);
    TableLookup lookup;
    for (int row = 0; row < table_count; ++row) {
        lookup.add(PQgetvalue(tables, row, 0), PQgetvalue(tables, row, 1), static_cast<std::size_t>(row));
    }
    std::vector<TableDetails> details(static_cast<std::size_t>(table_count));

    // Keys first: a column is marked while the columns are read.
    for (int row = 0; row < PQntuples(primary_keys); ++row) {
        if (const auto table = lookup.find(primary_keys, row)) {
            details[*table].key_columns.push_back(field_text(primary_keys, row, 2));
        }
    }
    for (int row = 0; row < PQntuples(columns); ++row) {
        const auto table = lookup.find(columns, row);
        if (!table) {
            continue;
        }
        TableDetails& detail = details[*table];
        std::string column_name = field_text(columns, row, 2);
        const bool primary = std::ranges::find(detail.key_columns, column_name) != detail.key_columns.end();
        std::optional<std::string> default_value;
        if (!PQgetisnull(columns, row, 5)) {
            default_value = field_text(columns, row, 5);
        }
        detail.columns.push_back(make_column(std::move(column_name), field_text(columns, row, 3),
            std::move(default_value), std::string_view(PQgetvalue(columns, row, 4)) == "NO", primary));
    }
    for (int row = 0; row < PQntuples(foreign_keys); ++row) {
        if (const auto table = lookup.find(foreign_keys, row)) {
            details[*table].foreign_keys.push_back({field_text(foreign_keys, row, 2),
                field_text(foreign_keys, row, 3), field_text(foreign_keys, row, 4)});
        }
    }
    for (int row = 0; row < PQntuples(indexes); ++row) {
        const auto table = lookup.find(indexes, row);
        if (!table) {
            continue;
        }
        const auto unique = parse_bool(PQgetvalue(indexes, row, 3));
        if (!unique) {
            return pass_error(unique);
        }
        fold_index_row(
            details[*table].indexes, field_text(indexes, row, 2), field_text(indexes, row, 4), *unique);
    }

    // Base tables are counted in listing order, views never.
    std::vector<std::pair<std::string, std::string>> counted;
    std::vector<std::size_t> counted_rows;
    for (int row = 0; row < table_count && counts != nullptr; ++row) {
        if (std::string_view(PQgetvalue(tables, row, 2)) != "VIEW") {
            counted.emplace_back(PQgetvalue(tables, row, 0), PQgetvalue(tables, row, 1));
            counted_rows.push_back(static_cast<std::size_t>(row));
        }
    }
    std::vector<std::optional<std::int64_t>> row_counts;
    if (counts != nullptr) {
        count_tables(counted, row_counts, *counts);
    }

    SchemaCatalog catalog;
    std::size_t next_count = 0;
    for (int row = 0; row < table_count; ++row) {
        TableDetails& detail = details[static_cast<std::size_t>(row)];
        TableInfo table;
        table.name = lossy_utf8(PQgetvalue(tables, row, 1));
        table.is_view = std::string_view(PQgetvalue(tables, row, 2)) == "VIEW";
        table.columns = std::move(detail.columns);
        table.foreign_keys = std::move(detail.foreign_keys);
        table.indexes = std::move(detail.indexes);
        if (next_count < counted_rows.size() && counted_rows[next_count] == static_cast<std::size_t>(row)) {
            table.row_count = row_counts[next_count];
            ++next_count;
        }
        append_to_schema(catalog, lossy_utf8(PQgetvalue(tables, row, 0)), std::move(table));
    }
    return catalog;
}

Result<SchemaCatalog> PgConnection::read_catalog_per_table(const RowCountBudget* counts)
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
    return execute_batch({&PRIMARY_KEY, &COLUMNS, &FOREIGN_KEYS, &INDEXES}, params);
}

Result<std::vector<PgResultHandle>> PgConnection::execute_batch(
    const std::vector<const NamedStatement*>& statements, const std::vector<const char*>& params)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (const NamedStatement* statement : statements) {
            if (auto ready = ensure_prepared(*statement); !ready) {
                return pass_error(ready);
            }
        }
        auto results = pipeline(statements.size(), [&] {
            return std::ranges::all_of(statements, [&](const NamedStatement* statement) {
                return PQsendQueryPrepared(conn(), statement->name, static_cast<int>(params.size()),
                           params.empty() ? nullptr : params.data(), nullptr, nullptr, 0)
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

// Counting a few tables costs little more than the round trip that carries it, so a catalog counts
// COUNTS_PER_ROUND_TRIP tables in one pipeline: one read-only transaction with the limits set once and
// a COUNT(*) per table. Each count may take an equal share of the limit the next single count would
// get, so the whole round trip stays within what is left of the budget. The first count that fails
// (a lock it waited for, a table too big to count in its share, no privilege) aborts the rest of the
// pipeline: that table is counted once more on its own with the full limit, and the tables after it
// go into the next pipeline. Tables are thus counted, and given up on, in listing order as before.
void PgConnection::count_tables(const std::vector<std::pair<std::string, std::string>>& tables,
    std::vector<std::optional<std::int64_t>>& counts, const RowCountBudget& budget)
{
    constexpr std::size_t COUNTS_PER_ROUND_TRIP = 64;
    counts.assign(tables.size(), std::nullopt);
    std::size_t next = 0;
    while (next < tables.size()) {
        const int timeout_ms = budget.next_timeout_ms();
        if (timeout_ms <= 0) {
            return;
        }
        const std::size_t batch = std::min(COUNTS_PER_ROUND_TRIP, tables.size() - next);
        if (batch == 1) {
            counts[next] = count_rows(tables[next].first, tables[next].second, timeout_ms);
            return;
        }
        const std::string share = fmt::format("{}", std::max(1, timeout_ms / static_cast<int>(batch)));
        const char* share_param = share.c_str();
        std::vector<std::string> statements;
        statements.reserve(batch);
        for (std::size_t index = next; index < next + batch; ++index) {
            statements.push_back(fmt::format("SELECT COUNT(*) FROM {}.{}",
                quote_identifier(EngineKind::PostgreSQL, tables[index].first),
                quote_identifier(EngineKind::PostgreSQL, tables[index].second)));
        }
        auto results = pipeline(batch + 3, [&] {
            if (PQsendQueryParams(conn(), "BEGIN READ ONLY", 0, nullptr, nullptr, nullptr, nullptr, 0) != 1
                || PQsendQueryParams(
                       conn(), SET_COUNT_LIMITS_SQL, 1, nullptr, &share_param, nullptr, nullptr, 0)
                    != 1) {
                return false;
            }
            for (const std::string& statement : statements) {
                if (PQsendQueryParams(conn(), statement.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 0)
                    != 1) {
                    return false;
                }
            }
            return PQsendQueryParams(conn(), "COMMIT", 0, nullptr, nullptr, nullptr, nullptr, 0) == 1;
        });
        std::size_t done = 0;
        if (results) {
            for (; done < batch; ++done) {
                const PGresult* counted = (*results)[done + 2].get();
                if (PQresultStatus(counted) != PGRES_TUPLES_OK || PQntuples(counted) != 1
                    || PQgetisnull(counted, 0, 0)) {
                    break;
                }
                counts[next + done] = parse_integer<std::int64_t>(PQgetvalue(counted, 0, 0));
            }
        }
        // A failed count leaves the transaction aborted (the server skips the rest, COMMIT included): end it.
        if (PQtransactionStatus(conn()) != PQTRANS_IDLE) {
            static_cast<void>(command("ROLLBACK"));
        }
        next += done;
        if (done < batch) {
            if (const int retry_ms = budget.next_timeout_ms(); retry_ms > 0) {
                counts[next] = count_rows(tables[next].first, tables[next].second, retry_ms);
            } else {
                return;
            }
            ++next;
        }
    }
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

namespace db_client {

Result<SchemaCatalog> pg_load_catalog_per_table(LiveConnection& connection)
{
    auto* postgres = dynamic_cast<pg_detail::PgConnection*>(&connection);
    if (postgres == nullptr) {
        return fail("not a PostgreSQL connection");
    }
    return postgres->load_catalog_per_table();
}

} // namespace db_client
