/*
 * Keeps the search catalog and its action resources in a state object shared between threads, and
 * rebuilds them from the workspace only when something they are built from has changed.
 * search_fingerprint writes every input the catalog depends on into one text.
 * refresh_search_catalog compares that text with the stored one and returns at once on a match.
 * Otherwise it builds the catalog items, splits them into search entries and resources keyed by
 * id, refills the catalog and stores all three under the exclusive lock. DatabaseSearchProvider
 * only reads through SearchState's shared lock, taking the current catalog pointer anew on each
 * call.
 */
#include "search_index.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "operation_catalog.h"
#include "status_text.h"
#include "workspace_state.h"

namespace db_client {

// ---- SearchState ----

std::string SearchState::fingerprint() const
{
    std::shared_lock lock(m_lock);
    return m_fingerprint;
}

std::optional<std::string> SearchState::error() const
{
    std::shared_lock lock(m_lock);
    return m_error;
}

std::shared_ptr<vorn_ui::SearchCatalog> SearchState::catalog() const
{
    std::shared_lock lock(m_lock);
    return m_catalog;
}

std::optional<vorn_actions::ActionResource> SearchState::resource(std::string_view id) const
{
    std::shared_lock lock(m_lock);
    const auto found = m_resources.find(id);
    if (found == m_resources.end())
        return std::nullopt;
    return found->second;
}

std::optional<vorn_actions::ActionSpec> SearchState::action(
    std::string_view resource_id, std::string_view action_id) const
{
    std::shared_lock lock(m_lock);
    const auto found = m_resources.find(resource_id);
    if (found == m_resources.end())
        return std::nullopt;
    const vorn_actions::ActionSpec* spec = found->second.find_action(action_id);
    if (spec == nullptr)
        return std::nullopt;
    return *spec;
}

std::size_t SearchState::resource_count() const
{
    std::shared_lock lock(m_lock);
    return m_resources.size();
}

bool SearchState::is_current(std::string_view fingerprint) const
{
    std::shared_lock lock(m_lock);
    // A state that has never stored a catalog never counts as current, whatever fingerprint is
    // passed, so the first refresh always builds.
    return m_catalog != nullptr && m_fingerprint == fingerprint;
}

void SearchState::store(
    std::string fingerprint, CatalogResources resources, std::shared_ptr<vorn_ui::SearchCatalog> catalog)
{
    {
        std::unique_lock lock(m_lock);
        m_fingerprint.swap(fingerprint);
        m_resources.swap(resources);
        m_catalog.swap(catalog);
        // A successful store also clears the error left by an earlier failed refresh.
        m_error.reset();
    }
    // The replaced values go here, outside the lock.
}

void SearchState::store_error(std::string message)
{
    std::unique_lock lock(m_lock);
    // Only the error changes; the last stored catalog, resources and fingerprint stay readable.
    m_error = std::move(message);
}

// ---- fingerprint and refresh ----

namespace {

// Appends fields with their length in front, so that no two different field lists give the same text.
class FingerprintWriter {
public:
    void field(std::string_view value)
    {
        // Example: field("ab") appends "2:ab", and number(3) appends "#3;".
        fmt::format_to(std::back_inserter(m_text), "{}:", value.size());
        m_text += value;
    }
    void number(std::uint64_t value) { fmt::format_to(std::back_inserter(m_text), "#{};", value); }
    void flag(bool value) { m_text += value ? 'T' : 'F'; }
    void mark(char tag) { m_text += tag; }

    std::string take() { return std::move(m_text); }

private:
    std::string m_text;
};

// The resource id serves both as the entry's key and, with the index's target action, as the
// address the result points to.
vorn_ui::SearchEntry to_entry(const std::string& key, CatalogIndexText index)
{
    vorn_ui::SearchEntry entry;
    entry.key = key;
    entry.text = std::move(index.search_text);
    entry.result.title = std::move(index.title);
    entry.result.provider_label = std::string(search_provider_name);
    entry.result.target = vorn_ui::SearchResult::action_target(key, index.target_action);
    entry.result.subtitle = std::move(index.subtitle);
    return entry;
}

} // namespace

// Each section opens with its own mark letter, and each list is preceded by its count, so items
// cannot shift from one section or list into the next. A null document contributes an empty heads
// field.
std::string search_fingerprint(const Session& session, const Document* document,
    const std::vector<SavedQuery>& saved_queries, bool document_mode)
{
    FingerprintWriter out;
    out.mark('H');
    out.field(document != nullptr ? document->heads().to_string() : std::string());

    out.mark('A');
    const ConnectionRecord* active = session.active_connection();
    out.flag(active != nullptr);
    if (active != nullptr)
        out.field(active->id.to_string());
    out.flag(session.is_connected());

    out.mark('C');
    out.number(session.connections().size());
    for (const ConnectionRecord& connection : session.connections()) {
        out.field(connection.id.to_string());
        out.field(connection.name);
        out.field(connection_subtitle(connection));
        out.field(connection.database);
        out.flag(connection.connected);
    }

    out.mark('S');
    out.number(session.catalog().size());
    for (const SchemaInfo& schema : session.catalog()) {
        out.field(schema.name);
        out.number(schema.tables.size());
        for (const TableInfo& table : schema.tables) {
            out.field(table.name);
            out.flag(table.is_view);
            out.number(table.columns.size());
            for (const ColumnInfo& column : table.columns) {
                out.field(column.name);
                out.field(column.data_type);
            }
        }
    }

    // The SQL is part of what a saved query's "run" yields, so it counts too.
    out.mark('Q');
    out.number(saved_queries.size());
    for (const SavedQuery& query : saved_queries) {
        out.field(query.id.to_string());
        out.field(query.name);
        out.field(query.sql);
    }

    out.mark('R');
    const auto& result = session.query_result();
    out.flag(result.has_value());
    if (result) {
        // The generation changes on every finished query, so re-running a query whose summary text
        // is the same still changes the fingerprint.
        out.number(session.result_generation());
        out.field(result_summary(*result));
        out.flag(result->returned_rows);
    }

    out.mark('Y');
    out.number(session.history().size());
    for (const HistoryEntry& entry : session.history()) {
        out.field(entry.connection_id.to_string());
        out.number(entry.generation);
        out.field(entry.summary);
    }

    out.mark('M');
    out.flag(document_mode);
    return out.take();
}

Result<void> refresh_search_catalog(
    SearchState& search, const WorkspaceState& state, const Document* document, bool document_mode)
{
    const Session& session = state.session;
    const std::vector<SavedQuery> saved_queries
        = document != nullptr ? load_saved_queries(*document) : std::vector<SavedQuery>();
    std::string fingerprint = search_fingerprint(session, document, saved_queries, document_mode);
    // Nothing is rebuilt while the inputs are unchanged; a failed refill leaves the old
    // fingerprint in place, so the next call tries again.
    if (search.is_current(fingerprint))
        return {};

    std::vector<CatalogItem> items = build_catalog(session, saved_queries, document_mode);
    std::vector<vorn_ui::SearchEntry> entries;
    entries.reserve(items.size());
    CatalogResources resources;
    for (CatalogItem& item : items) {
        // Items without index text still become resources, so they can be resolved, but are not
        // searchable.
        if (item.index)
            entries.push_back(to_entry(item.resource.id, std::move(*item.index)));
        // A repeated id fails the refill below whenever it is indexed; the first resource is kept.
        std::string id = item.resource.id;
        resources.try_emplace(std::move(id), std::move(item.resource));
    }

    // The existing catalog object is refilled in place, so providers already holding the pointer
    // see the new entries; one is created only on the first refresh.
    std::shared_ptr<vorn_ui::SearchCatalog> catalog = search.catalog();
    if (catalog == nullptr)
        catalog = std::make_shared<vorn_ui::SearchCatalog>(std::string(search_provider_name));
    const auto refilled = catalog->refill(entries);
    if (!refilled) {
        // The message is stored in the state for the interface and also returned to the caller.
        std::string message = std::string(search_refresh_failure_prefix) + refilled.error().message();
        search.store_error(message);
        return fail(std::move(message));
    }
    search.store(std::move(fingerprint), std::move(resources), std::move(catalog));
    return {};
}

// ---- provider ----

DatabaseSearchProvider::DatabaseSearchProvider(std::shared_ptr<const SearchState> state)
    : m_state(std::move(state))
{ }

std::string DatabaseSearchProvider::name() const
{
    return std::string(search_provider_name);
}

std::optional<vorn_ui::SearchStats> DatabaseSearchProvider::stats() const
{
    // The pointer is read once per call; a store made in the meantime is seen on the next call.
    const auto catalog = m_state->catalog();
    if (catalog == nullptr)
        return std::nullopt;
    return catalog->stats();
}

bool DatabaseSearchProvider::cursor_is_current(const vorn_ui::SearchCursor& cursor) const
{
    const auto catalog = m_state->catalog();
    return catalog != nullptr && catalog->cursor_is_current(cursor);
}

std::vector<vorn_ui::SearchResult> DatabaseSearchProvider::search(std::string_view query) const
{
    return search(query, vorn_ui::max_search_page);
}

std::vector<vorn_ui::SearchResult> DatabaseSearchProvider::search(
    std::string_view query, std::size_t limit) const
{
    const auto catalog = m_state->catalog();
    if (catalog == nullptr)
        return {};
    // Only the first page is returned, with no cursor, and the page size is capped at
    // max_search_page even when the limit is larger.
    return catalog->query_page(query, std::nullopt, limit, std::min(limit, vorn_ui::max_search_page)).results;
}

vorn_ui::SearchPage DatabaseSearchProvider::page(std::string_view query,
    const std::optional<vorn_ui::SearchCursor>& cursor, std::size_t limit, std::size_t page_size) const
{
    const auto catalog = m_state->catalog();
    // Before the first successful refresh an empty page is returned.
    if (catalog == nullptr)
        return {};
    return catalog->query_page(query, cursor, limit, page_size);
}

std::optional<vorn_actions::ActionSpec> DatabaseSearchProvider::resolve(
    const vorn_actions::ActionAddress& address) const
{
    // Resolving goes through the shared state's resources, not through the catalog.
    return resolve_action(*m_state, address.resource_id, address.action_id);
}

} // namespace db_client
