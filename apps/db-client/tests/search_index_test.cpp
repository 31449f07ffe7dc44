// The "Database" search: the shared state's refresh with its fingerprint, the index entries, failures
// that keep the previous search catalog, and the provider's answers, over a real session, worker and SQLite
// sample database and a real workspace document.

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resource_fixture.h"
#include "view_models/status_text.h"

namespace db_client {
namespace {

using resource_test::SharedWorkspace;
using vorn_ui::SearchResult;
using Op = DbClientOperation;

// Builds a provider over the workspace's shared search state on each call, so every search reads
// whatever search catalog that state holds at that moment.
std::vector<SearchResult> search(const SharedWorkspace& shared, std::string_view query)
{
    return DatabaseSearchProvider(shared.state.search_state).search(query);
}

// The resource id a result leads to, or "" when its target names no action.
std::string resource_of(const SearchResult& result)
{
    // action_address() is empty when the target names no action, and then the result maps to the
    // empty string.
    const auto address = result.action_address();
    return address ? address->resource_id : std::string();
}

const SearchResult* find_title(const std::vector<SearchResult>& results, std::string_view title)
{
    // Returns the first result whose title equals title exactly. The pointer points into results;
    // where a temporary vector is passed, it is only compared with nullptr within that same
    // expression.
    const auto found = std::find_if(
        results.begin(), results.end(), [&](const SearchResult& result) { return result.title == title; });
    return found == results.end() ? nullptr : &*found;
}

// Replaces the active connection's schema catalog, as a reconnect to a changed database would.
void replace_catalog(WorkspaceState& state, SchemaCatalog catalog)
{
    const ConnectionRecord* active = state.session.active_connection();
    // If there is no active connection, ASSERT_NE in this void helper ends the helper, not the
    // test.
    ASSERT_NE(active, nullptr);
    // Feeds the session a Connected reply for the active connection's id that carries the new
    // catalog, the same path a worker reply takes.
    state.session.apply_reply(WorkerReply {worker_reply::Connected {"test", std::move(catalog), active->id}});
}

TableInfo table(std::string name, std::vector<std::string> columns, bool is_view = false)
{
    TableInfo info;
    info.name = std::move(name);
    info.is_view = is_view;
    // Every column gets type INTEGER; each name is moved out of the by-value vector.
    for (auto& column : columns) {
        info.columns.push_back(make_column(std::move(column), "INTEGER", std::nullopt, false, false));
    }
    return info;
}

TEST(SearchProvider, AnswersNothingBeforeTheFirstRefresh)
{
    // A bare SearchState that no frame has refreshed: it has no catalog, an empty fingerprint and
    // no error.
    auto state = std::make_shared<SearchState>();
    DatabaseSearchProvider provider(state);
    EXPECT_FALSE(provider.icon().has_value());
    EXPECT_EQ(provider.name(), "Database");
    EXPECT_FALSE(provider.stats().has_value());
    // With no catalog, no cursor can be current. Every query, page and action address gets an
    // empty answer.
    EXPECT_FALSE(provider.cursor_is_current(vorn_ui::SearchCursor {0, 0}));
    EXPECT_TRUE(provider.search("albums").empty());
    EXPECT_TRUE(provider.search("albums", 10).empty());
    const auto page = provider.page("albums", std::nullopt, 10, 10);
    EXPECT_TRUE(page.results.empty());
    EXPECT_FALSE(page.next.has_value());
    EXPECT_FALSE(provider.resolve(vorn_actions::ActionAddress {"connection:x", "connect"}).has_value());
    EXPECT_EQ(state->fingerprint(), "");
    EXPECT_FALSE(state->error().has_value());
}

TEST(SearchRefresh, EmptyWorkspaceIndexesNothing)
{
    SharedWorkspace shared;
    // One frame refreshes even with no connections: a catalog named "Database" exists with zero
    // documents, and the fingerprint is no longer empty.
    shared.frame();
    const auto catalog = shared.state.search_state->catalog();
    ASSERT_NE(catalog, nullptr);
    EXPECT_EQ(catalog->name(), "Database");
    EXPECT_EQ(catalog->stats().documents, 0U);
    EXPECT_EQ(shared.state.search_state->resource_count(), 0U);
    EXPECT_FALSE(shared.state.search_state->fingerprint().empty());
    DatabaseSearchProvider provider(shared.state.search_state);
    ASSERT_TRUE(provider.stats().has_value());
    EXPECT_EQ(provider.stats()->documents, 0U);
    // Words that name kinds of entries or actions still find nothing, since there are no entries.
    for (const char* query : {"database", "a", "transaction", "query"}) {
        EXPECT_TRUE(provider.search(query).empty()) << query;
    }
    // The empty refresh leaves the session status at none.
    EXPECT_TRUE(shared.state.session.status().is_none());
}

TEST(SearchRefresh, RebuildsOnlyWhenSomethingChanged)
{
    SharedWorkspace shared;
    const Uuid id = shared.add_connection("Sample", true);
    shared.frame();
    shared.connect(id);
    const auto catalog = shared.state.search_state->catalog();
    ASSERT_NE(catalog, nullptr);
    // The catalog's generation goes up once per rebuild, and build_count on the state counts
    // rebuilds, so both are compared after each change below.
    const std::uint64_t generation = catalog->generation();
    for (int i = 0; i < 3; ++i) {
        shared.frame();
    }
    EXPECT_EQ(catalog->generation(), generation); // idle frames do not re-index
    const std::uint64_t builds = shared.state.search_state->build_count();

    // An editor keystroke changes the document but nothing that is searched: no rebuild.
    ASSERT_TRUE(set_editor_sql(shared.document, "S"));
    shared.frame();
    shared.frame();
    EXPECT_EQ(catalog->generation(), generation);
    EXPECT_EQ(shared.state.search_state->build_count(), builds);

    // A schema catalog change that the document does not see counts.
    SchemaCatalog changed = shared.state.session.catalog();
    // A column type change reaches search only through the session's catalog; the document does
    // not change.
    changed[0].tables[0].columns[0].data_type = "TEXT";
    replace_catalog(shared.state, changed);
    shared.frame();
    shared.frame();
    // Exactly one rebuild across the two frames.
    EXPECT_EQ(catalog->generation(), generation + 1);
    EXPECT_EQ(shared.state.search_state->build_count(), builds + 1);
    // Same pointer as before: the catalog object is refilled in place, so anyone holding it sees
    // the new entries.
    EXPECT_EQ(shared.state.search_state->catalog(), catalog); // refilled, never replaced

    // So does a saved query written in the frame's still open transaction.
    shared.state.update(0);
    EXPECT_TRUE(
        apply_db_action(DbAction {DbAction::SaveQuery {Uuid::generate_v4().to_string(), "Open", "SELECT 1"}},
            shared.document));
    shared.state.update(0);
    EXPECT_EQ(catalog->generation(), generation + 2);
    EXPECT_EQ(shared.state.search_state->build_count(), builds + 2);
    // The lower-case query "open" finds the title "Open".
    EXPECT_NE(find_title(search(shared, "open"), "Open"), nullptr);
}

// What a search shows, field by field, for comparing two moments.
std::vector<std::string> shown(const SharedWorkspace& shared, std::string_view query)
{
    std::vector<std::string> lines;
    for (const SearchResult& result : search(shared, query)) {
        // Each result is flattened to title|subtitle|target, with "-" for a missing subtitle, so
        // two snapshots can be compared line by line.
        lines.push_back(result.title + "|" + result.subtitle.value_or("-") + "|" + result.target);
    }
    return lines;
}

TEST(SearchRefresh, TypingInTheEditorLeavesSearchAsItWas)
{
    SharedWorkspace shared;
    const Uuid id = shared.add_connection("Sample", true);
    shared.save_query("Genre list", "SELECT * FROM genres");
    shared.frame();
    shared.connect(id);
    shared.run("SELECT name FROM artists");
    // These queries reach a connection, a table, a column, a saved query, the current result, the
    // transaction and words of SQL.
    const std::vector<std::string> queries
        = {"albums", "title", "sample", "genre list", "query result", "transaction", "select", "x"};
    std::vector<std::vector<std::string>> before;
    for (const std::string& query : queries) {
        before.push_back(shown(shared, query));
    }
    const std::uint64_t builds = shared.state.search_state->build_count();
    const std::uint64_t generation = shared.state.search_state->catalog()->generation();

    // Typed one character per frame, each committed as the framework does, then cleared.
    const auto editor = editor_text_object(shared.document);
    const std::string typed = "SELECT * FROM albums WHERE title = 'x';";
    for (char character : typed) {
        ASSERT_TRUE(shared.document.splice_text(
            editor, shared.document.length(editor), 0, std::string_view(&character, 1)));
        shared.frame();
    }
    // Clearing the editor is one more document change that search must leave alone.
    ASSERT_TRUE(set_editor_sql(shared.document, ""));
    shared.frame();

    // No rebuild through all those frames, and each query below must show exactly what it showed
    // before the typing.
    EXPECT_EQ(shared.state.search_state->build_count(), builds);
    EXPECT_EQ(shared.state.search_state->catalog()->generation(), generation);
    for (std::size_t i = 0; i < queries.size(); ++i) {
        SCOPED_TRACE(queries[i]);
        EXPECT_EQ(shown(shared, queries[i]), before[i]);
    }
}

TEST(SearchRefresh, ChangesThatMatterStillRebuildWhileTyping)
{
    // Each case applies one change that search must notice, made while the editor also changes. It
    // names a query and a title that must turn up afterwards.
    struct Case {
        std::string name;
        // Makes the change; `other` is a second replica of the workspace document, edited by another actor.
        std::function<void(SharedWorkspace&, Document& other, const Uuid& connection)> change;
        std::string query;
        std::string title;
        std::string vanished; // a title that must be gone afterwards, or ""
    };
    const std::vector<Case> cases = {
        {"saved query from another actor",
            [](SharedWorkspace&, Document& other, const Uuid&) {
                // Saved on the second replica; it reaches the shared document only through the
                // merge below.
                EXPECT_TRUE(apply_db_action(DbAction {DbAction::SaveQuery {Uuid::generate_v4().to_string(),
                                                "Remote report", "SELECT 2"}},
                    other));
            },
            "remote report", "Remote report", ""},
        {"connection renamed",
            [](SharedWorkspace& shared, Document&, const Uuid& connection) {
                // Renamed on the shared document itself, so the title "Sample" must then vanish
                // from search.
                EXPECT_TRUE(apply_db_action(
                    DbAction {DbAction::RenameConnection {connection.to_string(), "Music shop"}},
                    shared.document));
            },
            "music shop", "Music shop", "Sample"},
        {"catalog reloaded by a statement",
            [](SharedWorkspace& shared, Document&, const Uuid&) {
                // A statement run through the session creates a table, and the case expects it to
                // appear in search as "playlists".
                shared.run("CREATE TABLE playlists (playlist_id INTEGER PRIMARY KEY, label TEXT)");
            },
            "playlists", "playlists", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SharedWorkspace shared;
        const Uuid id = shared.add_connection("Sample", true);
        shared.frame();
        shared.connect(id);
        // The second replica starts from a save of the shared document, so its later changes build
        // on the shared heads.
        auto other = Document::load(shared.document.save());
        ASSERT_TRUE(other);
        const std::uint64_t builds = shared.state.search_state->build_count();
        // Before the change the title is not found, so finding it afterwards shows that the change
        // arrived.
        ASSERT_EQ(find_title(search(shared, c.query), c.title), nullptr);

        // An editor change made in the same step as the change that matters. The editor change
        // alone would not rebuild, and it must not hide the other change.
        ASSERT_TRUE(set_editor_sql(shared.document, "SELECT 1"));
        c.change(shared, *other, id);
        other->commit();
        // Only the other replica's changes since the shared document's heads are merged, and none
        // may be rejected.
        const auto merged = shared.document.apply_changes(other->changes_since(shared.document.heads()));
        EXPECT_TRUE(merged.rejected.empty());
        shared.frame();
        shared.frame();

        EXPECT_NE(find_title(search(shared, c.query), c.title), nullptr);
        if (!c.vanished.empty()) {
            EXPECT_EQ(find_title(search(shared, "sample"), c.vanished), nullptr);
        }
        // At least one rebuild, without pinning how many.
        EXPECT_GE(shared.state.search_state->build_count(), builds + 1);
        // Then quiet again: typing does not rebuild.
        const std::uint64_t settled = shared.state.search_state->build_count();
        // After that, a new editor text alone gives no further rebuild.
        ASSERT_TRUE(set_editor_sql(shared.document, "SELECT 12"));
        shared.frame();
        EXPECT_EQ(shared.state.search_state->build_count(), settled);
    }
}

TEST(SearchRefresh, EntriesTitlesSubtitlesAndTargets)
{
    SharedWorkspace shared;
    const Uuid id = shared.add_connection("Sample", true);
    shared.frame();
    shared.connect(id);
    shared.run("SELECT name FROM genres");
    shared.save_query("Expensive tracks", "SELECT * FROM tracks");
    shared.frame();
    const std::string sid = id.to_string();
    // The newest history entry, the current result's summary and the result generation feed the
    // expected titles, subtitles and resource ids below.
    const auto& history = shared.state.session.history().back();
    const std::string summary = result_summary(*shared.state.session.query_result());
    const std::string generation = std::to_string(shared.state.session.result_generation());

    struct Case {
        std::string query;
        std::string title;
        std::optional<std::string> subtitle;
        std::string resource;
        std::string action;
    };
    // Each case gives a query, the title to find among its results, the exact subtitle, the start
    // of the resource id and the action id. Resource ids carry the connection id. The saved
    // query's id is generated, so only its prefix is given.
    const std::vector<Case> cases = {
        {"sample in-memory", "Sample", "in-memory", "connection:" + sid, "connect"},
        {"connected database", "Connected database", "Active database",
            "database/" + sid + "/Connected database", "focus"},
        {"main", "main", "Schema in Connected database", "schema/" + sid + "/main", "focus"},
        {"albums table", "albums", "main.albums", "relation/" + sid + "/main/albums", "browse"},
        {"track_catalog", "track_catalog", "main.track_catalog", "relation/" + sid + "/main/track_catalog",
            "browse"},
        {"albums title", "title",
            "main.albums \u00b7 "
                + find_table(shared.state.session.catalog(), "main", "albums")->columns[1].data_type,
            "column/" + sid + "/main/albums/title", "browse"},
        {"query result", "Current query result", summary, "query-result/" + sid + "/" + generation, "show"},
        {"rollback", "Transaction", "Active database", "transaction/" + sid, "begin"},
        {"query " + generation, "Query " + generation + " \u00b7 " + history.summary,
            "Local only \u2014 never shared with collaborators",
            "query-history-entry/" + sid + "/" + generation, "run"},
        {"expensive", "Expensive tracks", "Collaborative saved query", "saved-query:", "run"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        const auto results = search(shared, c.query);
        const SearchResult* found = find_title(results, c.title);
        ASSERT_NE(found, nullptr);
        EXPECT_EQ(found->subtitle, c.subtitle);
        EXPECT_EQ(found->provider_label, "Database");
        const auto address = found->action_address();
        ASSERT_TRUE(address.has_value());
        // starts_with rather than equality, because the saved query's resource id goes on after
        // its prefix.
        EXPECT_TRUE(address->resource_id.starts_with(c.resource)) << address->resource_id;
        EXPECT_EQ(address->action_id, c.action);
        // The target is a fixed marker followed by the encoded address, so the address read back
        // from the target encodes to the same string.
        EXPECT_EQ(found->target,
            std::string("\x01"
                        "action\x1f")
                + vorn_actions::ActionAddress::encode(address->resource_id, address->action_id));
    }
    // Confirms that column 1 of albums, which the albums title case uses, is the title column.
    ASSERT_EQ(find_table(shared.state.session.catalog(), "main", "albums")->columns[1].name, "title");
    // The local history resource is stored but not searchable.
    EXPECT_TRUE(shared.find_resource("query-history/" + sid).has_value());
    for (const auto& result : search(shared, "local query history")) {
        EXPECT_NE(resource_of(result), "query-history/" + sid);
    }
}

TEST(SearchRefresh, NewResultAndRemovedSavedQuery)
{
    SharedWorkspace shared;
    const Uuid id = shared.add_connection("Sample", true);
    const std::string saved = shared.save_query("Genre list", "SELECT * FROM genres");
    shared.frame();
    shared.connect(id);
    shared.run("SELECT 1");
    const auto first_results = search(shared, "query result");
    const auto* first = find_title(first_results, "Current query result");
    ASSERT_NE(first, nullptr);
    // The current result's resource id ends in the result generation.
    const std::string first_resource = resource_of(*first);
    EXPECT_EQ(first_resource,
        "query-result/" + id.to_string() + "/" + std::to_string(shared.state.session.result_generation()));

    shared.run("SELECT 2");
    const auto second_results = search(shared, "query result");
    const auto* second = find_title(second_results, "Current query result");
    ASSERT_NE(second, nullptr);
    // A new run bumps the result generation, so the current result gets a new resource id and the
    // old resource is removed.
    EXPECT_NE(resource_of(*second), first_resource);
    EXPECT_FALSE(shared.find_resource(first_resource).has_value());

    ASSERT_NE(find_title(search(shared, "genre list"), "Genre list"), nullptr);
    // Removes the saved query by its id. One frame later it is gone from search and from the
    // resources.
    EXPECT_TRUE(apply_db_action(DbAction {DbAction::RemoveQuery {saved}}, shared.document));
    shared.frame();
    EXPECT_EQ(find_title(search(shared, "genre list"), "Genre list"), nullptr);
    EXPECT_FALSE(shared.find_resource("saved-query:" + saved).has_value());
}

TEST(SearchRefresh, DuplicateKeyKeepsThePreviousCatalog)
{
    SharedWorkspace shared;
    const Uuid id = shared.add_connection("Sample", true);
    shared.frame();
    shared.connect(id);
    ASSERT_NE(find_title(search(shared, "albums"), "albums"), nullptr);
    const std::string fingerprint = shared.state.search_state->fingerprint();
    const std::uint64_t generation = shared.state.search_state->catalog()->generation();

    // "a/b" holding "c" and "a" holding "b/c" name the same relation.
    SchemaCatalog colliding;
    // Resource ids join names with "/". Schema "a/b" with table "c" and schema "a" with table
    // "b/c" therefore both give relation/<id>/a/b/c.
    colliding.push_back(SchemaInfo {"a/b", {table("c", {"x"})}});
    colliding.push_back(SchemaInfo {"a", {table("b/c", {"y"})}});
    replace_catalog(shared.state, colliding);
    shared.frame();

    const SessionStatus status = shared.state.session.status();
    // The refresh fails, and the failure shows as an error status.
    ASSERT_TRUE(status.is_error());
    EXPECT_TRUE(status.text.starts_with("Database search index refresh failed: ")) << status.text;
    // The status text names the colliding resource id.
    EXPECT_NE(status.text.find("relation/" + id.to_string() + "/a/b/c"), std::string::npos) << status.text;
    EXPECT_EQ(shared.state.search_state->error(), status.text);
    // The one-line status built from the session ends with "error".
    EXPECT_TRUE(status_line(shared.state.session).ends_with("error"));
    // Searching keeps answering from the previous search catalog, and the next frame tries again.
    EXPECT_NE(find_title(search(shared, "albums"), "albums"), nullptr);
    // The fingerprint and the generation are unchanged, because the failed refresh replaced
    // nothing.
    EXPECT_EQ(shared.state.search_state->fingerprint(), fingerprint);
    EXPECT_EQ(shared.state.search_state->catalog()->generation(), generation);
    // Resources of the previous catalog stay as well.
    EXPECT_TRUE(shared.find_resource("relation/" + id.to_string() + "/main/albums"));
    // The next frame tries again; the same failure does not take over a newer status.
    shared.run("SELECT 1");
    // The run sets a success status. The retry fails again with the same text, which stays on the
    // search state but does not replace that newer status.
    EXPECT_EQ(shared.state.search_state->error(), status.text);
    EXPECT_EQ(shared.state.search_state->catalog()->generation(), generation);
    EXPECT_EQ(shared.state.session.status().kind, SessionStatus::Kind::Success);

    // Once the collision is gone, the refresh succeeds and clears the error.
    colliding.pop_back();
    replace_catalog(shared.state, colliding);
    shared.state.session.set_status(SessionStatus::none());
    shared.frame();
    EXPECT_TRUE(shared.state.session.status().is_none());
    EXPECT_FALSE(shared.state.search_state->error().has_value());
    // The new catalog holds only schema "a/b" with table "c", so albums is gone and c is found.
    EXPECT_EQ(find_title(search(shared, "albums"), "albums"), nullptr);
    EXPECT_NE(find_title(search(shared, "c"), "c"), nullptr);
}

TEST(SearchRefresh, SameNamedConnectionsAndViews)
{
    SharedWorkspace shared;
    const Uuid first = shared.add_connection("Twin", true);
    // Two connections with the same name; both must be found and told apart by their resource ids.
    const Uuid second = shared.add_connection("Twin", false);
    shared.frame();
    shared.connect(first);
    std::vector<std::string> twins;
    for (const auto& result : search(shared, "twin")) {
        if (result.title == "Twin") {
            twins.push_back(resource_of(result));
        }
    }
    // Both sides are sorted, since the test does not pin the order of results.
    std::sort(twins.begin(), twins.end());
    std::vector<std::string> expected {"connection:" + first.to_string(), "connection:" + second.to_string()};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(twins, expected);

    // "view" finds every view of the sample schema and no table.
    std::vector<std::string> views;
    for (const auto& result : search(shared, "view")) {
        const std::string resource = resource_of(result);
        // Only relation results are checked; other results for "view" are skipped.
        if (!resource.starts_with("relation/")) {
            continue;
        }
        const auto found = shared.find_resource(resource);
        ASSERT_TRUE(found.has_value());
        // Every relation found for "view" must be a view resource.
        EXPECT_EQ(found->kind, "database.view") << resource;
        views.push_back(found->title);
    }
    std::vector<std::string> catalog_views;
    for (const auto& schema : shared.state.session.catalog()) {
        for (const auto& relation : schema.tables) {
            if (relation.is_view) {
                catalog_views.push_back(relation.name);
            }
        }
    }
    // The sample has views, so an empty result could not pass.
    ASSERT_FALSE(catalog_views.empty());
    std::sort(views.begin(), views.end());
    std::sort(catalog_views.begin(), catalog_views.end());
    EXPECT_EQ(views, catalog_views);
}

TEST(SearchProvider, ChoosingATableBrowsesIt)
{
    SharedWorkspace shared;
    const Uuid id = shared.add_connection("Sample", true);
    shared.frame();
    shared.connect(id);
    DatabaseSearchProvider provider(shared.state.search_state);
    const auto results = provider.search("albums");
    // Takes the first result that leads to a relation; it must be the albums table.
    const auto chosen = std::find_if(results.begin(), results.end(),
        [](const SearchResult& result) { return resource_of(result).starts_with("relation/"); });
    ASSERT_NE(chosen, results.end());
    EXPECT_EQ(chosen->title, "albums");
    const auto address = chosen->action_address();
    ASSERT_TRUE(address.has_value());
    // Resolving the address gives the browse action, and invoking it with no arguments gives the
    // encoded invocation.
    const auto spec = provider.resolve(*address);
    ASSERT_TRUE(spec.has_value());
    EXPECT_EQ(spec->id(), "browse");
    const auto encoded = spec->invoke({});
    ASSERT_TRUE(encoded.has_value());

    const vorn_actions::InvocationId invocation = vorn_actions::new_invocation_id();
    const auto started
        = execute_invocation(shared.state, invocation, vorn_actions::InvocationMode::Tracked, *encoded);
    // A tracked invocation first reports Running. wait_for_replies lets the session take in its
    // replies before progress is read.
    ASSERT_EQ(started.status, vorn_actions::OutcomeStatus::Running) << started.message;
    shared.state.session.wait_for_replies();
    const auto done = invocation_progress(shared.state, invocation, false);
    EXPECT_EQ(done.status, vorn_actions::OutcomeStatus::Succeeded) << done.message;
    EXPECT_TRUE(done.changes_view);
    ASSERT_TRUE(shared.state.session.selected_table().has_value());
    // Browsing selected main.albums and loaded some of its rows.
    EXPECT_EQ(*shared.state.session.selected_table(), (TableKey {"main", "albums"}));
    ASSERT_TRUE(shared.state.session.table_rows().has_value());
    EXPECT_FALSE(shared.state.session.table_rows()->rows.empty());
}

TEST(SearchProvider, ListsActionsByTheirLabelsWithoutIndexingThem)
{
    SharedWorkspace shared;
    DatabaseSearchProvider provider(shared.state.search_state);
    shared.frame();
    // No connections: nothing is found, not even an action.
    for (const char* query : {"connect", "export", "commit", "browse"}) {
        // Without connections, no action is listed.
        EXPECT_TRUE(provider.actions(query, 10).empty()) << query;
    }

    const Uuid id = shared.add_connection("Sample", true);
    shared.frame();
    shared.connect(id);
    shared.run("SELECT name FROM genres");
    shared.frame();
    const std::string sid = id.to_string();
    const std::string summary = result_summary(*shared.state.session.query_result());
    const std::string generation = std::to_string(shared.state.session.result_generation());
    // The document count is taken now, to show below that listing actions adds no documents.
    const auto documents = provider.stats()->documents;

    struct Case {
        const char* query;
        // Title, subtitle and resource id of each action listed, in order.
        std::vector<std::array<std::string, 3>> expected;
    };
    // Each case lists the actions whose labels match, in order, with title, subtitle and resource
    // id. "albums" matches a relation name but no action label, so it lists none.
    const Case cases[] = {
        {"export", {{"Export CSV", summary, "query-result/" + sid + "/" + generation}}},
        {"commit", {{"Commit transaction", "Transaction", "transaction/" + sid}}},
        {"roll back", {{"Roll back transaction", "Transaction", "transaction/" + sid}}},
        // One "Browse rows" per relation, none for the columns that share it.
        {"browse albums", {{"Browse rows", "albums", "relation/" + sid + "/main/albums"}}},
        // "connect" also starts the word "connection": removing the connection is listed after.
        {"connect",
            {{"Connect", "Sample", "connection:" + sid},
                {"Remove saved connection", "Sample", "connection:" + sid}}},
        {"albums", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        // A limit of 50 leaves every expected action within it.
        const auto listed = provider.actions(c.query, 50);
        ASSERT_EQ(listed.size(), c.expected.size());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(listed[i].title, c.expected[i][0]);
            EXPECT_EQ(listed[i].subtitle, c.expected[i][1]);
            EXPECT_EQ(listed[i].group, vorn_ui::actions_group);
            EXPECT_EQ(resource_of(listed[i]), c.expected[i][2]);
            // Each leads to the action it lists.
            const auto address = listed[i].action_address();
            ASSERT_TRUE(address.has_value());
            const auto spec = provider.resolve(*address);
            ASSERT_TRUE(spec.has_value());
            // The resolved action's label equals the listed title.
            EXPECT_EQ(spec->label(), listed[i].title);
        }
    }
    // With limit 1 only the first match is kept, the export action, and it carries its shortcut.
    EXPECT_EQ(provider.actions("export", 1).front().shortcut, "Ctrl+Shift+E");
    // More relations than three match "browse", so the limit caps the list at three.
    EXPECT_EQ(provider.actions("browse", 3).size(), 3U);
    // Actions are no entries of the search catalog.
    EXPECT_EQ(provider.stats()->documents, documents);
    // Search results never include the listed action itself.
    EXPECT_EQ(find_title(provider.search("export"), "Export CSV"), nullptr);
}

TEST(SearchProvider, NamedTablesRankAboveColumnsAndSubtitleMatches)
{
    SharedWorkspace shared;
    const Uuid id = shared.add_connection("Sample", true);
    shared.frame();
    shared.connect(id);
    DatabaseSearchProvider provider(shared.state.search_state);
    // Index of the first result whose resource id starts with prefix, or results.size() when none
    // does; the ASSERT_LT checks below tell the two apart.
    const auto position = [](const std::vector<SearchResult>& results, std::string_view prefix) {
        const auto found = std::find_if(results.begin(), results.end(),
            [&](const SearchResult& result) { return resource_of(result).starts_with(prefix); });
        return static_cast<std::size_t>(found - results.begin());
    };
    const std::string sid = id.to_string();
    const auto alb = provider.search("alb");
    ASSERT_FALSE(alb.empty());
    // The table named albums ranks first for "alb".
    EXPECT_EQ(resource_of(alb.front()), "relation/" + sid + "/main/albums");
    // The view's column "album" comes after the table, before columns found only through "albums" in
    // their subtitle (the title column of albums).
    const std::size_t album = position(alb, "column/" + sid + "/main/track_catalog/album");
    const std::size_t title = position(alb, "column/" + sid + "/main/albums/title");
    ASSERT_LT(album, alb.size());
    ASSERT_LT(title, alb.size());
    EXPECT_LT(album, title);
    // The view's column is not first, because the table ranks ahead of it.
    EXPECT_GT(album, 0U);

    const auto artists = provider.search("artists");
    ASSERT_FALSE(artists.empty());
    EXPECT_EQ(resource_of(artists.front()), "relation/" + sid + "/main/artists");
}

TEST(SearchProvider, LimitsAndPaging)
{
    SharedWorkspace shared;
    const Uuid id = shared.add_connection("Sample", true);
    shared.frame();
    shared.connect(id);
    SchemaCatalog wide;
    SchemaInfo schema {"main", {}};
    // 400 tables named ledger_0 to ledger_399, each with one column, replace the sample catalog.
    for (int i = 0; i < 400; ++i) {
        schema.tables.push_back(table("ledger_" + std::to_string(i), {"amount"}));
    }
    wide.push_back(std::move(schema));
    replace_catalog(shared.state, wide);
    shared.frame();

    DatabaseSearchProvider provider(shared.state.search_state);
    // The default limit and a larger one both stop at 256. Smaller limits are kept as given, and 0
    // gives nothing.
    EXPECT_EQ(provider.search("ledger").size(), 256U);
    EXPECT_EQ(provider.search("ledger", 1000).size(), 256U);
    EXPECT_EQ(provider.search("ledger", 5).size(), 5U);
    EXPECT_EQ(provider.search("ledger", 0).size(), 0U);

    // A first page of 100 results and a cursor for the next page, which is current against this
    // catalog.
    const auto first = provider.page("ledger", std::nullopt, 1000, 100);
    EXPECT_EQ(first.results.size(), 100U);
    ASSERT_TRUE(first.next.has_value());
    EXPECT_TRUE(provider.cursor_is_current(*first.next));
    const auto second = provider.page("ledger", first.next, 1000, 100);
    EXPECT_EQ(second.results.size(), 100U);
    // The second page starts at a different result than the first.
    EXPECT_NE(second.results.front().target, first.results.front().target);
    // A rebuild (here for a new saved query) makes older cursors stale.
    shared.save_query("Ledger totals", "SELECT 1");
    shared.frame();
    shared.frame();
    // The cursor from before the rebuild is not current against the rebuilt catalog, and paging
    // with it is flagged through stale_cursor.
    EXPECT_FALSE(provider.cursor_is_current(*first.next));
    EXPECT_TRUE(provider.page("ledger", first.next, 1000, 100).stale_cursor);
}

} // namespace
} // namespace db_client
