/*
 * Lays out, paints, hit-tests and describes the Query tab's toolbar band, with its Run button and
 * Snippets button. While the session runs, run_button_face turns Run into Cancel. Painting, hit
 * testing, tooltips and accessibility take that face as an argument rather than storing it. layout
 * has to run first to place the buttons; before it, tooltips give nothing and the accessibility
 * nodes carry empty rectangles. press_run_button keeps one flag across presses, so a double-click
 * that started a run is not read as a request to cancel it.
 */
#include "widgets/query_toolbar.h"

#include <algorithm>
#include <string_view>

#include <vorn_ui/surface.h>
#include <vorn_ui/widgets/button.h>

namespace db_client {

namespace {

constexpr std::string_view run_label = "\u25B6  Run";
constexpr std::string_view run_hint = "\u2318\u21B5";
constexpr std::string_view cancel_label = "\u25A0  Cancel";
constexpr std::string_view cancel_hint = "\u2318.";
constexpr std::string_view snippets_label = "Snippets \u25BE";

// Run and Cancel share these styles, so the width computed from them fits either face.
const vorn_ui::TextStyle run_label_style {13.0, vorn_ui::FontWeight::Medium};
const vorn_ui::TextStyle run_hint_style {12.0};
const vorn_ui::TextStyle snippets_label_style {12.5};

} // namespace

RunButtonFace run_button_face(const Session& session)
{
    return session.running() ? RunButtonFace::Cancel : RunButtonFace::Run;
}

ToolbarButtons query_toolbar_buttons(const WorkspaceLayout& layout, vorn_ui::TextRenderer& text)
{
    const Rect& bar = layout.query_toolbar;
    const double top = bar.y0 + 6;
    // Bars shorter than 12 px would put bottom above top; e.g. y0 0 and y1 10 give top 6 and
    // bottom max(4, 6) = 6, a zero-height button rather than an inverted one.
    const double bottom = std::max(bar.y1 - 6, top);
    // The face is 14 px of padding, the label, a 16 px gap, the hint and 14 px of padding; e.g. a
    // 40 px label with a 20 px hint gives 104.
    const auto face_width = [&](std::string_view label, std::string_view hint) {
        return text.measure(label, run_label_style).width + 14 + 16 + text.measure(hint, run_hint_style).width
            + 14;
    };
    // Sized for the wider of its two faces and at least 150 px, so the button keeps its width when
    // it switches between Run and Cancel.
    const double run_width
        = std::max({face_width(run_label, run_hint), face_width(cancel_label, cancel_hint), 150.0});
    ToolbarButtons buttons;
    // Run starts 10 px inside the bar; Snippets follows 8 px after it and is its label plus 24 px
    // wide, but at least 110 px.
    buttons.run = vorn_ui::Rect {bar.x0 + 10, top, bar.x0 + 10 + run_width, bottom};
    const double snippets_width
        = std::max(text.measure(snippets_label, snippets_label_style).width + 24, 110.0);
    buttons.snippets = vorn_ui::Rect {buttons.run.x1 + 8, top, buttons.run.x1 + 8 + snippets_width, bottom};
    return buttons;
}

void QueryToolbar::layout(const WorkspaceLayout& layout, vorn_ui::TextRenderer& text)
{
    m_band = to_ui_rect(layout.query_toolbar);
    m_buttons = query_toolbar_buttons(layout, text);
}

void QueryToolbar::paint(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const PointerPosition& pointer,
    bool snippets_open, RunButtonFace face) const
{
    const bool cancel = face == RunButtonFace::Cancel;
    const std::string_view label = cancel ? cancel_label : run_label;
    const std::string_view hint = cancel ? cancel_hint : run_hint;
    const auto& theme = ctx.theme;
    scene.fill_rect(m_band, vorn_ui::chrome::shell::panel_ground(theme));

    const vorn_ui::Rect& run = m_buttons.run;
    const bool run_hovered = pointer_within(pointer, run);
    vorn_ui::Button::paint(scene, ctx.text, theme, run, {}, vorn_ui::ButtonVariant::Emphasised,
        hover_flag(run_hovered), run_label_style.size);
    // The hint's colour is chosen against the accent colour, or the accent hover colour while
    // hovered; the label uses text_on_dark in both states.
    const vorn_ui::Color run_fill = run_hovered ? theme.colors.accent_hover : theme.colors.accent;
    draw_centred_text(
        scene, ctx.text, label, run_label_style, run.x0 + 14, run.y0, run.y1, theme.colors.text_on_dark);
    const double hint_width = ctx.text.measure(hint, run_hint_style).width;
    // The hint is right-aligned 14 px inside the button, matching the right padding in face_width.
    draw_centred_text(scene, ctx.text, hint, run_hint_style, run.x1 - 14 - hint_width, run.y0, run.y1,
        theme.colors.on_surface(run_fill));

    const vorn_ui::Rect& snippets = m_buttons.snippets;
    // Snippets keeps its hover look while its menu is open, even after the pointer has left.
    const bool snippets_hot = pointer_within(pointer, snippets) || snippets_open;
    vorn_ui::Button::paint(scene, ctx.text, theme, snippets, {}, vorn_ui::ButtonVariant::Normal,
        hover_flag(snippets_hot), snippets_label_style.size);
    draw_centred_text(scene, ctx.text, snippets_label, snippets_label_style, snippets.x0 + 12, snippets.y0,
        snippets.y1, theme.colors.text_primary);
}

std::optional<QueryToolbarTarget> QueryToolbar::hit(vorn_ui::Point point, RunButtonFace face) const
{
    if (m_buttons.run.contains(point)) {
        // The same rectangle maps to Cancel or Run, depending on the face the caller passes.
        return face == RunButtonFace::Cancel ? QueryToolbarTarget::Cancel : QueryToolbarTarget::Run;
    }
    if (m_buttons.snippets.contains(point)) {
        return QueryToolbarTarget::Snippets;
    }
    return std::nullopt;
}

RunPress QueryToolbar::press_run_button(RunButtonFace face, int click_count)
{
    // Each press on the Run face sets the flag; e.g. in a double-click, the first press (count 1)
    // runs, and the second (count 2) arrives on the Cancel face and is ignored.
    if (face == RunButtonFace::Run) {
        m_last_press_ran = true;
        return RunPress::Run;
    }
    // The button turned into Cancel under a double-click that started the run: the double-click's
    // later presses belong to that run, not to a wish to stop it.
    if (m_last_press_ran && click_count > 1) {
        return RunPress::Ignore;
    }
    // Reached by a single click, or by any click after a press that did not run; clearing the flag
    // makes a later double-click on Cancel cancel as well.
    m_last_press_ran = false;
    return RunPress::Cancel;
}

std::optional<vorn_ui::TooltipTarget> QueryToolbar::tooltip_at(vorn_ui::Point point, RunButtonFace face) const
{
    // Before the first layout the band is empty, and no tooltip is given.
    if (m_band.is_empty()) {
        return std::nullopt;
    }
    if (m_buttons.run.contains(point)) {
        if (face == RunButtonFace::Cancel) {
            return vorn_ui::TooltipTarget {m_buttons.run, "Cancel", "Control+Period"};
        }
        return vorn_ui::TooltipTarget {m_buttons.run, "Run query", "Control+Enter"};
    }
    if (m_buttons.snippets.contains(point)) {
        return vorn_ui::TooltipTarget {m_buttons.snippets, "SQL snippets", ""};
    }
    return std::nullopt;
}

std::optional<vorn_ui::a11y::AccessNode> QueryToolbar::access_node(
    bool snippets_open, RunButtonFace face) const
{
    using vorn_ui::a11y::AccessNode;
    using vorn_ui::a11y::Role;
    // Before the first layout the buttons have no place yet; their ids work all the same.
    const bool shown = !m_band.is_empty();
    AccessNode bar = AccessNode::make(Role::Toolbar, toolbar_id, "Query tools");
    bar.bounds = m_band;
    AccessNode run = AccessNode::make(Role::Button, run_id, "Run query");
    run.description = "Shortcut: Control Enter";
    run.bounds = shown ? m_buttons.run : vorn_ui::Rect {};
    run.actions = {vorn_ui::a11y::ActionKind::Default};
    AccessNode snippets = AccessNode::make(Role::Button, snippets_id, "SQL snippets");
    snippets.bounds = shown ? m_buttons.snippets : vorn_ui::Rect {};
    // Expanded follows whether the snippets menu is open.
    snippets.expanded = snippets_open;
    snippets.actions = {vorn_ui::a11y::ActionKind::Default};
    bar.children.push_back(std::move(run));
    // The Cancel node is added after the Run node, which stays in the tree, and the Snippets node
    // always comes last.
    if (face == RunButtonFace::Cancel) {
        // Stopping the running statement, at the Run button's place.
        AccessNode cancel = AccessNode::make(Role::Button, cancel_id, "Cancel");
        cancel.description = "Shortcut: Control Period";
        // The Cancel node takes the Run node's bounds, including the empty rectangle it has before
        // the first layout.
        cancel.bounds = bar.children.back().bounds;
        cancel.actions = {vorn_ui::a11y::ActionKind::Default};
        bar.children.push_back(std::move(cancel));
    }
    bar.children.push_back(std::move(snippets));
    return bar;
}

} // namespace db_client
