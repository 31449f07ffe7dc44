// Input routing of the root widget: shortcuts, the divider drag, presses handed to the region widget
// the workspace hit test names (with that widget's own target), the wheel over the grids, and the
// semantic actions of the window's own controls.

#include <iterator>
#include <utility>
#include <variant>

#include "shell/app.h"
#include "document/db_operation.h"
#include "document/workspace_document.h"
#include "search/action_resources.h"
#include "state/operation_execution.h"
#include "session/statement_guard.h"

namespace db_client {

namespace {

using vorn_ui::EventResult;
using Kind = WorkspaceHit::Kind;

// Vertical movement goes by lines or pixels, with Shift passed on for `GridState` to interpret.
// Horizontal line steps count as 40 pixels each, so dx 2 in lines scrolls 80 while pixel dx is
// used as given. One event may move along both axes.
void wheel_grid(GridState& grid, const vorn_ui::WheelEvent& wheel, std::size_t row_count)
{
    if (wheel.dy != 0) {
        if (wheel.unit == vorn_ui::WheelUnit::Lines) {
            grid.wheel_lines(wheel.dy, wheel.modifiers.shift, row_count);
        } else {
            grid.wheel_pixels(wheel.dy, wheel.modifiers.shift, row_count);
        }
    }
    if (wheel.dx != 0) {
        grid.scroll_horizontally(wheel.unit == vorn_ui::WheelUnit::Lines ? wheel.dx * 40.0 : wheel.dx);
    }
}

} // namespace

// `execute_height_commands` runs after every event, handled or not. A redraw is asked for only
// when something handled the event.
vorn_ui::EventResult DbClientApp::handle_event(const vorn_ui::Event& event, vorn_ui::EventContext& ctx)
{
    const EventResult result = route_event(event, ctx);
    execute_height_commands();
    if (result == EventResult::Handled) {
        ctx.redraw_requested = true;
    }
    return result;
}

// Precedence: modal dialog, then the empty state, then the open resize menu, then the handlers for
// each event type. Anything left over goes to the editor while it is shown.
EventResult DbClientApp::route_event(const vorn_ui::Event& event, vorn_ui::EventContext& ctx)
{
    const auto* key = std::get_if<vorn_ui::KeyEvent>(&event);

    // The connection dialog and the password prompt are modal: while one shows it takes every event
    // (Control+Enter included) and nothing behind it reacts.
    if (modal_open()) {
        return route_modal(event, ctx);
    }

    // With no connections the empty state sees the event first, and its action opens the
    // connection dialog. Events it leaves unhandled carry on through the rest of the routing.
    if (!has_connections()) {
        const EventResult result = m_empty_state.handle_event(event, ctx);
        if (m_empty_state.take_action_fired()) {
            m_state.dialog.open();
            return EventResult::Handled;
        }
        if (result == EventResult::Handled) {
            return result;
        }
    }

    // While the resize menu is open, shortcuts still come first, so Control+Enter runs even with
    // the menu up.
    if (m_resize_menu.is_open() && query_tab()) {
        if (key != nullptr && handle_shortcut(*key)) {
            return EventResult::Handled;
        }
        if (m_resize_menu.handle_event(event, ctx) == EventResult::Handled) {
            return EventResult::Handled;
        }
    }

    // A move updates the hover point, the tooltip, the tree's hover and any drag selection, plus
    // the hovered row of the current tab's grid. Only an editor-height drag consumes it; otherwise
    // it still reaches the editor.
    if (const auto* move = std::get_if<vorn_ui::PointerMoveEvent>(&event)) {
        m_hover.pointer = move->position;
        follow_tooltip(ctx.now);
        track_schema_tree_pointer(move->position);
        drag_grid_selection(move->position);
        const auto row_under = [&](const GridState& grid, const std::optional<QueryResult>& result) {
            return result ? grid.row_hit(move->position.x, move->position.y, result->rows.size())
                          : std::nullopt;
        };
        if (m_state.session.tab() == WorkspaceTab::Query) {
            m_state.query_grid.set_hovered_row(row_under(m_state.query_grid, m_state.session.query_result()));
        } else if (m_state.session.tab() == WorkspaceTab::Data) {
            m_state.data_grid.set_hovered_row(row_under(m_state.data_grid, m_state.session.table_rows()));
        }
        if (query_tab() && m_state.editor_height.dragging()) {
            m_state.editor_height.drag_to(move->position.y);
            return EventResult::Handled;
        }
    } else if (std::holds_alternative<vorn_ui::PointerLeaveEvent>(event)) {
        m_hover.pointer.reset();
        follow_tooltip(ctx.now);
        track_schema_tree_pointer(std::nullopt);
        m_state.query_grid.set_hovered_row(std::nullopt);
        m_state.data_grid.set_hovered_row(std::nullopt);
    } else if (key != nullptr) {
        m_tooltip.dismiss();
        if (handle_shortcut(*key)) {
            return EventResult::Handled;
        }
        if (editor_shown() && m_divider.focused()
            && m_divider.handle_event(event, ctx) == EventResult::Handled) {
            return EventResult::Handled;
        }
        if (handle_schema_tree_key(*key)) {
            return EventResult::Handled;
        }
        if (handle_grid_key(*key, ctx.clipboard)) {
            return EventResult::Handled;
        }
        if (key->key == vorn_ui::Key::Escape && handle_escape()) {
            return EventResult::Handled;
        }
        if (handle_data_key(*key) || handle_structure_key(*key, ctx.text)) {
            return EventResult::Handled;
        }
    } else if (const auto* wheel = std::get_if<vorn_ui::WheelEvent>(&event)) {
        if (handle_wheel(*wheel, ctx.text)) {
            return EventResult::Handled;
        }
        if (handle_structure_wheel(*wheel, ctx.text)) {
            return EventResult::Handled;
        }
    } else if (const auto* press = std::get_if<vorn_ui::PointerPressEvent>(&event)) {
        m_hover.pressed = true;
        m_tooltip.dismiss();
        m_state.schema_tree.set_focused(false);
        blur_grids();
        if (press->button == vorn_ui::PointerButton::Primary) {
            return handle_primary_press(*press, ctx);
        }
        // A secondary press on the divider focuses it and opens its resize menu.
        if (press->button == vorn_ui::PointerButton::Secondary && editor_shown()
            && to_ui_rect(m_layout.divider).contains(press->position)) {
            m_divider.set_focused(true);
            focus_editor(false);
            open_resize_menu();
            return EventResult::Handled;
        }
    } else if (const auto* release = std::get_if<vorn_ui::PointerReleaseEvent>(&event)) {
        // The sidebar is told of every primary release so it can finish the press it remembered.
        m_hover.pressed = false;
        if (release->button == vorn_ui::PointerButton::Primary) {
            m_regions.sidebar.release();
        }
        if (release->button == vorn_ui::PointerButton::Primary && m_state.editor_height.dragging()) {
            m_state.editor_height.end_drag();
            return EventResult::Handled;
        }
    }

    // Whatever no handler above returned for goes to the editor while it is shown.
    if (editor_shown()) {
        return m_editor.handle_event(event, ctx);
    }
    return EventResult::Ignored;
}

// F5 and Command+Enter run the query, or confirm a pending one. Command+N opens the connection
// dialog even while text is being composed. Command+., Command+S and Command+Shift+E cancel, save
// and export only when no composition is under way.
bool DbClientApp::handle_shortcut(const vorn_ui::KeyEvent& key)
{
    using vorn_ui::Key;
    const vorn_ui::Modifiers& mods = key.modifiers;
    // F5 is the run key of many tools; it does what Control+Enter does, unless an input method is
    // composing text in the editor.
    if (key.key == Key::F5 && mods.none()) {
        if (composing_text()) {
            return false;
        }
        run_query_shortcut();
        return true;
    }
    if (!mods.command()) {
        return false;
    }
    if (key.key == Key::Enter) {
        run_query_shortcut();
        return true;
    }
    if (key.is_character("n")) {
        m_state.dialog.open();
        return true;
    }
    // The keys below are taken before the editor only while no input method composes text there;
    // during a composition every key stays the editor's.
    if (composing_text()) {
        return false;
    }
    if (key.is_character(".") && !mods.shift && !mods.alt) {
        cancel_running_query();
        return true;
    }
    if (key.is_character("s") && !mods.shift && !mods.alt) {
        save_query_shortcut();
        return true;
    }
    if (key.is_character("e") && mods.shift && !mods.alt) {
        export_result_shortcut();
        return true;
    }
    return false;
}

// Composing means the editor holds non-empty preedit text from an input method.
bool DbClientApp::composing_text() const
{
    return editor_shown() && !m_editor.editor().core().preedit().empty();
}

// False when nothing is running or the session refuses the cancel.
bool DbClientApp::cancel_running_query()
{
    return m_state.session.running().has_value() && m_state.session.cancel_query();
}

// Only the query toolbar shows tooltips, and only while the pointer is in the window and no modal,
// snippets menu or pending confirmation covers it. Otherwise the tooltip gets no target.
void DbClientApp::follow_tooltip(double now)
{
    std::optional<vorn_ui::TooltipTarget> target;
    if (m_hover.pointer && editor_shown() && !modal_open() && !m_snippets.is_open()
        && !m_state.pending_confirmation()) {
        target = m_regions.query_toolbar.tooltip_at(*m_hover.pointer, run_button_face(m_state.session));
    }
    m_tooltip.hover(std::move(target), now);
}

// With a statement waiting for confirmation, running again confirms it instead of starting another
// run.
void DbClientApp::run_query_shortcut()
{
    if (m_state.pending_confirmation()) {
        confirm_pending(m_state);
    } else {
        guarded_run(m_state);
    }
}

// Saves nothing itself. It leaves a palette request for `take_palette_request` to hand out. Empty
// or blank SQL, including the case with no document, sets an error status instead.
void DbClientApp::save_query_shortcut()
{
    const Document* document = m_state.document();
    const std::string sql = document != nullptr ? editor_sql(*document) : std::string();
    if (trim_statement(sql).empty()) {
        m_state.session.set_status(SessionStatus::error("Write a query in the editor to save it"));
        return;
    }
    m_palette_request = vorn_actions::ActionAddress {std::string(workspace_resource_id), "save_query"};
}

// Refuses with a status message when there is no connected result, when the result returned no
// rows, or while another operation or save dialog is busy. Otherwise it leaves a tracked
// invocation for `take_control_invocation`. The result generation ties that invocation to the
// result shown now.
void DbClientApp::export_result_shortcut()
{
    Session& session = m_state.session;
    const ConnectionRecord* active = session.active_connection();
    const auto& result = session.query_result();
    if (active == nullptr || !session.is_connected() || !result) {
        session.set_status(SessionStatus::error("There is no query result to export"));
        return;
    }
    if (!result->returned_rows) {
        session.set_status(SessionStatus::error("Only row-returning query results can be exported as CSV"));
        return;
    }
    if (m_state.operation_in_flight || session.outstanding_requests() > 0
        || m_state.csv_export.choosing_destination()) {
        session.set_status(SessionStatus::error("Another database operation is already running"));
        return;
    }
    // The same encoded action as the current result's "Export CSV", run through the window's invocation
    // path, which follows it through the save dialog to its outcome.
    const std::string connection_id = active->id.to_string();
    const std::uint64_t generation = session.result_generation();
    vorn_actions::ControlInvocation invocation;
    invocation.id = vorn_actions::new_invocation_id();
    invocation.resource_id = query_result_resource_id(connection_id, generation);
    invocation.action_id = "export_csv";
    invocation.action
        = encode_db_operation(DbClientOperation {DbClientOperation::ExportCsv {connection_id, generation}});
    invocation.mode = vorn_actions::InvocationMode::Tracked;
    invocation.context.label = "Export CSV";
    invocation.context.origin = "keyboard";
    m_control_invocation = std::move(invocation);
}

// Hands out the pending request and clears it, so each request is taken at most once.
std::optional<vorn_actions::ActionAddress> DbClientApp::take_palette_request()
{
    return std::exchange(m_palette_request, std::nullopt);
}

std::optional<vorn_actions::ControlInvocation> DbClientApp::take_control_invocation()
{
    return std::exchange(m_control_invocation, std::nullopt);
}

// Escape closes one thing per press, in this order: pending confirmation, snippets menu, the open
// sidebar of a narrow window, the running statement. False means it goes on to the editor.
bool DbClientApp::handle_escape()
{
    if (m_state.pending_confirmation()) {
        dismiss_pending(m_state);
        return true;
    }
    if (m_snippets.is_open()) {
        m_snippets.set_open(false);
        return true;
    }
    if (m_layout.window.width() < wide_window_width && m_state.sidebar.mode() == SidebarMode::Open) {
        m_state.sidebar.set_mode(SidebarMode::Closed);
        return true;
    }
    // Nothing else to close: Escape stops the running statement.
    if (m_state.session.running()) {
        return cancel_running_query();
    }
    return false;
}

// Scrolls the current tab's grid only when that grid has a result and the pointer is inside its
// rect. The row count passed is the full result's. Otherwise the schema tree may take it.
bool DbClientApp::handle_wheel(const vorn_ui::WheelEvent& wheel, vorn_ui::TextRenderer&)
{
    const Session& session = m_state.session;
    if (!has_connections()) {
        return false;
    }
    const auto over
        = [&](const GridState& grid) { return grid.rect().contains(wheel.position.x, wheel.position.y); };
    if (session.tab() == WorkspaceTab::Query && session.query_result() && over(m_state.query_grid)) {
        wheel_grid(m_state.query_grid, wheel, session.query_result()->rows.size());
        return true;
    }
    if (session.tab() == WorkspaceTab::Data && session.table_rows() && over(m_state.data_grid)) {
        wheel_grid(m_state.data_grid, wheel, session.table_rows()->rows.size());
        return true;
    }
    return handle_schema_tree_wheel(wheel);
}

EventResult DbClientApp::handle_primary_press(
    const vorn_ui::PointerPressEvent& press, vorn_ui::EventContext& ctx)
{
    const vorn_ui::Point point = press.position;
    // A press on the divider starts resizing the editor, except while a confirmation is pending.
    if (editor_shown() && to_ui_rect(m_layout.divider).contains(point) && !m_state.pending_confirmation()) {
        m_state.editor_height.begin_drag(point.y, m_layout.editor_height);
        m_divider.set_focused(true);
        focus_editor(false);
        return EventResult::Handled;
    }

    const WorkspaceHit hit = hit_workspace(make_view(), ctx.text, point);
    const auto* grid_target = std::get_if<GridTarget>(&hit.target);
    const bool on_header = grid_target != nullptr && grid_target->part == GridTarget::Part::Header;
    // The cases below return Handled whatever their target. A Data grid press that is neither a
    // page button nor a header breaks out, so the code after the switch can treat it as a row
    // press.
    switch (hit.kind) {
    case Kind::Confirmation:
        if (const auto* target = std::get_if<ConfirmationTarget>(&hit.target)) {
            if (*target == ConfirmationTarget::Run) {
                confirm_pending(m_state);
            } else if (*target == ConfirmationTarget::Cancel) {
                dismiss_pending(m_state);
            }
        }
        return EventResult::Handled;
    case Kind::SidebarToggle:
        toggle_sidebar();
        return EventResult::Handled;
    case Kind::Scrim:
        if (!m_state.pending_confirmation()) {
            m_state.sidebar.set_mode(SidebarMode::Closed);
        }
        return EventResult::Handled;
    case Kind::Sidebar: {
        // What a pressed row, remove button or "+ New connection" does is the sidebar's owner's
        // decision; the sidebar remembers the pressed target until the release.
        const auto target = m_regions.sidebar.press(point);
        // Row, remove and "+ New connection" presses go to the connection handling. Tree and
        // background presses fall through below.
        const bool list_target = target && target->part != SidebarTarget::Part::SchemaTree
            && target->part != SidebarTarget::Part::Background;
        if (list_target && sidebar_takes_presses()) {
            press_connection_target(*target);
            return EventResult::Handled;
        }
        // Any other press in the sidebar is outside the Snippets menu, which it closes on its way
        // to the schema tree.
        if (editor_shown()) {
            m_snippets.set_open(false);
        }
        if (target && target->part == SidebarTarget::Part::SchemaTree) {
            press_schema_tree(point);
        }
        return EventResult::Handled;
    }
    case Kind::TabBar:
        if (const auto* tab = std::get_if<WorkspaceTab>(&hit.target)) {
            select_tab(*tab);
        }
        return EventResult::Handled;
    case Kind::DataGrid:
        if (press_data_page(hit)) {
            return EventResult::Handled;
        }
        if (!on_header) {
            break;
        }
        if (const auto& rows = m_state.session.table_rows()) {
            m_state.data_grid.click_header(*rows, grid_target->index);
        }
        return EventResult::Handled;
    case Kind::QueryToolbar:
        if (const auto* button = std::get_if<QueryToolbarTarget>(&hit.target)) {
            if (*button == QueryToolbarTarget::Snippets) {
                m_snippets.toggle();
                return EventResult::Handled;
            }
            // `press_run_button` decides, from the button face and the click count, whether the
            // press runs, cancels or is ignored.
            const RunButtonFace face
                = *button == QueryToolbarTarget::Cancel ? RunButtonFace::Cancel : RunButtonFace::Run;
            switch (m_regions.query_toolbar.press_run_button(face, press.click_count)) {
            case RunPress::Run:
                guarded_run(m_state);
                break;
            case RunPress::Cancel:
                cancel_running_query();
                break;
            case RunPress::Ignore:
                break;
            }
        }
        return EventResult::Handled;
    default:
        break;
    }

    // With the snippets menu open, a press on a row replaces the editor text with that snippet.
    // Any other press closes the menu and carries on to its target.
    if (editor_shown() && m_snippets.is_open()) {
        if (const auto row = m_snippets.row_at(point)) {
            replace_editor_text(query_snippets[*row].sql);
            m_snippets.set_open(false);
            return EventResult::Handled;
        }
        m_snippets.set_open(false);
    }

    if (press_grid(hit, press)) {
        return EventResult::Handled;
    }
    if (hit.kind == Kind::ResultsGrid && on_header) {
        if (const auto& result = m_state.session.query_result()) {
            m_state.query_grid.click_header(*result, grid_target->index);
        }
        return EventResult::Handled;
    }
    if (hit.kind == Kind::StatusBubble) {
        return EventResult::Handled;
    }

    // A press in the editor goes to the editor. A press anywhere else, still unhandled, takes
    // focus from the editor and the divider.
    if (editor_shown()) {
        m_divider.set_focused(false);
        if (hit.kind == Kind::Editor) {
            return m_editor.handle_event(vorn_ui::Event {press}, ctx);
        }
        focus_editor(false);
        return EventResult::Handled;
    }
    return EventResult::Ignored;
}

// Switching tabs also drops divider focus and closes both menus, which belong to the Query tab.
void DbClientApp::select_tab(WorkspaceTab tab)
{
    m_state.session.set_tab(tab);
    m_divider.set_focused(false);
    m_resize_menu.close();
    m_snippets.set_open(false);
}

// Automatic mode counts as open only when the window is wide and the flap opens when wide. A
// narrow window in Automatic mode therefore counts as closed and the toggle sets it Open.
void DbClientApp::toggle_sidebar()
{
    const SidebarFlap& flap = m_state.sidebar;
    const bool wide = m_layout.window.width() >= wide_window_width;
    const bool counts_open = flap.mode() == SidebarMode::Open
        || (flap.mode() == SidebarMode::Automatic && wide && flap.open_when_wide());
    m_state.sidebar.set_mode(counts_open ? SidebarMode::Closed : SidebarMode::Open);
}

// With a document, the text is written through it and the editor pulls it back. A failed write
// puts its error in the status bar and leaves the editor as it was. Without a document the
// editor's text is set directly.
void DbClientApp::replace_editor_text(const std::string& sql)
{
    if (Document* document = m_state.document()) {
        if (auto written = set_editor_sql(*document, sql); !written) {
            m_state.session.set_status(SessionStatus::error(written.error()));
            return;
        }
        m_editor.editor().pull();
    } else {
        m_editor.editor().set_text(sql);
    }
}

// Giving focus to the editor takes it from the divider, tree and grids. Taking it away changes
// only the editor.
void DbClientApp::focus_editor(bool focused)
{
    m_editor.editor().set_focused(focused);
    if (focused) {
        m_divider.set_focused(false);
        m_state.schema_tree.set_focused(false);
        blur_grids();
    }
}

// The modal, then the empty state, decide first. Other tabs use the default cursor. On the Query
// tab a divider drag or hover shows RowResize, then the open resize menu and the editor choose.
std::optional<vorn_ui::CursorShape> DbClientApp::cursor_shape(vorn_ui::Point position) const
{
    if (const vorn_ui::Widget* modal = active_modal()) {
        return modal->cursor_shape(position).value_or(vorn_ui::CursorShape::Default);
    }
    if (!has_connections()) {
        return m_empty_state.cursor_shape(position);
    }
    if (!query_tab()) {
        return vorn_ui::CursorShape::Default;
    }
    if (m_state.editor_height.dragging() || m_divider.cursor_shape(position)) {
        return vorn_ui::CursorShape::RowResize;
    }
    if (m_resize_menu.is_open()) {
        if (auto shape = m_resize_menu.cursor_shape(position)) {
            return shape;
        }
    }
    return m_editor.cursor_shape(position).value_or(vorn_ui::CursorShape::Default);
}

// Modal actions come first, then connection actions. Each `perform_*_action` helper returns
// nothing for ids that are not its own, so the next one is asked. An id no handler claims returns
// false.
bool DbClientApp::perform_semantic_action(const vorn_ui::a11y::SemanticAction& action)
{
    using vorn_ui::a11y::ActionKind;
    if (modal_open()) {
        return perform_modal_action(action);
    }
    if (const auto performed = perform_connection_action(action)) {
        return *performed;
    }
    const auto accepts = [&](std::initializer_list<ActionKind> kinds) {
        return std::find(kinds.begin(), kinds.end(), action.kind) != kinds.end();
    };
    if (action.id == "db.query.run") {
        if (!accepts({ActionKind::Default}) || !has_connections()) {
            return false;
        }
        guarded_run(m_state);
        return true;
    }
    if (action.id == QueryToolbar::cancel_id) {
        // Only while a statement runs, as its node shows.
        if (!accepts({ActionKind::Default}) || !has_connections()) {
            return false;
        }
        return cancel_running_query();
    }
    if (action.id == "db.query.snippets") {
        if (!accepts({ActionKind::Default}) || !editor_shown()) {
            return false;
        }
        m_snippets.toggle();
        return true;
    }
    if (action.id == "db.editor.sql") {
        if (!has_connections()) {
            return false;
        }
        if (action.kind == ActionKind::SetValue) {
            replace_editor_text(action.text.value_or(std::string()));
            return true;
        }
        if (!accepts({ActionKind::Default, ActionKind::Focus})) {
            return false;
        }
        focus_editor(true);
        return true;
    }
    if (action.id == "db.new-connection") {
        if (!accepts({ActionKind::Default, ActionKind::Focus})) {
            return false;
        }
        m_state.dialog.open();
        return true;
    }
    if (action.id == "db.sidebar.toggle") {
        if (!accepts({ActionKind::Default, ActionKind::Select})) {
            return false;
        }
        toggle_sidebar();
        return true;
    }
    if (const auto performed = perform_schema_tree_action(action)) {
        return *performed;
    }
    // Each tab's action id maps to the tab it selects; only the Default kind switches, and only
    // with connections present.
    static constexpr std::pair<const char*, WorkspaceTab> tabs[] = {
        {"db.tab:query", WorkspaceTab::Query},
        {"db.tab:data", WorkspaceTab::Data},
        {"db.tab:structure", WorkspaceTab::Structure},
    };
    for (const auto& [id, tab] : tabs) {
        if (action.id == id) {
            if (!accepts({ActionKind::Default}) || !has_connections()) {
                return false;
            }
            select_tab(tab);
            return true;
        }
    }
    if (const auto performed = perform_data_action(action)) {
        return *performed;
    }
    if (const auto performed = perform_grid_action(action)) {
        return *performed;
    }
    return false;
}

} // namespace db_client
