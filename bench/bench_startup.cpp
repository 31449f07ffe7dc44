// Process start to the demonstration state being ready: the real db-client program is started with
// pinned fonts, a fresh temporary workspace and its automation socket, and the clock stops at the first
// state report showing the sample connection open with the sample query's rows. Each iteration then
// quits the program and waits for it to end (not timed).
//   - window 0: headless, in the offscreen window;
//   - window 1: in a real X11 window on a private Xvfb server started for the run (skipped without Xvfb).

#include <chrono>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <dbc_test/paths.h>
#include <dbc_test/socket_folder.h>
#include <dbc_test/xvfb_server.h>

#include "app_process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path scratch_folder()
{
    std::string pattern = (fs::temp_directory_path() / "dbc-bench-startup-XXXXXX").string();
    const char* made = ::mkdtemp(pattern.data());
    return made != nullptr ? fs::path(made) : fs::path();
}

void BM_StartToDemonstrationReady(benchmark::State& state)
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
    std::optional<dbc_test::XvfbServer> server;
    if (state.range(0) == 1) {
        server.emplace();
        if (server->display().empty()) {
            state.SkipWithError(server->failure().c_str());
            return;
        }
        env["SDL_VIDEODRIVER"] = std::nullopt;
        env["WAYLAND_DISPLAY"] = std::nullopt;
        env["DISPLAY"] = server->display();
    }
    for (auto _ : state) {
        const fs::path dir = scratch_folder();
        if (dir.empty()) {
            state.SkipWithError("cannot create a temporary folder");
            break;
        }
        const dbc_test::SocketFolder sockets;
        const fs::path socket = sockets.socket("automation.sock");
        const auto started = Clock::now();
        db_client::testing::AppProcess app(program,
            {"--workspace", (dir / "workspace").string(), "--automation", socket.string()}, env, dir);
        db_client::testing::AutomationClient client(socket);
        bool ready = false;
        while (client.connected() && !ready && Clock::now() - started < std::chrono::seconds(20)) {
            ready = db_client::testing::demonstration_ready(
                client.request(nlohmann::json {{"cmd", "state"}}).value("state", nlohmann::json()));
        }
        const auto elapsed = std::chrono::duration<double>(Clock::now() - started).count();
        if (!ready) {
            state.SkipWithError("the program did not reach the demonstration state");
            fs::remove_all(dir);
            break;
        }
        state.SetIterationTime(elapsed);
        client.request(nlohmann::json {{"cmd", "quit"}});
        app.wait(20.0);
        fs::remove_all(dir);
    }
}
BENCHMARK(BM_StartToDemonstrationReady)
    ->ArgName("window")
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);

} // namespace

BENCHMARK_MAIN();
