// The real db-client program, started headless with a temporary workspace and the automation socket,
// read through its state report.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include <dbc_test/paths.h>
#include <dbc_test/socket_folder.h>

#include "app_process.h"
#include "temp_dir.h"

namespace db_client {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Starts the db-client program headless, with a workspace folder inside a temporary folder and an
// automation socket, and checks it through JSON requests sent on that socket. start() builds the
// command line, appends extra arguments such as --empty after the workspace and socket flags, and
// returns the running process. Each test then connects an AutomationClient, which must report
// connected before any request. Every test ends by sending quit and expecting exit status 0, with
// the program's stderr attached on failure.
class EndToEnd : public ::testing::Test {
protected:
    testing::TempDir dir;
    dbc_test::SocketFolder sockets;
    fs::path socket = sockets.socket("automation.sock");

    std::unique_ptr<testing::AppProcess> start(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args {
            "--workspace", (dir.path() / "workspace").string(), "--automation", socket.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<testing::AppProcess>(testing::db_client_program(), args,
            testing::headless_environment(dbc_test::source_dir(), dbc_test::binary_dir()), dir.path());
    }
};

TEST_F(EndToEnd, DefaultStartShowsTheSampleConnectionAndItsQueryRows)
{
    auto app = start();
    testing::AutomationClient client(socket);
    ASSERT_TRUE(client.connected()) << testing::read_file(app->stderr_path());

    const json state = client.request(json {{"cmd", "state"}})["state"];
    ASSERT_TRUE(state.is_object()) << state.dump();
    // A default start lists three connections. The active index then picks which one must be the
    // sample.
    ASSERT_EQ(state["connections"].size(), 3u);
    ASSERT_TRUE(state["active"].is_object());
    const std::size_t active = state["active"]["index"];
    EXPECT_EQ(state["connections"][active]["sample"], true);
    EXPECT_EQ(state["active"]["open"], true);
    EXPECT_EQ(state["mode"], "demonstration");
    EXPECT_TRUE(testing::demonstration_ready(state)) << state.dump();
    // One history entry means the seeded sample query already ran at start.
    EXPECT_EQ(state["history"].size(), 1u);
    EXPECT_EQ(state["tab"], "query");

    // The sample query lists the albums with their artists; its first column holds album titles.
    bool found = false;
    for (const json& row : state["query_result"]["rows"]) {
        found = found || row[0] == "Strings at Dusk";
    }
    EXPECT_TRUE(found) << state["query_result"].dump();

    // The editor shows the seeded sample query, also written to the workspace document.
    const json review = client.request(json {{"cmd", "review"}});
    ASSERT_EQ(review["ok"], true);
    bool editor_seeded = false;
    for (const json& entry : review["reviews"]) {
        editor_seeded
            = editor_seeded || entry.value("text", std::string()).find("FROM albums") != std::string::npos;
    }
    EXPECT_TRUE(editor_seeded) << review.dump();

    // A query through the automation's key input runs on the sample database.
    ASSERT_EQ(client.request(json {{"cmd", "action"}, {"id", "db.editor.sql"}, {"kind", "set-value"},
                  {"text", "SELECT COUNT(*) AS n FROM artists;"}})["performed"],
        true);
    ASSERT_EQ(
        client.request(json {{"cmd", "key"}, {"key", "Enter"}, {"modifiers", {"control"}}})["ok"], true);
    ASSERT_EQ(client.request(json {{"cmd", "settle"}, {"timeout_ms", 20000}})["ok"], true);
    const json after = client.request(json {{"cmd", "state"}})["state"];
    EXPECT_EQ(after["query_result"]["columns"], json({"n"})) << after.dump();
    // A second history entry shows the new run was recorded after the seeded one.
    EXPECT_EQ(after["history"].size(), 2u);

    EXPECT_EQ(client.request(json {{"cmd", "quit"}})["ok"], true);
    EXPECT_EQ(app->wait(20.0), std::optional<int>(0)) << testing::read_file(app->stderr_path());
}

TEST_F(EndToEnd, EmptyStartListsTheWorkspaceDocumentsConnections)
{
    // --empty skips the sample: the mode is "document", there are no connections, and active is
    // null.
    auto app = start({"--empty"});
    testing::AutomationClient client(socket);
    ASSERT_TRUE(client.connected()) << testing::read_file(app->stderr_path());
    const json state = client.request(json {{"cmd", "state"}})["state"];
    EXPECT_EQ(state["mode"], "document");
    EXPECT_TRUE(state["connections"].empty());
    EXPECT_EQ(state["active"], nullptr);
    // A performed new-connection action should open the dialog, which the next report shows as
    // dialog_open.
    EXPECT_EQ(client.request(json {{"cmd", "action"}, {"id", "db.new-connection"}})["performed"], true);
    EXPECT_EQ(client.request(json {{"cmd", "state"}})["state"]["dialog_open"], true);
    EXPECT_EQ(client.request(json {{"cmd", "quit"}})["ok"], true);
    EXPECT_EQ(app->wait(20.0), std::optional<int>(0)) << testing::read_file(app->stderr_path());
}

} // namespace
} // namespace db_client
