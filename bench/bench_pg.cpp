// The PostgreSQL engine against the test server: fetching 1000 rows x 10 mixed columns next to `psql`
// doing the same fetch, and loading the catalog of a schema with 200 tables. Needs the test servers'
// settings in the environment (eval "$(scripts/test-servers env)"); without them every benchmark
// reports an error and skips.
//
// psql is measured twice: one process running the query once (start-up, connect, fetch, exit), and
// one process running it QUERIES_PER_PROCESS times, from which the cost of one more query in an
// already connected client follows. The engine's fetch benchmarks report their time as a ratio to the
// matching psql figure (counter "x_psql": below 1 means faster than psql).
//
// The catalog benchmark loads the whole database, so schemas that other work leaves on the shared
// server count too; its "tables" counter says how many tables the load covered.

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "engine.h"
#include "uuid.h"

extern char** environ;

namespace db_client {
namespace {

constexpr int QUERIES_PER_PROCESS = 20;
constexpr int CATALOG_TABLES = 200;

std::optional<std::string> env(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

std::string quoted(std::string_view identifier)
{
    return quote_identifier(EngineKind::PostgreSQL, identifier);
}

// The server and two scratch schemas: one with the rows to fetch, one with the catalog's tables.
// Both are dropped when the program ends.
class BenchServer {
public:
    static BenchServer& instance()
    {
        static BenchServer server;
        return server;
    }

    const std::string& error() const { return m_error; }
    const ConnectionRecord& record() const { return m_record; }
    const std::string& fetch_sql() const { return m_fetch_sql; }

    ~BenchServer()
    {
        if (!m_admin)
            return;
        for (const std::string& schema : m_schemas)
            static_cast<void>(
                m_admin->run_statement(fmt::format("DROP SCHEMA IF EXISTS {} CASCADE", quoted(schema))));
    }

    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

private:
    BenchServer()
    {
        const auto host = env("DB_CLIENT_TEST_PG_HOST");
        const auto port = env("DB_CLIENT_TEST_PG_PORT");
        if (!host || !port) {
            m_error = "PostgreSQL test server not configured: eval \"$(scripts/test-servers env)\" first";
            return;
        }
        m_record.engine = EngineKind::PostgreSQL;
        m_record.host = *host;
        m_record.port = static_cast<std::uint16_t>(std::strtoul(port->c_str(), nullptr, 10));
        m_record.user = env("DB_CLIENT_TEST_PG_USER").value_or("");
        m_record.password = env("DB_CLIENT_TEST_PG_PASSWORD").value_or("");
        m_record.database = env("DB_CLIENT_TEST_PG_DATABASE").value_or("");

        auto admin = open_postgres(m_record);
        if (!admin) {
            m_error = admin.error();
            return;
        }
        m_admin = std::move(*admin);
        const std::string id = Uuid::generate_v4().to_string().substr(0, 8);
        const std::string rows_schema = quoted(m_schemas.emplace_back("bench_pg_rows_" + id));
        const std::string catalog_schema = quoted(m_schemas.emplace_back("bench_pg_catalog_" + id));
        m_fetch_sql = fmt::format("SELECT * FROM {}.wide_rows", rows_schema);

        std::vector<std::string> setup = {
            fmt::format("CREATE SCHEMA {}", rows_schema),
            fmt::format("CREATE TABLE {}.wide_rows (id integer PRIMARY KEY, name text, price numeric(10,2), "
                        "ratio double precision, created timestamp with time zone, day date, flag boolean, "
                        "code uuid, tags integer[], amount bigint)",
                rows_schema),
            fmt::format("INSERT INTO {}.wide_rows SELECT n, 'customer ' || n, n * 1.25, n / 7.0, "
                        "'2024-01-01 08:30:00+00'::timestamptz + n * interval '1 minute', "
                        "'2024-01-01'::date + n, n % 2 = 0, md5(n::text)::uuid, ARRAY[n, n + 1, n + 2], "
                        "n * 1000003::bigint FROM generate_series(1, 1000) n",
                rows_schema),
            fmt::format("CREATE SCHEMA {}", catalog_schema),
        };
        for (int table = 0; table < CATALOG_TABLES; ++table) {
            setup.push_back(
                fmt::format("CREATE TABLE {}.t{:03} (id integer PRIMARY KEY, name text NOT NULL, "
                            "parent integer REFERENCES {}.t{:03} (id), created date DEFAULT now())",
                    catalog_schema, table, catalog_schema, table));
        }
        for (const std::string& sql : setup) {
            if (auto done = m_admin->run_statement(sql); !done) {
                m_error = done.error();
                return;
            }
        }
    }

    ConnectionRecord m_record;
    std::unique_ptr<LiveConnection> m_admin;
    std::vector<std::string> m_schemas;
    std::string m_fetch_sql;
    std::string m_error;
};

// Runs psql (no shell involved) with the query given `queries` times, its output thrown away. The
// password reaches psql through its environment, never its command line. False when psql could not
// run or failed.
bool run_psql(const BenchServer& server, int queries)
{
    const ConnectionRecord& record = server.record();
    std::vector<std::string> arguments = {"psql", "--no-psqlrc", "--quiet", "--no-align", "--tuples-only",
        "--host=" + record.host, "--port=" + std::to_string(record.port), "--username=" + record.user,
        "--dbname=" + record.database};
    for (int i = 0; i < queries; ++i)
        arguments.push_back("--command=" + server.fetch_sql());
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    std::vector<std::string> environment = {"PGPASSWORD=" + record.password, "PGSSLMODE=disable"};
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        if (!variable.starts_with("PGPASSWORD=") && !variable.starts_with("PGSSLMODE="))
            environment.emplace_back(variable);
    }
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "psql", &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Mean seconds per iteration of the psql benchmarks, filled in as they run (they run first).
double g_psql_process_seconds = 0.0;
double g_psql_query_seconds = 0.0;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

bool is_full_fetch(const Result<QueryResult>& result)
{
    return result && result->rows.size() == 1000 && result->columns.size() == 10 && !result->truncated;
}

void BM_PsqlProcess(benchmark::State& state)
{
    BenchServer& server = BenchServer::instance();
    if (!server.error().empty()) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!run_psql(server, 1)) {
            state.SkipWithError("psql failed");
            return;
        }
    }
    g_psql_process_seconds = seconds_since(start) / static_cast<double>(state.iterations());
}

void BM_PsqlPerQuery(benchmark::State& state)
{
    BenchServer& server = BenchServer::instance();
    if (!server.error().empty() || g_psql_process_seconds <= 0.0) {
        state.SkipWithError("needs the server and the psql process figure");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!run_psql(server, QUERIES_PER_PROCESS)) {
            state.SkipWithError("psql failed");
            return;
        }
    }
    const double per_process = seconds_since(start) / static_cast<double>(state.iterations());
    g_psql_query_seconds = (per_process - g_psql_process_seconds) / (QUERIES_PER_PROCESS - 1);
    state.counters["query_ms"] = g_psql_query_seconds * 1000.0;
}

void BM_EngineConnectAndFetch(benchmark::State& state)
{
    BenchServer& server = BenchServer::instance();
    if (!server.error().empty()) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto connection = open_postgres(server.record());
        if (!connection) {
            state.SkipWithError(connection.error().c_str());
            return;
        }
        auto result = (*connection)->run_statement(server.fetch_sql());
        if (!is_full_fetch(result)) {
            state.SkipWithError("the fetch did not give 1000 rows x 10 columns");
            return;
        }
        benchmark::DoNotOptimize(result);
    }
    const double per_iteration = seconds_since(start) / static_cast<double>(state.iterations());
    if (g_psql_process_seconds > 0.0)
        state.counters["x_psql"] = per_iteration / g_psql_process_seconds;
}

void BM_EngineFetch(benchmark::State& state)
{
    BenchServer& server = BenchServer::instance();
    if (!server.error().empty()) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    auto connection = open_postgres(server.record());
    if (!connection) {
        state.SkipWithError(connection.error().c_str());
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto result = (*connection)->run_statement(server.fetch_sql());
        if (!is_full_fetch(result)) {
            state.SkipWithError("the fetch did not give 1000 rows x 10 columns");
            return;
        }
        benchmark::DoNotOptimize(result);
    }
    const double per_iteration = seconds_since(start) / static_cast<double>(state.iterations());
    if (g_psql_query_seconds > 0.0)
        state.counters["x_psql"] = per_iteration / g_psql_query_seconds;
}

void BM_CatalogLoad(benchmark::State& state)
{
    BenchServer& server = BenchServer::instance();
    if (!server.error().empty()) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    auto connection = open_postgres(server.record());
    if (!connection) {
        state.SkipWithError(connection.error().c_str());
        return;
    }
    std::size_t tables = 0;
    for (auto _ : state) {
        auto catalog = (*connection)->load_catalog();
        if (!catalog) {
            state.SkipWithError(catalog.error().c_str());
            return;
        }
        tables = 0;
        for (const SchemaInfo& schema : *catalog)
            tables += schema.tables.size();
        benchmark::DoNotOptimize(catalog);
    }
    state.counters["tables"] = static_cast<double>(tables);
}

BENCHMARK(BM_PsqlProcess)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_PsqlPerQuery)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_EngineConnectAndFetch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EngineFetch)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CatalogLoad)->Unit(benchmark::kMillisecond);

} // namespace
} // namespace db_client

BENCHMARK_MAIN();
