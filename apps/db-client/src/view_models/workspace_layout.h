#pragma once

// Geometry of the workspace window: the metrics derived from measured text, the sidebar's open/close
// animation, and the layout pass that gives every region its rectangle. Pure arithmetic, so the views
// draw from it and tests check it without a window.
//
// Sidebar modes:
//
//   | mode      | wide window (>= 820)               | narrow window (< 820) |
//   |-----------|------------------------------------|-----------------------|
//   | open      | shown                              | shown over a scrim    |
//   | closed    | hidden                             | hidden                |
//   | automatic | shown when the preference says so  | hidden                |
//
// Crossing the 820 px boundary drops an explicit mode back to automatic.

#include <cstddef>
#include <optional>

#include "base/geometry.h"

namespace db_client {

/// Width from which the window counts as wide and shows the sidebar beside the content.
inline constexpr double wide_window_width = 820.0;

/// Sizes derived each frame from measured line heights.
struct LayoutMetrics {
    double top_bar_height = 38;
    double query_toolbar_height = 40;
    double results_header_height = 26;
    double square_button_size = 26;
    double inset = 6;

    friend bool operator==(const LayoutMetrics&, const LayoutMetrics&) = default;
};

/// Metrics from the theme's control padding and the heights of "Ag" at 13 px and 12 px.
LayoutMetrics compute_layout_metrics(double control_padding, double line_height_13, double line_height_12);

enum class SidebarMode { Closed, Open, Automatic };

/// The sidebar's reveal progress (0 hidden, 1 shown) and how it moves toward its target.
class SidebarFlap {
public:
    /// The progress the sidebar moves toward in a window of this width.
    double target(double window_width) const;

    /// One animation step: the first step snaps to the target; a later change between narrow and wide
    /// resets the mode to automatic. dt is capped at 0.1 s; within 0.001 of the target the progress
    /// becomes the target.
    void tick(double window_width, double dt_seconds);

    /// Sets the mode explicitly with its resting progress (start-up rule: open at 1, closed at 0).
    void set(SidebarMode mode, double progress);
    void set_mode(SidebarMode mode) { m_mode = mode; }

    /// True while the progress is more than 0.001 away from the target.
    bool animating(double window_width) const;

    double progress() const { return m_progress; }
    SidebarMode mode() const { return m_mode; }
    bool open_when_wide() const { return m_open_when_wide; }
    void set_open_when_wide(bool open) { m_open_when_wide = open; }

private:
    double m_progress = 1.0;
    SidebarMode m_mode = SidebarMode::Automatic;
    std::optional<bool> m_narrow;
    bool m_open_when_wide = true;
};

/// The vertical rhythm of the sidebar's connection list, from the sidebar's top: the "CONNECTIONS"
/// heading, one row per connection, the message that replaces them when there are none, and the
/// "+ New connection" button; the schema tree starts a gap below the button.
struct ConnectionListMetrics {
    static constexpr double heading_height = 32;
    static constexpr double row_pitch = 44;
    static constexpr double row_height = 40;
    static constexpr double empty_message_height = 52;
    static constexpr double add_button_height = 30;
    static constexpr double gap_below = 16;
};

/// What the layout pass needs beyond the window and the metrics.
struct LayoutInputs {
    /// Sidebar reveal fraction r and, for narrow windows, slide fraction s (both 0..1).
    double reveal = 1.0;
    double slide = 1.0;
    std::size_t connection_count = 0;
    /// The query editor's line height, content height and the user's manual height (absent: automatic).
    double editor_line_height = 18;
    double editor_content_height = 0;
    std::optional<double> manual_editor_height;
};

/// Every region of the window after one layout pass. Unused regions are zero rectangles.
struct WorkspaceLayout {
    Rect window;
    Rect sidebar;
    Rect content;
    /// Zero when there is no scrim.
    Rect scrim;
    Rect schema_tree_area;
    Rect empty_state_area;
    Rect query_toolbar;
    Rect editor;
    Rect divider;
    Rect results_header;
    Rect results_grid;
    Rect data_grid;
    double editor_height = 0;
    bool editor_height_automatic = true;
    /// The range the editor's height can be set in: at least three lines, at most the space available.
    double editor_height_minimum = 0;
    double editor_height_maximum = 0;
};

/// The layout pass for a window rectangle.
WorkspaceLayout layout_workspace(
    const Rect& window, const LayoutMetrics& metrics, const LayoutInputs& inputs);

} // namespace db_client
