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
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/c_handle.h"
#include "base/utf8_text.h"
#include "engines/engine.h"
#include "engines/sqlite/sample_database.h"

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
        if (m_db) {
            sqlite3_interrupt(m_db);
        }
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
    if (bytes.size() > MAX_CELL_TEXT_BYTES + longest_sequence) {
        bytes = bytes.substr(0, MAX_CELL_TEXT_BYTES + longest_sequence);
    }
    return truncate_cell_text(lossy_utf8(bytes));
}

std::string_view column_bytes(sqlite3_stmt* statement, int column)
{
    const auto* text = sqlite3_column_text(statement, column);
    const int length = sqlite3_column_bytes(statement, column);
    if (!text) {
        return {};
    }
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
    std::string stored_table_name(std::string_view shown) const override
    {
        const auto stored = m_stored_names.find(std::string(shown));
        return stored != m_stored_names.end() ? stored->second : std::string(shown);
    }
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
        if (rc != SQLITE_OK) {
            return fail(lossy_utf8(message ? message.get() : sqlite3_errstr(rc)));
        }
        return {};
    }

private:
    // Prepares the first statement of the text; nothing (and no error) when the text holds only white
    // space, comments and empty statements. `rest` receives the text after the statement.
    Result<Statement> prepare_first(std::string_view text, std::string_view& rest);

    // Runs one statement once it is known to be non-empty.
    Result<QueryResult> execute(std::string_view sql);

    Database m_db;
    // The tables of the last catalog whose names are not valid UTF-8: shown (repaired) name to the
    // name's bytes in the database. The first of several tables shown alike wins.
    std::unordered_map<std::string, std::string> m_stored_names;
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
        if (rc != SQLITE_OK) {
            return fail(error_message(m_db.get()));
        }
        auto consumed = static_cast<std::size_t>(tail - text.data());
        // SQLite stops at a NUL byte without consuming it; step over it so no text is silently lost.
        if (consumed == 0) {
            consumed = 1;
        }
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
    if (sql.empty()) {
        return QueryResult {};
    }
    if (sql.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return fail("Statement is too long");
    }
    if (!cancel) {
        return execute(sql);
    }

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
    if (!prepared) {
        return pass_error(std::move(prepared));
    }
    Statement statement = std::move(*prepared);
    if (!statement) {
        return QueryResult {}; // nothing but comments and empty statements
    }

    std::string_view after_rest;
    Result<Statement> second = prepare_first(rest, after_rest);
    if (!second) {
        return pass_error(std::move(second));
    }
    if (*second) {
        return fail("Multiple statements provided");
    }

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
        bool full = false;
        for (;;) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) {
                break;
            }
            if (rc != SQLITE_ROW) {
                return fail(error_message(m_db.get()));
            }
            if (!rows.accepts_another_row()) {
                full = true;
                break;
            }
            Row row;
            row.reserve(static_cast<std::size_t>(column_count));
            for (int i = 0; i < column_count; ++i) {
                row.push_back(convert_value(stmt, i));
            }
            if (!rows.add(std::move(row))) {
                full = true;
                break;
            }
        }
        QueryResult result = rows.finish(stopwatch);
        // A full result of a statement that only reads ends here: finalizing it stops the work at
        // once. A statement that writes (an INSERT, UPDATE or DELETE with RETURNING) is stepped to its
        // end, so that every change it makes is made and an error on the way is its outcome.
        if (full && sqlite3_stmt_readonly(stmt) == 0) {
            int rc = SQLITE_ROW;
            while (rc == SQLITE_ROW) {
                rc = sqlite3_step(stmt);
            }
            if (rc != SQLITE_DONE) {
                return fail(error_message(m_db.get()));
            }
        }
        return result;
    }

    // SQLite's change count keeps the value of the last INSERT, UPDATE or DELETE until another one
    // completes, so it only describes this statement when this statement changed something.
    const sqlite3_int64 total_before = sqlite3_total_changes64(m_db.get());
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) {
        rc = sqlite3_step(stmt);
    }
    if (rc != SQLITE_DONE) {
        return fail(error_message(m_db.get()));
    }
    const bool changed_rows = sqlite3_total_changes64(m_db.get()) != total_before;
    const sqlite3_int64 changes = changed_rows ? sqlite3_changes64(m_db.get()) : 0;
    return affected_rows_result(static_cast<std::uint64_t>(changes), stopwatch);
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

// The catalog statements. The table and index names are bound as parameters of SQLite's table-valued
// pragma functions, so any name, quotes and spaces included, reaches SQLite exactly as stored.
constexpr std::string_view RELATIONS_SQL
    = "SELECT name, type FROM sqlite_master WHERE type IN ('table','view') "
      "AND name NOT LIKE 'sqlite_%' ORDER BY type DESC, name";
constexpr std::string_view COLUMNS_SQL
    = "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)";
constexpr std::string_view FOREIGN_KEYS_SQL
    = "SELECT \"table\", \"from\", \"to\" FROM pragma_foreign_key_list(?)";
constexpr std::string_view INDEXES_SQL = "SELECT name, \"unique\" FROM pragma_index_list(?)";
constexpr std::string_view INDEX_COLUMNS_SQL = "SELECT name FROM pragma_index_info(?)";

// One catalog statement, prepared once and run with one text parameter at a time (or none).
class CatalogQuery {
public:
    explicit CatalogQuery(sqlite3* db)
        : m_db(db)
    { }

    Result<void> prepare(std::string_view sql)
    {
        sqlite3_stmt* raw = nullptr;
        const int prepared
            = sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &raw, nullptr);
        m_statement = Statement(raw);
        if (prepared != SQLITE_OK) {
            return fail(error_message(m_db));
        }
        if (!m_statement) {
            return fail(fmt::format("Empty catalog statement: {}", sql));
        }
        return {};
    }

    // Runs the statement, with `parameter` bound to its one parameter when given, and hands each row
    // to on_row, which may fail the whole load.
    Result<void> for_each_row(
        std::optional<std::string_view> parameter, const std::function<Result<void>(sqlite3_stmt*)>& on_row)
    {
        sqlite3_stmt* statement = m_statement.get();
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        if (parameter
            && sqlite3_bind_text64(
                   statement, 1, parameter->data(), parameter->size(), SQLITE_TRANSIENT, SQLITE_UTF8)
                != SQLITE_OK) {
            return fail(error_message(m_db));
        }
        Result<void> outcome;
        for (;;) {
            const int rc = sqlite3_step(statement);
            if (rc == SQLITE_DONE) {
                break;
            }
            if (rc != SQLITE_ROW) {
                outcome = fail(error_message(m_db));
                break;
            }
            if (outcome = on_row(statement); !outcome) {
                break;
            }
        }
        // Reset at once, so that no read transaction outlives the load.
        sqlite3_reset(statement);
        return outcome;
    }

private:
    sqlite3* m_db;
    Statement m_statement;
};

struct Relation {
    // The name's bytes as stored, which the catalog statements and the browse statement need.
    std::string stored_name;
    bool is_view = false;
};

// A table's bytes as stored: text that is not valid UTF-8 stays as it is. A NULL fails the load.
Result<std::string> stored_text_column(sqlite3_stmt* statement, int column)
{
    if (sqlite3_column_type(statement, column) == SQLITE_NULL) {
        const char* name = sqlite3_column_name(statement, column);
        return fail(fmt::format("Unexpected NULL in catalog column {} ({})", column, name ? name : "?"));
    }
    return std::string(column_bytes(statement, column));
}

// Reads the whole catalog of a connection: the tables and views of "main", and per relation its
// columns, foreign keys, indexes and (tables only) row count.
class CatalogLoader {
public:
    explicit CatalogLoader(sqlite3* db)
        : m_db(db)
        , m_relations(db)
        , m_columns(db)
        , m_foreign_keys(db)
        , m_indexes(db)
        , m_index_columns(db)
    { }

    Result<SchemaCatalog> load()
    {
        if (auto prepared = prepare_statements(); !prepared) {
            return pass_error(std::move(prepared));
        }
        auto relations = list_relations();
        if (!relations) {
            return pass_error(std::move(relations));
        }

        SchemaInfo schema;
        schema.name = "main";
        schema.tables.reserve(relations->size());
        for (const Relation& relation : *relations) {
            auto table = load_table(relation);
            if (!table) {
                return pass_error(std::move(table));
            }
            if (table->name != relation.stored_name) {
                m_stored_names.emplace(table->name, relation.stored_name);
            }
            schema.tables.push_back(std::move(*table));
        }
        return SchemaCatalog {std::move(schema)};
    }

    // After a successful load: the shown name and stored bytes of each table whose name had to be
    // repaired for showing.
    std::unordered_map<std::string, std::string> take_stored_names() { return std::move(m_stored_names); }

private:
    Result<void> prepare_statements()
    {
        const std::pair<CatalogQuery*, std::string_view> statements[] = {
            {&m_relations, RELATIONS_SQL},
            {&m_columns, COLUMNS_SQL},
            {&m_foreign_keys, FOREIGN_KEYS_SQL},
            {&m_indexes, INDEXES_SQL},
            {&m_index_columns, INDEX_COLUMNS_SQL},
        };
        for (const auto& [query, sql] : statements) {
            if (auto prepared = query->prepare(sql); !prepared) {
                return prepared;
            }
        }
        return {};
    }

    Result<std::vector<Relation>> list_relations()
    {
        std::vector<Relation> relations;
        Result<void> listed = m_relations.for_each_row(std::nullopt, [&](sqlite3_stmt* row) -> Result<void> {
            Result<std::string> name = stored_text_column(row, 0);
            Result<std::string> type = text_column(row, 1);
            if (!name) {
                return pass_error(std::move(name));
            }
            if (!type) {
                return pass_error(std::move(type));
            }
            relations.push_back({std::move(*name), *type == "view"});
            return {};
        });
        if (!listed) {
            return pass_error(std::move(listed));
        }
        return relations;
    }

    Result<TableInfo> load_table(const Relation& relation)
    {
        // The catalog shows valid UTF-8; the statements below name the table by its stored bytes.
        const std::string& stored = relation.stored_name;
        TableInfo table;
        table.name = lossy_utf8(stored);
        table.is_view = relation.is_view;

        auto columns = read_columns(stored);
        if (!columns) {
            return pass_error(std::move(columns));
        }
        table.columns = std::move(*columns);
        auto foreign_keys = read_foreign_keys(stored);
        if (!foreign_keys) {
            return pass_error(std::move(foreign_keys));
        }
        table.foreign_keys = std::move(*foreign_keys);
        auto indexes = read_indexes(stored);
        if (!indexes) {
            return pass_error(std::move(indexes));
        }
        table.indexes = std::move(*indexes);
        if (!table.is_view) {
            table.row_count = count_rows(stored);
        }
        return table;
    }

    Result<std::vector<ColumnInfo>> read_columns(std::string_view table)
    {
        std::vector<ColumnInfo> columns;
        Result<void> read = m_columns.for_each_row(table, [&](sqlite3_stmt* row) -> Result<void> {
            Result<std::string> column = text_column(row, 0);
            Result<std::string> declared_type = text_column(row, 1);
            if (!column) {
                return pass_error(std::move(column));
            }
            if (!declared_type) {
                return pass_error(std::move(declared_type));
            }
            std::optional<std::string> default_value;
            if (sqlite3_column_type(row, 3) != SQLITE_NULL) {
                default_value = lossy_utf8(column_bytes(row, 3));
            }
            columns.push_back(
                make_column(std::move(*column), std::move(*declared_type), std::move(default_value),
                    sqlite3_column_int64(row, 2) != 0, sqlite3_column_int64(row, 4) != 0));
            return {};
        });
        if (!read) {
            return pass_error(std::move(read));
        }
        return columns;
    }

    Result<std::vector<ForeignKeyInfo>> read_foreign_keys(std::string_view table)
    {
        std::vector<ForeignKeyInfo> foreign_keys;
        Result<void> read = m_foreign_keys.for_each_row(table, [&](sqlite3_stmt* row) -> Result<void> {
            Result<std::string> referenced_table = text_column(row, 0);
            Result<std::string> from = text_column(row, 1);
            Result<std::string> to = text_column(row, 2);
            if (!referenced_table) {
                return pass_error(std::move(referenced_table));
            }
            if (!from) {
                return pass_error(std::move(from));
            }
            if (!to) {
                return pass_error(std::move(to));
            }
            foreign_keys.push_back({std::move(*from), std::move(*referenced_table), std::move(*to)});
            return {};
        });
        if (!read) {
            return pass_error(std::move(read));
        }
        return foreign_keys;
    }

    Result<std::vector<IndexInfo>> read_indexes(std::string_view table)
    {
        std::vector<IndexInfo> indexes;
        // Index names as stored, for reading each index's columns.
        std::vector<std::string> stored_names;
        Result<void> read = m_indexes.for_each_row(table, [&](sqlite3_stmt* row) -> Result<void> {
            Result<std::string> index_name = stored_text_column(row, 0);
            if (!index_name) {
                return pass_error(std::move(index_name));
            }
            // SQLite's own indexes behind PRIMARY KEY and UNIQUE constraints.
            if (index_name->starts_with("sqlite_autoindex")) {
                return {};
            }
            indexes.push_back({lossy_utf8(*index_name), {}, sqlite3_column_int64(row, 1) != 0});
            stored_names.push_back(std::move(*index_name));
            return {};
        });
        if (!read) {
            return pass_error(std::move(read));
        }
        for (std::size_t i = 0; i < indexes.size(); ++i) {
            IndexInfo& index = indexes[i];
            read = m_index_columns.for_each_row(stored_names[i], [&](sqlite3_stmt* row) -> Result<void> {
                Result<std::string> column = text_column(row, 0);
                if (!column) {
                    return pass_error(std::move(column));
                }
                index.columns.push_back(std::move(*column));
                return {};
            });
            if (!read) {
                return pass_error(std::move(read));
            }
        }
        return indexes;
    }

    // A count that fails leaves the row count unknown; it never fails the load. The table name is an
    // identifier here, not a value, so it goes through the dialect's quoting.
    std::optional<std::int64_t> count_rows(std::string_view table)
    {
        CatalogQuery counter(m_db);
        if (!counter.prepare("SELECT COUNT(*) FROM " + quote_identifier(EngineKind::SQLite, table))) {
            return std::nullopt;
        }
        std::optional<std::int64_t> count;
        Result<void> counted = counter.for_each_row(std::nullopt, [&](sqlite3_stmt* row) -> Result<void> {
            if (!count) {
                count = sqlite3_column_int64(row, 0);
            }
            return {};
        });
        return counted ? count : std::nullopt;
    }

    sqlite3* m_db;
    CatalogQuery m_relations;
    CatalogQuery m_columns;
    CatalogQuery m_foreign_keys;
    CatalogQuery m_indexes;
    CatalogQuery m_index_columns;
    std::unordered_map<std::string, std::string> m_stored_names;
};

Result<SchemaCatalog> SqliteConnection::load_catalog()
{
    CatalogLoader loader(m_db.get());
    Result<SchemaCatalog> catalog = loader.load();
    if (catalog) {
        m_stored_names = loader.take_stored_names();
    }
    return catalog;
}

Result<Database> open_database(const std::string& path)
{
    sqlite3* raw = nullptr;
    const int rc = sqlite3_open_v2(path.c_str(), &raw, OPEN_FLAGS, nullptr);
    Database db(raw);
    if (rc != SQLITE_OK) {
        return fail(db ? error_message(db.get()) : lossy_utf8(sqlite3_errstr(rc)));
    }
    return db;
}

// SQLite opens any file without reading it; the first read is what finds a file that is not a
// database (or one it cannot read). One cheap read of the schema's header does that at connect, so such
// a file is reported with SQLite's message instead of showing as an empty, connected database.
Result<void> check_readable(sqlite3* db)
{
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, "PRAGMA schema_version", -1, &raw, nullptr) != SQLITE_OK) {
        return fail(error_message(db));
    }
    const Statement statement(raw);
    int rc = SQLITE_ROW;
    while (rc == SQLITE_ROW) {
        rc = sqlite3_step(statement.get());
    }
    if (rc != SQLITE_DONE) {
        return fail(error_message(db));
    }
    return {};
}

} // namespace

Result<std::unique_ptr<LiveConnection>> open_sqlite(const ConnectionRecord& settings)
{
    if (settings.file_path.empty()) {
        return fail("SQLite connection has no file path");
    }
    Result<Database> db = open_database(settings.file_path);
    if (!db) {
        return pass_error(std::move(db));
    }
    if (Result<void> readable = check_readable(db->get()); !readable) {
        return pass_error(std::move(readable));
    }
    return std::make_unique<SqliteConnection>(std::move(*db));
}

Result<std::unique_ptr<LiveConnection>> open_sample_database()
{
    Result<Database> db = open_database(":memory:");
    if (!db) {
        return pass_error(std::move(db));
    }
    auto connection = std::make_unique<SqliteConnection>(std::move(*db));
    if (Result<void> created = connection->execute_script(SAMPLE_SCHEMA_SCRIPT); !created) {
        return pass_error(std::move(created));
    }
    if (Result<void> filled = connection->execute_script(SAMPLE_DATA_SCRIPT); !filled) {
        return pass_error(std::move(filled));
    }
    return connection;
}

} // namespace db_client
