// Connecting the real db-client program to one's own databases, driven through its automation socket
// the way a user drives the window: the whole road of a query on PostgreSQL, MySQL and a SQLite file,
// from the new-connection dialog through browsing, running, confirming, cancelling, history, saved
// queries and CSV export to the connection's removal; the password prompt after a wrong password; and
// two processes on one workspace, where a connection added in one reaches the other without its
// password. A password typed in either process must show up in no file of the workspace, no state report
// and no accessibility tree.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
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
using testing::connection_id_named;
using testing::distance;
using testing::distance_near;
using testing::find_node;
using testing::Image;
using testing::server_fields;

using Program = testing::RunningProgram;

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

// A table made for one test, holding three rows, dropped again at its end: the catalog the program loads
// has something of this test's own to show, and its rows are known.
class FixtureTable {
public:
    explicit FixtureTable(ConnectionRecord record)
        : m_record(std::move(record))
        , m_name("e2e_road_" + Uuid::generate_v4().to_string().substr(0, 8))
    {
        const std::string table = quote_identifier(m_record.engine, m_name);
        run(fmt::format("CREATE TABLE {} (id INTEGER PRIMARY KEY, label VARCHAR(40))", table));
        run(fmt::format("INSERT INTO {} (id, label) VALUES (1, 'alpha'), (2, 'beta'), (3, 'gamma')", table));
    }
    ~FixtureTable()
    {
        run(fmt::format("DROP TABLE IF EXISTS {}", quote_identifier(m_record.engine, m_name)));
    }
    FixtureTable(const FixtureTable&) = delete;
    FixtureTable& operator=(const FixtureTable&) = delete;

    const std::string& name() const { return m_name; }
    // The table's name quoted for its engine.
    std::string quoted() const { return quote_identifier(m_record.engine, m_name); }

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

// One engine of the whole road: what the dialog is given, where the fixture table is made, the schema
// the catalog shows it under, and a statement that runs for minutes unless cancelled.
struct RoadCase {
    EngineCase dialog;
    ConnectionRecord fixture;
    std::string schema;
    std::string long_statement;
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

    // The road of one engine, from the dialog to the connection's removal; see the test below.
    void travel_road(const RoadCase& c, const FixtureTable& table, int run);
};

// A query result's rows as the report shows them (display texts).
json rows_of(const json& result)
{
    return result.is_object() ? result.value("rows", json::array()) : json::array();
}

// Whether a report's catalog shows this schema open in the tree.
bool schema_open(const json& report, const std::string& schema)
{
    for (const json& entry : report.value("catalog", json::array())) {
        if (entry.value("name", std::string()) == schema) {
            return entry.value("open", false);
        }
    }
    return false;
}

// The node with this id in a tree, or an empty object (that has no label, role or state) when it is not
// there, so a check on it fails with the tree in its message.
json node_in(const json& tree, const std::string& id)
{
    const json* node = find_node(tree, id);
    return node != nullptr ? *node : json::object();
}

// Every cell text of the structure view's sections.
std::vector<std::string> structure_cells(const json& report)
{
    std::vector<std::string> cells;
    if (!report["structure"].is_object()) {
        return cells;
    }
    for (const json& section : report["structure"].value("sections", json::array())) {
        for (const json& row : section.value("rows", json::array())) {
            for (const json& cell : row) {
                cells.push_back(cell.get<std::string>());
            }
        }
    }
    return cells;
}

void ConnectEndToEnd::travel_road(const RoadCase& c, const FixtureTable& table, int run)
{
    const auto began = std::chrono::steady_clock::now();
    auto last = began;
    // Prints how long the step just done took, for the record of the road's times.
    const auto lap = [&](const char* step) {
        const auto now = std::chrono::steady_clock::now();
        std::printf(
            "%s: %s took %.2f s\n", c.dialog.name, step, std::chrono::duration<double>(now - last).count());
        last = now;
    };
    auto program
        = start(dir.path() / ("road-workspace-" + std::to_string(run)), "road-" + std::to_string(run));
    ASSERT_TRUE(program->connected());
    const std::string name = c.dialog.fields.front().second;
    // The server engines' client libraries are loaded by the first connection of their kind, not at
    // start.
    const std::string engine = c.dialog.engine_id;
    EXPECT_FALSE(program->maps_file("libpq.so")) << "libpq loaded at start";
    EXPECT_FALSE(program->maps_file("libmariadb.so")) << "MariaDB Connector/C loaded at start";
    EXPECT_FALSE(program->maps_file("libSDL2")) << "SDL loaded for a window without a display";

    // The connection, added through the dialog's ids, connects at once.
    add_through_dialog(*program, c.dialog);
    const json open = program->wait_for([&](const json& report) {
        return report.value("/active/name"_json_pointer, std::string()) == name
            && report.value("/active/open"_json_pointer, false);
    });
    ASSERT_EQ(open.value("/active/open"_json_pointer, false), true) << open.dump() << program->errors();
    EXPECT_EQ(program->maps_file("libpq.so"), engine == "postgres");
    EXPECT_EQ(program->maps_file("libmariadb.so"), engine == "mysql");
    EXPECT_EQ(open["mode"], "document");
    EXPECT_TRUE(catalog_has_table(open, table.name())) << open["catalog"].dump();
    const std::string id = connection_id_named(open, name);
    ASSERT_FALSE(id.empty()) << open.dump();
    {
        // In the accessibility tree: the dialog gone, the connection's row selected with its remove
        // button, and the status saying what the connect did.
        const json tree = program->tree();
        EXPECT_EQ(find_node(tree, prompt_id), nullptr) << "no prompt for a connect that worked";
        EXPECT_EQ(find_node(tree, "db.modal.save"), nullptr) << "the dialog closed";
        const json row = node_in(tree, "db.connection:" + id);
        EXPECT_EQ(row.value("label", std::string()), name) << tree.dump();
        EXPECT_EQ(row.value("role", std::string()), "list-item");
        EXPECT_EQ(row.value("selected", false), true) << "the active connection's row is selected";
        EXPECT_EQ(
            node_in(tree, "db.connection.remove:" + id).value("label", std::string()), "Remove " + name);
        EXPECT_EQ(node_in(tree, "db.status").value("label", std::string()), program->state()["status_line"]);
    }

    lap("start, add through the dialog and connect");

    // The schema's node in the tree opens and closes by its id; a schema that is not there does nothing.
    {
        SCOPED_TRACE("expand the tree");
        EXPECT_FALSE(program->act("db.schema:no_such_schema_here"));
        const bool was_open = schema_open(open, c.schema);
        ASSERT_TRUE(program->act("db.schema:" + c.schema));
        EXPECT_EQ(schema_open(program->state(), c.schema), !was_open) << program->state()["catalog"].dump();
        if (was_open) {
            ASSERT_TRUE(program->act("db.schema:" + c.schema));
        }
        EXPECT_TRUE(schema_open(program->state(), c.schema));
        const json tree = program->tree();
        EXPECT_EQ(node_in(tree, "db.schema:" + c.schema).value("expanded", false), true) << tree.dump();
    }

    lap("expand the tree");

    // The table by its id: the Data tab shows its rows, the Structure tab its columns.
    std::string table_id = "db.table:" + c.schema;
    table_id.push_back('\0');
    table_id += table.name();
    {
        SCOPED_TRACE("open the table");
        const json before = node_in(program->tree(), table_id);
        EXPECT_EQ(before.value("label", std::string()), table.name()) << "the open schema shows its tables";
        EXPECT_EQ(before.value("description", std::string()), "Table");
        EXPECT_EQ(before.value("selected", false), false);
        ASSERT_TRUE(program->act(table_id));
        ASSERT_TRUE(program->act("db.tab:data"));
        const json data = program->wait_for([](const json& report) {
            return report["tab"] == "data" && rows_of(report["table_rows"]).size() == 3;
        });
        EXPECT_EQ(data["selected_table"], (json {{"schema", c.schema}, {"table", table.name()}}));
        ASSERT_TRUE(data["table_rows"].is_object()) << data.dump();
        EXPECT_EQ(data["table_rows"]["columns"], json({"id", "label"}));
        std::vector<json> rows = rows_of(data["table_rows"]).get<std::vector<json>>();
        std::sort(rows.begin(), rows.end());
        EXPECT_EQ(json(rows),
            json::array(
                {json::array({"1", "alpha"}), json::array({"2", "beta"}), json::array({"3", "gamma"})}))
            << data["table_rows"].dump();
        const json shown = program->tree();
        EXPECT_EQ(node_in(shown, table_id).value("selected", false), true) << "the opened table is selected";
        EXPECT_EQ(node_in(shown, "db.tab:data").value("selected", false), true);
        EXPECT_EQ(node_in(shown, "db.tab:query").value("selected", false), false);
        EXPECT_EQ(node_in(shown, "db.tab-panel").value("label", std::string()), "Data");

        ASSERT_TRUE(program->act("db.tab:structure"));
        const json structure = program->state();
        EXPECT_EQ(structure["tab"], "structure");
        const std::vector<std::string> cells = structure_cells(structure);
        for (const char* column : {"id", "label"}) {
            EXPECT_NE(std::find(cells.begin(), cells.end(), column), cells.end())
                << column << " in " << structure["structure"].dump();
        }
        const json tree = program->tree();
        EXPECT_EQ(node_in(tree, "db.tab:structure").value("selected", false), true);
        EXPECT_EQ(node_in(tree, "db.tab-panel").value("label", std::string()), "Structure");
        ASSERT_TRUE(program->act("db.tab:query"));
    }

    lap("open the table, read Data and Structure");

    // SQL typed into the editor, run by the shortcut and by the Run button's id.
    const std::string labels = fmt::format("SELECT label FROM {} ORDER BY id", table.quoted());
    {
        SCOPED_TRACE("run SQL from the editor");
        ASSERT_TRUE(program->act("db.editor.sql", "set-value", "SELECT 41 + 1 AS answer"));
        ASSERT_TRUE(program->command_key("Enter"));
        const json answered = program->wait_for([](const json& report) {
            return report["query_result"].is_object() && !report["query_running"];
        });
        EXPECT_EQ(answered["query_result"]["columns"], json({"answer"})) << answered.dump();
        EXPECT_EQ(rows_of(answered["query_result"]), json({{"42"}}));

        ASSERT_TRUE(program->act("db.editor.sql", "set-value", labels));
        EXPECT_EQ(program->state()["editor_sql"], labels) << "the shared text holds what was typed";
        ASSERT_TRUE(program->act("db.query.run"));
        const json listed = program->wait_for(
            [](const json& report) { return report["query_result"]["columns"] == json({"label"}); });
        EXPECT_EQ(rows_of(listed["query_result"]), json({{"alpha"}, {"beta"}, {"gamma"}})) << listed.dump();
        EXPECT_EQ(listed["pending_confirmation"], nullptr);
        const json tree = program->tree();
        EXPECT_EQ(node_in(tree, "db.query-results").value("role", std::string()), "grid") << tree.dump();
        EXPECT_EQ(node_in(tree, "db.status").value("label", std::string()), listed["status_line"]);
    }

    lap("run typed SQL twice");

    // A destructive statement waits for confirmation; Control+Enter confirms it.
    const std::string remove_gamma = fmt::format("DELETE FROM {} WHERE id = 3", table.quoted());
    {
        SCOPED_TRACE("confirm a destructive statement");
        const std::size_t history_before = program->state()["history"].size();
        ASSERT_TRUE(program->act("db.editor.sql", "set-value", remove_gamma));
        ASSERT_TRUE(program->act("db.query.run"));
        const json asked = program->state();
        EXPECT_EQ(asked["pending_confirmation"], remove_gamma);
        EXPECT_EQ(asked["query_running"], false) << "nothing runs before the confirmation";
        EXPECT_EQ(asked["history"].size(), history_before);

        ASSERT_TRUE(program->command_key("Enter"));
        const json deleted = program->wait_for([&](const json& report) {
            return report["pending_confirmation"].is_null() && !report["query_running"]
                && report["history"].size() == history_before + 1;
        });
        EXPECT_EQ(deleted["pending_confirmation"], nullptr);
        ASSERT_EQ(deleted["history"].size(), history_before + 1) << deleted.dump();
        EXPECT_EQ(deleted["history"].back()["sql"], remove_gamma);
        EXPECT_EQ(deleted["query_result"]["rows_affected"], 1) << deleted["query_result"].dump();
        EXPECT_EQ(deleted["status"]["kind"], "success") << deleted["status"].dump();
    }

    lap("confirm a destructive statement");

    // A statement of minutes, run through the Run SQL action and cancelled while it runs.
    {
        SCOPED_TRACE("cancel a long statement");
        const json before = program->state();
        const json started
            = testing::start_invocation(program->client(), "database", "query", c.long_statement);
        ASSERT_EQ(started.value("ok", false), true) << started.dump();
        const json running
            = program->wait_for([](const json& report) { return report["query_running"] == true; });
        ASSERT_EQ(running["query_running"], true) << running.dump();
        // The statement may still be on its way to the worker: a cancel that finds nothing running yet is
        // refused and leaves the invocation running, so it is asked again.
        const auto asked = std::chrono::steady_clock::now();
        const json cancelled = testing::wait_until(
            [&] {
                return program->request(json {{"cmd", "cancel"}, {"invocation", started["invocation"]}});
            },
            [](const json& reply) { return reply.value("state", std::string()) != "running"; },
            std::chrono::milliseconds(50), 30.0);
        EXPECT_EQ(cancelled.value("state", std::string()), "cancelled") << cancelled.dump();
        EXPECT_EQ(cancelled.value("message", std::string()), "Cancellation requested for this query");
        const json stopped
            = program->wait_for([](const json& report) { return report["query_running"] == false; });
        ASSERT_EQ(stopped["query_running"], false) << "the statement still runs";
        std::printf("%s: the cancelled statement stopped %.2f s after the cancel\n", c.dialog.name,
            std::chrono::duration<double>(std::chrono::steady_clock::now() - asked).count());
        // A cancelled statement leaves no result and no history entry; the status clears.
        EXPECT_EQ(stopped["status"]["kind"], "none") << stopped["status"].dump();
        EXPECT_EQ(stopped["query_result"], before["query_result"]);
        EXPECT_EQ(stopped["history"], before["history"]);
        EXPECT_EQ(stopped.value("/active/open"_json_pointer, false), true) << "the connection stays open";
    }

    lap("run and cancel a long statement");

    // The label query again from the history: the deleted row is gone.
    {
        SCOPED_TRACE("re-run a history entry");
        const json before = program->state();
        std::optional<std::uint64_t> generation;
        for (const json& entry : before["history"]) {
            if (entry["sql"] == labels) {
                generation = entry["generation"].get<std::uint64_t>();
            }
        }
        ASSERT_TRUE(generation.has_value()) << before["history"].dump();
        EXPECT_TRUE(program->next_frames());
        const json outcome = testing::finish_invocation(program->client(),
            testing::start_invocation(
                program->client(), fmt::format("query-history-entry/{}/{}", id, *generation), "run"));
        EXPECT_EQ(outcome.value("state", std::string()), "success") << outcome.dump();
        const json after = program->state();
        EXPECT_EQ(rows_of(after["query_result"]), json({{"alpha"}, {"beta"}}))
            << after["query_result"].dump();
        EXPECT_EQ(after["history"].size(), before["history"].size() + 1);
    }

    lap("re-run a history entry");

    // The editor's query saved under a name, then run from the saved list.
    const std::string both = fmt::format("SELECT id, label FROM {} ORDER BY id", table.quoted());
    const std::string saved_name = std::string("Road query on ") + c.dialog.name;
    {
        SCOPED_TRACE("save the query and run it");
        ASSERT_TRUE(program->act("db.editor.sql", "set-value", both));
        const json saved = testing::finish_invocation(program->client(),
            testing::start_invocation(program->client(), "database", "save_query", saved_name));
        EXPECT_EQ(saved.value("state", std::string()), "success") << saved.dump();
        const json listed = program->wait_for(
            [&](const json& report) { return !testing::saved_query_id_named(report, saved_name).empty(); });
        const std::string saved_id = testing::saved_query_id_named(listed, saved_name);
        ASSERT_FALSE(saved_id.empty()) << listed.dump();
        EXPECT_EQ(listed["saved_queries"].size(), 1U);
        EXPECT_EQ(listed["saved_queries"][0]["sql"], both);
        EXPECT_TRUE(program->next_frames());

        // Something else in the editor and the result first, so the saved query's own result shows.
        ASSERT_TRUE(program->act("db.editor.sql", "set-value", "SELECT 1 AS one"));
        ASSERT_TRUE(program->act("db.query.run"));
        ASSERT_EQ(program->wait_for([](const json& r) {
            return r["query_result"]["columns"] == json({"one"});
        })["query_result"]["columns"],
            json({"one"}));
        const json ran = testing::finish_invocation(program->client(),
            testing::start_invocation(program->client(), "saved-query:" + saved_id, "run"));
        EXPECT_EQ(ran.value("state", std::string()), "success") << ran.dump();
        const json after = program->state();
        EXPECT_EQ(after["query_result"]["columns"], json({"id", "label"})) << after["query_result"].dump();
        EXPECT_EQ(rows_of(after["query_result"]),
            json::array({json::array({"1", "alpha"}), json::array({"2", "beta"})}));
        EXPECT_EQ(after["editor_sql"], "SELECT 1 AS one") << "running a saved query leaves the editor alone";
    }

    lap("save a query and run it");

    // The result exported to CSV through the answered save dialog.
    {
        SCOPED_TRACE("export to CSV");
        EXPECT_TRUE(program->next_frames());
        const std::uint64_t generation = program->state()["result_generation"].get<std::uint64_t>();
        const json started = testing::start_invocation(
            program->client(), fmt::format("query-result/{}/{}", id, generation), "export_csv");
        ASSERT_EQ(started.value("ok", false), true) << started.dump();
        const json dialogs = testing::wait_until(
            [&] {
                return program->request(json {{"cmd", "dialogs"}});
            },
            [](const json& reply) { return !reply.value("dialogs", json::array()).empty(); });
        ASSERT_EQ(dialogs.value("dialogs", json::array()).size(), 1U) << dialogs.dump();
        EXPECT_EQ(dialogs["dialogs"][0]["title"], "Export query results");
        const fs::path target = dir.path() / fmt::format("road-{}.csv", run);
        ASSERT_EQ(program->request(json {{"cmd", "answer-dialog"}, {"path", target.string()}})["ok"], true);
        const json outcome = testing::finish_invocation(program->client(), started);
        EXPECT_EQ(outcome.value("state", std::string()), "success") << outcome.dump();
        EXPECT_EQ(testing::read_file(target), "\"id\",\"label\"\n\"1\",\"alpha\"\n\"2\",\"beta\"\n");
    }

    lap("export to CSV");

    // Removed by its remove action: gone from the list and no longer open.
    {
        SCOPED_TRACE("remove the connection");
        ASSERT_TRUE(program->act("db.connection.remove:" + id));
        const json removed = program->wait_for([](const json& report) {
            return report["connections"].empty() && report["query_running"] == false;
        });
        EXPECT_TRUE(removed["connections"].empty()) << removed.dump();
        EXPECT_TRUE(removed["active"].is_null()) << removed.dump();
        EXPECT_FALSE(program->act("db.connection:" + id)) << "a removed connection cannot be connected";
        // With no connection left the window shows its empty state: the root adds no node of its own.
        const json tree = program->tree();
        EXPECT_FALSE(testing::tree_has(tree, "db.connection:" + id));
        EXPECT_FALSE(testing::tree_has(tree, "db.sidebar")) << tree.dump();
        EXPECT_FALSE(testing::tree_has(tree, "db.query.run"));
    }
    lap("remove the connection");
    program->quit();
    std::printf("%s: the whole road took %.2f s\n", c.dialog.name,
        std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
}

// The whole road of a query on each engine, one program per engine on a workspace of its own: the
// connection added through the dialog connects; the schema opens in the tree; the table opened by its id
// shows its rows in the Data tab and its columns in the Structure tab; SQL typed into the editor runs by
// the shortcut and by the Run button; a DELETE waits for its confirmation, which Control+Enter gives;
// a statement of minutes is cancelled; the history runs an earlier query again; the editor's query is
// saved and run from the saved list; the result goes to a CSV file through an answered save dialog; the
// connection is removed.
TEST_F(ConnectEndToEnd, EachEngineTravelsTheWholeRoadFromTheDialogToRemoval)
{
    std::vector<RoadCase> cases;
    if (const auto pg = testing::postgres_settings()) {
        cases.push_back(
            {{"PostgreSQL", "postgres", server_fields("PG from the dialog", *pg, pg->password), ""},
                pg->record(EngineKind::PostgreSQL), "public", "SELECT pg_sleep(600)"});
    } else if (testing::servers_required()) {
        FAIL() << "PostgreSQL test server settings missing";
    }
    if (const auto my = testing::mysql_settings()) {
        cases.push_back({{"MySQL", "mysql", server_fields("MySQL from the dialog", *my, my->password), ""},
            my->record(EngineKind::MySQL), my->database, "SELECT SLEEP(600)"});
    } else if (testing::servers_required()) {
        FAIL() << "MySQL test server settings missing";
    }
    ConnectionRecord file;
    file.engine = EngineKind::SQLite;
    file.file_path = dir.file("own.sqlite");
    cases.push_back(
        {{"SQLite file", "sqlite", {{"name", "My file"}, {"file-path", file.file_path}}, ""}, file, "main",
            "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1000000000) "
            "SELECT COUNT(*) FROM c"});

    int run = 0;
    for (const RoadCase& c : cases) {
        SCOPED_TRACE(c.dialog.name);
        const FixtureTable table(c.fixture);
        travel_road(c, table, run++);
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
