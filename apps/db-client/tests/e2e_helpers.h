#pragma once

// Steps the end-to-end tests take through the real program's automation socket, the way a user works
// the window: performing a semantic action, waiting until a report shows what a step should lead to,
// finding a node of the accessibility tree, adding a connection through the connection dialog, invoking
// a resource's action and following it to its outcome, and one running program in a blank start.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dbc_test/paths.h>

#include "app_process.h"
#include "test_servers.h"

namespace db_client::testing {

/// The program's reply to the semantic action `id` of `kind`, with `text` for the kinds that take one
/// (set-value); null when no reply came.
inline nlohmann::json action_reply(AutomationClient& client, const std::string& id,
    const std::string& kind = "default", const std::optional<std::string>& text = std::nullopt)
{
    nlohmann::json message {{"cmd", "action"}, {"id", id}, {"kind", kind}};
    if (text) {
        message["text"] = *text;
    }
    return client.request(message);
}

/// Performs a semantic action; true when the program reports it performed. A reply that is not ok
/// (a malformed request, no reply) fails the test.
inline bool act(AutomationClient& client, const std::string& id, const std::string& kind = "default",
    const std::optional<std::string>& text = std::nullopt)
{
    const nlohmann::json reply = action_reply(client, id, kind, text);
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    return reply.value("performed", false);
}

/// Fetches a report with `fetch` every `interval` until `ready` holds for it or `seconds` pass; returns
/// the last report. A report that is not an object (no reply) never counts as ready.
template <typename Fetch, typename Predicate>
nlohmann::json wait_until(Fetch fetch, Predicate ready,
    std::chrono::milliseconds interval = std::chrono::milliseconds(20), double seconds = 30.0)
{
    nlohmann::json report;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        report = fetch();
        if (report.is_object() && ready(report)) {
            return report;
        }
        std::this_thread::sleep_for(interval);
    }
    return report;
}

/// The node with this id anywhere in an accessibility tree, or null.
inline const nlohmann::json* find_node(const nlohmann::json& node, const std::string& id)
{
    if (node.is_object() && node.value("id", std::string()) == id) {
        return &node;
    }
    if (node.is_object() && node.contains("children")) {
        for (const nlohmann::json& child : node["children"]) {
            if (const nlohmann::json* found = find_node(child, id)) {
                return found;
            }
        }
    }
    return nullptr;
}

/// Whether an accessibility tree holds a node with this id.
inline bool tree_has(const nlohmann::json& tree, const std::string& id)
{
    return find_node(tree, id) != nullptr;
}

/// The connection dialog's fields, by their "db.modal.field:" keys, for a test server under `name`.
inline std::vector<std::pair<std::string, std::string>> server_fields(
    const std::string& name, const ServerSettings& server, const std::string& password)
{
    return {{"name", name}, {"host", server.host}, {"port", std::to_string(server.port)},
        {"database", server.database}, {"user", server.user}, {"password", password}};
}

/// Opens the connection dialog, chooses the engine by its chip's id ("postgres", "mysql", "sqlite";
/// none keeps the dialog's own choice), sets every field and saves. Any step not performed fails the
/// test.
inline void add_connection_through_dialog(AutomationClient& client, const std::string& engine_id,
    const std::vector<std::pair<std::string, std::string>>& fields)
{
    ASSERT_TRUE(act(client, "db.new-connection"));
    // While the dialog is open its node is the whole tree.
    const nlohmann::json tree = client.request(nlohmann::json {{"cmd", "tree"}})["tree"];
    EXPECT_TRUE(tree_has(tree, "db.modal.save")) << tree.dump();
    EXPECT_FALSE(tree_has(tree, "db.sidebar")) << "nothing of the window behind the dialog";
    if (!engine_id.empty()) {
        ASSERT_TRUE(act(client, "db.modal.engine:" + engine_id));
    }
    for (const auto& [key, value] : fields) {
        ASSERT_TRUE(act(client, "db.modal.field:" + key, "set-value", value)) << key;
    }
    ASSERT_TRUE(act(client, "db.modal.save"));
}

/// Asks the program to run an action of a resource through the automation's `invoke`, confirmed (the
/// destructive specs ask for it), with `value` for the specs that take one; the reply as it came.
inline nlohmann::json start_invocation(AutomationClient& client, const std::string& resource_id,
    const std::string& action_id, const std::optional<std::string>& value = std::nullopt)
{
    nlohmann::json message {
        {"cmd", "invoke"}, {"resource_id", resource_id}, {"action_id", action_id}, {"confirm", true}};
    if (value) {
        message["value"] = *value;
    }
    return client.request(message);
}

/// Follows a started invocation until it has left the running state, or until `seconds` pass; returns
/// it as it stands then. A reply that started nothing is returned unchanged.
inline nlohmann::json finish_invocation(
    AutomationClient& client, nlohmann::json invocation, double seconds = 30.0)
{
    if (invocation.value("ok", false) != true || !invocation.contains("invocation")) {
        return invocation;
    }
    const nlohmann::json id = invocation["invocation"];
    return wait_until(
        [&] {
            return client.request(nlohmann::json {{"cmd", "invocation"}, {"invocation", id}});
        },
        [](const nlohmann::json& now) { return now.value("state", std::string()) != "running"; },
        std::chrono::milliseconds(20), seconds);
}

/// The text the editor offers for review (what it shows); none when no widget offers one.
inline std::optional<std::string> editor_review_text(AutomationClient& client)
{
    const nlohmann::json reply = client.request(nlohmann::json {{"cmd", "review"}});
    for (const nlohmann::json& entry : reply.value("reviews", nlohmann::json::array())) {
        if (entry.contains("text") && entry["text"].is_string()) {
            return entry["text"].get<std::string>();
        }
    }
    return std::nullopt;
}

/// The id of the connection with this name in a state report; empty when none has it.
inline std::string connection_id_named(const nlohmann::json& report, const std::string& name)
{
    for (const nlohmann::json& connection : report.value("connections", nlohmann::json::array())) {
        if (connection.value("name", std::string()) == name) {
            return connection.value("id", std::string());
        }
    }
    return {};
}

/// The id of the saved query with this name in a state report; empty when none has it.
inline std::string saved_query_id_named(const nlohmann::json& report, const std::string& name)
{
    for (const nlohmann::json& query : report.value("saved_queries", nlohmann::json::array())) {
        if (query.value("name", std::string()) == name) {
            return query.value("id", std::string());
        }
    }
    return {};
}

/// One running db-client program in a blank ("--empty") start on `workspace`, headless at 1280 x 800,
/// with its automation connection on `socket`; its output goes to `output_dir`. Killed when dropped.
class RunningProgram {
public:
    RunningProgram(const std::filesystem::path& workspace, const std::filesystem::path& socket,
        const std::filesystem::path& output_dir)
    {
        std::filesystem::create_directories(output_dir);
        m_app = std::make_unique<AppProcess>(db_client_program(),
            std::vector<std::string> {"--empty", "--workspace", workspace.string(), "--automation",
                socket.string(), "--window-size", "1280x800"},
            headless_environment(dbc_test::source_dir(), dbc_test::binary_dir()), output_dir);
        m_client = std::make_unique<AutomationClient>(socket);
    }

    bool connected() const { return m_client->connected(); }
    /// Whether the program has a file whose name starts with `prefix` mapped (a shared library).
    bool maps_file(std::string_view prefix) const { return m_app->maps_file(prefix); }
    /// What the program wrote to its standard error so far.
    std::string errors() const { return read_file(m_app->stderr_path()); }

    nlohmann::json request(const nlohmann::json& message) { return m_client->request(message); }
    nlohmann::json state() { return request(nlohmann::json {{"cmd", "state"}})["state"]; }
    nlohmann::json tree() { return request(nlohmann::json {{"cmd", "tree"}})["tree"]; }

    AutomationClient& client() { return *m_client; }

    /// Performs a semantic action; true when the program reports it performed.
    bool act(const std::string& id, const std::string& kind = "default", std::optional<std::string> text = {})
    {
        return testing::act(*m_client, id, kind, text);
    }

    /// Waits until the window has drawn two more frames: each frame's update has run since the last
    /// change, so the catalogue of resources that `invoke` reaches reflects it. True when they were drawn.
    bool next_frames() { return request(nlohmann::json {{"cmd", "step"}, {"frames", 2}}).value("ok", false); }

    /// Presses a key with the command modifier (Control), as the shortcuts take it.
    bool command_key(const std::string& key)
    {
        return request(nlohmann::json {{"cmd", "key"}, {"key", key}, {"modifiers", {"control"}}})
            .value("ok", false);
    }

    /// Polls the state report until `ready` holds or `seconds` pass; returns the last report.
    template <typename Predicate>
    nlohmann::json wait_for(Predicate ready, double seconds = 30.0)
    {
        return wait_until([this] { return state(); }, ready, std::chrono::milliseconds(20), seconds);
    }

    /// Polls the accessibility tree until `ready` holds or 30 s pass; returns the last tree.
    template <typename Predicate>
    nlohmann::json wait_for_tree(Predicate ready)
    {
        return wait_until([this] { return tree(); }, ready);
    }

    /// Quits and waits for the program to end with status 0.
    void quit()
    {
        EXPECT_EQ(request(nlohmann::json {{"cmd", "quit"}}).value("ok", false), true);
        EXPECT_EQ(m_app->wait(30.0), std::optional<int>(0)) << errors();
    }

private:
    std::unique_ptr<AppProcess> m_app;
    std::unique_ptr<AutomationClient> m_client;
};

} // namespace db_client::testing
