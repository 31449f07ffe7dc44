/*
 * Reads test-server settings from the environment, runs a command-line client as a child process
 * with its output thrown away, and registers the client, engine and catalog benchmarks over one
 * server. The benchmarks from `register_comparison` share one static `ClientFigures`: the
 * `_process` and `_per_query` benchmarks fill it in, and the `_per_query` and engine benchmarks
 * read it. That only works when they run in registration order. Every benchmark first checks the
 * server's error, then turns its mean wall time into a figure or an "x_<client>" ratio.
 */
#include "client_comparison.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string_view>

#include <benchmark/benchmark.h>

// The parent's environment, copied into each spawned client with the overrides applied.
extern char** environ;

namespace db_client::bench {
namespace {

double seconds_since(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A fetch counts only with exactly 1000 rows, 10 columns and no truncation; an error result also
// fails.
bool is_full_fetch(const Result<QueryResult>& result)
{
    return result && result->rows.size() == 1000 && result->columns.size() == 10 && !result->truncated;
}

// Mean seconds of the client benchmarks, filled in as they run (they are registered first).
struct ClientFigures {
    // Mean wall seconds of one client process running the fetch once; zero means "not measured
    // yet", which later benchmarks test before using it.
    double process_seconds = 0.0;
    // Cost of one more query inside an already running client, derived by the `_per_query`
    // benchmark; zero until then.
    double query_seconds = 0.0;
};

bool usable(benchmark::State& state, const ComparedServer& server)
{
    if (server.error().empty()) {
        return true;
    }
    state.SkipWithError(server.error().c_str());
    return false;
}

// A connection to the server, or null with the benchmark skipped.
std::unique_ptr<LiveConnection> open_or_skip(benchmark::State& state, const ComparedServer& server)
{
    auto connection = server.open();
    if (!connection) {
        state.SkipWithError(connection.error().c_str());
        return nullptr;
    }
    return std::move(*connection);
}

bool full_fetch(benchmark::State& state, LiveConnection& connection, const ComparedServer& server)
{
    auto result = connection.run_statement(server.fetch_sql());
    if (!is_full_fetch(result)) {
        state.SkipWithError(
            result ? "the fetch did not give 1000 rows x 10 columns" : result.error().c_str());
        return false;
    }
    // Keeps the result observable so the fetch and its row building are not dropped from the timed
    // loop.
    benchmark::DoNotOptimize(result);
    return true;
}

} // namespace

std::optional<std::string> env(const char* name)
{
    const char* value = std::getenv(name);
    // An empty value is treated like an unset one, so `NAME=` does not count as configured.
    if (value == nullptr || *value == '\0') {
        return std::nullopt;
    }
    return std::string(value);
}

Result<ConnectionRecord> test_server_record(EngineKind engine, const std::string& server)
{
    // For example, engine PostgreSQL with server "PG" reads `DB_CLIENT_TEST_PG_HOST`, `..._PORT`
    // and so on.
    const std::string prefix = "DB_CLIENT_TEST_" + server + "_";
    const auto setting = [&](const char* name) { return env((prefix + name).c_str()); };
    const auto host = setting("HOST");
    const auto port = setting("PORT");
    if (!host || !port) {
        return fail(std::string(engine_label(engine))
            + " test server not configured: eval \"$(scripts/test-servers env)\" first");
    }
    ConnectionRecord record;
    record.engine = engine;
    record.host = *host;
    // `strtoul` reads only the leading digits; text with none gives 0, and the cast keeps the low
    // 16 bits.
    record.port = static_cast<std::uint16_t>(std::strtoul(port->c_str(), nullptr, 10));
    record.user = setting("USER").value_or("");
    record.password = setting("PASSWORD").value_or("");
    record.database = setting("DATABASE").value_or("");
    return record;
}

// Arguments are taken by value because `argv` needs writable `char*` pointers into strings that
// must live until the spawn returns.
bool run_quietly(std::vector<std::string> arguments, const std::vector<std::string>& environment_overrides)
{
    if (arguments.empty()) {
        return false;
    }
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    // The overrides go first, then each inherited variable whose name no override uses.
    std::vector<std::string> environment = environment_overrides;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        const auto overridden = [&](const std::string& override_entry) {
            const auto name_end = override_entry.find('=');
            // Compares the name together with its '=': the override "PGPASSWORD=x" gives the
            // prefix "PGPASSWORD=", which drops "PGPASSWORD=old" but keeps "PGPASSWORDS=y".
            return variable.starts_with(std::string_view(override_entry).substr(0, name_end + 1));
        };
        bool replaced = false;
        for (const std::string& override_entry : environment_overrides) {
            replaced = replaced || overridden(override_entry);
        }
        if (!replaced) {
            environment.emplace_back(variable);
        }
    }
    std::vector<char*> envp;
    for (std::string& variable : environment) {
        envp.push_back(variable.data());
    }
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Only stdout is redirected; the child's stderr still reaches the terminal.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    // `posix_spawnp` looks `argv[0]` up on PATH and returns an error number rather than setting
    // errno.
    const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        return false;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid) {
        return false;
    }
    // Success needs a normal exit with status 0; a child killed by a signal counts as a failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void register_comparison(ComparedServer& (*server)(), const std::string& client)
{
    // A single set of figures for the whole process, shared by every call of this function.
    static ClientFigures figures;
    const std::string ratio = "x_" + client;
    const std::string failed = "the " + client + " client failed";

    // The strings are captured by value because the lambdas run long after this function returns.
    benchmark::RegisterBenchmark((client + "_process").c_str(),
        [server, failed](benchmark::State& state) {
            const ComparedServer& compared = server();
            if (!usable(state, compared)) {
                return;
            }
            const auto start = std::chrono::steady_clock::now();
            for (auto _ : state) {
                if (!compared.run_client(1)) {
                    state.SkipWithError(failed.c_str());
                    return;
                }
            }
            // The mean time of one process, e.g. 2.0 s over 40 iterations gives 50 ms.
            figures.process_seconds = seconds_since(start) / static_cast<double>(state.iterations());
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);

    benchmark::RegisterBenchmark((client + "_per_query").c_str(),
        [server, failed](benchmark::State& state) {
            const ComparedServer& compared = server();
            if (!usable(state, compared)) {
                return;
            }
            if (figures.process_seconds <= 0.0) {
                state.SkipWithError("needs the client process figure");
                return;
            }
            const auto start = std::chrono::steady_clock::now();
            for (auto _ : state) {
                if (!compared.run_client(queries_per_process)) {
                    state.SkipWithError(failed.c_str());
                    return;
                }
            }
            const double per_process = seconds_since(start) / static_cast<double>(state.iterations());
            // With 20 queries per process, a 145 ms run against a 50 ms single run leaves 95 ms
            // for the 19 extra queries, so 5 ms each.
            figures.query_seconds = (per_process - figures.process_seconds) / (queries_per_process - 1);
            state.counters["query_ms"] = figures.query_seconds * 1000.0;
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);

    // Each iteration opens a new connection, so start-up plus one fetch is compared with one whole
    // client process; 10 ms against 50 ms reports 0.2.
    benchmark::RegisterBenchmark("engine_connect_and_fetch",
        [server, ratio](benchmark::State& state) {
            const ComparedServer& compared = server();
            if (!usable(state, compared)) {
                return;
            }
            const auto start = std::chrono::steady_clock::now();
            for (auto _ : state) {
                const auto connection = open_or_skip(state, compared);
                if (!connection) {
                    return;
                }
                if (!full_fetch(state, *connection, compared)) {
                    return;
                }
            }
            const double per_iteration = seconds_since(start) / static_cast<double>(state.iterations());
            if (figures.process_seconds > 0.0) {
                state.counters[ratio] = per_iteration / figures.process_seconds;
            }
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);

    benchmark::RegisterBenchmark("engine_fetch",
        [server, ratio](benchmark::State& state) {
            const ComparedServer& compared = server();
            if (!usable(state, compared)) {
                return;
            }
            const auto connection = open_or_skip(state, compared);
            if (!connection) {
                return;
            }
            // The clock starts after connecting, so only the fetches are timed; they are compared
            // with the client's per-query figure.
            const auto start = std::chrono::steady_clock::now();
            for (auto _ : state) {
                if (!full_fetch(state, *connection, compared)) {
                    return;
                }
            }
            const double per_iteration = seconds_since(start) / static_cast<double>(state.iterations());
            if (figures.query_seconds > 0.0) {
                state.counters[ratio] = per_iteration / figures.query_seconds;
            }
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(2.0);
}

void register_catalog_load(ComparedServer& (*server)())
{
    benchmark::RegisterBenchmark("catalog_load", [server](benchmark::State& state) {
        const ComparedServer& compared = server();
        if (!usable(state, compared)) {
            return;
        }
        const auto connection = open_or_skip(state, compared);
        if (!connection) {
            return;
        }
        std::size_t tables = 0;
        for (auto _ : state) {
            auto catalog = connection->load_catalog();
            if (!catalog) {
                state.SkipWithError(catalog.error().c_str());
                return;
            }
            // Reset on each pass so the counter gives the table count of one catalog, the last one
            // loaded.
            tables = 0;
            for (const SchemaInfo& schema : *catalog) {
                tables += schema.tables.size();
            }
            benchmark::DoNotOptimize(catalog);
        }
        state.counters["tables"] = static_cast<double>(tables);
    })->Unit(benchmark::kMillisecond);
}

} // namespace db_client::bench
