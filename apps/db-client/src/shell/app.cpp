/*
 * Runs the root widget's per-frame cycle and forwards the framework's hooks to the workspace
 * state. Each frame, update turns pending commands and requests into state changes, runs the
 * state's own work, binds the query editor to the document's text object and restarts the status
 * bubble when its line changes. Then layout_changed compares a three-byte key with the last one,
 * apply_layout ticks the sidebar and lays out the regions, child widgets and modals, and draw
 * paints a WorkspaceView. Every input hook asks the open modal first and then the query editor,
 * which only counts while its tab shows.
 */
#include "shell/app.h"

#include <algorithm>

#include "shell/automation_state.h"
#include "document/workspace_document.h"
#include "search/action_resources.h"
#include "state/operation_execution.h"
#include "search/search_index.h"
#include "view_models/status_text.h"

namespace db_client {

namespace {

constexpr const char* empty_title = "No connection yet";
constexpr const char* empty_text
    = "Connect to a PostgreSQL, MySQL or SQLite database to browse its schema and run queries.";

// Packs the tab enum into one byte so it can fill the last slot of a LayoutKey.
std::uint8_t tab_byte(WorkspaceTab tab)
{
    return static_cast<std::uint8_t>(tab);
}

} // namespace

// The empty state's action id "db.new-connection" is not run through the palette; update reads its
// fired flag instead.
DbClientApp::DbClientApp(WorkspaceState state)
    : m_state(std::move(state))
    , m_empty_state(empty_title, empty_text, "New connection", "db.new-connection")
{
    // The state keeps a raw pointer to this member, so the pointer is valid only while this app
    // object lives.
    m_state.save_dialog_portal = &m_save_dialog;
}

DbClientApp::~DbClientApp()
{
    // The editor may be bound to the document, which the framework drops after the root widget.
    m_editor.editor().unbind();
}

// --- per-frame hooks -----------------------------------------------------------------------------------

void DbClientApp::update(vorn_ui::UpdateContext& ctx)
{
    // Stored first: frame_requested and apply_layout later read this time, not the context's.
    m_now = ctx.now;
    m_save_dialog.set_waker(ctx.waker);
    // Turned into a request before m_state.update runs, so the connection dialog can be opened in
    // this same frame.
    if (m_empty_state.take_action_fired()) {
        m_state.new_connection_requested = true;
    }
    // Height commands run before the state's update, which is passed the editor height the
    // previous layout pass left.
    execute_height_commands();
    m_state.attach_document(ctx.document);
    m_state.update(m_layout.editor_height);
    // Runs after the state's update so that a prompt opened by a reply in this update shows this
    // frame.
    sync_modals();
    if (ctx.document != nullptr) {
        // The editor's text object is made by the first edit, never by showing the editor (see
        // find_editor_text_object). Text typed while there was none goes into the object then.
        vorn_ui::CodeEditor& editor = m_editor.editor();
        // take_dirty is reached only while unbound because of the short-circuit, so edits made
        // while bound keep their dirty flag.
        const bool typed_unbound = !editor.bound() && editor.take_dirty();
        const std::optional<vorn_ui::doc::ObjId> object = find_editor_text_object(*ctx.document);
        if (typed_unbound) {
            // Uses the document's existing text object if there is one, otherwise the one
            // editor_text_object returns; either way the unbound text goes into it.
            editor.adopt_text(*ctx.document, object ? *object : editor_text_object(*ctx.document));
        } else if (object) {
            editor.bind_text(*ctx.document, *object);
            editor.pull();
        }
    }
    follow_status_line(ctx.now);
    const vorn_ui::Rect pill = status_bubble_pill(m_layout.window, ctx.text, m_status_line);
    const bool pointer_over = m_hover.pointer && status_bubble_hover_area(pill).contains(*m_hover.pointer);
    // Stays shown while pinned or while the pointer is over the pill's hover area, which is
    // computed from the line just updated.
    m_bubble.set_hover(m_state.status_bubble_pinned || pointer_over, ctx.now);
    follow_tooltip(ctx.now);
}

void DbClientApp::follow_status_line(double now)
{
    std::string line = db_client::status_line(m_state.session);
    // Pokes on the first call, on any change of text, or on an explicit request. For example, an
    // unchanged line with no request leaves the bubble's timer alone.
    if (!m_status_line_known || line != m_status_line || m_state.status_bubble_poke_requested) {
        m_status_line = std::move(line);
        m_status_line_known = true;
        // The request is cleared here, so each poke request restarts the bubble once.
        m_state.status_bubble_poke_requested = false;
        m_bubble.poke(now);
    }
}

bool DbClientApp::frame_requested()
{
    // The bubble is asked about m_now, the time of the last update, not the current time.
    return m_state.wants_frame(m_layout.window.width()) || m_bubble.needs_frame(m_now);
}

std::optional<double> DbClientApp::wake_time(double now) const
{
    return m_tooltip.wake_time(now);
}

std::optional<vorn_actions::ActionContext> DbClientApp::take_action_context()
{
    return m_state.action_host.take_context();
}

std::vector<std::shared_ptr<vorn_ui::SearchProvider>> DbClientApp::search_providers()
{
    // Made lazily once; later calls return the same provider, which shares m_state.search_state
    // with find_resource.
    if (!m_search_provider) {
        m_search_provider = std::make_shared<DatabaseSearchProvider>(m_state.search_state);
    }
    return {m_search_provider};
}

std::vector<vorn_actions::ActionResource> DbClientApp::resources(vorn_ui::doc::Document* document)
{
    return application_resources(m_state.session, document);
}

std::vector<vorn_actions::ActionResource> DbClientApp::list_resources(
    vorn_ui::doc::Document* document, std::uint64_t start, std::uint64_t page_size)
{
    return db_client::list_resources(m_state.session, document, start, page_size);
}

std::optional<vorn_actions::ActionResource> DbClientApp::find_resource(
    vorn_ui::doc::Document* document, std::string_view id)
{
    return db_client::find_resource(m_state.session, m_state.search_state.get(), document, id);
}

std::vector<std::string> DbClientApp::handled_operation_kinds() const
{
    return {"db_client.operation"};
}

vorn_actions::InvocationOutcome DbClientApp::execute_invocation(const vorn_actions::InvocationId& id,
    vorn_actions::InvocationMode mode, const vorn_actions::EncodedAction& action)
{
    return db_client::execute_invocation(m_state, id, mode, action);
}

vorn_actions::InvocationOutcome DbClientApp::invocation_progress(
    const vorn_actions::InvocationId& id, bool cancel)
{
    return db_client::invocation_progress(m_state, id, cancel);
}

std::optional<nlohmann::json> DbClientApp::automation_state() const
{
    return workspace_automation_state(m_state, m_layout.editor_height);
}

// --- editor height commands ----------------------------------------------------------------------------

void DbClientApp::execute_height_commands()
{
    // OpenMenu is handled here and never stored; any other divider command waits in
    // pending_height_command.
    if (auto command = m_divider.take_command()) {
        if (command->kind == QueryHeightCommand::Kind::OpenMenu) {
            open_resize_menu();
        } else {
            m_state.pending_height_command = command;
        }
    }
    // Also applies a pending command put there outside this method. It is cleared afterwards so it
    // runs only once.
    if (m_state.pending_height_command) {
        m_state.editor_height.apply(*m_state.pending_height_command, m_layout.editor_height);
        m_state.pending_height_command.reset();
    }
    // Resize-menu commands run after the divider's and apply directly.
    if (auto command = m_resize_menu.take_command()) {
        m_state.editor_height.apply(*command, m_layout.editor_height);
    }
}

void DbClientApp::open_resize_menu()
{
    // With no editor shown there is no divider to anchor the menu to.
    if (!editor_shown()) {
        return;
    }
    m_resize_menu.open(to_ui_rect(m_layout.divider), to_ui_rect(m_layout.content));
    // The menu adds a child, so the next layout_changed must report a change.
    m_relayout_requested = true;
}

// --- layout --------------------------------------------------------------------------------------------

DbClientApp::LayoutKey DbClientApp::layout_key() const
{
    // Example: connections exist, Query tab, menu open gives {0, 1, tab_byte(Query)}. On any other
    // tab the second byte is 0 whatever the menu's state.
    return LayoutKey {static_cast<std::uint8_t>(has_connections() ? 0 : 1),
        static_cast<std::uint8_t>(query_tab() && m_resize_menu.is_open() ? 1 : 0),
        tab_byte(m_state.session.tab())};
}

bool DbClientApp::layout_changed()
{
    // Takes and clears the flag in one step, so each relayout request is reported once.
    bool changed = std::exchange(m_relayout_requested, false);
    // The call is written first so the || never skips it; modal_layout_changed and each child's
    // layout_changed run on every call.
    changed = modal_layout_changed() || changed;
    for (vorn_ui::Widget* child : children()) {
        changed = child->layout_changed() || changed;
    }
    const LayoutKey key = layout_key();
    // The first call always reports a change, since there is no earlier key yet.
    if (!m_last_layout_key || *m_last_layout_key != key) {
        m_last_layout_key = key;
        changed = true;
    }
    return changed;
}

std::vector<vorn_ui::Widget*> DbClientApp::children()
{
    if (modal_open()) {
        // Nothing behind a modal takes focus or appears in the accessibility tree.
        return {};
    }
    if (!has_connections()) {
        return {&m_empty_state};
    }
    if (!query_tab()) {
        return {};
    }
    std::vector<vorn_ui::Widget*> widgets {&m_editor, &m_divider};
    if (m_resize_menu.is_open()) {
        widgets.push_back(&m_resize_menu);
    }
    return widgets;
}

vorn_ui::Size DbClientApp::measure(const vorn_ui::SizeProposal& proposal, vorn_ui::LayoutContext&)
{
    // Falls back to 1280 by 800 on any axis the proposal leaves open.
    return vorn_ui::Size {proposal.width.value_or(1280.0), proposal.height.value_or(800.0)};
}

void DbClientApp::apply_layout(
    const vorn_ui::LayoutTree& tree, vorn_ui::NodeId node, vorn_ui::LayoutContext& ctx)
{
    const vorn_ui::Rect window = tree.rect(node);
    set_bounds(window);
    // Zero on the first layout, and never negative, so the sidebar animation cannot run backwards.
    // For example, m_now 10.5 after a tick at 10.4 gives dt 0.1.
    const double dt = m_last_tick ? std::max(m_now - *m_last_tick, 0.0) : 0.0;
    m_last_tick = m_now;
    m_state.sidebar.tick(window.width(), dt);
    m_layout.window = Rect {window.x0, window.y0, window.x1, window.y1};
    layout_pass(ctx.text, ctx.theme);
}

void DbClientApp::layout_pass(vorn_ui::TextRenderer& text, const vorn_ui::Theme& theme)
{
    m_metrics = measure_layout_metrics(text, theme);
    const LayoutInputs inputs = workspace_layout_inputs(m_state, m_editor.editor());
    // Saved because layout_workspace replaces the whole m_layout, window included.
    const Rect window = m_layout.window;
    m_layout = layout_workspace(window, m_metrics, inputs);
    lay_out_regions(m_regions, m_state, m_layout, m_metrics, text);

    m_editor.set_rect(to_ui_rect(m_layout.editor));
    m_divider.set_layout(
        to_ui_rect(m_layout.divider), m_layout.editor_height, m_layout.editor_height_automatic);
    m_divider.set_height_range(m_layout.editor_height_minimum, m_layout.editor_height_maximum);
    if (m_resize_menu.is_open()) {
        m_resize_menu.reanchor(to_ui_rect(m_layout.divider), to_ui_rect(m_layout.content));
    }
    m_empty_state.set_rect(to_ui_rect(m_layout.empty_state_area));
    // Reads the toolbar only after lay_out_regions has placed it in this pass.
    m_snippets.set_button(m_regions.query_toolbar.buttons().snippets);
    prepare_workspace_grids(m_state, m_layout, text, theme);
    m_status_pill = status_bubble_pill(m_layout.window, text, m_status_line);
    // Modals are laid out last, over the finished workspace layout.
    lay_out_modals(text, theme);
}

// --- drawing -------------------------------------------------------------------------------------------

WorkspaceView DbClientApp::make_view()
{
    // The six nulls are the optional widgets. Only those shown in this frame are filled in below.
    WorkspaceView view {m_state, m_layout, m_metrics, m_regions, m_status_line, nullptr, nullptr, nullptr,
        nullptr, nullptr, nullptr, m_hover, m_now};
    if (!has_connections()) {
        view.empty_state = &m_empty_state;
    } else if (query_tab()) {
        view.editor = &m_editor;
        view.divider = &m_divider;
        if (m_resize_menu.is_open()) {
            view.resize_menu = &m_resize_menu;
        }
        if (m_snippets.is_open()) {
            view.snippets_menu = &m_snippets;
        }
    }
    // The bubble, the prompt and the dialog are set whatever the tab or connection state.
    view.status_bubble = &m_bubble;
    if (m_state.password_prompt.is_open()) {
        view.password_prompt = &m_prompt;
    }
    if (m_state.dialog.is_open()) {
        view.connection_dialog = &m_dialog;
    }
    return view;
}

void DbClientApp::draw(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx)
{
    m_snippets.set_hover(m_hover.pointer);
    // Synced again so a modal opened by an event since the last update is drawn now.
    sync_modals();
    draw_workspace(scene, ctx, make_view());
    // No tooltip is drawn over a modal.
    if (!modal_open()) {
        m_tooltip.draw(scene, ctx, to_ui_rect(m_layout.window));
    }
}

// --- editor hooks --------------------------------------------------------------------------------------

std::optional<vorn_ui::Rect> DbClientApp::ime_cursor_rect() const
{
    // An open modal owns the IME caret. The editor's caret counts only when the editor is shown
    // and focused.
    if (const vorn_ui::Widget* modal = active_modal()) {
        return modal->ime_cursor_rect();
    }
    if (editor_shown() && m_editor.editor().focused()) {
        return m_editor.ime_cursor_rect();
    }
    return std::nullopt;
}

bool DbClientApp::has_text_focus() const
{
    if (const vorn_ui::Widget* modal = active_modal()) {
        return modal->has_text_focus();
    }
    return editor_shown() && m_editor.has_text_focus();
}

std::optional<vorn_ui::TextInputKind> DbClientApp::text_input_kind() const
{
    if (const vorn_ui::Widget* modal = active_modal()) {
        return modal->text_input_kind();
    }
    if (editor_shown() && m_editor.editor().focused()) {
        return m_editor.text_input_kind();
    }
    return std::nullopt;
}

std::optional<std::string> DbClientApp::text_review() const
{
    if (const vorn_ui::Widget* modal = active_modal()) {
        return modal->text_review();
    }
    // Checks only the tab, not whether there are connections, unlike editor_shown.
    if (query_tab()) {
        return m_editor.text_review();
    }
    return std::nullopt;
}

std::optional<vorn_ui::WidgetState> DbClientApp::get_state() const
{
    if (query_tab()) {
        return m_editor.get_state();
    }
    return std::nullopt;
}

void DbClientApp::set_state(const vorn_ui::WidgetState& state)
{
    // Forwarded whatever the tab; get_state returns a state only on the Query tab.
    m_editor.set_state(state);
}

bool DbClientApp::needs_commit() const
{
    return m_editor.needs_commit();
}

bool DbClientApp::perform_action(vorn_ui::a11y::ActionKind, const std::optional<std::string>&)
{
    // Generic accessibility actions are never handled here; the app handles actions through
    // perform_semantic_action.
    return false;
}

bool DbClientApp::drag_in_progress() const
{
    if (const vorn_ui::Widget* modal = active_modal()) {
        return modal->drag_in_progress();
    }
    // A divider drag counts ahead of the editor's own drag state.
    if (m_state.editor_height.dragging()) {
        return true;
    }
    if (editor_shown()) {
        return m_editor.drag_in_progress();
    }
    return false;
}

} // namespace db_client
