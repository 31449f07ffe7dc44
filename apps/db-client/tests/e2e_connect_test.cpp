// Connecting the real db-client program to one's own databases, driven through its automation socket
// the way a user drives the window: the new-connection dialog on PostgreSQL, MySQL and a SQLite file,
// a query on the new connection and its removal; the password prompt after a wrong password; and two
// processes on one workspace, where a connection added in one reaches the other without its password.
// A password typed in either process must show up in no file of the workspace, no state report and no
// accessibility tree.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <dbc_test/paths.h>
#include <dbc_test/socket_folder.h>
#include <vorn_ui/surface.h>
#include <vorn_ui/theme.h>

#include "app_process.h"
#include "base/uuid.h"
#include "e2e_helpers.h"
#include "engines/engine.h"
#include "screenshot_image.h"
#include "temp_dir.h"
#include "test_servers.h"

namespace db_client {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::distance;
using testing::distance_near;
using testing::find_node;
using testing::Image;
using testing::server_fields;

// One running program and its automation connection.
class Program {
public:
    Program(const fs::path& workspace, const fs::path& socket, const fs::path& output_dir)
    {
        fs::create_directories(output_dir);
        m_app = std::make_unique<testing::AppProcess>(testing::db_client_program(),
            std::vector<std::string> {"--empty", "--workspace", workspace.string(), "--automation",
                socket.string(), "--window-size", "1280x800"},
            testing::headless_environment(dbc_test::source_dir(), dbc_test::binary_dir()), output_dir);
        m_client = std::make_unique<testing::AutomationClient>(socket);
    }

    bool connected() const { return m_client->connected(); }
    std::string errors() const { return testing::read_file(m_app->stderr_path()); }

    json request(const json& message) { return m_client->request(message); }
    json state() { return request(json {{"cmd", "state"}})["state"]; }
    json tree() { return request(json {{"cmd", "tree"}})["tree"]; }

    testing::AutomationClient& client() { return *m_client; }

    // Performs a semantic action; true when the program reports it performed.
    bool act(const std::string& id, const std::string& kind = "default", std::optional<std::string> text = {})
    {
        return testing::act(*m_client, id, kind, text);
    }

    // Polls the state report until `ready` holds or 30 s pass; returns the last report.
    template <typename Predicate>
    json wait_for(Predicate ready)
    {
        return testing::wait_until([this] { return state(); }, ready);
    }

    // Polls the accessibility tree until `ready` holds or 30 s pass; returns the last tree.
    template <typename Predicate>
    json wait_for_tree(Predicate ready)
    {
        return testing::wait_until([this] { return tree(); }, ready);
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

// A node's bounds from the tree: x0, y0, x1, y1.
struct Box {
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;
    double mid_x() const { return (x0 + x1) / 2; }
    double mid_y() const { return (y0 + y1) / 2; }
};

Box bounds_of(const json& node)
{
    const json& b = node.at("bounds");
    return Box {b.at(0).get<double>(), b.at(1).get<double>(), b.at(2).get<double>(), b.at(3).get<double>()};
}

// The prompt as drawn after a refusal, checked where its accessibility nodes say its parts are: the
// card on the dimmed window, the server's text drawn in its place, the masked field ringed in the
// focus colour, and Connect filled with the accent next to a plain Cancel.
void check_refused_prompt(const Image& image, const json& tree)
{
    const vorn_ui::Theme theme = vorn_ui::Theme::default_theme();
    const json* prompt = find_node(tree, prompt_id);
    ASSERT_NE(prompt, nullptr);
    const Box card = bounds_of(*prompt);
    const json* field = find_node(tree, "db.modal.field:password");
    const json* cancel = find_node(tree, "db.modal.cancel");
    const json* connect = find_node(tree, "db.modal.connect");
    ASSERT_TRUE(field != nullptr && cancel != nullptr && connect != nullptr) << prompt->dump();
    EXPECT_EQ(field->value("focused", false), true) << "the field keeps the focus for another try";
    const Box box = bounds_of(*field);

    // The card: its ground inside, at both sides and under the buttons; darker scrim just outside.
    const vorn_ui::Color ground = vorn_ui::chrome::shell::panel_ground(theme);
    const double clear_y = box.y1 + 8;
    EXPECT_LE(distance(image.at(card.x0 + 6, clear_y), ground), 2) << "card ground at the left";
    EXPECT_LE(distance(image.at(card.x1 - 6, clear_y), ground), 2) << "card ground at the right";
    EXPECT_LE(distance(image.at(card.mid_x(), card.y1 - 4), ground), 2) << "card ground at the bottom";
    for (const auto& [x, y] : {std::pair {card.x0 - 6, clear_y}, std::pair {card.x1 + 6, clear_y},
             std::pair {card.mid_x(), card.y0 - 6}, std::pair {card.mid_x(), card.y1 + 6}}) {
        SCOPED_TRACE(::testing::Message() << "outside at " << x << ", " << y);
        const vorn_ui::Color outside = image.at(x, y);
        EXPECT_GT(distance(outside, ground), 3);
        EXPECT_LT(outside.r + outside.g + outside.b,
            theme.colors.window_ground.r + theme.colors.window_ground.g + theme.colors.window_ground.b);
    }

    // The server's text, drawn where its node is: some pixel of it stands out from the ground.
    const json* message = nullptr;
    for (const json& child : prompt->at("children")) {
        if (!child.contains("id")) {
            message = &child;
        }
    }
    ASSERT_NE(message, nullptr) << "the refusal is in the tree";
    const Box text = bounds_of(*message);
    int ink = 0;
    for (double y = text.y0 + 1; y < text.y1 - 1; y += 1) {
        for (double x = text.x0; x < std::min(text.x1, text.x0 + 200); x += 1) {
            ink = std::max(ink, distance(image.at(x, y), ground));
        }
    }
    EXPECT_GT(ink, 60) << "the refusal's text is drawn";
    EXPECT_LT(text.y1, box.y0 + 1) << "the refusal sits above the field";

    // The masked field: ringed in the focus colour on its four sides, its ground inside.
    for (const auto& [x, y] : {std::pair {box.mid_x(), box.y0}, std::pair {box.mid_x(), box.y1},
             std::pair {box.x0, box.mid_y()}, std::pair {box.x1, box.mid_y()}}) {
        SCOPED_TRACE(::testing::Message() << "field side at " << x << ", " << y);
        EXPECT_LE(distance_near(image, x, y, theme.colors.focus), 64);
    }
    EXPECT_LE(distance(image.at(box.x1 - 4, box.mid_y()), theme.colors.input_ground), 2) << "field ground";

    // Connect emphasised with the accent, Cancel not; Connect's label drawn inside.
    const Box go = bounds_of(*connect);
    const Box stop = bounds_of(*cancel);
    EXPECT_LE(distance(image.at(go.x0 + 4, go.mid_y()), theme.colors.accent), 2);
    EXPECT_LE(distance(image.at(go.x1 - 4, go.y0 + 5), theme.colors.accent), 2);
    EXPECT_GT(distance(image.at(stop.x0 + 4, stop.mid_y()), theme.colors.accent), 40);
    int label = 0;
    for (double x = go.x0 + 8; x < go.x1 - 8; x += 1) {
        label = std::max(label, distance(image.at(x, go.mid_y()), theme.colors.accent));
    }
    EXPECT_GT(label, 60) << "Connect's label";
}

// The dialog's fields for one engine, as a user types them.
struct EngineCase {
    const char* name;
    const char* engine_id;
    std::vector<std::pair<std::string, std::string>> fields;
    // A table the catalog must list once connected.
    std::string table;
};

// A table made on a server for one test, dropped again at its end, so that the catalog the program
// loads has something of this test's own to show.
class ServerTable {
public:
    ServerTable(const testing::ServerSettings& server, EngineKind engine)
        : m_record(server.record(engine))
        , m_name("e2e_connect_" + Uuid::generate_v4().to_string().substr(0, 8))
    {
        run(fmt::format("CREATE TABLE {} (id INTEGER PRIMARY KEY)", quote_identifier(engine, m_name)));
    }
    ~ServerTable() { run(fmt::format("DROP TABLE IF EXISTS {}", quote_identifier(m_record.engine, m_name))); }
    ServerTable(const ServerTable&) = delete;
    ServerTable& operator=(const ServerTable&) = delete;

    const std::string& name() const { return m_name; }

private:
    void run(const std::string& sql)
    {
        auto connection = open_connection(m_record);
        ASSERT_TRUE(connection.has_value()) << connection.error();
        const auto ran = (*connection)->run_statement(sql);
        ASSERT_TRUE(ran.has_value()) << ran.error();
    }

    ConnectionRecord m_record;
    std::string m_name;
};

class ConnectEndToEnd : public ::testing::Test {
protected:
    testing::TempDir dir;
    dbc_test::SocketFolder sockets;

    std::unique_ptr<Program> start(const fs::path& workspace, const std::string& name)
    {
        auto program
            = std::make_unique<Program>(workspace, sockets.socket(name + ".sock"), dir.path() / name);
        EXPECT_TRUE(program->connected()) << program->errors();
        return program;
    }

    // Opens the dialog, chooses the engine, fills every field and saves: the dialog closes.
    static void add_through_dialog(Program& program, const EngineCase& c)
    {
        ASSERT_NO_FATAL_FAILURE(
            testing::add_connection_through_dialog(program.client(), c.engine_id, c.fields));
        EXPECT_EQ(program.state().value("dialog_open", true), false);
    }
};

TEST_F(ConnectEndToEnd, EachEngineConnectsFromTheDialogRunsAQueryAndIsRemoved)
{
    std::vector<EngineCase> cases;
    std::vector<std::unique_ptr<ServerTable>> tables;
    if (const auto pg = testing::postgres_settings()) {
        tables.push_back(std::make_unique<ServerTable>(*pg, EngineKind::PostgreSQL));
        cases.push_back({"PostgreSQL", "postgres", server_fields("PG from the dialog", *pg, pg->password),
            tables.back()->name()});
    } else if (testing::servers_required()) {
        FAIL() << "PostgreSQL test server settings missing";
    }
    if (const auto my = testing::mysql_settings()) {
        tables.push_back(std::make_unique<ServerTable>(*my, EngineKind::MySQL));
        cases.push_back({"MySQL", "mysql", server_fields("MySQL from the dialog", *my, my->password),
            tables.back()->name()});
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
    cases.push_back(
        {"SQLite file", "sqlite", {{"name", "My file"}, {"file-path", sqlite_file}}, "own_things"});

    int run = 0;
    for (const EngineCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto program
            = start(dir.path() / ("workspace-" + std::to_string(run)), "engine-" + std::to_string(run));
        ++run;
        const std::string name = c.fields.front().second;
        add_through_dialog(*program, c);

        const json open = program->wait_for([&](const json& report) {
            return report.value("/active/name"_json_pointer, std::string()) == name
                && report.value("/active/open"_json_pointer, false);
        });
        ASSERT_EQ(open.value("/active/open"_json_pointer, false), true) << open.dump();
        EXPECT_EQ(open["mode"], "document");
        EXPECT_TRUE(catalog_has_table(open, c.table)) << open["catalog"].dump();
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
        const json refused
            = program->wait_for_tree([](const json& tree) { return !prompt_message(tree).empty(); });
        const json* prompt = find_node(refused, prompt_id);
        ASSERT_NE(prompt, nullptr) << program->state().dump();
        EXPECT_EQ(prompt->value("description", std::string()),
            "Password for " + c.server->user + "@" + c.server->host);
        EXPECT_NE(prompt_message(refused).find(c.server->user), std::string::npos) << prompt_message(refused);
        const json failed = program->state();
        EXPECT_EQ(failed.value("/active/open"_json_pointer, true), false);
        EXPECT_EQ(failed.value("/status/kind"_json_pointer, std::string()), "error");

        // As drawn: a screenshot of the whole window, checked where the tree puts each part.
        const fs::path shot = dir.path() / (std::string("refused-prompt-") + c.engine_id + ".png");
        const json taken = program->request(json {{"cmd", "screenshot"}, {"path", shot.string()}});
        ASSERT_EQ(taken.value("ok", false), true) << taken.dump();
        const Image image(shot);
        ASSERT_TRUE(image.ok());
        EXPECT_EQ(image.width(), 1280);
        EXPECT_EQ(image.height(), 800);
        check_refused_prompt(image, program->tree());

        // The right password through the prompt connects, and the prompt goes.
        ASSERT_TRUE(program->act("db.modal.field:password", "set-value", c.server->password));
        ASSERT_TRUE(program->act("db.modal.connect"));
        const json open = program->wait_for(
            [](const json& report) { return report.value("/active/open"_json_pointer, false); });
        ASSERT_EQ(open.value("/active/open"_json_pointer, false), true) << open.dump();
        EXPECT_EQ(open.value("/status/kind"_json_pointer, std::string()), "success");
        EXPECT_EQ(find_node(program->wait_for_tree(
                                [](const json& tree) { return find_node(tree, prompt_id) == nullptr; }),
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
    add_through_dialog(
        *first, EngineCase {"PostgreSQL", "postgres", server_fields(name, pg, pg.password), ""});
    const json first_open = first->wait_for(
        [](const json& report) { return report.value("/active/open"_json_pointer, false); });
    ASSERT_EQ(first_open.value("/active/open"_json_pointer, false), true) << first_open.dump();
    const std::string id = connection_id_named(first_open, name);
    ASSERT_FALSE(id.empty());

    // The second process lists the connection; its connect has no password and the prompt asks.
    const json listed
        = second->wait_for([&](const json& report) { return !connection_id_named(report, name).empty(); });
    ASSERT_EQ(connection_id_named(listed, name), id) << listed.dump();
    ASSERT_TRUE(second->act("db.connection:" + id));
    const json asked
        = second->wait_for_tree([](const json& tree) { return find_node(tree, prompt_id) != nullptr; });
    ASSERT_NE(find_node(asked, prompt_id), nullptr) << second->state().dump();
    EXPECT_EQ(prompt_message(asked), "") << "the server asked; nothing was refused yet";

    // A wrong password first: refused, the prompt stays with the server's text.
    ASSERT_TRUE(second->act("db.modal.field:password", "set-value", wrong_marker));
    const json typed = second->tree();
    ASSERT_TRUE(second->act("db.modal.connect"));
    const json refused
        = second->wait_for_tree([](const json& tree) { return !prompt_message(tree).empty(); });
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
