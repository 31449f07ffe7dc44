// The MySQL catalog: the tables of the current database, then the columns, foreign keys and indexes of
// all of them, one statement each over the whole database (a fixed number of round trips however many
// tables there are), grouped by table in memory, and each table's row count. information_schema lists
// only what the user has a privilege on, for the listing and the details alike. Counts run under the
// row-count limits of engine.h, and not at all while the user's session has a transaction open or
// autocommit off: a count would then hold the table's metadata lock (and, under SERIALIZABLE, row
// locks) until the user ends the transaction.
//
// The per-table statements the catalog was read with before (prepared statements with the table name
// bound as their parameter) are kept as the reference the tests and the benchmark compare with.

#include <algorithm>
#include <unordered_map>

#include <fmt/format.h>

#include "base/utf8_text.h"
#include "engines/mysql/mysql_connection.h"

namespace db_client {

std::string mysql_count_statement(std::string_view table, bool mariadb, int timeout_ms)
{
    const std::string quoted = quote_identifier(EngineKind::MySQL, table);
    // The wait for the table's metadata lock has a limit of its own, in whole seconds.
    const int lock_seconds = std::max(1, (timeout_ms + 999) / 1000);
    if (mariadb) {
        return fmt::format(
            "SET STATEMENT max_statement_time={}.{:03}, lock_wait_timeout={} FOR SELECT COUNT(*) "
            "FROM {}",
            timeout_ms / 1000, timeout_ms % 1000, lock_seconds, quoted);
    }
    return fmt::format("SELECT /*+ MAX_EXECUTION_TIME({}) SET_VAR(lock_wait_timeout={}) */ COUNT(*) FROM {}",
        timeout_ms, lock_seconds, quoted);
}

} // namespace db_client

namespace db_client::mysql_detail {

namespace {

// Names are compared without regard to case in information_schema, so "Mixed" and "mixed" tie on the
// first key; their bytes break the tie, or the two would swap places from one load to the next.
constexpr std::string_view TABLES_SQL = "SELECT table_name, table_type FROM information_schema.tables "
                                        "WHERE table_schema = DATABASE() "
                                        "ORDER BY table_name, CAST(table_name AS BINARY)";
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

constexpr std::string_view ALL_COLUMNS_SQL
    = "SELECT table_name, column_name, column_type, is_nullable, column_key, column_default "
      "FROM information_schema.columns WHERE table_schema = DATABASE() ORDER BY table_name, ordinal_position";
constexpr std::string_view ALL_FOREIGN_KEYS_SQL
    = "SELECT table_name, column_name, referenced_table_name, referenced_column_name "
      "FROM information_schema.key_column_usage WHERE table_schema = DATABASE() "
      "AND referenced_table_name IS NOT NULL ORDER BY table_name, constraint_name, ordinal_position";
constexpr std::string_view ALL_INDEXES_SQL
    = "SELECT table_name, index_name, non_unique, column_name FROM information_schema.statistics "
      "WHERE table_schema = DATABASE() ORDER BY table_name, index_name, seq_in_index";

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
        if (value == nullptr) {
            return {};
        }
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
        if (value == nullptr) {
            return 0;
        }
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
        if (m_error) {
            return fail(*m_error);
        }
        return {};
    }

private:
    const MysqlValue* at(std::size_t index, std::string_view what)
    {
        if (m_error) {
            return nullptr;
        }
        if (index >= m_values.size()) {
            note(fmt::format("Unreadable catalog value: {} is missing", what));
            return nullptr;
        }
        return &m_values[index];
    }

    void note(std::string error)
    {
        if (!m_error) {
            m_error = std::move(error);
        }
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

    // Reads the catalog: with the statements over the whole database, or with `per_table` through the
    // per-table reference statements.
    Result<SchemaCatalog> load(bool per_table)
    {
        auto schema_name = current_database();
        if (!schema_name) {
            return pass_error(schema_name);
        }
        auto tables = list_tables();
        if (!tables) {
            return pass_error(tables);
        }

        unsigned int server_status = 0;
        const bool status_known
            = mariadb_get_info(m_connection, MARIADB_CONNECTION_SERVER_STATUS, &server_status) == 0;
        const bool may_count = status_known && (server_status & SERVER_STATUS_IN_TRANS) == 0
            && (server_status & SERVER_STATUS_AUTOCOMMIT) != 0;
        const char* server = mysql_get_server_info(m_connection);
        m_mariadb = server != nullptr && std::string_view(server).find("MariaDB") != std::string_view::npos;
        const RowCountBudget budget;
        m_counts = may_count ? &budget : nullptr;

        SchemaCatalog catalog;
        catalog.push_back(SchemaInfo {std::move(*schema_name), {}});
        if (tables->empty()) {
            return catalog;
        }
        if (per_table) {
            if (auto prepared = prepare_statements(); !prepared) {
                return pass_error(prepared);
            }
            for (TableEntry& entry : *tables) {
                auto table = load_table(std::move(entry));
                if (!table) {
                    return pass_error(table);
                }
                append_to_schema(catalog, catalog.front().name, std::move(*table));
            }
            return catalog;
        }
        auto all = load_all_tables(std::move(*tables));
        if (!all) {
            return pass_error(all);
        }
        catalog.front().tables = std::move(*all);
        return catalog;
    }

private:
    Result<void> prepare_statements()
    {
        if (auto prepared = m_columns.prepare(COLUMNS_SQL); !prepared) {
            return prepared;
        }
        if (auto prepared = m_foreign_keys.prepare(FOREIGN_KEYS_SQL); !prepared) {
            return prepared;
        }
        return m_indexes.prepare(INDEXES_SQL);
    }

    Result<std::string> current_database()
    {
        TextQuery query(m_connection);
        if (auto started = query.start("SELECT DATABASE()"); !started) {
            return pass_error(started);
        }
        std::optional<std::string> name;
        auto fetched = query.next_row();
        if (!fetched) {
            return pass_error(fetched);
        }
        if (*fetched) {
            CatalogRow row(query.row());
            name = row.optional_text(0, "DATABASE()");
            if (auto read = row.status(); !read) {
                return pass_error(read);
            }
        }
        if (auto finished = query.finish(); !finished) {
            return pass_error(finished);
        }
        return name.value_or(std::string(NO_DATABASE_SCHEMA));
    }

    Result<std::vector<TableEntry>> list_tables()
    {
        TextQuery query(m_connection);
        if (auto started = query.start(TABLES_SQL); !started) {
            return pass_error(started);
        }
        std::vector<TableEntry> tables;
        while (true) {
            auto fetched = query.next_row();
            if (!fetched) {
                return pass_error(fetched);
            }
            if (!*fetched) {
                break;
            }
            CatalogRow row(query.row());
            std::string name = row.text(0, "tables.table_name");
            const bool is_view = row.text(1, "tables.table_type") == "VIEW";
            if (auto read = row.status(); !read) {
                return pass_error(read);
            }
            tables.push_back(TableEntry {std::move(name), is_view});
        }
        if (auto finished = query.finish(); !finished) {
            return pass_error(finished);
        }
        return tables;
    }

    // Builds every listed table from the three statements over the whole database.
    Result<std::vector<TableInfo>> load_all_tables(std::vector<TableEntry> entries)
    {
        std::vector<TableInfo> tables(entries.size());
        std::unordered_map<std::string, std::size_t> positions;
        for (std::size_t position = 0; position < entries.size(); ++position) {
            positions.emplace(entries[position].name, position);
        }
        // The table of a detail row (its first value), or nothing for one the listing does not show.
        const auto table_of = [&](const std::string& name) -> TableInfo* {
            const auto found = positions.find(name);
            return found == positions.end() ? nullptr : &tables[found->second];
        };

        auto columns_read = for_each_row(ALL_COLUMNS_SQL, [&](CatalogRow& row) -> Result<void> {
            const std::string table = row.text(0, "columns.table_name");
            auto column = column_from(row, 1);
            if (!column) {
                return pass_error(column);
            }
            if (TableInfo* info = table_of(table)) {
                info->columns.push_back(std::move(*column));
            }
            return {};
        });
        if (!columns_read) {
            return pass_error(columns_read);
        }
        auto keys_read = for_each_row(ALL_FOREIGN_KEYS_SQL, [&](CatalogRow& row) -> Result<void> {
            const std::string table = row.text(0, "key_column_usage.table_name");
            auto key = foreign_key_from(row, 1);
            if (!key) {
                return pass_error(key);
            }
            if (TableInfo* info = table_of(table)) {
                info->foreign_keys.push_back(std::move(*key));
            }
            return {};
        });
        if (!keys_read) {
            return pass_error(keys_read);
        }
        auto indexes_read = for_each_row(ALL_INDEXES_SQL, [&](CatalogRow& row) -> Result<void> {
            const std::string table = row.text(0, "statistics.table_name");
            TableInfo* info = table_of(table);
            return fold_index_from(row, 1, info == nullptr ? nullptr : &info->indexes);
        });
        if (!indexes_read) {
            return pass_error(indexes_read);
        }

        for (std::size_t position = 0; position < entries.size(); ++position) {
            tables[position].is_view = entries[position].is_view;
        }
        if (m_counts != nullptr) {
            count_tables(entries, tables);
        }
        for (std::size_t position = 0; position < entries.size(); ++position) {
            tables[position].name = std::move(entries[position].name);
        }
        return tables;
    }

    // Counts the base tables in listing order within the budget. Up to COUNTS_PER_STATEMENT tables are
    // counted by one statement under the limit the next single count would get, without waiting for
    // any table's metadata lock on MariaDB (MySQL waits at least a second); when that statement fails
    // (a locked or huge table, no privilege on one of them), its tables are counted one by one as
    // before, each under its own limit.
    void count_tables(const std::vector<TableEntry>& entries, std::vector<TableInfo>& tables)
    {
        constexpr std::size_t COUNTS_PER_STATEMENT = 64;
        std::vector<std::size_t> counted;
        for (std::size_t position = 0; position < entries.size(); ++position) {
            if (!entries[position].is_view) {
                counted.push_back(position);
            }
        }
        for (std::size_t first = 0; first < counted.size(); first += COUNTS_PER_STATEMENT) {
            const std::size_t last = std::min(counted.size(), first + COUNTS_PER_STATEMENT);
            const int timeout_ms = m_counts->next_timeout_ms();
            if (timeout_ms <= 0) {
                return;
            }
            if (last - first > 1) {
                std::vector<std::string_view> names;
                for (std::size_t index = first; index < last; ++index) {
                    names.push_back(entries[counted[index]].name);
                }
                if (auto counts = count_rows_together(names, timeout_ms)) {
                    for (std::size_t index = first; index < last; ++index) {
                        tables[counted[index]].row_count = (*counts)[index - first];
                    }
                    continue;
                }
            }
            for (std::size_t index = first; index < last; ++index) {
                const int single_ms = m_counts->next_timeout_ms();
                if (single_ms <= 0) {
                    return;
                }
                tables[counted[index]].row_count = count_rows(entries[counted[index]].name, single_ms);
            }
        }
    }

    // The counts of several tables from one statement, or nothing when it fails in any way.
    std::optional<std::vector<std::int64_t>> count_rows_together(
        const std::vector<std::string_view>& names, int timeout_ms)
    {
        std::string counts;
        for (const std::string_view name : names) {
            counts += counts.empty() ? "" : ", ";
            counts += fmt::format("(SELECT COUNT(*) FROM {})", quote_identifier(EngineKind::MySQL, name));
        }
        const std::string sql = m_mariadb
            ? fmt::format("SET STATEMENT max_statement_time={}.{:03}, lock_wait_timeout=0 FOR SELECT {}",
                timeout_ms / 1000, timeout_ms % 1000, counts)
            : fmt::format(
                "SELECT /*+ MAX_EXECUTION_TIME({}) SET_VAR(lock_wait_timeout=1) */ {}", timeout_ms, counts);
        TextQuery query(m_connection);
        if (!query.start(sql)) {
            return std::nullopt;
        }
        auto fetched = query.next_row();
        if (!fetched || !*fetched || query.row().size() != names.size()) {
            return std::nullopt;
        }
        std::vector<std::int64_t> values;
        for (const MysqlValue& value : query.row()) {
            const auto count = mysql_value_integer(value);
            if (!count) {
                return std::nullopt;
            }
            values.push_back(*count);
        }
        if (!query.finish()) {
            return std::nullopt;
        }
        return values;
    }

    // Runs a plain query and hands each row of its result to `read`; the first failure ends it.
    template <typename Read>
    Result<void> for_each_row(std::string_view sql, Read read)
    {
        TextQuery query(m_connection);
        if (auto started = query.start(sql); !started) {
            return started;
        }
        while (true) {
            auto fetched = query.next_row();
            if (!fetched) {
                return pass_error(fetched);
            }
            if (!*fetched) {
                break;
            }
            CatalogRow row(query.row());
            if (auto done = read(row); !done) {
                return done;
            }
            if (auto status = row.status(); !status) {
                return status;
            }
        }
        return query.finish();
    }

    // A column from the row's values from `first` on: name, column_type, is_nullable, column_key and
    // column_default.
    static Result<ColumnInfo> column_from(CatalogRow& row, std::size_t first)
    {
        std::string name = row.text(first, "columns.column_name");
        std::string type = row.text(first + 1, "columns.column_type");
        const bool not_null = row.text(first + 2, "columns.is_nullable") == "NO";
        const bool primary_key = row.text(first + 3, "columns.column_key") == "PRI";
        std::optional<std::string> default_value = row.optional_text(first + 4, "columns.column_default");
        if (auto read = row.status(); !read) {
            return pass_error(read);
        }
        // MariaDB reports "no default" as the text NULL where MySQL reports SQL NULL; a default
        // that really is the text 'NULL' comes quoted.
        if (default_value == "NULL") {
            default_value.reset();
        }
        return make_column(std::move(name), std::move(type), std::move(default_value), not_null, primary_key);
    }

    // A foreign key column from the row's values from `first` on: column_name, referenced_table_name
    // and referenced_column_name.
    static Result<ForeignKeyInfo> foreign_key_from(CatalogRow& row, std::size_t first)
    {
        ForeignKeyInfo key;
        key.column = row.text(first, "key_column_usage.column_name");
        key.referenced_table = row.text(first + 1, "key_column_usage.referenced_table_name");
        key.referenced_column = row.text(first + 2, "key_column_usage.referenced_column_name");
        if (auto read = row.status(); !read) {
            return pass_error(read);
        }
        return key;
    }

    // Reads an index row from `first` on (index_name, non_unique, column_name) and folds it into
    // `indexes` when given.
    static Result<void> fold_index_from(CatalogRow& row, std::size_t first, std::vector<IndexInfo>* indexes)
    {
        const std::string index_name = row.text(first, "statistics.index_name");
        const bool unique = row.integer(first + 1, "statistics.non_unique") == 0;
        std::string column = row.text(first + 2, "statistics.column_name");
        if (auto read = row.status(); !read) {
            return read;
        }
        if (indexes != nullptr) {
            fold_index_row(*indexes, index_name, std::move(column), unique);
        }
        return {};
    }

    Result<TableInfo> load_table(TableEntry entry)
    {
        TableInfo table;
        table.is_view = entry.is_view;
        if (auto columns = read_columns(entry.name); columns) {
            table.columns = std::move(*columns);
        } else {
            return pass_error(columns);
        }
        if (auto keys = read_foreign_keys(entry.name); keys) {
            table.foreign_keys = std::move(*keys);
        } else {
            return pass_error(keys);
        }
        if (auto indexes = read_indexes(entry.name); indexes) {
            table.indexes = std::move(*indexes);
        } else {
            return pass_error(indexes);
        }
        if (!table.is_view && m_counts != nullptr) {
            if (const int timeout_ms = m_counts->next_timeout_ms(); timeout_ms > 0) {
                table.row_count = count_rows(entry.name, timeout_ms);
            }
        }
        table.name = std::move(entry.name);
        return table;
    }

    Result<std::vector<ColumnInfo>> read_columns(std::string_view table)
    {
        if (auto executed = m_columns.execute(table); !executed) {
            return pass_error(executed);
        }
        std::vector<ColumnInfo> columns;
        while (true) {
            auto fetched = m_columns.next_row();
            if (!fetched) {
                return pass_error(fetched);
            }
            if (!*fetched) {
                break;
            }
            CatalogRow row(m_columns.row());
            auto column = column_from(row, 0);
            if (!column) {
                return pass_error(column);
            }
            columns.push_back(std::move(*column));
        }
        return columns;
    }

    Result<std::vector<ForeignKeyInfo>> read_foreign_keys(std::string_view table)
    {
        if (auto executed = m_foreign_keys.execute(table); !executed) {
            return pass_error(executed);
        }
        std::vector<ForeignKeyInfo> keys;
        while (true) {
            auto fetched = m_foreign_keys.next_row();
            if (!fetched) {
                return pass_error(fetched);
            }
            if (!*fetched) {
                break;
            }
            CatalogRow row(m_foreign_keys.row());
            auto key = foreign_key_from(row, 0);
            if (!key) {
                return pass_error(key);
            }
            keys.push_back(std::move(*key));
        }
        return keys;
    }

    Result<std::vector<IndexInfo>> read_indexes(std::string_view table)
    {
        if (auto executed = m_indexes.execute(table); !executed) {
            return pass_error(executed);
        }
        std::vector<IndexInfo> indexes;
        while (true) {
            auto fetched = m_indexes.next_row();
            if (!fetched) {
                return pass_error(fetched);
            }
            if (!*fetched) {
                break;
            }
            CatalogRow row(m_indexes.row());
            if (auto folded = fold_index_from(row, 0, &indexes); !folded) {
                return pass_error(folded);
            }
        }
        return indexes;
    }

    // Any failure (no privilege, the time limit), or no row, leaves the count absent: a table the user
    // may see but not read is still listed.
    std::optional<std::int64_t> count_rows(std::string_view table, int timeout_ms)
    {
        TextQuery query(m_connection);
        const std::string sql = mysql_count_statement(table, m_mariadb, timeout_ms);
        if (!query.start(sql)) {
            return std::nullopt;
        }
        auto fetched = query.next_row();
        if (!fetched || !*fetched || query.row().empty()) {
            return std::nullopt;
        }
        const auto count = mysql_value_integer(query.row().front());
        if (!query.finish()) {
            return std::nullopt;
        }
        return count;
    }

    MYSQL* m_connection;
    // The budget of this load's row counts; null when no table may be counted.
    const RowCountBudget* m_counts = nullptr;
    bool m_mariadb = false;
    PreparedQuery m_columns;
    PreparedQuery m_foreign_keys;
    PreparedQuery m_indexes;
};

} // namespace

Result<SchemaCatalog> MysqlConnection::load_catalog()
{
    if (auto ready = prepare_library_for_this_thread(); !ready) {
        return pass_error(ready);
    }
    CatalogLoader loader(m_connection.get());
    return loader.load(false);
}

Result<SchemaCatalog> MysqlConnection::load_catalog_per_table()
{
    if (auto ready = prepare_library_for_this_thread(); !ready) {
        return pass_error(ready);
    }
    CatalogLoader loader(m_connection.get());
    return loader.load(true);
}

} // namespace db_client::mysql_detail

namespace db_client {

Result<SchemaCatalog> mysql_load_catalog_per_table(LiveConnection& connection)
{
    auto* mysql = dynamic_cast<mysql_detail::MysqlConnection*>(&connection);
    if (mysql == nullptr) {
        return fail("not a MySQL connection");
    }
    return mysql->load_catalog_per_table();
}

} // namespace db_client
