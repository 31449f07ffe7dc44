// The real db-client program driven through search and invocations over the automation socket, the
// same path the command palette takes: find a table and browse it, run SQL, run a history entry again,
// save the current query and find, run and remove it, and export the current result to CSV through an
// answered save dialog.

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <dbc_test/paths.h>
#include <dbc_test/socket_folder.h>

#include "app_process.h"
#include "temp_dir.h"

namespace db_client {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

class SearchEndToEnd : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_app = std::make_unique<testing::AppProcess>(testing::db_client_program(),
            std::vector<std::string> {
                "--workspace", (m_dir.path() / "workspace").string(), "--automation", socket().string()},
            testing::headless_environment(dbc_test::source_dir(), dbc_test::binary_dir()), m_dir.path());
        m_client = std::make_unique<testing::AutomationClient>(socket());
        ASSERT_TRUE(m_client->connected()) << testing::read_file(m_app->stderr_path());
        ASSERT_TRUE(wait_for_state(testing::demonstration_ready)) << state().dump();
    }

    fs::path socket() const { return m_sockets.socket("automation.sock"); }

    json request(const json& message) { return m_client->request(message); }

    json state() { return request(json {{"cmd", "state"}})["state"]; }

    template <typename Predicate>
    bool wait_for_state(Predicate ready)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            if (ready(state())) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    /// The invocation once it has left the running state (or as it stands after 20 s).
    json finish(json invocation)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (invocation.value("state", "") == "running" && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            invocation = request(json {{"cmd", "invocation"}, {"invocation", invocation["invocation"]}});
        }
        return invocation;
    }

    /// Invokes an action and waits for its outcome; destructive specs are confirmed.
    json invoke(const std::string& resource_id, const std::string& action_id, const json& value = nullptr)
    {
        json message {
            {"cmd", "invoke"}, {"resource_id", resource_id}, {"action_id", action_id}, {"confirm", true}};
        if (!value.is_null()) {
            message["value"] = value;
        }
        const json started = request(message);
        if (started.value("ok", false) != true || !started.contains("invocation")) {
            return started;
        }
        return finish(started);
    }

    /// The first search result for `query` whose resource id starts with `prefix`, or null.
    json find(const std::string& query, const std::string& title_or_prefix, bool by_prefix = false)
    {
        const json reply = request(json {{"cmd", "search"}, {"query", query}, {"limit", 256}});
        for (const json& result : reply.value("results", json::array())) {
            const std::string resource_id = result.value("resource_id", "");
            const bool match = by_prefix ? resource_id.rfind(title_or_prefix, 0) == 0
                                         : result.value("title", "") == title_or_prefix;
            if (match) {
                return result;
            }
        }
        return nullptr;
    }

    static bool has_cell(const json& result, const std::string& text)
    {
        if (!result.is_object()) {
            return false;
        }
        for (const json& row : result.value("rows", json::array())) {
            for (const json& cell : row) {
                if (cell == text) {
                    return true;
                }
            }
        }
        return false;
    }

private:
    testing::TempDir m_dir;
    dbc_test::SocketFolder m_sockets;
    std::unique_ptr<testing::AppProcess> m_app;
    std::unique_ptr<testing::AutomationClient> m_client;

protected:
    const fs::path& dir() const { return m_dir.path(); }
};

TEST_F(SearchEndToEnd, ChoosingATableBrowsesItsRows)
{
    const json albums = find("albums", "albums");
    ASSERT_TRUE(albums.is_object());
    EXPECT_EQ(albums["provider"], "Database");
    EXPECT_EQ(albums["action_id"], "browse");

    const json outcome = finish(request(json {{"cmd", "invoke"}, {"target", albums["target"]}}));
    EXPECT_EQ(outcome["state"], "success") << outcome.dump();
    ASSERT_TRUE(wait_for_state([](const json& s) {
        return s["selected_table"].is_object() && s["selected_table"]["table"] == "albums"
            && s["table_rows"].is_object() && !s["table_rows"]["rows"].empty();
    })) << state().dump();
    EXPECT_TRUE(has_cell(state()["table_rows"], "Northern Skies"));
}

TEST_F(SearchEndToEnd, RunSqlAndRunAHistoryEntryAgain)
{
    json outcome = invoke("database", "query", "SELECT 7 AS seven");
    EXPECT_EQ(outcome["state"], "success") << outcome.dump();
    EXPECT_TRUE(has_cell(state()["query_result"], "7")) << state()["query_result"].dump();

    // Running SQL without confirming is refused: running SQL is a destructive action.
    const json unconfirmed = request(
        json {{"cmd", "invoke"}, {"resource_id", "database"}, {"action_id", "query"}, {"value", "SELECT 8"}});
    EXPECT_EQ(unconfirmed["ok"], false);

    // History entry 1 is the sample query of the start-up; running it again brings its rows back.
    const json entry = find("query", "query-history-entry/", true);
    ASSERT_TRUE(entry.is_object());
    outcome = invoke(entry["resource_id"], "run");
    EXPECT_EQ(outcome["state"], "success") << outcome.dump();
    EXPECT_TRUE(has_cell(state()["query_result"], "Strings at Dusk")) << state()["query_result"].dump();
}

TEST_F(SearchEndToEnd, SavedQueryIsFoundRunAndRemoved)
{
    const json saved = invoke("database", "save_query", "Albums by rating");
    EXPECT_EQ(saved["state"], "success") << saved.dump();

    json found;
    ASSERT_TRUE(wait_for_state([&](const json&) {
        found = find("albums by rating", "Albums by rating");
        return found.is_object();
    }));
    EXPECT_EQ(found["action_id"], "run");
    const std::string resource_id = found["resource_id"];
    EXPECT_EQ(resource_id.rfind("saved-query:", 0), 0u) << resource_id;

    ASSERT_EQ(invoke("database", "query", "SELECT 1 AS one")["state"], "success");
    const json ran = invoke(resource_id, "run");
    EXPECT_EQ(ran["state"], "success") << ran.dump();
    EXPECT_TRUE(has_cell(state()["query_result"], "Strings at Dusk"));

    const json removed = invoke(resource_id, "remove");
    EXPECT_EQ(removed["state"], "success") << removed.dump();
    EXPECT_TRUE(
        wait_for_state([&](const json&) { return find("albums by rating", "Albums by rating").is_null(); }));
}

TEST_F(SearchEndToEnd, ExportCsvWritesTheAnsweredPath)
{
    const json result = find("query result", "Current query result");
    ASSERT_TRUE(result.is_object());
    const json started = request(
        json {{"cmd", "invoke"}, {"resource_id", result["resource_id"]}, {"action_id", "export_csv"}});
    ASSERT_EQ(started["ok"], true) << started.dump();

    json dialogs;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
        dialogs = request(json {{"cmd", "dialogs"}})["dialogs"];
        if (!dialogs.empty()) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (std::chrono::steady_clock::now() < deadline);
    ASSERT_EQ(dialogs.size(), 1u);

    const fs::path target = dir() / "albums.csv";
    ASSERT_EQ(request(json {{"cmd", "answer-dialog"}, {"path", target.string()}})["ok"], true);
    const json outcome = finish(started);
    EXPECT_EQ(outcome["state"], "success") << outcome.dump();

    const std::string csv = testing::read_file(target);
    EXPECT_EQ(csv.rfind("\"album\",\"artist\",\"rating\",\"release_date\"\n", 0), 0u) << csv;
    EXPECT_NE(csv.find("\"Strings at Dusk\",\"Dämmerung Quartett Wien\",\"4.9\""), std::string::npos);
}

} // namespace
} // namespace db_client
