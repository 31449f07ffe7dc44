#pragma once

// The application's search: the shared search state (the resource items and the "Database" search
// catalog built from them), its per-frame refresh, the lookup of stored resources by id, and the
// provider that the framework's search surfaces query. The refresh compares a fingerprint of
// everything the entries are made from and rebuilds only when it changed; a failed rebuild keeps the
// previous search catalog searchable and retries at the next frame. The provider may be used from any
// thread: every access to the state goes through its read-write lock, held only to copy out the
// search catalog handle or one resource.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result_type.h"
#include "document/workspace_document.h"
#include "search/action_resources.h"
#include "session/session.h"
#include "vorn_actions/resource.h"
#include "vorn_search/search.h"

namespace db_client {

/// The name of the application's search provider and of its search catalog.
inline constexpr std::string_view search_provider_name = "Database";

/// How every refresh failure message begins.
inline constexpr std::string_view search_refresh_failure_prefix = "Database search index refresh failed: ";

/// The resources of one build, in build order, looked up by id through an index sorted by the ids'
/// hashes (the first resource wins when an id repeats). A column's specs are its relation's, stored
/// once.
class ResourceTable {
public:
    ResourceTable() = default;
    /// Takes the resources of built resource items (their index texts stay behind).
    explicit ResourceTable(std::vector<ResourceItem>& items);

    /// The resource with this id, with the specs it offers; none when there is none.
    std::optional<vorn_actions::ActionResource> resource(std::string_view id) const;
    /// The action `action_id` of the resource `id`; null when either is unknown.
    const vorn_actions::ActionSpec* action(std::string_view id, std::string_view action_id) const;
    std::size_t size() const { return m_resources.size(); }
    /// Every resource in build order; a column's own specs are empty (it offers its relation's).
    std::span<const vorn_actions::ActionResource> all() const { return m_resources; }

private:
    /// The position of the resource with this id, or none.
    std::optional<std::size_t> position(std::string_view id) const;

    std::vector<vorn_actions::ActionResource> m_resources;
    /// For each resource, the position of the resource whose specs it offers (its own, or its relation's).
    std::vector<std::size_t> m_actions_of;
    /// (hash of the id, position), sorted by hash and, for equal hashes, by position.
    std::vector<std::pair<std::size_t, std::size_t>> m_index;
};

/// The state shared between the application and the framework's search. Created empty, without a
/// search catalog; only `refresh_search_catalog` changes it.
class SearchState {
public:
    SearchState() = default;
    SearchState(const SearchState&) = delete;
    SearchState& operator=(const SearchState&) = delete;

    /// The change key of what the search catalog was last built from; empty before the first success.
    std::string fingerprint() const;
    /// The message of the last failed refresh; none after a successful one.
    std::optional<std::string> error() const;
    /// The search catalog; null before the first successful refresh.
    std::shared_ptr<vorn_ui::SearchCatalog> catalog() const;
    /// A copy of the stored resource with this id, or none.
    std::optional<vorn_actions::ActionResource> resource(std::string_view id) const;
    /// A copy of the action `action_id` of the stored resource `resource_id`, or none.
    std::optional<vorn_actions::ActionSpec> action(
        std::string_view resource_id, std::string_view action_id) const;
    /// How many resources are stored.
    std::size_t resource_count() const;
    /// The actions of the stored resources that `query` names (`vorn_ui::match_actions`), best first,
    /// at most `limit`; a column's shared "browse" is listed once, with its relation.
    std::vector<vorn_ui::SearchResult> matching_actions(std::string_view query, std::size_t limit) const;

    /// True when a search catalog exists and was built from exactly this fingerprint.
    bool is_current(std::string_view fingerprint) const;
    /// True when a search catalog exists and `same` accepts the fingerprint it was built from (read in
    /// place, under the read lock, so that a large one is not copied).
    bool is_current(const std::function<bool(std::string_view stored)>& same) const;
    /// How many times a refresh found its fingerprint changed and rebuilt the resources and the index,
    /// whether or not the rebuild succeeded.
    std::uint64_t build_count() const;
    /// Counts one rebuild; called by the refresh only.
    void count_build();
    /// Stores a successful build: its fingerprint, its resources and the refilled search catalog; clears
    /// the error. The replaced resources are released after the lock is given up.
    void store(
        std::string fingerprint, ResourceTable resources, std::shared_ptr<vorn_ui::SearchCatalog> catalog);
    /// Records a failed build; everything else stays.
    void store_error(std::string message);

private:
    mutable std::shared_mutex m_lock;
    std::string m_fingerprint;
    std::optional<std::string> m_error;
    ResourceTable m_resources;
    std::shared_ptr<vorn_ui::SearchCatalog> m_catalog;
    std::atomic<std::uint64_t> m_builds {0};
};

/// A text that differs whenever anything the resources and the search catalog are built from differs:
/// the active connection and whether it is open, each connection's id, name, summary, database and
/// open flag, the active schema catalog's schemas, relations (name, table or view) and columns (name,
/// type), the saved queries (id, name, SQL), the current result's generation and summary, the history
/// and the document-mode flag. The rest of the document (the editor text above all) is not part of it:
/// typing changes nothing that is searched.
std::string search_fingerprint(
    const Session& session, const std::vector<SavedQuery>& saved_queries, bool document_mode);

/// True when `stored` is exactly what `search_fingerprint` gives for these values now; compares in
/// place, building no text.
bool search_fingerprint_matches(std::string_view stored, const Session& session,
    const std::vector<SavedQuery>& saved_queries, bool document_mode);

/// Rebuilds the resources and the search index when the fingerprint changed. On failure the previous
/// resources and search catalog stay, the error is kept in the state, and the message ("Database
/// search index refresh failed: " and the search catalog's reason) is returned; the next call tries
/// again. `document` may be null (no saved queries).
Result<void> refresh_search_catalog(
    SearchState& search, const Session& session, const Document* document, bool document_mode);

/// The action `action_id` of the resource `resource_id` stored by the last successful refresh; none
/// when either is unknown.
std::optional<vorn_actions::ActionSpec> resolve_action(
    const SearchState& search, std::string_view resource_id, std::string_view action_id);

/// The resource with this id: the workspace resource for "database" (built now from the session and
/// the document), else the resource stored by the last successful search refresh, or none. `search`
/// may be null: only the workspace resource is found then.
std::optional<vorn_actions::ActionResource> find_resource(
    const Session& session, const SearchState* search, const Document* document, std::string_view id);

/// The search provider "Database" over the shared search state. Before the first successful refresh
/// it finds nothing, has no statistics and knows no cursor.
class DatabaseSearchProvider final : public vorn_ui::SearchProvider {
public:
    explicit DatabaseSearchProvider(std::shared_ptr<const SearchState> state);

    std::optional<std::string> icon() const override { return std::nullopt; }
    std::string name() const override;
    std::optional<vorn_ui::SearchStats> stats() const override;
    bool cursor_is_current(const vorn_ui::SearchCursor& cursor) const override;
    /// At most 256 results.
    std::vector<vorn_ui::SearchResult> search(std::string_view query) const override;
    /// At most `limit` results, and never more than 256.
    std::vector<vorn_ui::SearchResult> search(std::string_view query, std::size_t limit) const override;
    /// One page from the search catalog, passed straight through; an empty page before the first
    /// refresh.
    vorn_ui::SearchPage page(std::string_view query, const std::optional<vorn_ui::SearchCursor>& cursor,
        std::size_t limit, std::size_t page_size) const override;
    std::optional<vorn_actions::ActionSpec> resolve(
        const vorn_actions::ActionAddress& address) const override;
    /// The stored resources' actions whose labels the query names; they are not catalog entries, so
    /// the catalog's contents and statistics stay as they are.
    std::vector<vorn_ui::SearchResult> actions(std::string_view query, std::size_t limit) const override;

private:
    std::shared_ptr<const SearchState> m_state;
};

} // namespace db_client
