#pragma once

// Carrying out what the user, the views or an automation ask of the database side: the seven runtime
// operations with their refusal texts, saving and removing connections, and the
// framework's tracked invocations with the busy rule, progress and cancellation. Refusals are lower-case
// sentences without a final full stop; work that fails later becomes the session status.

#include <cstddef>
#include <string>

#include "base/result_type.h"
#include "document/db_operation.h"
#include "state/workspace_state.h"
#include "vorn_actions/encoded_action.h"
#include "vorn_actions/invocation.h"

namespace db_client {

/// Carries out one operation; success, or the refusal text.
Result<void> execute_operation(WorkspaceState& state, const DbClientOperation& operation);

/// Saves the connection the dialog produced. Demonstration mode: added to the session, made active and
/// connected at once. Document mode: its password is kept in the session, an AddConnection goes to the
/// document (without the password), and it is connected on the first frame the document lists it.
void save_dialog_connection(WorkspaceState& state, ConnectionRecord record);

/// Removes the connection at this position of the session's list; nothing when there is none.
/// Demonstration mode keeps the active connection by id; when the active one itself is removed, the
/// first remaining connection becomes active, not connected, with catalog and results cleared.
/// Document mode dispatches RemoveConnection; the session follows at the next document sync.
void remove_connection(WorkspaceState& state, std::size_t index);

/// Tries the password typed into the open password prompt: stores it for this process only (never in
/// the document or any file), makes the prompt's connection active and connects it. The prompt stays
/// open, marked connecting, until the connect succeeds (the prompt closes) or is refused again (the
/// server's text shows in the prompt and connecting is cleared). Nothing, the password wiped, when no
/// prompt is open or its connection is gone (the prompt then closes).
void submit_prompt_password(WorkspaceState& state, std::string password);

/// Closes the password prompt without connecting; the failed connect's status stays. A password's
/// connect still in flight goes on, but its refusal no longer brings the prompt back.
void cancel_password_prompt(WorkspaceState& state);

/// Executes a framework invocation. Mode None, or another kind than "db_client.operation", is not
/// handled. Tracked: refused while another operation is in flight or the worker is busy; on success the
/// invocation is running and followed by progress requests. Immediate: executed with no busy rule.
vorn_actions::InvocationOutcome execute_invocation(WorkspaceState& state,
    const vorn_actions::InvocationId& invocation, vorn_actions::InvocationMode mode,
    const vorn_actions::EncodedAction& action);

/// The progress of the tracked invocation, or its cancellation when `cancel` is set. Any other id,
/// or none in flight, has no outcome.
vorn_actions::InvocationOutcome invocation_progress(
    WorkspaceState& state, const vorn_actions::InvocationId& invocation, bool cancel);

} // namespace db_client
