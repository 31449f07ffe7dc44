/*
 * Turns the session's connections, catalog, current result, query history and the saved queries
 * into searchable action resources. build_resource_items fills one flat vector in a fixed order:
 * connections, then the active database with its schemas, relations and columns, then saved
 * queries. Each item carries its resource, optional search index text and optionally the position
 * of another item whose actions it borrows, which offered_resource resolves when the item is
 * handed out. Each spec either holds an operation encoded while the list is built, or is a closure
 * that encodes one from the value given at invocation. workspace_resource and list_resources
 * expose the single top-level Database resource with its Run SQL and Save query actions.
 */
#include "search/action_resources.h"

#include <utility>

#include "document/actions.h"
#include "document/db_operation.h"
#include "view_models/status_text.h"

namespace db_client {

namespace {

using vorn_actions::ActionArgs;
using vorn_actions::ActionResource;
using vorn_actions::ActionSpec;
using vorn_actions::InvocationResult;
using vorn_actions::SpecClass;
using Op = DbClientOperation;

std::string value_text(const ActionArgs& args)
{
    // A missing value parameter becomes an empty string, so a rename or query invoked without a
    // value still encodes, just with empty text.
    return args.text(vorn_actions::value_parameter).value_or(std::string());
}

// A spec that yields this operation, encoded now, at every invocation.
ActionSpec operation_spec(std::string id, std::string label, SpecClass spec_class, const Op& operation)
{
    return ActionSpec::fixed(std::move(id), std::move(label), spec_class, encode_db_operation(operation));
}

ActionSpec document_spec(std::string id, std::string label, const DbAction& action)
{
    // Like operation_spec but for document actions, which are always classed as operations.
    return ActionSpec::fixed(std::move(id), std::move(label), SpecClass::Operation, encode_db_action(action));
}

// Slash-joined resource ids; names go in as they are.
std::string slash_id(std::string_view prefix, std::initializer_list<std::string_view> parts)
{
    // Reserves exactly the prefix plus a slash and the text per part: prefix "schema" with parts
    // "abc" and "public" gives 6+4+7 = 17 characters, "schema/abc/public".
    std::size_t size = prefix.size();
    for (std::string_view part : parts) {
        size += part.size() + 1;
    }
    std::string id;
    id.reserve(size);
    id += prefix;
    for (std::string_view part : parts) {
        id += '/';
        id += part;
    }
    return id;
}

std::string join_words(std::initializer_list<std::string_view> words)
{
    std::string text;
    for (std::string_view word : words) {
        // Words are joined by single spaces with none before the first; an empty word after
        // earlier text still adds a space, so {"a", "", "b"} gives "a  b".
        if (!text.empty()) {
            text += ' ';
        }
        text += word;
    }
    return text;
}

ResourceIndexText index_text(
    std::string title, std::optional<std::string> subtitle, std::string search_text, std::string_view target)
{
    return ResourceIndexText {
        std::move(title), std::move(subtitle), std::move(search_text), std::string(target)};
}

ActionResource make_resource(std::string id, std::string_view kind, std::string title)
{
    ActionResource resource;
    resource.id = std::move(id);
    resource.kind = std::string(kind);
    resource.title = std::move(title);
    return resource;
}

ResourceItem item_of(ActionResource resource)
{
    // Both optional fields start empty; callers set the index text, and column items also set
    // actions_of.
    return ResourceItem {std::move(resource), std::nullopt, std::nullopt};
}

bool active_is_open(const Session& session)
{
    // Needs both an active connection record and a live connection; an active but disconnected
    // session counts as not open.
    return session.active_connection() != nullptr && session.is_connected();
}

void add_connections(std::vector<ResourceItem>& items, const Session& session, bool document_mode)
{
    for (const ConnectionRecord& connection : session.connections()) {
        const std::string id = connection.id.to_string();
        ResourceItem item
            = item_of(make_resource("connection:" + id, resource_kind::connection, connection.name));
        auto& specs = item.resource.actions;
        specs.push_back(operation_spec("connect", "Connect", SpecClass::Operation, Op {Op::Connect {id}}));
        // Connect is offered for every saved connection; remove and rename only in document mode.
        if (document_mode) {
            specs.push_back(document_spec("remove", "Remove saved connection",
                DbAction {DbAction::RemoveConnection {
                    id}}).destructive());
            // The id is captured by value and the new name is read from the value parameter at
            // invocation; the current name is the prefilled value.
            specs.push_back(ActionSpec(
                "rename", "Rename", SpecClass::Operation, [id](const ActionArgs& args) -> InvocationResult {
                    return encode_db_action(DbAction {DbAction::RenameConnection {id, value_text(args)}});
                }).with_value_parameter("Connection name", connection.name));
        }
        std::string summary = connection_subtitle(connection);
        // The subtitle is part of the search text, so a search matches a connection by its name or
        // by what connection_subtitle reports.
        std::string search_text = join_words({connection.name, summary});
        item.index = index_text(connection.name, std::move(summary), std::move(search_text), "connect");
        items.push_back(std::move(item));
    }
}

void add_relations(std::vector<ResourceItem>& items, const std::string& active_id, const SchemaInfo& schema)
{
    for (const TableInfo& table : schema.tables) {
        ResourceItem relation
            = item_of(make_resource(slash_id("relation", {active_id, schema.name, table.name}),
                table.is_view ? resource_kind::view : resource_kind::table, table.name));
        relation.resource.actions.push_back(operation_spec("browse", "Browse rows", SpecClass::Operation,
            Op {Op::BrowseTable {active_id, schema.name, table.name}}));
        relation.index = index_text(table.name, schema.name + "." + table.name,
            join_words({schema.name, table.name, table.is_view ? "View" : "Table"}), "browse");
        // The relation's position is taken before it and its columns are pushed, so each column
        // item refers back to it through actions_of and offers the relation's Browse action
        // instead of actions of its own.
        const std::size_t relation_position = items.size();
        items.push_back(std::move(relation));

        for (const ColumnInfo& column : table.columns) {
            ResourceItem item
                = item_of(make_resource(slash_id("column", {active_id, schema.name, table.name, column.name}),
                    resource_kind::column, column.name));
            item.actions_of = relation_position;
            item.index
                = index_text(column.name, schema.name + "." + table.name + " \u00b7 " + column.data_type,
                    join_words({schema.name, table.name, column.name, column.data_type}), "browse");
            // Columns get column_search_priority, while relations, schemas and the other items
            // keep the default.
            item.index->priority = column_search_priority;
            items.push_back(std::move(item));
        }
    }
}

void add_active_database(std::vector<ResourceItem>& items, const Session& session)
{
    const ConnectionRecord* active = session.active_connection();
    if (active == nullptr) {
        return;
    }
    const std::string active_id = active->id.to_string();
    const std::string database = database_title(*active);
    const bool open = session.is_connected();

    // The database item appears only when connected, yet the schemas and relations of the catalog
    // below are listed even when disconnected.
    if (open) {
        ResourceItem item = item_of(
            make_resource(slash_id("database", {active_id, database}), resource_kind::database, database));
        item.resource.actions.push_back(operation_spec("focus", "Show database", SpecClass::Navigation,
            Op {Op::FocusCatalog {active_id, std::nullopt}}));
        item.index = index_text(database, "Active database", database, "focus");
        items.push_back(std::move(item));
    }

    for (const SchemaInfo& schema : session.catalog()) {
        ResourceItem item = item_of(
            make_resource(slash_id("schema", {active_id, schema.name}), resource_kind::schema, schema.name));
        item.resource.actions.push_back(operation_spec(
            "focus", "Show schema", SpecClass::Navigation, Op {Op::FocusCatalog {active_id, schema.name}}));
        item.index = index_text(schema.name, "Schema in " + database, schema.name, "focus");
        items.push_back(std::move(item));
        add_relations(items, active_id, schema);
    }

    // Everything after this point, the query result, transaction and history items, needs an open
    // connection.
    if (!open) {
        return;
    }

    if (const auto& result = session.query_result()) {
        // The generation goes into the resource id and into the Show and Export operations, so
        // they name this particular result: generation 7 gives id "query-result/<connection
        // id>/7".
        const std::uint64_t generation = session.result_generation();
        std::string summary = result_summary(*result);
        ResourceItem item = item_of(make_resource(
            query_result_resource_id(active_id, generation), resource_kind::query_result, summary));
        item.resource.actions.push_back(operation_spec(
            "show", "Show query result", SpecClass::Navigation, Op {Op::ShowResult {active_id, generation}}));
        // CSV export is offered only for a result with a result set, not for a changed-row count.
        if (result->returned_rows) {
            const ActionSpec export_csv = operation_spec(
                "export_csv", "Export CSV", SpecClass::Operation, Op {Op::ExportCsv {active_id, generation}});
            item.resource.actions.push_back(export_csv.with_shortcut(std::string(shortcut_text::export_csv)));
        }
        std::string search_text = "query result " + summary;
        item.index = index_text("Current query result", std::move(summary), std::move(search_text), "show");
        items.push_back(std::move(item));
    }

    ResourceItem transaction = item_of(
        make_resource(slash_id("transaction", {active_id}), resource_kind::transaction, "Transaction"));
    auto& specs = transaction.resource.actions;
    // Transaction control is plain SQL sent through RunQuery; commit and rollback are marked
    // destructive, begin is not.
    specs.push_back(operation_spec(
        "begin", "Begin transaction", SpecClass::Operation, Op {Op::RunQuery {active_id, "BEGIN"}}));
    specs.push_back(operation_spec("commit", "Commit transaction", SpecClass::Operation,
        Op {Op::RunQuery {active_id,
            "COMMIT"}}).destructive());
    specs.push_back(operation_spec(
        "rollback", "Roll back transaction", SpecClass::Operation, Op {Op::RunQuery {active_id, "ROLLBACK"}})
                        .destructive());
    transaction.index
        = index_text("Transaction", "Active database", "transaction begin commit rollback", "begin");
    items.push_back(std::move(transaction));

    // The history item has neither actions nor index text of its own.
    items.push_back(item_of(make_resource(
        slash_id("query-history", {active_id}), resource_kind::query_history, "Local query history")));

    for (const HistoryEntry& entry : session.history()) {
        // The history holds entries of every connection; only those of the active connection are
        // listed.
        if (entry.connection_id != active->id) {
            continue;
        }
        // The entry's generation identifies it in the id and title, e.g. generation 12 gives
        // "Query 12 · <summary>".
        const std::string identity = std::to_string(entry.generation);
        std::string title = "Query " + identity + " \u00b7 " + entry.summary;
        ResourceItem item = item_of(make_resource(slash_id("query-history-entry", {active_id, identity}),
            resource_kind::query_history_entry, title));
        item.resource.actions.push_back(operation_spec("run", "Run historical query", SpecClass::Operation,
            Op {Op::RunHistory {active_id,
                entry.generation}}).destructive());
        item.index = index_text(std::move(title), "Local only \u2014 never shared with collaborators",
            "query " + identity + " " + entry.summary, "run");
        items.push_back(std::move(item));
    }
}

void add_saved_queries(
    std::vector<ResourceItem>& items, const Session& session, const std::vector<SavedQuery>& saved_queries)
{
    const ConnectionRecord* active = session.active_connection();
    // Without an active connection the Run operation of each saved query carries an empty
    // connection id.
    const std::string active_id = active != nullptr ? active->id.to_string() : std::string();
    for (const SavedQuery& query : saved_queries) {
        const std::string id = query.id.to_string();
        ResourceItem item
            = item_of(make_resource("saved-query:" + id, resource_kind::saved_query, query.name));
        item.resource.actions.push_back(operation_spec("run", "Run saved query", SpecClass::Operation,
            Op {Op::RunQuery {
                active_id, query.sql}}).destructive());
        item.resource.actions.push_back(document_spec("remove", "Remove saved query",
            DbAction {
                DbAction::RemoveQuery {id}}).destructive());
        item.index = index_text(query.name, "Collaborative saved query", query.name, "run");
        items.push_back(std::move(item));
    }
}

} // namespace

vorn_actions::ActionResource offered_resource(const std::vector<ResourceItem>& items, std::size_t position)
{
    // at() throws std::out_of_range for a bad position and for a bad actions_of position alike.
    const ResourceItem& item = items.at(position);
    ActionResource resource = item.resource;
    if (item.actions_of) {
        // A borrowing item keeps its own id, kind and title but takes the whole action list of the
        // item at actions_of, e.g. a column offers its table's Browse rows.
        resource.actions = items.at(*item.actions_of).resource.actions;
    }
    return resource;
}

std::string query_result_resource_id(std::string_view connection_id, std::uint64_t generation)
{
    return slash_id("query-result", {connection_id, std::to_string(generation)});
}

std::string database_title(const ConnectionRecord& connection)
{
    // An empty database name falls back to a generic title, which is also used in the database
    // resource id.
    return connection.database.empty() ? std::string("Connected database") : connection.database;
}

ActionResource workspace_resource(const Session& session, const Document* document)
{
    ActionResource resource
        = make_resource(std::string(workspace_resource_id), resource_kind::workspace, "Database");
    const ConnectionRecord* active = session.active_connection();
    // An empty id when nothing is active; it is captured when the resource is built, not when Run
    // SQL is invoked.
    std::string connection_id = active != nullptr ? active->id.to_string() : std::string();

    ActionSpec query = ActionSpec("query", "Run SQL", SpecClass::Operation,
        [connection_id = std::move(connection_id)](const ActionArgs& args) -> InvocationResult {
            // The SQL is read from the value parameter at invocation, and the encoded operation is
            // passed through enforce_operation_type with db_operation_kind.
            return vorn_actions::resource::enforce_operation_type(
                encode_db_operation(Op {Op::RunQuery {connection_id, value_text(args)}}), db_operation_kind);
        })
                           .destructive()
                           .with_value_parameter("SQL query", "SELECT \u2026")
                           .execution(vorn_actions::ExecutionDescriptor::cancellable_work())
                           .with_shortcut(std::string(shortcut_text::run_sql));
    // Run SQL stays listed while not connected, but marked unavailable with a reason code and
    // message.
    if (!active_is_open(session)) {
        query = query.unavailable("not_connected", "Open a saved connection before running SQL");
    }
    resource.actions.push_back(std::move(query));

    std::string sql = document != nullptr ? editor_sql(*document) : std::string();
    // Save is offered only when the editor holds non-blank SQL; that text is captured now, and
    // each invocation makes a fresh random v4 UUID for the saved query's id.
    if (!trim_statement(sql).empty()) {
        resource.actions.push_back(ActionSpec("save_query", "Save current query", SpecClass::Operation,
            [sql = std::move(sql)](const ActionArgs& args) -> InvocationResult {
                return encode_db_action(
                    DbAction {DbAction::SaveQuery {Uuid::generate_v4().to_string(), value_text(args), sql}});
            })
                                       .with_value_parameter("Query name", "Saved query")
                                       .with_shortcut(std::string(shortcut_text::save_query)));
    }
    return resource;
}

std::vector<ResourceItem> build_resource_items(
    const Session& session, const std::vector<SavedQuery>& saved_queries, bool document_mode)
{
    std::vector<ResourceItem> items;
    // An upper bound of the items added: one per connection, saved query and history entry (all of
    // whose entries may not be listed), five for the fixed items, and per schema one item plus one
    // per table and column.
    std::size_t expected = session.connections().size() + saved_queries.size() + session.history().size() + 5;
    for (const SchemaInfo& schema : session.catalog()) {
        expected += 1 + schema.tables.size();
        for (const TableInfo& table : schema.tables) {
            expected += table.columns.size();
        }
    }
    items.reserve(expected);
    // The order fixes item positions; relation positions stored in actions_of are indexes into
    // this same vector, so items must not be reordered afterwards.
    add_connections(items, session, document_mode);
    add_active_database(items, session);
    add_saved_queries(items, session, saved_queries);
    return items;
}

std::vector<ActionResource> application_resources(const Session& session, const Document* document)
{
    std::vector<ActionResource> resources;
    resources.push_back(workspace_resource(session, document));
    return resources;
}

std::vector<ActionResource> list_resources(
    const Session& session, const Document* document, std::uint64_t start, std::uint64_t page_size)
{
    // Only a first page is served: a nonzero start or a zero page size yields nothing, and that
    // one page holds all application resources regardless of page_size.
    if (start != 0 || page_size == 0) {
        return {};
    }
    return application_resources(session, document);
}

} // namespace db_client
