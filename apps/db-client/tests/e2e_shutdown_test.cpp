// Closing the real db-client program while a statement runs: the window closes at once instead of
// waiting for the statement, on the built-in SQLite sample database (no server needed) and on the
// PostgreSQL test server. The program is closed the way a window close reaches it: through the
// automation's quit command (the same quit request the window's close button makes) and through
// SIGTERM, which the window turns into a quit event.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <dbc_test/paths.h>
#include <dbc_test/socket_folder.h>
#include <vorn_doc/persist.h>

#include "app_process.h"
#include "document/actions.h"
#include "temp_dir.h"
#include "test_servers.h"

namespace db_client {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// How long the closed program may take to go. Generous on purpose: the statements below would run for
// an hour or for minutes.
constexpr double exit_deadline_seconds = 60.0;

// Counts to a billion on the sample database: minutes of work.
constexpr const char* long_sqlite_statement
    = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c "
      "WHERE x < 1000000000) SELECT COUNT(*) FROM c";

enum class CloseBy { QuitCommand, Terminate };

struct CloseCase {
    const char* name;
    CloseBy close_by;
};

constexpr CloseCase close_cases[] = {
    {"quit command", CloseBy::QuitCommand},
    {"SIGTERM", CloseBy::Terminate},
};

class ShutdownEndToEnd : public ::testing::Test {
protected:
    testing::TempDir dir;
    dbc_test::SocketFolder sockets;
    fs::path socket = sockets.socket("automation.sock");
    fs::path workspace = dir.path() / "workspace";

    std::unique_ptr<testing::AppProcess> start(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args {"--workspace", workspace.string(), "--automation", socket.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<testing::AppProcess>(testing::db_client_program(), args,
            testing::headless_environment(dbc_test::source_dir(), dbc_test::binary_dir()), dir.path());
    }

    // Polls the state report until `ready` holds or 30 s pass; returns the last report.
    template <typename Predicate>
    static json wait_for_state(testing::AutomationClient& client, Predicate ready)
    {
        json state;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            state = client.request(json {{"cmd", "state"}})["state"];
            if (ready(state)) {
                return state;
            }
            std::this_thread::sleep_for(10ms);
        }
        return state;
    }

    // Closes the program while its statement runs and checks that it goes before the deadline.
    static void close_and_expect_exit(
        testing::AppProcess& app, testing::AutomationClient& client, const CloseCase& c, const char* what)
    {
        const auto closing = std::chrono::steady_clock::now();
        if (c.close_by == CloseBy::QuitCommand) {
            EXPECT_EQ(client.request(json {{"cmd", "quit"}})["ok"], true);
        } else {
            app.signal(SIGTERM);
        }
        const std::optional<int> status = app.wait(exit_deadline_seconds);
        const double seconds
            = std::chrono::duration<double>(std::chrono::steady_clock::now() - closing).count();
        std::printf("%s, closed by %s: the program ended after %.2f s\n", what, c.name, seconds);
        ASSERT_TRUE(status.has_value())
            << "the program was still running " << exit_deadline_seconds << " s after it was closed\n"
            << testing::read_file(app.stderr_path());
        EXPECT_EQ(*status, 0) << testing::read_file(app.stderr_path());
    }
};

TEST_F(ShutdownEndToEnd, ClosingDuringALongSqliteStatementEndsTheProgram)
{
    for (const CloseCase& c : close_cases) {
        SCOPED_TRACE(c.name);
        auto app = start();
        testing::AutomationClient client(socket);
        ASSERT_TRUE(client.connected()) << testing::read_file(app->stderr_path());
        ASSERT_TRUE(testing::demonstration_ready(wait_for_state(client, testing::demonstration_ready)));

        // Run through the "Run SQL" action of the database, as the command palette runs it. (From the
        // editor, the statement guard would first ask to confirm a recursive statement.)
        const json started = client.request(json {{"cmd", "invoke"}, {"resource_id", "database"},
            {"action_id", "query"}, {"value", long_sqlite_statement}, {"confirm", true}});
        ASSERT_EQ(started.value("ok", false), true) << started.dump();
        const json running = wait_for_state(client,
            [](const json& state) { return state.is_object() && state.value("query_running", false); });
        ASSERT_EQ(running.value("query_running", false), true) << running.dump();
        std::this_thread::sleep_for(300ms);

        close_and_expect_exit(*app, client, c, "SQLite statement of minutes");
    }
}

TEST_F(ShutdownEndToEnd, ClosingDuringAnHourLongPostgresSleepEndsTheProgram)
{
    DBC_SERVER_OR_SKIP(pg, testing::postgres_settings, "PostgreSQL");
    ASSERT_FALSE(pg.nopw_user.empty()) << "the PostgreSQL test server names no password-less user";

    // The workspace lists one saved connection to the test server. Passwords are never stored, so it
    // logs in as the server's password-less user.
    ConnectionRecord record = pg.record(EngineKind::PostgreSQL);
    record.name = "Test server";
    record.user = pg.nopw_user;
    record.password.clear();
    {
        auto opened = vorn_ui::persist::open(workspace);
        ASSERT_TRUE(opened) << opened.error();
        auto& document = (*opened)->document();
        const Result<void> added = apply_db_action(add_connection_action(record), document);
        ASSERT_TRUE(added) << added.error();
        (*opened)->commit();
        const auto flushed = (*opened)->flush();
        ASSERT_TRUE(flushed) << flushed.error();
    }

    for (const CloseCase& c : close_cases) {
        SCOPED_TRACE(c.name);
        auto app = start({"--empty"});
        testing::AutomationClient client(socket);
        ASSERT_TRUE(client.connected()) << testing::read_file(app->stderr_path());
        const std::string connection_resource = "connection:" + record.id.to_string();
        const json listed = wait_for_state(
            client, [](const json& state) { return state.is_object() && state["connections"].size() == 1; });
        ASSERT_EQ(listed["connections"].size(), 1U) << listed.dump();

        const json connect = client.request(json {{"cmd", "invoke"}, {"resource_id", connection_resource},
            {"action_id", "connect"}, {"confirm", true}});
        ASSERT_EQ(connect.value("ok", false), true) << connect.dump();
        const json open = wait_for_state(
            client, [](const json& state) { return state.value("/active/open"_json_pointer, false); });
        ASSERT_EQ(open.value("/active/open"_json_pointer, false), true) << open.dump();

        const json sleep = client.request(json {{"cmd", "invoke"}, {"resource_id", "database"},
            {"action_id", "query"}, {"value", "SELECT pg_sleep(3600)"}, {"confirm", true}});
        ASSERT_EQ(sleep.value("ok", false), true) << sleep.dump();
        const json running = wait_for_state(client,
            [](const json& state) { return state.is_object() && state.value("query_running", false); });
        ASSERT_EQ(running.value("query_running", false), true) << running.dump();
        std::this_thread::sleep_for(300ms);

        close_and_expect_exit(*app, client, c, "PostgreSQL pg_sleep(3600)");
    }
}

} // namespace
} // namespace db_client
