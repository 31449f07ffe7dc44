// The real db-client program browsing tables: a table opened through its "db.table:" action shows its
// rows on the Data tab and its definition on the Structure tab, and a table of 250 rows is read page by
// page. On the built-in sample database (with a screenshot of the Structure tab probed region by
// region) and on the PostgreSQL and MySQL test servers, in objects each test creates under a name of
// its own and drops afterwards, since others share the servers.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <dbc_test/paths.h>
#include <dbc_test/pinned_fonts.h>
#include <dbc_test/socket_folder.h>
#include <vorn_ui/text.h>
#include <vorn_ui/theme.h>

#include "app_process.h"
#include "e2e_helpers.h"
#include "engines/engine.h"
#include "screenshot_image.h"
#include "temp_dir.h"
#include "test_servers.h"
#include "views/workspace_view.h"
#include "widgets/structure_panel.h"
#include "widgets/type_badge.h"

namespace db_client {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using testing::composite;
using testing::distance;
using testing::Image;
using vorn_ui::Color;

// Drives the db-client program through its automation socket. Each test starts the program, opens
// a table by its "db.table:" action, and reads the JSON state report to check the Data tab's page
// of rows and the Structure tab's sections. ServerScript is a separate connection from the test
// process that creates the test's objects on a server, and DropAtEnd holds the drop statements so
// they run when it leaves scope. BrowseEndToEnd owns the temporary folder, the socket, the program
// and its client. start must run before any request, and TearDown asks the program to quit and
// expects exit status 0. Checks follow act, then settle, then state, because a report taken before
// settle may not yet show the action's result.
const std::string dash = "\u2014";

// The suffix is the first eight characters of a random version-4 UUID's text, so "browse" gives
// "browse_" plus eight characters. Runs sharing a server therefore pick names that are unlikely to
// clash.
std::string unique_name(std::string_view prefix)
{
    return fmt::format("{}_{}", prefix, Uuid::generate_v4().to_string().substr(0, 8));
}

// The id of a table's action: "db.table:", the schema, NUL, the table.
std::string table_id(const std::string& schema, const std::string& table)
{
    // A one-character std::string is needed because a "\0" literal would end as an empty C string
    // and add nothing. For example, schema "main" and table "tracks" give 9 + 4 + 1 + 6 = 20
    // characters.
    return "db.table:" + schema + std::string(1, '\0') + table;
}

// A connection of the test process to a test server, for creating and dropping the test's objects.
class ServerScript {
public:
    // On failure this records a non-fatal gtest failure and leaves m_connection null, so ok() is
    // false and every later run() does nothing; the tests assert ok() right after construction.
    explicit ServerScript(const ConnectionRecord& record)
    {
        auto opened = open_connection(record);
        if (!opened) {
            ADD_FAILURE() << "cannot reach the test server: " << opened.error();
            return;
        }
        m_connection = std::move(*opened);
    }

    bool ok() const { return m_connection != nullptr; }

    // A failing statement is reported together with its SQL text but does not stop the test, so
    // later statements, including the drops at the end, still run.
    void run(const std::string& sql)
    {
        if (!m_connection) {
            return;
        }
        if (auto result = m_connection->run_statement(sql); !result) {
            ADD_FAILURE() << sql << " failed: " << result.error();
        }
    }

private:
    std::unique_ptr<LiveConnection> m_connection;
};

// Runs its statements when it goes, so the test's objects are dropped even when a check stops the test.
class DropAtEnd {
public:
    // Holds a reference, so the ServerScript must outlive this object; in the tests the script is
    // declared first and is therefore destroyed after it.
    DropAtEnd(ServerScript& script, std::vector<std::string> statements)
        : m_script(script)
        , m_statements(std::move(statements))
    { }
    // Copying is deleted so that two copies can never run the same drop statements twice.
    DropAtEnd(const DropAtEnd&) = delete;
    DropAtEnd& operator=(const DropAtEnd&) = delete;
    // Statements run in the order given; the MySQL test relies on this to drop the view before the
    // tables it reads.
    ~DropAtEnd()
    {
        for (const std::string& sql : m_statements) {
            m_script.run(sql);
        }
    }

private:
    ServerScript& m_script;
    std::vector<std::string> m_statements;
};

// Members initialise in declaration order: socket needs sockets already built, and workspace needs
// dir. app and client stay null until start() runs, which TearDown checks for.
class BrowseEndToEnd : public ::testing::Test {
protected:
    testing::TempDir dir;
    dbc_test::SocketFolder sockets;
    fs::path socket = sockets.socket("automation.sock");
    // The workspace lies inside the temporary folder, so everything the program saves is removed
    // along with it.
    fs::path workspace = dir.path() / "workspace";
    std::unique_ptr<testing::AppProcess> app;
    std::unique_ptr<testing::AutomationClient> client;

    // Extra arguments go after the workspace and automation flags. If the client cannot connect,
    // the program's stderr is attached to the failure.
    void start(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args {"--workspace", workspace.string(), "--automation", socket.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        app = std::make_unique<testing::AppProcess>(testing::db_client_program(), args,
            testing::headless_environment(dbc_test::source_dir(), dbc_test::binary_dir()), dir.path());
        client = std::make_unique<testing::AutomationClient>(socket);
        ASSERT_TRUE(client->connected()) << testing::read_file(app->stderr_path());
    }

    // Quit is sent only when a client connected, so a test that failed to start sends nothing
    // here.
    void TearDown() override
    {
        if (client && client->connected()) {
            client->request(json {{"cmd", "quit"}});
            EXPECT_EQ(app->wait(20.0), std::optional<int>(0)) << testing::read_file(app->stderr_path());
        }
    }

    // Returns just the reply's "state" member; it is null when that member is absent.
    json state() { return client->request(json {{"cmd", "state"}})["state"]; }

    // The fatal assertion only ends settle() itself; the calling helper carries on and reads
    // whatever state follows.
    void settle() { ASSERT_EQ(client->request(json {{"cmd", "settle"}, {"timeout_ms", 30000}})["ok"], true); }

    // Polls the state report until `ready` holds or 30 s pass; returns the last report.
    template <typename Predicate>
    json wait_for(Predicate ready)
    {
        // Polls every 10 ms, taking a fresh state report on each try.
        return testing::wait_until([this] { return state(); }, ready, 10ms);
    }

    // Returns what testing::act reports for the action; the tests compare it with whether the
    // action should have been performed, for example false for next-page on the last page.
    bool act(const std::string& id, const std::string& kind = "default", std::optional<std::string> text = {})
    {
        return testing::act(*client, id, kind, text);
    }

    // Opens a table through its action and waits until its first page is on show.
    json open_table(const std::string& schema, const std::string& table)
    {
        // Selecting the Data tab explicitly means a table opened while the Structure tab is
        // showing still lands on its rows.
        EXPECT_TRUE(act(table_id(schema, table))) << schema << "." << table;
        EXPECT_TRUE(act("db.tab:data"));
        settle();
        const json report = state();
        // These checks use EXPECT, so a wrong table or hidden page is reported but the report is
        // still returned to the caller.
        EXPECT_EQ(report["selected_table"], (json {{"schema", schema}, {"table", table}})) << report.dump();
        EXPECT_EQ(report["data_page"]["shown"], true) << report["data_page"].dump();
        return report;
    }

    // Enters a connection through the connection dialog, as a user adds one, and waits until it is open;
    // its password stays in the program's memory.
    void add_connection_through_the_dialog(
        const std::string& engine, const testing::ServerSettings& server, const std::string& name)
    {
        start();
        ASSERT_TRUE(testing::demonstration_ready(wait_for(testing::demonstration_ready)));
        ASSERT_NO_FATAL_FAILURE(testing::add_connection_through_dialog(
            *client, engine, testing::server_fields(name, server, server.password)));
        // Both the name and the open flag must hold, so another connection that opens first does
        // not count. value() with a default keeps the predicate false while the path is absent.
        const json open = wait_for([&name](const json& report) {
            return report.value("/active/name"_json_pointer, std::string()) == name
                && report.value("/active/open"_json_pointer, false);
        });
        // The wait can end at its deadline with the condition still false, so the last report is
        // asserted here and dumped on failure.
        ASSERT_EQ(open.value("/active/open"_json_pointer, false), true) << open.dump();
    }

    // The structure report's section labels and the rows of one section.
    static std::vector<std::string> section_labels(const json& report)
    {
        std::vector<std::string> labels;
        for (const json& section : report["structure"]["sections"]) {
            labels.push_back(section["label"]);
        }
        return labels;
    }
    // Returns null when no section has the label. Iterating a null json yields nothing and its
    // size is 0, so callers fail cleanly rather than crash.
    static json section_rows(const json& report, const std::string& label)
    {
        for (const json& section : report["structure"]["sections"]) {
            if (section["label"] == label) {
                return section["rows"];
            }
        }
        return nullptr;
    }

    // Reads a table of the numbers 1 … 250 page by page: 1–100, 101–200, 201–250 (no next page), back
    // to 101–200; a page request that a table switch overtakes is dropped.
    void read_pages(const std::string& schema, const std::string& table, const std::string& other_table)
    {
        json report = open_table(schema, table);
        // performed is the expected return of act. offset is the expected rows_offset, first and
        // last are the first-column texts of the page's first and last rows, and rows is the
        // page's row count.
        struct Step {
            const char* name;
            const char* action;
            bool performed;
            std::uint64_t offset;
            std::string first;
            std::string last;
            std::size_t rows;
            bool has_next;
            bool has_previous;
        };
        // Traced with the 100-row pages these values imply, 250 rows give offsets 0, 100 and 200.
        // At offset 200 only 50 rows remain, so has_next turns false, and a further next-page
        // returns false and leaves the page at 200.
        const Step steps[] = {
            {"first page", nullptr, false, 0, "1", "100", 100, true, false},
            {"second page", "db.data.next-page", true, 100, "101", "200", 100, true, true},
            {"third page, short", "db.data.next-page", true, 200, "201", "250", 50, false, true},
            {"nothing after the short page", "db.data.next-page", false, 200, "201", "250", 50, false, true},
            {"back to the second page", "db.data.previous-page", true, 100, "101", "200", 100, true, true},
        };
        for (const Step& s : steps) {
            SCOPED_TRACE(s.name);
            // The first step has no action; it checks the page that open_table already put on
            // show.
            if (s.action != nullptr) {
                EXPECT_EQ(act(s.action), s.performed);
                settle();
            }
            report = state();
            EXPECT_EQ(report["rows_offset"], s.offset);
            const json& rows = report["table_rows"]["rows"];
            // A fatal assertion here keeps front() and back() from running on an empty array; it
            // ends read_pages at that step.
            ASSERT_EQ(rows.size(), s.rows) << report["data_page"].dump();
            EXPECT_EQ(rows.front()[0], s.first);
            EXPECT_EQ(rows.back()[0], s.last);
            EXPECT_EQ(report["data_page"]["has_next"], s.has_next);
            EXPECT_EQ(report["data_page"]["has_previous"], s.has_previous);
            // The caption must contain the range joined by an en dash, for example "rows 201–250"
            // on the third step.
            EXPECT_NE(report["data_page"]["caption"].get<std::string>().find(
                          fmt::format("rows {}\u2013{}", s.first, s.last)),
                std::string::npos)
                << report["data_page"].dump();
        }
        // Sent after the steps, while the second page (offset 100) is showing.
        EXPECT_FALSE(act("db.data.next-page", "focus")) << "only the default kind";

        // Another table opened while the next page is on its way: that page is dropped.
        ASSERT_TRUE(act("db.data.next-page"));
        ASSERT_TRUE(act(table_id(schema, other_table)));
        settle();
        report = state();
        EXPECT_EQ(report["selected_table"]["table"], other_table);
        // Offset 0 shows the other table started at its first page instead of taking the overtaken
        // request's offset of 200.
        EXPECT_EQ(report["rows_offset"], 0);
        EXPECT_EQ(report["data_page"]["shown"], true);
        EXPECT_NE(report["data_page"]["caption"].get<std::string>().find(other_table), std::string::npos)
            << report["data_page"].dump();
        // The numbers table has the single column "n", so ["n"] here would mean the dropped page
        // was shown anyway.
        EXPECT_NE(report["table_rows"]["columns"], json({"n"})) << "the numbers page did not arrive late";
    }

    // The Structure tab of the test objects common to both servers.
    void check_structure(const std::string& schema, const std::string& prefix)
    {
        // The prefix is empty on PostgreSQL, where the unique schema keeps the names apart, and is
        // the unique name plus "_" on MySQL.
        const std::string parents = prefix + "parents";
        const std::string children = prefix + "children";
        const std::string regions = prefix + "regions";

        json report = open_table(schema, parents);
        ASSERT_TRUE(act("db.tab:structure"));
        settle();
        report = state();
        EXPECT_EQ(report["tab"], "structure");
        // The title is the table name, three spaces, then counts in parentheses: parents has 3
        // columns and the 2 inserted rows.
        EXPECT_EQ(report["structure"]["title"], parents + "   (3 columns, 2 rows)");
        EXPECT_EQ(section_labels(report), (std::vector<std::string> {"COLUMNS", "KEYS", "INDEXES"}));
        // The key is declared (code, region); its rows follow the columns: region, then code.
        EXPECT_EQ(section_rows(report, "KEYS"),
            json::parse(R"([["PRIMARY KEY","region","—"],["PRIMARY KEY","code","—"]])"));
        // Each column row holds the name, type, nullability, key marker and default, in that
        // order.
        const json columns = section_rows(report, "COLUMNS");
        ASSERT_EQ(columns.size(), 3U);
        EXPECT_EQ(columns[0][0], "region");
        EXPECT_EQ(columns[0][2], "NOT NULL");
        EXPECT_EQ(columns[0][3], "PK");
        EXPECT_EQ(columns[2][0], "label");
        EXPECT_EQ(columns[2][2], "nullable");
        EXPECT_EQ(columns[2][3], "");
        EXPECT_NE(columns[2][4].get<std::string>().find("none"), std::string::npos) << columns.dump();
        EXPECT_EQ(columns[1][4], dash) << "no default";

        EXPECT_TRUE(act(table_id(schema, children)));
        settle();
        report = state();
        const json keys = section_rows(report, "KEYS");
        ASSERT_EQ(keys.size(), 2U) << keys.dump();
        EXPECT_EQ(keys[0], json({"PRIMARY KEY", "id", dash}));
        // The third cell joins the referenced table and column with a dot, so an empty prefix
        // gives "regions.code".
        EXPECT_EQ(keys[1], json({"FOREIGN KEY", "region_code", regions + ".code"}));
        bool unique_label = false;
        // Other index rows may be listed as well, so the check only asks that some row has UNIQUE
        // in cell 1 and label in cell 2.
        for (const json& row : section_rows(report, "INDEXES")) {
            unique_label = unique_label || (row[1] == "UNIQUE" && row[2] == "label");
        }
        EXPECT_TRUE(unique_label) << section_rows(report, "INDEXES").dump();

        // No tab action follows, so the report is expected to stay on the Structure tab chosen
        // above.
        EXPECT_TRUE(act(table_id(schema, prefix + "child_view")));
        settle();
        report = state();
        EXPECT_EQ(report["structure"]["title"], prefix + "child_view   (2 columns)")
            << "a view has no row count";
        EXPECT_EQ(section_labels(report), (std::vector<std::string> {"COLUMNS"}));
    }
};

TEST_F(BrowseEndToEnd, SampleTableShowsItsRowsAndItsStructure)
{
    // A default start, without --empty, opens the built-in sample, which demonstration_ready waits
    // for.
    start();
    ASSERT_TRUE(testing::demonstration_ready(wait_for(testing::demonstration_ready)));
    json report = open_table("main", "tracks");
    EXPECT_EQ(report["table_rows"]["columns"][0], "track_id");
    EXPECT_GE(report["table_rows"]["rows"].size(), 10U);
    EXPECT_EQ(report["data_page"]["has_previous"], false);
    EXPECT_EQ(report["data_page"]["has_next"], false) << "the sample's tracks fit on one page";
    // With a single page, next-page must report that it was not performed.
    EXPECT_FALSE(act("db.data.next-page"));

    ASSERT_TRUE(act("db.tab:structure"));
    settle();
    report = state();
    const json& structure = report["structure"];
    // Only the prefix up to the column count is matched; the row count after the comma is not
    // fixed by this test.
    EXPECT_NE(structure["title"].get<std::string>().find("tracks   (8 columns, "), std::string::npos)
        << structure.dump();
    EXPECT_EQ(section_labels(report), (std::vector<std::string> {"COLUMNS", "KEYS", "INDEXES"}));
    const json columns = section_rows(report, "COLUMNS");
    ASSERT_EQ(columns.size(), 8U);
    EXPECT_EQ(columns[0], json({"track_id", "INTEGER", "nullable", "PK", dash}));
    EXPECT_EQ(columns[5], json({"unit_price", "NUMERIC(10,2)", "NOT NULL", "", "0.99"}));
    const json keys = section_rows(report, "KEYS");
    ASSERT_EQ(keys.size(), 3U) << keys.dump();
    EXPECT_EQ(keys[0], json({"PRIMARY KEY", "track_id", dash}));

    // The screenshot of the Structure tab at 1280 × 800, probed where the view puts each part.
    const fs::path shot = dir.path() / "structure.png";
    // The program writes a PNG of its window to this path inside the temporary folder.
    const json taken = client->request(json {{"cmd", "screenshot"}, {"path", shot.string()}});
    ASSERT_EQ(taken["ok"], true) << taken.dump();
    const Image image(shot);
    ASSERT_TRUE(image.ok());
    // The probe positions below assume this exact window size.
    ASSERT_EQ(image.width(), 1280);
    ASSERT_EQ(image.height(), 800);

    vorn_ui::TextRenderer text;
    const vorn_ui::Theme theme = vorn_ui::Theme::default_theme();
    // The layout and structure metrics are measured with the same default theme and a text
    // renderer, so the offsets should match what the program draws.
    const LayoutMetrics layout = measure_layout_metrics(text, theme);
    const StructureMetrics m = StructureMetrics::measure(text);
    // The panel's right and bottom edges sit 8 pixels inside the window: 1280 − 8 = 1272 and 800 −
    // 8 = 792.
    const vorn_ui::Rect panel {268 + 8, layout.top_bar_height + 8, 1272, 792};
    const auto& colours = theme.colors;

    // More than 40 pixels near the primary text colour in the title band means the title was drawn
    // there.
    EXPECT_GT(image.count_near(
                  {panel.x0 + 4, panel.y0, panel.x0 + 260, panel.y0 + m.title_height}, colours.text_primary),
        40)
        << "title";
    // Probe rows are stacked top to bottom: title, section label, column header, then data rows.
    // Each y value adds the previous part's height.
    const double label_top = panel.y0 + m.title_height;
    EXPECT_GT(image.count_near(
                  {panel.x0, label_top, panel.x0 + 90, label_top + m.label_height}, colours.text_muted),
        10)
        << "COLUMNS label";
    const double header_top = label_top + m.label_height;
    const double header_bottom = header_top + m.header_height;
    // Sampled 3 pixels below the header's top, the band must be the card ground within a colour
    // distance of 2.
    EXPECT_LE(distance(image.at(panel.x0 + 150, header_top + 3), colours.card_ground), 2) << "header band";
    EXPECT_GT(
        image.count_near({panel.x0 + 200, header_top, panel.x0 + 260, header_bottom}, colours.text_primary),
        10)
        << "Type caption";
    // header_bottom + 1.5 × row_height is the middle of the second row, and subtracting one
    // row_height gives the middle of the first. Striped rows composite the stripe overlay over the
    // panel ground.
    const double second_row = header_bottom + 1.5 * m.row_height;
    EXPECT_LE(distance(image.at(panel.x0 + 165, second_row),
                  composite(colours.panel_ground, colours.stripe_overlay())),
        2)
        << "stripe on the second row";
    EXPECT_LE(distance(image.at(panel.x0 + 165, second_row - m.row_height), colours.panel_ground), 2)
        << "no stripe on the first";
    // The badge sits in the first data row, track_id's row, between header_bottom and one row
    // height below it. It is probed 2.5 pixels inside its left edge at its vertical centre, with
    // tolerance 4.
    const vorn_ui::Rect badge
        = type_badge_rect(theme, panel.x0 + 178, header_bottom, header_bottom + m.row_height);
    EXPECT_LE(
        distance(image.at(badge.x0 + 2.5, badge.center().y), type_class_colour(theme, TypeClass::Integer)), 4)
        << "track_id's integer badge";
    // The KEYS label follows the 8 column rows plus the gap between sections: header_bottom + 8 ×
    // row_height + section_gap.
    const double keys_label = header_bottom + 8 * m.row_height + StructureMetrics::section_gap;
    EXPECT_GT(image.count_near(
                  {panel.x0, keys_label, panel.x0 + 90, keys_label + m.label_height}, colours.text_muted),
        10)
        << "KEYS label";
}

TEST_F(BrowseEndToEnd, PostgresTablesShowTheirStructureAndReadPageByPage)
{
    DBC_SERVER_OR_SKIP(pg, testing::postgres_settings, "PostgreSQL");
    const std::string schema = unique_name("browse");
    ServerScript script(pg.record(EngineKind::PostgreSQL));
    ASSERT_TRUE(script.ok());
    // The schema name is quoted by PostgreSQL's rules before it is spliced into each statement.
    const std::string s = quote_identifier(EngineKind::PostgreSQL, schema);
    script.run(fmt::format("CREATE SCHEMA {}", s));
    // Registered right after the schema exists, so CASCADE removes everything created inside it
    // even if a later statement or check fails.
    const DropAtEnd drop(script, {fmt::format("DROP SCHEMA {} CASCADE", s)});
    // The key is declared as (code, region) while the columns run region, code, so the KEYS check
    // can show that key rows follow column order.
    script.run(fmt::format("CREATE TABLE {}.parents (region text NOT NULL, code integer NOT NULL, label "
                           "varchar(40) DEFAULT 'none', PRIMARY KEY (code, region))",
        s));
    // The second row takes DEFAULT, so its label is the declared default 'none'.
    script.run(fmt::format("INSERT INTO {}.parents VALUES ('north', 1, 'a'), ('south', 2, DEFAULT)", s));
    script.run(fmt::format("CREATE TABLE {}.regions (code integer PRIMARY KEY, name text)", s));
    script.run(
        fmt::format("CREATE TABLE {0}.children (id integer PRIMARY KEY, region_code integer REFERENCES "
                    "{0}.regions (code), label varchar(40))",
            s));
    script.run(fmt::format("CREATE UNIQUE INDEX children_label ON {}.children (label)", s));
    script.run(fmt::format("CREATE VIEW {0}.child_view AS SELECT id, label FROM {0}.children", s));
    // generate_series fills the single column n with 1 through 250 for the paging checks.
    script.run(fmt::format("CREATE TABLE {}.numbers AS SELECT generate_series(1, 250) AS n", s));

    add_connection_through_the_dialog("postgres", pg, "PostgreSQL test server");
    check_structure(schema, "");
    read_pages(schema, "numbers", "parents");
}

TEST_F(BrowseEndToEnd, MysqlTablesShowTheirStructureAndReadPageByPage)
{
    DBC_SERVER_OR_SKIP(my, testing::mysql_settings, "MySQL");
    // Instead of a new schema, the objects go into the server's configured database, each named
    // with this unique prefix.
    const std::string prefix = unique_name("browse") + "_";
    ServerScript script(my.record(EngineKind::MySQL));
    ASSERT_TRUE(script.ok());
    const auto q = [&prefix](const char* name) { return quote_identifier(EngineKind::MySQL, prefix + name); };
    // The drops are registered before any creation and use IF EXISTS, so a failure partway through
    // still cleans up without extra errors. The view is dropped before the tables.
    const DropAtEnd drop(script,
        {fmt::format("DROP VIEW IF EXISTS {}", q("child_view")),
            fmt::format("DROP TABLE IF EXISTS {}, {}, {}, {}", q("children"), q("regions"), q("parents"),
                q("numbers"))});
    script.run(
        fmt::format("CREATE TABLE {} (region VARCHAR(20) NOT NULL, code INT NOT NULL, label VARCHAR(40) "
                    "DEFAULT 'none', PRIMARY KEY (code, region))",
            q("parents")));
    script.run(fmt::format("INSERT INTO {} VALUES ('north', 1, 'a'), ('south', 2, DEFAULT)", q("parents")));
    script.run(fmt::format("CREATE TABLE {} (code INT PRIMARY KEY, name VARCHAR(40))", q("regions")));
    script.run(fmt::format("CREATE TABLE {} (id INT PRIMARY KEY, region_code INT, label VARCHAR(40), UNIQUE "
                           "INDEX {} (label), FOREIGN KEY (region_code) REFERENCES {} (code))",
        q("children"), q("label_unique"), q("regions")));
    script.run(fmt::format("CREATE VIEW {} AS SELECT id, label FROM {}", q("child_view"), q("children")));
    script.run(fmt::format("CREATE TABLE {} (n INT PRIMARY KEY)", q("numbers")));
    // The recursive query yields 1 through 250, matching the PostgreSQL numbers table.
    script.run(
        fmt::format("INSERT INTO {} WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE "
                    "n < 250) SELECT n FROM c",
            q("numbers")));

    add_connection_through_the_dialog("mysql", my, "MySQL test server");
    // The database serves as the schema, and the prefix picks this run's objects.
    check_structure(my.database, prefix);
    read_pages(my.database, prefix + "numbers", prefix + "parents");
}

} // namespace
} // namespace db_client
