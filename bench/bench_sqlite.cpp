// The SQLite engine next to the `sqlite3` command-line client doing the same work:
//   - opening the sample database (schema and data scripts into a fresh in-memory database) and
//     loading its catalog;
//   - running the sample query on the open sample database;
//   - collecting 1000 rows x 10 mixed columns from a database file.
//
// The client runs as one long-lived process fed through a pipe, so its figures hold the work itself
// (parsing, stepping, turning values into text and writing them out), not the start of a process.
// Each workload ends with a marker query whose output line tells that the client has finished. The
// client benchmarks run first; each engine benchmark then reports its time as a ratio to the client's
// (counter "x_sqlite3": below 1 means faster than sqlite3).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "engines/engine.h"
#include "engines/sqlite/sample_database.h"

extern char** environ;

namespace db_client {
namespace {

constexpr std::string_view DONE_MARKER = "dbc-bench-done\n";
constexpr const char* WIDE_QUERY = "SELECT * FROM wide_rows";

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One sqlite3 process with its standard input and output on pipes. Errors make it exit (-bail), which
// shows as an empty answer.
class SqliteShell {
public:
    static std::unique_ptr<SqliteShell> start(const std::string& database)
    {
        ::signal(SIGPIPE, SIG_IGN); // a client that exits must not end the benchmark
        int input[2];
        int output[2];
        if (::pipe2(input, O_CLOEXEC) != 0) {
            return nullptr;
        }
        if (::pipe2(output, O_CLOEXEC) != 0) {
            ::close(input[0]);
            ::close(input[1]);
            return nullptr;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
        std::vector<std::string> arguments = {"sqlite3", "-batch", "-bail", "-init", "/dev/null", database};
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        pid_t pid = 0;
        const int spawned = posix_spawnp(&pid, "sqlite3", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(input[0]);
        ::close(output[1]);
        if (spawned != 0) {
            ::close(input[1]);
            ::close(output[0]);
            return nullptr;
        }
        return std::unique_ptr<SqliteShell>(new SqliteShell(pid, input[1], output[0]));
    }

    SqliteShell(const SqliteShell&) = delete;
    SqliteShell& operator=(const SqliteShell&) = delete;
    ~SqliteShell()
    {
        ::close(m_input);
        ::close(m_output);
        int status = 0;
        ::waitpid(m_pid, &status, 0);
    }

    // Feeds a script, then reads everything the client prints until it has run the whole script.
    // Returns the number of bytes printed before the marker, or nothing when the client failed.
    std::optional<std::size_t> run(std::string_view script)
    {
        std::string text(script);
        text += "\nSELECT 'dbc-bench-done';\n";
        if (!write_all(text)) {
            return std::nullopt;
        }
        m_buffer.clear();
        char chunk[65536];
        while (!std::string_view(m_buffer).ends_with(DONE_MARKER)) {
            const ssize_t got = ::read(m_output, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                return std::nullopt;
            }
            m_buffer.append(chunk, static_cast<std::size_t>(got));
        }
        return m_buffer.size() - DONE_MARKER.size();
    }

private:
    SqliteShell(pid_t pid, int input, int output)
        : m_pid(pid)
        , m_input(input)
        , m_output(output)
    { }

    bool write_all(std::string_view text)
    {
        while (!text.empty()) {
            const ssize_t put = ::write(m_input, text.data(), text.size());
            if (put < 0 && errno == EINTR) {
                continue;
            }
            if (put <= 0) {
                return false;
            }
            text.remove_prefix(static_cast<std::size_t>(put));
        }
        return true;
    }

    pid_t m_pid;
    int m_input;
    int m_output;
    std::string m_buffer;
};

// The database file with the wide rows, in a private temporary folder removed at exit, and the
// catalog statements that the engine issues for the sample database, as a script for the client.
class Fixture {
public:
    static Fixture& instance()
    {
        static Fixture fixture;
        return fixture;
    }

    const std::string& error() const { return m_error; }
    const std::string& wide_path() const { return m_wide_path; }
    const std::string& catalog_script() const { return m_catalog_script; }

    ~Fixture()
    {
        std::error_code ignored;
        if (!m_folder.empty()) {
            std::filesystem::remove_all(m_folder, ignored);
        }
    }

    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

private:
    Fixture()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "dbc-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            m_error = "cannot create a temporary folder";
            return;
        }
        m_folder = pattern;
        m_wide_path = (m_folder / "wide.db").string();

        ConnectionRecord record;
        record.engine = EngineKind::SQLite;
        record.file_path = m_wide_path;
        auto wide = open_sqlite(record);
        if (!wide) {
            m_error = wide.error();
            return;
        }
        for (const char* sql : {
                 "CREATE TABLE wide_rows (id INTEGER PRIMARY KEY, name TEXT, price REAL, quantity INTEGER, "
                 "note TEXT, created TEXT, flag INTEGER, ratio REAL, code TEXT, amount INTEGER)",
                 "INSERT INTO wide_rows WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE "
                 "i < "
                 "1000) SELECT i, 'customer ' || i, i * 1.25, i % 17, CASE WHEN i % 5 = 0 THEN NULL ELSE "
                 "'note for row ' || i END, datetime('2024-01-01 08:30:00', '+' || i || ' minutes'), i % 2, "
                 "i / 7.0, hex(randomblob(8)), i * 1000003 FROM n",
             }) {
            if (auto done = (*wide)->run_statement(sql); !done) {
                m_error = done.error();
                return;
            }
        }

        auto sample = open_sample_database();
        if (!sample) {
            m_error = sample.error();
            return;
        }
        auto catalog = (*sample)->load_catalog();
        if (!catalog || catalog->empty()) {
            m_error = catalog ? "the sample catalog is empty" : catalog.error();
            return;
        }
        m_catalog_script
            = "SELECT name, type FROM sqlite_master WHERE type IN ('table','view') AND name NOT LIKE "
              "'sqlite_%' ORDER BY type DESC, name;\n";
        for (const TableInfo& table : catalog->front().tables) {
            const std::string name = quote_identifier(EngineKind::SQLite, table.name);
            m_catalog_script += fmt::format(
                "PRAGMA table_info({0});\nPRAGMA foreign_key_list({0});\nPRAGMA index_list({0});\n", name);
            for (const IndexInfo& index : table.indexes) {
                m_catalog_script += fmt::format(
                    "PRAGMA index_info({});\n", quote_identifier(EngineKind::SQLite, index.name));
            }
            if (!table.is_view) {
                m_catalog_script += fmt::format("SELECT COUNT(*) FROM {};\n", name);
            }
        }
    }

    std::filesystem::path m_folder;
    std::string m_wide_path;
    std::string m_catalog_script;
    std::string m_error;
};

// Seconds per iteration of each client benchmark, filled in as they run (they run first).
double g_cli_open_seconds = 0.0;
double g_cli_sample_query_seconds = 0.0;
double g_cli_wide_seconds = 0.0;

void report_ratio(benchmark::State& state, std::chrono::steady_clock::time_point start, double cli_seconds)
{
    const double per_iteration = seconds_since(start) / static_cast<double>(state.iterations());
    if (cli_seconds > 0.0) {
        state.counters["x_sqlite3"] = per_iteration / cli_seconds;
    }
}

// Runs one client workload per iteration and stores its mean time.
void run_cli(benchmark::State& state, const std::string& database, const std::string& setup,
    const std::string& workload, double& seconds)
{
    Fixture& fixture = Fixture::instance();
    if (!fixture.error().empty()) {
        state.SkipWithError(fixture.error().c_str());
        return;
    }
    std::unique_ptr<SqliteShell> shell = SqliteShell::start(database);
    if (!shell || (!setup.empty() && !shell->run(setup))) {
        state.SkipWithError("sqlite3 could not be started or failed to set up");
        return;
    }
    std::size_t printed = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const std::optional<std::size_t> bytes = shell->run(workload);
        if (!bytes) {
            state.SkipWithError("sqlite3 failed");
            return;
        }
        printed = *bytes;
    }
    seconds = seconds_since(start) / static_cast<double>(state.iterations());
    state.counters["output_bytes"] = static_cast<double>(printed);
}

std::string sample_scripts()
{
    return std::string(SAMPLE_SCHEMA_SCRIPT) + SAMPLE_DATA_SCRIPT;
}

void BM_Sqlite3OpenSampleWithCatalog(benchmark::State& state)
{
    run_cli(state, ":memory:", "",
        ".open :memory:\n" + sample_scripts() + Fixture::instance().catalog_script(), g_cli_open_seconds);
}

void BM_Sqlite3SampleQuery(benchmark::State& state)
{
    run_cli(state, ":memory:", sample_scripts(), SAMPLE_QUERY, g_cli_sample_query_seconds);
}

void BM_Sqlite3Collect1000x10(benchmark::State& state)
{
    run_cli(state, Fixture::instance().wide_path(), "", std::string(WIDE_QUERY) + ";", g_cli_wide_seconds);
}

void BM_EngineOpenSampleWithCatalog(benchmark::State& state)
{
    std::size_t tables = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto connection = open_sample_database();
        if (!connection) {
            state.SkipWithError(connection.error().c_str());
            return;
        }
        auto catalog = (*connection)->load_catalog();
        if (!catalog || catalog->empty()) {
            state.SkipWithError("the sample catalog did not load");
            return;
        }
        tables = catalog->front().tables.size();
        benchmark::DoNotOptimize(catalog);
    }
    report_ratio(state, start, g_cli_open_seconds);
    state.counters["tables"] = static_cast<double>(tables);
}

// Runs one statement per iteration on an open connection and checks the shape of its result.
void run_engine(benchmark::State& state, Result<std::unique_ptr<LiveConnection>> connection, const char* sql,
    std::size_t rows, std::size_t columns, double cli_seconds)
{
    if (!connection) {
        state.SkipWithError(connection.error().c_str());
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto result = (*connection)->run_statement(sql);
        if (!result || result->rows.size() != rows || result->columns.size() != columns
            || result->truncated) {
            state.SkipWithError(
                result ? "the result does not have the expected shape" : result.error().c_str());
            return;
        }
        benchmark::DoNotOptimize(result);
    }
    report_ratio(state, start, cli_seconds);
}

void BM_EngineSampleQuery(benchmark::State& state)
{
    run_engine(state, open_sample_database(), SAMPLE_QUERY, 8, 4, g_cli_sample_query_seconds);
}

void BM_EngineCollect1000x10(benchmark::State& state)
{
    Fixture& fixture = Fixture::instance();
    if (!fixture.error().empty()) {
        state.SkipWithError(fixture.error().c_str());
        return;
    }
    ConnectionRecord record;
    record.engine = EngineKind::SQLite;
    record.file_path = fixture.wide_path();
    run_engine(state, open_sqlite(record), WIDE_QUERY, 1000, 10, g_cli_wide_seconds);
}

BENCHMARK(BM_Sqlite3OpenSampleWithCatalog)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sqlite3SampleQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Sqlite3Collect1000x10)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineOpenSampleWithCatalog)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineSampleQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EngineCollect1000x10)->Unit(benchmark::kMicrosecond);

} // namespace
} // namespace db_client

BENCHMARK_MAIN();
