// The SQLite engine: database files, ":memory:" databases and the built-in sample database.
//
// Everything runs on the worker thread except SqliteCancel::fire, which the interface thread calls
// while a statement runs. Cancelling has two halves:
//   - sqlite3_interrupt stops a statement that is stepping. The connection pointer it needs lives in
//     an InterruptTarget under its own mutex and is forgotten before the connection closes, so a late
//     cancellation is a no-op, never a use after free.
//   - SQLite forgets an interrupt that arrives while no statement is active: starting a statement
//     clears it. That keeps a late cancellation away from the catalog reload and the next statement,
//     but would also lose a cancellation that lands after the handle was handed out and before the
//     statement's first step. So every statement gets its own handle, which also records that it was
//     fired, and a progress handler stops that statement (and only that one) once it has been.

#include <sqlite3.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/c_handle.h"
#include "engines/engine.h"
#include "engines/sqlite/sample_database.h"
#include "base/utf8_text.h"

namespace db_client {

namespace {

using Database = CHandle<sqlite3, sqlite3_close_v2>;
using Statement = CHandle<sqlite3_stmt, sqlite3_finalize>;

// Read-write, create when missing, URI file names, no internal mutex: the connection is used by the
// worker thread only.
constexpr int OPEN_FLAGS = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(OPEN_FLAGS == (0x2 | 0x4 | 0x40 | 0x8000));

std::string error_message(sqlite3* db)
{
    return lossy_utf8(sqlite3_errmsg(db));
}

// The connection as cancellation handles see it: interrupting works from any thread for as long as
// the connection is open, and does nothing afterwards.
class InterruptTarget {
public:
    explicit InterruptTarget(sqlite3* db)
        : m_db(db)
    { }

    void interrupt()
    {
        std::lock_guard lock(m_mutex);
        if (m_db)
            sqlite3_interrupt(m_db);
    }

    // Called by the connection before it closes.
    void forget_connection()
    {
        std::lock_guard lock(m_mutex);
        m_db = nullptr;
    }

private:
    std::mutex m_mutex;
    sqlite3* m_db;
};

// Stops one statement: interrupts it if it is stepping, and marks it so that it stops at its next
// progress check even if the interrupt arrived before it started stepping.
class SqliteCancel final : public CancelHandle {
public:
    explicit SqliteCancel(std::shared_ptr<InterruptTarget> target)
        : m_target(std::move(target))
    { }

    void fire() override
    {
        m_fired.store(true, std::memory_order_release);
        m_target->interrupt();
    }

    bool fired() const { return m_fired.load(std::memory_order_acquire); }

private:
    std::shared_ptr<InterruptTarget> m_target;
    std::atomic<bool> m_fired {false};
};

// SQLite's progress callback while a statement with a cancel handle runs: non-zero stops the statement
// with SQLite's interrupt error.
int stop_when_fired(void* cancel)
{
    return static_cast<const SqliteCancel*>(cancel)->fired() ? 1 : 0;
}

// How many virtual machine steps pass between progress checks.
constexpr int PROGRESS_CHECK_STEPS = 1000;

// Text as the model keeps it: valid UTF-8, cut at the cell limit. Only a prefix that certainly covers
// the kept part is decoded (repairing never shortens text), so a huge value costs no more than a
// small one.
std::string cell_text(std::string_view bytes)
{
    constexpr std::size_t longest_sequence = 4;
    if (bytes.size() > MAX_CELL_TEXT_BYTES + longest_sequence)
        bytes = bytes.substr(0, MAX_CELL_TEXT_BYTES + longest_sequence);
    return truncate_cell_text(lossy_utf8(bytes));
}

std::string_view column_bytes(sqlite3_stmt* statement, int column)
{
    const auto* text = sqlite3_column_text(statement, column);
    const int length = sqlite3_column_bytes(statement, column);
    if (!text)
        return {};
    return {reinterpret_cast<const char*>(text), static_cast<std::size_t>(length)};
}

Cell convert_value(sqlite3_stmt* statement, int column)
{
    switch (sqlite3_column_type(statement, column)) {
    case SQLITE_INTEGER:
        return Cell::integer(sqlite3_column_int64(statement, column));
    case SQLITE_FLOAT:
        return Cell::real(sqlite3_column_double(statement, column));
    case SQLITE_TEXT:
        return Cell::text(cell_text(column_bytes(statement, column)));
    case SQLITE_BLOB:
        return Cell::bytes(static_cast<std::uint64_t>(sqlite3_column_bytes(statement, column)));
    case SQLITE_NULL:
    default:
        return Cell::null();
    }
}

class SqliteConnection final : public LiveConnection {
public:
    explicit SqliteConnection(Database db)
        : m_db(std::move(db))
        , m_interrupt_target(std::make_shared<InterruptTarget>(m_db.get()))
    { }

    ~SqliteConnection() override { m_interrupt_target->forget_connection(); }

    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    EngineKind engine() const override { return EngineKind::SQLite; }

    Result<SchemaCatalog> load_catalog() override;
    Result<QueryResult> run_statement(std::string_view sql) override;
    std::shared_ptr<CancelHandle> cancel_handle() override
    {
        m_statement_cancel = std::make_shared<SqliteCancel>(m_interrupt_target);
        return m_statement_cancel;
    }

    // Runs a script of several statements (the sample database's), failing with SQLite's message.
    Result<void> execute_script(const char* script)
    {
        char* raw_message = nullptr;
        const int rc = sqlite3_exec(m_db.get(), script, nullptr, nullptr, &raw_message);
        const CHandle<char, sqlite3_free> message(raw_message);
        if (rc != SQLITE_OK)
            return fail(lossy_utf8(message ? message.get() : sqlite3_errstr(rc)));
        return {};
    }

private:
    // Prepares the first statement of the text; nothing (and no error) when the text holds only white
    // space, comments and empty statements. `rest` receives the text after the statement.
    Result<Statement> prepare_first(std::string_view text, std::string_view& rest);

    // Runs one catalog statement and hands each row to on_row, which may fail the whole load.
    Result<void> for_each_row(
        const std::string& sql, const std::function<Result<void>(sqlite3_stmt*)>& on_row);

    // Runs one statement once it is known to be non-empty.
    Result<QueryResult> execute(std::string_view sql);

    Database m_db;
    std::shared_ptr<InterruptTarget> m_interrupt_target;
    // The handle given out for the statement about to run; taken by the next run_statement.
    std::shared_ptr<SqliteCancel> m_statement_cancel;
};

Result<Statement> SqliteConnection::prepare_first(std::string_view text, std::string_view& rest)
{
    while (!text.empty()) {
        sqlite3_stmt* raw = nullptr;
        const char* tail = nullptr;
        const int rc
            = sqlite3_prepare_v2(m_db.get(), text.data(), static_cast<int>(text.size()), &raw, &tail);
        Statement statement(raw);
        if (rc != SQLITE_OK)
            return fail(error_message(m_db.get()));
        auto consumed = static_cast<std::size_t>(tail - text.data());
        // SQLite stops at a NUL byte without consuming it; step over it so no text is silently lost.
        if (consumed == 0)
            consumed = 1;
        text.remove_prefix(consumed);
        if (statement) {
            rest = text;
            return statement;
        }
    }
    rest = {};
    return Statement();
}

Result<QueryResult> SqliteConnection::run_statement(std::string_view sql)
{
    // The handle belongs to this statement only: whatever runs after it is not watched.
    const std::shared_ptr<SqliteCancel> cancel = std::exchange(m_statement_cancel, nullptr);
    sql = trim_statement(sql);
    if (sql.empty())
        return QueryResult {};
    if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return fail("Statement is too long");
    if (!cancel)
        return execute(sql);

    sqlite3_progress_handler(m_db.get(), PROGRESS_CHECK_STEPS, stop_when_fired, cancel.get());
    Result<QueryResult> outcome = execute(sql);
    sqlite3_progress_handler(m_db.get(), 0, nullptr, nullptr);
    return outcome;
}

Result<QueryResult> SqliteConnection::execute(std::string_view sql)
{
    const Stopwatch stopwatch;
    std::string_view rest;
    Result<Statement> prepared = prepare_first(sql, rest);
    if (!prepared)
        return fail(std::move(prepared.error()));
    Statement statement = std::move(*prepared);
    if (!statement)
        return QueryResult {}; // nothing but comments and empty statements

    std::string_view after_rest;
    Result<Statement> second = prepare_first(rest, after_rest);
    if (!second)
        return fail(std::move(second.error()));
    if (*second)
        return fail("Multiple statements provided");

    sqlite3_stmt* const stmt = statement.get();
    const int column_count = sqlite3_column_count(stmt);
    if (column_count > 0) {
        std::vector<std::string> columns;
        columns.reserve(static_cast<std::size_t>(column_count));
        for (int i = 0; i < column_count; ++i) {
            const char* name = sqlite3_column_name(stmt, i);
            columns.push_back(name ? lossy_utf8(name) : std::string());
        }
        RowCollector rows(std::move(columns));
        for (;;) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_ROW)
                return fail(error_message(m_db.get()));
            if (!rows.accepts_another_row())
                break;
            Row row;
            row.reserve(static_cast<std::size_t>(column_count));
            for (int i = 0; i < column_count; ++i)
                row.push_back(convert_value(stmt, i));
            if (!rows.add(std::move(row)))
                break;
        }
        return rows.finish(stopwatch);
    }

    // SQLite's change count keeps the value of the last INSERT, UPDATE or DELETE until another one
    // completes, so it only describes this statement when this statement changed something.
    const sqlite3_int64 total_before = sqlite3_total_changes64(m_db.get());
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW)
        rc = sqlite3_step(stmt);
    if (rc != SQLITE_DONE)
        return fail(error_message(m_db.get()));
    const bool changed_rows = sqlite3_total_changes64(m_db.get()) != total_before;
    const sqlite3_int64 changes = changed_rows ? sqlite3_changes64(m_db.get()) : 0;
    return affected_rows_result(static_cast<std::uint64_t>(changes), stopwatch);
}

Result<void> SqliteConnection::for_each_row(
    const std::string& sql, const std::function<Result<void>(sqlite3_stmt*)>& on_row)
{
    sqlite3_stmt* raw = nullptr;
    const int prepared
        = sqlite3_prepare_v2(m_db.get(), sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr);
    const Statement statement(raw);
    if (prepared != SQLITE_OK)
        return fail(error_message(m_db.get()));
    if (!statement)
        return fail(fmt::format("Empty catalog statement: {}", sql));
    for (;;) {
        const int rc = sqlite3_step(statement.get());
        if (rc == SQLITE_DONE)
            return {};
        if (rc != SQLITE_ROW)
            return fail(error_message(m_db.get()));
        if (Result<void> handled = on_row(statement.get()); !handled)
            return handled;
    }
}

// Reads a column that must hold text; a NULL there fails the catalog load.
Result<std::string> text_column(sqlite3_stmt* statement, int column)
{
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
        const char* name = sqlite3_column_name(statement, column);
        return fail(fmt::format("Unexpected NULL in catalog column {} ({})", column, name ? name : "?"));
    }
    return lossy_utf8(column_bytes(statement, column));
}

std::string quoted(std::string_view name)
{
    return quote_identifier(EngineKind::SQLite, name);
}

Result<SchemaCatalog> SqliteConnection::load_catalog()
{
    struct Relation {
        std::string name;
        bool is_view = false;
    };
    std::vector<Relation> relations;
    Result<void> listed
        = for_each_row("SELECT name, type FROM sqlite_master WHERE type IN ('table','view') AND "
                       "name NOT LIKE 'sqlite_%' ORDER BY type DESC, name",
            [&](sqlite3_stmt* row) -> Result<void> {
                Result<std::string> name = text_column(row, 0);
                Result<std::string> type = text_column(row, 1);
                if (!name)
                    return fail(std::move(name.error()));
                if (!type)
                    return fail(std::move(type.error()));
                relations.push_back({std::move(*name), *type == "view"});
                return {};
            });
    if (!listed)
        return fail(std::move(listed.error()));

    SchemaInfo schema;
    schema.name = "main";
    schema.tables.reserve(relations.size());
    for (Relation& relation : relations) {
        TableInfo table;
        table.name = relation.name;
        table.is_view = relation.is_view;
        const std::string name = quoted(relation.name);

        Result<void> read
            = for_each_row("PRAGMA table_info(" + name + ")", [&](sqlite3_stmt* row) -> Result<void> {
                  Result<std::string> column = text_column(row, 1);
                  Result<std::string> declared_type = text_column(row, 2);
                  if (!column)
                      return fail(std::move(column.error()));
                  if (!declared_type)
                      return fail(std::move(declared_type.error()));
                  std::optional<std::string> default_value;
                  if (sqlite3_column_type(row, 4) != SQLITE_NULL)
                      default_value = lossy_utf8(column_bytes(row, 4));
                  table.columns.push_back(
                      make_column(std::move(*column), std::move(*declared_type), std::move(default_value),
                          sqlite3_column_int64(row, 3) != 0, sqlite3_column_int64(row, 5) != 0));
                  return {};
              });
        if (!read)
            return fail(std::move(read.error()));

        read = for_each_row("PRAGMA foreign_key_list(" + name + ")", [&](sqlite3_stmt* row) -> Result<void> {
            Result<std::string> referenced_table = text_column(row, 2);
            Result<std::string> from = text_column(row, 3);
            Result<std::string> to = text_column(row, 4);
            if (!referenced_table)
                return fail(std::move(referenced_table.error()));
            if (!from)
                return fail(std::move(from.error()));
            if (!to)
                return fail(std::move(to.error()));
            table.foreign_keys.push_back({std::move(*from), std::move(*referenced_table), std::move(*to)});
            return {};
        });
        if (!read)
            return fail(std::move(read.error()));

        std::vector<IndexInfo> indexes;
        read = for_each_row("PRAGMA index_list(" + name + ")", [&](sqlite3_stmt* row) -> Result<void> {
            Result<std::string> index_name = text_column(row, 1);
            if (!index_name)
                return fail(std::move(index_name.error()));
            // SQLite's own indexes behind PRIMARY KEY and UNIQUE constraints.
            if (index_name->starts_with("sqlite_autoindex"))
                return {};
            indexes.push_back({std::move(*index_name), {}, sqlite3_column_int64(row, 2) != 0});
            return {};
        });
        if (!read)
            return fail(std::move(read.error()));
        for (IndexInfo& index : indexes) {
            read = for_each_row(
                "PRAGMA index_info(" + quoted(index.name) + ")", [&](sqlite3_stmt* row) -> Result<void> {
                    Result<std::string> column = text_column(row, 2);
                    if (!column)
                        return fail(std::move(column.error()));
                    index.columns.push_back(std::move(*column));
                    return {};
                });
            if (!read)
                return fail(std::move(read.error()));
        }
        table.indexes = std::move(indexes);

        if (!table.is_view) {
            // A count that fails leaves the row count unknown; it never fails the load.
            std::optional<std::int64_t> count;
            Result<void> counted
                = for_each_row("SELECT COUNT(*) FROM " + name, [&](sqlite3_stmt* row) -> Result<void> {
                      if (!count)
                          count = sqlite3_column_int64(row, 0);
                      return {};
                  });
            if (counted)
                table.row_count = count;
        }
        schema.tables.push_back(std::move(table));
    }
    return SchemaCatalog {std::move(schema)};
}

Result<Database> open_database(const std::string& path)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, OPEN_FLAGS, nullptr);
    Database db(raw);
    if (rc != SQLITE_OK)
        return fail(db ? error_message(db.get()) : lossy_utf8(sqlite3_errstr(rc)));
    return db;
}

} // namespace

Result<std::unique_ptr<LiveConnection>> open_sqlite(const ConnectionRecord& settings)
{
    if (settings.file_path.empty())
        return fail("SQLite connection has no file path");
    Result<Database> db = open_database(settings.file_path);
    if (!db)
        return fail(std::move(db.error()));
    return std::make_unique<SqliteConnection>(std::move(*db));
}

Result<std::unique_ptr<LiveConnection>> open_sample_database()
{
    Result<Database> db = open_database(":memory:");
    if (!db)
        return fail(std::move(db.error()));
    auto connection = std::make_unique<SqliteConnection>(std::move(*db));
    if (Result<void> created = connection->execute_script(SAMPLE_SCHEMA_SCRIPT); !created)
        return fail(std::move(created.error()));
    if (Result<void> filled = connection->execute_script(SAMPLE_DATA_SCRIPT); !filled)
        return fail(std::move(filled.error()));
    return connection;
}

} // namespace db_client
