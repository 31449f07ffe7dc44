#pragma once

// What a user (through search or a command surface) or an automation may invoke, described as
// resources carrying action specs. The workspace resource ("database") is built afresh at every
// request, so its specs follow the editor text and the connection state. The resource items
// (connections, the active database with its schemas, relations and columns, the current result, the
// transaction, the local history and the saved queries) are built together with the search index and
// kept in the shared search state (search/search_index.h) until the next successful refresh. Everything
// here reads the session and the document only.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "document/workspace_document.h"
#include "session/session.h"
#include "vorn_actions/resource.h"

namespace db_client {

/// Resource kinds.
namespace resource_kind {
inline constexpr std::string_view workspace = "database.workspace";
inline constexpr std::string_view connection = "database.connection";
inline constexpr std::string_view saved_query = "database.saved-query";
inline constexpr std::string_view database = "database.database";
inline constexpr std::string_view schema = "database.schema";
inline constexpr std::string_view table = "database.table";
inline constexpr std::string_view view = "database.view";
inline constexpr std::string_view column = "database.column";
inline constexpr std::string_view query_result = "database.query-result";
inline constexpr std::string_view transaction = "database.transaction";
inline constexpr std::string_view query_history = "database.query-history";
inline constexpr std::string_view query_history_entry = "database.query-history-entry";
} // namespace resource_kind

/// The id of the workspace resource.
inline constexpr std::string_view workspace_resource_id = "database";

/// The workspace resource: "query" (run SQL on the active connection; unavailable with
/// "not_connected" while no connection is open) and, when the editor text is not blank, "save_query"
/// (save that text under the name given). `document` may be null: the editor text then counts as empty.
vorn_actions::ActionResource workspace_resource(const Session& session, const Document* document);

/// How the search index shows one resource: the result's title and subtitle, the text it is
/// found by, the id of the resource's spec that choosing it invokes, and its rank among results whose
/// names the query matches (a column ranks below tables and views).
struct ResourceIndexText {
    std::string title;
    std::optional<std::string> subtitle;
    std::string search_text;
    std::string target_action;
    std::int32_t priority = 0;
};

/// The rank of a column's entry among results whose names the query matches; every other entry has 0.
inline constexpr std::int32_t column_search_priority = -1;

/// The keys shown next to the actions they do in the window.
namespace shortcut_text {
inline constexpr std::string_view run_sql = "Ctrl+Enter";
inline constexpr std::string_view save_query = "Ctrl+S";
inline constexpr std::string_view export_csv = "Ctrl+Shift+E";
} // namespace shortcut_text

/// One resource and its index entry; the local history resource has no entry. A column offers
/// exactly the specs of its relation: it names the relation's position in the list in `actions_of` and
/// leaves its own `resource.actions` empty, so that a large schema does not copy a spec per column.
struct ResourceItem {
    vorn_actions::ActionResource resource;
    std::optional<ResourceIndexText> index;
    std::optional<std::size_t> actions_of;
};

/// The resource at `position` of `items` with the specs it offers (its relation's, for a column).
vorn_actions::ActionResource offered_resource(const std::vector<ResourceItem>& items, std::size_t position);

/// The resource items for this session and these saved queries, in this order: connections,
/// the active database, its schemas with their relations and columns, the current result, the
/// transaction, the local history and its entries, the saved queries. Connections offer "remove" and
/// "rename" only in document mode. Fixed encoded actions are encoded here, once.
std::vector<ResourceItem> build_resource_items(
    const Session& session, const std::vector<SavedQuery>& saved_queries, bool document_mode);

/// The id of the current query result's resource: "query-result/", the connection's id, "/", the
/// result generation in decimal.
std::string query_result_resource_id(std::string_view connection_id, std::uint64_t generation);

/// The title of the active connection's database resource: its database name, or "Connected database"
/// when that is empty.
std::string database_title(const ConnectionRecord& connection);

// The root widget's resource hooks (the lookup by id is `find_resource` in search/search_index.h).

/// The application's resources: the workspace resource alone.
std::vector<vorn_actions::ActionResource> application_resources(
    const Session& session, const Document* document);

/// A page of the top-level resources: the workspace resource when `start` is 0 and `page_size` is not
/// 0, nothing otherwise.
std::vector<vorn_actions::ActionResource> list_resources(
    const Session& session, const Document* document, std::uint64_t start, std::uint64_t page_size);

} // namespace db_client
