#pragma once

// The Query tab's toolbar: the Run button (accent fill, its shortcut hint at the right) and the
// Snippets button, which stays lit while its menu is open. While a statement runs, the Run button's place
// reads "Cancel" and a press there stops the statement; the button keeps its place and size, since its
// width fits both faces. The buttons' widths follow their measured labels with a floor, so they never
// shrink below a comfortable target.
//
// A press on the Run button's place, by what the button shows and the press's click count:
//
//   shows  last press on it   click count  result
//   Run    any                any          Run (remembers that this press started a run)
//   Cancel started a run      2 or more    Ignore (the second press of a double-click on Run)
//   Cancel anything else      any          Cancel

#include <optional>

#include <vorn_ui/a11y.h>
#include <vorn_ui/geometry.h>
#include <vorn_ui/scene.h>
#include <vorn_ui/text.h>
#include <vorn_ui/widget.h>
#include <vorn_ui/widgets/tooltip.h>

#include "session/session.h"
#include "view_models/workspace_layout.h"
#include "widgets/paint_helpers.h"

namespace db_client {

/// The Run and Snippets buttons of the Query toolbar.
struct ToolbarButtons {
    vorn_ui::Rect run;
    vorn_ui::Rect snippets;
};
/// The buttons inside the layout's toolbar band, 10 px from its left and 6 px from its top and bottom.
/// The Run button is wide enough for its Run and its Cancel face alike.
ToolbarButtons query_toolbar_buttons(const WorkspaceLayout& layout, vorn_ui::TextRenderer& text);

/// A button of the Query toolbar; Cancel is the Run button's place while a statement runs.
enum class QueryToolbarTarget { Run, Cancel, Snippets };

/// What the Run button's face is: Run when idle, Cancel while a statement runs.
enum class RunButtonFace { Run, Cancel };

/// The face for the session: Cancel while it has a statement running (cancelling included), else Run.
RunButtonFace run_button_face(const Session& session);

/// What a press on the Run button's place does (see the table at the top of this file).
enum class RunPress { Run, Cancel, Ignore };

/// The Query toolbar widget.
class QueryToolbar {
public:
    static constexpr const char* toolbar_id = "db.query-toolbar";
    static constexpr const char* run_id = "db.query.run";
    static constexpr const char* cancel_id = "db.query.cancel";
    static constexpr const char* snippets_id = "db.query.snippets";

    /// Takes the layout pass's decision: the band and the buttons in it.
    void layout(const WorkspaceLayout& layout, vorn_ui::TextRenderer& text);

    /// Draws the band and both buttons; hovered buttons light up, Snippets also while its menu is open.
    /// The Run button shows `face`.
    void paint(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const PointerPosition& pointer,
        bool snippets_open, RunButtonFace face = RunButtonFace::Run) const;

    /// The button under `point`, if any: the Run button's place answers Cancel while it shows Cancel.
    std::optional<QueryToolbarTarget> hit(
        vorn_ui::Point point, RunButtonFace face = RunButtonFace::Run) const;

    /// Decides what a primary press on the Run button's place does, given what it shows and the press's
    /// click count, and remembers whether the press started a run.
    RunPress press_run_button(RunButtonFace face, int click_count);

    /// The tooltip for the button under `point`: its name and its key ("Run query" with
    /// "Control+Enter", "Cancel" with "Control+Period", "SQL snippets"); none elsewhere.
    std::optional<vorn_ui::TooltipTarget> tooltip_at(vorn_ui::Point point, RunButtonFace face) const;

    const ToolbarButtons& buttons() const { return m_buttons; }

    /// A toolbar node with the Run button, the Cancel button while the face is Cancel (same place as
    /// Run), and the Snippets button (expanded while its menu is open).
    std::optional<vorn_ui::a11y::AccessNode> access_node(
        bool snippets_open, RunButtonFace face = RunButtonFace::Run) const;

private:
    vorn_ui::Rect m_band;
    ToolbarButtons m_buttons;
    bool m_last_press_ran = false;
};

} // namespace db_client
