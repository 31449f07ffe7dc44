/*
 * Checks the workspace layout view model: the pixel metrics built by compute_layout_metrics, the
 * sidebar flap's open target and animated progress, and the rectangles that layout_workspace
 * places for wide, narrow and short windows. The layout cases pass metrics in directly, so they do
 * not depend on compute_layout_metrics. The flap cases drive a fresh SidebarFlap through set_mode,
 * set, and tick, then read target, progress, mode, and animating.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "view_models/workspace_layout.h"

namespace db_client {
namespace {

TEST(LayoutMetrics, FloorsAndDerivedSizes)
{
    // The small inputs give the same values that the layout tests below use as literal metrics.
    // The large inputs raise the top bar and square button, but the toolbar and results header
    // stay at 40 and 26.
    const LayoutMetrics small = compute_layout_metrics(4, 10, 9);
    EXPECT_EQ(small, (LayoutMetrics {38, 40, 26, 26, 6}));
    const LayoutMetrics large = compute_layout_metrics(8, 17, 15);
    EXPECT_EQ(large.top_bar_height, 45);
    EXPECT_EQ(large.query_toolbar_height, 40);
    EXPECT_EQ(large.results_header_height, 26);
    EXPECT_EQ(large.square_button_size, 33);
}

TEST(SidebarFlap, TargetsByModeAndWidth)
{
    struct Case {
        const char* name;
        SidebarMode mode;
        bool open_when_wide;
        double width;
        double target;
    };
    // The automatic threshold is exactly 820 wide, so 819 closes. Explicit Open and Closed ignore
    // the width, and automatic mode with open_when_wide false stays closed even at 1280.
    const Case cases[] = {
        {"automatic wide", SidebarMode::Automatic, true, 820, 1},
        {"automatic narrow", SidebarMode::Automatic, true, 819, 0},
        {"automatic wide without preference", SidebarMode::Automatic, false, 1280, 0},
        {"open narrow", SidebarMode::Open, true, 500, 1},
        {"closed wide", SidebarMode::Closed, true, 1280, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SidebarFlap flap;
        flap.set_mode(c.mode);
        flap.set_open_when_wide(c.open_when_wide);
        EXPECT_EQ(flap.target(c.width), c.target);
    }
}

TEST(SidebarFlap, FirstTickSnapsLaterTicksAnimate)
{
    SidebarFlap flap;
    // The first tick has no earlier progress to animate from, so progress jumps straight to the
    // narrow target of 0.
    flap.tick(819, 0.016);
    EXPECT_EQ(flap.progress(), 0);
    // Widening animates toward open; a long pause moves only one 0.1 s step.
    flap.tick(1280, 5.0);
    // One clamped 0.1 s step from 0 toward 1 gives progress 1 - e^-1.4, about 0.753.
    EXPECT_NEAR(flap.progress(), 1 - std::exp(-1.4), 1e-12);
    EXPECT_TRUE(flap.animating(1280));
    // After many more steps progress is exactly 1 and animating turns false, so the approach must
    // finish on the target rather than only nearing it.
    for (int i = 0; i < 100; ++i) {
        flap.tick(1280, 0.1);
    }
    EXPECT_EQ(flap.progress(), 1);
    EXPECT_FALSE(flap.animating(1280));
}

TEST(SidebarFlap, CrossingTheBoundaryDropsAnExplicitMode)
{
    SidebarFlap flap;
    // An explicit mode holds while the width stays on the same side of 820. A tick on the other
    // side returns the flap to Automatic, in either direction.
    flap.set(SidebarMode::Closed, 0);
    flap.tick(1280, 0.016);
    EXPECT_EQ(flap.mode(), SidebarMode::Closed);
    flap.tick(819, 0.016);
    EXPECT_EQ(flap.mode(), SidebarMode::Automatic);
    flap.set(SidebarMode::Open, 1);
    flap.tick(819, 0.016);
    EXPECT_EQ(flap.mode(), SidebarMode::Open);
    flap.tick(820, 0.016);
    EXPECT_EQ(flap.mode(), SidebarMode::Automatic);
}

TEST(WorkspaceLayout, WideWindowPutsTheSidebarBesideTheContent)
{
    // With three connections the schema tree starts at 32 + 132 + 30 + 16 = 210. The content
    // pane's inner parts are inset 8 px (268 + 8 = 276, 800 - 8 = 792). The automatic editor takes
    // 126 px for line height 18 and content height 90, followed by a 10 px divider and the 26 px
    // results header.
    const LayoutMetrics metrics {38, 40, 26, 26, 6};
    LayoutInputs inputs;
    inputs.reveal = 1;
    inputs.connection_count = 3;
    inputs.editor_line_height = 18;
    inputs.editor_content_height = 90;
    const WorkspaceLayout layout = layout_workspace(Rect {0, 0, 1280, 800}, metrics, inputs);
    EXPECT_EQ(layout.sidebar, (Rect {0, 0, 268, 800}));
    EXPECT_EQ(layout.content, (Rect {268, 0, 1280, 800}));
    EXPECT_EQ(layout.scrim, Rect {});
    EXPECT_EQ(layout.schema_tree_area, (Rect {0, 32 + 44 * 3 + 30 + 16, 268, 800}));
    EXPECT_EQ(layout.query_toolbar, (Rect {268, 38, 1280, 78}));
    EXPECT_EQ(layout.editor, (Rect {276, 78, 1272, 78 + 126}));
    EXPECT_EQ(layout.divider, (Rect {276, 204, 1272, 214}));
    EXPECT_EQ(layout.results_header, (Rect {276, 214, 1272, 240}));
    EXPECT_EQ(layout.results_grid, (Rect {276, 240, 1272, 792}));
    EXPECT_EQ(layout.data_grid, (Rect {276, 78, 1272, 792}));
    EXPECT_TRUE(layout.editor_height_automatic);
}

// The narrow window keeps content full width and draws the 268 px sidebar over it. Slide 0.25 puts
// its right edge at 268 * 0.25 = 67 and its left edge at 67 - 268 = -201.
TEST(WorkspaceLayout, NarrowWindowSlidesTheSidebarOverAScrim)
{
    const LayoutMetrics metrics {38, 40, 26, 26, 6};
    LayoutInputs inputs;
    inputs.reveal = 0.5;
    inputs.slide = 0.25;
    const WorkspaceLayout layout = layout_workspace(Rect {0, 0, 800, 700}, metrics, inputs);
    EXPECT_EQ(layout.content, (Rect {0, 0, 800, 700}));
    EXPECT_EQ(layout.sidebar, (Rect {-201, 0, 67, 700}));
    EXPECT_EQ(layout.scrim, (Rect {0, 0, 800, 700}));
    // No connections: the tree starts 52 px lower.
    EXPECT_EQ(layout.schema_tree_area.y0, 32 + 52 + 30 + 16);

    // A reveal this close to zero produces an empty scrim instead of a nearly transparent one.
    inputs.reveal = 0.0005;
    EXPECT_EQ(layout_workspace(Rect {0, 0, 800, 700}, metrics, inputs).scrim, Rect {});
}

TEST(WorkspaceLayout, ShortWindowGivesAnEditorOfHeightZero)
{
    const LayoutMetrics metrics {38, 40, 26, 26, 6};
    LayoutInputs inputs;
    inputs.manual_editor_height = 300;
    // A 150 px window leaves no room for the 300 px manual editor height, so the editor clamps to
    // 0. It is still reported as manual because a manual height was given.
    const WorkspaceLayout layout = layout_workspace(Rect {0, 0, 900, 150}, metrics, inputs);
    EXPECT_EQ(layout.editor_height, 0);
    EXPECT_EQ(layout.editor.height(), 0);
    EXPECT_FALSE(layout.editor_height_automatic);
}

} // namespace
} // namespace db_client
