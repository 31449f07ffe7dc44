/*
 * Turns measured text heights and the window rectangle into workspace geometry, with no drawing.
 * compute_layout_metrics derives bar and button sizes, each with a floor. SidebarFlap holds the
 * sidebar's reveal progress and eases it on each tick toward a target chosen from its mode, the
 * window width and the open-when-wide preference. layout_workspace then places the sidebar, the
 * optional scrim, the schema tree and the content stack (toolbar, editor, divider, results header
 * and grids) from the metrics and the LayoutInputs.
 */
#include "view_models/workspace_layout.h"

#include <algorithm>
#include <cmath>

#include "view_models/query_height.h"

namespace db_client {

LayoutMetrics compute_layout_metrics(double control_padding, double line_height_13, double line_height_12)
{
    LayoutMetrics metrics;
    // Each size has a floor so that small fonts cannot shrink the controls: padding 6 and line
    // height 16 give 2*6+16+12 = 40, above the 38 minimum.
    metrics.top_bar_height = std::max(2 * control_padding + line_height_13 + 12, 38.0);
    metrics.query_toolbar_height = std::max(line_height_13 + 22, 40.0);
    metrics.results_header_height = std::max(line_height_12 + 10, 26.0);
    // Square buttons are 12 px shorter than the top bar, never under 26.
    metrics.square_button_size = std::max(metrics.top_bar_height - 12, 26.0);
    metrics.inset = 6;
    return metrics;
}

double SidebarFlap::target(double window_width) const
{
    switch (m_mode) {
    case SidebarMode::Open:
        return 1.0;
    case SidebarMode::Closed:
        return 0.0;
    case SidebarMode::Automatic:
        break;
    }
    // Automatic mode shows the sidebar only when the window is wide and the open-when-wide
    // preference is set.
    return window_width >= wide_window_width && m_open_when_wide ? 1.0 : 0.0;
}

void SidebarFlap::tick(double window_width, double dt_seconds)
{
    const bool narrow = window_width < wide_window_width;
    // The first tick has no earlier width class, so it records one and snaps progress straight to
    // the target instead of animating.
    if (!m_narrow) {
        m_narrow = narrow;
        m_progress = target(window_width);
        return;
    }
    // Crossing the width boundary in either direction drops an explicit Open or Closed, so the
    // automatic rule decides again.
    if (*m_narrow != narrow) {
        m_narrow = narrow;
        m_mode = SidebarMode::Automatic;
    }
    const double goal = target(window_width);
    // A negative dt becomes 0, which means no movement. dt is capped at 0.1 s, so one step covers
    // at most about 75% of the remaining gap.
    const double dt = std::clamp(dt_seconds, 0.0, 0.1);
    // Exponential easing that does not depend on frame rate: at dt 1/60 s each step closes about
    // 21% of the gap (1 − e^(−14/60)).
    m_progress += (1.0 - std::exp(-14.0 * dt)) * (goal - m_progress);
    // Snapping within 0.001 lets the progress actually reach the goal; animating() uses the same
    // threshold, so it then turns false.
    if (std::fabs(m_progress - goal) < 0.001) {
        m_progress = goal;
    }
}

void SidebarFlap::set(SidebarMode mode, double progress)
{
    m_mode = mode;
    // Progress is clamped to 0..1. If no tick has run yet, the first tick still snaps it to the
    // target.
    m_progress = std::clamp(progress, 0.0, 1.0);
}

bool SidebarFlap::animating(double window_width) const
{
    return std::fabs(m_progress - target(window_width)) >= 0.001;
}

WorkspaceLayout layout_workspace(const Rect& window, const LayoutMetrics& metrics, const LayoutInputs& inputs)
{
    WorkspaceLayout layout;
    layout.window = window;
    const double width = window.width();
    // The sidebar is 268 px wide, or the whole window width when the window is narrower.
    const double sidebar_width = std::min(width, 268.0);
    // In a wide window the sidebar pushes the content aside and its width scales with reveal:
    // reveal 0.5 shows 134 px, and the content starts at x0+134.
    if (width >= wide_window_width) {
        const double shown = sidebar_width * inputs.reveal;
        layout.sidebar = Rect {window.x0, window.y0, window.x0 + shown, window.y1};
        layout.content = Rect {window.x0 + shown, window.y0, window.x1, window.y1};
    } else {
        layout.content = window;
        // In a narrow window the content keeps the full window and the sidebar slides over it:
        // slide 0 puts its left edge at x0−268, fully off-screen, and slide 1 puts it at x0.
        const double left = window.x0 - sidebar_width * (1.0 - inputs.slide);
        layout.sidebar = Rect {left, window.y0, left + sidebar_width, window.y1};
        // The scrim exists only once reveal passes 0.001; otherwise it stays the zero rectangle.
        if (inputs.reveal > 0.001) {
            layout.scrim = window;
        }
    }

    const double rows = static_cast<double>(inputs.connection_count);
    using List = ConnectionListMetrics;
    // With 3 connections the list takes 32+44*3+30+16 = 210 px. With none, the 52 px message
    // replaces the rows: 32+52+30+16 = 130.
    const double empty_list_extra = inputs.connection_count == 0 ? List::empty_message_height : 0.0;
    const double list_height = List::heading_height + List::row_pitch * rows + empty_list_extra
        + List::add_button_height + List::gap_below;
    layout.schema_tree_area
        = Rect {layout.sidebar.x0, layout.sidebar.y0 + list_height, layout.sidebar.x1, layout.sidebar.y1};

    const Rect& content = layout.content;
    layout.empty_state_area = Rect {content.x0, content.y0 + metrics.top_bar_height, content.x1, content.y1};
    const double toolbar_top = content.y0 + metrics.top_bar_height;
    const double t = toolbar_top + metrics.query_toolbar_height;
    layout.query_toolbar = Rect {content.x0, toolbar_top, content.x1, t};

    // Space for the editor is what remains below the toolbar after the 10 px divider, the results
    // header and the further fixed 56 and 8 px. It is clamped at 0 for very short windows.
    const double available = std::max(content.y1 - t - 10 - metrics.results_header_height - 56 - 8, 0.0);
    const double height = shown_query_height(
        inputs.manual_editor_height, inputs.editor_content_height, inputs.editor_line_height, available);
    layout.editor_height = height;
    layout.editor_height_automatic = !inputs.manual_editor_height.has_value();
    // The three-line minimum is capped at available, so the minimum never exceeds the maximum,
    // even in a short window.
    layout.editor_height_minimum = std::min(3.0 * inputs.editor_line_height, available);
    layout.editor_height_maximum = available;
    layout.editor = Rect {content.x0 + 8, t, content.x1 - 8, t + height};
    // The divider is a 10 px band directly below the editor, and the results header begins at its
    // bottom.
    layout.divider = Rect {content.x0 + 8, t + height, content.x1 - 8, t + height + 10};
    const double header_top = t + height + 10;
    layout.results_header
        = Rect {content.x0 + 8, header_top, content.x1 - 8, header_top + metrics.results_header_height};
    layout.results_grid
        = Rect {content.x0 + 8, header_top + metrics.results_header_height, content.x1 - 8, content.y1 - 8};
    // The data grid starts right under the toolbar and covers the area of the editor stack;
    // draw_workspace paints only the current tab's content.
    layout.data_grid = Rect {content.x0 + 8, t, content.x1 - 8, content.y1 - 8};
    return layout;
}

} // namespace db_client
