/*
 * Two entry points for sending SQL. run_sql_on refuses unless the named connection is active and
 * connected. run_editor_sql takes the active connection's id itself and turns any refusal into an
 * error status.
 */
#include "state/sql_run.h"

#include <utility>

namespace db_client {

Result<void> run_sql_on(Session& session, const Uuid& connection_id, std::string sql)
{
    const ConnectionRecord* active = session.active_connection();
    if (active == nullptr || active->id != connection_id) {
        return fail("the requested connection is no longer active");
    }
    if (!session.is_connected()) {
        return fail("connect to this database before running SQL");
    }
    session.run_query(std::move(sql));
    return {};
}

void run_editor_sql(Session& session, std::string sql)
{
    const ConnectionRecord* active = session.active_connection();
    // Checked here so the editor shows its own capitalised message instead of run_sql_on's
    // refusal.
    if (active == nullptr) {
        session.set_status(SessionStatus::error("Connect to a database before running SQL"));
        return;
    }
    if (auto ran = run_sql_on(session, active->id, std::move(sql)); !ran) {
        session.set_status(SessionStatus::error(std::move(ran.error())));
    }
}

} // namespace db_client
