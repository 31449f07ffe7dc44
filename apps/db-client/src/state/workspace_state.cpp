#include "state/workspace_state.h"

#include <algorithm>

#include "state/sql_run.h"

namespace db_client {

const Snippet query_snippets[5] = {
    {"Top tracks by price",
        "SELECT name, unit_price, duration_ms\n"
        "FROM tracks\n"
        "ORDER BY unit_price DESC, name\n"
        "LIMIT 20;"},
    {"Albums with artist",
        "SELECT al.title AS album, ar.name AS artist, al.rating\n"
        "FROM albums al\n"
        "JOIN artists ar ON ar.artist_id = al.artist_id\n"
        "ORDER BY al.rating DESC;"},
    {"Revenue by customer",
        "SELECT c.first_name || ' ' || c.last_name AS customer,\n"
        "       COUNT(i.invoice_id) AS invoices,\n"
        "       ROUND(SUM(i.total), 2) AS spent\n"
        "FROM customers c\n"
        "LEFT JOIN invoices i ON i.customer_id = c.customer_id\n"
        "GROUP BY c.customer_id\n"
        "ORDER BY spent DESC;"},
    {"Catalog view",
        "SELECT track, artist, album, genre, unit_price\n"
        "FROM track_catalog\n"
        "ORDER BY artist, album\n"
        "LIMIT 50;"},
    {"Tracks per genre",
        "SELECT g.name AS genre, COUNT(*) AS tracks\n"
        "FROM tracks t\n"
        "JOIN genres g ON g.genre_id = t.genre_id\n"
        "GROUP BY g.genre_id\n"
        "ORDER BY tracks DESC;"},
};

WorkspaceState::WorkspaceState(Session session_, WorkspaceMode mode)
    : session(std::move(session_))
    , m_mode(mode)
{ }

Result<WorkspaceState> WorkspaceState::create_empty()
{
    auto created = Session::create();
    if (!created) {
        return pass_error(std::move(created));
    }
    return WorkspaceState(std::move(*created), WorkspaceMode::Shared);
}

void WorkspaceState::update(double shown_editor_height)
{
    if (pending_height_command) {
        editor_height.apply(*pending_height_command, shown_editor_height);
        pending_height_command.reset();
    }
    if (new_connection_requested) {
        new_connection_requested = false;
        dialog.open();
    }
    if (!document_seeded) {
        if (demonstration() && m_document != nullptr && editor_sql(*m_document).empty()) {
            (void)set_editor_sql(*m_document, SAMPLE_QUERY);
        }
        document_seeded = true;
    }
    session.poll_replies();
    if (!demonstration() && m_document != nullptr) {
        session.sync_connections(load_connections(*m_document));
        if (connect_after_add) {
            const auto& connections = session.connections();
            const auto found = std::find_if(connections.begin(), connections.end(),
                [&](const ConnectionRecord& record) { return record.id == *connect_after_add; });
            if (found != connections.end()) {
                session.set_active(static_cast<std::size_t>(found - connections.begin()));
                session.connect_active();
                connect_after_add.reset();
            }
        }
    }
    follow_password_prompt();
    if (search_state != nullptr) {
        // A failed refresh is tried again at every frame; only a new failure takes over the status, so
        // that a lasting one does not hide the outcome of later work (a query's result or error).
        const std::optional<std::string> previous_failure = search_state->error();
        auto refreshed = refresh_search_catalog(*search_state, session, m_document, !demonstration());
        if (!refreshed && refreshed.error() != previous_failure) {
            session.set_status(SessionStatus::error(std::move(refreshed.error())));
        }
    }
}

namespace {

// The host a connection reaches, as the prompt names it.
std::string shown_host(const ConnectionRecord& record)
{
    return record.host.empty() ? std::string("localhost") : record.host;
}

const ConnectionRecord* find_connection(const Session& session, const Uuid& id)
{
    for (const ConnectionRecord& record : session.connections()) {
        if (record.id == id) {
            return &record;
        }
    }
    return nullptr;
}

} // namespace

void WorkspaceState::follow_password_prompt()
{
    // The prompt follows its connection: gone from the list, it closes; listed with another user or
    // host, it names them (the session has forgotten a password given for the old ones).
    if (password_prompt.is_open()) {
        const ConnectionRecord* asked = find_connection(session, password_prompt.connection_id());
        if (asked == nullptr) {
            password_prompt.close();
        } else if (password_prompt.title() != "Password for " + asked->user + "@" + shown_host(*asked)) {
            password_prompt.open(asked->id, asked->user, shown_host(*asked));
        }
    }

    const std::optional<ConnectOutcome> outcome = session.take_connect_outcome();
    if (!outcome) {
        return;
    }
    if (password_prompt.dismissed_connect() == outcome->connection_id) {
        // The answer to a password the user cancelled the prompt for: shown in the status only.
        password_prompt.forget_dismissed();
        return;
    }
    const bool asking_for_it
        = password_prompt.is_open() && password_prompt.connection_id() == outcome->connection_id;
    if (outcome->connected) {
        if (asking_for_it) {
            password_prompt.close();
        }
        return;
    }
    if (asking_for_it) {
        // Refused again, or failed for another reason (the server went away): the server's text
        // shows in the prompt, which stays open for another try or Cancel.
        password_prompt.refuse(outcome->message);
        return;
    }
    if (outcome->reason == ConnectFailureReason::Other) {
        return;
    }
    const ConnectionRecord* failed = find_connection(session, outcome->connection_id);
    if (failed == nullptr) {
        return;
    }
    // The server asked for a password this process does not have, or refused the one it had.
    std::string message;
    if (outcome->reason == ConnectFailureReason::PasswordRefused) {
        message = outcome->message;
    }
    password_prompt.open(failed->id, failed->user, shown_host(*failed), std::move(message));
}

bool WorkspaceState::wants_frame(double window_width) const
{
    return sidebar.animating(window_width) || session.outstanding_requests() > 0;
}

std::string WorkspaceState::editor_text() const
{
    return m_document != nullptr ? editor_sql(*m_document) : std::string();
}

std::optional<EngineKind> WorkspaceState::active_engine() const
{
    const ConnectionRecord* active = session.active_connection();
    if (active == nullptr) {
        return std::nullopt;
    }
    // The sample connection is an SQLite database whatever its record's engine says.
    return active->is_sample ? EngineKind::SQLite : active->engine;
}

void WorkspaceState::run_editor_sql(std::string sql)
{
    db_client::run_editor_sql(session, std::move(sql));
}

} // namespace db_client
