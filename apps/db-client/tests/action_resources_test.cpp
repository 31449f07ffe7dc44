// The action resources: the workspace resource, the resource items with their ids, kinds, titles,
// specs and encoded actions, and the root widget's resource hooks, over a real session, worker and
// SQLite sample database and a real workspace document.

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "resource_fixture.h"
#include "state/demo_startup.h"

namespace db_client {
namespace {

using resource_test::action_ids;
using resource_test::find_item;
using resource_test::invoke_document_action;
using resource_test::invoke_operation;
using resource_test::SharedWorkspace;
using vorn_actions::ActionArgs;
using vorn_actions::ActionErrorKind;
using vorn_actions::SpecClass;
using Op = DbClientOperation;
using Strings = std::vector<std::string>;

WorkspaceState demo()
{
    // Builds the demonstration state with a callback that returns no value for any name it is
    // given.
    auto state = build_demonstration_state(
        DemonstrationMode::Default, [](const char*) -> std::optional<std::string> { return std::nullopt; });
    if (!state) {
        // A failed build throws with its error text, so a test stops here instead of running on a
        // missing state.
        throw std::runtime_error(state.error());
    }
    return std::move(*state);
}

TEST(WorkspaceResource, FollowsTheConnectionAndTheEditorText)
{
    SharedWorkspace shared;
    auto resource = shared.workspace();
    EXPECT_EQ(resource.id, "database");
    EXPECT_EQ(resource.kind, "database.workspace");
    EXPECT_EQ(resource.title, "Database");
    // No connection: "query" is offered but unavailable, and a blank editor offers nothing to save.
    ASSERT_EQ(action_ids(resource), Strings {"query"});
    const auto& query = resource.actions[0];
    ASSERT_TRUE(query.unavailability().has_value());
    EXPECT_EQ(query.unavailability()->code, "not_connected");
    EXPECT_EQ(query.unavailability()->message, "Open a saved connection before running SQL");
    // Invoking the unavailable action returns an error whose kind is Unavailable. Its code is the
    // same as the one the spec advertised.
    const auto refused = query.invoke(ActionArgs::with_value("SELECT 1"));
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().error_kind(), ActionErrorKind::Unavailable);
    EXPECT_EQ(refused.error().code(), "not_connected");

    // Whitespace-only texts, including CR/LF and tabs, count as blank, so save_query stays absent.
    for (const char* blank : {"", "  \n\t ", "\r\n"}) {
        SCOPED_TRACE(blank);
        ASSERT_TRUE(set_editor_sql(shared.document, blank));
        EXPECT_EQ(action_ids(shared.workspace()), Strings {"query"});
    }
    // Without a document there is no editor text, so only "query" is offered.
    EXPECT_EQ(action_ids(workspace_resource(shared.state.session, nullptr)), Strings {"query"});

    // "save_query" saves the text as it was when the action was offered, untrimmed, under a fresh id.
    const std::string text = "  SELECT name FROM artists\n";
    ASSERT_TRUE(set_editor_sql(shared.document, text));
    resource = shared.workspace();
    ASSERT_EQ(action_ids(resource), (Strings {"query", "save_query"}));
    const auto save = resource.actions[1];
    EXPECT_EQ(save.label(), "Save current query");
    EXPECT_EQ(save.spec_class(), SpecClass::Operation);
    ASSERT_TRUE(save.parameter().has_value());
    EXPECT_EQ(save.parameter()->label, "Query name");
    EXPECT_EQ(save.parameter()->suggested_text, "Saved query");
    // The document changes after `save` was taken, yet both invocations still yield `text`.
    ASSERT_TRUE(set_editor_sql(shared.document, "SELECT 2"));
    const auto first = invoke_document_action(save, ActionArgs::with_value("Artists"));
    const auto second = invoke_document_action(save, ActionArgs::with_value("Artists"));
    ASSERT_TRUE(first && second);
    const auto& saved = std::get<DbAction::SaveQuery>(first->value);
    EXPECT_EQ(saved.name, "Artists");
    EXPECT_EQ(saved.sql, text);
    // Parsing the id and printing it again gives the same string, so the id is already in
    // canonical text form.
    const auto id = Uuid::parse(saved.id);
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->to_string(), saved.id);
    EXPECT_EQ(id->bytes()[6] >> 4, 4); // version 4
    // Two invocations with the same name get different ids, so saving twice never overwrites.
    EXPECT_NE(std::get<DbAction::SaveQuery>(second->value).id, saved.id);
    // With no value the name is empty; the action still succeeds.
    const auto unnamed = invoke_document_action(save);
    ASSERT_TRUE(unnamed);
    EXPECT_EQ(std::get<DbAction::SaveQuery>(unnamed->value).name, "");
}

TEST(WorkspaceResource, RunsSqlOnTheOpenConnection)
{
    SharedWorkspace shared;
    const Uuid id = shared.add_connection("Sample", true);
    shared.frame();
    // Listed and active, but not open yet.
    ASSERT_EQ(shared.state.session.connections().size(), 1U);
    // The connection is listed but not yet open, so "query" is still unavailable.
    EXPECT_TRUE(shared.workspace().actions[0].unavailability().has_value());
    shared.connect(id);

    const auto resource = shared.workspace();
    const auto& query = resource.actions[0];
    EXPECT_EQ(query.label(), "Run SQL");
    EXPECT_EQ(query.spec_class(), SpecClass::Operation);
    EXPECT_TRUE(query.is_destructive());
    EXPECT_FALSE(query.unavailability().has_value());
    ASSERT_TRUE(query.parameter().has_value());
    EXPECT_EQ(query.parameter()->label, "SQL query");
    EXPECT_EQ(query.parameter()->suggested_text, "SELECT \u2026");
    // Running SQL is declared as cancellable work.
    EXPECT_EQ(query.execution_descriptor(), vorn_actions::ExecutionDescriptor::cancellable_work());
    EXPECT_EQ(invoke_operation(query, ActionArgs::with_value("SELECT 42")),
        (Op {Op::RunQuery {id.to_string(), "SELECT 42"}}));
    // Without a value the operation carries an empty SQL string instead of being refused.
    EXPECT_EQ(invoke_operation(query), (Op {Op::RunQuery {id.to_string(), ""}}));
}

TEST(ResourceHooks, ListingAndLookup)
{
    SharedWorkspace shared;
    struct Case {
        std::uint64_t start;
        std::uint64_t page_size;
        std::size_t expected;
    };
    // Paging over a single resource. Start 0 with page size 1 or 50 returns it. A page size of 0
    // returns nothing. Start 1 or 7 lies past the one entry.
    for (const Case& c : {Case {0, 1, 1}, Case {0, 50, 1}, Case {0, 0, 0}, Case {1, 50, 0}, Case {7, 0, 0}}) {
        SCOPED_TRACE(::testing::PrintToString(std::pair(c.start, c.page_size)));
        const auto listed = list_resources(shared.state.session, &shared.document, c.start, c.page_size);
        ASSERT_EQ(listed.size(), c.expected);
        if (c.expected == 1) {
            EXPECT_EQ(listed[0].id, "database");
        }
    }
    ASSERT_EQ(application_resources(shared.state.session, &shared.document).size(), 1U);

    const Uuid id = shared.add_connection("Sample", true);
    // Resource items are found only once a refresh has stored them.
    const std::string key = "connection:" + id.to_string();
    // A connection's resource is not findable until a frame's refresh has stored the items.
    EXPECT_FALSE(shared.find_resource(key).has_value());
    shared.frame();
    const auto found = shared.find_resource(key);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->title, "Sample");
    EXPECT_EQ(shared.find_resource("database")->kind, "database.workspace");
    EXPECT_FALSE(shared.find_resource("connection:nope").has_value());
    // An unknown action on a known resource and a known action on an unknown resource both resolve
    // to nothing.
    EXPECT_FALSE(resolve_action(*shared.state.search_state, key, "nope").has_value());
    EXPECT_FALSE(resolve_action(*shared.state.search_state, "nope", "connect").has_value());
    const auto connect = resolve_action(*shared.state.search_state, key, "connect");
    ASSERT_TRUE(connect.has_value());
    EXPECT_EQ(invoke_operation(*connect), (Op {Op::Connect {id.to_string()}}));
}

TEST(CatalogResources, DocumentModeOrderIdsTitlesAndActions)
{
    SharedWorkspace shared;
    const Uuid other = shared.add_connection("Other", false);
    const Uuid id = shared.add_connection("Sample", true);
    const std::string saved_id
        = shared.save_query("Expensive tracks", "SELECT * FROM tracks WHERE unit_price > 1");
    shared.frame();
    shared.connect(id);
    shared.run("SELECT name FROM genres");
    const std::string sid = id.to_string();
    // The result generation is part of the result and history-entry keys below.
    const std::uint64_t generation = shared.state.session.result_generation();

    const auto items = build_resource_items(shared.state.session, load_saved_queries(shared.document), true);
    // Resources come in build order: connections, database, schema with its relations and columns,
    // result, transaction, history and its entries, saved queries.
    std::vector<std::string> kinds;
    // Consecutive items of the same kind are collapsed into one entry. This yields the sequence of
    // kind runs.
    for (const auto& item : items) {
        if (kinds.empty() || kinds.back() != item.resource.kind) {
            kinds.push_back(item.resource.kind);
        }
    }
    // The runs are checked from both ends. The middle holds a number of relation and column runs
    // that depends on the catalog, so the result run is found at size − 5.
    ASSERT_GE(kinds.size(), 9U);
    EXPECT_EQ(kinds[0], "database.connection");
    EXPECT_EQ(kinds[1], "database.database");
    EXPECT_EQ(kinds[2], "database.schema");
    EXPECT_EQ(kinds[kinds.size() - 5], "database.query-result");
    EXPECT_EQ((Strings(kinds.end() - 4, kinds.end())),
        (Strings {"database.transaction", "database.query-history", "database.query-history-entry",
            "database.saved-query"}));
    // Connections come first, in the order they were added.
    EXPECT_EQ(items[0].resource.title, "Other");
    EXPECT_EQ(items[1].resource.title, "Sample");

    struct Case {
        std::string id;
        std::string kind;
        std::string title;
        Strings actions;
    };
    // A history entry's key combines the connection id and the generation the query produced.
    const std::string history_key = "query-history-entry/" + sid + "/" + std::to_string(generation);
    const std::vector<Case> cases = {
        {"connection:" + other.to_string(), "database.connection", "Other", {"connect", "remove", "rename"}},
        {"connection:" + sid, "database.connection", "Sample", {"connect", "remove", "rename"}},
        {"database/" + sid + "/Connected database", "database.database", "Connected database", {"focus"}},
        {"schema/" + sid + "/main", "database.schema", "main", {"focus"}},
        {"relation/" + sid + "/main/albums", "database.table", "albums", {"browse"}},
        {"column/" + sid + "/main/albums/title", "database.column", "title", {"browse"}},
        {"relation/" + sid + "/main/track_catalog", "database.view", "track_catalog", {"browse"}},
        {"column/" + sid + "/main/track_catalog/genre", "database.column", "genre", {"browse"}},
        {"query-result/" + sid + "/" + std::to_string(generation), "database.query-result",
            result_summary(*shared.state.session.query_result()), {"show", "export_csv"}},
        {"transaction/" + sid, "database.transaction", "Transaction", {"begin", "commit", "rollback"}},
        {"query-history/" + sid, "database.query-history", "Local query history", {}},
        {history_key, "database.query-history-entry",
            "Query " + std::to_string(generation) + " \u00b7 "
                + shared.state.session.history().back().summary,
            {"run"}},
        {"saved-query:" + saved_id, "database.saved-query", "Expensive tracks", {"run", "remove"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        const auto resource = find_item(items, c.id);
        ASSERT_TRUE(resource.has_value());
        EXPECT_EQ(resource->kind, c.kind);
        EXPECT_EQ(resource->title, c.title);
        EXPECT_EQ(action_ids(*resource), c.actions);
    }
    // Only the local history resource stays out of the index.
    for (const auto& item : items) {
        EXPECT_EQ(item.index.has_value(), item.resource.kind != "database.query-history") << item.resource.id;
    }

    // What the specs yield.
    const auto spec = [&](const std::string& resource, std::string_view action) {
        const auto found = find_item(items, resource);
        EXPECT_TRUE(found.has_value()) << resource;
        const auto* action_spec = found ? found->find_action(action) : nullptr;
        EXPECT_NE(action_spec, nullptr) << resource << " " << action;
        return action_spec != nullptr ? *action_spec
                                      : vorn_actions::ActionSpec("x", "x", SpecClass::Operation, {});
    };
    struct OperationCase {
        std::string resource;
        std::string action;
        Op expected;
    };
    const std::string result_key = "query-result/" + sid + "/" + std::to_string(generation);
    const std::vector<OperationCase> operations = {
        {"connection:" + other.to_string(), "connect", Op {Op::Connect {other.to_string()}}},
        {"database/" + sid + "/Connected database", "focus", Op {Op::FocusCatalog {sid, std::nullopt}}},
        {"schema/" + sid + "/main", "focus", Op {Op::FocusCatalog {sid, "main"}}},
        {"relation/" + sid + "/main/albums", "browse", Op {Op::BrowseTable {sid, "main", "albums"}}},
        {"column/" + sid + "/main/track_catalog/genre", "browse",
            Op {Op::BrowseTable {sid, "main", "track_catalog"}}},
        {result_key, "show", Op {Op::ShowResult {sid, generation}}},
        {result_key, "export_csv", Op {Op::ExportCsv {sid, generation}}},
        {"transaction/" + sid, "begin", Op {Op::RunQuery {sid, "BEGIN"}}},
        {"transaction/" + sid, "commit", Op {Op::RunQuery {sid, "COMMIT"}}},
        {"transaction/" + sid, "rollback", Op {Op::RunQuery {sid, "ROLLBACK"}}},
        {history_key, "run", Op {Op::RunHistory {sid, generation}}},
        {"saved-query:" + saved_id, "run",
            Op {Op::RunQuery {sid, "SELECT * FROM tracks WHERE unit_price > 1"}}},
    };
    for (const OperationCase& c : operations) {
        SCOPED_TRACE(c.resource + " " + c.action);
        EXPECT_EQ(invoke_operation(spec(c.resource, c.action)), c.expected);
    }
    struct DocumentCase {
        std::string resource;
        std::string action;
        std::optional<std::string> value;
        DbAction expected;
    };
    const std::vector<DocumentCase> document_actions = {
        {"connection:" + sid, "remove", std::nullopt, DbAction {DbAction::RemoveConnection {sid}}},
        {"connection:" + sid, "rename", "Music", DbAction {DbAction::RenameConnection {sid, "Music"}}},
        {"connection:" + sid, "rename", std::nullopt, DbAction {DbAction::RenameConnection {sid, ""}}},
        {"saved-query:" + saved_id, "remove", std::nullopt, DbAction {DbAction::RemoveQuery {saved_id}}},
    };
    for (const DocumentCase& c : document_actions) {
        SCOPED_TRACE(c.resource + " " + c.action);
        EXPECT_EQ(invoke_document_action(
                      spec(c.resource, c.action), c.value ? ActionArgs::with_value(*c.value) : ActionArgs {}),
            c.expected);
    }
    // Stored by the refresh, a column still offers its relation's specs.
    const std::string column_id = "column/" + sid + "/main/track_catalog/genre";
    const auto column = shared.find_resource(column_id);
    ASSERT_TRUE(column.has_value());
    EXPECT_EQ(column->title, "genre");
    EXPECT_EQ(action_ids(*column), Strings {"browse"});
    const auto browse = resolve_action(*shared.state.search_state, column_id, "browse");
    ASSERT_TRUE(browse.has_value());
    EXPECT_EQ(invoke_operation(*browse), (Op {Op::BrowseTable {sid, "main", "track_catalog"}}));
    // A column offers only its relation's browse action; other ids resolve to nothing.
    EXPECT_FALSE(resolve_action(*shared.state.search_state, column_id, "connect").has_value());

    const auto rename = spec("connection:" + other.to_string(), "rename");
    ASSERT_TRUE(rename.parameter().has_value());
    EXPECT_EQ(rename.parameter()->label, "Connection name");
    // The rename parameter suggests the connection's current name.
    EXPECT_EQ(rename.parameter()->suggested_text, "Other");
}

TEST(CatalogResources, DestructiveMarksAndClasses)
{
    SharedWorkspace shared;
    // The third argument appears as the database's name in the resource id checked at the end.
    const Uuid id = shared.add_connection("Sample", true, "music");
    shared.save_query("Genres", "SELECT * FROM genres");
    shared.frame();
    shared.connect(id);
    shared.run("SELECT * FROM genres");
    ASSERT_TRUE(set_editor_sql(shared.document, "SELECT 1"));

    auto items = build_resource_items(shared.state.session, load_saved_queries(shared.document), true);
    // The workspace resource is appended with empty optional fields, so its actions are checked
    // against the table too.
    items.push_back(ResourceItem {shared.workspace(), std::nullopt, std::nullopt});
    struct Mark {
        bool destructive;
        SpecClass spec_class;
        // The key shown beside the action, for the actions the window has a key for.
        std::string shortcut;
    };
    // Keyed by resource kind and action id.
    const std::map<std::pair<std::string, std::string>, Mark> expected = {
        {{"database.workspace", "query"}, {true, SpecClass::Operation, "Ctrl+Enter"}},
        {{"database.workspace", "save_query"}, {false, SpecClass::Operation, "Ctrl+S"}},
        {{"database.connection", "connect"}, {false, SpecClass::Operation, ""}},
        {{"database.connection", "remove"}, {true, SpecClass::Operation, ""}},
        {{"database.connection", "rename"}, {false, SpecClass::Operation, ""}},
        {{"database.database", "focus"}, {false, SpecClass::Navigation, ""}},
        {{"database.schema", "focus"}, {false, SpecClass::Navigation, ""}},
        {{"database.table", "browse"}, {false, SpecClass::Operation, ""}},
        {{"database.view", "browse"}, {false, SpecClass::Operation, ""}},
        {{"database.column", "browse"}, {false, SpecClass::Operation, ""}},
        {{"database.query-result", "show"}, {false, SpecClass::Navigation, ""}},
        {{"database.query-result", "export_csv"}, {false, SpecClass::Operation, "Ctrl+Shift+E"}},
        {{"database.transaction", "begin"}, {false, SpecClass::Operation, ""}},
        {{"database.transaction", "commit"}, {true, SpecClass::Operation, ""}},
        {{"database.transaction", "rollback"}, {true, SpecClass::Operation, ""}},
        {{"database.query-history-entry", "run"}, {true, SpecClass::Operation, ""}},
        {{"database.saved-query", "run"}, {true, SpecClass::Operation, ""}},
        {{"database.saved-query", "remove"}, {true, SpecClass::Operation, ""}},
    };
    // `seen` records each pair met, so the final size check proves every expected pair was offered
    // at least once.
    std::set<std::pair<std::string, std::string>> seen;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto resource = offered_resource(items, i);
        for (const auto& spec : resource.actions) {
            const auto key = std::pair(resource.kind, spec.id());
            SCOPED_TRACE(key.first + " " + key.second);
            const auto found = expected.find(key);
            ASSERT_NE(found, expected.end());
            EXPECT_EQ(spec.is_destructive(), found->second.destructive);
            EXPECT_EQ(spec.spec_class(), found->second.spec_class);
            EXPECT_EQ(spec.shortcut(), found->second.shortcut);
            // All actions are available here, because the connection is open and the editor holds
            // SQL.
            EXPECT_EQ(spec.unavailability().has_value(), false);
            seen.insert(key);
        }
    }
    EXPECT_EQ(seen.size(), expected.size());
    EXPECT_TRUE(find_item(items, "database/" + id.to_string() + "/music").has_value());
}

TEST(CatalogResources, DemonstrationConnectionsOnlyConnect)
{
    WorkspaceState state = demo();
    // No saved queries and the false flag; only the connections' actions are examined.
    const auto items = build_resource_items(state.session, {}, false);
    std::size_t connections = 0;
    for (const auto& item : items) {
        if (item.resource.kind != "database.connection") {
            continue;
        }
        ++connections;
        EXPECT_EQ(action_ids(item.resource), Strings {"connect"}) << item.resource.title;
    }
    // The demonstration state lists three connections.
    EXPECT_EQ(connections, 3U);
    // The demonstration's sample database is named "main".
    const std::string sid = state.session.connections()[0].id.to_string();
    const auto database = find_item(items, "database/" + sid + "/main");
    ASSERT_TRUE(database.has_value());
    EXPECT_EQ(database->title, "main");
}

TEST(CatalogResources, ResultWithoutRowsOffersOnlyShow)
{
    WorkspaceState state = demo();
    const std::string sid = state.session.connections()[0].id.to_string();
    ASSERT_TRUE(
        execute_operation(state, Op {Op::RunQuery {sid, "UPDATE tracks SET unit_price = unit_price"}}));
    // The query runs on the session's worker, so the test waits for its replies before reading the
    // result.
    state.session.wait_for_replies();
    ASSERT_TRUE(state.session.query_result().has_value());
    // An UPDATE returns no rows, which is why export_csv is not offered below.
    ASSERT_FALSE(state.session.query_result()->returned_rows);
    const auto items = build_resource_items(state.session, {}, false);
    const auto result
        = find_item(items, "query-result/" + sid + "/" + std::to_string(state.session.result_generation()));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(action_ids(*result), Strings {"show"});
    EXPECT_EQ(result->title, result_summary(*state.session.query_result()));
}

TEST(CatalogResources, ClosedConnectionKeepsConnectionsAndSavedQueriesOnly)
{
    SharedWorkspace shared;
    // No connections at all: a saved query still runs, with an empty connection id the executor refuses.
    const std::string saved_id = shared.save_query("Count", "SELECT COUNT(*) FROM albums");
    shared.frame();
    auto items = build_resource_items(shared.state.session, load_saved_queries(shared.document), true);
    // With no connection, the saved query is the only item.
    ASSERT_EQ(items.size(), 1U);
    const auto saved = find_item(items, "saved-query:" + saved_id);
    ASSERT_TRUE(saved.has_value());
    const auto run = invoke_operation(*saved->find_action("run"));
    ASSERT_TRUE(run.has_value());
    // The run operation carries an empty connection id. The executor then refuses it with the
    // error text checked below.
    EXPECT_EQ(*run, (Op {Op::RunQuery {"", "SELECT COUNT(*) FROM albums"}}));
    const auto refused = execute_operation(shared.state, *run);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "invalid database connection id");

    // A listed but closed connection: its own resource and the saved query (carrying its id), nothing
    // that needs an open connection.
    const Uuid id = shared.add_connection("Sample", true);
    shared.frame();
    ASSERT_FALSE(shared.state.session.is_connected());
    items = build_resource_items(shared.state.session, load_saved_queries(shared.document), true);
    // The closed connection's resource comes first, then the saved query; nothing that needs an
    // open connection is added.
    ASSERT_EQ(items.size(), 2U);
    EXPECT_EQ(items[0].resource.id, "connection:" + id.to_string());
    EXPECT_EQ(invoke_operation(*items[1].resource.find_action("run")),
        (Op {Op::RunQuery {id.to_string(), "SELECT COUNT(*) FROM albums"}}));
}

TEST(CatalogResources, HistoryOfTheActiveConnectionOnlyOldestFirst)
{
    SharedWorkspace shared;
    const Uuid first = shared.add_connection("First", true);
    const Uuid second = shared.add_connection("Second", true);
    shared.frame();
    shared.connect(first);
    shared.run("SELECT 1");
    shared.connect(second);
    shared.run("SELECT 2");
    shared.run("SELECT 3");
    // Three queries in all: one on the first connection, two on the second.
    ASSERT_EQ(shared.state.session.history().size(), 3U);
    std::vector<std::uint64_t> listed;
    for (const auto& item : build_resource_items(shared.state.session, {}, true)) {
        if (item.resource.kind != "database.query-history-entry") {
            continue;
        }
        // A history entry's first action is "run", whose operation names the connection and
        // generation.
        const auto run = invoke_operation(item.resource.actions.at(0));
        ASSERT_TRUE(run.has_value());
        const auto& history = std::get<Op::RunHistory>(run->value);
        EXPECT_EQ(history.connection_id, second.to_string());
        listed.push_back(history.generation);
    }
    const auto& history = shared.state.session.history();
    // Only the active (second) connection's two entries are listed, in history order, so the older
    // generation comes first.
    EXPECT_EQ(listed, (std::vector<std::uint64_t> {history[1].generation, history[2].generation}));
    EXPECT_LT(listed[0], listed[1]);
}

} // namespace
} // namespace db_client
