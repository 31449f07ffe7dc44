// Drawing of the workspace window into an image: the rectangles of the demonstration window at a wide
// and a narrow size, pixels probed inside them, the hit tests, and the grid's drawing rules.

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <dbc_test/pinned_fonts.h>
#include <gtest/gtest.h>

#include <vorn_ui/canvas.h>
#include <vorn_ui/text.h>
#include <vorn_ui/theme.h>
#include <vorn_ui/widgets/code_editor.h>
#include <vorn_ui/widgets/empty_state.h>
#include <vorn_ui/widgets/status_bubble.h>

#include "engines/sqlite/sample_database.h"
#include "screenshot_image.h"
#include "state/demo_startup.h"
#include "view_models/status_text.h"
#include "views/workspace_view.h"
#include "widgets/grid_view.h"

namespace db_client {
namespace {

// With DBC_VIEWS_IMAGE_DIR set, every drawn window is written there as "<test>.png" for a look.
void keep_for_inspection(vorn_ui::Canvas& canvas)
{
    // When the variable is unset the function returns at once, so ordinary runs write nothing. The
    // file is named after the running test only, so a test that draws twice keeps only its last
    // frame.
    const char* folder = std::getenv("DBC_VIEWS_IMAGE_DIR");
    if (folder == nullptr) {
        return;
    }
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const auto path = std::filesystem::path(folder) / (std::string(info->name()) + ".png");
    const auto written = canvas.write_png(path.string());
    // A failed write is a non-fatal expectation carrying the canvas's error text, so the test's
    // own checks still run.
    EXPECT_TRUE(written.has_value()) << written.error();
}

using testing::composite;
using testing::distance;
using vorn_ui::Color;
using UiRect = vorn_ui::Rect;
using vorn_ui::Point;

// An environment reader that answers every name with nullopt, so the demonstration state is built
// as if no variable were set, whatever the real process environment holds.
std::optional<std::string> no_environment(const char*)
{
    return std::nullopt;
}

// Each edge is compared within 1e-6 rather than exactly, to absorb rounding from the layout's
// floating-point sums.
void expect_rect(const UiRect& got, const UiRect& want)
{
    EXPECT_NEAR(got.x0, want.x0, 1e-6);
    EXPECT_NEAR(got.y0, want.y0, 1e-6);
    EXPECT_NEAR(got.x1, want.x1, 1e-6);
    EXPECT_NEAR(got.y1, want.y1, 1e-6);
}

// One window as the root widget draws it: the demonstration state, its layout for a size, the editor
// and the status bubble, drawn into an image.
class Window {
public:
    // The reader decides which tab and table the demonstration state opens on; the Data and
    // Structure tests pass readers that answer DB_CLIENT_TAB and DB_CLIENT_TABLE. The editor gets
    // SAMPLE_QUERY before any layout, because relayout passes the editor to
    // workspace_layout_inputs.
    explicit Window(DemonstrationMode mode = DemonstrationMode::Default,
        const EnvironmentReader& environment = no_environment)
    {
        auto built = build_demonstration_state(mode, environment);
        EXPECT_TRUE(built.has_value()) << (built ? "" : built.error());
        state.emplace(std::move(*built));
        editor.set_text(SAMPLE_QUERY);
    }

    // A window around a state of the caller's (the empty start).
    explicit Window(WorkspaceState given) { state.emplace(std::move(given)); }

    // Lays the window out at a size, with the sidebar at rest (as at start-up).
    void lay_out(double width, double height)
    {
        // apply_initial_sidebar picks the sidebar for the width: open at x 0 to 268 in the
        // 1280-wide tests, and placed from -268 to 0 in the 800-wide ones. It must run before
        // relayout, which only reads the sidebar state.
        apply_initial_sidebar(*state, width);
        state->sidebar.tick(width, 0);
        relayout(width, height);
    }

    // The order matters. Metrics come first because layout_workspace uses them. The layout must
    // exist before regions, the editor rect and the grids are derived from it. Tests that change
    // the sidebar call this directly, so the mode they set is not passed through
    // apply_initial_sidebar again.
    void relayout(double width, double height)
    {
        metrics = measure_layout_metrics(text, theme);
        const LayoutInputs inputs = workspace_layout_inputs(*state, editor);
        layout = layout_workspace(Rect {0, 0, width, height}, metrics, inputs);
        lay_out_regions(regions, *state, layout, metrics, text);
        editor.set_rect(to_ui_rect(layout.editor));
        prepare_workspace_grids(*state, layout, text, theme);
        status = status_line(state->session);
    }

    // The view is rebuilt on every call from the current layout, hover, bubble and now, so draw
    // and hit always see the latest relayout and any bubble poke.
    WorkspaceView view()
    {
        return WorkspaceView {*state, layout, metrics, regions, status, &editor, nullptr, nullptr, nullptr,
            empty_state, &bubble, hover, now};
    }

    // A new canvas of the window's size at scale 1.0 is made on every draw, so pixel coordinates
    // equal layout coordinates. The returned reference points into the optional, and the next draw
    // replaces that canvas.
    vorn_ui::Canvas& draw()
    {
        auto created
            = vorn_ui::Canvas::create(vorn_ui::Size {layout.window.width(), layout.window.height()}, 1.0);
        EXPECT_TRUE(created.has_value());
        canvas.emplace(std::move(*created));
        vorn_ui::PaintContext ctx {text, theme, 1.0, now};
        draw_workspace(canvas->scene(), ctx, view());
        // A non-zero depth after drawing means some clip or layer push had no matching pop.
        EXPECT_EQ(canvas->scene().depth(), 0U) << "every clip and layer is closed";
        keep_for_inspection(*canvas);
        return *canvas;
    }

    // Hit testing uses the same view as drawing but needs only a relayout, not a drawn canvas; the
    // hit-test cases never draw.
    WorkspaceHit hit(Point p) { return hit_workspace(view(), text, p); }

    // Coordinates are truncated, so a probe at x.5 reads the pixel whose left edge is at x. It
    // needs a prior draw, because canvas is empty until then.
    Color pixel(double x, double y) { return canvas->pixel(static_cast<int>(x), static_cast<int>(y)); }

    vorn_ui::TextRenderer text;
    vorn_ui::Theme theme = vorn_ui::Theme::default_theme();
    std::optional<WorkspaceState> state;
    vorn_ui::CodeEditor editor = vorn_ui::CodeEditor::local().with_language(vorn_ui::EditorLanguage::Sql);
    vorn_ui::StatusBubble bubble {1.9};
    LayoutMetrics metrics;
    WorkspaceLayout layout;
    WorkspaceRegions regions;
    std::string status;
    WorkspaceHover hover;
    vorn_ui::EmptyState* empty_state = nullptr;
    // The time passed to both the view and the paint context. The status bubble test pokes the
    // bubble at this same time, so the next frame shows it.
    double now = 100.0;
    std::optional<vorn_ui::Canvas> canvas;
};

// The bar and header heights a correct layout must produce, worked out here from line heights
// rather than taken from measure_layout_metrics, so the layout is checked and not merely copied.
struct ExpectedMetrics {
    double top_bar;
    double toolbar;
    double results_header;
    double square;
};

ExpectedMetrics expected_metrics(vorn_ui::TextRenderer& text, const vorn_ui::Theme& theme)
{
    const double h13 = text.line_height(vorn_ui::TextStyle {13.0});
    const double h12 = text.line_height(vorn_ui::TextStyle {12.0});
    const double top_bar = std::max(2 * theme.metrics.control_padding + h13 + 12, 38.0);
    return {top_bar, std::max(h13 + 22, 40.0), std::max(h12 + 10, 26.0), std::max(top_bar - 12, 26.0)};
}

// The regions every Query-tab frame must agree on, derived from the window size alone.
void expect_query_regions(Window& w, double width, double height, double content_x0)
{
    const ExpectedMetrics m = expected_metrics(w.text, w.theme);
    // t is the bottom of the query toolbar, which is also the editor's top edge.
    const double t = m.top_bar + m.toolbar;
    {
        SCOPED_TRACE("content");
        expect_rect(to_ui_rect(w.layout.content), UiRect {content_x0, 0, width, height});
    }
    {
        SCOPED_TRACE("query toolbar");
        expect_rect(to_ui_rect(w.layout.query_toolbar), UiRect {content_x0, m.top_bar, width, t});
    }
    {
        SCOPED_TRACE("Run button");
        // Run sits 10 px in from the content's left edge, with 6 px above and below it inside the
        // toolbar; Snippets follows 8 px to its right. Only minimum widths are checked, because
        // label widths depend on the font.
        const UiRect run = query_toolbar_buttons(w.layout, w.text).run;
        EXPECT_DOUBLE_EQ(run.x0, content_x0 + 10);
        EXPECT_DOUBLE_EQ(run.y0, m.top_bar + 6);
        EXPECT_DOUBLE_EQ(run.y1, t - 6);
        EXPECT_GE(run.width(), 150);
        const UiRect snippets = query_toolbar_buttons(w.layout, w.text).snippets;
        EXPECT_DOUBLE_EQ(snippets.x0, run.x1 + 8);
        EXPECT_GE(snippets.width(), 110);
    }
    // The most height the editor may take: what is left after the toolbar, a 10 px gap, the
    // results header, 56 px and the 8 px bottom margin. It is clamped at zero for very short
    // windows. Example: height 800, t 80, header 26 gives 800 − 80 − 10 − 26 − 56 − 8 = 620.
    const double available = std::max(height - t - 10 - m.results_header - 56 - 8, 0.0);
    const UiRect editor = to_ui_rect(w.layout.editor);
    {
        SCOPED_TRACE("editor");
        EXPECT_DOUBLE_EQ(editor.x0, content_x0 + 8);
        EXPECT_DOUBLE_EQ(editor.x1, width - 8);
        EXPECT_DOUBLE_EQ(editor.y0, t);
        EXPECT_GT(editor.height(), 0);
        EXPECT_LE(editor.height(), available);
    }
    {
        SCOPED_TRACE("results header");
        // The results header starts 10 px below the editor. The grid's layout rect begins where
        // the header ends and reaches 8 px above the window's bottom, so the header height alone
        // decides where the grid starts.
        expect_rect(to_ui_rect(w.layout.results_header),
            UiRect {content_x0 + 8, editor.y1 + 10, width - 8, editor.y1 + 10 + m.results_header});
    }
    {
        SCOPED_TRACE("results grid");
        expect_rect(to_ui_rect(w.layout.results_grid),
            UiRect {content_x0 + 8, editor.y1 + 10 + m.results_header, width - 8, height - 8});
        // Drawn with its top edge g × 20 + 8 below the editor.
        expect_rect(to_ui_rect(w.state->query_grid.rect()),
            UiRect {
                content_x0 + 8, editor.y1 + 8 + 20 * w.theme.metrics.grid_gap_unit, width - 8, height - 8});
    }
}

// A pixel in the first column's left padding of a display row: no text reaches there.
Point row_probe(const GridState& grid, std::size_t display_row)
{
    // The probe is 4 px in from the grid's left edge, at the vertical centre of the row. Example:
    // header 30, row height 24, row_offset 1 and display row 3 give y0 + 30 + 2.5 × 24 = y0 + 90.
    // display_row must not be below row_offset(), because the subtraction is unsigned.
    const Rect& r = grid.rect();
    return Point {r.x0 + 4,
        r.y0 + grid.header_height()
            + (static_cast<double>(display_row - grid.row_offset()) + 0.5) * grid.row_height()};
}

void expect_striped_rows(Window& w, const GridState& grid)
{
    const Color ground = w.theme.colors.grid_ground;
    // The stripe is the overlay composited on the grid ground. The ASSERT stops the test early if
    // the two come out the same, since the row checks below could then not tell them apart.
    const Color stripe = composite(ground, w.theme.colors.stripe_overlay());
    ASSERT_NE(distance(ground, stripe), 0) << "the stripe must be visible on the grid ground";
    const Point even = row_probe(grid, grid.row_offset());
    const Point odd = row_probe(grid, grid.row_offset() + 1);
    // Even display rows show the plain ground and odd ones the stripe, so the parity of the first
    // visible row picks which colour each probe expects. Example: row_offset 3 expects the stripe
    // at row 3 and the ground at row 4.
    const std::size_t first = grid.row_offset();
    EXPECT_LE(distance(w.pixel(even.x, even.y), first % 2 == 0 ? ground : stripe), 1);
    EXPECT_LE(distance(w.pixel(odd.x, odd.y), first % 2 == 0 ? stripe : ground), 1);
}

TEST(WorkspaceDrawing, WideDemonstrationWindow)
{
    Window w;
    w.lay_out(1280, 800);
    // Without a result from the sample query the grid would have no rows, and the stripe checks
    // below would be meaningless.
    ASSERT_TRUE(w.state->session.query_result().has_value()) << "the sample query ran";
    w.draw();

    {
        SCOPED_TRACE("sidebar");
        // At 1280 px the sidebar is open and 268 px wide, so there is neither a toggle nor a
        // scrim.
        expect_rect(to_ui_rect(w.layout.sidebar), UiRect {0, 0, 268, 800});
        EXPECT_TRUE(sidebar_toggle_rect(w.layout, w.metrics, 1.0).is_empty())
            << "no toggle while wide and open";
        EXPECT_TRUE(to_ui_rect(w.layout.scrim).is_empty());
    }
    expect_query_regions(w, 1280, 800, 268);

    const auto& colors = w.theme.colors;
    const UiRect run = query_toolbar_buttons(w.layout, w.text).run;
    // Six pixels inside the left edge, at mid-height, lies inside the button's fill but before its
    // label.
    EXPECT_LE(distance(w.pixel(run.x0 + 6, run.center().y), colors.accent), 1)
        << "Run is filled with the accent";
    // The sidebar's ground near its bottom, where no connection row reaches, and its right edge line.
    EXPECT_LE(distance(w.pixel(100, 780), colors.panel_ground), 1);
    // Column 267 is the sidebar's last pixel column, where its border line is drawn.
    EXPECT_LE(distance(w.pixel(267, 780), colors.border), 1);
    // The window ground between the results header and the grid.
    EXPECT_LE(distance(w.pixel(700, w.layout.results_header.y0 + 1), colors.window_ground), 1);
    expect_striped_rows(w, w.state->query_grid);
    // The active Query tab carries the selection pill.
    const UiRect query_tab = tab_rects(w.layout, w.metrics, 1.0, w.text)[0];
    EXPECT_LE(distance(w.pixel(query_tab.x0 + 4, query_tab.center().y),
                  composite(colors.panel_ground, colors.selection())),
        1);
}

TEST(WorkspaceDrawing, NarrowDemonstrationWindow)
{
    Window w;
    w.lay_out(800, 700);
    w.draw();

    const ExpectedMetrics m = expected_metrics(w.text, w.theme);
    {
        SCOPED_TRACE("sidebar hidden left of the window");
        // The narrow window keeps the sidebar at its full 268 px width but places it left of x 0,
        // so the content starts at 0.
        expect_rect(to_ui_rect(w.layout.sidebar), UiRect {-268, 0, 0, 700});
        EXPECT_TRUE(to_ui_rect(w.layout.scrim).is_empty());
    }
    expect_query_regions(w, 800, 700, 0);
    const UiRect toggle = sidebar_toggle_rect(w.layout, w.metrics, 0.0);
    {
        SCOPED_TRACE("toggle");
        // The toggle square is centred vertically in the top bar, 10 px from the left. Example:
        // top_bar 40 and square 28 give top 6, the rect {10, 6, 38, 34}, and the first tab at 8 +
        // 28 + 14 = 50.
        const double top = (m.top_bar - m.square) / 2.0;
        expect_rect(toggle, UiRect {10, top, 10 + m.square, top + m.square});
        const UiRect first_tab = tab_rects(w.layout, w.metrics, 0.0, w.text)[0];
        EXPECT_DOUBLE_EQ(first_tab.x0, 8 + m.square + 14) << "tabs make room for the toggle";
    }

    const auto& colors = w.theme.colors;
    // The toggle's card, and its three-line icon at the centre.
    EXPECT_LE(distance(w.pixel(toggle.x0 + 3, toggle.center().y), colors.card_ground), 1);
    // The icon is judged relatively, nearer the text colour than the card ground, which tolerates
    // antialiased strokes.
    const Color icon = w.pixel(toggle.center().x, toggle.center().y);
    EXPECT_LT(distance(icon, colors.text_primary), distance(icon, colors.card_ground)) << "menu icon stroke";
    const UiRect run = query_toolbar_buttons(w.layout, w.text).run;
    EXPECT_LE(distance(w.pixel(run.x0 + 6, run.center().y), colors.accent), 1);
    expect_striped_rows(w, w.state->query_grid);
}

TEST(WorkspaceDrawing, NarrowWindowWithTheSidebarOpenDimsTheContent)
{
    Window w;
    w.lay_out(800, 700);
    // The mode is set by hand and followed by relayout rather than lay_out, which would pass it
    // through apply_initial_sidebar again.
    w.state->sidebar.set(SidebarMode::Open, 1.0);
    w.relayout(800, 700);
    w.draw();

    const auto& colors = w.theme.colors;
    expect_rect(to_ui_rect(w.layout.sidebar), UiRect {0, 0, 268, 700});
    EXPECT_LE(distance(w.pixel(100, 680), colors.panel_ground), 1) << "sidebar over the scrim";
    // The scrim is its colour at alpha 128. The point (790, 5) lies in the top bar, right of the
    // open sidebar, so it shows the panel ground under the scrim.
    const Color scrim = vorn_ui::paint::with_alpha(colors.scrim, 128);
    EXPECT_LE(distance(w.pixel(790, 5), composite(colors.panel_ground, scrim)), 1)
        << "top bar under the scrim";
    // The toggle stays on top, showing a cross.
    const UiRect toggle = sidebar_toggle_rect(w.layout, w.metrics, 1.0);
    ASSERT_FALSE(toggle.is_empty());
    const Color cross = w.pixel(toggle.center().x, toggle.center().y);
    EXPECT_LT(distance(cross, colors.text_primary), distance(cross, colors.card_ground));
}

TEST(WorkspaceDrawing, ConfirmationCardCoversTheWindow)
{
    Window w(DemonstrationMode::Confirm);
    w.lay_out(1280, 800);
    w.draw();

    const ConfirmCardRects rects = confirm_card_rects(w.layout.window);
    // The card depends only on the window: at 1280 × 800 a card 520 × 238 is centred at (1280 −
    // 520) / 2 = 380 and (800 − 238) / 2 = 281. Run ends 20 px inside the card's right edge,
    // Cancel ends 10 px before Run, and both are 32 px tall, ending 16 px above the card's bottom.
    expect_rect(rects.card, UiRect {380, 281, 900, 519});
    expect_rect(rects.cancel, UiRect {706, 471, 794, 503});
    expect_rect(rects.run, UiRect {804, 471, 880, 503});
    const auto& colors = w.theme.colors;
    EXPECT_LE(distance(w.pixel(rects.run.x0 + 4, rects.run.center().y), colors.accent), 1);
    EXPECT_LE(distance(w.pixel(rects.card.x0 + 10, rects.card.y0 + 200), colors.panel_ground), 1);
    // The Run button of the toolbar lies under the scrim.
    const UiRect run = query_toolbar_buttons(w.layout, w.text).run;
    // The toolbar's Run still draws under the confirmation, so its pixel is the accent seen
    // through the half-alpha scrim.
    EXPECT_LE(distance(w.pixel(run.x0 + 6, run.center().y),
                  composite(colors.accent, vorn_ui::paint::with_alpha(colors.scrim, 128))),
        1);
}

TEST(WorkspaceDrawing, StatusBubbleShowsWhileVisibleOnly)
{
    Window w;
    w.lay_out(1280, 800);
    // The pill is anchored 12 px from the right and bottom edges: 1280 − 12 = 1268 and 800 − 12 =
    // 788. The probe is 2 px past the rounded left cap (half the height) and 3 px below the top,
    // inside the pill's body.
    const UiRect pill = status_bubble_pill(w.layout.window, w.text, w.status);
    EXPECT_DOUBLE_EQ(pill.x1, 1268);
    EXPECT_DOUBLE_EQ(pill.y1, 788);
    const Point probe {pill.x0 + pill.height() / 2.0 + 2, pill.y0 + 3};

    w.draw();
    // Drawn before any poke, so the probe shows whatever lies under the bubble, and the hidden
    // bubble must not catch the hit.
    const Color hidden = w.pixel(probe.x, probe.y);
    EXPECT_NE(w.hit(pill.center()).kind, WorkspaceHit::Kind::StatusBubble);

    // Poking at the same now that the next frame is drawn with makes the bubble visible in that
    // frame; the pixel must change and the hit must now land on the bubble.
    w.bubble.poke(w.now);
    w.draw();
    EXPECT_LE(distance(w.pixel(probe.x, probe.y), w.theme.colors.panel_ground), 1);
    EXPECT_NE(distance(w.pixel(probe.x, probe.y), hidden), 0);
    EXPECT_EQ(w.hit(pill.center()).kind, WorkspaceHit::Kind::StatusBubble);
}

// Pixels of a band drawn in the primary text colour (glyph cores); muted text never comes this close.
int primary_text_pixels(Window& w, const Rect& band)
{
    // Pixels are read in 1 px steps from the band's top-left corner, so the band must lie inside
    // the drawn canvas. A threshold of 20 counts only the cores of glyphs drawn in the primary
    // text colour.
    int count = 0;
    for (double y = band.y0; y < band.y1; y += 1) {
        for (double x = band.x0; x < band.x1; x += 1) {
            count += distance(w.pixel(x, y), w.theme.colors.text_primary) <= 20 ? 1 : 0;
        }
    }
    return count;
}

TEST(WorkspaceDrawing, DataTabShowsTheCaptionAndTheTablesRows)
{
    struct Case {
        const char* name;
        const char* table;
    };
    const Case cases[] = {
        {"table with a row count", "albums"},
        {"view without a row count", "track_catalog"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // DB_CLIENT_TAB selects the Data tab and DB_CLIENT_TABLE the case's table; any other name
        // reads as unset. The lambda captures the case by reference, so it sees the current case.
        Window w(DemonstrationMode::Default, [&c](const char* name) -> std::optional<std::string> {
            if (std::string(name) == "DB_CLIENT_TAB") {
                return "data";
            }
            if (std::string(name) == "DB_CLIENT_TABLE") {
                return c.table;
            }
            return std::nullopt;
        });
        w.lay_out(1280, 800);
        ASSERT_EQ(w.state->session.tab(), WorkspaceTab::Data);
        ASSERT_TRUE(w.state->session.table_rows().has_value());
        ASSERT_GE(w.state->session.table_rows()->rows.size(), 3U);
        w.draw();

        const ExpectedMetrics m = expected_metrics(w.text, w.theme);
        const double t = m.top_bar + m.toolbar;
        // The data grid fills the content below the toolbar with 8 px margins: 268 + 8 = 276 on
        // the left, and 8 px in from 1280 and 800.
        expect_rect(to_ui_rect(w.state->data_grid.rect()), UiRect {276, t, 1272, 792});
        EXPECT_GT(primary_text_pixels(w, Rect {280, m.top_bar, 700, t}), 20)
            << "caption in the primary colour";
        expect_striped_rows(w, w.state->data_grid);
        EXPECT_EQ(w.hit(row_probe(w.state->data_grid, 1)),
            (WorkspaceHit {WorkspaceHit::Kind::DataGrid, GridTarget {GridTarget::Part::DisplayRow, 1}}));
        // Five pixels below the toolbar is inside the grid's header band, over the first column.
        EXPECT_EQ(w.hit({300, t + 5}),
            (WorkspaceHit {WorkspaceHit::Kind::DataGrid, GridTarget {GridTarget::Part::Header, 0}}));
        // No Query toolbar on this tab.
        const UiRect run = query_toolbar_buttons(w.layout, w.text).run;
        // A distance above 40 from the accent means no Run fill is drawn where the Query tab would
        // put it.
        EXPECT_GT(distance(w.pixel(run.x0 + 6, run.center().y), w.theme.colors.accent), 40);
    }
}

TEST(WorkspaceDrawing, StructureTabShowsTheSelectedTable)
{
    Window w(DemonstrationMode::Default, [](const char* name) -> std::optional<std::string> {
        if (std::string(name) == "DB_CLIENT_TAB") {
            return "structure";
        }
        return std::nullopt;
    });
    w.lay_out(1280, 800);
    ASSERT_NE(w.state->session.selected_table_info(), nullptr);
    w.draw();
    const ExpectedMetrics m = expected_metrics(w.text, w.theme);
    // The structure panel starts 8 px below the top bar, since this tab draws no toolbar, and
    // keeps the same side and bottom margins as the data grid.
    const Rect panel {276, m.top_bar + 8, 1272, 792};
    EXPECT_LE(distance(w.pixel(panel.x1 - 10, panel.y1 - 10), w.theme.colors.panel_ground), 1)
        << "panel ground";
    EXPECT_GT(primary_text_pixels(w, Rect {panel.x0, panel.y0, panel.x0 + 300, panel.y0 + 40}), 20)
        << "title";
    // A point inside the panel hits as plain Content, not as any grid.
    EXPECT_EQ(w.hit({700, 400}).kind, WorkspaceHit::Kind::Content);
}

TEST(WorkspaceDrawing, WithoutConnectionsTheEmptyStateFillsTheContent)
{
    auto created = WorkspaceState::create_empty();
    ASSERT_TRUE(created.has_value()) << created.error();
    // The empty state is given to the window before lay_out, but its rect can only be set
    // afterwards, because empty_state_area comes from the layout.
    Window w(std::move(*created));
    vorn_ui::EmptyState empty("No connection yet",
        "Connect to a PostgreSQL, MySQL or SQLite database to browse its schema and run queries.",
        "New connection", "db.new-connection");
    w.empty_state = &empty;
    w.lay_out(1280, 800);
    empty.set_rect(to_ui_rect(w.layout.empty_state_area));
    w.draw();

    const auto& colors = w.theme.colors;
    const UiRect run = query_toolbar_buttons(w.layout, w.text).run;
    EXPECT_GT(distance(w.pixel(run.x0 + 6, run.center().y), colors.accent), 40) << "no Query toolbar";
    // With no toolbar drawn, the place where Run would be hits as Content, while the tabs above
    // still answer hits.
    EXPECT_EQ(w.hit(run.center()).kind, WorkspaceHit::Kind::Content);
    EXPECT_EQ(w.hit(tab_rects(w.layout, w.metrics, 1.0, w.text)[1].center()),
        (WorkspaceHit {WorkspaceHit::Kind::TabBar, WorkspaceTab::Data}));
    const UiRect action = empty.action_rect();
    ASSERT_FALSE(action.is_empty());
    EXPECT_TRUE(to_ui_rect(w.layout.empty_state_area).contains(action.center()));
    // The sidebar says there are no connections and moves the New connection button 52 px down.
    EXPECT_LE(distance(w.pixel(20, 32 + 52 + 15), colors.accent), 1);
    EXPECT_GT(distance(w.pixel(20, 32 + 15), colors.accent), 40);
}

TEST(WorkspaceHitTest, RegionsOfTheWideAndNarrowWindows)
{
    using Kind = WorkspaceHit::Kind;
    using Part = GridTarget::Part;
    struct Case {
        const char* name;
        double width;
        bool confirm;
        Point point;
        WorkspaceHit expected;
    };

    // The three windows are laid out once and shared by every case; hit testing does not change
    // them.
    Window wide;
    wide.lay_out(1280, 800);
    Window narrow;
    narrow.lay_out(800, 700);
    Window confirm(DemonstrationMode::Confirm);
    confirm.lay_out(1280, 800);

    const auto center = [](const UiRect& r) { return r.center(); };
    const auto tabs = tab_rects(wide.layout, wide.metrics, 1.0, wide.text);
    const auto buttons = query_toolbar_buttons(wide.layout, wide.text);
    const GridState& grid = wide.state->query_grid;
    const Rect g = grid.rect();
    // Five pixels in from the grid's left edge, halfway down the header band.
    const Point header {g.x0 + 5, g.y0 + grid.header_height() / 2};
    const Point row0 = row_probe(grid, 0);
    const Point row2 = row_probe(grid, 2);
    const UiRect toggle = sidebar_toggle_rect(narrow.layout, narrow.metrics, 0.0);
    const ConfirmCardRects card = confirm_card_rects(confirm.layout.window);

    const Case cases[] = {
        {"sidebar", 1280, false, {100, 400},
            {Kind::Sidebar, SidebarTarget {SidebarTarget::Part::SchemaTree}}},
        {"first tab", 1280, false, center(tabs[0]), {Kind::TabBar, WorkspaceTab::Query}},
        {"third tab", 1280, false, center(tabs[2]), {Kind::TabBar, WorkspaceTab::Structure}},
        {"Run", 1280, false, center(buttons.run), {Kind::QueryToolbar, QueryToolbarTarget::Run}},
        {"Snippets", 1280, false, center(buttons.snippets),
            {Kind::QueryToolbar, QueryToolbarTarget::Snippets}},
        {"editor", 1280, false, center(to_ui_rect(wide.layout.editor)), {Kind::Editor, {}}},
        {"divider", 1280, false, center(to_ui_rect(wide.layout.divider)), {Kind::Divider, {}}},
        {"grid header, first column", 1280, false, header, {Kind::ResultsGrid, GridTarget {Part::Header, 0}}},
        {"first row", 1280, false, row0, {Kind::ResultsGrid, GridTarget {Part::DisplayRow, 0}}},
        {"third row", 1280, false, row2, {Kind::ResultsGrid, GridTarget {Part::DisplayRow, 2}}},
        {"results header band", 1280, false, center(to_ui_rect(wide.layout.results_header)),
            {Kind::Content, {}}},
        {"outside the window", 1280, false, {1300, 10}, {Kind::Nothing, {}}},
        {"toggle", 800, false, center(toggle), {Kind::SidebarToggle, {}}},
        {"hidden sidebar's place is content", 800, false, {100, center(to_ui_rect(narrow.layout.editor)).y},
            {Kind::Editor, {}}},
        {"confirm Run", 1280, true, center(card.run), {Kind::Confirmation, ConfirmationTarget::Run}},
        {"confirm Cancel", 1280, true, center(card.cancel), {Kind::Confirmation, ConfirmationTarget::Cancel}},
        {"confirm card", 1280, true, {card.card.x0 + 30, card.card.y0 + 30},
            {Kind::Confirmation, ConfirmationTarget::Card}},
        {"Run under the confirmation", 1280, true, center(buttons.run), {Kind::Scrim, {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The confirm flag wins first; otherwise any width below 820 picks the 800-wide window.
        // The "Run under the confirmation" case reuses the wide window's Run rect, which fits
        // because both windows are 1280 × 800.
        Window& w = c.confirm ? confirm : (c.width < 820 ? narrow : wide);
        const WorkspaceHit hit = w.hit(c.point);
        // Kind is compared on its own first so that a wrong region is reported plainly before the
        // full comparison with its target.
        EXPECT_EQ(hit.kind, c.expected.kind);
        EXPECT_EQ(hit, c.expected);
    }
}

TEST(WorkspaceHitTest, OpenSidebarInANarrowWindowTakesClicksOutsideAsScrim)
{
    Window w;
    w.lay_out(800, 700);
    w.state->sidebar.set(SidebarMode::Open, 1.0);
    w.relayout(800, 700);
    // With the sidebar open over the narrow content, points inside it reach the schema tree,
    // points outside fall on the scrim, and the toggle still takes its own clicks.
    EXPECT_EQ(w.hit({100, 400}),
        (WorkspaceHit {WorkspaceHit::Kind::Sidebar, SidebarTarget {SidebarTarget::Part::SchemaTree}}));
    EXPECT_EQ(w.hit({600, 400}).kind, WorkspaceHit::Kind::Scrim);
    EXPECT_EQ(w.hit(sidebar_toggle_rect(w.layout, w.metrics, 1.0).center()).kind,
        WorkspaceHit::Kind::SidebarToggle);
}

// --- the grid on its own ---------------------------------------------------------------------------------

class GridCanvas : public ::testing::Test {
protected:
    // Metrics and rect are applied on every call, but the result is handed to the grid only while
    // taken is false. Later draws therefore keep the grid's sort and scroll state; tests reset
    // taken to start over.
    void draw(const QueryResult& result, const Rect& rect)
    {
        const auto measure
            = [this](std::string_view s) { return text.measure(s, vorn_ui::TextStyle {13.0}).width; };
        grid.set_metrics(text.line_height(vorn_ui::TextStyle {13.0}));
        grid.set_rect(rect);
        if (!taken) {
            grid.set_result(result, measure);
            taken = true;
        }
        redraw(result);
    }

    void redraw(const QueryResult& result)
    {
        // The canvas reaches 10 px past the grid's right and bottom edges and is cleared to the
        // window ground, so any stray drawing outside the grid shows up.
        auto created = vorn_ui::Canvas::create(vorn_ui::Size {rect_width(), rect_height()}, 1.0);
        ASSERT_TRUE(created.has_value());
        canvas.emplace(std::move(*created));
        canvas->clear(theme.colors.window_ground);
        vorn_ui::PaintContext ctx {text, theme, 1.0, 0.0};
        draw_grid(canvas->scene(), ctx, grid, result);
        EXPECT_EQ(canvas->scene().depth(), 0U);
    }

    // The width is based on x1 rather than on the rect's width, so the canvas still covers the
    // grid when the rect does not start at 0.
    double rect_width() const { return grid.rect().x1 + 10; }
    double rect_height() const { return grid.rect().y1 + 10; }
    Color pixel(double x, double y) { return canvas->pixel(static_cast<int>(x), static_cast<int>(y)); }

    // Column 0 holds the row index as an integer; each other cell is prefix, row and column, for
    // example "value 2.3" for row 2, column 3. Every cell text therefore differs from every other.
    static QueryResult numbered(std::size_t rows, std::size_t columns, std::string prefix = "value")
    {
        QueryResult result;
        result.returned_rows = true;
        for (std::size_t c = 0; c < columns; ++c) {
            result.columns.push_back("column_" + std::to_string(c));
        }
        for (std::size_t r = 0; r < rows; ++r) {
            Row row;
            for (std::size_t c = 0; c < columns; ++c) {
                row.push_back(c == 0
                        ? Cell::integer(static_cast<std::int64_t>(r))
                        : Cell::text(prefix + " " + std::to_string(r) + "." + std::to_string(c)));
            }
            result.rows.push_back(std::move(row));
        }
        return result;
    }

    vorn_ui::TextRenderer text;
    vorn_ui::Theme theme = vorn_ui::Theme::default_theme();
    GridState grid;
    bool taken = false;
    std::optional<vorn_ui::Canvas> canvas;
};

TEST_F(GridCanvas, ShapesOnlyTheVisibleRowsAndColumns)
{
    // 1000 rows of 40 columns, each about 100 px wide, in a 600 × 300 grid: about 10 rows by 6 columns
    // are visible. Every cell text is distinct, so each drawn cell is one layout built.
    const QueryResult result = numbered(1000, 40);
    // The grid is set up by hand instead of through draw, so no earlier frame builds layouts
    // before the cache-miss count starts.
    const Rect rect {0, 0, 600, 300};
    grid.set_metrics(text.line_height(vorn_ui::TextStyle {13.0}));
    grid.set_rect(rect);
    grid.set_result(
        result, [this](std::string_view s) { return text.measure(s, vorn_ui::TextStyle {13.0}).width; });
    taken = true;
    grid.wheel_lines(-20, false, result.rows.size()); // 60 rows down
    grid.scroll_horizontally(450);

    std::size_t overlapping = 0;
    // Columns are walked from the scrolled origin, and the edge tests are inclusive, so partly
    // visible columns count as overlapping.
    double x = rect.x0 - grid.horizontal_offset();
    for (const double width : grid.column_widths()) {
        if (x + width >= rect.x0 && x <= rect.x1) {
            ++overlapping;
        }
        x += width;
    }
    const std::size_t visible = grid.visible_rows();
    ASSERT_GT(visible, 5U);
    ASSERT_LT(overlapping, 12U);

    const std::uint64_t before = text.cache_misses();
    redraw(result);
    const std::uint64_t built = text.cache_misses() - before;
    // The upper bound allows one header label plus one cell per visible row in each overlapping
    // column. The lower bound allows for one edge column that is counted but not drawn. Example:
    // 10 rows and 6 columns give between 50 and 66 builds.
    EXPECT_LE(built, (visible + 1) * overlapping) << "only visible cells and header labels are laid out";
    EXPECT_GE(built, visible * (overlapping - 1)) << "the visible cells are drawn";
}

TEST_F(GridCanvas, StripesAndHoverMarkRows)
{
    const QueryResult result = numbered(20, 3);
    draw(result, Rect {10, 10, 500, 400});
    const Color ground = theme.colors.grid_ground;
    const Color stripe = composite(ground, theme.colors.stripe_overlay());
    const Color hover = composite(ground, theme.colors.hover_overlay());
    // Before any scroll, display rows 0 and 2 show the plain ground and row 1 the stripe.
    EXPECT_LE(distance(pixel(row_probe(grid, 0).x, row_probe(grid, 0).y), ground), 1);
    EXPECT_LE(distance(pixel(row_probe(grid, 1).x, row_probe(grid, 1).y), stripe), 1);
    EXPECT_LE(distance(pixel(row_probe(grid, 2).x, row_probe(grid, 2).y), ground), 1);

    grid.set_hovered_row(1);
    redraw(result);
    EXPECT_LE(distance(pixel(row_probe(grid, 1).x, row_probe(grid, 1).y), hover), 1)
        << "hover replaces the stripe";

    // Stripes follow the display row, so they stay put while scrolling by one row.
    grid.set_hovered_row(std::nullopt);
    // A wheel of −0.4 lines is enough to move down one row, as the ASSERT confirms, so the parity
    // of the visible rows shifts by one.
    grid.wheel_lines(-0.4, false, result.rows.size());
    ASSERT_EQ(grid.row_offset(), 1U);
    redraw(result);
    EXPECT_LE(distance(pixel(row_probe(grid, 1).x, row_probe(grid, 1).y), stripe), 1);
    EXPECT_LE(distance(pixel(row_probe(grid, 2).x, row_probe(grid, 2).y), ground), 1);
}

TEST_F(GridCanvas, ResultsWithoutColumnsShowAMessageAndNoHeader)
{
    struct Case {
        const char* name;
        bool returned_rows;
        const char* message;
    };
    const Case cases[] = {
        {"statement without a result set", false, "Statement executed."},
        {"query with no columns", true, "Query returned no columns."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QueryResult result;
        result.returned_rows = c.returned_rows;
        // taken is reset so that each case's result is handed to the grid.
        taken = false;
        draw(result, Rect {0, 0, 400, 200});
        EXPECT_STREQ(grid_no_columns_message(result), c.message);
        // No header band and no outline: the ground only, apart from the message's text.
        EXPECT_LE(distance(pixel(300, 10), theme.colors.grid_ground), 1);
        EXPECT_LE(distance(pixel(0, 100), theme.colors.grid_ground), 1);
        int text_pixels = 0;
        // The scan runs along y 24 from x 16, through the message's first line; any pixel farther
        // than 40 from the ground counts as text.
        for (int x = 16; x < 200; ++x) {
            text_pixels += distance(pixel(x, 24), theme.colors.grid_ground) > 40 ? 1 : 0;
        }
        EXPECT_GT(text_pixels, 5) << "the message is drawn at (16, 16)";
    }
}

TEST_F(GridCanvas, ARowOrderFromALongerResultIsNotFollowedPastTheRows)
{
    // The root widget hands a new result to the grid before drawing; a frame drawn in between must still
    // stay within the rows it is given.
    const QueryResult big = numbered(1000, 3);
    draw(big, Rect {0, 0, 400, 300});
    grid.click_header(big, 0);
    grid.click_header(big, 0); // descending: the first display row is row 999
    ASSERT_EQ(grid.row_order().front(), 999U);
    const QueryResult small = numbered(8, 3);
    // redraw passes the 8-row result without set_result, so the grid still holds the 1000-entry
    // descending order. The frame must still draw display row 1 with its stripe.
    redraw(small);
    EXPECT_LE(distance(pixel(row_probe(grid, 1).x, row_probe(grid, 1).y),
                  composite(theme.colors.grid_ground, theme.colors.stripe_overlay())),
        1);
}

TEST_F(GridCanvas, HorizontalScrollBarFollowsTheOffset)
{
    const QueryResult result = numbered(5, 30);
    draw(result, Rect {0, 0, 400, 200});
    // Thirty columns must overflow the 400 px width, or there would be no bar to test.
    ASSERT_GT(grid.total_column_width(), 400.5);
    GridScrollBar bar = grid_scroll_bar(grid);
    // The track is a 3 px band along the grid's bottom, ending 1 px above its bottom edge.
    expect_rect(bar.track, UiRect {0, 196, 400, 199});
    // The thumb's share of the track is the visible fraction of the columns, but never below 8 %.
    // Example: 3000 px of columns give 400 / 3000 ≈ 0.133, about 53 px; 6000 px give about 0.067,
    // raised to 0.08, which is 32 px.
    EXPECT_NEAR(bar.thumb.width(), 400 * std::max(400 / grid.total_column_width(), 0.08), 1e-9);
    EXPECT_DOUBLE_EQ(bar.thumb.x0, 0);
    EXPECT_LE(distance(pixel(bar.thumb.x0 + 5, 197), theme.colors.text_muted), 1);

    // The huge scroll is clamped to the last offset, which brings the thumb's right edge to the
    // track's end.
    grid.scroll_horizontally(1e9);
    redraw(result);
    bar = grid_scroll_bar(grid);
    EXPECT_NEAR(bar.thumb.x1, 400, 1e-9) << "thumb at the end of the track";
    EXPECT_LE(distance(pixel(bar.thumb.x1 - 5, 197), theme.colors.text_muted), 1);
    // Left of the moved thumb, the track shows the stripe tint over the grid ground rather than
    // the thumb colour.
    EXPECT_LE(
        distance(pixel(20, 197), composite(theme.colors.grid_ground, theme.colors.stripe_overlay())), 1);

    // Columns that fit leave no bar.
    GridState narrow;
    // At 10 px per measured column, 30 columns fit easily in 5000 px, so no bar is produced.
    narrow.set_rect(Rect {0, 0, 5000, 200});
    narrow.set_result(result, [](std::string_view) { return 10.0; });
    EXPECT_TRUE(grid_scroll_bar(narrow).track.is_empty());
}

} // namespace
} // namespace db_client
