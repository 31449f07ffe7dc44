#pragma once

// The top bar of the content: the Query, Data and Structure tabs (the active one carries the selection
// pill, a hovered one a light overlay) and, at the right, the selected table as "schema · table". The
// tabs start right of the sidebar toggle while the toggle shows.

#include <optional>
#include <vector>

#include <vorn_ui/a11y.h>
#include <vorn_ui/geometry.h>
#include <vorn_ui/scene.h>
#include <vorn_ui/text.h>
#include <vorn_ui/widget.h>

#include "session/session.h"
#include "view_models/workspace_layout.h"
#include "widgets/paint_helpers.h"

namespace db_client {

/// The three tabs (Query, Data, Structure) in drawing order, for the layout and the sidebar's reveal.
std::vector<vorn_ui::Rect> tab_rects(
    const WorkspaceLayout& layout, const LayoutMetrics& metrics, double reveal, vorn_ui::TextRenderer& text);

/// The tab bar widget.
class TabBar {
public:
    static constexpr const char* tabs_id = "db.tabs";
    static constexpr const char* tab_panel_id = "db.tab-panel";

    /// Takes the layout pass's decision: the top bar's band across the content and the tabs in it.
    void layout(const WorkspaceLayout& layout, const LayoutMetrics& metrics, double reveal,
        vorn_ui::TextRenderer& text);

    /// Draws the band, its bottom edge, the tabs (the session's tab active) and the selected table.
    void paint(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const Session& session,
        const PointerPosition& pointer) const;

    /// The tab under `point`, if any.
    std::optional<WorkspaceTab> hit(vorn_ui::Point point) const;

    /// The tabs' rectangles in drawing order (Query, Data, Structure).
    const std::vector<vorn_ui::Rect>& tabs() const { return m_tabs; }

    /// A tab list with one tab node per tab ("db.tab:query"...), the active one selected.
    std::optional<vorn_ui::a11y::AccessNode> access_node(WorkspaceTab active) const;
    /// The active tab's content below the band: a tab panel named after the active tab, without
    /// children (its owner adds what the tab shows).
    vorn_ui::a11y::AccessNode tab_panel_node(WorkspaceTab active) const;

private:
    vorn_ui::Rect m_band;
    vorn_ui::Rect m_panel;
    std::vector<vorn_ui::Rect> m_tabs;
};

} // namespace db_client
