/*
 * Sets up the demonstration workspace and reads the start-up choices. start_demonstration_session
 * queues the sample connection and query on a fresh session without waiting.
 * build_demonstration_state takes that session, or starts one, and waits for the worker. It then
 * adds two listed-only connections and applies the environment variables and the demonstration
 * mode on top. startup_mode and apply_initial_sidebar are independent helpers for the flag order
 * and the initial sidebar.
 */
#include "state/demo_startup.h"

#include <cstdlib>

#include "base/utf8_text.h"

namespace db_client {

namespace {

ConnectionRecord demo_connection(std::string name, EngineKind engine, std::string host, std::uint16_t port,
    std::string database, std::string user, std::string file_path, bool is_sample)
{
    ConnectionRecord record;
    record.id = Uuid::generate_v4();
    record.name = std::move(name);
    record.engine = engine;
    record.host = std::move(host);
    record.port = port;
    record.database = std::move(database);
    record.user = std::move(user);
    record.file_path = std::move(file_path);
    record.is_sample = is_sample;
    return record;
}

// Selects the first table with this name in catalog order, whatever its schema; an unknown name
// leaves the selection as it was.
void select_named_table(Session& session, const std::string& name)
{
    for (const auto& schema : session.catalog()) {
        for (const auto& table : schema.tables) {
            if (table.name == name) {
                session.select_table(schema.name, table.name);
                return;
            }
        }
    }
}

} // namespace

std::optional<std::string> read_environment(const char* name)
{
    const char* value = std::getenv(name);
    // Unset and non-UTF-8 values both read as absent, so a malformed variable behaves as if it
    // were not set.
    if (value == nullptr || !is_valid_utf8(value)) {
        return std::nullopt;
    }
    return std::string(value);
}

Result<Session> start_demonstration_session()
{
    auto created = Session::create();
    if (!created) {
        return created;
    }
    // Neither waits: the worker builds the sample database and then runs the query, in order.
    created->add_connection(
        demo_connection("Sample \u00b7 chinook", EngineKind::SQLite, "", 0, "main", "", ":memory:", true));
    created->run_query(SAMPLE_QUERY);
    return created;
}

Result<WorkspaceState> build_demonstration_state(
    DemonstrationMode mode, const EnvironmentReader& environment, std::optional<Result<Session>> started)
{
    // A session handed in is used as it is, so its queued sample work is what the wait below
    // finishes.
    Result<Session> created = started ? std::move(*started) : start_demonstration_session();
    if (!created) {
        return pass_error(std::move(created));
    }
    Session session = std::move(*created);
    // The first wait lets the sample connection finish before its record is read back and
    // extended.
    session.wait_for_replies();

    std::vector<ConnectionRecord> listed = session.connections();
    listed.push_back(demo_connection("Analytics \u00b7 prod", EngineKind::PostgreSQL, "analytics.internal",
        5432, "analytics", "reader", "", false));
    listed.push_back(demo_connection(
        "Shop \u00b7 staging", EngineKind::MySQL, "shop-staging.internal", 3306, "shop", "app", "", false));
    // The two extra records follow the sample record in the list handed to the session, and
    // nothing here connects them.
    session.sync_connections(std::move(listed));

    if (const auto table = environment("DB_CLIENT_TABLE")) {
        select_named_table(session, *table);
    }
    // Any value other than "data" or "structure", including an empty one, selects the Query tab.
    if (const auto tab = environment("DB_CLIENT_TAB")) {
        if (*tab == "data") {
            session.set_tab(WorkspaceTab::Data);
        } else if (*tab == "structure") {
            session.set_tab(WorkspaceTab::Structure);
        } else {
            session.set_tab(WorkspaceTab::Query);
        }
    }
    // Waits again so that any work started by the table selection or tab change is answered before
    // the state is built.
    session.wait_for_replies();

    WorkspaceState state(std::move(session), WorkspaceMode::Demonstration);
    // Only the presence of these variables matters; their values are ignored.
    if (environment("DB_CLIENT_MODAL")) {
        state.dialog.open();
    }
    if (environment("DB_CLIENT_ERROR")) {
        state.session.set_status(
            SessionStatus::error("Connection refused \u2014 retry when the server is reachable"));
    }
    if (environment("DB_CLIENT_CONFIRM")) {
        state.pending_confirmation() = "DELETE FROM tracks";
    }

    // The mode is applied after the environment, so Confirm's text replaces any set through
    // DB_CLIENT_CONFIRM.
    switch (mode) {
    case DemonstrationMode::Default:
        break;
    case DemonstrationMode::Status:
        state.status_bubble_poke_requested = true;
        state.status_bubble_pinned = true;
        break;
    case DemonstrationMode::Connect:
        state.dialog.open();
        break;
    case DemonstrationMode::Confirm:
        state.pending_confirmation() = "DROP TABLE albums;";
        break;
    }
    return state;
}

StartupMode startup_mode(const std::function<bool(const char* flag)>& has_flag)
{
    if (has_flag("--empty")) {
        return StartupMode::Empty;
    }
    if (has_flag("--status")) {
        return StartupMode::Status;
    }
    if (has_flag("--connect")) {
        return StartupMode::Connect;
    }
    if (has_flag("--confirm")) {
        return StartupMode::Confirm;
    }
    return StartupMode::Default;
}

void apply_initial_sidebar(WorkspaceState& state, double initial_width)
{
    if (initial_width >= wide_window_width) {
        state.sidebar.set(SidebarMode::Open, 1.0);
    } else {
        state.sidebar.set(SidebarMode::Closed, 0.0);
    }
}

} // namespace db_client
