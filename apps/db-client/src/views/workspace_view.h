#pragma once

// Drawing of the workspace window and the hit tests of what it draws. The root widget lays out
// (workspace_layout.h), builds a `WorkspaceView` each frame and calls `draw_workspace`, which draws
// every region in order and draws the child widgets it is given in their places. Input routing stays
// with the root widget: `hit_workspace` tells it what lies under a point.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <vorn_ui/geometry.h>
#include <vorn_ui/scene.h>
#include <vorn_ui/widget.h>
#include <vorn_ui/widgets/code_editor.h>
#include <vorn_ui/widgets/context_menu.h>
#include <vorn_ui/widgets/empty_state.h>
#include <vorn_ui/widgets/status_bubble.h>

#include "view_models/workspace_layout.h"
#include "state/workspace_state.h"

namespace db_client {

/// Pointer feedback the root widget tracks between events.
struct WorkspaceHover {
    std::optional<vorn_ui::Point> pointer;
    bool pressed = false;
};

/// What one frame draws: the state, its layout, and the widgets drawn in their regions. A widget
/// pointer is null when that widget is not shown this frame.
struct WorkspaceView {
    const WorkspaceState& state;
    const WorkspaceLayout& layout;
    const LayoutMetrics& metrics;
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
};

/// Draws the whole window.
void draw_workspace(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const WorkspaceView& view);

/// What lies under a point, topmost first.
struct WorkspaceHit {
    enum class Kind {
        Nothing,
        Scrim,
        SidebarToggle,
        Sidebar,
        Tab,
        RunButton,
        SnippetsButton,
        ResultsGridHeader,
        ResultsGridRow,
        DataGridHeader,
        DataGridRow,
        GridScrollBar,
        ConfirmRun,
        ConfirmCancel,
        ConfirmCard,
        StatusBubble,
        Editor,
        Divider,
        Content,
    };
    Kind kind = Kind::Nothing;
    /// The tab, column or row index for the kinds that have one.
    std::size_t index = 0;
};

WorkspaceHit hit_workspace(const WorkspaceView& view, vorn_ui::TextRenderer& text, vorn_ui::Point point);

// Geometry that depends on measured text or on the sidebar's progress, shared by drawing, hit testing
// and the root widget (which anchors menus and routes input with it). All in logical pixels.

/// The same rectangle in the toolkit's type.
vorn_ui::Rect to_ui_rect(const Rect& rect);

/// The frame's layout metrics from the theme's control padding and the measured heights of "Ag" at
/// 13 px and 12 px.
LayoutMetrics measure_layout_metrics(vorn_ui::TextRenderer& text, const vorn_ui::Theme& theme);

/// What the layout pass takes from the state and the query editor: the sidebar's reveal and slide
/// fractions, the connection count, and the editor's line height, content height and manual height.
LayoutInputs workspace_layout_inputs(const WorkspaceState& state, const vorn_ui::CodeEditor& editor);

/// The sidebar's reveal fraction r (0 hidden to 1 shown) for the state's progress.
double sidebar_reveal(const WorkspaceState& state);

/// The Run and Snippets buttons of the Query toolbar.
struct ToolbarButtons {
    vorn_ui::Rect run;
    vorn_ui::Rect snippets;
};
ToolbarButtons query_toolbar_buttons(const WorkspaceLayout& layout, vorn_ui::TextRenderer& text);

/// The sidebar toggle in the top bar; empty when it is not shown (wide window with the sidebar open).
vorn_ui::Rect sidebar_toggle_rect(const WorkspaceLayout& layout, const LayoutMetrics& metrics, double reveal);

/// The three tabs (Query, Data, Structure) in drawing order.
std::vector<vorn_ui::Rect> tab_rects(
    const WorkspaceLayout& layout, const LayoutMetrics& metrics, double reveal, vorn_ui::TextRenderer& text);

/// The destructive-statement confirmation card centred in the window, with its statement box and
/// buttons.
struct ConfirmCardRects {
    vorn_ui::Rect card;
    vorn_ui::Rect statement;
    vorn_ui::Rect cancel;
    vorn_ui::Rect run;
};
ConfirmCardRects confirm_card_rects(const Rect& window);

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
