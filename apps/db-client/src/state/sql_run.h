#pragma once

// Running SQL on the session's active connection, shared by the query editor (through the statement
// guard) and the runtime operations. Both read and change the session only, so the workspace state can
// run its editor text without depending on operation execution. Refusals are lower-case sentences
// without a final full stop.

#include <string>

#include "base/result_type.h"
#include "base/uuid.h"
#include "session/session.h"

namespace db_client {

/// Sends `sql` to the worker when `connection_id` names the active connection and it is open.
/// Otherwise nothing is sent and the refusal says which of the two is missing.
Result<void> run_sql_on(Session& session, const Uuid& connection_id, std::string sql);

/// Runs a text on the active connection; no active connection ("Connect to a database before running
/// SQL") or a refusal becomes the session's error status.
void run_editor_sql(Session& session, std::string sql);

} // namespace db_client
