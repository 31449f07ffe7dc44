// Fetching 1000 rows x 10 columns with the MySQL engine, next to the `mariadb` command-line client
// doing the same against the same server. Needs the test servers' settings in the environment
// (eval "$(scripts/test-servers env)"); without them every benchmark reports an error and skips.
//
// The client is measured twice: one process running the query once (start-up, connect, fetch,
// exit), and one process running it QUERIES_PER_PROCESS times, from which the cost of one more query
// in an already connected client follows. The engine benchmarks report their time as a ratio to the
// matching client figure (counter "x_mariadb": below 1 means faster than the client).

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "engine.h"
#include "uuid.h"

extern char** environ;

namespace db_client {
namespace {

constexpr int QUERIES_PER_PROCESS = 20;
constexpr const char* FETCH_SQL = "SELECT * FROM wide_rows";

std::optional<std::string> env(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0')
        return std::nullopt;
    return std::string(value);
}

// The server, a scratch database filled with the rows to fetch, and a client option file holding
// the password (mode 0600, removed at exit) so the password never appears on a command line.
class BenchServer {
public:
    static BenchServer& instance()
    {
        static BenchServer server;
        return server;
    }

    const std::string& error() const { return m_error; }
    const ConnectionRecord& record() const { return m_record; }
    const std::string& option_file() const { return m_option_file; }

    ~BenchServer()
    {
        if (m_admin)
            static_cast<void>(m_admin->run_statement(
                "DROP DATABASE IF EXISTS " + quote_identifier(EngineKind::MySQL, m_record.database)));
        if (!m_option_file.empty())
            std::remove(m_option_file.c_str());
    }

    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

private:
    BenchServer()
    {
        const auto host = env("DB_CLIENT_TEST_MYSQL_HOST");
        const auto port = env("DB_CLIENT_TEST_MYSQL_PORT");
        if (!host || !port) {
            m_error = "MySQL test server not configured: eval \"$(scripts/test-servers env)\" first";
            return;
        }
        m_record.engine = EngineKind::MySQL;
        m_record.host = *host;
        m_record.port = static_cast<std::uint16_t>(std::strtoul(port->c_str(), nullptr, 10));
        m_record.user = env("DB_CLIENT_TEST_MYSQL_USER").value_or("");
        m_record.password = env("DB_CLIENT_TEST_MYSQL_PASSWORD").value_or("");

        auto admin = open_mysql(m_record);
        if (!admin) {
            m_error = admin.error();
            return;
        }
        m_admin = std::move(*admin);
        const std::string id = Uuid::generate_v4().to_string();
        m_record.database = "dbc_bench_" + id.substr(0, 8);
        const std::string database = quote_identifier(EngineKind::MySQL, m_record.database);
        const std::vector<std::string> setup = {
            "CREATE DATABASE " + database,
            "CREATE TABLE " + database + ".digits (d INT)",
            "INSERT INTO " + database + ".digits VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)",
            "CREATE TABLE " + database
                + ".wide_rows (id INT PRIMARY KEY, name VARCHAR(40), price DECIMAL(10,2), ratio DOUBLE, "
                  "created DATETIME, day DATE, flag TINYINT(1), note TEXT, code CHAR(8), amount BIGINT)",
            "INSERT INTO " + database
                + ".wide_rows SELECT n, CONCAT('customer ', n), n * 1.25, n / 7, "
                  "TIMESTAMP('2024-01-01 08:30:00') + INTERVAL n MINUTE, DATE('2024-01-01') + INTERVAL n "
                  "DAY, "
                  "n % 2, IF(n % 10 = 0, NULL, REPEAT('note ', 8)), LPAD(n, 8, '0'), n * 1000003 "
                  "FROM (SELECT a.d * 100 + b.d * 10 + c.d AS n FROM "
                + database + ".digits a, " + database + ".digits b, " + database + ".digits c) AS numbers",
        };
        for (const std::string& sql : setup) {
            if (auto done = m_admin->run_statement(sql); !done) {
                m_error = done.error();
                return;
            }
        }

        char path[] = "/tmp/dbc-bench-mysql-XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0) {
            m_error = "cannot create the client option file";
            return;
        }
        m_option_file = path;
        std::string escaped;
        for (const char c : m_record.password) {
            if (c == '"' || c == '\\')
                escaped.push_back('\\');
            escaped.push_back(c);
        }
        const std::string contents = fmt::format("[client]\npassword=\"{}\"\n", escaped);
        const bool written
            = ::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
        ::close(fd);
        if (!written)
            m_error = "cannot write the client option file";
    }

    ConnectionRecord m_record;
    std::unique_ptr<LiveConnection> m_admin;
    std::string m_option_file;
    std::string m_error;
};

// Runs the `mariadb` client (no shell involved) with the query repeated `queries` times, its output
// thrown away. False when the client could not run or failed.
bool run_client(const BenchServer& server, int queries)
{
    std::string script;
    for (int i = 0; i < queries; ++i)
        script += std::string(FETCH_SQL) + ";";
    const ConnectionRecord& record = server.record();
    std::vector<std::string> arguments = {
        "mariadb",
        "--defaults-extra-file=" + server.option_file(),
        "--protocol=TCP",
        "--host=" + record.host,
        "--port=" + std::to_string(record.port),
        "--user=" + record.user,
        "--database=" + record.database,
        "--batch",
        "--quick",
        "--skip-ssl",
        "--execute=" + script,
    };
    std::vector<char*> argv;
    for (std::string& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, "mariadb", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return false;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Mean seconds per iteration of the client benchmarks, filled in as they run (they run first).
double g_client_process_seconds = 0.0;
double g_client_query_seconds = 0.0;

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_MariadbClientProcess(benchmark::State& state)
{
    BenchServer& server = BenchServer::instance();
    if (!server.error().empty()) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!run_client(server, 1)) {
            state.SkipWithError("the mariadb client failed");
            return;
        }
    }
    g_client_process_seconds = seconds_since(start) / static_cast<double>(state.iterations());
}

void BM_MariadbClientPerQuery(benchmark::State& state)
{
    BenchServer& server = BenchServer::instance();
    if (!server.error().empty() || g_client_process_seconds <= 0.0) {
        state.SkipWithError("needs the server and the client process figure");
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        if (!run_client(server, QUERIES_PER_PROCESS)) {
            state.SkipWithError("the mariadb client failed");
            return;
        }
    }
    const double per_process = seconds_since(start) / static_cast<double>(state.iterations());
    g_client_query_seconds = (per_process - g_client_process_seconds) / (QUERIES_PER_PROCESS - 1);
    state.counters["query_ms"] = g_client_query_seconds * 1000.0;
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
        auto connection = open_mysql(server.record());
        if (!connection) {
            state.SkipWithError(connection.error().c_str());
            return;
        }
        auto result = (*connection)->run_statement(FETCH_SQL);
        if (!result || result->rows.size() != 1000 || result->columns.size() != 10) {
            state.SkipWithError("the fetch did not give 1000 rows x 10 columns");
            return;
        }
        benchmark::DoNotOptimize(result);
    }
    const double per_iteration = seconds_since(start) / static_cast<double>(state.iterations());
    if (g_client_process_seconds > 0.0)
        state.counters["x_mariadb"] = per_iteration / g_client_process_seconds;
}

void BM_EngineFetch(benchmark::State& state)
{
    BenchServer& server = BenchServer::instance();
    if (!server.error().empty()) {
        state.SkipWithError(server.error().c_str());
        return;
    }
    auto connection = open_mysql(server.record());
    if (!connection) {
        state.SkipWithError(connection.error().c_str());
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto result = (*connection)->run_statement(FETCH_SQL);
        if (!result || result->rows.size() != 1000 || result->columns.size() != 10) {
            state.SkipWithError("the fetch did not give 1000 rows x 10 columns");
            return;
        }
        benchmark::DoNotOptimize(result);
    }
    const double per_iteration = seconds_since(start) / static_cast<double>(state.iterations());
    if (g_client_query_seconds > 0.0)
        state.counters["x_mariadb"] = per_iteration / g_client_query_seconds;
}

// Wall-clock time throughout: the client's work happens in another process.
BENCHMARK(BM_MariadbClientProcess)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_MariadbClientPerQuery)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_EngineConnectAndFetch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_EngineFetch)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

} // namespace
} // namespace db_client

BENCHMARK_MAIN();
