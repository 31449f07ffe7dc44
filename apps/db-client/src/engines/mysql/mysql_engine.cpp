// The MySQL engine over MariaDB Connector/C, used in its blocking form on the worker thread.
//
// Statements go to the server as plain text queries and are streamed row by row (mysql_use_result),
// so every value arrives as a byte string; only the first result set is converted, and whatever the
// server still sends (the rest of a large result, the extra results of a CALL) is read and discarded
// before the connection is used again. The catalog's per-table lookups run as prepared statements with
// the table name bound as their parameter; their values arrive typed and go through the same value
// table (mysql_values.h).
//
// Cancelling cannot use the busy connection: the cancel handle keeps the connection's options and its
// server thread id, and firing it opens a second connection on a short-lived thread that sends
// KILL QUERY for that id. The interrupted statement then fails on the worker with the server's error,
// which may surface from mysql_real_query or only while its rows are fetched; an error at any step is
// the statement's outcome.

#include "engines/mysql/mysql_engine.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <mysql.h>

#include "base/c_handle.h"
#include "engines/engine.h"
#include "engines/mysql/mysql_values.h"
#include "base/utf8_text.h"

namespace db_client {

MysqlOptions mysql_options_for(const ConnectionRecord& settings)
{
    MysqlOptions options;
    options.host = settings.host.empty() ? std::string("localhost") : settings.host;
    options.port = settings.port == 0 ? MYSQL_DEFAULT_PORT : settings.port;
    options.user = settings.user;
    options.password = settings.password;
    options.database = settings.database;
    return options;
}

namespace {

using MysqlHandle = CHandle<MYSQL, mysql_close>;
using ResultHandle = CHandle<MYSQL_RES, mysql_free_result>;
using StatementHandle = CHandle<MYSQL_STMT, mysql_stmt_close>;

constexpr const char* CANCEL_THREAD_NAME = "db-mysql-cancel";

// ---------------------------------------------------------------------------------------------------
// Library and thread set-up

// Gives every thread that uses the library its per-thread state, released when the thread ends.
class LibraryThreadScope {
public:
    LibraryThreadScope() { static_cast<void>(mysql_thread_init()); }
    ~LibraryThreadScope() { mysql_thread_end(); }
    LibraryThreadScope(const LibraryThreadScope&) = delete;
    LibraryThreadScope& operator=(const LibraryThreadScope&) = delete;
};

// Initialises the library once per process (the first call is not thread-safe inside the library,
// so it runs under the static's guard) and the calling thread's state once per thread.
Result<void> prepare_library_for_this_thread()
{
    static const bool library_ready = mysql_library_init(0, nullptr, nullptr) == 0;
    if (!library_ready)
        return fail("The MySQL client library could not be initialised");
    thread_local const LibraryThreadScope thread_scope;
    static_cast<void>(thread_scope);
    return {};
}

std::string library_error(MYSQL* connection)
{
    const char* message = mysql_error(connection);
    if (message == nullptr || *message == '\0')
        return fmt::format("MySQL error {}", mysql_errno(connection));
    return lossy_utf8(message);
}

std::string statement_error(MYSQL_STMT* statement)
{
    const char* message = mysql_stmt_error(statement);
    if (message == nullptr || *message == '\0')
        return fmt::format("MySQL error {}", mysql_stmt_errno(statement));
    return lossy_utf8(message);
}

const char* null_when_empty(const std::string& text)
{
    return text.empty() ? nullptr : text.c_str();
}

// Opens a connection: TCP always, a bounded connect time, TLS explicitly off rather than left to the
// library's default, utf8mb4 so that text arrives as UTF-8, and several result sets allowed so that
// a CALL can answer.
Result<MysqlHandle> connect(const MysqlOptions& options)
{
    if (auto ready = prepare_library_for_this_thread(); !ready)
        return fail(ready.error());
    MysqlHandle connection(mysql_init(nullptr));
    if (!connection)
        return fail("Out of memory while opening a MySQL connection");

    const unsigned int protocol = MYSQL_PROTOCOL_TCP;
    const unsigned int connect_timeout = MYSQL_CONNECT_TIMEOUT_SECONDS;
    const my_bool off = 0;
    const bool options_taken = mysql_options(connection.get(), MYSQL_OPT_PROTOCOL, &protocol) == 0
        && mysql_options(connection.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout) == 0
        && mysql_options(connection.get(), MYSQL_OPT_SSL_ENFORCE, &off) == 0
        && mysql_options(connection.get(), MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off) == 0
        && mysql_options(connection.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4") == 0;
    if (!options_taken)
        return fail("The MySQL client library refused a connection option");

    if (mysql_real_connect(connection.get(), options.host.c_str(), null_when_empty(options.user),
            null_when_empty(options.password), null_when_empty(options.database), options.port, nullptr,
            CLIENT_MULTI_RESULTS)
        == nullptr)
        return fail(library_error(connection.get()));
    return connection;
}

// ---------------------------------------------------------------------------------------------------
// Plain text queries

// One plain text query, streamed. Construct, start() it, read its first result set with next_row(),
// then finish() it: finishing reads and discards whatever the server still sends, so the connection
// is ready for the next command. The destructor finishes a query that was left early.
class TextQuery {
public:
    explicit TextQuery(MYSQL* connection)
        : m_connection(connection)
    { }
    ~TextQuery() { static_cast<void>(finish()); }
    TextQuery(const TextQuery&) = delete;
    TextQuery& operator=(const TextQuery&) = delete;

    Result<void> start(std::string_view sql)
    {
        if (mysql_real_query(m_connection, sql.data(), sql.size()) != 0)
            return fail(library_error(m_connection));
        m_started = true;
        m_result.reset(mysql_use_result(m_connection));
        if (!m_result) {
            if (mysql_field_count(m_connection) != 0)
                return fail(library_error(m_connection));
            const my_ulonglong affected = mysql_affected_rows(m_connection);
            m_affected_rows = affected == static_cast<my_ulonglong>(-1) ? 0 : affected;
        }
        return {};
    }

    bool has_result_set() const { return m_result != nullptr; }
    std::uint64_t affected_rows() const { return m_affected_rows; }

    std::vector<std::string> column_names() const
    {
        std::vector<std::string> names;
        if (!m_result)
            return names;
        const unsigned int count = mysql_num_fields(m_result.get());
        const MYSQL_FIELD* fields = mysql_fetch_fields(m_result.get());
        names.reserve(count);
        for (unsigned int i = 0; i < count; ++i)
            names.push_back(lossy_utf8(std::string_view(fields[i].name, fields[i].name_length)));
        return names;
    }

    // Fetches the next row of the first result set into row(). False at its end.
    Result<bool> next_row()
    {
        if (!m_result || m_first_result_read)
            return false;
        const MYSQL_ROW row = mysql_fetch_row(m_result.get());
        if (row == nullptr) {
            m_first_result_read = true;
            if (mysql_errno(m_connection) != 0)
                return fail(library_error(m_connection));
            return false;
        }
        const unsigned long* lengths = mysql_fetch_lengths(m_result.get());
        const unsigned int count = mysql_num_fields(m_result.get());
        m_row.clear();
        for (unsigned int i = 0; i < count; ++i) {
            if (row[i] == nullptr)
                m_row.emplace_back(MysqlNull {});
            else
                m_row.emplace_back(std::string_view(row[i], lengths[i]));
        }
        return true;
    }

    // The values of the row last fetched; views into the library's buffer, valid until the next fetch.
    const std::vector<MysqlValue>& row() const { return m_row; }

    Result<void> finish()
    {
        if (!m_started || m_finished)
            return {};
        m_finished = true;
        if (m_result) {
            if (!m_first_result_read) {
                while (mysql_fetch_row(m_result.get()) != nullptr) { }
                if (mysql_errno(m_connection) != 0)
                    return fail(library_error(m_connection));
            }
            m_result.reset();
        }
        return discard_further_results(m_connection);
    }

private:
    static Result<void> discard_further_results(MYSQL* connection)
    {
        while (mysql_more_results(connection)) {
            const int status = mysql_next_result(connection);
            if (status > 0)
                return fail(library_error(connection));
            if (status < 0)
                break;
            const ResultHandle extra(mysql_use_result(connection));
            if (extra) {
                while (mysql_fetch_row(extra.get()) != nullptr) { }
                if (mysql_errno(connection) != 0)
                    return fail(library_error(connection));
            } else if (mysql_field_count(connection) != 0) {
                return fail(library_error(connection));
            }
        }
        return {};
    }

    MYSQL* m_connection;
    ResultHandle m_result;
    std::vector<MysqlValue> m_row;
    std::uint64_t m_affected_rows = 0;
    bool m_started = false;
    bool m_first_result_read = false;
    bool m_finished = false;
};

// ---------------------------------------------------------------------------------------------------
// Prepared statements with one text parameter

// A prepared statement run with one text parameter at a time, its rows read typed: integers, floats,
// dates and times bound natively, everything else as bytes that grow to the value's length.
class PreparedQuery {
public:
    explicit PreparedQuery(MYSQL* connection)
        : m_connection(connection)
    { }
    PreparedQuery(const PreparedQuery&) = delete;
    PreparedQuery& operator=(const PreparedQuery&) = delete;

    Result<void> prepare(std::string_view sql)
    {
        m_statement.reset(mysql_stmt_init(m_connection));
        if (!m_statement)
            return fail(library_error(m_connection));
        if (mysql_stmt_prepare(m_statement.get(), sql.data(), sql.size()) != 0)
            return fail(statement_error(m_statement.get()));
        if (mysql_stmt_param_count(m_statement.get()) != 1)
            return fail("A catalog statement must take exactly one parameter");
        const ResultHandle metadata(mysql_stmt_result_metadata(m_statement.get()));
        if (!metadata)
            return fail(statement_error(m_statement.get()));

        const unsigned int count = mysql_num_fields(metadata.get());
        const MYSQL_FIELD* fields = mysql_fetch_fields(metadata.get());
        // Sized once: the binds point into these buffers.
        m_buffers = std::vector<ColumnBuffer>(count);
        m_binds = std::vector<MYSQL_BIND>(count);
        for (unsigned int i = 0; i < count; ++i)
            bind_column(fields[i], m_buffers[i], m_binds[i]);
        if (mysql_stmt_bind_result(m_statement.get(), m_binds.data()) != 0)
            return fail(statement_error(m_statement.get()));
        return {};
    }

    Result<void> execute(std::string_view parameter)
    {
        mysql_stmt_free_result(m_statement.get());
        m_parameter.assign(parameter);
        m_parameter_length = m_parameter.size();
        MYSQL_BIND bind {};
        bind.buffer_type = MYSQL_TYPE_STRING;
        bind.buffer = m_parameter.data();
        bind.buffer_length = m_parameter_length;
        bind.length = &m_parameter_length;
        if (mysql_stmt_bind_param(m_statement.get(), &bind) != 0
            || mysql_stmt_execute(m_statement.get()) != 0)
            return fail(statement_error(m_statement.get()));
        return {};
    }

    // Fetches the next row into row(). False once every row has been read.
    Result<bool> next_row()
    {
        if (m_rebind) {
            if (mysql_stmt_bind_result(m_statement.get(), m_binds.data()) != 0)
                return fail(statement_error(m_statement.get()));
            m_rebind = false;
        }
        const int status = mysql_stmt_fetch(m_statement.get());
        if (status == MYSQL_NO_DATA)
            return false;
        if (status == MYSQL_DATA_TRUNCATED) {
            if (auto refetched = refetch_truncated_columns(); !refetched)
                return fail(refetched.error());
        } else if (status != 0) {
            return fail(statement_error(m_statement.get()));
        }
        m_row.clear();
        for (const ColumnBuffer& buffer : m_buffers)
            m_row.push_back(buffer.value());
        return true;
    }

    const std::vector<MysqlValue>& row() const { return m_row; }

private:
    enum class Bound : std::uint8_t { Signed, Unsigned, Float, Double, DateTime, Time, Bytes };

    static constexpr unsigned long INITIAL_BYTES = 256;

    struct ColumnBuffer {
        Bound bound = Bound::Bytes;
        std::vector<char> bytes;
        std::int64_t signed_value = 0;
        std::uint64_t unsigned_value = 0;
        float float_value = 0;
        double double_value = 0;
        MYSQL_TIME time {};
        unsigned long length = 0;
        my_bool is_null = 0;
        my_bool error = 0;

        MysqlValue value() const
        {
            if (is_null != 0)
                return MysqlNull {};
            switch (bound) {
            case Bound::Signed:
                return signed_value;
            case Bound::Unsigned:
                return unsigned_value;
            case Bound::Float:
                return float_value;
            case Bound::Double:
                return double_value;
            case Bound::DateTime:
                return MysqlDateTime {time.year, time.month, time.day, time.hour, time.minute, time.second,
                    static_cast<std::uint32_t>(time.second_part)};
            case Bound::Time:
                return MysqlTime {time.neg != 0, time.day, time.hour, time.minute, time.second,
                    static_cast<std::uint32_t>(time.second_part)};
            case Bound::Bytes:
                break;
            }
            return std::string_view(bytes.data(), std::min<std::size_t>(length, bytes.size()));
        }
    };

    static void bind_column(const MYSQL_FIELD& field, ColumnBuffer& buffer, MYSQL_BIND& bind)
    {
        bind = MYSQL_BIND {};
        bind.length = &buffer.length;
        bind.is_null = &buffer.is_null;
        bind.error = &buffer.error;
        switch (field.type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_YEAR:
            bind.buffer_type = MYSQL_TYPE_LONGLONG;
            if ((field.flags & UNSIGNED_FLAG) != 0) {
                buffer.bound = Bound::Unsigned;
                bind.buffer = &buffer.unsigned_value;
                bind.is_unsigned = 1;
            } else {
                buffer.bound = Bound::Signed;
                bind.buffer = &buffer.signed_value;
            }
            return;
        case MYSQL_TYPE_FLOAT:
            buffer.bound = Bound::Float;
            bind.buffer_type = MYSQL_TYPE_FLOAT;
            bind.buffer = &buffer.float_value;
            return;
        case MYSQL_TYPE_DOUBLE:
            buffer.bound = Bound::Double;
            bind.buffer_type = MYSQL_TYPE_DOUBLE;
            bind.buffer = &buffer.double_value;
            return;
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE:
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_DATETIME2:
        case MYSQL_TYPE_TIMESTAMP:
        case MYSQL_TYPE_TIMESTAMP2:
            buffer.bound = Bound::DateTime;
            bind.buffer_type = MYSQL_TYPE_DATETIME;
            bind.buffer = &buffer.time;
            bind.buffer_length = sizeof(MYSQL_TIME);
            return;
        case MYSQL_TYPE_TIME:
        case MYSQL_TYPE_TIME2:
            buffer.bound = Bound::Time;
            bind.buffer_type = MYSQL_TYPE_TIME;
            bind.buffer = &buffer.time;
            bind.buffer_length = sizeof(MYSQL_TIME);
            return;
        default:
            break;
        }
        // Text, decimals, binary strings, BIT, JSON, ENUM, SET, geometry: the value's own bytes.
        buffer.bound = Bound::Bytes;
        buffer.bytes.resize(INITIAL_BYTES);
        bind.buffer_type = MYSQL_TYPE_STRING;
        bind.buffer = buffer.bytes.data();
        bind.buffer_length = INITIAL_BYTES;
    }

    // A byte value longer than its buffer: grow the buffer to the full length and read the value
    // again. The grown buffers are bound before the next fetch.
    Result<void> refetch_truncated_columns()
    {
        for (std::size_t i = 0; i < m_buffers.size(); ++i) {
            ColumnBuffer& buffer = m_buffers[i];
            if (buffer.error == 0 || buffer.is_null != 0)
                continue;
            if (buffer.bound != Bound::Bytes || buffer.length <= buffer.bytes.size())
                return fail("A catalog value does not fit its type");
            buffer.bytes.resize(buffer.length);
            m_binds[i].buffer = buffer.bytes.data();
            m_binds[i].buffer_length = buffer.length;
            if (mysql_stmt_fetch_column(m_statement.get(), &m_binds[i], static_cast<unsigned int>(i), 0) != 0)
                return fail(statement_error(m_statement.get()));
            m_rebind = true;
        }
        return {};
    }

    MYSQL* m_connection;
    StatementHandle m_statement;
    std::vector<ColumnBuffer> m_buffers;
    std::vector<MYSQL_BIND> m_binds;
    std::vector<MysqlValue> m_row;
    std::string m_parameter;
    unsigned long m_parameter_length = 0;
    bool m_rebind = false;
};

// ---------------------------------------------------------------------------------------------------
// SchemaCatalog

constexpr std::string_view TABLES_SQL = "SELECT table_name, table_type FROM information_schema.tables "
                                        "WHERE table_schema = DATABASE() ORDER BY table_name";
constexpr std::string_view COLUMNS_SQL
    = "SELECT column_name, column_type, is_nullable, column_key, column_default "
      "FROM information_schema.columns WHERE table_schema = DATABASE() AND table_name = ? "
      "ORDER BY ordinal_position";
constexpr std::string_view FOREIGN_KEYS_SQL
    = "SELECT column_name, referenced_table_name, referenced_column_name "
      "FROM information_schema.key_column_usage WHERE table_schema = DATABASE() AND table_name = ? "
      "AND referenced_table_name IS NOT NULL";
constexpr std::string_view INDEXES_SQL
    = "SELECT index_name, non_unique, column_name FROM information_schema.statistics "
      "WHERE table_schema = DATABASE() AND table_name = ? ORDER BY index_name, seq_in_index";

// Schema name of a connection without a selected database.
constexpr std::string_view NO_DATABASE_SCHEMA = "mysql";

// Reads the values of one catalog row by position. The first value that cannot be read as asked is
// remembered and fails the row; later reads then give empty values.
class CatalogRow {
public:
    explicit CatalogRow(const std::vector<MysqlValue>& values)
        : m_values(values)
    { }

    std::optional<std::string> optional_text(std::size_t index, std::string_view what)
    {
        const MysqlValue* value = at(index, what);
        return value == nullptr ? std::nullopt : mysql_value_text(*value);
    }

    std::string text(std::size_t index, std::string_view what)
    {
        const MysqlValue* value = at(index, what);
        if (value == nullptr)
            return {};
        auto text = mysql_value_text(*value);
        if (!text) {
            note(fmt::format("Unreadable catalog value: {} is NULL", what));
            return {};
        }
        return std::move(*text);
    }

    std::int64_t integer(std::size_t index, std::string_view what)
    {
        const MysqlValue* value = at(index, what);
        if (value == nullptr)
            return 0;
        const auto integer = mysql_value_integer(*value);
        if (!integer) {
            note(fmt::format("Unreadable catalog value: {} is not an integer", what));
            return 0;
        }
        return *integer;
    }

    /// Success, or the first value that could not be read.
    Result<void> status() const
    {
        if (m_error)
            return fail(*m_error);
        return {};
    }

private:
    const MysqlValue* at(std::size_t index, std::string_view what)
    {
        if (m_error)
            return nullptr;
        if (index >= m_values.size()) {
            note(fmt::format("Unreadable catalog value: {} is missing", what));
            return nullptr;
        }
        return &m_values[index];
    }

    void note(std::string error)
    {
        if (!m_error)
            m_error = std::move(error);
    }

    const std::vector<MysqlValue>& m_values;
    std::optional<std::string> m_error;
};

struct TableEntry {
    std::string name;
    bool is_view = false;
};

class CatalogLoader {
public:
    explicit CatalogLoader(MYSQL* connection)
        : m_connection(connection)
        , m_columns(connection)
        , m_foreign_keys(connection)
        , m_indexes(connection)
    { }

    Result<SchemaCatalog> load()
    {
        auto schema_name = current_database();
        if (!schema_name)
            return fail(schema_name.error());
        auto tables = list_tables();
        if (!tables)
            return fail(tables.error());

        SchemaCatalog catalog;
        catalog.push_back(SchemaInfo {std::move(*schema_name), {}});
        if (!tables->empty()) {
            if (auto prepared = prepare_statements(); !prepared)
                return fail(prepared.error());
        }
        for (TableEntry& entry : *tables) {
            auto table = load_table(std::move(entry));
            if (!table)
                return fail(table.error());
            append_to_schema(catalog, catalog.front().name, std::move(*table));
        }
        return catalog;
    }

private:
    Result<void> prepare_statements()
    {
        if (auto prepared = m_columns.prepare(COLUMNS_SQL); !prepared)
            return prepared;
        if (auto prepared = m_foreign_keys.prepare(FOREIGN_KEYS_SQL); !prepared)
            return prepared;
        return m_indexes.prepare(INDEXES_SQL);
    }

    Result<std::string> current_database()
    {
        TextQuery query(m_connection);
        if (auto started = query.start("SELECT DATABASE()"); !started)
            return fail(started.error());
        std::optional<std::string> name;
        auto fetched = query.next_row();
        if (!fetched)
            return fail(fetched.error());
        if (*fetched) {
            CatalogRow row(query.row());
            name = row.optional_text(0, "DATABASE()");
            if (auto read = row.status(); !read)
                return fail(read.error());
        }
        if (auto finished = query.finish(); !finished)
            return fail(finished.error());
        return name.value_or(std::string(NO_DATABASE_SCHEMA));
    }

    Result<std::vector<TableEntry>> list_tables()
    {
        TextQuery query(m_connection);
        if (auto started = query.start(TABLES_SQL); !started)
            return fail(started.error());
        std::vector<TableEntry> tables;
        while (true) {
            auto fetched = query.next_row();
            if (!fetched)
                return fail(fetched.error());
            if (!*fetched)
                break;
            CatalogRow row(query.row());
            std::string name = row.text(0, "tables.table_name");
            const bool is_view = row.text(1, "tables.table_type") == "VIEW";
            if (auto read = row.status(); !read)
                return fail(read.error());
            tables.push_back(TableEntry {std::move(name), is_view});
        }
        if (auto finished = query.finish(); !finished)
            return fail(finished.error());
        return tables;
    }

    Result<TableInfo> load_table(TableEntry entry)
    {
        TableInfo table;
        table.is_view = entry.is_view;
        if (auto columns = read_columns(entry.name); columns)
            table.columns = std::move(*columns);
        else
            return fail(columns.error());
        if (auto keys = read_foreign_keys(entry.name); keys)
            table.foreign_keys = std::move(*keys);
        else
            return fail(keys.error());
        if (auto indexes = read_indexes(entry.name); indexes)
            table.indexes = std::move(*indexes);
        else
            return fail(indexes.error());
        if (!table.is_view)
            table.row_count = count_rows(entry.name);
        table.name = std::move(entry.name);
        return table;
    }

    Result<std::vector<ColumnInfo>> read_columns(std::string_view table)
    {
        if (auto executed = m_columns.execute(table); !executed)
            return fail(executed.error());
        std::vector<ColumnInfo> columns;
        while (true) {
            auto fetched = m_columns.next_row();
            if (!fetched)
                return fail(fetched.error());
            if (!*fetched)
                break;
            CatalogRow row(m_columns.row());
            std::string name = row.text(0, "columns.column_name");
            std::string type = row.text(1, "columns.column_type");
            const bool not_null = row.text(2, "columns.is_nullable") == "NO";
            const bool primary_key = row.text(3, "columns.column_key") == "PRI";
            std::optional<std::string> default_value = row.optional_text(4, "columns.column_default");
            if (auto read = row.status(); !read)
                return fail(read.error());
            // MariaDB reports "no default" as the text NULL where MySQL reports SQL NULL; a default
            // that really is the text 'NULL' comes quoted.
            if (default_value == "NULL")
                default_value.reset();
            columns.push_back(make_column(
                std::move(name), std::move(type), std::move(default_value), not_null, primary_key));
        }
        return columns;
    }

    Result<std::vector<ForeignKeyInfo>> read_foreign_keys(std::string_view table)
    {
        if (auto executed = m_foreign_keys.execute(table); !executed)
            return fail(executed.error());
        std::vector<ForeignKeyInfo> keys;
        while (true) {
            auto fetched = m_foreign_keys.next_row();
            if (!fetched)
                return fail(fetched.error());
            if (!*fetched)
                break;
            CatalogRow row(m_foreign_keys.row());
            ForeignKeyInfo key;
            key.column = row.text(0, "key_column_usage.column_name");
            key.referenced_table = row.text(1, "key_column_usage.referenced_table_name");
            key.referenced_column = row.text(2, "key_column_usage.referenced_column_name");
            if (auto read = row.status(); !read)
                return fail(read.error());
            keys.push_back(std::move(key));
        }
        return keys;
    }

    Result<std::vector<IndexInfo>> read_indexes(std::string_view table)
    {
        if (auto executed = m_indexes.execute(table); !executed)
            return fail(executed.error());
        std::vector<IndexInfo> indexes;
        while (true) {
            auto fetched = m_indexes.next_row();
            if (!fetched)
                return fail(fetched.error());
            if (!*fetched)
                break;
            CatalogRow row(m_indexes.row());
            const std::string index_name = row.text(0, "statistics.index_name");
            const bool unique = row.integer(1, "statistics.non_unique") == 0;
            std::string column = row.text(2, "statistics.column_name");
            if (auto read = row.status(); !read)
                return fail(read.error());
            fold_index_row(indexes, index_name, std::move(column), unique);
        }
        return indexes;
    }

    // Any failure, or no row, leaves the count absent: a table the user may see but not read is still
    // listed.
    std::optional<std::int64_t> count_rows(std::string_view table)
    {
        TextQuery query(m_connection);
        const std::string sql = "SELECT COUNT(*) FROM " + quote_identifier(EngineKind::MySQL, table);
        if (!query.start(sql))
            return std::nullopt;
        auto fetched = query.next_row();
        if (!fetched || !*fetched || query.row().empty())
            return std::nullopt;
        const auto count = mysql_value_integer(query.row().front());
        if (!query.finish())
            return std::nullopt;
        return count;
    }

    MYSQL* m_connection;
    PreparedQuery m_columns;
    PreparedQuery m_foreign_keys;
    PreparedQuery m_indexes;
};

// ---------------------------------------------------------------------------------------------------
// Cancellation

// Tracks the delivery of one KILL QUERY so the worker can wait until it has reached the server.
class KillDelivery {
public:
    void begin()
    {
        const std::lock_guard lock(m_mutex);
        m_running = true;
    }
    void end()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_running = false;
        }
        m_done.notify_all();
    }
    void wait()
    {
        std::unique_lock lock(m_mutex);
        m_done.wait(lock, [this] { return !m_running; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_running = false;
};

// Body of the "db-mysql-cancel" thread: a second connection with the same options sends
// KILL QUERY for the busy connection's server thread. Every failure is ignored: the statement then
// simply runs to its end.
void deliver_kill(
    const std::shared_ptr<const MysqlOptions>& options, std::uint32_t server_id, KillDelivery& delivery)
{
    pthread_setname_np(pthread_self(), CANCEL_THREAD_NAME);
    if (auto connection = connect(*options)) {
        const std::string kill = fmt::format("KILL QUERY {}", server_id);
        TextQuery query(connection->get());
        static_cast<void>(query.start(kill));
        static_cast<void>(query.finish());
    }
    delivery.end();
}

class MysqlCancelHandle final : public CancelHandle {
public:
    MysqlCancelHandle(std::shared_ptr<const MysqlOptions> options, std::uint32_t server_id)
        : m_options(std::move(options))
        , m_server_id(server_id)
    { }

    void fire() override
    {
        if (m_fired.exchange(true))
            return;
        m_delivery->begin();
        try {
            std::thread([options = m_options, id = m_server_id, delivery = m_delivery] {
                deliver_kill(options, id, *delivery);
            }).detach();
        } catch (...) {
            // No thread, no cancellation: the statement runs to its end.
            m_delivery->end();
        }
    }

    void wait_until_delivered() override { m_delivery->wait(); }

private:
    std::shared_ptr<const MysqlOptions> m_options;
    std::shared_ptr<KillDelivery> m_delivery = std::make_shared<KillDelivery>();
    std::uint32_t m_server_id;
    std::atomic<bool> m_fired {false};
};

// ---------------------------------------------------------------------------------------------------
// The live connection

class MysqlConnection final : public LiveConnection {
public:
    MysqlConnection(MysqlHandle connection, std::shared_ptr<const MysqlOptions> options)
        : m_connection(std::move(connection))
        , m_options(std::move(options))
        , m_server_id(static_cast<std::uint32_t>(mysql_thread_id(m_connection.get())))
    { }

    EngineKind engine() const override { return EngineKind::MySQL; }

    Result<SchemaCatalog> load_catalog() override
    {
        if (auto ready = prepare_library_for_this_thread(); !ready)
            return fail(ready.error());
        CatalogLoader loader(m_connection.get());
        return loader.load();
    }

    Result<QueryResult> run_statement(std::string_view sql) override
    {
        const std::string_view statement = trim_statement(sql);
        if (statement.empty())
            return QueryResult {};
        if (auto ready = prepare_library_for_this_thread(); !ready)
            return fail(ready.error());

        const Stopwatch stopwatch;
        TextQuery query(m_connection.get());
        if (auto started = query.start(statement); !started)
            return fail(started.error());
        if (!query.has_result_set()) {
            QueryResult result = affected_rows_result(query.affected_rows(), stopwatch);
            if (auto finished = query.finish(); !finished)
                return fail(finished.error());
            return result;
        }

        RowCollector rows(query.column_names());
        while (true) {
            auto fetched = query.next_row();
            if (!fetched)
                return fail(fetched.error());
            if (!*fetched || !rows.accepts_another_row())
                break;
            Row row;
            row.reserve(query.row().size());
            for (const MysqlValue& value : query.row())
                row.push_back(mysql_value_cell(value));
            if (!rows.add(std::move(row)))
                break;
        }
        QueryResult result = rows.finish(stopwatch);
        // The rest of the result, and any further results, are read and discarded here; an error on
        // the way (a cancellation arriving late, a failing later statement of a CALL) is the outcome.
        if (auto finished = query.finish(); !finished)
            return fail(finished.error());
        return result;
    }

    std::shared_ptr<CancelHandle> cancel_handle() override
    {
        return std::make_shared<MysqlCancelHandle>(m_options, m_server_id);
    }

private:
    MysqlHandle m_connection;
    std::shared_ptr<const MysqlOptions> m_options;
    std::uint32_t m_server_id;
};

} // namespace

Result<std::unique_ptr<LiveConnection>> open_mysql(const ConnectionRecord& settings)
{
    auto options = std::make_shared<const MysqlOptions>(mysql_options_for(settings));
    auto connection = connect(*options);
    if (!connection)
        return fail(connection.error());
    return std::make_unique<MysqlConnection>(std::move(*connection), std::move(options));
}

} // namespace db_client
