// Two programs on one workspace folder: how long a change made in one takes to show in the other. Two
// real db-client programs are started headless (blank start, a fresh temporary workspace listing one
// SQLite connection, so that the editor is shown; one automation socket each; not timed); each iteration
// replaces the editor text in the first through its "db.editor.sql" action and the clock stops at the first
// state report of the second that holds the new text. Every other iteration goes the other way round, so both
// directions count.

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <dbc_test/paths.h>
#include <dbc_test/socket_folder.h>

#include <vorn_doc/persist.h>

#include "app_process.h"
#include "document/actions.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using nlohmann::json;

fs::path scratch_folder()
{
    std::string pattern = (fs::temp_directory_path() / "dbc-bench-two-process-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    return made != nullptr ? fs::path(made) : fs::path();
}

// Writes one SQLite connection into the workspace document; false when the document cannot be written.
bool seed_workspace(const fs::path& workspace, const fs::path& folder)
{
    db_client::ConnectionRecord record;
    record.id = db_client::Uuid::generate_v4();
    record.name = "Shared file";
    record.engine = db_client::EngineKind::SQLite;
    record.file_path = (folder / "shared.sqlite").string();
    auto opened = vorn_ui::persist::open(workspace);
    if (!opened) {
        return false;
    }
    if (!db_client::apply_db_action(db_client::add_connection_action(record), (*opened)->document())) {
        return false;
    }
    (*opened)->commit();
    return static_cast<bool>((*opened)->flush());
}

// One program on the shared workspace, its output in a folder of its own.
struct Program {
    Program(const fs::path& program, const std::map<std::string, std::optional<std::string>>& env,
        const fs::path& workspace, const fs::path& socket, const fs::path& output)
        : app(program, {"--empty", "--workspace", workspace.string(), "--automation", socket.string()}, env,
            output)
        , client(socket)
    { }
    db_client::testing::AppProcess app;
    db_client::testing::AutomationClient client;
};

void BM_EditorTextReachesTheOtherProgram(benchmark::State& state)
{
    fs::path program;
    std::map<std::string, std::optional<std::string>> env;
    try {
        program = db_client::testing::db_client_program();
        env = db_client::testing::headless_environment(dbc_test::source_dir(), dbc_test::binary_dir());
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    const fs::path dir = scratch_folder();
    if (dir.empty()) {
        state.SkipWithError("cannot create a temporary folder");
        return;
    }
    if (!seed_workspace(dir / "workspace", dir)) {
        state.SkipWithError("cannot write the workspace document");
        fs::remove_all(dir);
        return;
    }
    const dbc_test::SocketFolder sockets;
    fs::create_directories(dir / "a");
    fs::create_directories(dir / "b");
    {
        Program a(program, env, dir / "workspace", sockets.socket("a.sock"), dir / "a");
        Program b(program, env, dir / "workspace", sockets.socket("b.sock"), dir / "b");
        if (!a.client.connected() || !b.client.connected()) {
            state.SkipWithError("a program did not open its automation socket");
        } else {
            int round = 0;
            for (auto _ : state) {
                Program& from = round % 2 == 0 ? a : b;
                Program& to = round % 2 == 0 ? b : a;
                const std::string text = "SELECT " + std::to_string(round++);
                const auto started = Clock::now();
                const json done = from.client.request(
                    json {{"cmd", "action"}, {"id", "db.editor.sql"}, {"kind", "set-value"}, {"text", text}});
                if (!done.value("performed", false)) {
                    state.SkipWithError("the editor text could not be set");
                    break;
                }
                bool arrived = false;
                while (!arrived && Clock::now() - started < std::chrono::seconds(20)) {
                    const json report = to.client.request(json {{"cmd", "state"}}).value("state", json());
                    arrived = report.is_object() && report.value("editor_sql", json()) == text;
                }
                if (!arrived) {
                    state.SkipWithError("the text did not reach the other program within 20 s");
                    break;
                }
                state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
            }
        }
        for (Program* p : {&a, &b}) {
            p->client.request(json {{"cmd", "quit"}});
            p->app.wait(20.0);
        }
    }
    fs::remove_all(dir);
}
BENCHMARK(BM_EditorTextReachesTheOtherProgram)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(40);

} // namespace

BENCHMARK_MAIN();
