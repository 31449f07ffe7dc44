#pragma once

// The part of the sidebar below the connection list, where the active connection's schema tree goes.
// It owns its rectangle (from the layout pass) so presses there reach it rather than the sidebar's
// background; it has no rows to draw or target yet.

#include <optional>

#include <vorn_ui/a11y.h>
#include <vorn_ui/geometry.h>
#include <vorn_ui/scene.h>
#include <vorn_ui/widget.h>

#include "base/geometry.h"

namespace db_client {

/// The schema tree panel widget.
class SchemaTreePanel {
public:
    /// Takes the layout pass's decision: the area below the connection list.
    void layout(const Rect& area);

    /// Draws the panel's content within its rectangle (nothing while it has no rows).
    void paint(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx) const;

    /// True when `point` lies in the panel's rectangle.
    bool hit(vorn_ui::Point point) const;

    const vorn_ui::Rect& rect() const { return m_area; }

    /// The tree's node; none while it has no rows.
    std::optional<vorn_ui::a11y::AccessNode> access_node() const;

private:
    vorn_ui::Rect m_area;
};

} // namespace db_client
