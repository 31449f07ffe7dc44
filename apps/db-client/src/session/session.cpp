#include "session/session.h"

#include <limits>
#include <unordered_set>

#include <fmt/format.h>

namespace db_client {

Result<Session> Session::create()
{
    Result<WorkerHandle> worker = WorkerHandle::spawn();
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
    if (m_active >= m_connections.size()) {
        m_is_connected = false;
        set_catalog({});
        return;
    }
    ConnectionRecord settings = m_connections[m_active];
    if (const auto stored = m_passwords.find(settings.id); stored != m_passwords.end()) {
        settings.password = stored->second;
    }

    m_is_connected = false;
    m_running.reset();
    m_cancel_requested.reset();
    m_query_result.reset();
    m_table_rows.reset();
    set_catalog({});
    m_status = SessionStatus::busy(fmt::format("Connecting to {}\u2026", settings.name));
    m_worker.send(worker_request::Open {std::move(settings)});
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
    if (m_last_query_id == std::numeric_limits<std::uint64_t>::max()) {
        m_status = SessionStatus::error("Query identity space exhausted; restart Database Client");
        return;
    }
    const std::uint64_t query_id = ++m_last_query_id;
    const Uuid connection_id = m_connections[m_active].id;
    m_running = QueryKey {connection_id, query_id};
    m_sql_in_flight[query_id] = sql;
    m_worker.send(worker_request::Run {std::move(sql), connection_id, query_id});
}

bool Session::cancel_query()
{
    if (!m_running) {
        return false;
    }
    if (!m_worker.cancel(m_running->connection_id, m_running->query_id)) {
        return false;
    }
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
    m_worker.send(worker_request::Browse {m_selected_table->schema, m_selected_table->table,
        m_connections[m_active].id, m_rows_page_size, m_rows_offset});
}

void Session::set_tab(WorkspaceTab tab)
{
    m_tab = tab;
    if (tab == WorkspaceTab::Data) {
        request_rows();
    }
}

void Session::set_password(const Uuid& connection_id, std::string password)
{
    if (password.empty()) {
        m_passwords.erase(connection_id);
    } else {
        m_passwords[connection_id] = std::move(password);
    }
}

void Session::sync_connections(std::vector<ConnectionRecord> records)
{
    // The document never holds passwords or runtime state: both come from the records known so far.
    std::unordered_map<Uuid, bool> was_connected;
    for (const ConnectionRecord& known : m_connections) {
        was_connected.emplace(known.id, known.connected);
    }
    std::unordered_set<Uuid> listed;
    for (ConnectionRecord& record : records) {
        listed.insert(record.id);
        if (const auto stored = m_passwords.find(record.id); stored != m_passwords.end()) {
            record.password = stored->second;
        }
        if (const auto known = was_connected.find(record.id); known != was_connected.end()) {
            record.connected = known->second;
        }
    }

    std::optional<Uuid> active_id;
    if (m_active < m_connections.size()) {
        active_id = m_connections[m_active].id;
    }

    std::erase_if(m_passwords, [&](const auto& entry) { return !listed.contains(entry.first); });
    m_connections = std::move(records);

    if (active_id) {
        for (std::size_t i = 0; i < m_connections.size(); ++i) {
            if (m_connections[i].id == *active_id) {
                m_active = i;
                return;
            }
        }
    }
    m_active = 0;
    m_is_connected = false;
    m_query_result.reset();
    m_table_rows.reset();
    set_catalog({});
}

void Session::add_local_connection(ConnectionRecord record)
{
    set_password(record.id, std::exchange(record.password, std::string()));
    m_connections.push_back(std::move(record));
    m_active = m_connections.size() - 1;
    connect_active();
    wait_for_replies();
}

void Session::set_active(std::size_t index)
{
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
    m_selected_table.reset();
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

void Session::apply(worker_reply::Connected reply)
{
    if (!matches_active(reply.connection_id)) {
        return;
    }
    m_is_connected = true;
    set_catalog(std::move(reply.catalog));
    mark_connected_record(&reply.connection_id);
    if (m_connections[m_active].is_sample) {
        m_status = SessionStatus::none();
    } else {
        m_status = SessionStatus::success(fmt::format("Connected to {}", reply.label));
    }
}

void Session::apply(worker_reply::ConnectFailed reply)
{
    if (!matches_active(reply.connection_id)) {
        return;
    }
    m_is_connected = false;
    set_catalog({});
    mark_connected_record(nullptr);
    m_status = SessionStatus::error(std::move(reply.message));
}

void Session::apply(worker_reply::QueryFinished reply)
{
    const QueryKey key {reply.connection_id, reply.query_id};
    std::string sql;
    if (auto sent = m_sql_in_flight.extract(reply.query_id)) {
        sql = std::move(sent.mapped());
    }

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
    const std::uint64_t generation = ++m_result_generation;
    if (m_history.size() >= max_history) {
        m_history.erase(m_history.begin(),
            m_history.begin() + static_cast<std::ptrdiff_t>(m_history.size() - max_history + 1));
    }
    m_history.push_back(HistoryEntry {std::move(sql), std::move(summary), reply.connection_id, generation});
    if (reply.catalog) {
        m_catalog = std::move(*reply.catalog);
    }
}

void Session::apply(worker_reply::Rows reply)
{
    if (!matches_active(reply.connection_id) || !m_selected_table || m_selected_table->schema != reply.schema
        || m_selected_table->table != reply.table || reply.offset != m_rows_offset) {
        return;
    }
    if (!reply.outcome) {
        m_status = SessionStatus::error(std::move(reply.outcome.error()));
        return;
    }
    m_table_rows = std::move(*reply.outcome);
    ++m_rows_generation;
}

} // namespace db_client
