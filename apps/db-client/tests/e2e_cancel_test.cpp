// Stopping a long statement from the window of the real db-client program, driven through its automation
// socket: on a SQLite file, PostgreSQL and MariaDB, a statement started from the editor is stopped by a
// press on the Run button's place (which reads Cancel while it runs), by Escape and by the
// "db.query.cancel" action; each time the previous result stays, the status goes from "Cancelling query…"
// to none, and the next statement runs normally. F5 runs the editor's statement and Control+Period
// cancels it, as the keys arrive from the window.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <dbc_test/socket_folder.h>

#include "e2e_helpers.h"
#include "temp_dir.h"
#include "test_servers.h"

namespace db_client {
namespace {

using nlohmann::json;
using testing::find_node;
using Program = testing::RunningProgram;

// One engine: what the dialog is given, and a statement that runs for minutes unless it is stopped.
struct EngineCase {
    const char* name;
    std::string engine_id;
    std::vector<std::pair<std::string, std::string>> fields;
    std::string long_statement;
    bool asks_confirmation = false;
};

enum class Way { PressOnRun, Escape, CancelAction, ControlPeriod };

const char* way_name(Way way)
{
    switch (way) {
    case Way::PressOnRun:
        return "a press on the Run button's place";
    case Way::Escape:
        return "Escape";
    case Way::CancelAction:
        return "db.query.cancel";
    case Way::ControlPeriod:
        return "Control+Period";
    }
    return "";
}

json key_request(const std::string& key, const std::vector<std::string>& modifiers = {})
{
    json message {{"cmd", "key"}, {"key", key}};
    if (!modifiers.empty()) {
        message["modifiers"] = modifiers;
    }
    return message;
}

class CancelEndToEnd : public ::testing::Test {
protected:
    testing::TempDir dir;
    dbc_test::SocketFolder sockets;

    void stop_long_statements(const EngineCase& c, int run);
};

// Runs `sql` from the editor with `key` (with Control unless the key is F5) and waits for its result.
json run_to_result(Program& program, const std::string& sql, const std::string& key)
{
    const std::uint64_t before = program.state().value("result_generation", std::uint64_t {0});
    EXPECT_TRUE(program.act("db.editor.sql", "set-value", sql));
    const json reply = program.request(key == "F5" ? key_request(key) : key_request(key, {"control"}));
    EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
    return program.wait_for([&](const json& report) {
        return !report.value("query_running", true)
            && (report.value("result_generation", std::uint64_t {0}) > before
                || report["status"].value("kind", std::string()) == "error");
    });
}

void CancelEndToEnd::stop_long_statements(const EngineCase& c, int run)
{
    const std::string label = "cancel-" + std::to_string(run);
    Program program(dir.path() / (label + "-workspace"), sockets.socket(label + ".sock"), dir.path() / label);
    ASSERT_TRUE(program.connected()) << program.errors();
    ASSERT_NO_FATAL_FAILURE(testing::add_connection_through_dialog(program.client(), c.engine_id, c.fields));
    const json open = program.wait_for(
        [](const json& report) { return report.value("/active/open"_json_pointer, false); });
    ASSERT_EQ(open.value("/active/open"_json_pointer, false), true) << open.dump() << program.errors();

    // A first result, which every cancelled statement must leave in place.
    json shown = run_to_result(program, "SELECT 42 AS answer", "F5");
    ASSERT_EQ(shown["status"].value("kind", std::string()), "success") << shown.dump();
    ASSERT_EQ(shown["query_result"]["rows"], json::parse(R"([["42"]])")) << shown.dump();
    std::uint64_t generation = shown.value("result_generation", std::uint64_t {0});

    for (const Way way : {Way::PressOnRun, Way::Escape, Way::CancelAction, Way::ControlPeriod}) {
        SCOPED_TRACE(way_name(way));
        ASSERT_TRUE(program.act("db.editor.sql", "set-value", c.long_statement));
        ASSERT_TRUE(program.command_key("Enter"));
        if (c.asks_confirmation) {
            // A statement opening with WITH waits for confirmation, which Control+Enter gives.
            ASSERT_TRUE(program.state().value("pending_confirmation", json()).is_string());
            ASSERT_TRUE(program.command_key("Enter"));
        }
        // While it runs the Run button's place reads Cancel and the cancel node follows the run node.
        const json tree
            = program.wait_for_tree([](const json& t) { return find_node(t, "db.query.cancel") != nullptr; });
        const json* cancel = find_node(tree, "db.query.cancel");
        const json* run_button = find_node(tree, "db.query.run");
        ASSERT_NE(cancel, nullptr) << tree.dump();
        ASSERT_NE(run_button, nullptr) << tree.dump();
        EXPECT_EQ(cancel->value("label", std::string()), "Cancel");
        EXPECT_EQ(cancel->at("bounds"), run_button->at("bounds"));
        EXPECT_EQ(program.state().value("query_running", false), true);

        switch (way) {
        case Way::PressOnRun: {
            const json& b = run_button->at("bounds");
            const double x = (b.at(0).get<double>() + b.at(2).get<double>()) / 2;
            const double y = (b.at(1).get<double>() + b.at(3).get<double>()) / 2;
            const json reply
                = program.request(json {{"cmd", "pointer"}, {"event", "click"}, {"x", x}, {"y", y}});
            EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
            break;
        }
        case Way::Escape:
            EXPECT_EQ(program.request(key_request("Escape")).value("ok", false), true);
            break;
        case Way::CancelAction:
            EXPECT_TRUE(program.act("db.query.cancel"));
            break;
        case Way::ControlPeriod:
            EXPECT_TRUE(program.command_key("."));
            break;
        }
        // Until the worker's answer is taken in the status reads "Cancelling query…"; then it clears.
        const json asked = program.state();
        if (asked.value("query_running", false)) {
            EXPECT_EQ(asked["status"], (json {{"kind", "busy"}, {"text", "Cancelling query\u2026"}}));
        }
        const json stopped
            = program.wait_for([](const json& report) { return !report.value("query_running", true); });
        EXPECT_EQ(stopped.value("query_running", true), false) << stopped.dump();
        EXPECT_EQ(stopped["status"].value("kind", std::string()), "none") << stopped["status"].dump();
        EXPECT_EQ(stopped.value("result_generation", std::uint64_t {0}), generation);
        EXPECT_EQ(stopped["query_result"]["rows"], json::parse(R"([["42"]])"));
        EXPECT_FALSE(testing::tree_has(program.tree(), "db.query.cancel"));

        // The next statement runs normally.
        shown = run_to_result(program, "SELECT 7 AS seven", "Enter");
        EXPECT_EQ(shown["status"].value("kind", std::string()), "success") << shown.dump();
        EXPECT_EQ(shown["query_result"]["rows"], json::parse(R"([["7"]])")) << shown.dump();
        // Back to the first result's text so that the next round checks a kept result again.
        shown = run_to_result(program, "SELECT 42 AS answer", "F5");
        ASSERT_EQ(shown["query_result"]["rows"], json::parse(R"([["42"]])")) << shown.dump();
        generation = shown.value("result_generation", std::uint64_t {0});
    }
    program.quit();
}

TEST_F(CancelEndToEnd, SqliteFileStatementStopsFromTheWindow)
{
    const std::string file = dir.file("cancel.sqlite");
    stop_long_statements({"SQLite file", "sqlite", {{"name", "Cancel file"}, {"file-path", file}},
                             "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) "
                             "SELECT count(*) FROM c",
                             true},
        0);
}

TEST_F(CancelEndToEnd, PostgresStatementStopsFromTheWindow)
{
    DBC_SERVER_OR_SKIP(pg, testing::postgres_settings, "PostgreSQL");
    stop_long_statements({"PostgreSQL", "postgres", testing::server_fields("Cancel PG", pg, pg.password),
                             "SELECT pg_sleep(600)"},
        1);
}

TEST_F(CancelEndToEnd, MariadbStatementStopsFromTheWindow)
{
    DBC_SERVER_OR_SKIP(my, testing::mysql_settings, "MariaDB");
    stop_long_statements(
        {"MariaDB", "mysql", testing::server_fields("Cancel MariaDB", my, my.password), "SELECT SLEEP(600)"},
        2);
}

} // namespace
} // namespace db_client
