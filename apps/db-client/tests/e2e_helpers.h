#pragma once

// Steps the end-to-end tests take through the real program's automation socket, the way a user works
// the window: performing a semantic action, waiting until a report shows what a step should lead to,
// finding a node of the accessibility tree, and adding a connection through the connection dialog.

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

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
    if (!engine_id.empty()) {
        ASSERT_TRUE(act(client, "db.modal.engine:" + engine_id));
    }
    for (const auto& [key, value] : fields) {
        ASSERT_TRUE(act(client, "db.modal.field:" + key, "set-value", value)) << key;
    }
    ASSERT_TRUE(act(client, "db.modal.save"));
}

} // namespace db_client::testing
