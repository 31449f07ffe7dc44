/*
 * Keeps the search state built from the session and rebuilds it only when something searched has
 * changed. A refresh first checks a fingerprint of the session, saved queries and document mode
 * against the stored one, in place. Only when that fails does it build the resource items, turn
 * their index texts into catalog entries, refill the catalog and store a new ResourceTable.
 * ResourceTable keeps resources in build order, with an index sorted by id hash, and resolves a
 * column's specs through its relation's position. SearchState guards the fingerprint, error, table
 * and catalog handle with one read-write lock, and the provider reads everything through it.
 */
#include "search/search_index.h"

#include <algorithm>
#include <charconv>
#include <functional>
#include <iterator>
#include <mutex>
#include <utility>

#include "search/action_resources.h"
#include "view_models/status_text.h"

namespace db_client {

// ---- ResourceTable ----

ResourceTable::ResourceTable(std::vector<ResourceItem>& items)
{
    // Only the resources are moved out; each item keeps its index text, and its resource id is
    // left moved-from, so entries must be collected before this constructor runs.
    m_resources.reserve(items.size());
    m_actions_of.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        m_resources.push_back(std::move(items[i].resource));
        // An item without `actions_of` offers its own specs and maps to itself: item 5 gets 5,
        // while a column that names its relation at 3 gets 3.
        m_actions_of.push_back(items[i].actions_of.value_or(i));
    }
    m_index.reserve(m_resources.size());
    // Pairs sort by hash, then by position, so entries with equal hashes (a repeated id or a
    // collision) stay in build order, which makes the first resource win in `position`.
    const std::hash<std::string_view> hash;
    for (std::size_t i = 0; i < m_resources.size(); ++i) {
        m_index.emplace_back(hash(m_resources[i].id), i);
    }
    std::sort(m_index.begin(), m_index.end());
}

std::optional<std::size_t> ResourceTable::position(std::string_view id) const
{
    // Searching for (hash, 0) lands on the first pair with this hash, because no position is below
    // 0; the loop then compares real ids to step past collisions.
    const std::size_t wanted = std::hash<std::string_view>()(id);
    auto at = std::lower_bound(m_index.begin(), m_index.end(), std::pair(wanted, std::size_t {0}));
    for (; at != m_index.end() && at->first == wanted; ++at) {
        if (m_resources[at->second].id == id) {
            return at->second;
        }
    }
    return std::nullopt;
}

std::optional<vorn_actions::ActionResource> ResourceTable::resource(std::string_view id) const
{
    const auto at = position(id);
    if (!at) {
        return std::nullopt;
    }
    // A copy is returned; a column's own specs are empty, so its relation's are copied in here and
    // the table itself stores them once.
    vorn_actions::ActionResource resource = m_resources[*at];
    if (m_actions_of[*at] != *at) {
        resource.actions = m_resources[m_actions_of[*at]].actions;
    }
    return resource;
}

const vorn_actions::ActionSpec* ResourceTable::action(std::string_view id, std::string_view action_id) const
{
    const auto at = position(id);
    if (!at) {
        return nullptr;
    }
    // The pointer points into `m_resources` and stays valid only while this table is unchanged;
    // SearchState::action copies the spec before releasing its lock.
    return m_resources[m_actions_of[*at]].find_action(action_id);
}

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
    // Hands out the handle rather than a reference, so a caller keeps the catalog alive even after
    // a later store replaces it.
    std::shared_lock lock(m_lock);
    return m_catalog;
}

std::optional<vorn_actions::ActionResource> SearchState::resource(std::string_view id) const
{
    std::shared_lock lock(m_lock);
    return m_resources.resource(id);
}

std::optional<vorn_actions::ActionSpec> SearchState::action(
    std::string_view resource_id, std::string_view action_id) const
{
    std::shared_lock lock(m_lock);
    const vorn_actions::ActionSpec* spec = m_resources.action(resource_id, action_id);
    if (spec == nullptr) {
        return std::nullopt;
    }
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
    return m_catalog != nullptr && m_fingerprint == fingerprint;
}

// `same` sees a view into `m_fingerprint` that is valid only during the call, so it must not keep
// it.
bool SearchState::is_current(const std::function<bool(std::string_view stored)>& same) const
{
    std::shared_lock lock(m_lock);
    return m_catalog != nullptr && same(m_fingerprint);
}

std::uint64_t SearchState::build_count() const
{
    // Relaxed order is enough: the counter is read on its own and orders no other memory.
    return m_builds.load(std::memory_order_relaxed);
}

void SearchState::count_build()
{
    m_builds.fetch_add(1, std::memory_order_relaxed);
}

void SearchState::store(
    std::string fingerprint, ResourceTable resources, std::shared_ptr<vorn_ui::SearchCatalog> catalog)
{
    {
        std::unique_lock lock(m_lock);
        // Swapping instead of assigning leaves the old fingerprint, table and catalog in the
        // parameters, so a large table is freed when the function returns, after the unique lock
        // is released.
        m_fingerprint.swap(fingerprint);
        std::swap(m_resources, resources);
        m_catalog.swap(catalog);
        m_error.reset();
    }
    // The replaced values go here, outside the lock.
}

void SearchState::store_error(std::string message)
{
    std::unique_lock lock(m_lock);
    // The fingerprint, table and catalog stay as they were, so the previous build stays
    // searchable; because the fingerprint is not updated, the next refresh sees a mismatch and
    // tries again.
    m_error = std::move(message);
}

// ---- fingerprint ----

namespace {

// Appends fields with their length in front, so that no two different field lists give the same text.
class FingerprintWriter {
public:
    explicit FingerprintWriter(std::size_t expected_size) { m_text.reserve(expected_size); }

    // For example, field("ab") appends "2:ab" and field("") appends "0:"; with the length in
    // front, ("a","bc") gives "1:a2:bc" and ("ab","c") gives "2:ab1:c".
    void field(std::string_view value)
    {
        append_number(value.size());
        m_text += ':';
        m_text += value;
    }
    // For example, number(42) appends "#42;".
    void number(std::uint64_t value)
    {
        m_text += '#';
        append_number(value);
        m_text += ';';
    }
    void flag(bool value) { m_text += value ? 'T' : 'F'; }
    void mark(char tag) { m_text += tag; }

    std::string take() { return std::move(m_text); }

private:
    void append_number(std::uint64_t value)
    {
        // 24 characters hold the 20 decimal digits of the largest uint64, so `to_chars` cannot run
        // out of room.
        char digits[24];
        const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
        m_text.append(digits, written.ptr);
    }

    std::string m_text;
};

// Takes the same fields as FingerprintWriter and checks them against a text that writer made, without
// building anything: the per-frame check of a large schema catalog then costs one pass over memory
// instead of a new text of a few hundred kilobytes. After the first difference every field is ignored.
class FingerprintMatcher {
public:
    explicit FingerprintMatcher(std::string_view stored)
        : m_rest(stored)
    { }

    // Each consume must mirror the writer's encoding exactly: if the two drift apart, no stored
    // text ever matches and every frame rebuilds.
    void field(std::string_view value)
    {
        consume_number(value.size());
        consume(":");
        consume(value);
    }
    void number(std::uint64_t value)
    {
        consume("#");
        consume_number(value);
        consume(";");
    }
    void flag(bool value) { consume(value ? "T" : "F"); }
    void mark(char tag) { consume(std::string_view(&tag, 1)); }

    /// True when every field so far matched and the stored text has nothing more.
    bool matched_whole() const { return m_equal && m_rest.empty(); }

private:
    void consume(std::string_view expected)
    {
        // Once a piece differs, `m_equal` stays false and every later consume does nothing.
        if (m_equal && m_rest.starts_with(expected)) {
            m_rest.remove_prefix(expected.size());
        } else {
            m_equal = false;
        }
    }
    void consume_number(std::uint64_t value)
    {
        // Skips the number formatting once a difference has been found.
        if (!m_equal) {
            return;
        }
        char digits[24];
        const auto written = std::to_chars(std::begin(digits), std::end(digits), value);
        consume(std::string_view(digits, static_cast<std::size_t>(written.ptr - digits)));
    }

    std::string_view m_rest;
    bool m_equal = true;
};

// Most of the text is the schema catalog's names; reserving for it saves the regrowth on large ones.
std::size_t expected_fingerprint_size(const Session& session, const std::vector<SavedQuery>& saved_queries)
{
    // This is only a reserve: an estimate that is too small just lets the string grow.
    std::size_t expected = 256 + saved_queries.size() * 128 + session.connections().size() * 128;
    for (const SchemaInfo& schema : session.catalog()) {
        for (const TableInfo& table : schema.tables) {
            expected += 32 + table.name.size() + table.columns.size() * 40;
        }
    }
    return expected;
}

template <typename Sink>
void write_active_connection(Sink& out, const Session& session)
{
    out.mark('A');
    const ConnectionRecord* active = session.active_connection();
    // The flag comes before the optional id, so "no active connection" and "active" differ in
    // form, not only in content.
    out.flag(active != nullptr);
    if (active != nullptr) {
        out.field(active->id.to_string());
    }
    out.flag(session.is_connected());
}

template <typename Sink>
void write_connections(Sink& out, const Session& session)
{
    out.mark('C');
    // The count precedes the items, so lists of different lengths diverge at the count.
    out.number(session.connections().size());
    for (const ConnectionRecord& connection : session.connections()) {
        out.field(connection.id.to_string());
        out.field(connection.name);
        out.field(connection_subtitle(connection));
        out.field(connection.database);
        out.flag(connection.connected);
    }
}

template <typename Sink>
void write_schema_catalog(Sink& out, const SchemaCatalog& catalog)
{
    out.mark('S');
    // Each level writes its count first, so moving a relation from one schema to the next changes
    // the text even when the names in order stay the same.
    out.number(catalog.size());
    for (const SchemaInfo& schema : catalog) {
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
}

// The SQL is part of what a saved query's "run" yields, so it counts too.
template <typename Sink>
void write_saved_queries(Sink& out, const std::vector<SavedQuery>& saved_queries)
{
    out.mark('Q');
    out.number(saved_queries.size());
    for (const SavedQuery& query : saved_queries) {
        out.field(query.id.to_string());
        out.field(query.name);
        out.field(query.sql);
    }
}

template <typename Sink>
void write_query_result(Sink& out, const Session& session)
{
    out.mark('R');
    const auto& result = session.query_result();
    out.flag(result.has_value());
    if (result) {
        // The generation is included because the result's resource id is built from it; a new
        // result with the same summary still has to change the fingerprint.
        out.number(session.result_generation());
        out.field(result_summary(*result));
        out.flag(result->returned_rows);
    }
}

template <typename Sink>
void write_history(Sink& out, const Session& session)
{
    out.mark('Y');
    out.number(session.history().size());
    for (const HistoryEntry& entry : session.history()) {
        out.field(entry.connection_id.to_string());
        out.number(entry.generation);
        out.field(entry.summary);
    }
}

// Every field the resource items and the index entries are made from, and nothing else: the editor
// text and the rest of the document are not among them, so typing in the editor leaves the
// fingerprint as it was.
template <typename Sink>
void write_fingerprint(
    Sink& out, const Session& session, const std::vector<SavedQuery>& saved_queries, bool document_mode)
{
    write_active_connection(out, session);
    write_connections(out, session);
    write_schema_catalog(out, session.catalog());
    write_saved_queries(out, saved_queries);
    write_query_result(out, session);
    write_history(out, session);
    // The mode is included because connections offer "remove" and "rename" only in document mode.
    out.mark('M');
    out.flag(document_mode);
}

} // namespace

std::string search_fingerprint(
    const Session& session, const std::vector<SavedQuery>& saved_queries, bool document_mode)
{
    FingerprintWriter out(expected_fingerprint_size(session, saved_queries));
    write_fingerprint(out, session, saved_queries, document_mode);
    return out.take();
}

bool search_fingerprint_matches(std::string_view stored, const Session& session,
    const std::vector<SavedQuery>& saved_queries, bool document_mode)
{
    // `matched_whole` also requires the stored text to be used up, so a stored text with more
    // fields than the current values does not match.
    FingerprintMatcher out(stored);
    write_fingerprint(out, session, saved_queries, document_mode);
    return out.matched_whole();
}

// ---- refresh ----

namespace {

// The saved queries the resources are built from; none without a document.
std::vector<SavedQuery> saved_queries_of(const Document* document)
{
    return document != nullptr ? load_saved_queries(*document) : std::vector<SavedQuery>();
}

vorn_ui::SearchEntry to_entry(const std::string& key, ResourceIndexText index)
{
    vorn_ui::SearchEntry entry;
    entry.key = key;
    entry.text = std::move(index.search_text);
    entry.result.title = std::move(index.title);
    entry.result.provider_label = std::string(search_provider_name);
    // Choosing the result invokes the spec named by `target_action` on the resource keyed by this
    // id.
    entry.result.target = vorn_ui::SearchResult::action_target(key, index.target_action);
    entry.result.subtitle = std::move(index.subtitle);
    entry.priority = index.priority;
    return entry;
}

// The search entries of the built items, in build order, keyed by resource id; the index texts are
// moved out. Items without an index text (the local history) add none.
std::vector<vorn_ui::SearchEntry> collect_entries(std::vector<ResourceItem>& items)
{
    std::vector<vorn_ui::SearchEntry> entries;
    entries.reserve(items.size());
    for (ResourceItem& item : items) {
        if (item.index) {
            entries.push_back(to_entry(item.resource.id, std::move(*item.index)));
        }
    }
    return entries;
}

// The search catalog to refill: the stored one, so that cursors and statistics carry on, or a new one
// before the first success.
std::shared_ptr<vorn_ui::SearchCatalog> catalog_to_refill(const SearchState& search)
{
    std::shared_ptr<vorn_ui::SearchCatalog> catalog = search.catalog();
    if (catalog == nullptr) {
        // Before the first success there is no stored catalog, so a fresh one named after the
        // provider is made.
        catalog = std::make_shared<vorn_ui::SearchCatalog>(std::string(search_provider_name));
    }
    return catalog;
}

// Replaces the catalog's entries; the failure message carries the refresh prefix. A repeated id fails
// here whenever it is indexed.
Result<void> refill_catalog(vorn_ui::SearchCatalog& catalog, const std::vector<vorn_ui::SearchEntry>& entries)
{
    const auto refilled = catalog.refill(entries);
    if (!refilled) {
        return fail(std::string(search_refresh_failure_prefix) + refilled.error().message());
    }
    return {};
}

} // namespace

Result<void> refresh_search_catalog(
    SearchState& search, const Session& session, const Document* document, bool document_mode)
{
    // The saved queries are loaded at every call, even when nothing changed, because the matcher
    // needs them to compare.
    const std::vector<SavedQuery> saved_queries = saved_queries_of(document);
    // The matcher runs under the state's read lock and reads the stored fingerprint in place, so
    // an unchanged frame builds no text.
    if (search.is_current([&](std::string_view stored) {
            return search_fingerprint_matches(stored, session, saved_queries, document_mode);
        })) {
        return {};
    }
    // The rebuild is counted before building, so failed rebuilds are counted too.
    search.count_build();
    std::string fingerprint = search_fingerprint(session, saved_queries, document_mode);

    std::vector<ResourceItem> items = build_resource_items(session, saved_queries, document_mode);
    // Must come before the ResourceTable below, which moves the resources out; the entry keys are
    // copied from the resource ids here.
    const std::vector<vorn_ui::SearchEntry> entries = collect_entries(items);
    ResourceTable resources(items);
    std::shared_ptr<vorn_ui::SearchCatalog> catalog = catalog_to_refill(search);
    auto refilled = refill_catalog(*catalog, entries);
    if (!refilled) {
        // Only the error is recorded; the previous fingerprint stays, so the next refresh rebuilds
        // again.
        search.store_error(refilled.error());
        return pass_error(std::move(refilled));
    }
    // The new fingerprint is stored together with the table and catalog it describes, all in one
    // critical section, so readers never see them out of step.
    search.store(std::move(fingerprint), std::move(resources), std::move(catalog));
    return {};
}

// ---- lookup ----

std::optional<vorn_actions::ActionSpec> resolve_action(
    const SearchState& search, std::string_view resource_id, std::string_view action_id)
{
    return search.action(resource_id, action_id);
}

std::optional<vorn_actions::ActionResource> find_resource(
    const Session& session, const SearchState* search, const Document* document, std::string_view id)
{
    // The workspace resource is built fresh at each call and never taken from the table, so it is
    // found even without a search state.
    if (id == workspace_resource_id) {
        return workspace_resource(session, document);
    }
    if (search == nullptr) {
        return std::nullopt;
    }
    return search->resource(id);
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
    const auto catalog = m_state->catalog();
    if (catalog == nullptr) {
        return std::nullopt;
    }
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
    if (catalog == nullptr) {
        return {};
    }
    // `limit` caps the total number of results, and the page size is capped at `max_search_page`.
    return catalog->query_page(query, std::nullopt, limit, std::min(limit, vorn_ui::max_search_page)).results;
}

vorn_ui::SearchPage DatabaseSearchProvider::page(std::string_view query,
    const std::optional<vorn_ui::SearchCursor>& cursor, std::size_t limit, std::size_t page_size) const
{
    const auto catalog = m_state->catalog();
    if (catalog == nullptr) {
        return {};
    }
    return catalog->query_page(query, cursor, limit, page_size);
}

std::optional<vorn_actions::ActionSpec> DatabaseSearchProvider::resolve(
    const vorn_actions::ActionAddress& address) const
{
    // Resolves against the table of the last successful refresh, so an address from an older build
    // whose resource no longer exists gives none.
    return resolve_action(*m_state, address.resource_id, address.action_id);
}

} // namespace db_client
