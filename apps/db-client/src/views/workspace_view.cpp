/*
 * Connects the pure layout and the session state to drawing, hit testing and accessibility for the
 * workspace window. Metrics come from measured text, LayoutInputs from the sidebar flap and the
 * editor, and lay_out_regions and prepare_workspace_grids size the regions and grids from a
 * WorkspaceLayout. draw_workspace paints from the bottom layer up: tab bar, tab content, scrim,
 * sidebar, status bubble, confirmation, then modals. hit_workspace checks the top layers first. A
 * pending confirmation statement captures every hit and is drawn over all but the modals.
 */
#include "views/workspace_view.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include <vorn_ui/text.h>
#include <vorn_ui/widgets/flap_state.h>

namespace db_client {

namespace {

// The confirmation waits on the state's guard host, which hands the text out by mutable reference only;
// drawing and hit testing merely read it.
const std::optional<std::string>& pending_statement(const WorkspaceState& state)
{
    return const_cast<WorkspaceState&>(state).pending_confirmation();
}

bool has_connections(const WorkspaceState& state)
{
    return !state.session.connections().empty();
}

bool status_bubble_visible(const WorkspaceView& view, double now)
{
    // The bubble counts as visible only while its alpha at now is above zero. A fully faded bubble
    // catches no clicks and gets no accessibility bounds.
    return view.status_bubble != nullptr && view.status_bubble->alpha(now) > 0;
}

void clear_bounds(vorn_ui::a11y::AccessNode& node)
{
    // Used for the toolbar and results subtrees when the Query tab is not current: they stay in
    // the tree, but with empty bounds at every depth.
    node.bounds = vorn_ui::Rect {};
    for (auto& child : node.children) {
        clear_bounds(child);
    }
}

void draw_query_tab(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const WorkspaceView& view)
{
    const WorkspaceRegions& regions = view.regions;
    // The toolbar is told whether the snippets menu is open and which face the run button shows
    // for the session.
    regions.query_toolbar.paint(
        scene, ctx, view.hover.pointer, view.snippets_menu != nullptr, run_button_face(view.state.session));
    if (view.editor != nullptr) {
        view.editor->draw(scene, ctx);
    }
    if (view.divider != nullptr) {
        view.divider->draw(scene, ctx);
    }
    // The results region is told whether a confirmation is pending.
    regions.results.paint(
        scene, ctx, view.state.session, view.state.query_grid, pending_statement(view.state).has_value());
    // The snippets menu is drawn last in the tab, so it lies over the results.
    if (view.snippets_menu != nullptr) {
        view.snippets_menu->draw(scene, ctx);
    }
}

void draw_status_bubble(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const WorkspaceView& view)
{
    if (view.status_bubble == nullptr) {
        return;
    }
    const double opacity = view.status_bubble->alpha(ctx.now);
    if (opacity <= 0) {
        return;
    }
    const vorn_ui::Rect pill = status_bubble_pill(view.layout.window, ctx.text, view.status_line);
    // The layer applies the bubble's fade to everything drawn inside the clip, which is
    // pill.inset(-12, -14) around the pill.
    vorn_ui::ClipScope clip(scene, pill.inset(-12, -14));
    vorn_ui::LayerScope layer(scene, opacity);
    vorn_ui::draw_pill(scene, ctx.text, ctx.theme, pill, view.status_line, 11.5);
}

// What of the content's current tab lies under a point inside the content.
WorkspaceHit hit_content(const WorkspaceView& view, vorn_ui::Point point)
{
    using Kind = WorkspaceHit::Kind;
    const WorkspaceRegions& regions = view.regions;
    const WorkspaceLayout& layout = view.layout;
    const Session& session = view.state.session;
    // The Query tab tests the toolbar, editor, divider and results in that order, and the first
    // match wins; a point that matches none falls through to Content.
    switch (session.tab()) {
    case WorkspaceTab::Query:
        if (const auto button = regions.query_toolbar.hit(point, run_button_face(session))) {
            return {Kind::QueryToolbar, *button};
        }
        if (to_ui_rect(layout.editor).contains(point)) {
            return {Kind::Editor, {}};
        }
        if (to_ui_rect(layout.divider).contains(point)) {
            return {Kind::Divider, {}};
        }
        if (const auto target = regions.results.hit(session, view.state.query_grid, point)) {
            return {Kind::ResultsGrid, *target};
        }
        break;
    case WorkspaceTab::Data:
        // Page buttons are checked before the grid; both report DataGrid, with different targets.
        if (const auto button = regions.data.page_button_hit(session, point)) {
            return {Kind::DataGrid, *button};
        }
        if (const auto target = regions.data.hit(session, view.state.data_grid, point)) {
            return {Kind::DataGrid, *target};
        }
        break;
    case WorkspaceTab::Structure:
        // The Structure tab offers no hit targets here, so every point in it reports Content.
        break;
    }
    return {Kind::Content, {}};
}

} // namespace

// --- layout --------------------------------------------------------------------------------------------

void lay_out_regions(WorkspaceRegions& regions, WorkspaceState& state, const WorkspaceLayout& layout,
    const LayoutMetrics& metrics, vorn_ui::TextRenderer& text)
{
    // All regions share the same reveal fraction for this pass.
    const double reveal = sidebar_reveal(state);
    regions.tab_bar.layout(layout, metrics, reveal, text);
    regions.sidebar_toggle.layout(layout, metrics, reveal);
    regions.sidebar.layout(layout, state.session.connections(), reveal);
    // The schema tree is prepared for layout.schema_tree_area, which begins below the connection
    // list.
    prepare_schema_tree(state.schema_tree, state.session.catalog(), layout.schema_tree_area, text);
    regions.query_toolbar.layout(layout, text);
    regions.results.layout(layout);
    regions.data.layout(layout, text);
    regions.structure.layout(layout, metrics);
    regions.confirmation.layout(layout.window);
}

LayoutInputs workspace_layout_inputs(const WorkspaceState& state, const vorn_ui::CodeEditor& editor)
{
    // FlapState turns the single progress value into the reveal and slide fractions that
    // layout_workspace reads.
    const vorn_ui::nav_split::FlapState flap {state.sidebar.progress()};
    LayoutInputs inputs;
    inputs.reveal = flap.reveal();
    inputs.slide = flap.slide();
    inputs.connection_count = state.session.connections().size();
    inputs.editor_line_height = editor.line_height();
    inputs.editor_content_height = editor.content_height();
    // An absent manual height leaves the editor height automatic.
    inputs.manual_editor_height = state.editor_height.manual_height();
    return inputs;
}

LayoutMetrics measure_layout_metrics(vorn_ui::TextRenderer& text, const vorn_ui::Theme& theme)
{
    // The line heights of 13 px and 12 px text feed compute_layout_metrics along with the theme's
    // control padding.
    return compute_layout_metrics(theme.metrics.control_padding, text.line_height(vorn_ui::TextStyle {13.0}),
        text.line_height(vorn_ui::TextStyle {12.0}));
}

double sidebar_reveal(const WorkspaceState& state)
{
    return vorn_ui::nav_split::FlapState {state.sidebar.progress()}.reveal();
}

vorn_ui::Rect status_bubble_pill(const Rect& window, vorn_ui::TextRenderer& text, const std::string& label)
{
    const vorn_ui::Size size = vorn_ui::pill_size(text, label, 11.5);
    // The pill is anchored 12 px from the window's bottom-right corner. A 100×24 pill in a window
    // from (0,0) to (1000,700) spans x 888–988 and y 664–688.
    return vorn_ui::Rect {
        window.x1 - 12 - size.width, window.y1 - 12 - size.height, window.x1 - 12, window.y1 - 12};
}

vorn_ui::Rect status_bubble_hover_area(const vorn_ui::Rect& pill)
{
    // The hover area reaches 40 px left of the pill and 24 px above it, but no further right or
    // down.
    return vorn_ui::Rect {pill.x0 - 40, pill.y0 - 24, pill.x1, pill.y1};
}

Rect query_grid_rect(const WorkspaceLayout& layout, const vorn_ui::Theme& theme)
{
    Rect rect = layout.results_grid;
    // The query grid's top is moved to 8 px plus 20 grid gap units below the editor, and capped at
    // the rect's bottom so the rect never inverts: editor bottom 300 with unit 1 gives 328.
    rect.y0 = std::min(layout.editor.y1 + 8 + 20 * theme.metrics.grid_gap_unit, rect.y1);
    return rect;
}

void prepare_workspace_grids(WorkspaceState& state, const WorkspaceLayout& layout,
    vorn_ui::TextRenderer& text, const vorn_ui::Theme& theme)
{
    const vorn_ui::TextStyle cell_style {13.0};
    const double line_height = text.line_height(cell_style);
    const MeasureTextWidth measure
        = [&text, &cell_style](std::string_view s) { return text.measure(s, cell_style).width; };
    state.query_grid.set_metrics(line_height);
    state.data_grid.set_metrics(line_height);

    const Session& session = state.session;
    // A grid is rebuilt only when the session's generation differs from the one last seen;
    // otherwise set_result is skipped. An absent result installs an empty QueryResult.
    if (session.result_generation() != state.query_grid_generation) {
        state.query_grid_generation = session.result_generation();
        state.query_grid.set_result(session.query_result().value_or(QueryResult {}), measure);
    }
    if (session.rows_generation() != state.data_grid_generation) {
        state.data_grid_generation = session.rows_generation();
        state.data_grid.set_result(session.table_rows().value_or(QueryResult {}), measure);
    }
    // The rectangles are set on every call, whatever the generation, because the layout can change
    // from frame to frame.
    state.query_grid.set_rect(query_grid_rect(layout, theme));
    state.data_grid.set_rect(layout.data_grid);
}

// --- drawing and hit testing ---------------------------------------------------------------------------

void draw_workspace(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const WorkspaceView& view)
{
    const WorkspaceLayout& layout = view.layout;
    // A window with zero or negative size draws nothing.
    if (layout.window.width() <= 0 || layout.window.height() <= 0) {
        return;
    }
    const auto& theme = ctx.theme;
    const WorkspaceRegions& regions = view.regions;
    const Session& session = view.state.session;
    const std::optional<vorn_ui::Point>& pointer = view.hover.pointer;

    scene.fill_rect(to_ui_rect(layout.window), theme.colors.window_ground);
    regions.tab_bar.paint(scene, ctx, session, pointer);

    // Without connections the empty state replaces all tab content; the tab bar is still drawn.
    if (!has_connections(view.state)) {
        if (view.empty_state != nullptr) {
            view.empty_state->draw(scene, ctx);
        }
    } else {
        switch (session.tab()) {
        case WorkspaceTab::Query:
            draw_query_tab(scene, ctx, view);
            break;
        case WorkspaceTab::Data:
            regions.data.paint(scene, ctx, session, view.state.data_grid, pointer);
            break;
        case WorkspaceTab::Structure:
            regions.structure.paint(scene, ctx, session);
            break;
        }
    }

    const double reveal = sidebar_reveal(view.state);
    if (layout.scrim.width() > 0 && layout.scrim.height() > 0) {
        // Scrim alpha follows reveal: reveal 0.5 gives 64 and full reveal gives 128. trunc and
        // clamp keep the value inside uint8.
        const auto alpha = static_cast<std::uint8_t>(std::clamp(std::trunc(reveal * 128), 0.0, 255.0));
        scene.fill_rect(to_ui_rect(layout.scrim), vorn_ui::paint::with_alpha(theme.colors.scrim, alpha));
    }
    // The sidebar and its toggle are painted after the scrim, so they sit above it.
    regions.sidebar.paint(scene, ctx, session, view.state.schema_tree, pointer);
    regions.sidebar_toggle.paint(scene, ctx, pointer);

    draw_status_bubble(scene, ctx, view);
    // The resize menu is drawn only on the Query tab.
    if (view.resize_menu != nullptr && session.tab() == WorkspaceTab::Query) {
        view.resize_menu->draw(scene, ctx);
    }

    // The confirmation card is drawn above everything except the modal layers.
    if (const auto& sql = pending_statement(view.state)) {
        regions.confirmation.paint(scene, ctx, *sql, session.active_connection(), pointer);
    }

    // The modal layers, over everything.
    for (vorn_ui::Widget* modal : {view.password_prompt, view.connection_dialog}) {
        if (modal != nullptr) {
            modal->draw(scene, ctx);
        }
    }
}

WorkspaceHit hit_workspace(const WorkspaceView& view, vorn_ui::TextRenderer& text, vorn_ui::Point point)
{
    using Kind = WorkspaceHit::Kind;
    const WorkspaceLayout& layout = view.layout;
    const WorkspaceRegions& regions = view.regions;
    const vorn_ui::Rect window = to_ui_rect(layout.window);
    if (window.is_empty() || !window.contains(point)) {
        return {};
    }

    // While a statement is waiting, any point off the card counts as Scrim, which blocks every
    // region below.
    if (pending_statement(view.state)) {
        if (const auto target = regions.confirmation.hit(point)) {
            return {Kind::Confirmation, *target};
        }
        return {Kind::Scrim, {}};
    }

    // The bubble is tested before the sidebar and content, since it is drawn above them.
    if (status_bubble_visible(view, view.now)
        && status_bubble_pill(layout.window, text, view.status_line).contains(point)) {
        return {Kind::StatusBubble, {}};
    }

    if (regions.sidebar_toggle.hit(point)) {
        return {Kind::SidebarToggle, {}};
    }
    if (const auto target = regions.sidebar.hit(point)) {
        return {Kind::Sidebar, *target};
    }
    // The scrim catches points only once reveal passes 0.001, the threshold layout_workspace uses
    // to create it.
    if (sidebar_reveal(view.state) > 0.001 && to_ui_rect(layout.scrim).contains(point)) {
        return {Kind::Scrim, {}};
    }

    if (const auto tab = regions.tab_bar.hit(point)) {
        return {Kind::TabBar, *tab};
    }
    // Points outside the content that matched nothing above give an empty hit.
    if (!to_ui_rect(layout.content).contains(point)) {
        return {};
    }
    // With no connections the whole content is one Content hit, matching the empty state drawn
    // there.
    if (!has_connections(view.state)) {
        return {Kind::Content, {}};
    }
    return hit_content(view, point);
}

// --- accessibility ---------------------------------------------------------------------------------------

vorn_ui::a11y::AccessNode workspace_access_node(const WorkspaceView& view, const vorn_ui::Rect& status_pill)
{
    using vorn_ui::a11y::AccessNode;
    using vorn_ui::a11y::ActionKind;
    using vorn_ui::a11y::Role;
    const WorkspaceState& state = view.state;
    const WorkspaceRegions& regions = view.regions;
    const Session& session = state.session;
    const WorkspaceTab tab = session.tab();
    const bool query_tab = tab == WorkspaceTab::Query;

    // The root spans the window. Its children come in a fixed order: sidebar, toolbar, editor,
    // results, status, workspace region, then sidebar toggle.
    AccessNode root = AccessNode::make(Role::Group, "", "Database Client");
    root.description = "Collaborative database connections and SQL workspace";
    root.bounds = to_ui_rect(view.layout.window);

    if (auto sidebar = regions.sidebar.access_node(session, state.schema_tree)) {
        root.children.push_back(std::move(*sidebar));
    }

    const RunButtonFace face = run_button_face(session);
    if (auto toolbar = regions.query_toolbar.access_node(view.snippets_menu != nullptr, face)) {
        if (view.snippets_menu != nullptr) {
            if (auto menu = view.snippets_menu->accessibility()) {
                // The menu's node is attached under the toolbar's last child. It is dropped when
                // the toolbar has no children.
                if (AccessNode* button = toolbar->children.empty() ? nullptr : &toolbar->children.back()) {
                    button->children.push_back(std::move(*menu));
                }
            }
        }
        // The toolbar and results stay in the tree on other tabs, but with cleared bounds.
        if (!query_tab) {
            clear_bounds(*toolbar);
        }
        root.children.push_back(std::move(*toolbar));
    }

    // The editor's place: the editor widget is a child widget, and the framework puts its own node here.
    AccessNode editor = AccessNode::make(Role::Group, editor_node_id, "SQL query");
    // Bounds and focus are set only when the editor widget exists; the actions are listed either
    // way.
    if (view.editor != nullptr) {
        editor.bounds = to_ui_rect(view.layout.editor);
        editor.focused = view.editor->has_text_focus();
    }
    editor.actions = {ActionKind::Default, ActionKind::Focus, ActionKind::SetValue};
    root.children.push_back(std::move(editor));

    if (auto results = regions.results.access_node(session, state.query_grid)) {
        if (!query_tab) {
            clear_bounds(*results);
        }
        root.children.push_back(std::move(*results));
    }

    // The status node is always present with the status line's text, but it gets bounds only while
    // the bubble is visible.
    AccessNode status = AccessNode::make(Role::Status, status_node_id, view.status_line);
    if (status_bubble_visible(view, view.now)) {
        status.bounds = status_pill;
    }
    root.children.push_back(std::move(status));

    AccessNode workspace = AccessNode::make(Role::Region, workspace_node_id, "Database workspace");
    workspace.bounds = to_ui_rect(view.layout.content);
    if (auto tabs = regions.tab_bar.access_node(tab)) {
        workspace.children.push_back(std::move(*tabs));
    }
    // On the Query tab the panel receives no grid here, because its toolbar and results are
    // already children of the root.
    AccessNode panel = regions.tab_bar.tab_panel_node(tab);
    if (tab == WorkspaceTab::Data) {
        if (auto grid = regions.data.access_node(session, state.data_grid)) {
            panel.children.push_back(std::move(*grid));
        }
    } else if (tab == WorkspaceTab::Structure) {
        if (auto structure = regions.structure.access_node(session)) {
            panel.children.push_back(std::move(*structure));
        }
    }
    // A pending confirmation card joins the panel whichever tab is current.
    if (const auto& pending = pending_statement(state)) {
        if (auto card = regions.confirmation.access_node(*pending)) {
            panel.children.push_back(std::move(*card));
        }
    }
    workspace.children.push_back(std::move(panel));
    root.children.push_back(std::move(workspace));

    if (auto toggle = regions.sidebar_toggle.access_node()) {
        root.children.push_back(std::move(*toggle));
    }
    return root;
}

} // namespace db_client
