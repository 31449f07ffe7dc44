// The physical floor of fetching 1000 rows x 10 columns: the bare client library in a loop, with nothing
// of ours between the wire and the values. Each engine benchmark (bench_pg, bench_mysql, bench_sqlite)
// fetches the same table; these say how much of its time the library itself needs.
//   - libpq: PQexec of the SELECT in text format, every value read with PQgetvalue and PQgetlength;
//   - MariaDB Connector/C: mysql_real_query, mysql_use_result and mysql_fetch_row with the row's lengths;
//   - SQLite: prepare, sqlite3_step over the rows reading each column in its storage class, finalize.
// The server tables are temporary (they go with the benchmark's connection); the SQLite file sits in a
// temporary folder removed at the end. Server benchmarks need the test servers' settings
// (eval "$(scripts/test-servers env)"); without them they report an error and skip.

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <libpq-fe.h>
#include <mysql.h>
#include <sqlite3.h>

#include "client_comparison.h"

namespace db_client {
namespace {

// Fetches a 1000-row, 10-column table through each bare client library, with no wrapper code
// between the wire and the values, so each engine's fetch time has a lower bound to be compared
// against. Each server benchmark opens its own connection, creates and fills a temporary table on
// it, then repeats one SELECT of every row, reading every value. The SQLite benchmark does the
// same against a file that SqliteFile creates and later deletes. Every loop refills one Fetched,
// and check_shape then checks it and reports its byte count.
constexpr int fetched_rows = 1000;
constexpr int fetched_columns = 10;
constexpr const char* fetch_sql = "SELECT * FROM wide_rows";

// The shape and bytes of one fetch, checked after the loop so a wrong table cannot pass for a fast one.
struct Fetched {
    // Counted on the client from the rows actually read, not taken from the query's metadata.
    std::size_t rows = 0;
    std::size_t columns = 0;
    // Sums only the value lengths each library reports; NULL values add nothing, so each engine's
    // total depends on its own column types.
    std::size_t bytes = 0;
};

// Skips the benchmark instead of reporting a time when the last fetch had the wrong shape, and
// sets the bytes counter only when the shape is right.
bool check_shape(benchmark::State& state, const Fetched& fetched)
{
    if (fetched.rows != fetched_rows || fetched.columns != fetched_columns) {
        state.SkipWithError("the fetch did not give 1000 rows x 10 columns");
        return false;
    }
    state.counters["bytes"] = static_cast<double>(fetched.bytes);
    return true;
}

// ---- libpq -----------------------------------------------------------------------------------------

struct PgFree {
    // One deleter type serves both handle kinds through overloading, so each unique_ptr below
    // releases its handle through the matching libpq call.
    void operator()(PGconn* connection) const { PQfinish(connection); }
    void operator()(PGresult* result) const { PQclear(result); }
};
using PgConnection = std::unique_ptr<PGconn, PgFree>;
using PgResult = std::unique_ptr<PGresult, PgFree>;

// A connection to the test server holding the temporary table, or null with the benchmark skipped.
PgConnection open_pg(benchmark::State& state)
{
    // The second argument is passed to test_server_record with the engine; if no record comes
    // back, its error text becomes the skip message.
    auto record = bench::test_server_record(EngineKind::PostgreSQL, "PG");
    if (!record) {
        state.SkipWithError(record.error().c_str());
        return nullptr;
    }
    const std::string port = std::to_string(record->port);
    // Both arrays end in nullptr, as PQconnectdbParams requires; the last argument 0 keeps dbname
    // from being read as a connection string.
    const char* const keys[]
        = {"host", "port", "user", "password", "dbname", "sslmode", "connect_timeout", nullptr};
    const char* const values[] = {record->host.c_str(), port.c_str(), record->user.c_str(),
        record->password.c_str(), record->database.c_str(), "disable", "10", nullptr};
    PgConnection connection(PQconnectdbParams(keys, values, 0));
    // PQconnectdbParams gives back a connection object even when connecting fails, so success is
    // judged by PQstatus, and the unique_ptr still frees the failed object.
    if (PQstatus(connection.get()) != CONNECTION_OK) {
        state.SkipWithError(PQerrorMessage(connection.get()));
        return nullptr;
    }
    // generate_series(1, 1000) gives exactly the 1000 rows and 10 columns that check_shape
    // expects; the table is temporary, so it goes away when this connection closes.
    for (const char* sql : {
             "CREATE TEMPORARY TABLE wide_rows (id integer PRIMARY KEY, name text, price numeric(10,2), "
             "ratio double precision, created timestamp with time zone, day date, flag boolean, code uuid, "
             "tags integer[], amount bigint)",
             "INSERT INTO wide_rows SELECT n, 'customer ' || n, n * 1.25, n / 7.0, "
             "'2024-01-01 08:30:00+00'::timestamptz + n * interval '1 minute', '2024-01-01'::date + n, "
             "n % 2 = 0, md5(n::text)::uuid, ARRAY[n, n + 1, n + 2], n * 1000003::bigint "
             "FROM generate_series(1, 1000) n",
         }) {
        const PgResult done(PQexec(connection.get(), sql));
        // Both statements return no rows, so PGRES_COMMAND_OK is the only success status.
        if (PQresultStatus(done.get()) != PGRES_COMMAND_OK) {
            state.SkipWithError(PQerrorMessage(connection.get()));
            return nullptr;
        }
    }
    return connection;
}

void BM_FloorLibpqTextFetch(benchmark::State& state)
{
    const PgConnection connection = open_pg(state);
    if (!connection) {
        return;
    }
    Fetched fetched;
    for (auto _ : state) {
        // PQexec buffers the whole result on the client before returning, so each iteration pays
        // for the round trip and the transfer of all 1000 rows.
        const PgResult result(PQexec(connection.get(), fetch_sql));
        if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
            state.SkipWithError(PQerrorMessage(connection.get()));
            return;
        }
        fetched = {static_cast<std::size_t>(PQntuples(result.get())),
            static_cast<std::size_t>(PQnfields(result.get())), 0};
        for (int row = 0; row < PQntuples(result.get()); ++row) {
            for (int column = 0; column < PQnfields(result.get()); ++column) {
                benchmark::DoNotOptimize(PQgetvalue(result.get(), row, column));
                // Values are in text format, so for example price 1.25 counts 4 bytes.
                fetched.bytes += static_cast<std::size_t>(PQgetlength(result.get(), row, column));
            }
        }
    }
    check_shape(state, fetched);
}
// Real time is used because most of a fetch is spent waiting on the server, which process CPU time
// would not count.
BENCHMARK(BM_FloorLibpqTextFetch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// ---- MariaDB Connector/C ---------------------------------------------------------------------------

struct MysqlFree {
    void operator()(MYSQL* connection) const { mysql_close(connection); }
    void operator()(MYSQL_RES* result) const { mysql_free_result(result); }
};
using MysqlConnection = std::unique_ptr<MYSQL, MysqlFree>;
using MysqlResult = std::unique_ptr<MYSQL_RES, MysqlFree>;

MysqlConnection open_mysql(benchmark::State& state)
{
    auto record = bench::test_server_record(EngineKind::MySQL, "MYSQL");
    if (!record) {
        state.SkipWithError(record.error().c_str());
        return nullptr;
    }
    // With nullptr, mysql_init allocates the handle itself; a null return means that allocation
    // failed.
    MysqlConnection connection(mysql_init(nullptr));
    if (!connection) {
        state.SkipWithError("mysql_init failed");
        return nullptr;
    }
    const my_bool off = 0;
    const unsigned int protocol = MYSQL_PROTOCOL_TCP;
    const unsigned int timeout = 10;
    // Forcing TCP makes the client connect to the record's host and port instead of a local
    // socket.
    mysql_options(connection.get(), MYSQL_OPT_PROTOCOL, &protocol);
    mysql_options(connection.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    mysql_options(connection.get(), MYSQL_OPT_SSL_ENFORCE, &off);
    mysql_options(connection.get(), MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off);
    mysql_options(connection.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
    if (mysql_real_connect(connection.get(), record->host.c_str(), record->user.c_str(),
            record->password.c_str(), record->database.empty() ? nullptr : record->database.c_str(),
            record->port, nullptr, 0)
        == nullptr) {
        state.SkipWithError(mysql_error(connection.get()));
        return nullptr;
    }
    for (const char* sql : {
             "CREATE TEMPORARY TABLE wide_rows (id INT PRIMARY KEY, name VARCHAR(40), price DECIMAL(10,2), "
             "ratio DOUBLE, created DATETIME, day DATE, flag TINYINT(1), note TEXT, code CHAR(8), "
             "amount BIGINT)",
             "INSERT INTO wide_rows WITH RECURSIVE numbers (n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM "
             "numbers WHERE n < 999) SELECT n, CONCAT('customer ', n), n * 1.25, n / 7, "
             "TIMESTAMP('2024-01-01 08:30:00') + INTERVAL n MINUTE, DATE('2024-01-01') + INTERVAL n DAY, "
             "n % 2, IF(n % 10 = 0, NULL, REPEAT('note ', 8)), LPAD(n, 8, '0'), n * 1000003 FROM numbers",
         }) {
        if (mysql_query(connection.get(), sql) != 0) {
            state.SkipWithError(mysql_error(connection.get()));
            return nullptr;
        }
    }
    return connection;
}

void BM_FloorMysqlUseResult(benchmark::State& state)
{
    const MysqlConnection connection = open_mysql(state);
    if (!connection) {
        return;
    }
    const std::string sql = fetch_sql;
    Fetched fetched;
    for (auto _ : state) {
        // mysql_real_query takes an explicit length, so the statement is kept in a std::string to
        // supply one.
        if (mysql_real_query(connection.get(), sql.data(), sql.size()) != 0) {
            state.SkipWithError(mysql_error(connection.get()));
            return;
        }
        // mysql_use_result streams rows from the server one fetch at a time rather than buffering
        // them, so the timed loop covers decoding each row as it arrives.
        const MysqlResult result(mysql_use_result(connection.get()));
        if (!result) {
            state.SkipWithError(mysql_error(connection.get()));
            return;
        }
        fetched = {0, mysql_num_fields(result.get()), 0};
        // mysql_fetch_row returns null both at the end of the rows and on a read error; the
        // mysql_errno check after the loop tells the two apart.
        while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
            // The lengths belong to the row just fetched and stay valid only until the next fetch.
            const unsigned long* lengths = mysql_fetch_lengths(result.get());
            for (std::size_t column = 0; column < fetched.columns; ++column) {
                benchmark::DoNotOptimize(row[column]);
                fetched.bytes += lengths[column];
            }
            ++fetched.rows;
        }
        if (mysql_errno(connection.get()) != 0) {
            state.SkipWithError(mysql_error(connection.get()));
            return;
        }
    }
    check_shape(state, fetched);
}
BENCHMARK(BM_FloorMysqlUseResult)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// ---- SQLite ----------------------------------------------------------------------------------------

struct SqliteFree {
    void operator()(sqlite3* database) const { sqlite3_close(database); }
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using SqliteDatabase = std::unique_ptr<sqlite3, SqliteFree>;
using SqliteStatement = std::unique_ptr<sqlite3_stmt, SqliteFree>;

// A database file like bench_sqlite's, in a folder of its own that goes with this.
class SqliteFile {
public:
    // Folder, database and table are made in the constructor; when any step fails, m_error gets
    // the reason and the object is left partly built.
    SqliteFile()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "dbc-bench-floor-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in the buffer with the created folder's name, which is why
        // the pattern string itself is kept as m_folder.
        if (::mkdtemp(pattern.data()) == nullptr) {
            m_error = "cannot create a temporary folder";
            return;
        }
        m_folder = pattern;
        sqlite3* opened = nullptr;
        const int status = sqlite3_open((m_folder / "wide.db").c_str(), &opened);
        // sqlite3_open may return a handle even when opening fails; taking ownership first means
        // that handle is closed as well.
        m_database.reset(opened);
        if (status != SQLITE_OK) {
            m_error = sqlite3_errmsg(opened);
            return;
        }
        char* message = nullptr;
        // Both statements run in one sqlite3_exec call; the recursive CTE counts 1 to 1000, note
        // is NULL on every fifth row, and code holds 16 hex characters.
        const char* setup
            = "CREATE TABLE wide_rows (id INTEGER PRIMARY KEY, name TEXT, price REAL, quantity INTEGER, "
              "note TEXT, created TEXT, flag INTEGER, ratio REAL, code TEXT, amount INTEGER);"
              "INSERT INTO wide_rows WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
              "i < 1000) SELECT i, 'customer ' || i, i * 1.25, i % 17, CASE WHEN i % 5 = 0 THEN NULL ELSE "
              "'note for row ' || i END, datetime('2024-01-01 08:30:00', '+' || i || ' minutes'), i % 2, "
              "i / 7.0, hex(randomblob(8)), i * 1000003 FROM n;";
        if (sqlite3_exec(m_database.get(), setup, nullptr, nullptr, &message) != SQLITE_OK) {
            m_error = message != nullptr ? message : "the table could not be made";
            // The error text is allocated by SQLite, so it is copied into m_error before
            // sqlite3_free releases it.
            sqlite3_free(message);
        }
    }
    ~SqliteFile()
    {
        // Closes the database before the folder is deleted, so SQLite's file handles are released
        // before its files are removed.
        m_database.reset();
        // m_folder is set only after mkdtemp succeeds, so a failed constructor deletes nothing.
        if (!m_folder.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(m_folder, ignored);
        }
    }
    SqliteFile(const SqliteFile&) = delete;
    SqliteFile& operator=(const SqliteFile&) = delete;

    // An empty error is the sign that the file is ready to query.
    const std::string& error() const { return m_error; }
    sqlite3* database() const { return m_database.get(); }

private:
    std::filesystem::path m_folder;
    SqliteDatabase m_database;
    std::string m_error;
};

void BM_FloorSqlite3Step(benchmark::State& state)
{
    const SqliteFile file;
    if (!file.error().empty()) {
        state.SkipWithError(file.error().c_str());
        return;
    }
    Fetched fetched;
    for (auto _ : state) {
        sqlite3_stmt* prepared = nullptr;
        // The statement is prepared anew in each iteration, so the timing includes parsing and
        // planning, as for the server libraries; a length of -1 reads the SQL up to its NUL.
        if (sqlite3_prepare_v2(file.database(), fetch_sql, -1, &prepared, nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(file.database()));
            return;
        }
        // From here the unique_ptr finalizes the statement on every exit path, including the early
        // returns.
        const SqliteStatement statement(prepared);
        fetched = {0, static_cast<std::size_t>(sqlite3_column_count(prepared)), 0};
        int status = SQLITE_ROW;
        while ((status = sqlite3_step(prepared)) == SQLITE_ROW) {
            for (int column = 0; column < static_cast<int>(fetched.columns); ++column) {
                // Each value is read with the accessor for its storage class; NULL values fall to
                // the default case and add no bytes.
                switch (sqlite3_column_type(prepared, column)) {
                case SQLITE_INTEGER:
                    benchmark::DoNotOptimize(sqlite3_column_int64(prepared, column));
                    break;
                case SQLITE_FLOAT:
                    benchmark::DoNotOptimize(sqlite3_column_double(prepared, column));
                    break;
                case SQLITE_TEXT:
                    benchmark::DoNotOptimize(sqlite3_column_text(prepared, column));
                    // Only text and blob values add bytes, so integers and floats count for
                    // nothing here, unlike the text-format totals of the two server libraries.
                    fetched.bytes += static_cast<std::size_t>(sqlite3_column_bytes(prepared, column));
                    break;
                case SQLITE_BLOB:
                    benchmark::DoNotOptimize(sqlite3_column_blob(prepared, column));
                    fetched.bytes += static_cast<std::size_t>(sqlite3_column_bytes(prepared, column));
                    break;
                default:
                    break;
                }
            }
            ++fetched.rows;
        }
        // sqlite3_step ends the loop on any status other than SQLITE_ROW; only SQLITE_DONE means
        // every row was read.
        if (status != SQLITE_DONE) {
            state.SkipWithError(sqlite3_errmsg(file.database()));
            return;
        }
    }
    check_shape(state, fetched);
}
// The file is read in process with no network wait, so CPU time is kept and the results are shown
// in microseconds.
BENCHMARK(BM_FloorSqlite3Step)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace db_client

BENCHMARK_MAIN();
