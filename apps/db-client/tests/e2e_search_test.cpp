// The real db-client program driven through search and invocations over the automation socket, the
// same path the command palette takes: find a table and browse it, run SQL, run a history entry again,
// save the current query and find, run and remove it, and export the current result to CSV through an
// answered save dialog. Then the palette itself and the keys: the actions listed by their labels, the
// export and the save run from the palette's rows, Control+S and Control+Shift+E, and a table named by
// the query listed before the columns.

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

    /// Performs a semantic action of the window (the palette's included); true when performed.
    bool act(const std::string& id, const std::string& kind = "default", const json& text = nullptr)
    {
        json message {{"cmd", "action"}, {"id", id}, {"kind", kind}};
        if (!text.is_null()) {
            message["text"] = text;
        }
        const json reply = request(message);
        EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
        return reply.value("performed", false);
    }

    /// Presses a key with the command modifier (and Shift when asked) and lets the window draw the frames
    /// that follow it.
    void command_key(const std::string& key, bool shift = false)
    {
        json modifiers = json::array({"control"});
        if (shift) {
            modifiers.push_back("shift");
        }
        ASSERT_EQ(request(json {{"cmd", "key"}, {"key", key}, {"modifiers", modifiers}})["ok"], true);
        request(json {{"cmd", "step"}, {"frames", 2}});
    }

    /// The node with this id in the window's accessibility tree, or null.
    json node(const std::string& id)
    {
        const json tree = request(json {{"cmd", "tree"}})["tree"];
        std::vector<const json*> pending {&tree};
        while (!pending.empty()) {
            const json* at = pending.back();
            pending.pop_back();
            if (at->is_object() && at->value("id", "") == id) {
                return *at;
            }
            if (const auto children = at->find("children"); children != at->end() && children->is_array()) {
                for (const json& child : *children) {
                    pending.push_back(&child);
                }
            }
        }
        return nullptr;
    }

    /// The pending save dialogs, once there is one (or as they stand after 20 s).
    json wait_for_dialog()
    {
        json dialogs;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        do {
            dialogs = request(json {{"cmd", "dialogs"}})["dialogs"];
            if (!dialogs.empty()) {
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (std::chrono::steady_clock::now() < deadline);
        return dialogs;
    }

    /// The text of the file once it exists and is not empty (or "" after 20 s).
    static std::string wait_for_file(const fs::path& path)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            std::error_code error;
            if (fs::file_size(path, error) > 0 && !error) {
                return testing::read_file(path);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return {};
    }

    /// The first result of the palette's list for `query` in the group "Actions" titled `label`, or null.
    json listed_action(const std::string& query, const std::string& label)
    {
        const json reply = request(json {{"cmd", "search"}, {"query", query}});
        for (const json& result : reply.value("results", json::array())) {
            if (result.value("group", "") == "Actions" && result.value("title", "") == label) {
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

TEST_F(SearchEndToEnd, ThePaletteListsTheExportActionAndExportsThroughTheSaveDialog)
{
    const json listed = listed_action("export", "Export CSV");
    ASSERT_TRUE(listed.is_object());
    EXPECT_EQ(listed["action_id"], "export_csv");
    EXPECT_EQ(listed["shortcut"], "Ctrl+Shift+E");
    EXPECT_EQ(std::string(listed["resource_id"]).rfind("query-result/", 0), 0u) << listed.dump();

    // The palette, as a person uses it: Control+K, the query, the first row.
    command_key("k");
    ASSERT_TRUE(act("vorn.palette.query", "set-value", "export"));
    const json row = node("vorn.palette.result:0");
    ASSERT_TRUE(row.is_object());
    EXPECT_EQ(row["label"], "Export CSV");
    ASSERT_TRUE(act("vorn.palette.result:0"));
    ASSERT_EQ(wait_for_dialog().size(), 1u);

    const fs::path target = dir() / "from-palette.csv";
    ASSERT_EQ(request(json {{"cmd", "answer-dialog"}, {"path", target.string()}})["ok"], true);
    const std::string csv = wait_for_file(target);
    EXPECT_EQ(csv.rfind("\"album\",\"artist\",\"rating\",\"release_date\"\n", 0), 0u) << csv;
}

TEST_F(SearchEndToEnd, SavingThroughThePaletteAsksForANameThatFindsTheQuery)
{
    const json listed = listed_action("save", "Save current query");
    ASSERT_TRUE(listed.is_object());
    EXPECT_EQ(listed["resource_id"], "database");

    command_key("k");
    ASSERT_TRUE(act("vorn.palette.query", "set-value", "save"));
    ASSERT_TRUE(act("vorn.palette.result:0"));
    const json value = node("vorn.palette.value");
    ASSERT_TRUE(value.is_object());
    ASSERT_TRUE(act("vorn.palette.value", "set-value", "Best rated albums"));
    ASSERT_TRUE(act("vorn.palette.run"));

    json found;
    ASSERT_TRUE(wait_for_state([&](const json&) {
        found = find("best rated", "Best rated albums");
        return found.is_object();
    }));
    EXPECT_EQ(std::string(found["resource_id"]).rfind("saved-query:", 0), 0u);
}

TEST_F(SearchEndToEnd, TheKeysSaveAndExportAsTheirActionsDo)
{
    // Control+S asks for the name in the palette; Enter saves.
    command_key("s");
    const json value = node("vorn.palette.value");
    ASSERT_TRUE(value.is_object()) << request(json {{"cmd", "tree"}}).dump();
    ASSERT_TRUE(act("vorn.palette.value", "set-value", "Saved by key"));
    ASSERT_EQ(request(json {{"cmd", "key"}, {"key", "Enter"}})["ok"], true);
    ASSERT_TRUE(
        wait_for_state([&](const json&) { return find("saved by key", "Saved by key").is_object(); }));
    ASSERT_EQ(request(json {{"cmd", "key"}, {"key", "Escape"}})["ok"], true);

    // Control+Shift+E exports the current result through the save dialog.
    command_key("e", true);
    ASSERT_EQ(wait_for_dialog().size(), 1u);
    const fs::path target = dir() / "by-key.csv";
    ASSERT_EQ(request(json {{"cmd", "answer-dialog"}, {"path", target.string()}})["ok"], true);
    const std::string csv = wait_for_file(target);
    EXPECT_NE(csv.find("\"Strings at Dusk\""), std::string::npos) << csv;
}

TEST_F(SearchEndToEnd, ATableNamedByTheQueryComesBeforeItsColumns)
{
    const json reply = request(json {{"cmd", "search"}, {"query", "alb"}, {"limit", 256}});
    const json& results = reply["results"];
    const auto position = [&](const std::string& suffix) {
        for (std::size_t i = 0; i < results.size(); ++i) {
            const std::string id = results[i].value("resource_id", "");
            if (id.size() >= suffix.size()
                && id.compare(id.size() - suffix.size(), suffix.size(), suffix) == 0) {
                return i;
            }
        }
        return results.size();
    };
    const std::size_t albums = position("/main/albums");
    const std::size_t album = position("/main/track_catalog/album");
    ASSERT_LT(albums, results.size()) << reply.dump();
    ASSERT_LT(album, results.size()) << reply.dump();
    EXPECT_LT(albums, album);
    EXPECT_EQ(results[albums]["title"], "albums");
    EXPECT_EQ(results[album]["title"], "album");
}

} // namespace
} // namespace db_client
