// The root widget's modal layers and the connection list's actions. While the connection dialog or the
// password prompt shows, every event and every "db.modal." action goes to it and nothing behind it
// reacts; what it asks for (a record to save, a password to try, a cancel) is carried out here, where
// the state's operations are in reach. The connection list's presses and its "db.connection:" actions
// (connect, remove) live here too: they are what opens the dialog and the prompt in the first place.

#include <algorithm>

#include "base/secret.h"
#include "document/db_operation.h"
#include "shell/app.h"
#include "state/operation_execution.h"

namespace db_client {

namespace {

constexpr std::string_view modal_prefix = "db.modal.";
constexpr std::string_view connection_prefix = "db.connection:";
constexpr std::string_view remove_prefix = "db.connection.remove:";

// The position of the connection with the id written after `prefix` in `id`; none when the text is
// not a UUID or no connection has it.
std::optional<std::size_t> connection_index(
    const std::vector<ConnectionRecord>& connections, std::string_view id, std::string_view prefix)
{
    const auto uuid = Uuid::parse(id.substr(prefix.size()));
    if (!uuid) {
        return std::nullopt;
    }
    const auto found = std::find_if(connections.begin(), connections.end(),
        [&](const ConnectionRecord& record) { return record.id == *uuid; });
    if (found == connections.end()) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(found - connections.begin());
}

} // namespace

bool DbClientApp::modal_open() const
{
    return m_state.dialog.is_open() || m_state.password_prompt.is_open();
}

bool DbClientApp::palette_allowed() const
{
    return !modal_open();
}

vorn_ui::Widget* DbClientApp::active_modal()
{
    if (m_state.dialog.is_open()) {
        return &m_dialog;
    }
    if (m_state.password_prompt.is_open()) {
        return &m_prompt;
    }
    return nullptr;
}

const vorn_ui::Widget* DbClientApp::active_modal() const
{
    return const_cast<DbClientApp*>(this)->active_modal();
}

void DbClientApp::sync_modals()
{
    m_dialog.sync();
    m_prompt.sync();
}

void DbClientApp::lay_out_modals(vorn_ui::TextRenderer& text, const vorn_ui::Theme& theme)
{
    const vorn_ui::Rect window = to_ui_rect(m_layout.window);
    m_dialog.layout(window, theme.metrics);
    m_prompt.layout(window, text);
}

bool DbClientApp::modal_layout_changed()
{
    const bool open = modal_open();
    return std::exchange(m_modal_was_open, open) != open;
}

vorn_ui::EventResult DbClientApp::route_modal(const vorn_ui::Event& event, vorn_ui::EventContext& ctx)
{
    sync_modals();
    if (const auto* move = std::get_if<vorn_ui::PointerMoveEvent>(&event)) {
        m_hover.pointer = move->position;
    } else if (std::holds_alternative<vorn_ui::PointerLeaveEvent>(event)) {
        m_hover.pointer.reset();
    } else if (const auto* release = std::get_if<vorn_ui::PointerReleaseEvent>(&event)) {
        // A press that opened the modal ("+ New connection") ends here: nothing behind stays pressed.
        m_hover.pressed = false;
        if (release->button == vorn_ui::PointerButton::Primary) {
            m_regions.sidebar.release();
        }
    }
    if (vorn_ui::Widget* modal = active_modal()) {
        modal->handle_event(event, ctx);
    }
    finish_modal_requests();
    return vorn_ui::EventResult::Handled;
}

void DbClientApp::finish_modal_requests()
{
    if (auto record = m_dialog.take_saved()) {
        save_dialog_connection(m_state, std::move(*record));
        // A short password's bytes stay in the moved-from string's own buffer.
        wipe_text(record->password);
    }
    if (auto request = m_prompt.take_request()) {
        if (request->kind == PasswordPromptRequest::Kind::Connect) {
            submit_prompt_password(m_state, std::move(request->password));
            wipe_text(request->password);
        } else {
            cancel_password_prompt(m_state);
        }
    }
    sync_modals();
}

bool DbClientApp::perform_modal_action(const vorn_ui::a11y::SemanticAction& action)
{
    sync_modals();
    if (!action.id.starts_with(modal_prefix)) {
        return false;
    }
    if (vorn_ui::Widget* modal = active_modal()) {
        modal->perform_semantic_action(action);
    }
    finish_modal_requests();
    return true;
}

std::optional<vorn_ui::a11y::AccessNode> DbClientApp::accessibility() const
{
    // While a modal shows, its node is the whole tree: nothing behind it can be reached.
    if (const vorn_ui::Widget* modal = active_modal()) {
        return modal->accessibility();
    }
    // With no connections the empty state (a child widget) speaks for the window.
    if (!has_connections()) {
        return std::nullopt;
    }
    // The view only reads the widgets it points at.
    return workspace_access_node(const_cast<DbClientApp*>(this)->make_view(), m_status_pill);
}

std::string DbClientApp::child_access_slot(const vorn_ui::Widget& child) const
{
    return &child == &m_editor ? std::string(editor_node_id) : std::string();
}

// --- the connection list -------------------------------------------------------------------------------

bool DbClientApp::sidebar_takes_presses() const
{
    if (m_layout.window.width() < wide_window_width) {
        return m_state.sidebar.mode() == SidebarMode::Open;
    }
    return sidebar_reveal(m_state) > 0.5;
}

void DbClientApp::press_connection_target(const SidebarTarget& target)
{
    if (!sidebar_takes_presses()) {
        return;
    }
    const auto& connections = m_state.session.connections();
    switch (target.part) {
    case SidebarTarget::Part::NewConnection:
        m_state.dialog.open();
        sync_modals();
        break;
    case SidebarTarget::Part::ConnectionRow:
        if (target.index < connections.size()) {
            // A refusal needs no answer here: the row stays as it is and the status tells the rest.
            static_cast<void>(execute_operation(m_state,
                DbClientOperation {DbClientOperation::Connect {connections[target.index].id.to_string()}}));
        }
        break;
    case SidebarTarget::Part::RemoveConnection:
        if (target.index < connections.size() && !connections[target.index].is_sample) {
            remove_connection(m_state, target.index);
        }
        break;
    default:
        break;
    }
}

std::optional<bool> DbClientApp::perform_connection_action(const vorn_ui::a11y::SemanticAction& action)
{
    using vorn_ui::a11y::ActionKind;
    const std::string_view id = action.id;
    const auto& connections = m_state.session.connections();
    if (id.starts_with(remove_prefix)) {
        if (action.kind != ActionKind::Default) {
            return false;
        }
        const auto index = connection_index(connections, id, remove_prefix);
        // The sample connection offers no remove button, so nothing can address it.
        if (!index || connections[*index].is_sample) {
            return false;
        }
        remove_connection(m_state, *index);
        return true;
    }
    if (id.starts_with(connection_prefix)) {
        if (action.kind != ActionKind::Default && action.kind != ActionKind::Focus) {
            return false;
        }
        const auto index = connection_index(connections, id, connection_prefix);
        if (!index) {
            return false;
        }
        const DbClientOperation connect {DbClientOperation::Connect {connections[*index].id.to_string()}};
        return execute_operation(m_state, connect).has_value();
    }
    return std::nullopt;
}

} // namespace db_client
