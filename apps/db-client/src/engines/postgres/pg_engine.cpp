#include "engines/postgres/pg_engine.h"

// The PostgreSQL engine. A statement is prepared (unnamed), described, and then either executed for
// its affected-row count or streamed row by row in binary format through libpq's single-row mode.
// Types without a conversion of their own are looked up in pg_type between describing and executing,
// because the connection is busy while it streams; the lookup runs through a named prepared
// statement so that it leaves the unnamed statement in place. A stream that hits a result limit is
// drained, never cancelled: cancelling would abort the user's open transaction.
//
// The catalog is read with parameterised queries; the four per-table ones are prepared once per
// connection, since planning them costs far more than running them. When the user has a transaction open, the
// catalog runs inside a savepoint and each row count inside one of its own, so that a failing count (no
// privilege, say) cannot abort the user's transaction.

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>
#include <libpq-fe.h>

#include "base/c_handle.h"
#include "engines/engine.h"
#include "engines/postgres/pg_values.h"
#include "base/utf8_text.h"

namespace db_client {

namespace {

using PgConnHandle = CHandle<PGconn, PQfinish>;
using PgResultHandle = CHandle<PGresult, PQclear>;
using PgCancelToken = CHandle<PGcancel, PQfreeCancel>;

constexpr std::string_view PREPARE_FAILED_PREFIX = "Only one SQL statement at a time is supported: ";
constexpr std::string_view COPY_REFUSED
    = "COPY to or from the client is not supported here; use a server-side file or psql's \\copy";
constexpr std::string_view MISSING_COLUMN = "PostgreSQL returned a row with a missing column";

constexpr const char* TYPE_LOOKUP_SQL
    = "SELECT t.oid, t.typname, t.typcategory = 'A' AND t.typelem <> 0, t.typelem, COALESCE(e.typname, '') "
      "FROM pg_catalog.pg_type t LEFT JOIN pg_catalog.pg_type e ON e.oid = t.typelem "
      "WHERE t.oid = ANY($1::pg_catalog.oid[])";
// SQLSTATE of a prepared statement that does not exist.
constexpr std::string_view UNDEFINED_PREPARED_STATEMENT = "26000";

constexpr const char* CATALOG_SAVEPOINT = "vorn_db_client_catalog";
constexpr const char* ROW_COUNT_SAVEPOINT = "vorn_db_client_row_count";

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

// A statement the engine prepares once per connection under its own name and then only executes:
// the server plans it once (the catalog statements cost far more to plan than to run) and the
// user's unnamed statement stays untouched.
struct NamedStatement {
    const char* name;
    const char* sql;
};

constexpr NamedStatement TYPE_LOOKUP {"vorn_db_client_type_lookup", TYPE_LOOKUP_SQL};
constexpr NamedStatement PRIMARY_KEY {"vorn_db_client_primary_key", PRIMARY_KEY_SQL};
constexpr NamedStatement COLUMNS {"vorn_db_client_columns", COLUMNS_SQL};
constexpr NamedStatement FOREIGN_KEYS {"vorn_db_client_foreign_keys", FOREIGN_KEYS_SQL};
constexpr NamedStatement INDEXES {"vorn_db_client_indexes", INDEXES_SQL};

// libpq ends its messages with a newline; the user sees them without it.
std::string clean_message(const char* message)
{
    std::string_view text = message == nullptr ? std::string_view() : std::string_view(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    return lossy_utf8(text);
}

std::string connection_message(PGconn* conn)
{
    std::string message = clean_message(PQerrorMessage(conn));
    return message.empty() ? std::string("PostgreSQL connection failed") : message;
}

// The error of a result, or of the connection when the result carries none (or is missing).
std::string result_message(const PGresult* result, PGconn* conn)
{
    if (result != nullptr) {
        std::string message = clean_message(PQresultErrorMessage(result));
        if (!message.empty())
            return message;
    }
    return connection_message(conn);
}

bool is_copy_status(ExecStatusType status)
{
    return status == PGRES_COPY_OUT || status == PGRES_COPY_IN || status == PGRES_COPY_BOTH;
}

std::string field_text(const PGresult* result, int row, int column)
{
    return lossy_utf8(std::string_view(
        PQgetvalue(result, row, column), static_cast<std::size_t>(PQgetlength(result, row, column))));
}

template <typename Integer>
std::optional<Integer> parse_integer(std::string_view text)
{
    Integer value {};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

Result<bool> parse_bool(std::string_view text)
{
    if (text == "t")
        return true;
    if (text == "f")
        return false;
    return fail(fmt::format("unexpected PostgreSQL boolean text \"{}\"", text));
}

void set_thread_name(const char* name)
{
    // Linux keeps at most 15 bytes of a thread's name.
    char truncated[16] = {};
    std::copy_n(name, std::min<std::size_t>(std::char_traits<char>::length(name), 15), truncated);
    pthread_setname_np(pthread_self(), truncated);
}

// Sends PostgreSQL's cancel request for the statement running when it fires. The request goes out on
// a detached thread because it opens a connection of its own; the worker can wait for it so that a
// late request never reaches the next statement.
class PgCancelHandle final : public CancelHandle {
public:
    explicit PgCancelHandle(PgCancelToken token)
        : m_delivery(std::make_shared<Delivery>())
    {
        m_delivery->token = std::move(token);
    }

    void fire() override
    {
        if (m_delivery->fired.exchange(true))
            return;
        try {
            std::thread([delivery = m_delivery] {
                set_thread_name(PG_CANCEL_THREAD_NAME);
                if (delivery->token) {
                    char error[256];
                    // Nothing useful can be done with a failure: the statement simply runs on.
                    static_cast<void>(PQcancel(delivery->token.get(), error, sizeof error));
                }
                delivery->mark_delivered();
            }).detach();
        } catch (const std::exception&) {
            // The system refused a thread: no request will be sent, so nothing is pending.
            m_delivery->mark_delivered();
        }
    }

    void wait_until_delivered() override
    {
        if (!m_delivery->fired.load())
            return;
        std::unique_lock lock(m_delivery->mutex);
        m_delivery->delivered_changed.wait(lock, [&] { return m_delivery->delivered; });
    }

private:
    // Shared by the handle and its delivery thread; the token is freed with the last of them.
    struct Delivery {
        std::atomic<bool> fired = false;
        std::mutex mutex;
        std::condition_variable delivered_changed;
        bool delivered = false;
        PgCancelToken token;

        void mark_delivered()
        {
            {
                std::lock_guard lock(mutex);
                delivered = true;
            }
            delivered_changed.notify_all();
        }
    };

    std::shared_ptr<Delivery> m_delivery;
};

class PgConnection final : public LiveConnection {
public:
    explicit PgConnection(PgConnHandle conn)
        : m_conn(std::move(conn))
    { }

    EngineKind engine() const override { return EngineKind::PostgreSQL; }

    Result<SchemaCatalog> load_catalog() override
    {
        try {
            return load_catalog_guarded();
        } catch (const std::exception& error) {
            return fail(fmt::format("loading the PostgreSQL catalog failed: {}", error.what()));
        }
    }

    Result<QueryResult> run_statement(std::string_view sql) override
    {
        try {
            return run(sql);
        } catch (const std::exception& error) {
            return fail(fmt::format("running the statement failed: {}", error.what()));
        }
    }

    std::shared_ptr<CancelHandle> cancel_handle() override
    {
        return std::make_shared<PgCancelHandle>(PgCancelToken(PQgetCancel(m_conn.get())));
    }

private:
    PGconn* conn() const { return m_conn.get(); }

    // Runs a query with text parameters and text results; fails unless it returns rows.
    Result<PgResultHandle> query(const char* sql, const std::vector<const char*>& params)
    {
        PgResultHandle result(PQexecParams(conn(), sql, static_cast<int>(params.size()), nullptr,
            params.empty() ? nullptr : params.data(), nullptr, nullptr, 0));
        if (PQresultStatus(result.get()) != PGRES_TUPLES_OK)
            return fail(result_message(result.get(), conn()));
        return result;
    }

    // Runs a command without parameters or rows.
    Result<void> command(const std::string& sql)
    {
        PgResultHandle result(PQexec(conn(), sql.c_str()));
        if (PQresultStatus(result.get()) != PGRES_COMMAND_OK)
            return fail(result_message(result.get(), conn()));
        return {};
    }

    Result<SchemaCatalog> load_catalog_guarded()
    {
        const bool in_transaction = PQtransactionStatus(conn()) == PQTRANS_INTRANS;
        if (!in_transaction)
            return read_catalog(false);
        if (auto begun = command(fmt::format("SAVEPOINT {}", CATALOG_SAVEPOINT)); !begun)
            return fail(begun.error());
        auto catalog = read_catalog(true);
        if (!catalog)
            static_cast<void>(command(fmt::format("ROLLBACK TO SAVEPOINT {}", CATALOG_SAVEPOINT)));
        static_cast<void>(command(fmt::format("RELEASE SAVEPOINT {}", CATALOG_SAVEPOINT)));
        return catalog;
    }

    Result<SchemaCatalog> read_catalog(bool in_transaction)
    {
        auto tables = query(TABLES_SQL, {});
        if (!tables)
            return fail(tables.error());
        SchemaCatalog catalog;
        const int table_count = PQntuples(tables->get());
        for (int row = 0; row < table_count; ++row) {
            const std::string schema = PQgetvalue(tables->get(), row, 0);
            const std::string name = PQgetvalue(tables->get(), row, 1);
            const bool is_view = std::string_view(PQgetvalue(tables->get(), row, 2)) == "VIEW";
            auto table = read_table(schema, name, is_view, in_transaction);
            if (!table)
                return fail(table.error());
            append_to_schema(catalog, lossy_utf8(schema), std::move(*table));
        }
        return catalog;
    }

    Result<TableInfo> read_table(
        const std::string& schema, const std::string& name, bool is_view, bool in_transaction)
    {
        const std::vector<const char*> params = {schema.c_str(), name.c_str()};
        TableInfo table;
        table.name = lossy_utf8(name);
        table.is_view = is_view;

        auto details = table_details(params);
        if (!details)
            return fail(details.error());
        const PGresult* primary_key = (*details)[0].get();
        const PGresult* columns = (*details)[1].get();
        const PGresult* foreign_keys = (*details)[2].get();
        const PGresult* indexes = (*details)[3].get();

        std::vector<std::string> key_columns;
        for (int row = 0; row < PQntuples(primary_key); ++row)
            key_columns.push_back(field_text(primary_key, row, 0));

        for (int row = 0; row < PQntuples(columns); ++row) {
            const PGresult* result = columns;
            std::string column_name = field_text(result, row, 0);
            const bool primary = std::ranges::find(key_columns, column_name) != key_columns.end();
            std::optional<std::string> default_value;
            if (!PQgetisnull(result, row, 3))
                default_value = field_text(result, row, 3);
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
            if (!unique)
                return fail(unique.error());
            fold_index_row(table.indexes, field_text(result, row, 0), field_text(result, row, 2), *unique);
        }

        if (!is_view)
            table.row_count = count_rows(schema, name, in_transaction);
        return table;
    }

    // The primary key, columns, foreign keys and indexes of one table, read in one round trip.
    Result<std::vector<PgResultHandle>> table_details(const std::vector<const char*>& params)
    {
        constexpr std::array<const NamedStatement*, 4> STATEMENTS
            = {&PRIMARY_KEY, &COLUMNS, &FOREIGN_KEYS, &INDEXES};
        for (int attempt = 0; attempt < 2; ++attempt) {
            for (const NamedStatement* statement : STATEMENTS) {
                if (auto ready = ensure_prepared(*statement); !ready)
                    return fail(ready.error());
            }
            auto results = pipeline(STATEMENTS.size(), [&] {
                return std::ranges::all_of(STATEMENTS, [&](const NamedStatement* statement) {
                    return PQsendQueryPrepared(conn(), statement->name, static_cast<int>(params.size()),
                               params.data(), nullptr, nullptr, 0)
                        == 1;
                });
            });
            if (!results)
                return fail(results.error());
            const auto failed = std::ranges::find_if(*results,
                [](const PgResultHandle& result) { return PQresultStatus(result.get()) != PGRES_TUPLES_OK; });
            if (failed == results->end())
                return results;
            if (!is_undefined_statement(failed->get()))
                return fail(result_message(failed->get(), conn()));
            // Deallocated behind this connection's back: prepare them again, once.
            m_prepared.clear();
        }
        return fail("the PostgreSQL catalog statements could not be prepared");
    }

    std::optional<std::int64_t> count_rows(
        const std::string& schema, const std::string& name, bool in_transaction)
    {
        const std::string sql = fmt::format("SELECT COUNT(*) FROM {}.{}",
            quote_identifier(EngineKind::PostgreSQL, schema), quote_identifier(EngineKind::PostgreSQL, name));
        if (in_transaction && !command(fmt::format("SAVEPOINT {}", ROW_COUNT_SAVEPOINT)))
            return std::nullopt;
        auto counted = query(sql.c_str(), {});
        std::optional<std::int64_t> count;
        if (counted && PQntuples(counted->get()) == 1 && !PQgetisnull(counted->get(), 0, 0))
            count = parse_integer<std::int64_t>(PQgetvalue(counted->get(), 0, 0));
        if (in_transaction) {
            if (!counted)
                static_cast<void>(command(fmt::format("ROLLBACK TO SAVEPOINT {}", ROW_COUNT_SAVEPOINT)));
            static_cast<void>(command(fmt::format("RELEASE SAVEPOINT {}", ROW_COUNT_SAVEPOINT)));
        }
        return count;
    }

    Result<QueryResult> run(std::string_view sql)
    {
        const std::string_view trimmed = trim_statement(sql);
        if (trimmed.empty())
            return QueryResult {};
        const Stopwatch stopwatch;
        const std::string text(trimmed);
        // Prepare and describe in one round trip.
        auto prepared = pipeline(2, [&] {
            return PQsendPrepare(conn(), "", text.c_str(), 0, nullptr) == 1
                && PQsendDescribePrepared(conn(), "") == 1;
        });
        if (!prepared)
            return fail(fmt::format("{}{}", PREPARE_FAILED_PREFIX, prepared.error()));
        if (PQresultStatus((*prepared)[0].get()) != PGRES_COMMAND_OK)
            return fail(
                fmt::format("{}{}", PREPARE_FAILED_PREFIX, result_message((*prepared)[0].get(), conn())));
        PgResultHandle description = std::move((*prepared)[1]);
        if (PQresultStatus(description.get()) != PGRES_COMMAND_OK)
            return fail(result_message(description.get(), conn()));
        const int column_count = PQnfields(description.get());
        if (column_count == 0)
            return execute_without_rows(stopwatch);

        std::vector<std::string> names;
        std::vector<std::uint32_t> type_oids;
        for (int column = 0; column < column_count; ++column) {
            names.push_back(lossy_utf8(PQfname(description.get(), column)));
            type_oids.push_back(PQftype(description.get(), column));
        }
        description.reset();
        auto types = resolve_types(type_oids);
        if (!types)
            return fail(types.error());
        return stream_rows(std::move(names), *types, stopwatch);
    }

    Result<QueryResult> execute_without_rows(const Stopwatch& stopwatch)
    {
        PgResultHandle result(PQexecPrepared(conn(), "", 0, nullptr, nullptr, nullptr, 0));
        const ExecStatusType status = PQresultStatus(result.get());
        if (is_copy_status(status)) {
            result.reset();
            end_copy(status);
            return fail(std::string(COPY_REFUSED));
        }
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY)
            return fail(result_message(result.get(), conn()));
        // The statement may have renamed or replaced types, or removed prepared statements
        // (DEALLOCATE, DISCARD).
        m_types.clear();
        const std::string_view command_tag = PQcmdStatus(result.get());
        if (command_tag.starts_with("DEALLOCATE") || command_tag.starts_with("DISCARD"))
            m_prepared.clear();
        const auto affected = parse_integer<std::uint64_t>(PQcmdTuples(result.get()));
        return affected_rows_result(affected.value_or(0), stopwatch);
    }

    // Leaves COPY state and reads every remaining result, so the connection takes statements again.
    void end_copy(ExecStatusType status)
    {
        if (status == PGRES_COPY_IN || status == PGRES_COPY_BOTH)
            static_cast<void>(PQputCopyEnd(conn(), "COPY from the client is not supported"));
        if (status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
            char* buffer = nullptr;
            while (PQgetCopyData(conn(), &buffer, 0) > 0) {
                PQfreemem(buffer);
                buffer = nullptr;
            }
        }
        // A COPY inside COPY BOTH or a nested copy state: keep ending until libpq has no more results.
        while (PgResultHandle next {PQgetResult(conn())}) {
            const ExecStatusType next_status = PQresultStatus(next.get());
            if (is_copy_status(next_status)) {
                next.reset();
                end_copy(next_status);
                return;
            }
        }
    }

    Result<QueryResult> stream_rows(
        std::vector<std::string> names, const std::vector<PgType>& types, const Stopwatch& stopwatch)
    {
        if (PQsendQueryPrepared(conn(), "", 0, nullptr, nullptr, nullptr, 1) == 0)
            return fail(connection_message(conn()));
        // Without single-row mode the rows arrive in one result, which the loop below reads as well.
        static_cast<void>(PQsetSingleRowMode(conn()));

        const std::size_t column_count = names.size();
        RowCollector rows(std::move(names));
        std::optional<QueryResult> collected;
        std::optional<std::string> error;
        // Every result is read, even after the collection stopped: the rest of the stream is drained,
        // and an error that arrives late still means the statement failed.
        while (PgResultHandle result {PQgetResult(conn())}) {
            const ExecStatusType status = PQresultStatus(result.get());
            if (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) {
                if (!collected && !error)
                    collect(result.get(), types, column_count, rows, collected, error, stopwatch);
                continue;
            }
            if (is_copy_status(status)) {
                result.reset();
                end_copy(status);
                error = error.value_or(std::string(COPY_REFUSED));
                break;
            }
            if (!error)
                error = result_message(result.get(), conn());
        }
        if (error)
            return fail(std::move(*error));
        if (collected)
            return std::move(*collected);
        return rows.finish(stopwatch);
    }

    // Converts the rows of one result into the collector until a limit or an error ends collection.
    static void collect(const PGresult* result, const std::vector<PgType>& types, std::size_t column_count,
        RowCollector& rows, std::optional<QueryResult>& collected, std::optional<std::string>& error,
        const Stopwatch& stopwatch)
    {
        const int row_count = PQntuples(result);
        if (row_count > 0 && static_cast<std::size_t>(PQnfields(result)) < column_count) {
            error = std::string(MISSING_COLUMN);
            return;
        }
        for (int row = 0; row < row_count; ++row) {
            if (!rows.accepts_another_row()) {
                collected = rows.finish(stopwatch);
                return;
            }
            Row cells;
            cells.reserve(column_count);
            for (std::size_t column = 0; column < column_count; ++column) {
                const int index = static_cast<int>(column);
                if (PQgetisnull(result, row, index)) {
                    cells.push_back(Cell::null());
                    continue;
                }
                const std::string_view value(PQgetvalue(result, row, index),
                    static_cast<std::size_t>(PQgetlength(result, row, index)));
                auto cell = pg_binary_to_cell(types[column], value);
                if (!cell) {
                    error = fmt::format("{} (column {})", cell.error(), lossy_utf8(PQfname(result, index)));
                    return;
                }
                cells.push_back(std::move(*cell));
            }
            if (!rows.add(std::move(cells))) {
                collected = rows.finish(stopwatch);
                return;
            }
        }
    }

    // The conversion type of every column: built-in types directly, others from the cache or pg_type.
    Result<std::vector<PgType>> resolve_types(const std::vector<std::uint32_t>& type_oids)
    {
        std::vector<std::uint32_t> unknown;
        for (const std::uint32_t type_oid : type_oids) {
            if (!builtin_pg_type(type_oid) && !m_types.contains(type_oid)
                && std::ranges::find(unknown, type_oid) == unknown.end())
                unknown.push_back(type_oid);
        }
        if (!unknown.empty()) {
            if (auto looked_up = look_up_types(unknown); !looked_up)
                return fail(looked_up.error());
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

    Result<void> look_up_types(const std::vector<std::uint32_t>& type_oids)
    {
        std::string oid_list = "{";
        for (const std::uint32_t type_oid : type_oids)
            oid_list += fmt::format("{}{}", oid_list.size() > 1 ? "," : "", type_oid);
        oid_list += "}";

        auto rows = execute_named(TYPE_LOOKUP, {oid_list.c_str()});
        if (!rows)
            return fail(rows.error());
        const PGresult* result = rows->get();
        for (int row = 0; row < PQntuples(result); ++row) {
            const auto type_oid = parse_integer<std::uint32_t>(PQgetvalue(result, row, 0));
            const auto is_array = parse_bool(PQgetvalue(result, row, 2));
            const auto element_oid = parse_integer<std::uint32_t>(PQgetvalue(result, row, 3));
            if (!type_oid || !is_array || !element_oid)
                return fail("unexpected row in the PostgreSQL type lookup");
            m_types[*type_oid] = PgType {*type_oid, field_text(result, row, 1), *is_array,
                *is_array ? *element_oid : 0, *is_array ? field_text(result, row, 4) : std::string()};
        }
        return {};
    }

    // Sends the queries that `send` queues as one pipeline, a single round trip, and returns the first
    // result of each in order; a query after a failed one comes back as PGRES_PIPELINE_ABORTED.
    // Fails only when the connection itself fails.
    template <typename Send>
    Result<std::vector<PgResultHandle>> pipeline(std::size_t query_count, Send send)
    {
        if (PQenterPipelineMode(conn()) != 1)
            return fail(connection_message(conn()));
        std::vector<PgResultHandle> results;
        if (send() && PQpipelineSync(conn()) == 1) {
            while (results.size() < query_count) {
                PgResultHandle first(PQgetResult(conn()));
                if (!first)
                    break;
                // The results of one query end with a null.
                while (PgResultHandle rest {PQgetResult(conn())}) { }
                results.push_back(std::move(first));
            }
            const PgResultHandle sync(PQgetResult(conn()));
        }
        const bool left = PQexitPipelineMode(conn()) == 1;
        if (!left || results.size() != query_count)
            return fail(connection_message(conn()));
        return results;
    }

    // Makes sure a named statement is prepared on this connection.
    Result<void> ensure_prepared(const NamedStatement& statement)
    {
        if (m_prepared.contains(statement.name))
            return {};
        PgResultHandle prepared(PQprepare(conn(), statement.name, statement.sql, 0, nullptr));
        if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK)
            return fail(result_message(prepared.get(), conn()));
        m_prepared.insert(statement.name);
        return {};
    }

    static bool is_undefined_statement(const PGresult* result)
    {
        const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
        return state != nullptr && std::string_view(state) == UNDEFINED_PREPARED_STATEMENT;
    }

    // Executes a named statement with text parameters and text results, preparing it first when this
    // connection has not (or no longer has) it. Fails unless it returns rows.
    Result<PgResultHandle> execute_named(
        const NamedStatement& statement, const std::vector<const char*>& params)
    {
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (auto ready = ensure_prepared(statement); !ready)
                return fail(ready.error());
            PgResultHandle result(PQexecPrepared(conn(), statement.name, static_cast<int>(params.size()),
                params.empty() ? nullptr : params.data(), nullptr, nullptr, 0));
            if (PQresultStatus(result.get()) == PGRES_TUPLES_OK)
                return result;
            // Gone although this connection prepared it: prepare it again, once.
            if (!is_undefined_statement(result.get()))
                return fail(result_message(result.get(), conn()));
            m_prepared.erase(statement.name);
        }
        return fail(fmt::format("the statement {} could not be prepared", statement.name));
    }

    PgConnHandle m_conn;
    std::unordered_map<std::uint32_t, PgType> m_types;
    // Names of the statements prepared on this connection (see NamedStatement).
    std::unordered_set<std::string_view> m_prepared;
};

} // namespace

std::vector<PgConnectParameter> pg_connect_parameters(const ConnectionRecord& settings)
{
    std::vector<PgConnectParameter> parameters;
    parameters.push_back({"host", settings.host.empty() ? "localhost" : settings.host});
    parameters.push_back({"port", fmt::format("{}", settings.port == 0 ? 5432 : settings.port)});
    if (!settings.user.empty())
        parameters.push_back({"user", settings.user});
    if (!settings.password.empty())
        parameters.push_back({"password", settings.password});
    if (!settings.database.empty())
        parameters.push_back({"dbname", settings.database});
    parameters.push_back({"connect_timeout", "10"});
    parameters.push_back({"application_name", PG_APPLICATION_NAME});
    parameters.push_back({"client_encoding", "UTF8"});
    parameters.push_back({"sslmode", "disable"});
    return parameters;
}

Result<std::unique_ptr<LiveConnection>> open_postgres(const ConnectionRecord& settings)
{
    try {
        const std::vector<PgConnectParameter> parameters = pg_connect_parameters(settings);
        std::vector<const char*> keywords;
        std::vector<const char*> values;
        for (const PgConnectParameter& parameter : parameters) {
            keywords.push_back(parameter.keyword.c_str());
            values.push_back(parameter.value.c_str());
        }
        keywords.push_back(nullptr);
        values.push_back(nullptr);
        // expand_dbname 0: the database name is a name, never a connection string.
        PgConnHandle conn(PQconnectdbParams(keywords.data(), values.data(), 0));
        if (!conn)
            return fail("out of memory opening a PostgreSQL connection");
        if (PQstatus(conn.get()) != CONNECTION_OK)
            return fail(connection_message(conn.get()));
        // Server notices (RAISE NOTICE, "drop cascades to ...") have no place in the interface; libpq
        // would otherwise print them on the process's standard error.
        PQsetNoticeProcessor(
            conn.get(), [](void*, const char*) {}, nullptr);
        return std::make_unique<PgConnection>(std::move(conn));
    } catch (const std::exception& error) {
        return fail(fmt::format("opening the PostgreSQL connection failed: {}", error.what()));
    }
}

} // namespace db_client
