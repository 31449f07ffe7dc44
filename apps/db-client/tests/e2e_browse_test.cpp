// Browsing the sample database through the real program and its automation socket: opening a table by
// its tree id (the Data tab then shows its rows), the same id with a dot naming nothing, a narrow window
// closing its sidebar after opening, the wheel scrolling the tree from the Structure tab, and a
// 1280 x 800 screenshot of the tree with a table selected and its columns open, checked region by region.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <dbc_test/paths.h>
#include <dbc_test/pinned_fonts.h>
#include <dbc_test/socket_folder.h>
#include <vorn_ui/text.h>
#include <vorn_ui/theme.h>

#include "app_process.h"
#include "model/schema_catalog.h"
#include "screenshot_image.h"
#include "temp_dir.h"
#include "widgets/schema_tree_panel.h"
#include "widgets/type_badge.h"

namespace db_client {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using testing::composite;
using testing::distance;
using testing::has_ink;
using testing::Image;
using vorn_ui::Color;

// Builds a tree id from "db.table:", the schema, one separator character and the table. The
// separator goes in with push_back because a NUL inside a string literal would end it. The default
// NUL is the separator the program accepts; the first test shows that '.' names nothing. For
// example, ("main", "tracks") gives 20 characters: "db.table:main", a NUL, then "tracks".
std::string table_id(const std::string& schema, const std::string& table, char separator = '\0')
{
    std::string id = "db.table:" + schema;
    id.push_back(separator);
    return id + table;
}

// The tree's header and row heights as the program measures them.
struct TreeMetrics {
    // Lays out an empty catalog in a 268 x 800 rect, the sidebar width the screenshot test uses.
    // It reads the header and row heights from the laid-out state, so the tests follow the
    // program's own measurements rather than fixed numbers.
    TreeMetrics()
    {
        vorn_ui::TextRenderer text;
        SchemaTreeState tree;
        prepare_schema_tree(tree, {}, Rect {0, 0, 268, 800}, text);
        header = tree.header_height();
        row = tree.row_height();
    }
    double header = 0;
    double row = 0;
};

// The tree's top in the demonstration window: below the heading, three connection rows and the button.
constexpr double tree_top = 32 + 44 * 3 + 30 + 16;

// Each test calls start() once before any request; TearDown then asks the program to quit.
class BrowseEndToEnd : public ::testing::Test {
protected:
    testing::TempDir dir;
    dbc_test::SocketFolder sockets;
    // Depends on sockets being declared, and so built, before this member; reordering the fields
    // would use an unbuilt SocketFolder.
    fs::path socket = sockets.socket("automation.sock");
    std::unique_ptr<testing::AppProcess> app;
    std::unique_ptr<testing::AutomationClient> client;

    // Starts the program with its own workspace and the automation socket, plus any extra
    // arguments the test passes. It connects the client, waits for the program to settle and then
    // requires the demonstration state.
    void start(std::vector<std::string> extra = {})
    {
        std::vector<std::string> args {
            "--workspace", (dir.path() / "workspace").string(), "--automation", socket.string()};
        args.insert(args.end(), extra.begin(), extra.end());
        app = std::make_unique<testing::AppProcess>(testing::db_client_program(), args,
            testing::headless_environment(dbc_test::source_dir(), dbc_test::binary_dir()), dir.path());
        client = std::make_unique<testing::AutomationClient>(socket);
        ASSERT_TRUE(client->connected()) << testing::read_file(app->stderr_path());
        // The settle comes before the readiness check so that the demonstration data has loaded by
        // the time state() is read.
        settle();
        ASSERT_TRUE(testing::demonstration_ready(state())) << state().dump();
    }

    // Quits only when a client was connected, then expects exit code 0 within 20 seconds and
    // prints the program's stderr if not.
    void TearDown() override
    {
        if (client && client->connected()) {
            EXPECT_EQ(request({{"cmd", "quit"}})["ok"], true);
            EXPECT_EQ(app->wait(20.0), std::optional<int>(0)) << testing::read_file(app->stderr_path());
        }
    }

    json request(const json& message) { return client->request(message); }
    json state() { return request({{"cmd", "state"}})["state"]; }
    void settle() { ASSERT_EQ(request({{"cmd", "settle"}, {"timeout_ms", 20000}})["settled"], true); }
    bool act(const std::string& id)
    {
        // A reply without "performed" counts as not performed.
        return request({{"cmd", "action"}, {"id", id}}).value("performed", false);
    }
    // The reply is not checked; callers settle and read the state afterwards.
    void click(double x, double y) { request({{"cmd", "pointer"}, {"event", "click"}, {"x", x}, {"y", y}}); }

    // The tables of schema main, in catalog order, from the state report.
    std::vector<json> main_tables()
    {
        // Takes one state report and returns the first schema named main. If there is none, it
        // records a non-fatal failure and returns an empty list.
        const json report = state();
        for (const json& schema : report["catalog"]) {
            if (schema["name"] == "main") {
                return schema["tables"].get<std::vector<json>>();
            }
        }
        ADD_FAILURE() << "no schema main";
        return {};
    }
};

TEST_F(BrowseEndToEnd, ATablesIdOpensItAndTheDataTabShowsItsRows)
{
    start();
    const json before = state();
    ASSERT_NE(before["selected_table"]["table"], "tracks") << "the demonstration starts on another table";
    // All three ids are expected to be refused and to leave the selection exactly as it was
    // before.
    EXPECT_FALSE(act(table_id("main", "tracks", '.'))) << "a dot in place of the NUL names nothing";
    EXPECT_FALSE(act(table_id("main", "no_such_table")));
    EXPECT_FALSE(act("db.schema:no_such_schema"));
    EXPECT_EQ(state()["selected_table"], before["selected_table"]);

    ASSERT_TRUE(act(table_id("main", "tracks")));
    ASSERT_TRUE(act("db.tab:data"));
    settle();
    const json after = state();
    EXPECT_EQ(after["selected_table"], (json {{"schema", "main"}, {"table", "tracks"}}));
    EXPECT_EQ(after["tab"], "data");
    ASSERT_TRUE(after["table_rows"].is_object()) << after.dump();
    EXPECT_FALSE(after["table_rows"]["rows"].empty());
    const auto& columns = after["table_rows"]["columns"];
    EXPECT_NE(std::find(columns.begin(), columns.end(), "unit_price"), columns.end()) << columns.dump();
    EXPECT_EQ(after["sidebar"]["mode"], before["sidebar"]["mode"]) << "a wide window keeps its sidebar";
    // Progress above 0.99 means the sidebar is still fully open after the table opened.
    EXPECT_GT(after["sidebar"]["progress"].get<double>(), 0.99);
}

TEST_F(BrowseEndToEnd, ANarrowWindowClosesItsSidebarAfterOpening)
{
    // An 800 x 700 window counts as narrow, so the sidebar starts closed and has to be opened by
    // its toggle first.
    start({"--window-size", "800x700"});
    ASSERT_LT(state()["sidebar"]["progress"].get<double>(), 0.01) << "a narrow window starts without it";
    ASSERT_TRUE(act("db.sidebar.toggle"));
    settle();
    ASSERT_EQ(state()["sidebar"]["mode"], "open");
    // Opening a table in the narrow window sets the sidebar's mode to closed, and its progress
    // slides back towards 0.
    ASSERT_TRUE(act(table_id("main", "albums")));
    settle();
    const json after = state();
    EXPECT_EQ(after["sidebar"]["mode"], "closed");
    EXPECT_EQ(after["selected_table"], (json {{"schema", "main"}, {"table", "albums"}}));
    EXPECT_LT(after["sidebar"]["progress"].get<double>(), 0.01) << "and it slid away";
}

TEST_F(BrowseEndToEnd, TheWheelScrollsTheTreeFromTheStructureTab)
{
    // 1280 x 400: the tree shows fewer rows than schema main has tables.
    start({"--window-size", "1280x400"});
    const TreeMetrics metrics;
    const std::vector<json> tables = main_tables();
    // Counts the whole rows that fit under the tree's header. For example, with a header of 24 and
    // rows of 22: (400 - 210 - 24) / 22 = 7.5, which floors to 7.
    const double visible = std::floor((400 - tree_top - metrics.header) / metrics.row);
    // The tree has tables.size() + 1 rows, the schema row plus one per table, and there must be
    // more rows than fit for a scroll to happen.
    ASSERT_GT(static_cast<double>(tables.size()) + 1, visible) << "enough rows to scroll";
    ASSERT_TRUE(act("db.tab:structure"));
    settle();

    // Scrolls up by one line at x 134, the middle of the 268-wide sidebar, 20 px below the tree's
    // header.
    ASSERT_EQ(request({{"cmd", "wheel"}, {"x", 134}, {"y", tree_top + metrics.header + 20}, {"dx", 0},
                  {"dy", -1}, {"unit", "lines"}})["ok"],
        true);
    settle();
    // The first row in view is no longer the schema: a click there opens the table scrolled to it.
    const double offset = std::min(3.0, static_cast<double>(tables.size()) + 1 - visible);
    click(134, tree_top + metrics.header + metrics.row / 2);
    settle();
    const json after = state();
    // Row 0 is the schema, so the row scrolled to the top at index offset is tables[offset - 1].
    const auto& opened = tables[static_cast<std::size_t>(offset) - 1];
    EXPECT_EQ(after["selected_table"], (json {{"schema", "main"}, {"table", opened["name"]}}))
        << after.dump();
    EXPECT_EQ(after["tab"], "structure");
}

TEST_F(BrowseEndToEnd, ScreenshotOfTheTreeWithATableOpen)
{
    start();
    ASSERT_TRUE(act(table_id("main", "tracks")));
    // A press on the tree's header gives it the keys; the highlight starts on the selected table and
    // Right opens its columns.
    click(100, tree_top + 5);
    ASSERT_EQ(request({{"cmd", "key"}, {"key", "Right"}})["ok"], true);
    settle();
    const fs::path shot = dir.path() / "tree.png";
    const json reply = request({{"cmd", "screenshot"}, {"path", shot.string()}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    const Image image(shot);
    ASSERT_TRUE(image.ok());
    ASSERT_EQ(image.width(), 1280);
    ASSERT_EQ(image.height(), 800);

    const vorn_ui::Theme theme = vorn_ui::Theme::default_theme();
    const Color ground = theme.colors.panel_ground;
    const TreeMetrics metrics;
    using M = SchemaTreeMetrics;
    const double sidebar_right = 268;

    // Rows: main, its tables, and after tracks its columns.
    std::vector<json> tables = main_tables();
    // Row 0 is the schema, so the table at index i sits in row i + 1, and a value of 0 means
    // tracks was not found. The columns of tracks take the rows directly after it.
    std::size_t tracks_row = 0;
    std::vector<json> tracks_columns;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (tables[i]["name"] == "tracks") {
            tracks_row = i + 1;
            tracks_columns = tables[i]["columns"].get<std::vector<json>>();
        }
    }
    ASSERT_NE(tracks_row, 0U);
    ASSERT_FALSE(tracks_columns.empty());
    // Gives a row's top edge. For example, row 2 is at 210 + header + 2 × row.
    const auto row_top = [&](std::size_t index) {
        return tree_top + metrics.header + static_cast<double>(index) * metrics.row;
    };
    const auto row_centre = [&](std::size_t index) { return row_top(index) + metrics.row / 2; };

    {
        SCOPED_TRACE("header: \"SCHEMA\" at the left of its band");
        EXPECT_TRUE(has_ink(image, M::header_text_x, tree_top, 80, tree_top + metrics.header, ground));
        // No ink from x 100 to the sidebar's edge means the header text ends before x 100.
        EXPECT_FALSE(has_ink(image, 100, tree_top, sidebar_right - 2, tree_top + metrics.header, ground));
    }
    {
        SCOPED_TRACE("schema row: open mark, name and table count, no fill");
        EXPECT_LE(distance(image.at(M::band_inset + 2, row_centre(0)), ground), 1);
        EXPECT_TRUE(has_ink(image, M::schema_mark_x, row_top(0), M::schema_name_x, row_top(1), ground));
        EXPECT_TRUE(has_ink(image, M::schema_name_x, row_top(0), 120, row_top(1), ground));
        EXPECT_TRUE(has_ink(image, sidebar_right - 40, row_top(0), sidebar_right - M::schema_count_inset,
            row_top(1), ground));
    }
    {
        SCOPED_TRACE("the selected table's band, its focus ring and its row count");
        // The selection colour is composited over the panel ground, which is how the band appears
        // on screen.
        const Color band = composite(ground, theme.colors.selection());
        EXPECT_LE(distance(image.at(M::band_inset + 4, row_centre(tracks_row)), band), 1);
        EXPECT_LE(distance(image.at(sidebar_right - 9, row_centre(tracks_row)), band), 1)
            << "band on past the count, inside its focus ring";
        // At x 2 the ground still shows, because the band starts further in.
        EXPECT_LE(distance(image.at(2, row_centre(tracks_row)), ground), 1) << "band from x0 + 4";
        // Samples 0.75 px below the row's top edge, where the focus ring is drawn over the band.
        const Color ring = image.at(sidebar_right / 2, row_top(tracks_row) + 0.75);
        EXPECT_LT(distance(ring, theme.colors.focus), distance(ring, band)) << "focus ring on the band";
        // The band is the background here, so the count's ink is measured against it rather than
        // against the ground.
        EXPECT_TRUE(has_ink(image, sidebar_right - 60, row_top(tracks_row) + 3,
            sidebar_right - M::table_count_inset, row_top(tracks_row + 1) - 3, band))
            << "the row count";
    }
    {
        SCOPED_TRACE("the other table rows have no fill");
        // Row 1 holds the first table of main.
        EXPECT_LE(distance(image.at(M::band_inset + 4, row_centre(1)), ground), 1);
    }
    {
        SCOPED_TRACE("the column rows' badges");
        for (std::size_t i = 0; i < tracks_columns.size(); ++i) {
            const std::string name = tracks_columns[i]["name"];
            SCOPED_TRACE(name);
            // Derives the type class the same way the program does for a column, then takes the
            // badge colour from that class.
            const TypeClass type_class
                = make_column(name, tracks_columns[i]["type"].get<std::string>(), std::nullopt, false, false)
                      .type_class;
            const double top = row_top(tracks_row + 1 + i);
            // Columns whose row would pass the 800 px bottom edge are not checked.
            if (top + metrics.row > 800) {
                break;
            }
            const vorn_ui::Rect badge = type_badge_rect(theme, M::badge_x, top, top + metrics.row);
            EXPECT_LE(
                distance(image.at(badge.x0 + 2, badge.center().y), type_class_colour(theme, type_class)), 1);
            EXPECT_TRUE(has_ink(image, M::column_label_x, top, sidebar_right - 20, top + metrics.row, ground))
                << "label";
        }
    }
    {
        SCOPED_TRACE("below the last row the sidebar ground");
        // Gives the top of the first empty row, below the schema row, all tables and the columns
        // of tracks.
        const double last = row_top(tables.size() + tracks_columns.size() + 1);
        // The check runs only when at least 4 px of sidebar remain below the last row.
        if (last + 4 < 800) {
            EXPECT_FALSE(has_ink(image, 0, last + 1, sidebar_right - 2, 800, ground));
        }
    }
}

} // namespace
} // namespace db_client
