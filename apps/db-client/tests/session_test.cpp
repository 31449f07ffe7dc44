/*
 * Drives Session through its public operations against the in-process worker: connecting SQLite
 * records, allocating query ids, cancelling, keeping history, filtering replies, and keeping the
 * connection list and password store in step. Most tests issue calls and then drain replies with
 * wait_for_replies. Others build replies by hand and pass them to apply_reply, to test how the
 * session matches a reply's connection id, schema, table and offset against its own state.
 * SessionTestAccess sets the query id counter directly, to reach its upper end. One test needs a
 * PostgreSQL server and gets its settings and password from pg.
 */
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "session/session.h"
#include "test_servers.h"

namespace db_client {

// Lets googletest print a SessionStatus in failure messages. The table is indexed by the
// enumerator's integer value, so it assumes Kind declares none, busy, success, error in that
// order, with values 0 to 3.
void PrintTo(const SessionStatus& status, std::ostream* out)
{
    static constexpr const char* kinds[] = {"none", "busy", "success", "error"};
    *out << kinds[static_cast<int>(status.kind)] << " \"" << status.text << '"';
}

// Reaches into the session where a state cannot be produced through its operations in a test's time.
struct SessionTestAccess {
    // Writes the counter directly, so a test can reach the last uint64 id without issuing about
    // 2^64 queries.
    static void set_last_query_id(Session& session, std::uint64_t id) { session.m_last_query_id = id; }
};

namespace {

// A statement that keeps the worker busy for several seconds unless it is interrupted.
constexpr const char* long_statement = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE "
                                       "x < 20000000) SELECT count(*) FROM c";

// Same shape as the paging test's sample: schema "main", an in-memory file, is_sample set, and a
// fresh id on each call. The name can be changed so that two samples can be told apart.
ConnectionRecord sample_record(std::string name = "Sample \u00b7 chinook")
{
    ConnectionRecord record;
    record.id = Uuid::generate_v4();
    record.name = std::move(name);
    record.engine = EngineKind::SQLite;
    record.database = "main";
    record.file_path = ":memory:";
    record.is_sample = true;
    return record;
}

// A plain in-memory SQLite record with no schema and no sample flag, so the session connects it
// through the busy and success statuses that carry its name.
ConnectionRecord memory_record(std::string name)
{
    ConnectionRecord record;
    record.id = Uuid::generate_v4();
    record.name = std::move(name);
    record.engine = EngineKind::SQLite;
    record.file_path = ":memory:";
    return record;
}

// Records a non-fatal failure carrying the creation error when Session::create fails.
Session make_session()
{
    Result<Session> session = Session::create();
    if (!session) {
        ADD_FAILURE() << session.error();
    }
    return std::move(*session);
}

// Runs one statement to its end.
void run_and_wait(Session& session, std::string sql)
{
    session.run_query(std::move(sql));
    session.wait_for_replies();
}

// Copies each connection's name in list order, so a whole-list check is a single vector
// comparison.
std::vector<std::string> record_names(const Session& session)
{
    std::vector<std::string> names;
    for (const ConnectionRecord& record : session.connections()) {
        names.push_back(record.name);
    }
    return names;
}

// A new session has a page size of 100 and all counters at zero. Later tests count ids and
// generations up from these values.
TEST(Session, StartsEmpty)
{
    Session session = make_session();
    EXPECT_TRUE(session.connections().empty());
    EXPECT_EQ(session.active(), 0U);
    EXPECT_EQ(session.status(), SessionStatus::none());
    EXPECT_EQ(session.tab(), WorkspaceTab::Query);
    EXPECT_EQ(session.rows_page_size(), 100U);
    EXPECT_EQ(session.rows_offset(), 0U);
    EXPECT_EQ(session.result_generation(), 0U);
    EXPECT_EQ(session.rows_generation(), 0U);
    EXPECT_EQ(session.last_query_id(), 0U);
    EXPECT_FALSE(session.is_connected());
    EXPECT_FALSE(session.running().has_value());
    EXPECT_FALSE(session.query_result().has_value());
    EXPECT_FALSE(session.table_rows().has_value());
    EXPECT_FALSE(session.selected_table().has_value());
    EXPECT_TRUE(session.catalog().empty());
    EXPECT_TRUE(session.history().empty());
    EXPECT_EQ(session.outstanding_requests(), 0U);
}

// With no connection, run_query fails at once and uses up no query id. connect_active,
// select_table and set_tab then send no request and leave the same error status in place.
TEST(Session, WithoutConnectionNothingIsSent)
{
    Session session = make_session();
    session.run_query("SELECT 1");
    EXPECT_EQ(session.status(), SessionStatus::error("No live connection"));
    EXPECT_EQ(session.last_query_id(), 0U);
    EXPECT_FALSE(session.running().has_value());

    session.connect_active();
    session.select_table("main", "albums");
    session.set_tab(WorkspaceTab::Data);
    EXPECT_EQ(session.outstanding_requests(), 0U);
    EXPECT_EQ(session.status(), SessionStatus::error("No live connection"));
}

// The sample connects before add_local_connection returns, without a wait, and leaves the status
// at none. Its catalog has one schema, main.
TEST(Session, SampleConnectsQuietlyAndOthersNameTheirLabel)
{
    Session session = make_session();
    session.add_local_connection(sample_record());
    EXPECT_EQ(session.status(), SessionStatus::none());
    EXPECT_TRUE(session.is_connected());
    EXPECT_TRUE(session.connections()[0].connected);
    ASSERT_EQ(session.catalog().size(), 1U);
    EXPECT_EQ(session.catalog()[0].name, "main");
    // The view comes first in the catalog; the first table is selected.
    EXPECT_EQ(session.selected_table(), (TableKey {"main", "albums"}));
    ASSERT_NE(session.selected_table_info(), nullptr);
    EXPECT_EQ(session.selected_table_info()->row_count, std::optional<std::int64_t>(8));

    // Another connection: busy while it opens, then named in the success status.
    session.sync_connections({session.connections()[0], memory_record("Scratch pad")});
    // Connecting a second record first shows a busy status and clears the catalog. When the reply
    // arrives, the sample's connected flag is cleared, because the worker holds one connection at
    // a time.
    session.set_active(1);
    session.connect_active();
    EXPECT_EQ(session.status(), SessionStatus::busy("Connecting to Scratch pad\u2026"));
    EXPECT_FALSE(session.is_connected());
    EXPECT_TRUE(session.catalog().empty());
    session.wait_for_replies();
    EXPECT_EQ(session.status(), SessionStatus::success("Connected to Scratch pad"));
    EXPECT_TRUE(session.is_connected());
    EXPECT_FALSE(session.selected_table().has_value()) << "an empty database has no table to select";
    // The worker holds one connection at a time: the sample is no longer open.
    EXPECT_FALSE(session.connections()[0].connected);
    EXPECT_TRUE(session.connections()[1].connected);
}

// An empty file path fails the connect. The sample that was open before loses its connection too,
// which the SELECT below confirms.
TEST(Session, FailedConnectShowsTheMessageAndLeavesNothingOpen)
{
    Session session = make_session();
    session.add_local_connection(sample_record());
    ConnectionRecord broken = memory_record("No file");
    broken.file_path.clear();
    session.add_local_connection(broken);
    EXPECT_EQ(session.status(), SessionStatus::error("SQLite connection has no file path"));
    EXPECT_FALSE(session.is_connected());
    EXPECT_TRUE(session.catalog().empty());
    EXPECT_FALSE(session.connections()[0].connected);
    EXPECT_FALSE(session.connections()[1].connected);

    // The worker really has no connection any more.
    run_and_wait(session, "SELECT 1");
    EXPECT_EQ(session.status(), SessionStatus::error("No live connection"));
}

// Ids count per session from 1. The refused second run leaves last_query_id at 1, and the failing
// "SELEC 1" still takes id 2, so the next run gets 3. result_generation and history only advance
// on success, so they stay at 1 after the failure.
TEST(Session, QueryIdsCountFromOneAndRefusalsConsumeNone)
{
    Session session = make_session();
    session.add_local_connection(sample_record());

    session.run_query("SELECT COUNT(*) AS n FROM tracks");
    EXPECT_EQ(session.status(), SessionStatus::busy("Running\u2026"));
    const Uuid id = session.connections()[0].id;
    EXPECT_EQ(session.running(), (QueryKey {id, 1}));
    EXPECT_EQ(session.pending_sql(), "SELECT COUNT(*) AS n FROM tracks");

    // A second run while the first is in flight is refused; the first keeps running.
    session.run_query("SELECT 2");
    EXPECT_EQ(session.status(), SessionStatus::error("A query is already running"));
    EXPECT_EQ(session.running(), (QueryKey {id, 1}));
    EXPECT_EQ(session.last_query_id(), 1U);
    EXPECT_EQ(session.outstanding_requests(), 1U);

    session.wait_for_replies();
    EXPECT_FALSE(session.running().has_value());
    ASSERT_TRUE(session.query_result().has_value());
    EXPECT_EQ(session.query_result()->rows, (std::vector<Row> {{Cell::integer(15)}}));
    EXPECT_EQ(session.status().kind, SessionStatus::Kind::Success);
    EXPECT_EQ(session.status().text, result_summary(*session.query_result()));
    EXPECT_EQ(session.result_generation(), 1U);

    // A failed statement still used its id, shows the database's message, and adds no history.
    session.run_query("SELEC 1");
    EXPECT_EQ(session.running(), (QueryKey {id, 2}));
    session.wait_for_replies();
    EXPECT_EQ(session.status().kind, SessionStatus::Kind::Error);
    EXPECT_NE(session.status().text.find("syntax error"), std::string::npos) << session.status().text;
    EXPECT_EQ(session.result_generation(), 1U);
    EXPECT_EQ(session.history().size(), 1U);
    EXPECT_EQ(session.query_result()->rows, (std::vector<Row> {{Cell::integer(15)}}));

    session.run_query("SELECT 3");
    EXPECT_EQ(session.running(), (QueryKey {id, 3}));
    session.wait_for_replies();
}

// Starting from max - 1, the next run takes id max and succeeds. The run after that has no id
// left, so it fails with the exhaustion error and sends nothing.
TEST(Session, QueryIdentitySpaceCanRunOut)
{
    Session session = make_session();
    session.add_local_connection(sample_record());
    constexpr std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    SessionTestAccess::set_last_query_id(session, max - 1);

    run_and_wait(session, "SELECT 1");
    EXPECT_EQ(session.last_query_id(), max);
    EXPECT_EQ(session.result_generation(), 1U);

    session.run_query("SELECT 2");
    EXPECT_EQ(
        session.status(), SessionStatus::error("Query identity space exhausted; restart Database Client"));
    EXPECT_FALSE(session.running().has_value());
    EXPECT_EQ(session.outstanding_requests(), 0U);
}

// 21 successful queries get generations 1 to 21. History keeps 20 of them, so generation 1 is
// evicted and the front holds generation 2, "SELECT 2 AS n". Each entry carries its SQL, its
// connection id and a summary that starts with the row count.
TEST(Session, HistoryKeepsTheTwentyNewestResults)
{
    Session session = make_session();
    session.add_local_connection(sample_record());
    for (int i = 1; i <= 21; ++i) {
        run_and_wait(session, "SELECT " + std::to_string(i) + " AS n");
    }

    const auto& history = session.history();
    ASSERT_EQ(history.size(), 20U);
    EXPECT_EQ(history.front().generation, 2U);
    EXPECT_EQ(history.front().sql, "SELECT 2 AS n");
    EXPECT_EQ(history.back().generation, 21U);
    EXPECT_EQ(history.back().sql, "SELECT 21 AS n");
    EXPECT_EQ(history.back().connection_id, session.connections()[0].id);
    EXPECT_EQ(history.back().summary.rfind("1 rows \u00b7 ", 0), 0U) << history.back().summary;
    EXPECT_EQ(session.result_generation(), 21U);
    EXPECT_EQ(session.query_result()->rows, (std::vector<Row> {{Cell::integer(21)}}));
}

// cancel_query returns false until the worker has published the statement's handle, so the loop
// polls every millisecond for up to 30 seconds. A fired handle is removed, so a second cancel
// returns false.
TEST(Session, CancelledQueryLeavesThePreviousResult)
{
    Session session = make_session();
    session.add_local_connection(sample_record());
    EXPECT_FALSE(session.cancel_query()) << "nothing runs yet";

    run_and_wait(session, "SELECT 42 AS answer");
    session.run_query(long_statement);
    const QueryKey key = *session.running();

    // The worker publishes the statement's cancel handle when it starts executing it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool cancelled = false;
    while (!(cancelled = session.cancel_query()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_TRUE(cancelled);
    EXPECT_EQ(session.cancel_requested(), key);
    EXPECT_EQ(session.status(), SessionStatus::busy("Cancelling query\u2026"));
    EXPECT_FALSE(session.cancel_query()) << "the handle left the slot when it was fired";

    session.wait_for_replies();
    // A cancelled query ends with status none, no history entry and no new generation, so the
    // result of "SELECT 42" stays. Ids: 1 for SELECT 42, 2 for the cancelled statement, 3 for
    // SELECT 7.
    EXPECT_EQ(session.status(), SessionStatus::none());
    EXPECT_FALSE(session.running().has_value());
    EXPECT_FALSE(session.cancel_requested().has_value());
    EXPECT_EQ(session.query_result()->rows, (std::vector<Row> {{Cell::integer(42)}}));
    EXPECT_EQ(session.result_generation(), 1U);
    EXPECT_EQ(session.history().size(), 1U);

    // The next query gets the next id and runs normally.
    run_and_wait(session, "SELECT 7");
    EXPECT_EQ(session.last_query_id(), 3U);
    EXPECT_EQ(session.history().back().sql, "SELECT 7");
}

// Only the destruction is timed: the session is moved into an inner scope and destroyed there. The
// 300 ms sleep gives the worker time to start the statement that counts to a billion.
TEST(Session, ClosingDuringAStatementOfMinutesDoesNotWaitForIt)
{
    std::chrono::steady_clock::duration close_time {};
    {
        Session session = make_session();
        session.add_local_connection(sample_record());
        session.run_query("WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE "
                          "x < 1000000000) SELECT count(*) FROM c");
        ASSERT_TRUE(session.running());
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto closing = std::chrono::steady_clock::now();
        { Session closed = std::move(session); }
        close_time = std::chrono::steady_clock::now() - closing;
    }
    // A generous bound: the statement itself would run for minutes.
    EXPECT_LT(close_time, std::chrono::seconds(60));
}

// The reply for 'first' carries the same connection id, so it is still applied after the
// reconnect. The test expects each history entry to keep the SQL it ran with, not the pending SQL
// of the later statement.
TEST(Session, LateResultAfterReconnectKeepsItsOwnSql)
{
    Session session = make_session();
    session.add_local_connection(sample_record());

    // Reconnecting forgets the running query; its reply still arrives for the same connection and is
    // applied. A statement started right after the reconnect must not lend it its SQL.
    session.run_query("SELECT 'first' AS v");
    session.connect_active();
    EXPECT_FALSE(session.running().has_value());
    session.run_query("SELECT 'second' AS v");
    session.wait_for_replies();

    ASSERT_EQ(session.history().size(), 2U);
    EXPECT_EQ(session.history()[0].sql, "SELECT 'first' AS v");
    EXPECT_EQ(session.history()[1].sql, "SELECT 'second' AS v");
    EXPECT_EQ(session.query_result()->rows, (std::vector<Row> {{Cell::text("second")}}));
    EXPECT_TRUE(session.is_connected());
}

// Once Second is active, the reply to the query run on First carries First's id and is dropped. No
// result, history entry or generation reaches the session.
TEST(Session, RepliesForAnInactiveConnectionAreDropped)
{
    Session session = make_session();
    session.add_local_connection(sample_record("First"));
    session.run_query("SELECT 'from first' AS v");
    session.add_local_connection(sample_record("Second"));

    EXPECT_EQ(session.active(), 1U);
    EXPECT_TRUE(session.is_connected());
    EXPECT_FALSE(session.query_result().has_value());
    EXPECT_TRUE(session.history().empty());
    EXPECT_EQ(session.result_generation(), 0U);
    EXPECT_FALSE(session.running().has_value());
}

// Albums and artists are selected before any reply is applied. Only the artists page (7 rows)
// matches the selection, so the rows generation is 1.
TEST(Session, RowPagesApplyOnlyToTheTableAndPageThatAskedForThem)
{
    Session session = make_session();
    session.add_local_connection(sample_record());
    session.select_table("main", "albums");
    session.select_table("main", "artists");
    session.wait_for_replies();
    ASSERT_TRUE(session.table_rows().has_value());
    EXPECT_EQ(session.table_rows()->rows.size(), 7U) << "the albums page was dropped";
    EXPECT_EQ(session.table_rows()->columns.front(), "artist_id");
    EXPECT_EQ(session.rows_generation(), 1U);

    // A fabricated page of genres, offered with each field in turn not matching.
    QueryResult genres;
    genres.columns = {"genre_id", "name"};
    genres.rows = {{Cell::integer(1), Cell::text("Rock")}};
    genres.returned_rows = true;
    const Uuid active = session.connections()[0].id;
    session.select_table("main", "genres");
    session.wait_for_replies();
    ASSERT_EQ(session.rows_generation(), 2U);

    struct Case {
        const char* name;
        std::string schema;
        std::string table;
        Uuid connection_id;
        std::uint64_t offset;
        bool applied;
    };
    // Each case changes one field of the genres page at offset 0: connection, table, schema or
    // offset. Only the case where every field matches raises the generation, and its rows are then
    // on show.
    const std::vector<Case> cases = {
        {"other connection", "main", "genres", Uuid::generate_v4(), 0, false},
        {"other table", "main", "artists", active, 0, false},
        {"other schema", "temp", "genres", active, 0, false},
        {"other page", "main", "genres", active, 100, false},
        {"matching", "main", "genres", active, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::uint64_t before = session.rows_generation();
        session.apply_reply(worker_reply::Rows {genres, c.schema, c.table, c.connection_id, c.offset});
        EXPECT_EQ(session.rows_generation(), before + (c.applied ? 1 : 0));
    }
    EXPECT_EQ(session.table_rows(), genres);

    // A page that fails shows the database's message and keeps the rows shown.
    session.select_table("main", "no_such_table");
    session.wait_for_replies();
    EXPECT_EQ(session.status().kind, SessionStatus::Kind::Error);
    EXPECT_NE(session.status().text.find("no_such_table"), std::string::npos) << session.status().text;
    EXPECT_EQ(session.table_rows(), genres);
}

// After the CREATE, the catalog is refreshed, so big is listed with its row count of 250. The
// selection stays on albums.
TEST(Session, TableOfTwoHundredFiftyRowsShowsItsFirstPage)
{
    Session session = make_session();
    session.add_local_connection(sample_record());
    run_and_wait(session,
        "CREATE TABLE big AS WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 250) "
        "SELECT n FROM c");
    EXPECT_EQ(session.status().kind, SessionStatus::Kind::Success);
    // The refreshed catalog lists the new table; the selection does not move.
    EXPECT_NE(find_table(session.catalog(), "main", "big"), nullptr);
    EXPECT_EQ(session.selected_table(), (TableKey {"main", "albums"}));

    // Together, selecting big and switching to the Data tab leave two requests in flight. Once
    // both replies have arrived, the rows generation is 2 and the page shows rows 1 to 100 at
    // offset 0.
    session.select_table("main", "big");
    session.set_tab(WorkspaceTab::Data);
    EXPECT_EQ(session.outstanding_requests(), 2U);
    session.wait_for_replies();
    ASSERT_TRUE(session.table_rows().has_value());
    const auto& rows = session.table_rows()->rows;
    ASSERT_EQ(rows.size(), 100U);
    EXPECT_EQ(rows.front(), (Row {Cell::integer(1)}));
    EXPECT_EQ(rows.back(), (Row {Cell::integer(100)}));
    EXPECT_EQ(session.rows_offset(), 0U);
    EXPECT_EQ(session.rows_generation(), 2U);
    EXPECT_EQ(session.outstanding_requests(), 0U);
    ASSERT_NE(session.selected_table_info(), nullptr);
    EXPECT_EQ(session.selected_table_info()->row_count, std::optional<std::int64_t>(250));
}

// Connected replies are built by hand for the active record's id. Only the first schema is
// searched, and only for a table that is not a view. If the first schema is empty or holds only
// views, nothing is selected, even when a later schema has tables.
TEST(Session, ConnectSelectsTheFirstTableOfTheFirstSchema)
{
    auto table = [](std::string name, bool is_view) {
        TableInfo info;
        info.name = std::move(name);
        info.is_view = is_view;
        return info;
    };
    struct Case {
        const char* name;
        SchemaCatalog catalog;
        std::optional<TableKey> expected;
    };
    const std::vector<Case> cases = {
        {"empty catalog", {}, std::nullopt},
        {"views first", {{"public", {table("v", true), table("a", false), table("b", false)}}},
            TableKey {"public", "a"}},
        {"first schema only views", {{"one", {table("v", true)}}, {"two", {table("t", false)}}},
            std::nullopt},
        {"first schema empty", {{"one", {}}, {"two", {table("t", false)}}}, std::nullopt},
    };
    Session session = make_session();
    session.sync_connections({memory_record("Fabricated")});
    const Uuid id = session.connections()[0].id;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session.apply_reply(worker_reply::Connected {"Fabricated", c.catalog, id});
        EXPECT_EQ(session.selected_table(), c.expected);
        EXPECT_EQ(session.catalog(), c.catalog);
    }
    // A reply for a connection that is not active changes nothing.
    session.apply_reply(worker_reply::Connected {"Other", {{"x", {table("y", false)}}}, Uuid::generate_v4()});
    EXPECT_EQ(session.catalog().back().name, "two");
}

TEST(Session, DocumentSyncFollowsTheActiveConnectionById)
{
    Session session = make_session();
    ConnectionRecord sample = sample_record("Sample");
    ConnectionRecord other = memory_record("Other");
    session.sync_connections({sample, other});
    session.connect_active();
    session.wait_for_replies();
    run_and_wait(session, "SELECT 1 AS one");
    ASSERT_TRUE(session.query_result().has_value());

    // Reordered: the same connection stays active and open.
    session.sync_connections({other, sample});
    EXPECT_EQ(session.active(), 1U);
    EXPECT_TRUE(session.is_connected());
    EXPECT_TRUE(session.query_result().has_value());
    EXPECT_TRUE(session.connections()[1].connected) << "runtime state survives the document's copy";
    EXPECT_FALSE(session.connections()[0].connected);

    // Removed: the first remaining connection is active but not open, and results are gone.
    session.sync_connections({other});
    EXPECT_EQ(session.active(), 0U);
    EXPECT_EQ(record_names(session), std::vector<std::string> {"Other"});
    EXPECT_FALSE(session.is_connected());
    EXPECT_FALSE(session.query_result().has_value());
    EXPECT_FALSE(session.table_rows().has_value());
    EXPECT_TRUE(session.catalog().empty());
    EXPECT_FALSE(session.selected_table().has_value());
    EXPECT_EQ(session.outstanding_requests(), 0U);
}

// Passwords are held apart from the records and keyed by connection id, so no record in the list
// carries one.
TEST(Session, PasswordsStayInTheSessionAndFollowTheList)
{
    Session session = make_session();
    ConnectionRecord first = memory_record("First");
    ConnectionRecord second = memory_record("Second");
    // The list never carries a password: the store is its only holder.
    auto no_record_carries_one = [&] {
        return std::all_of(session.connections().begin(), session.connections().end(),
            [](const ConnectionRecord& record) { return record.password.empty(); });
    };

    session.set_password(first.id, "s3cret");
    session.sync_connections({first, second});
    EXPECT_TRUE(session.has_password(first.id));
    EXPECT_FALSE(session.has_password(second.id));
    EXPECT_TRUE(no_record_carries_one());

    // An empty text forgets the stored password.
    session.set_password(first.id, "");
    session.sync_connections({first, second});
    EXPECT_FALSE(session.has_password(first.id));

    // A connection that leaves the list takes its password with it.
    session.set_password(second.id, "hunter2");
    session.sync_connections({first});
    session.sync_connections({first, second});
    EXPECT_FALSE(session.has_password(second.id));

    // A locally added connection hands its password to the store.
    ConnectionRecord local = memory_record("Local");
    local.password = "local-pw";
    session.add_local_connection(local);
    EXPECT_EQ(session.connections().back().password, "");
    session.sync_connections(session.connections());
    EXPECT_TRUE(session.has_password(local.id));
    EXPECT_TRUE(no_record_carries_one());
}

// The record has its password cleared, so only the password set in the store can reach the server.
// The wrong password runs first, so the final status comes from the stored one.
TEST(Session, StoredPasswordReachesTheServer)
{
    DBC_SERVER_OR_SKIP(pg, testing::postgres_settings, "PostgreSQL");
    Session session = make_session();
    ConnectionRecord record = pg.record(EngineKind::PostgreSQL);
    record.name = "Test server";
    record.password.clear();
    session.sync_connections({record});

    struct Case {
        const char* name;
        std::string password;
        SessionStatus::Kind expected;
    };
    const std::vector<Case> cases = {
        {"wrong password", "not-the-password", SessionStatus::Kind::Error},
        {"stored password", pg.password, SessionStatus::Kind::Success},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        session.set_password(record.id, c.password);
        session.connect_active();
        session.wait_for_replies();
        EXPECT_EQ(session.status().kind, c.expected) << session.status().text;
        EXPECT_EQ(session.is_connected(), c.expected == SessionStatus::Kind::Success);
    }
    EXPECT_EQ(session.status(), SessionStatus::success("Connected to Test server"));
}

} // namespace
} // namespace db_client
