#pragma once

// The square button at the left of the top bar that opens and closes the sidebar. It shows whenever
// the sidebar is not resting open beside a wide window; a menu icon while the sidebar is hidden, a cross
// while it is (mostly) shown. Drawn above the sidebar and its scrim so it stays reachable.

#include <optional>

#include <vorn_ui/a11y.h>
#include <vorn_ui/geometry.h>
#include <vorn_ui/scene.h>
#include <vorn_ui/widget.h>

#include "view_models/workspace_layout.h"
#include "widgets/paint_helpers.h"

namespace db_client {

/// True when the toggle is shown: in a narrow window, or while the sidebar is not fully revealed.
bool sidebar_toggle_shown(const WorkspaceLayout& layout, double reveal);

/// The toggle's square in the top bar; empty when it is not shown (wide window with the sidebar open)
/// or the window has no width.
vorn_ui::Rect sidebar_toggle_rect(const WorkspaceLayout& layout, const LayoutMetrics& metrics, double reveal);

/// The sidebar toggle button.
class SidebarToggle {
public:
    static constexpr const char* widget_id = "db.sidebar.toggle";

    /// Takes the layout pass's decision: its square (from `sidebar_toggle_rect`) and the sidebar's
    /// reveal fraction, which picks the icon.
    void layout(const WorkspaceLayout& layout, const LayoutMetrics& metrics, double reveal);

    /// Draws the card and its icon; nothing while hidden.
    void paint(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const PointerPosition& pointer) const;

    /// True when the toggle is shown and `point` lies on it.
    bool hit(vorn_ui::Point point) const;

    /// The toggle's square; empty while hidden.
    const vorn_ui::Rect& rect() const { return m_rect; }

    /// A button node that opens or closes the sidebar; none while hidden.
    std::optional<vorn_ui::a11y::AccessNode> access_node() const;

private:
    vorn_ui::Rect m_rect;
    double m_reveal = 0;
};

} // namespace db_client
