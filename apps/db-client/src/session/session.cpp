/*
 * Drives one database worker from the interface thread: requests to open, close, run and browse
 * are sent without waiting, and the replies, gathered by poll_replies or wait_for_replies, are
 * applied by the apply overloads. The session keeps the connection list with an active index, a
 * password store bound to the server each password was given for, the catalog with the selected
 * table and row paging, the running query with its cancel, and the last result with its history.
 * Each reply is checked against what is awaited now: the newest connect, the active connection,
 * the running query key or the current rows request. A reply that has been overtaken is dropped.
 */
#include "session/session.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include <fmt/format.h>

namespace db_client {

Result<Session> Session::create(EngineOpener opener)
{
    // A worker that cannot be spawned makes creation fail, passing its error on.
    Result<WorkerHandle> worker = WorkerHandle::spawn(std::move(opener));
    if (!worker) {
        return pass_error(std::move(worker));
    }
    return Session(std::move(*worker));
}

Session::Session(WorkerHandle worker)
    : m_worker(std::move(worker))
{ }

void Session::connect_active()
{
    // With no active connection, for example an empty list, only the state is cleared and nothing
    // is sent.
    if (m_active >= m_connections.size()) {
        m_is_connected = false;
        set_catalog({});
        return;
    }
    // Works on a copy, so the listed record never holds a password; the copy's own password is
    // wiped and refilled only from the store.
    ConnectionRecord settings = m_connections[m_active];
    wipe_text(settings.password);
    if (const auto stored = m_passwords.find(settings.id); stored != m_passwords.end()) {
        if (stored->second.target == PasswordTarget::of(settings)) {
            settings.password = stored->second.secret.copy_for_one_use();
        } else {
            // Given for another server or user: never sent here. The connect goes without it.
            m_passwords.erase(stored);
        }
    }

    // Earlier results, rows and catalog are cleared before sending, so nothing from the previous
    // connection stays on show while this one opens.
    m_is_connected = false;
    m_running.reset();
    m_cancel_requested.reset();
    m_query_result.reset();
    m_table_rows.reset();
    set_catalog({});
    m_status = SessionStatus::busy(fmt::format("Connecting to {}\u2026", settings.name));
    const std::uint64_t sent_before = m_worker.pending();
    m_worker.send(worker_request::Open {std::move(settings)});
    // A worker that has ended drops the request (the pending count stays): no answer will come.
    if (m_worker.pending() != sent_before) {
        // Counts the connects whose answers are awaited. Example: two connects in a row bring it
        // to 2; the first answer takes it to 1 and is dropped, and the second takes it to 0 and is
        // applied.
        ++m_connects_in_flight;
    }
}

void Session::run_query(std::string sql)
{
    if (m_active >= m_connections.size()) {
        m_status = SessionStatus::error("No live connection");
        return;
    }
    m_status = SessionStatus::busy("Running\u2026");
    if (m_running) {
        m_status = SessionStatus::error("A query is already running");
        return;
    }
    // Ids are never reused: once the last id has been given out, no further query starts.
    if (m_last_query_id == std::numeric_limits<std::uint64_t>::max()) {
        m_status = SessionStatus::error("Query identity space exhausted; restart Database Client");
        return;
    }
    const std::uint64_t query_id = ++m_last_query_id;
    const Uuid connection_id = m_connections[m_active].id;
    m_running = QueryKey {connection_id, query_id};
    // The SQL is kept by id, so pending_sql can show it and the finished query can enter it in the
    // history.
    m_sql_in_flight[query_id] = sql;
    m_worker.send(worker_request::Run {std::move(sql), connection_id, query_id});
}

bool Session::cancel_query()
{
    if (!m_running) {
        return false;
    }
    // The cancel is recorded only when the worker accepts it; otherwise the status is left
    // unchanged.
    if (!m_worker.cancel(m_running->connection_id, m_running->query_id)) {
        return false;
    }
    // QueryFinished compares against this key and drops the cancelled query's result.
    m_cancel_requested = m_running;
    m_status = SessionStatus::busy("Cancelling query\u2026");
    return true;
}

void Session::select_table(std::string schema, std::string table)
{
    m_selected_table = TableKey {std::move(schema), std::move(table)};
    m_rows_offset = 0;
    request_rows();
}

void Session::request_rows()
{
    if (!m_selected_table || m_active >= m_connections.size()) {
        return;
    }
    // Records what is awaited, so rows_page_loading stays true until the matching Rows reply
    // arrives.
    m_rows_requested = RowsRequest {m_connections[m_active].id, *m_selected_table, m_rows_offset};
    m_worker.send(worker_request::Browse {m_selected_table->schema, m_selected_table->table,
        m_connections[m_active].id, m_rows_page_size, m_rows_offset});
}

bool Session::rows_page_shown() const
{
    // A page is on show only when the rows held are those of the selected table at the current
    // offset.
    return m_table_rows && m_selected_table && m_table_rows_page
        && m_table_rows_page->first == *m_selected_table && m_table_rows_page->second == m_rows_offset;
}

bool Session::rows_page_loading() const
{
    return m_rows_requested && m_selected_table && m_active < m_connections.size()
        && *m_rows_requested == RowsRequest {m_connections[m_active].id, *m_selected_table, m_rows_offset};
}

bool Session::has_next_rows_page() const
{
    if (!rows_page_shown() || rows_page_loading()) {
        return false;
    }
    const std::size_t shown = m_table_rows->rows.size();
    // Example with a page size of 100: 100 rows shown is a full page; 40 rows that were not
    // truncated is the last page.
    const bool full = shown >= m_rows_page_size;
    // A page cut by the result limits (a table of very wide rows) is short without being the last.
    const bool cut = m_table_rows->truncated && shown > 0;
    // The guard keeps offset plus page size within 64 bits.
    return (full || cut) && m_rows_offset <= std::numeric_limits<std::uint64_t>::max() - m_rows_page_size;
}

bool Session::has_previous_rows_page() const
{
    return m_selected_table && m_active < m_connections.size() && !rows_page_loading() && m_rows_offset > 0;
}

bool Session::next_rows_page()
{
    if (!has_next_rows_page()) {
        return false;
    }
    // After a page the limits cut short, the next page starts right after its last row, so no row
    // is skipped.
    const std::uint64_t shown = m_table_rows->rows.size();
    // Example: with a page size of 100, a truncated page of 37 rows at offset 200 moves the offset
    // to 237.
    m_rows_offset += std::min<std::uint64_t>(shown, m_rows_page_size);
    request_rows();
    return true;
}

bool Session::previous_rows_page()
{
    if (!has_previous_rows_page()) {
        return false;
    }
    // Clamped at zero. Example: offset 30 with a page size of 100 goes to 0.
    m_rows_offset -= std::min(m_rows_offset, m_rows_page_size);
    request_rows();
    return true;
}

void Session::set_tab(WorkspaceTab tab)
{
    m_tab = tab;
    // Rows are asked for again each time the Data tab is chosen.
    if (tab == WorkspaceTab::Data) {
        request_rows();
    }
}

void Session::set_password(const Uuid& connection_id, std::string password)
{
    if (password.empty()) {
        forget_password(connection_id);
        return;
    }
    // The target stays empty when the id is not listed; sync_connections binds it to the record
    // once it appears.
    std::optional<PasswordTarget> target;
    for (const ConnectionRecord& record : m_connections) {
        if (record.id == connection_id) {
            target = PasswordTarget::of(record);
            break;
        }
    }
    // Assigned, not inserted over: the password it replaces is wiped by its owner.
    m_passwords[connection_id] = StoredPassword {Secret(std::move(password)), std::move(target)};
}

void Session::set_password(const ConnectionRecord& target, std::string password)
{
    if (password.empty()) {
        forget_password(target.id);
        return;
    }
    m_passwords[target.id] = StoredPassword {Secret(std::move(password)), PasswordTarget::of(target)};
}

bool Session::has_password(const Uuid& connection_id) const
{
    return m_passwords.contains(connection_id);
}

void Session::forget_password(const Uuid& connection_id)
{
    // The stored secret wipes its bytes as it goes.
    m_passwords.erase(connection_id);
}

void Session::close_connection(const Uuid& connection_id)
{
    forget_password(connection_id);
    const bool is_active = matches_active(connection_id);
    // The worker may hold this connection when a connect to it is still in flight or its record is
    // marked connected; Close is sent only in those cases.
    bool holds = is_active && m_connects_in_flight > 0;
    for (ConnectionRecord& record : m_connections) {
        if (record.id == connection_id) {
            holds = holds || record.connected;
            record.connected = false;
        }
    }
    if (is_active) {
        m_is_connected = false;
        set_catalog({});
    }
    if (holds) {
        m_worker.send(worker_request::Close {connection_id});
    }
}

void Session::sync_connections(std::vector<ConnectionRecord> records)
{
    // The document never holds passwords or runtime state: the runtime state comes from the records
    // known so far, and the passwords stay in the store, bound to the server they were given for.
    std::unordered_map<Uuid, bool> was_connected;
    // The worker-side connected flag is carried over by id into the new records.
    for (const ConnectionRecord& known : m_connections) {
        was_connected.emplace(known.id, known.connected);
    }
    std::unordered_map<Uuid, const ConnectionRecord*> listed;
    for (ConnectionRecord& record : records) {
        wipe_text(record.password);
        // The pointers point into records and are used only before records is moved into
        // m_connections.
        listed.emplace(record.id, &record);
        if (const auto known = was_connected.find(record.id); known != was_connected.end()) {
            record.connected = known->second;
        }
    }

    std::optional<Uuid> active_id;
    if (m_active < m_connections.size()) {
        active_id = m_connections[m_active].id;
    }

    // A password is kept only while its id is still listed and the record still has the target it
    // was bound to; for example, a changed server or user drops it. A password not yet bound takes
    // the record's current target first.
    for (auto entry = m_passwords.begin(); entry != m_passwords.end();) {
        const auto found = listed.find(entry->first);
        bool keep = found != listed.end();
        if (keep) {
            const PasswordTarget now = PasswordTarget::of(*found->second);
            if (!entry->second.target) {
                entry->second.target = now;
            }
            keep = *entry->second.target == now;
        }
        // Erasing drops the stored secret, which wipes its bytes.
        entry = keep ? std::next(entry) : m_passwords.erase(entry);
    }
    m_connections = std::move(records);

    // The active connection is found again by id, since its index may have moved.
    if (active_id) {
        for (std::size_t i = 0; i < m_connections.size(); ++i) {
            if (m_connections[i].id == *active_id) {
                m_active = i;
                return;
            }
        }
    }
    // When the active connection is gone, the first record becomes active, disconnected and
    // without results.
    m_active = 0;
    m_is_connected = false;
    m_query_result.reset();
    m_table_rows.reset();
    set_catalog({});
}

void Session::add_connection(ConnectionRecord record)
{
    // An empty password here forgets any password stored for the id.
    set_password(record, std::move(record.password));
    wipe_text(record.password);
    m_connections.push_back(std::move(record));
    // The new record becomes active and the connect starts at once.
    m_active = m_connections.size() - 1;
    connect_active();
}

void Session::add_local_connection(ConnectionRecord record)
{
    add_connection(std::move(record));
    // The replies are applied before returning, rather than on a later poll.
    wait_for_replies();
}

void Session::set_active(std::size_t index)
{
    // Only moves the index; it neither connects nor clears any state.
    m_active = index;
}

void Session::poll_replies()
{
    for (WorkerReply& reply : m_worker.poll()) {
        apply_reply(std::move(reply));
    }
}

void Session::wait_for_replies()
{
    for (WorkerReply& reply : m_worker.wait_all()) {
        apply_reply(std::move(reply));
    }
}

void Session::apply_reply(WorkerReply reply)
{
    std::visit([this](auto&& each) { apply(std::forward<decltype(each)>(each)); }, std::move(reply));
}

std::string Session::pending_sql() const
{
    if (!m_running) {
        return {};
    }
    const auto found = m_sql_in_flight.find(m_running->query_id);
    return found == m_sql_in_flight.end() ? std::string() : found->second;
}

const ConnectionRecord* Session::active_connection() const
{
    return m_active < m_connections.size() ? &m_connections[m_active] : nullptr;
}

const TableInfo* Session::selected_table_info() const
{
    if (!m_selected_table) {
        return nullptr;
    }
    return find_table(m_catalog, m_selected_table->schema, m_selected_table->table);
}

bool Session::matches_active(const Uuid& connection_id) const
{
    return m_active < m_connections.size() && m_connections[m_active].id == connection_id;
}

void Session::set_catalog(SchemaCatalog catalog)
{
    m_catalog = std::move(catalog);
    // Example: when the first schema holds only views, no table is selected, even if later schemas
    // hold tables.
    m_selected_table.reset();
    // A newly chosen table starts at its first page.
    m_rows_offset = 0;
    if (m_catalog.empty()) {
        return;
    }
    const SchemaInfo& first = m_catalog.front();
    for (const TableInfo& table : first.tables) {
        if (!table.is_view) {
            m_selected_table = TableKey {first.name, table.name};
            return;
        }
    }
}

void Session::mark_connected_record(const Uuid* connection_id)
{
    // The worker holds at most one live connection: opening one closes the previous, and a failed
    // open leaves none.
    for (ConnectionRecord& record : m_connections) {
        record.connected = connection_id != nullptr && record.id == *connection_id;
    }
}

std::optional<ConnectOutcome> Session::take_connect_outcome()
{
    // Each outcome is handed out once and then cleared.
    return std::exchange(m_connect_outcome, std::nullopt);
}

bool Session::answers_newest_connect()
{
    // The count never goes below zero.
    if (m_connects_in_flight > 0) {
        --m_connects_in_flight;
    }
    return m_connects_in_flight == 0;
}

void Session::apply(worker_reply::Connected reply)
{
    // An answer that a newer connect has overtaken is dropped: the newer one's answer follows.
    if (!answers_newest_connect() || !matches_active(reply.connection_id)) {
        return;
    }
    m_connect_outcome = ConnectOutcome {reply.connection_id, true, ConnectFailureReason::Other, {}};
    m_is_connected = true;
    set_catalog(std::move(reply.catalog));
    mark_connected_record(&reply.connection_id);
    // A successful connect to a sample connection leaves no status text.
    if (m_connections[m_active].is_sample) {
        m_status = SessionStatus::none();
    } else {
        m_status = SessionStatus::success(fmt::format("Connected to {}", reply.label));
    }
}

void Session::apply(worker_reply::ConnectFailed reply)
{
    if (!answers_newest_connect() || !matches_active(reply.connection_id)) {
        return;
    }
    if (reply.reason == ConnectFailureReason::PasswordRefused) {
        // A refused password is of no further use; the next connect goes without it.
        forget_password(reply.connection_id);
    }
    m_is_connected = false;
    set_catalog({});
    mark_connected_record(nullptr);
    m_connect_outcome = ConnectOutcome {reply.connection_id, false, reply.reason, reply.message};
    m_status = SessionStatus::error(std::move(reply.message));
}

void Session::apply(worker_reply::Closed)
{
    // The session marked the connection closed when it asked; nothing is left to do.
}

void Session::apply(worker_reply::QueryFinished reply)
{
    const QueryKey key {reply.connection_id, reply.query_id};
    std::string sql;
    // The SQL entry is removed for every finished query, whether or not its result is used.
    if (auto sent = m_sql_in_flight.extract(reply.query_id)) {
        sql = std::move(sent.mapped());
    }

    // A cancelled query leaves no result; the status is cleared only if it was still the running
    // query on the active connection.
    if (m_cancel_requested == key) {
        m_cancel_requested.reset();
        if (m_running == key) {
            m_running.reset();
            if (matches_active(reply.connection_id)) {
                m_status = SessionStatus::none();
            }
        }
        return;
    }
    if (m_running == key) {
        m_running.reset();
    }
    // The running query is cleared before this check, so a finished query on an inactive
    // connection still frees the session for the next query.
    if (!matches_active(reply.connection_id)) {
        return;
    }
    if (!reply.outcome) {
        m_status = SessionStatus::error(std::move(reply.outcome.error()));
        return;
    }

    QueryResult& result = *reply.outcome;
    std::string summary = result_summary(result);
    m_status = SessionStatus::success(summary);
    m_query_result = std::move(result);
    // The generation counts results applied; it tags the history entry and feeds the search
    // fingerprint.
    const std::uint64_t generation = ++m_result_generation;
    // Removes size - max_history + 1 of the oldest entries, so after the push the history holds at
    // most max_history entries.
    if (m_history.size() >= max_history) {
        m_history.erase(m_history.begin(),
            m_history.begin() + static_cast<std::ptrdiff_t>(m_history.size() - max_history + 1));
    }
    m_history.push_back(HistoryEntry {std::move(sql), std::move(summary), reply.connection_id, generation});
    if (reply.catalog) {
        // Assigned directly, not through set_catalog, so the selected table and the row offset
        // stay as they were.
        m_catalog = std::move(*reply.catalog);
    }
}

void Session::apply(worker_reply::Rows reply)
{
    // The awaited request is cleared whenever the reply answers it, even if the reply is then
    // dropped.
    if (m_rows_requested
        == RowsRequest {reply.connection_id, TableKey {reply.schema, reply.table}, reply.offset}) {
        m_rows_requested.reset();
    }
    // Only a reply for the active connection, the selected table and the current offset is
    // applied.
    if (!matches_active(reply.connection_id) || !m_selected_table || m_selected_table->schema != reply.schema
        || m_selected_table->table != reply.table || reply.offset != m_rows_offset) {
        return;
    }
    if (!reply.outcome) {
        m_status = SessionStatus::error(std::move(reply.outcome.error()));
        // A later page that could not be read leaves the page on show, and the offset goes back to
        // it, so that the rows, their caption and the paging agree and the move can be tried again.
        if (m_table_rows && m_table_rows_page && m_table_rows_page->first == *m_selected_table) {
            m_rows_offset = m_table_rows_page->second;
        }
        return;
    }
    m_table_rows = std::move(*reply.outcome);
    m_table_rows_page
        = std::make_pair(TableKey {std::move(reply.schema), std::move(reply.table)}, reply.offset);
    // Counts the row pages applied.
    ++m_rows_generation;
}

} // namespace db_client
