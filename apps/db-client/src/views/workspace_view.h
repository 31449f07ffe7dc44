#pragma once

// The workspace window as one composition: the region widgets (widgets/) the root widget owns, laid
// out once per frame from the layout pass, drawn in z-order with the child widgets in their places,
// and asked in reverse order what lies under a point. Input routing stays with the root widget:
// `hit_workspace` names the region and carries the region widget's own answer.

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include <vorn_ui/geometry.h>
#include <vorn_ui/scene.h>
#include <vorn_ui/widget.h>
#include <vorn_ui/widgets/code_editor.h>
#include <vorn_ui/widgets/empty_state.h>
#include <vorn_ui/widgets/status_bubble.h>

#include "state/workspace_state.h"
#include "view_models/workspace_layout.h"
#include "widgets/confirmation_card.h"
#include "widgets/data_grid_view.h"
#include "widgets/grid_view.h"
#include "widgets/paint_helpers.h"
#include "widgets/query_toolbar.h"
#include "widgets/results_grid_view.h"
#include "widgets/sidebar.h"
#include "widgets/sidebar_toggle.h"
#include "widgets/structure_panel.h"
#include "widgets/tab_bar.h"

namespace db_client {

/// Pointer feedback the root widget tracks between events.
struct WorkspaceHover {
    std::optional<vorn_ui::Point> pointer;
    bool pressed = false;
};

/// The window's region widgets. The root widget owns one set; `lay_out_regions` hands each its
/// geometry once per layout pass.
struct WorkspaceRegions {
    TabBar tab_bar;
    SidebarToggle sidebar_toggle;
    Sidebar sidebar;
    QueryToolbar query_toolbar;
    ResultsGridView results;
    DataGridView data;
    StructurePanel structure;
    ConfirmationCard confirmation;
};

/// Gives every region widget its geometry from one layout pass: the layout's rectangles, the metrics,
/// the sidebar's reveal and the state's connections. The schema tree's state takes its area, its
/// measured row heights and its rows rebuilt from the session's catalog here too.
void lay_out_regions(WorkspaceRegions& regions, WorkspaceState& state, const WorkspaceLayout& layout,
    const LayoutMetrics& metrics, vorn_ui::TextRenderer& text);

/// What one frame draws: the state, its layout, the region widgets laid out for it, and the child
/// widgets drawn in their regions. A child widget pointer is null when that widget is not shown.
struct WorkspaceView {
    const WorkspaceState& state;
    const WorkspaceLayout& layout;
    const LayoutMetrics& metrics;
    const WorkspaceRegions& regions;
    /// The status line text of the status bubble.
    const std::string& status_line;
    vorn_ui::Widget* editor = nullptr;
    vorn_ui::Widget* divider = nullptr;
    vorn_ui::Widget* resize_menu = nullptr;
    vorn_ui::Widget* snippets_menu = nullptr;
    vorn_ui::EmptyState* empty_state = nullptr;
    const vorn_ui::StatusBubble* status_bubble = nullptr;
    WorkspaceHover hover;
    /// Monotonic seconds of the frame: whether the status bubble shows (and so can be hit) depends
    /// on it. Drawing takes the time from its paint context instead.
    double now = 0.0;
    /// The modal layers, drawn last (the dialog over the prompt) while open.
    vorn_ui::Widget* password_prompt = nullptr;
    vorn_ui::Widget* connection_dialog = nullptr;
};

/// Draws the whole window.
void draw_workspace(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const WorkspaceView& view);

/// What lies under a point, topmost first: the region, and for a region widget its own target.
struct WorkspaceHit {
    enum class Kind {
        Nothing,
        /// A dimmed area: around the confirmation card, or beside the sidebar open over a narrow window.
        Scrim,
        Confirmation,
        StatusBubble,
        SidebarToggle,
        Sidebar,
        TabBar,
        QueryToolbar,
        ResultsGrid,
        DataGrid,
        Editor,
        Divider,
        /// The content area where nothing answers (background, status band, structure panel).
        Content,
    };
    using Target = std::variant<std::monostate, ConfirmationTarget, SidebarTarget, WorkspaceTab,
        QueryToolbarTarget, GridTarget, DataPageButton>;

    Kind kind = Kind::Nothing;
    /// The region widget's answer: ConfirmationTarget, SidebarTarget, WorkspaceTab (tab bar),
    /// QueryToolbarTarget, GridTarget (both grids) or DataPageButton (the Data tab's page buttons);
    /// empty for the other kinds.
    Target target;

    friend bool operator==(const WorkspaceHit&, const WorkspaceHit&) = default;
};

WorkspaceHit hit_workspace(const WorkspaceView& view, vorn_ui::TextRenderer& text, vorn_ui::Point point);

/// Ids of the window's own nodes that no region widget owns.
inline constexpr const char* editor_node_id = "db.editor.sql";
inline constexpr const char* status_node_id = "db.status";
inline constexpr const char* workspace_node_id = "db.workspace";

/// The window's accessibility node while it shows connections: "Database Client" with the window's
/// bounds, holding in order the sidebar, the query toolbar (the Snippets menu under its button while
/// open), the SQL editor's node "db.editor.sql" (the editor widget's own node is placed inside it by
/// the framework), the query results while a result exists, the status, the workspace (the tab list and
/// the active tab's panel with what the tab shows) and the sidebar toggle while shown. Nodes of regions
/// not on screen now keep their ids but have empty bounds. `status_pill` is where the status shows.
vorn_ui::a11y::AccessNode workspace_access_node(const WorkspaceView& view, const vorn_ui::Rect& status_pill);

// Geometry the root widget and the tests share with the drawing. All in logical pixels.

/// The frame's layout metrics from the theme's control padding and the measured heights of "Ag" at
/// 13 px and 12 px.
LayoutMetrics measure_layout_metrics(vorn_ui::TextRenderer& text, const vorn_ui::Theme& theme);

/// What the layout pass takes from the state and the query editor: the sidebar's reveal and slide
/// fractions, the connection count, and the editor's line height, content height and manual height.
LayoutInputs workspace_layout_inputs(const WorkspaceState& state, const vorn_ui::CodeEditor& editor);

/// The sidebar's reveal fraction r (0 hidden to 1 shown) for the state's progress.
double sidebar_reveal(const WorkspaceState& state);

/// The status bubble's pill for a text, 12 px from the window's right and bottom edges.
vorn_ui::Rect status_bubble_pill(const Rect& window, vorn_ui::TextRenderer& text, const std::string& label);
/// The area in which the pointer holds the bubble: the pill grown 40 px to the left and 24 px upward.
vorn_ui::Rect status_bubble_hover_area(const vorn_ui::Rect& pill);

/// The query grid's rectangle: the layout's, with its top edge at min(editor bottom + 8 + 20 × g,
/// grid bottom), g being the theme's grid gap unit.
Rect query_grid_rect(const WorkspaceLayout& layout, const vorn_ui::Theme& theme);

/// The per-frame grid work before drawing: both grids take the metrics of 13 px text, a grid whose
/// result changed since the last frame takes the new result in (widths, offsets, order), and each
/// grid gets its rectangle (the query grid's from `query_grid_rect`).
void prepare_workspace_grids(WorkspaceState& state, const WorkspaceLayout& layout,
    vorn_ui::TextRenderer& text, const vorn_ui::Theme& theme);

} // namespace db_client
