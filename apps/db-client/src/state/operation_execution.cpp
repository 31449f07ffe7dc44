/*
 * Carries out database operations and tracks framework invocations over one WorkspaceState.
 * execute_operation parses the connection id and dispatches on the operation's variant to a
 * handler. The handler refuses when its connection, generation or table no longer matches the
 * session, and otherwise starts the work. execute_invocation decodes an encoded action, applies
 * the busy rule in tracked mode and records OperationInFlight. invocation_progress polls the
 * session and any CSV export until nothing is outstanding, then turns the session status into the
 * outcome. The connection helpers put passwords into the session rather than the document and wipe
 * the local copies.
 */
#include "state/operation_execution.h"

#include <algorithm>
#include <variant>

#include "base/secret.h"
#include "document/actions.h"
#include "state/sql_run.h"

namespace db_client {

namespace {

template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

bool is_active(const Session& session, const Uuid& id)
{
    const ConnectionRecord* active = session.active_connection();
    return active != nullptr && active->id == id;
}

// A result is current only while its connection is still active and the session's generation still
// equals the one carried; an action carrying generation 3 is refused once the session is at 4.
bool is_current_result(const Session& session, const Uuid& id, std::uint64_t generation)
{
    return is_active(session, id) && generation == session.result_generation();
}

Result<void> focus_catalog(WorkspaceState& state, const Uuid& id, const DbClientOperation::FocusCatalog& op)
{
    if (!is_active(state.session, id)) {
        return fail("the catalog connection is no longer active");
    }
    // Without a schema the call only opens the sidebar; with one, the schema must still exist in
    // the active catalog before the tree expands it.
    if (op.schema) {
        if (find_schema(state.session.catalog(), *op.schema) == nullptr) {
            return fail("schema is no longer available in the active catalog");
        }
        state.schema_tree.expand_schema(*op.schema);
    }
    state.sidebar.set_mode(SidebarMode::Open);
    return {};
}

Result<void> show_result(Session& session, const Uuid& id, const DbClientOperation::ShowResult& op)
{
    if (!is_current_result(session, id, op.result_generation) || !session.query_result()) {
        return fail("the query result is no longer current");
    }
    session.set_tab(WorkspaceTab::Query);
    return {};
}

Result<void> run_history(Session& session, const Uuid& id, const DbClientOperation::RunHistory& op)
{
    const auto& history = session.history();
    // An entry must match both the connection and the generation, so an equal generation in
    // another connection's history is not run.
    const auto entry = std::find_if(history.begin(), history.end(), [&](const HistoryEntry& candidate) {
        return candidate.connection_id == id && candidate.generation == op.generation;
    });
    if (entry == history.end()) {
        return fail("the local history entry is no longer available");
    }
    // Checked after the lookup, so a vanished entry is reported before a closed connection.
    if (!is_active(session, id) || !session.is_connected()) {
        return fail("the history entry's connection is no longer open");
    }
    session.run_query(entry->sql);
    return {};
}

Result<void> run_query(Session& session, const Uuid& id, const DbClientOperation::RunQuery& op)
{
    return run_sql_on(session, id, op.sql);
}

Result<void> connect(Session& session, const Uuid& id)
{
    const auto& connections = session.connections();
    const auto found = std::find_if(connections.begin(), connections.end(),
        [&](const ConnectionRecord& record) { return record.id == id; });
    if (found == connections.end()) {
        return fail("connection is no longer available");
    }
    // The position in the session's list is computed from the iterator, because set_active takes
    // an index, not an id.
    session.set_active(static_cast<std::size_t>(found - connections.begin()));
    session.connect_active();
    return {};
}

Result<void> browse_table(Session& session, const Uuid& id, const DbClientOperation::BrowseTable& op)
{
    if (!is_active(session, id) || !session.is_connected()) {
        return fail("the table's connection is no longer open");
    }
    if (find_table(session.catalog(), op.schema, op.table) == nullptr) {
        return fail("table is no longer available in the active schema");
    }
    session.select_table(op.schema, op.table);
    return {};
}

Result<void> export_csv(WorkspaceState& state, const Uuid& id, const DbClientOperation::ExportCsv& op)
{
    if (!is_current_result(state.session, id, op.result_generation)) {
        return fail("the query result is no longer current");
    }
    const auto& result = state.session.query_result();
    if (!result) {
        return fail("there is no query result to export");
    }
    if (!result->returned_rows) {
        return fail("only row-returning query results can be exported as CSV");
    }
    // Only one destination choice runs at a time, and this refusal leaves the running one
    // untouched.
    if (state.csv_export.choosing_destination()) {
        return fail("an export destination is already being selected");
    }
    if (state.save_dialog_portal == nullptr) {
        return fail("no save dialog is available for exporting");
    }
    // The destination is chosen later: invocation_progress keeps advancing the export for as long
    // as it is choosing one.
    return start_csv_export(
        state.csv_export, *result, *state.save_dialog_portal, state.session.mutable_status());
}

const std::string& connection_id_text(const DbClientOperation& operation)
{
    // Every operation alternative carries connection_id as text, so one generic lambda reads it
    // from whichever alternative is held.
    return std::visit([](const auto& op) -> const std::string& { return op.connection_id; }, operation.value);
}

// Connect and BrowseTable change what the window shows; the framework gets the flag back at completion.
bool changes_view(const DbClientOperation& operation)
{
    return std::holds_alternative<DbClientOperation::Connect>(operation.value)
        || std::holds_alternative<DbClientOperation::BrowseTable>(operation.value);
}

} // namespace

Result<void> execute_operation(WorkspaceState& state, const DbClientOperation& operation)
{
    // An unparsable id refuses the operation before any variant handler runs.
    const auto id = Uuid::parse(connection_id_text(operation));
    if (!id) {
        return fail("invalid database connection id");
    }
    // std::visit needs a handler for every alternative, so a new operation kind without one fails
    // to compile instead of being skipped.
    return std::visit(
        Overloaded {
            [&](const DbClientOperation::FocusCatalog& op) { return focus_catalog(state, *id, op); },
            [&](const DbClientOperation::ShowResult& op) { return show_result(state.session, *id, op); },
            [&](const DbClientOperation::RunHistory& op) { return run_history(state.session, *id, op); },
            [&](const DbClientOperation::RunQuery& op) { return run_query(state.session, *id, op); },
            [&](const DbClientOperation::Connect&) { return connect(state.session, *id); },
            [&](const DbClientOperation::BrowseTable& op) { return browse_table(state.session, *id, op); },
            [&](const DbClientOperation::ExportCsv& op) { return export_csv(state, *id, op); },
        },
        operation.value);
}

void save_dialog_connection(WorkspaceState& state, ConnectionRecord record)
{
    // Demonstration mode writes no document, so the record goes straight to the session.
    if (state.demonstration()) {
        // Connected without waiting: an unreachable host must not freeze the window for the length of
        // the connect timeout. The answer arrives with the next frames' polling.
        state.session.add_connection(std::move(record));
        return;
    }
    // The password moves into the session's store (bound to this record's server and user), so the
    // record that goes to the document has none.
    state.session.set_password(record, std::move(record.password));
    // The moved-from text is wiped anyway, since a moved-from string's contents are unspecified
    // and may still hold characters.
    wipe_text(record.password);
    if (state.document() != nullptr) {
        dispatch_db_action(state.action_host, *state.document(), add_connection_action(record));
    }
    // Kept by id so that update() can make it active and connect it once the document sync lists
    // the record; no connect starts here.
    state.connect_after_add = record.id;
}

void remove_connection(WorkspaceState& state, std::size_t index)
{
    const auto& connections = state.session.connections();
    // An out-of-range index, such as 3 on a list of 3, is ignored.
    if (index >= connections.size()) {
        return;
    }
    // A removed connection keeps no live database connection and no password in this process.
    const Uuid removed = connections[index].id;
    // A prompt for this connection closes right away instead of waiting for the next frame's
    // check.
    if (state.password_prompt.is_open() && state.password_prompt.connection_id() == removed) {
        state.password_prompt.close();
    }
    state.session.close_connection(removed);
    // Document mode removes the connection only through the document, and the session's list
    // shrinks at the next sync in update().
    if (!state.demonstration()) {
        if (state.document() != nullptr) {
            dispatch_db_action(state.action_host, *state.document(),
                DbAction {DbAction::RemoveConnection {removed.to_string()}});
        }
        return;
    }
    // Keep the session's own rules for a shrinking list: the active connection stays by id, and when
    // it is the one removed the first remaining one becomes active, not connected, with nothing shown.
    std::vector<ConnectionRecord> remaining = connections;
    remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(index));
    state.session.sync_connections(std::move(remaining));
}

void submit_prompt_password(WorkspaceState& state, std::string password)
{
    PasswordPromptModel& prompt = state.password_prompt;
    // Every early exit wipes the local password text, whether no prompt is open or its connection
    // has vanished.
    if (!prompt.is_open()) {
        wipe_text(password);
        return;
    }
    const auto& connections = state.session.connections();
    const auto found = std::find_if(connections.begin(), connections.end(),
        [&](const ConnectionRecord& record) { return record.id == prompt.connection_id(); });
    if (found == connections.end()) {
        wipe_text(password);
        prompt.close();
        return;
    }
    // The connection becomes active before the password is stored and the connect starts, because
    // connect_active works on the active connection.
    state.session.set_active(static_cast<std::size_t>(found - connections.begin()));
    state.session.set_password(prompt.connection_id(), std::move(password));
    wipe_text(password);
    state.session.connect_active();
    // The prompt is not closed here; follow_password_prompt closes it, or shows the refusal, when
    // the connect outcome arrives.
    prompt.mark_connecting();
}

void cancel_password_prompt(WorkspaceState& state)
{
    // dismiss is used rather than close, so follow_password_prompt can recognise the outcome of
    // the connect already sent and keep it out of the prompt.
    state.password_prompt.dismiss();
}

vorn_actions::InvocationOutcome execute_invocation(WorkspaceState& state,
    const vorn_actions::InvocationId& invocation, vorn_actions::InvocationMode mode,
    const vorn_actions::EncodedAction& action)
{
    using vorn_actions::InvocationMode;
    using vorn_actions::InvocationOutcome;
    // Other action kinds are left for other handlers to answer.
    if (mode == InvocationMode::None || action.kind != db_operation_kind) {
        return InvocationOutcome::not_handled();
    }
    // The busy rule holds only for Tracked; Immediate runs even with a query outstanding or
    // another invocation in flight.
    if (mode == InvocationMode::Tracked
        && (state.operation_in_flight || state.session.outstanding_requests() > 0)) {
        return InvocationOutcome::failed(
            invocation, "db_client.operation_refused", "another database operation is already running");
    }
    const auto decoded = decode_db_operation(action.payload);
    if (!decoded) {
        return InvocationOutcome::failed(invocation, "db_client.invalid_operation", decoded.error());
    }
    if (const auto executed = execute_operation(state, *decoded); !executed) {
        return InvocationOutcome::failed(invocation, "db_client.operation_refused", executed.error());
    }
    // Immediate reports success as soon as the work is started, and no progress requests follow.
    if (mode == InvocationMode::Immediate) {
        return InvocationOutcome::succeeded(invocation, {}, changes_view(*decoded));
    }
    // Only one invocation is tracked at a time, and the view flag saved here is repeated in every
    // later outcome for it.
    state.operation_in_flight = OperationInFlight {invocation, changes_view(*decoded)};
    return InvocationOutcome::running(invocation);
}

vorn_actions::InvocationOutcome invocation_progress(
    WorkspaceState& state, const vorn_actions::InvocationId& invocation, bool cancel)
{
    using vorn_actions::InvocationOutcome;
    // Progress requests for an unknown or stale id never touch the tracked operation.
    if (!state.operation_in_flight || state.operation_in_flight->invocation != invocation) {
        return InvocationOutcome::no_outcome_yet(invocation);
    }
    const bool view = state.operation_in_flight->changes_view;
    if (cancel) {
        // When cancel_query returns false, nothing was running to cancel, and the tracked
        // operation stays recorded.
        if (!state.session.cancel_query()) {
            return InvocationOutcome::failed(invocation, "db_client.cancel_not_active",
                "The requested query already completed; no newer query was cancelled", view);
        }
        state.operation_in_flight.reset();
        return InvocationOutcome::succeeded(invocation, "Cancellation requested for this query", view);
    }
    // Replies are taken in before the outstanding count is read, so a query that has just finished
    // ends the invocation on this call.
    state.session.poll_replies();
    if (state.csv_export.choosing_destination()) {
        advance_csv_export(state.csv_export, state.session.mutable_status());
    }
    if (state.session.outstanding_requests() > 0 || state.csv_export.choosing_destination()) {
        return InvocationOutcome::no_outcome_yet(invocation);
    }
    state.operation_in_flight.reset();
    // The status decides the outcome, so a query whose error became the session status fails the
    // invocation with that text.
    if (state.session.status().is_error()) {
        return InvocationOutcome::failed(
            invocation, "db_client.operation_failed", state.session.status().text, view);
    }
    return InvocationOutcome::succeeded(invocation, {}, view);
}

} // namespace db_client
