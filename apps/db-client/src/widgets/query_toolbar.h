#pragma once

// The Query tab's toolbar: the Run button (accent fill, its shortcut hint at the right) and the
// Snippets button, which stays lit while its menu is open. The buttons' widths follow their measured
// labels with a floor, so they never shrink below a comfortable target.

#include <optional>

#include <vorn_ui/a11y.h>
#include <vorn_ui/geometry.h>
#include <vorn_ui/scene.h>
#include <vorn_ui/text.h>
#include <vorn_ui/widget.h>

#include "view_models/workspace_layout.h"
#include "widgets/paint_helpers.h"

namespace db_client {

/// The Run and Snippets buttons of the Query toolbar.
struct ToolbarButtons {
    vorn_ui::Rect run;
    vorn_ui::Rect snippets;
};
/// The buttons inside the layout's toolbar band, 10 px from its left and 6 px from its top and bottom.
ToolbarButtons query_toolbar_buttons(const WorkspaceLayout& layout, vorn_ui::TextRenderer& text);

/// A button of the Query toolbar.
enum class QueryToolbarTarget { Run, Snippets };

/// The Query toolbar widget.
class QueryToolbar {
public:
    static constexpr const char* toolbar_id = "db.query-toolbar";
    static constexpr const char* run_id = "db.query.run";
    static constexpr const char* snippets_id = "db.query.snippets";

    /// Takes the layout pass's decision: the band and the buttons in it.
    void layout(const WorkspaceLayout& layout, vorn_ui::TextRenderer& text);

    /// Draws the band and both buttons; hovered buttons light up, Snippets also while its menu is open.
    void paint(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const PointerPosition& pointer,
        bool snippets_open) const;

    /// The button under `point`, if any.
    std::optional<QueryToolbarTarget> hit(vorn_ui::Point point) const;

    const ToolbarButtons& buttons() const { return m_buttons; }

    /// A toolbar node with the Run and Snippets buttons (Snippets expanded while its menu is open).
    std::optional<vorn_ui::a11y::AccessNode> access_node(bool snippets_open) const;

private:
    vorn_ui::Rect m_band;
    ToolbarButtons m_buttons;
};

} // namespace db_client
