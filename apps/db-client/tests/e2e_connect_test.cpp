// Connecting the real db-client program to one's own databases, driven through its automation socket
// the way a user drives the window: the new-connection dialog on PostgreSQL, MySQL and a SQLite file,
// a query on the new connection and its removal; the password prompt after a wrong password; and two
// processes on one workspace, where a connection added in one reaches the other without its password.
// A password typed in either process must show up in no file of the workspace, no state report and no
// accessibility tree.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <dbc_test/paths.h>
#include <dbc_test/socket_folder.h>

#include "app_process.h"
#include "base/uuid.h"
#include "engines/engine.h"
#include "temp_dir.h"
#include "test_servers.h"

namespace db_client {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;

// One running program and its automation connection.
class Program {
public:
    Program(const fs::path& workspace, const fs::path& socket, const fs::path& output_dir)
    {
        fs::create_directories(output_dir);
        m_app = std::make_unique<testing::AppProcess>(testing::db_client_program(),
            std::vector<std::string> {
                "--empty", "--workspace", workspace.string(), "--automation", socket.string()},
            testing::headless_environment(dbc_test::source_dir(), dbc_test::binary_dir()), output_dir);
        m_client = std::make_unique<testing::AutomationClient>(socket);
    }

    bool connected() const { return m_client->connected(); }
    std::string errors() const { return testing::read_file(m_app->stderr_path()); }

    json request(const json& message) { return m_client->request(message); }
    json state() { return request(json {{"cmd", "state"}})["state"]; }
    json tree() { return request(json {{"cmd", "tree"}})["tree"]; }

    // Performs a semantic action; true when the program reports it performed.
    bool act(const std::string& id, const std::string& kind = "default", std::optional<std::string> text = {})
    {
        json message {{"cmd", "action"}, {"id", id}, {"kind", kind}};
        if (text) {
            message["text"] = *text;
        }
        const json reply = request(message);
        EXPECT_EQ(reply.value("ok", false), true) << reply.dump();
        return reply.value("performed", false);
    }

    // Polls the state report until `ready` holds or 30 s pass; returns the last report.
    template <typename Predicate>
    json wait_for(Predicate ready)
    {
        json report;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            report = state();
            if (ready(report)) {
                return report;
            }
            std::this_thread::sleep_for(20ms);
        }
        return report;
    }

    // Polls the accessibility tree until `ready` holds or 30 s pass; returns the last tree.
    template <typename Predicate>
    json wait_for_tree(Predicate ready)
    {
        json shown;
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            shown = tree();
            if (ready(shown)) {
                return shown;
            }
            std::this_thread::sleep_for(20ms);
        }
        return shown;
    }

    // Quits and waits for the program to end.
    void quit()
    {
        EXPECT_EQ(request(json {{"cmd", "quit"}}).value("ok", false), true);
        EXPECT_EQ(m_app->wait(30.0), std::optional<int>(0)) << errors();
    }

private:
    std::unique_ptr<testing::AppProcess> m_app;
    std::unique_ptr<testing::AutomationClient> m_client;
};

// The node with this id anywhere in the tree, or null.
const json* find_node(const json& node, const std::string& id)
{
    if (node.is_object() && node.value("id", std::string()) == id) {
        return &node;
    }
    if (node.is_object() && node.contains("children")) {
        for (const json& child : node["children"]) {
            if (const json* found = find_node(child, id)) {
                return found;
            }
        }
    }
    return nullptr;
}

constexpr const char* prompt_id = "db.modal.password-prompt";

// The text the prompt shows under its title (the server's refusal); empty when none.
std::string prompt_message(const json& tree)
{
    const json* prompt = find_node(tree, prompt_id);
    if (prompt == nullptr) {
        return {};
    }
    for (const json& child : prompt->value("children", json::array())) {
        if (child.value("role", std::string()) == "status" || child.value("id", std::string()).empty()) {
            return child.value("label", std::string());
        }
    }
    return {};
}

bool catalog_has_table(const json& report, const std::string& table)
{
    for (const json& schema : report.value("catalog", json::array())) {
        for (const json& entry : schema.value("tables", json::array())) {
            if (entry.value("name", std::string()) == table) {
                return true;
            }
        }
    }
    return false;
}

std::string connection_id_named(const json& report, const std::string& name)
{
    for (const json& connection : report.value("connections", json::array())) {
        if (connection.value("name", std::string()) == name) {
            return connection.value("id", std::string());
        }
    }
    return {};
}

// Every regular file under `folder` whose bytes contain `text`.
std::vector<fs::path> files_containing(const fs::path& folder, const std::string& text)
{
    std::vector<fs::path> found;
    for (const auto& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && testing::read_file(entry.path()).find(text) != std::string::npos) {
            found.push_back(entry.path());
        }
    }
    return found;
}

// The dialog's fields for one engine, as a user types them.
struct EngineCase {
    const char* name;
    const char* engine_id;
    std::vector<std::pair<std::string, std::string>> fields;
    // A table the catalog must list once connected.
    std::string table;
};

class ConnectEndToEnd : public ::testing::Test {
protected:
    testing::TempDir dir;
    dbc_test::SocketFolder sockets;

    std::unique_ptr<Program> start(const fs::path& workspace, const std::string& name)
    {
        auto program = std::make_unique<Program>(workspace, sockets.socket(name + ".sock"), dir.path() / name);
        EXPECT_TRUE(program->connected()) << program->errors();
        return program;
    }

    // Opens the dialog, chooses the engine, fills every field and saves.
    static void add_through_dialog(Program& program, const EngineCase& c)
    {
        ASSERT_TRUE(program.act("db.new-connection"));
        ASSERT_TRUE(program.act(std::string("db.modal.engine:") + c.engine_id));
        for (const auto& [key, value] : c.fields) {
            ASSERT_TRUE(program.act("db.modal.field:" + key, "set-value", value)) << key;
        }
        ASSERT_TRUE(program.act("db.modal.save"));
        EXPECT_EQ(program.state().value("dialog_open", true), false);
    }

    static std::vector<std::pair<std::string, std::string>> server_fields(
        const std::string& name, const testing::ServerSettings& server, const std::string& password)
    {
        return {{"name", name}, {"host", server.host}, {"port", std::to_string(server.port)},
            {"database", server.database}, {"user", server.user}, {"password", password}};
    }
};

TEST_F(ConnectEndToEnd, EachEngineConnectsFromTheDialogRunsAQueryAndIsRemoved)
{
    std::vector<EngineCase> cases;
    if (const auto pg = testing::postgres_settings()) {
        cases.push_back({"PostgreSQL", "postgres", server_fields("PG from the dialog", *pg, pg->password), ""});
    } else if (testing::servers_required()) {
        FAIL() << "PostgreSQL test server settings missing";
    }
    if (const auto my = testing::mysql_settings()) {
        cases.push_back({"MySQL", "mysql", server_fields("MySQL from the dialog", *my, my->password), ""});
    } else if (testing::servers_required()) {
        FAIL() << "MySQL test server settings missing";
    }
    // A SQLite file made beforehand, holding one table.
    const std::string sqlite_file = dir.file("own.sqlite");
    {
        ConnectionRecord file;
        file.engine = EngineKind::SQLite;
        file.file_path = sqlite_file;
        auto made = open_connection(file);
        ASSERT_TRUE(made.has_value()) << made.error();
        ASSERT_TRUE((*made)->run_statement("CREATE TABLE own_things (id INTEGER PRIMARY KEY, label TEXT)"));
    }
    cases.push_back({"SQLite file", "sqlite", {{"name", "My file"}, {"file-path", sqlite_file}}, "own_things"});

    int run = 0;
    for (const EngineCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto program = start(dir.path() / ("workspace-" + std::to_string(run)), "engine-" + std::to_string(run));
        ++run;
        const std::string name = c.fields.front().second;
        add_through_dialog(*program, c);

        const json open = program->wait_for([&](const json& report) {
            return report.value("/active/name"_json_pointer, std::string()) == name
                && report.value("/active/open"_json_pointer, false) && !report["catalog"].empty();
        });
        ASSERT_EQ(open.value("/active/open"_json_pointer, false), true) << open.dump();
        EXPECT_EQ(open["mode"], "document");
        if (!c.table.empty()) {
            EXPECT_TRUE(catalog_has_table(open, c.table)) << open["catalog"].dump();
        }
        EXPECT_EQ(find_node(program->tree(), prompt_id), nullptr) << "no prompt for a connect that worked";

        // A query on the new connection.
        ASSERT_TRUE(program->act("db.editor.sql", "set-value", "SELECT 41 + 1 AS answer"));
        ASSERT_EQ(program->request(json {{"cmd", "key"}, {"key", "Enter"}, {"modifiers", {"control"}}})["ok"],
            true);
        const json answered = program->wait_for([](const json& report) {
            return report["query_result"].is_object() && !report["query_result"]["rows"].empty();
        });
        ASSERT_TRUE(answered["query_result"].is_object()) << answered.dump();
        EXPECT_EQ(answered["query_result"]["columns"], json({"answer"}));

        // Removed by its remove action: gone from the list and no longer open.
        const std::string id = connection_id_named(answered, name);
        ASSERT_FALSE(id.empty()) << answered.dump();
        ASSERT_TRUE(program->act("db.connection.remove:" + id));
        const json removed = program->wait_for([](const json& report) {
            return report["connections"].empty() && report["query_running"] == false;
        });
        EXPECT_TRUE(removed["connections"].empty()) << removed.dump();
        EXPECT_TRUE(removed["active"].is_null()) << removed.dump();
        program->quit();
    }
}

TEST_F(ConnectEndToEnd, AWrongPasswordEndsInThePromptAndTheRightOneConnects)
{
    struct ServerCase {
        const char* name;
        const char* engine_id;
        std::optional<testing::ServerSettings> server;
    };
    const ServerCase cases[] = {
        {"PostgreSQL", "postgres", testing::postgres_settings()},
        {"MySQL", "mysql", testing::mysql_settings()},
    };
    int run = 0;
    for (const ServerCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.server) {
            if (testing::servers_required()) {
                ADD_FAILURE() << c.name << " test server settings missing";
            }
            continue;
        }
        auto program = start(dir.path() / ("prompt-" + std::to_string(run)), "prompt-" + std::to_string(run));
        ++run;
        const std::string name = std::string(c.name) + " with a typo";
        add_through_dialog(*program,
            EngineCase {c.name, c.engine_id, server_fields(name, *c.server, "not-the-password"), ""});

        // The server's own refusal shows in the prompt, which stays open.
        const json refused = program->wait_for_tree([](const json& tree) { return !prompt_message(tree).empty(); });
        const json* prompt = find_node(refused, prompt_id);
        ASSERT_NE(prompt, nullptr) << program->state().dump();
        EXPECT_EQ(prompt->value("description", std::string()),
            "Password for " + c.server->user + "@" + c.server->host);
        EXPECT_NE(prompt_message(refused).find(c.server->user), std::string::npos) << prompt_message(refused);
        const json failed = program->state();
        EXPECT_EQ(failed.value("/active/open"_json_pointer, true), false);
        EXPECT_EQ(failed.value("/status/kind"_json_pointer, std::string()), "error");

        // The right password through the prompt connects, and the prompt goes.
        ASSERT_TRUE(program->act("db.modal.field:password", "set-value", c.server->password));
        ASSERT_TRUE(program->act("db.modal.connect"));
        const json open = program->wait_for(
            [](const json& report) { return report.value("/active/open"_json_pointer, false); });
        ASSERT_EQ(open.value("/active/open"_json_pointer, false), true) << open.dump();
        EXPECT_FALSE(open["catalog"].empty());
        EXPECT_EQ(find_node(program->wait_for_tree([](const json& tree) { return find_node(tree, prompt_id) == nullptr; }),
                      prompt_id),
            nullptr);
        program->quit();
    }
}

TEST_F(ConnectEndToEnd, TwoProcessesShareTheConnectionButNotItsPassword)
{
    DBC_SERVER_OR_SKIP(pg, testing::postgres_settings, "PostgreSQL");
    const fs::path workspace = dir.path() / "shared-workspace";
    // Typed in the second process and refused: it must leave no trace either.
    const std::string wrong_marker = "pw-marker-" + Uuid::generate_v4().to_string();
    const std::string name = "Shared server";

    auto first = start(workspace, "first");
    auto second = start(workspace, "second");
    add_through_dialog(*first, EngineCase {"PostgreSQL", "postgres", server_fields(name, pg, pg.password), ""});
    const json first_open = first->wait_for(
        [](const json& report) { return report.value("/active/open"_json_pointer, false); });
    ASSERT_EQ(first_open.value("/active/open"_json_pointer, false), true) << first_open.dump();
    const std::string id = connection_id_named(first_open, name);
    ASSERT_FALSE(id.empty());

    // The second process lists the connection; its connect has no password and the prompt asks.
    const json listed = second->wait_for([&](const json& report) { return !connection_id_named(report, name).empty(); });
    ASSERT_EQ(connection_id_named(listed, name), id) << listed.dump();
    ASSERT_TRUE(second->act("db.connection:" + id));
    const json asked = second->wait_for_tree([](const json& tree) { return find_node(tree, prompt_id) != nullptr; });
    ASSERT_NE(find_node(asked, prompt_id), nullptr) << second->state().dump();
    EXPECT_EQ(prompt_message(asked), "") << "the server asked; nothing was refused yet";

    // A wrong password first: refused, the prompt stays with the server's text.
    ASSERT_TRUE(second->act("db.modal.field:password", "set-value", wrong_marker));
    const json typed = second->tree();
    ASSERT_TRUE(second->act("db.modal.connect"));
    const json refused = second->wait_for_tree([](const json& tree) { return !prompt_message(tree).empty(); });
    EXPECT_NE(prompt_message(refused).find("password"), std::string::npos) << prompt_message(refused);

    // The right one connects.
    ASSERT_TRUE(second->act("db.modal.field:password", "set-value", pg.password));
    ASSERT_TRUE(second->act("db.modal.connect"));
    const json second_open = second->wait_for(
        [](const json& report) { return report.value("/active/open"_json_pointer, false); });
    ASSERT_EQ(second_open.value("/active/open"_json_pointer, false), true) << second_open.dump();

    // Neither password shows in any report or tree of either process, nor, once both have ended, in any
    // file of the workspace or of their output.
    const std::vector<std::pair<const char*, json>> reports = {
        {"first state", first->state()},
        {"first tree", first->tree()},
        {"second state", second_open},
        {"second tree while typed", typed},
        {"second tree refused", refused},
        {"second tree", second->tree()},
    };
    for (const auto& [what, report] : reports) {
        SCOPED_TRACE(what);
        const std::string text = report.dump();
        EXPECT_EQ(text.find(pg.password), std::string::npos);
        EXPECT_EQ(text.find(wrong_marker), std::string::npos);
    }
    first->quit();
    second->quit();
    for (const std::string& secret : {pg.password, wrong_marker}) {
        EXPECT_EQ(files_containing(workspace, secret), std::vector<fs::path> {});
        EXPECT_EQ(files_containing(dir.path() / "first", secret), std::vector<fs::path> {});
        EXPECT_EQ(files_containing(dir.path() / "second", secret), std::vector<fs::path> {});
    }
}

} // namespace
} // namespace db_client
