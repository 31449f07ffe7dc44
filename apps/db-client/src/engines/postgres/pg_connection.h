#pragma once

// The PostgreSQL engine's live connection, shared by the files of this folder and by nothing else:
// pg_connect.cpp opens it and holds the plumbing every round trip uses, pg_statement.cpp runs the
// user's statements, pg_types.cpp resolves the types of their columns, pg_catalog.cpp reads the
// catalog, and pg_cancel.cpp builds the cancel handle. See pg_statement.cpp and pg_catalog.cpp for how
// statements and the catalog travel over the connection.

#include <charconv>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include <libpq-fe.h>

#include "base/c_handle.h"
#include "base/result_type.h"
#include "engines/engine.h"
#include "engines/past_limit_stop.h"
#include "engines/postgres/pg_values.h"

namespace db_client::pg_detail {

/// Loads libpq (libpq_entry.cpp) the first time a connection opens; every later call returns the
/// first outcome.
Result<void> load_libpq();

using PgConnHandle = CHandle<PGconn, PQfinish>;
using PgResultHandle = CHandle<PGresult, PQclear>;

// A statement the engine prepares once per connection under its own name and then only executes:
// the server plans it once (the catalog statements cost far more to plan than to run) and the
// user's unnamed statement stays untouched.
struct NamedStatement {
    const char* name;
    const char* sql;
};

// libpq ends its messages with a newline; the user sees them without it.
std::string clean_message(const char* message);

// The connection's error, or a generic one when libpq has none.
std::string connection_message(PGconn* conn);

// The error of a result, or of the connection when the result carries none (or is missing).
std::string result_message(const PGresult* result, PGconn* conn);

// True for the three COPY states, which this engine refuses.
bool is_copy_status(ExecStatusType status);

// A text field of a result, as valid UTF-8.
std::string field_text(const PGresult* result, int row, int column);

// A whole decimal text as an integer; nothing when it is not one or does not fit.
template <typename Integer>
std::optional<Integer> parse_integer(std::string_view text)
{
    Integer value {};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// PostgreSQL's text form of a boolean ("t" or "f").
Result<bool> parse_bool(std::string_view text);

class PgConnection final : public LiveConnection {
public:
    explicit PgConnection(PgConnHandle conn);

    EngineKind engine() const override { return EngineKind::PostgreSQL; }

    Result<SchemaCatalog> load_catalog() override;

    Result<QueryResult> run_statement(std::string_view sql) override;

    Result<QueryResult> run_read_statement(std::string_view sql) override;

    std::shared_ptr<CancelHandle> cancel_handle() override;

    // The catalog read the way it was before it was batched, with four statements (and a count) per
    // table, one round trip each. Kept as the reference the batched catalog is compared with by the
    // tests and the benchmark; the application never calls it.
    Result<SchemaCatalog> load_catalog_per_table();

private:
    PGconn* conn() const { return m_conn.get(); }

    // Runs a query with text parameters and text results; fails unless it returns rows.
    Result<PgResultHandle> query(const char* sql, const std::vector<const char*>& params);

    // Runs a command without parameters or rows.
    Result<void> command(const std::string& sql);

    Result<SchemaCatalog> load_catalog_guarded(bool per_table);

    // Reads the catalog; tables are counted only when `counts` is given, within its budget.
    Result<SchemaCatalog> read_catalog(const RowCountBudget* counts);

    // The same catalog through the per-table statements (load_catalog_per_table).
    Result<SchemaCatalog> read_catalog_per_table(const RowCountBudget* counts);

    // Executes named statements with the same text parameters as one pipeline, preparing each first
    // when this connection has not (or no longer has) it. Fails unless every one returns rows.
    Result<std::vector<PgResultHandle>> execute_batch(
        const std::vector<const NamedStatement*>& statements, const std::vector<const char*>& params);

    Result<TableInfo> read_table(
        const std::string& schema, const std::string& name, bool is_view, const RowCountBudget* counts);

    // The primary key, columns, foreign keys and indexes of one table, read in one round trip.
    Result<std::vector<PgResultHandle>> table_details(const std::vector<const char*>& params);

    // Counts one table in a read-only transaction of its own, limited to `timeout_ms` on the server
    // (for the scan and for waiting on locks). Absent when the count fails or runs out of time.
    std::optional<std::int64_t> count_rows(
        const std::string& schema, const std::string& name, int timeout_ms);

    // Counts (schema, name) tables in order within the budget into `counts`: many per round trip, each
    // under a share of the next count's limit, and one that fails there once more on its own by
    // count_rows' rules (see pg_catalog.cpp).
    void count_tables(const std::vector<std::pair<std::string, std::string>>& tables,
        std::vector<std::optional<std::int64_t>>& counts, const RowCountBudget& budget);

    // What a statement's stream may do once its result is full (see pg_statement.cpp).
    enum class PastLimit : std::uint8_t { Drain, StopOutsideTransaction };

    Result<QueryResult> run(std::string_view sql, PastLimit past_limit);

    Result<QueryResult> execute_without_rows(const Stopwatch& stopwatch);

    // Leaves COPY state and reads every remaining result, so the connection takes statements again.
    void end_copy(ExecStatusType status);

    // The stop of a streamed statement past its limits; one that never stops unless `stoppable`.
    PastLimitStop past_limit_stop(bool stoppable);

    Result<QueryResult> stream_rows(std::vector<std::string> names, const std::vector<PgType>& types,
        bool stoppable, const Stopwatch& stopwatch);

    // Converts the rows of one result into the collector until a limit or an error ends collection.
    static void collect(const PGresult* result, const std::vector<PgType>& types, std::size_t column_count,
        RowCollector& rows, std::optional<QueryResult>& collected, std::optional<std::string>& error,
        const Stopwatch& stopwatch);

    // The conversion type of every column: built-in types directly, others from the cache or pg_type.
    Result<std::vector<PgType>> resolve_types(const std::vector<std::uint32_t>& type_oids);

    Result<void> look_up_types(const std::vector<std::uint32_t>& type_oids);

    // Sends the queries that `send` queues as one pipeline, a single round trip, and returns the first
    // result of each in order; a query after a failed one comes back as PGRES_PIPELINE_ABORTED.
    // Fails only when the connection itself fails.
    template <typename Send>
    Result<std::vector<PgResultHandle>> pipeline(std::size_t query_count, Send send)
    {
        if (PQenterPipelineMode(conn()) != 1) {
            return fail(connection_message(conn()));
        }
        std::vector<PgResultHandle> results;
        if (send() && PQpipelineSync(conn()) == 1) {
            while (results.size() < query_count) {
                PgResultHandle first(PQgetResult(conn()));
                if (!first) {
                    break;
                }
                // The results of one query end with a null.
                while (PgResultHandle rest {PQgetResult(conn())}) { }
                results.push_back(std::move(first));
            }
            const PgResultHandle sync(PQgetResult(conn()));
        }
        const bool left = PQexitPipelineMode(conn()) == 1;
        if (!left || results.size() != query_count) {
            return fail(connection_message(conn()));
        }
        return results;
    }

    // Makes sure a named statement is prepared on this connection.
    Result<void> ensure_prepared(const NamedStatement& statement);

    static bool is_undefined_statement(const PGresult* result);

    // Executes a named statement with text parameters and text results, preparing it first when this
    // connection has not (or no longer has) it. Fails unless it returns rows.
    Result<PgResultHandle> execute_named(
        const NamedStatement& statement, const std::vector<const char*>& params);

    PgConnHandle m_conn;
    std::unordered_map<std::uint32_t, PgType> m_types;
    // Names of the statements prepared on this connection (see NamedStatement).
    std::unordered_set<std::string_view> m_prepared;
};

} // namespace db_client::pg_detail
