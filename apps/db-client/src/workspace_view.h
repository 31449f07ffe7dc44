#pragma once

// Drawing of the workspace window and the hit tests of what it draws. The root widget lays out
// (workspace_layout.h), builds a `WorkspaceView` each frame and calls `draw_workspace`, which draws
// every region in order and draws the child widgets it is given in their places. Input routing stays
// with the root widget: `hit_workspace` tells it what lies under a point.

#include <cstddef>
#include <optional>
#include <string>

#include <vorn_ui/geometry.h>
#include <vorn_ui/scene.h>
#include <vorn_ui/widget.h>
#include <vorn_ui/widgets/context_menu.h>
#include <vorn_ui/widgets/empty_state.h>
#include <vorn_ui/widgets/status_bubble.h>

#include "workspace_layout.h"
#include "workspace_state.h"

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

} // namespace db_client
