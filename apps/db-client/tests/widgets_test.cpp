// Hit testing of the window's region widgets on their own: which target of the sidebar, the tab bar,
// the Query toolbar and a result grid lies under a point, checked against the geometry the drawing
// promises (rows 44 px apart from 32 px below the sidebar's top, 40 px high, inset 8 px; buttons and
// tabs as measured), and the sidebar's press state.

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <dbc_test/pinned_fonts.h>
#include <gtest/gtest.h>

#include <vorn_ui/text.h>
#include <vorn_ui/theme.h>

#include "view_models/workspace_layout.h"
#include "widgets/grid_view.h"
#include "widgets/query_toolbar.h"
#include "widgets/sidebar.h"
#include "widgets/tab_bar.h"

namespace db_client {
namespace {

using vorn_ui::Point;
using SidebarPart = SidebarTarget::Part;

// Sets only the name, engine and sample flag and leaves every other field at its default. The
// sidebar's hit test reads the sample flag: a sample row gets no remove cross.
ConnectionRecord connection(const char* name, EngineKind engine, bool is_sample)
{
    ConnectionRecord record;
    record.name = name;
    record.engine = engine;
    record.is_sample = is_sample;
    return record;
}

// A 1280 x 800 window with the sidebar open and a list of connections; the sample comes first.
struct SidebarFixture {
    // The same reveal value feeds the layout's reveal and slide and the sidebar's own layout, so a
    // fixture built with 0.0 gives a sidebar that reports itself hidden. The connection count
    // handed to the layout must match the list so that space is reserved for every row.
    explicit SidebarFixture(std::vector<ConnectionRecord> given, double reveal = 1.0)
        : connections(std::move(given))
    {
        LayoutInputs inputs;
        inputs.reveal = reveal;
        inputs.slide = reveal;
        inputs.connection_count = connections.size();
        // A 1280 x 800 window with default metrics: the sidebar's right edge lands at x 268, and
        // the rows span x 8..260, as the case table below assumes.
        layout = layout_workspace(Rect {0, 0, 1280, 800}, LayoutMetrics {}, inputs);
        sidebar.layout(layout, connections, reveal);
    }

    std::vector<ConnectionRecord> connections;
    WorkspaceLayout layout;
    Sidebar sidebar;
};

// Only the first record is a sample, so rows 1 and 2 carry a remove cross and row 0 does not.
std::vector<ConnectionRecord> three_connections()
{
    return {connection("Sample", EngineKind::SQLite, true),
        connection("Analytics", EngineKind::PostgreSQL, false), connection("Shop", EngineKind::MySQL, false)};
}

TEST(SidebarHitTest, PointsOfTheListAndTheTree)
{
    // Rows: x 8..260, row i from y 32 + 44 i, 40 high; a removable row's cross at x 234..254, y + 4..24.
    // "+ New connection" below the last row (y 164..194 for three rows); the tree from y 210.
    struct Case {
        const char* name;
        Point point;
        std::optional<SidebarTarget> expected;
    };
    // Worked numbers: row 1 spans y 76..116, so its cross spans y 80..100. (244, 108) is below the
    // cross but inside the row. (100, 74) falls between row 0's end at 72 and row 1's start at 76.
    // Row 2 starts at 32 + 88 = 120, so y 120.5 is just inside it. The last row ends at 160, and
    // the button starts 4 px lower at 164. x 300 is past the sidebar's right edge at 268.
    const Case cases[] = {
        {"first row", {100, 52}, SidebarTarget {SidebarPart::ConnectionRow, 0}},
        {"third row's top edge", {20, 120.5}, SidebarTarget {SidebarPart::ConnectionRow, 2}},
        {"second row's remove button", {244, 90}, SidebarTarget {SidebarPart::RemoveConnection, 1}},
        {"third row's remove button", {236, 126}, SidebarTarget {SidebarPart::RemoveConnection, 2}},
        {"below a remove button is its row", {244, 108}, SidebarTarget {SidebarPart::ConnectionRow, 1}},
        {"the sample has no remove button", {244, 46}, SidebarTarget {SidebarPart::ConnectionRow, 0}},
        {"gap between rows", {100, 74}, SidebarTarget {SidebarPart::Background, 0}},
        {"left of the rows", {4, 52}, SidebarTarget {SidebarPart::Background, 0}},
        {"heading", {30, 18}, SidebarTarget {SidebarPart::Background, 0}},
        {"New connection", {100, 180}, SidebarTarget {SidebarPart::NewConnection, 0}},
        {"between the button and the tree", {100, 200}, SidebarTarget {SidebarPart::Background, 0}},
        {"schema tree", {100, 500}, SidebarTarget {SidebarPart::SchemaTree, 0}},
        {"right of the sidebar", {300, 52}, std::nullopt},
    };
    SidebarFixture f(three_connections());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Inside the open sidebar every point answers some target, with empty space reported as
        // Background with index 0. Only points outside the sidebar answer nullopt.
        EXPECT_EQ(f.sidebar.hit(c.point), c.expected);
    }
}

TEST(SidebarHitTest, AnEmptyListMovesTheButtonBelowItsMessage)
{
    SidebarFixture f({});
    // With no rows, the message spans y 32..84, the button y 84..114, and the tree begins 16 px
    // lower at 130. These are the same 4 px and 16 px spacings used with rows. The three probes
    // sit 15, 15 and 5 px inside those bands.
    EXPECT_EQ(f.sidebar.hit({20, 32 + 15}), (SidebarTarget {SidebarPart::Background, 0}))
        << "the message takes the rows' place";
    EXPECT_EQ(f.sidebar.hit({20, 32 + 52 + 15}), (SidebarTarget {SidebarPart::NewConnection, 0}));
    EXPECT_EQ(f.sidebar.hit({20, 32 + 52 + 30 + 16 + 5}), (SidebarTarget {SidebarPart::SchemaTree, 0}));
}

TEST(SidebarHitTest, AHiddenSidebarAnswersNothing)
{
    // A reveal of 0.0 hides the sidebar. Even (4, 52), which is Background on an open sidebar,
    // must then answer nothing from hit and from press.
    SidebarFixture f(three_connections(), 0.0);
    EXPECT_FALSE(f.sidebar.shown());
    EXPECT_EQ(f.sidebar.hit({4, 52}), std::nullopt);
    EXPECT_EQ(f.sidebar.press({4, 52}), std::nullopt);
    EXPECT_EQ(f.sidebar.pressed(), std::nullopt);
}

TEST(SidebarPress, ATargetStaysPressedUntilTheRelease)
{
    SidebarFixture f(three_connections());
    // press returns the hit target, and pressed() keeps returning it until release() clears it.
    EXPECT_EQ(f.sidebar.press({244, 90}), (SidebarTarget {SidebarPart::RemoveConnection, 1}));
    EXPECT_EQ(f.sidebar.pressed(), (SidebarTarget {SidebarPart::RemoveConnection, 1}));
    f.sidebar.release();
    EXPECT_EQ(f.sidebar.pressed(), std::nullopt);

    // A press on the background is reported but leaves nothing pressed.
    EXPECT_EQ(f.sidebar.press({100, 74}), (SidebarTarget {SidebarPart::Background, 0}));
    EXPECT_EQ(f.sidebar.pressed(), std::nullopt);
}

TEST(TabBarHitTest, EachTabAnswersWithinItsPill)
{
    // The tab pills take their widths from the measured labels, so a text renderer must be passed
    // to the layout.
    vorn_ui::TextRenderer text;
    LayoutInputs inputs;
    const LayoutMetrics metrics;
    const WorkspaceLayout layout = layout_workspace(Rect {0, 0, 1280, 800}, metrics, inputs);
    TabBar bar;
    bar.layout(layout, metrics, 1.0, text);
    // Index 0, 1 and 2 are Query, Data and Structure, in that order. Data starts 4 px after Query
    // ends, so a point 2 px past Query's right edge falls in the gap.
    ASSERT_EQ(bar.tabs().size(), 3U);
    const vorn_ui::Rect& query = bar.tabs()[0];
    const vorn_ui::Rect& data = bar.tabs()[1];
    EXPECT_DOUBLE_EQ(query.x0, 268 + 8) << "no toggle beside a wide, open sidebar";
    EXPECT_DOUBLE_EQ(data.x0, query.x1 + 4);

    struct Case {
        const char* name;
        Point point;
        std::optional<WorkspaceTab> expected;
    };
    // The Data probe sits half a pixel inside its left edge. y 3 lies above the pills, and x1 + 20
    // of the last tab lies past every tab.
    const Case cases[] = {
        {"Query", query.center(), WorkspaceTab::Query},
        {"Data's left edge", {data.x0 + 0.5, data.center().y}, WorkspaceTab::Data},
        {"Structure", bar.tabs()[2].center(), WorkspaceTab::Structure},
        {"gap between Query and Data", {query.x1 + 2, query.center().y}, std::nullopt},
        {"above the pills", {query.center().x, 3}, std::nullopt},
        {"right of the last tab", {bar.tabs()[2].x1 + 20, query.center().y}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(bar.hit(c.point), c.expected);
    }
}

TEST(QueryToolbarHitTest, RunAndSnippetsAndTheSpaceAroundThem)
{
    vorn_ui::TextRenderer text;
    const LayoutMetrics metrics;
    const WorkspaceLayout layout = layout_workspace(Rect {0, 0, 1280, 800}, metrics, LayoutInputs {});
    QueryToolbar toolbar;
    // The Run and Snippets widths come from measured labels. Run starts 10 px into the content,
    // which begins at the sidebar's edge at 268.
    toolbar.layout(layout, text);
    const ToolbarButtons& buttons = toolbar.buttons();
    const double middle = buttons.run.center().y;

    struct Case {
        const char* name;
        Point point;
        std::optional<QueryToolbarTarget> expected;
    };
    // 268 + 10.5 is just inside Run and 268 + 5 lies in its left margin. run.x1 + 4 is expected to
    // hit nothing, so Snippets starts more than 4 px after Run.
    const Case cases[] = {
        {"Run", buttons.run.center(), QueryToolbarTarget::Run},
        {"Run's left edge", {268 + 10.5, middle}, QueryToolbarTarget::Run},
        {"Snippets", buttons.snippets.center(), QueryToolbarTarget::Snippets},
        {"gap between them", {buttons.run.x1 + 4, middle}, std::nullopt},
        {"left of Run", {268 + 5, middle}, std::nullopt},
        {"above the buttons", {buttons.run.center().x, layout.query_toolbar.y0 + 3}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(toolbar.hit(c.point), c.expected);
    }
}

TEST(GridHitTest, HeaderScrollBarAndRows)
{
    vorn_ui::TextRenderer text;
    QueryResult result;
    result.returned_rows = true;
    // Thirty wide column names cannot fit in 400 px, which forces a horizontal scroll bar. Each of
    // the three rows holds its own index in every cell.
    for (int c = 0; c < 30; ++c) {
        result.columns.push_back("a_rather_wide_column_" + std::to_string(c));
    }
    for (int r = 0; r < 3; ++r) {
        result.rows.push_back(Row(30, Cell::integer(r)));
    }
    GridState grid;
    // The metrics and the rect are set before the result, because set_result sizes the columns
    // with the measuring callback.
    grid.set_metrics(text.line_height(vorn_ui::TextStyle {13.0}));
    grid.set_rect(Rect {0, 0, 400, 300});
    grid.set_result(
        result, [&text](std::string_view s) { return text.measure(s, vorn_ui::TextStyle {13.0}).width; });
    ASSERT_FALSE(grid_scroll_bar(grid).track.is_empty()) << "thirty columns overflow 400 px";
    const double header = grid.header_height();
    const double row = grid.row_height();

    using Part = GridTarget::Part;
    struct Case {
        const char* name;
        Point point;
        std::optional<GridTarget> expected;
    };
    // The rows are probed at half-row offsets below the header. With only three rows, header + 3.5
    // rows hits nothing. y 293 is above the drawn track of the 300 px tall grid but still inside
    // the scroll bar's hit zone.
    const Case cases[] = {
        {"first header", {5, header / 2}, GridTarget {Part::Header, 0}},
        {"first row", {5, header + row / 2}, GridTarget {Part::DisplayRow, 0}},
        {"last row", {5, header + 2.5 * row}, GridTarget {Part::DisplayRow, 2}},
        {"below the last row", {5, header + 3.5 * row}, std::nullopt},
        {"scroll bar track", {200, 297}, GridTarget {Part::ScrollBar, 0}},
        {"just above the track", {200, 293}, GridTarget {Part::ScrollBar, 0}},
        {"outside the grid", {450, 100}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(hit_grid(grid, result, c.point), c.expected);
    }

    // A result without columns has nothing to target.
    EXPECT_EQ(hit_grid(grid, QueryResult {}, Point {5, header / 2}), std::nullopt);
}

} // namespace
} // namespace db_client
