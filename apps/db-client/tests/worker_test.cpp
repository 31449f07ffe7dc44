// The database worker with real SQLite connections: request order, replies, catalog reloads, browsing
// and cancellation from another thread.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <new>
#include <stdexcept>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "temp_dir.h"
#include "session/worker.h"

namespace db_client {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;

// Counts to a billion: minutes of work, unless it is cancelled.
constexpr const char* LONG_STATEMENT = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE "
                                       "x < 1000000000) SELECT COUNT(*) FROM c";

// Each call draws a fresh id, so two sample records never share a connection id. Because is_sample
// is set, the opened connection holds the sample tables the tests query, such as tracks, genres
// and albums. A non-sample in-memory record opens empty.
ConnectionRecord sample_record()
{
    ConnectionRecord record;
    record.id = Uuid::generate_v4();
    record.name = "Sample · chinook";
    record.engine = EngineKind::SQLite;
    record.database = "main";
    record.file_path = ":memory:";
    record.is_sample = true;
    return record;
}

// Leaves the database field at its default. An empty path is itself a case the open must reject.
ConnectionRecord file_record(std::string path, std::string name = "Local file")
{
    ConnectionRecord record;
    record.id = Uuid::generate_v4();
    record.name = std::move(name);
    record.engine = EngineKind::SQLite;
    record.file_path = std::move(path);
    return record;
}

// Each test gets its own freshly spawned worker, so pending counts and the live connection never
// carry over from one test to the next.
class WorkerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The handle is emplaced into an optional only after the spawn succeeded. A failed spawn
        // stops the test in SetUp, before any helper dereferences the handle.
        Result<WorkerHandle> spawned = WorkerHandle::spawn();
        ASSERT_TRUE(spawned) << spawned.error();
        m_worker.emplace(std::move(*spawned));
    }

    WorkerHandle& worker() { return *m_worker; }

    // Sends one request and waits for its reply.
    WorkerReply request(WorkerRequest request)
    {
        worker().send(std::move(request));
        // wait_all returns the replies to every request still pending. The helper therefore
        // assumes nothing else is outstanding and expects exactly one reply.
        std::vector<WorkerReply> replies = worker().wait_all();
        if (replies.size() != 1) {
            ADD_FAILURE() << "expected one reply, got " << replies.size();
            // On a wrong reply count, a failed QueryFinished comes back. Callers that expect
            // another alternative then fail their own checks instead of reading an empty vector.
            return worker_reply::QueryFinished {fail("no reply"), std::nullopt, {}, 0};
        }
        return std::move(replies.front());
    }

    // Opens a connection that must succeed and remembers its id.
    worker_reply::Connected open(ConnectionRecord record)
    {
        // The id is stored before the open is attempted, so later runs target this record even
        // when the open fails. That is what lets tests probe "No live connection" after a failed
        // open.
        m_connection_id = record.id;
        WorkerReply reply = request(worker_request::Open {std::move(record)});
        if (auto* connected = std::get_if<worker_reply::Connected>(&reply)) {
            return std::move(*connected);
        }
        ADD_FAILURE() << "open failed: "
                      << (std::holds_alternative<worker_reply::ConnectFailed>(reply)
                                 ? std::get<worker_reply::ConnectFailed>(reply).message
                                 : "unexpected reply");
        // A default Connected comes back so that the test can go on and report its other checks.
        return {};
    }

    worker_reply::QueryFinished run(std::string sql, std::uint64_t query_id)
    {
        // Runs always go to the most recently opened id. The query id comes back in the reply so
        // that tests can match replies to statements.
        WorkerReply reply = request(worker_request::Run {std::move(sql), m_connection_id, query_id});
        EXPECT_TRUE(std::holds_alternative<worker_reply::QueryFinished>(reply));
        if (auto* finished = std::get_if<worker_reply::QueryFinished>(&reply)) {
            return std::move(*finished);
        }
        return {fail("unexpected reply"), std::nullopt, {}, 0};
    }

    QueryResult run_ok(std::string sql, std::uint64_t query_id)
    {
        worker_reply::QueryFinished finished = run(sql, query_id);
        EXPECT_TRUE(finished.outcome) << sql << ": " << finished.outcome.error();
        // A failed statement yields an empty result, so comparisons on its rows fail visibly
        // instead of dereferencing an error.
        return finished.outcome ? std::move(*finished.outcome) : QueryResult {};
    }

    // Polls until one reply arrives or the deadline passes.
    std::optional<WorkerReply> poll_one(std::chrono::steady_clock::duration timeout)
    {
        // poll never blocks, so this loop sleeps 1 ms between polls until the deadline. Only one
        // request is outstanding, so at most one reply is expected from a single poll.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            std::vector<WorkerReply> replies = worker().poll();
            if (!replies.empty()) {
                EXPECT_EQ(replies.size(), 1U);
                return std::move(replies.front());
            }
            std::this_thread::sleep_for(1ms);
        }
        return std::nullopt;
    }

    std::optional<WorkerHandle> m_worker;
    // Stays at its default until open() assigns it.
    Uuid m_connection_id;
};

std::vector<std::string> thread_names()
{
    std::vector<std::string> names;
    // On Linux, each entry under /proc/self/task is one thread of this process, and its comm file
    // holds that thread's name.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        names.push_back(name);
    }
    return names;
}

TEST_F(WorkerTest, RunsOnAThreadNamedDbWorker)
{
    // The worker names itself as it starts; a request round trip proves it has started.
    request(worker_request::Run {"SELECT 1", Uuid::generate_v4(), 1});
    const std::vector<std::string> names = thread_names();
    EXPECT_NE(std::find(names.begin(), names.end(), "db-worker"), names.end());
}

TEST_F(WorkerTest, RequestsWithoutAConnectionAnswerNoLiveConnection)
{
    const Uuid id = Uuid::generate_v4();
    // Even a failed request echoes its connection id and query id, so the caller can tell which
    // statement the error belongs to.
    WorkerReply reply = request(worker_request::Run {"SELECT 1", id, 42});
    ASSERT_TRUE(std::holds_alternative<worker_reply::QueryFinished>(reply));
    const auto& finished = std::get<worker_reply::QueryFinished>(reply);
    ASSERT_FALSE(finished.outcome);
    EXPECT_EQ(finished.outcome.error(), "No live connection");
    EXPECT_FALSE(finished.catalog);
    EXPECT_EQ(finished.connection_id, id);
    EXPECT_EQ(finished.query_id, 42U);

    // The Browse fields are schema, table, connection id, page size 100 and offset 200. The failed
    // reply still echoes the schema, table and offset.
    reply = request(worker_request::Browse {"main", "tracks", id, 100, 200});
    ASSERT_TRUE(std::holds_alternative<worker_reply::Rows>(reply));
    const auto& rows = std::get<worker_reply::Rows>(reply);
    ASSERT_FALSE(rows.outcome);
    EXPECT_EQ(rows.outcome.error(), "No live connection");
    EXPECT_EQ(rows.schema, "main");
    EXPECT_EQ(rows.table, "tracks");
    EXPECT_EQ(rows.connection_id, id);
    EXPECT_EQ(rows.offset, 200U);
}

TEST_F(WorkerTest, OpenRepliesWithLabelCatalogAndId)
{
    ConnectionRecord record = sample_record();
    const Uuid id = record.id;
    const worker_reply::Connected connected = open(std::move(record));
    EXPECT_EQ(connected.label, "Sample · chinook");
    EXPECT_EQ(connected.connection_id, id);
    ASSERT_EQ(connected.catalog.size(), 1U);
    EXPECT_EQ(connected.catalog[0].name, "main");
    // The sample catalog has one schema, main, holding seven tables.
    EXPECT_EQ(connected.catalog[0].tables.size(), 7U);
}

TEST_F(WorkerTest, FailedOpenLeavesNoConnection)
{
    open(sample_record());
    EXPECT_TRUE(run("SELECT 1", 1).outcome);

    struct Case {
        const char* name;
        ConnectionRecord record;
        std::string message;
    };
    TempDir dir;
    const Case cases[] = {
        {"empty file path", file_record("", "Broken"), "SQLite connection has no file path"},
        {"unopenable file", file_record(dir.file("missing/folder/x.db"), "Broken"),
            "unable to open database file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sample is reopened before each broken open so that a live connection exists. The
        // later "No live connection" then shows the failed open dropped the previous connection
        // instead of keeping it.
        open(sample_record());
        WorkerReply reply = request(worker_request::Open {c.record});
        ASSERT_TRUE(std::holds_alternative<worker_reply::ConnectFailed>(reply));
        const auto& failed = std::get<worker_reply::ConnectFailed>(reply);
        EXPECT_EQ(failed.label, "Broken");
        EXPECT_EQ(failed.message, c.message);
        EXPECT_EQ(failed.connection_id, c.record.id);

        const worker_reply::QueryFinished after = run("SELECT 1", 2);
        ASSERT_FALSE(after.outcome);
        EXPECT_EQ(after.outcome.error(), "No live connection");
    }
}

TEST_F(WorkerTest, OpenReplacesTheLiveConnection)
{
    TempDir dir;
    open(sample_record());
    // The second database file is new and empty, so its catalog is main with no tables. The
    // sample's tracks table is gone, which shows the sample connection was replaced.
    const worker_reply::Connected connected = open(file_record(dir.file("second.db")));
    EXPECT_EQ(connected.catalog, (SchemaCatalog {SchemaInfo {"main", {}}}));
    const worker_reply::QueryFinished finished = run("SELECT COUNT(*) FROM tracks", 1);
    ASSERT_FALSE(finished.outcome);
    EXPECT_EQ(finished.outcome.error(), "no such table: tracks");
}

TEST_F(WorkerTest, StatementsWithoutResultSetCarryARefreshedCatalog)
{
    open(sample_record());
    struct Case {
        const char* sql;
        bool succeeds;
        bool has_catalog;
    };
    // Only statements that succeed and return no result set carry a catalog. A SELECT, even a
    // successful one, carries none, and neither does any failure.
    const Case cases[] = {
        {"CREATE TABLE playlists (playlist_id INTEGER PRIMARY KEY, name TEXT)", true, true},
        {"INSERT INTO playlists (name) VALUES ('Morning'), ('Late night')", true, true},
        {"UPDATE tracks SET unit_price = 1.09 WHERE genre_id = 2", true, true},
        {"SELECT * FROM playlists", true, false},
        {"SELECT * FROM no_such_table", false, false},
        {"INSERT INTO no_such_table VALUES (1)", false, false},
    };
    std::uint64_t query_id = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const worker_reply::QueryFinished finished = run(c.sql, ++query_id);
        EXPECT_EQ(finished.query_id, query_id);
        EXPECT_EQ(finished.connection_id, m_connection_id);
        EXPECT_EQ(finished.outcome.has_value(), c.succeeds);
        EXPECT_EQ(finished.catalog.has_value(), c.has_catalog);
        if (finished.catalog) {
            const TableInfo* playlists = find_table(*finished.catalog, "main", "playlists");
            ASSERT_NE(playlists, nullptr);
            // Query 1 is the CREATE, which leaves the table empty. The INSERT adds two rows, and
            // the later statements do not change that count.
            EXPECT_EQ(playlists->row_count, query_id == 1 ? 0 : 2);
        }
    }
    // The expected 3 rests on the sample data: three tracks of genre 2 are the ones now priced
    // 1.09.
    EXPECT_EQ(run_ok("SELECT COUNT(*) FROM tracks WHERE unit_price = 1.09", 99).rows,
        (std::vector<Row> {{Cell::integer(3)}}));
}

TEST_F(WorkerTest, BrowseReadsOnePageOfATable)
{
    open(sample_record());
    // Requests a page of 5 rows starting at offset 10. The first column's values 11 to 15 show
    // that rows 11 through 15 come back.
    WorkerReply reply = request(worker_request::Browse {"main", "tracks", m_connection_id, 5, 10});
    ASSERT_TRUE(std::holds_alternative<worker_reply::Rows>(reply));
    const auto& rows = std::get<worker_reply::Rows>(reply);
    ASSERT_TRUE(rows.outcome) << rows.outcome.error();
    EXPECT_EQ(rows.offset, 10U);
    EXPECT_EQ(rows.table, "tracks");
    ASSERT_EQ(rows.outcome->rows.size(), 5U);
    EXPECT_EQ(rows.outcome->rows[0][0], Cell::integer(11));
    EXPECT_EQ(rows.outcome->rows[4][0], Cell::integer(15));
    EXPECT_EQ(rows.outcome->columns.size(), 8U);

    reply = request(worker_request::Browse {"main", "no_such_table", m_connection_id, 100, 0});
    ASSERT_TRUE(std::holds_alternative<worker_reply::Rows>(reply));
    ASSERT_FALSE(std::get<worker_reply::Rows>(reply).outcome);
    // The error names the table qualified by its schema.
    EXPECT_EQ(std::get<worker_reply::Rows>(reply).outcome.error(), "no such table: main.no_such_table");
}

TEST_F(WorkerTest, BrowseQuotesTableNames)
{
    open(file_record(":memory:"));
    // In SQL text, the quotes inside the identifier are doubled. The Browse request below carries
    // the raw name instead, so rows come back only if the worker quotes it as one identifier.
    run_ok("CREATE TABLE \"say \"\"hi\"\"; DROP TABLE x\" (word TEXT)", 1);
    run_ok("INSERT INTO \"say \"\"hi\"\"; DROP TABLE x\" VALUES ('hello')", 2);
    WorkerReply reply
        = request(worker_request::Browse {"main", "say \"hi\"; DROP TABLE x", m_connection_id, 100, 0});
    ASSERT_TRUE(std::holds_alternative<worker_reply::Rows>(reply));
    const auto& rows = std::get<worker_reply::Rows>(reply);
    ASSERT_TRUE(rows.outcome) << rows.outcome.error();
    EXPECT_EQ(rows.outcome->rows, (std::vector<Row> {{Cell::text("hello")}}));
}

TEST_F(WorkerTest, BrowseKeepsAtMostAThousandRows)
{
    open(file_record(":memory:"));
    run_ok("CREATE TABLE numbers (n INTEGER)", 1);
    // Inserts 1001 rows, one more than the cap.
    run_ok(
        "INSERT INTO numbers WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 1001) "
        "SELECT x FROM c",
        2);
    // The page size of 5000 exceeds the cap, so 1000 rows come back and truncated is set.
    WorkerReply reply = request(worker_request::Browse {"main", "numbers", m_connection_id, 5000, 0});
    ASSERT_TRUE(std::holds_alternative<worker_reply::Rows>(reply));
    const auto& rows = std::get<worker_reply::Rows>(reply);
    ASSERT_TRUE(rows.outcome) << rows.outcome.error();
    EXPECT_EQ(rows.outcome->rows.size(), 1000U);
    EXPECT_TRUE(rows.outcome->truncated);
}

TEST_F(WorkerTest, RepliesArriveInRequestOrderAndSettlePending)
{
    const ConnectionRecord record = sample_record();
    const Uuid id = record.id;
    // None of these sends waits for a reply. pending counts every request sent and not yet
    // answered, the Open included.
    worker().send(worker_request::Open {record});
    worker().send(worker_request::Run {"SELECT 1", id, 1});
    worker().send(worker_request::Run {"SELECT * FROM missing", id, 2});
    worker().send(worker_request::Browse {"main", "genres", id, 10, 0});
    worker().send(worker_request::Run {"SELECT 3", id, 3});
    EXPECT_EQ(worker().pending(), 5U);

    // The replies come back in send order, one per request. The failing Run still answers in its
    // place, and genres yields its 6 rows.
    std::vector<WorkerReply> replies = worker().wait_all();
    EXPECT_EQ(worker().pending(), 0U);
    ASSERT_EQ(replies.size(), 5U);
    EXPECT_TRUE(std::holds_alternative<worker_reply::Connected>(replies[0]));
    ASSERT_TRUE(std::holds_alternative<worker_reply::QueryFinished>(replies[1]));
    EXPECT_EQ(std::get<worker_reply::QueryFinished>(replies[1]).query_id, 1U);
    ASSERT_TRUE(std::holds_alternative<worker_reply::QueryFinished>(replies[2]));
    EXPECT_EQ(std::get<worker_reply::QueryFinished>(replies[2]).query_id, 2U);
    ASSERT_TRUE(std::holds_alternative<worker_reply::Rows>(replies[3]));
    EXPECT_EQ(std::get<worker_reply::Rows>(replies[3]).outcome->rows.size(), 6U);
    ASSERT_TRUE(std::holds_alternative<worker_reply::QueryFinished>(replies[4]));
    EXPECT_EQ(std::get<worker_reply::QueryFinished>(replies[4]).query_id, 3U);

    EXPECT_TRUE(worker().poll().empty());
    EXPECT_EQ(worker().pending(), 0U);
}

TEST_F(WorkerTest, PollNeverBlocksAndCountsDown)
{
    // Before anything is sent, poll returns at once with nothing.
    EXPECT_TRUE(worker().poll().empty());
    worker().send(worker_request::Run {"SELECT 1", Uuid::generate_v4(), 1});
    EXPECT_EQ(worker().pending(), 1U);
    std::optional<WorkerReply> reply = poll_one(10s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(worker().pending(), 0U);
    EXPECT_TRUE(worker().poll().empty());
    EXPECT_EQ(worker().pending(), 0U);
}

TEST_F(WorkerTest, EndedWorkerEndsTheWaitAndDropsLaterRequests)
{
    worker().send(worker_request::Run {"SELECT 1", Uuid::generate_v4(), 1});
    // Shutdown produces no reply. It still counts as pending, yet wait_all returns once the worker
    // has ended, and the count drops to 0.
    worker().send(worker_request::Shutdown {});
    EXPECT_EQ(worker().pending(), 2U);
    const std::vector<WorkerReply> replies = worker().wait_all();
    EXPECT_EQ(replies.size(), 1U);
    EXPECT_EQ(worker().pending(), 0U);

    // After the worker has ended, a send is dropped without counting as pending, and no cancel can
    // find its target.
    worker().send(worker_request::Run {"SELECT 2", Uuid::generate_v4(), 2});
    EXPECT_EQ(worker().pending(), 0U);
    EXPECT_TRUE(worker().wait_all().empty());
    EXPECT_FALSE(worker().cancel(Uuid::generate_v4(), 2));
}

TEST_F(WorkerTest, CancelFiresOnlyForTheRunningStatement)
{
    open(sample_record());
    const Uuid other_connection = Uuid::generate_v4();
    // cancel returns true only when the pair of connection id and query id names a statement that
    // is queued or running.
    EXPECT_FALSE(worker().cancel(m_connection_id, 1)) << "nothing runs yet";

    // A statement of a fraction of a second, while cancellations with the wrong identity keep arriving.
    worker().send(worker_request::Run {
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 300000) "
        "SELECT COUNT(*) FROM c",
        m_connection_id, 1});
    std::optional<WorkerReply> reply;
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    // The loop keeps sending cancellations with the wrong query id or the wrong connection every
    // millisecond until the reply arrives. The full count of 300000 shows none of them reached the
    // statement.
    while (!reply && std::chrono::steady_clock::now() < deadline) {
        EXPECT_FALSE(worker().cancel(m_connection_id, 2));
        EXPECT_FALSE(worker().cancel(other_connection, 1));
        std::vector<WorkerReply> replies = worker().poll();
        if (!replies.empty()) {
            reply = std::move(replies.front());
        }
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_TRUE(reply);
    const auto& finished = std::get<worker_reply::QueryFinished>(*reply);
    ASSERT_TRUE(finished.outcome) << finished.outcome.error();
    EXPECT_EQ(finished.outcome->rows, (std::vector<Row> {{Cell::integer(300000)}}));

    EXPECT_FALSE(worker().cancel(m_connection_id, 1)) << "the statement has finished";
}

TEST_F(WorkerTest, CancellationStopsALongStatement)
{
    open(sample_record());
    const auto started = std::chrono::steady_clock::now();
    worker().send(worker_request::Run {LONG_STATEMENT, m_connection_id, 7});
    std::this_thread::sleep_for(200ms);

    // The worker may not have picked the statement up yet on a busy machine.
    bool fired = false;
    // Retries for up to 30 s from the send. cancel returns false until it finds the statement.
    while (!fired && std::chrono::steady_clock::now() - started < 30s) {
        fired = worker().cancel(m_connection_id, 7);
        if (!fired) {
            std::this_thread::sleep_for(1ms);
        }
    }
    ASSERT_TRUE(fired);
    // A cancel that fired clears its slot, so a second cancel for the same statement reports
    // false.
    EXPECT_FALSE(worker().cancel(m_connection_id, 7)) << "a fired handle leaves the slot";

    std::optional<WorkerReply> reply = poll_one(60s);
    ASSERT_TRUE(reply) << "the statement did not stop";
    const auto& finished = std::get<worker_reply::QueryFinished>(*reply);
    EXPECT_EQ(finished.query_id, 7U);
    ASSERT_FALSE(finished.outcome);
    // The reply carries SQLite's interrupt message and, being a failure, no catalog.
    EXPECT_EQ(finished.outcome.error(), "interrupted");
    EXPECT_FALSE(finished.catalog);

    // The connection is still usable and the cancellation does not linger.
    EXPECT_EQ(run_ok("SELECT COUNT(*) FROM genres", 8).rows, (std::vector<Row> {{Cell::integer(6)}}));
}

TEST_F(WorkerTest, AStatementCancelledWhileItWaitsInTheQueueNeverStarts)
{
    open(file_record(":memory:"));
    run_ok("CREATE TABLE events (n INTEGER)", 1);
    // Query 2 occupies the worker, so query 3 is still queued when it is cancelled.
    worker().send(worker_request::Run {LONG_STATEMENT, m_connection_id, 2});
    worker().send(worker_request::Run {"INSERT INTO events VALUES (1)", m_connection_id, 3});
    EXPECT_TRUE(worker().cancel(m_connection_id, 3)) << "the insert waits behind the long statement";
    EXPECT_FALSE(worker().cancel(m_connection_id, 3)) << "its cancellation is kept once";
    EXPECT_FALSE(worker().cancel(m_connection_id, 4)) << "a statement that was never sent";

    // The long statement is cancelled too, whether it has started yet or not.
    ASSERT_TRUE(worker().cancel(m_connection_id, 2));
    // Two replies arrive, in send order. Only the second, the insert's, is checked.
    const std::vector<WorkerReply> replies = worker().wait_all();
    ASSERT_EQ(replies.size(), 2U);
    const auto& inserted = std::get<worker_reply::QueryFinished>(replies[1]);
    EXPECT_EQ(inserted.query_id, 3U);
    ASSERT_FALSE(inserted.outcome);
    EXPECT_EQ(inserted.outcome.error(), "The statement was cancelled before it started");
    EXPECT_FALSE(inserted.catalog);
    EXPECT_FALSE(worker().cancel(m_connection_id, 3)) << "an answered statement cannot be cancelled";

    // The table is still empty, which shows the cancelled insert never ran.
    EXPECT_EQ(run_ok("SELECT COUNT(*) FROM events", 5).rows, (std::vector<Row> {{Cell::integer(0)}}));
}

TEST_F(WorkerTest, CancellationRacingTheEndOfAStatementNeverHitsLaterWork)
{
    open(file_record(":memory:"));
    run_ok("CREATE TABLE events (n INTEGER)", 1);
    // 5000 rows make the update take a measurable time.
    run_ok(
        "INSERT INTO events WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 5000) "
        "SELECT x FROM c",
        2);
    const std::string update = "UPDATE events SET n = n + 1";

    // How long the update itself runs, so that cancellations can be spread over the whole life of the
    // statement, its end included. The test thread sleeps rather than spins while it waits, so that the
    // worker gets a core even on a busy machine.
    double statement_ms = 0;
    for (std::uint64_t i = 0; i < 3; ++i) {
        // Uses query ids 3, 4 and 5 and keeps the slowest of the three runs as the time to spread
        // cancellations over.
        statement_ms = std::max(statement_ms, run_ok(update, 3 + i).elapsed_ms);
    }
    const std::chrono::duration<double, std::milli> statement_time(statement_ms);

    // A fixed seed makes the sequence of delays repeat from run to run.
    std::mt19937 random(20240611);
    // Delays range from 0 to twice the statement's time. Cancels therefore land while the update
    // waits, while it runs, and after it has ended.
    std::uniform_real_distribution<double> delay(0.0, 2.0);
    int fired_count = 0;
    std::uint64_t query_id = 10;
    // Ids start at 11. Each round pairs an update, the target, with a follower read, the follower,
    // that comes right after it.
    for (int i = 0; i < 300; ++i) {
        const std::uint64_t target = ++query_id;
        const std::uint64_t follower = ++query_id;
        worker().send(worker_request::Run {update, m_connection_id, target});
        worker().send(worker_request::Run {"SELECT COUNT(*) FROM events", m_connection_id, follower});
        std::this_thread::sleep_for(statement_time * delay(random));
        const bool fired = worker().cancel(m_connection_id, target);
        fired_count += fired ? 1 : 0;

        std::vector<WorkerReply> replies = worker().wait_all();
        ASSERT_EQ(replies.size(), 2U);
        const auto& first = std::get<worker_reply::QueryFinished>(replies[0]);
        const auto& second = std::get<worker_reply::QueryFinished>(replies[1]);
        // If the target succeeded, a cancel arriving during its catalog reload must not have
        // stripped its catalog. If it failed, the cancel must have fired, and the error must be
        // one of the two cancellation messages.
        if (first.outcome) {
            EXPECT_TRUE(first.catalog) << "the catalog reload of iteration " << i << " was interrupted";
        } else {
            EXPECT_TRUE(fired);
            EXPECT_TRUE(first.outcome.error() == "interrupted"
                || first.outcome.error() == "The statement was cancelled before it started")
                << first.outcome.error();
        }
        // The follower must always succeed, so a cancel aimed at the target never reaches the
        // statement after it.
        ASSERT_TRUE(second.outcome) << "iteration " << i << " (cancellation fired: " << fired
                                    << "): " << second.outcome.error();
    }
    // Cancellations that land before the statement ends must have happened, or nothing was tested.
    EXPECT_GT(fired_count, 0);
}

TEST(WorkerLifetime, DroppingTheHandleCancelsTheRunningStatementAndDropsQueuedWork)
{
    TempDir dir;
    const std::string path = dir.file("drop.db");
    std::chrono::steady_clock::duration drop_time {};
    {
        Result<WorkerHandle> spawned = WorkerHandle::spawn();
        ASSERT_TRUE(spawned) << spawned.error();
        WorkerHandle worker = std::move(*spawned);
        const ConnectionRecord record = file_record(path);
        worker.send(worker_request::Open {record});
        worker.send(worker_request::Run {"CREATE TABLE numbers (n INTEGER)", record.id, 1});
        // Waits for the open and the CREATE so that the table exists on disk before the long
        // insert starts.
        const std::vector<WorkerReply> ready = worker.wait_all();
        ASSERT_EQ(ready.size(), 2U);
        ASSERT_TRUE(std::get<worker_reply::QueryFinished>(ready[1]).outcome);

        // An insert that would run for minutes, and a request queued behind it.
        worker.send(worker_request::Run {std::string("INSERT INTO numbers ") + LONG_STATEMENT, record.id, 2});
        worker.send(worker_request::Run {"INSERT INTO numbers VALUES (1)", record.id, 3});
        // 300 ms gives the insert time to start running before the handle is dropped.
        std::this_thread::sleep_for(300ms);
        const auto dropping = std::chrono::steady_clock::now();
        { WorkerHandle dropped = std::move(worker); }
        drop_time = std::chrono::steady_clock::now() - dropping;
    }
    std::printf("dropping the worker took %.1f ms\n",
        std::chrono::duration<double, std::milli>(drop_time).count());
    EXPECT_LT(drop_time, 60s) << "dropping the handle waited for the statement";

    // The cancelled insert left nothing behind, and the queued one never ran.
    Result<std::unique_ptr<LiveConnection>> reopened = open_connection(file_record(path));
    ASSERT_TRUE(reopened) << reopened.error();
    Result<QueryResult> count = (*reopened)->run_statement("SELECT COUNT(*) FROM numbers");
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(count->rows, (std::vector<Row> {{Cell::integer(0)}}));
}

TEST(WorkerLifetime, FinishedWorkSurvivesDroppingTheHandle)
{
    TempDir dir;
    const std::string path = dir.file("kept.db");
    {
        Result<WorkerHandle> spawned = WorkerHandle::spawn();
        ASSERT_TRUE(spawned) << spawned.error();
        WorkerHandle worker = std::move(*spawned);
        const ConnectionRecord record = file_record(path);
        worker.send(worker_request::Open {record});
        worker.send(worker_request::Run {"CREATE TABLE numbers (n INTEGER)", record.id, 1});
        worker.send(worker_request::Run {"INSERT INTO numbers VALUES (1), (2), (3)", record.id, 2});
        // All three replies arrive before the handle goes out of scope, so every statement has
        // finished before the drop.
        ASSERT_EQ(worker.wait_all().size(), 3U);
    }
    Result<std::unique_ptr<LiveConnection>> reopened = open_connection(file_record(path));
    ASSERT_TRUE(reopened) << reopened.error();
    Result<QueryResult> count = (*reopened)->run_statement("SELECT COUNT(*) FROM numbers");
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(count->rows, (std::vector<Row> {{Cell::integer(3)}}));
}

// A connection whose statement ignores cancellation until the test lets it go, as a server that no
// longer answers would. It reports its own end through the shared gate.
struct StuckGate {
    // Every field is read and written under this mutex, and each change is announced on the
    // condition variable.
    std::mutex mutex;
    std::condition_variable changed;
    // running is set when the statement starts, released is set by the test to let it return, and
    // connection_closed is set by the connection's destructor.
    bool running = false;
    bool released = false;
    bool connection_closed = false;
};

class IgnoredCancel final : public CancelHandle {
public:
    // Does nothing, so a cancellation never stops the statement.
    void fire() override { }
};

class StuckConnection final : public LiveConnection {
public:
    explicit StuckConnection(std::shared_ptr<StuckGate> gate)
        : m_gate(std::move(gate))
    { }
    ~StuckConnection() override
    {
        {
            std::lock_guard lock(m_gate->mutex);
            // This flag is how the test sees the worker thread close its connection after the
            // handle is gone.
            m_gate->connection_closed = true;
        }
        m_gate->changed.notify_all();
    }

    EngineKind engine() const override { return EngineKind::SQLite; }
    // Always returns an empty catalog, so opening succeeds.
    Result<SchemaCatalog> load_catalog() override { return SchemaCatalog {}; }
    Result<QueryResult> run_statement(std::string_view) override
    {
        std::unique_lock lock(m_gate->mutex);
        // Marks the statement as running before blocking, so the test knows the worker is stuck
        // before it drops the handle. The wait ends only on release, whatever cancel does.
        m_gate->running = true;
        m_gate->changed.notify_all();
        m_gate->changed.wait(lock, [&] { return m_gate->released; });
        return QueryResult {};
    }
    std::shared_ptr<CancelHandle> cancel_handle() override { return std::make_shared<IgnoredCancel>(); }

private:
    std::shared_ptr<StuckGate> m_gate;
};

TEST(WorkerLifetime, AWorkerThatIgnoresTheCancellationIsLeftBehindSafely)
{
    auto gate = std::make_shared<StuckGate>();
    // The opener and every connection it makes share the gate with the test, so the gate lives as
    // long as whichever of them ends last.
    const EngineOpener opener = [gate](const ConnectionRecord&) -> Result<std::unique_ptr<LiveConnection>> {
        return std::make_unique<StuckConnection>(gate);
    };
    std::chrono::steady_clock::duration drop_time {};
    {
        Result<WorkerHandle> spawned = WorkerHandle::spawn(opener);
        ASSERT_TRUE(spawned) << spawned.error();
        WorkerHandle worker = std::move(*spawned);
        const ConnectionRecord record = file_record(":memory:");
        worker.send(worker_request::Open {record});
        ASSERT_EQ(worker.wait_all().size(), 1U);
        worker.send(worker_request::Run {"SELECT stuck", record.id, 1});
        {
            std::unique_lock lock(gate->mutex);
            // Waits until the statement is under way, so the drop meets a busy worker.
            ASSERT_TRUE(gate->changed.wait_for(lock, 60s, [&] { return gate->running; }));
        }
        const auto dropping = std::chrono::steady_clock::now();
        { WorkerHandle dropped = std::move(worker); }
        drop_time = std::chrono::steady_clock::now() - dropping;
    }
    // The drop may wait up to worker_shutdown_wait for the worker and then must return. The extra
    // 30 s is a margin for slow machines.
    EXPECT_LT(drop_time, worker_shutdown_wait + 30s);
    {
        std::lock_guard lock(gate->mutex);
        // The worker thread is still blocked in the statement, so its connection is still open.
        EXPECT_FALSE(gate->connection_closed) << "the statement is still running";
    }

    // The detached worker still owns its connection and channels: once the statement ends, it closes
    // the connection and ends without touching the handle that is gone.
    std::unique_lock lock(gate->mutex);
    // Releasing the statement lets the detached worker finish and destroy its connection. That
    // destruction sets the flag the final wait looks for.
    gate->released = true;
    gate->changed.notify_all();
    EXPECT_TRUE(gate->changed.wait_for(lock, 60s, [&] { return gate->connection_closed; }));
}

TEST(WorkerLifetime, MovedHandleKeepsTheWorker)
{
    Result<WorkerHandle> spawned = WorkerHandle::spawn();
    ASSERT_TRUE(spawned) << spawned.error();
    WorkerHandle first = std::move(*spawned);
    first.send(worker_request::Open {sample_record()});
    WorkerHandle second = std::move(first);
    // The pending count moves with the handle, and so does the reply to the Open sent through the
    // first handle.
    EXPECT_EQ(second.pending(), 1U);
    std::vector<WorkerReply> replies = second.wait_all();
    ASSERT_EQ(replies.size(), 1U);
    EXPECT_TRUE(std::holds_alternative<worker_reply::Connected>(replies[0]));

    Result<WorkerHandle> another = WorkerHandle::spawn();
    ASSERT_TRUE(another) << another.error();
    second = std::move(*another); // shuts the first worker down and takes over the new one
    EXPECT_EQ(second.pending(), 0U);
    second.send(worker_request::Run {"SELECT 1", Uuid::generate_v4(), 1});
    replies = second.wait_all();
    ASSERT_EQ(replies.size(), 1U);
    // The new worker has no connection, so its first Run answers "No live connection".
    EXPECT_EQ(std::get<worker_reply::QueryFinished>(replies[0]).outcome.error(), "No live connection");
}

// Faults the worker must survive, thrown by an engine or by the opener.
enum class Fault { OutOfMemory, BadFormat, NotAnException };

[[noreturn]] void throw_fault(Fault fault)
{
    switch (fault) {
    case Fault::OutOfMemory:
        throw std::bad_alloc();
    case Fault::BadFormat:
        // A real formatting fault (fmt::format_error): a replacement field that is never closed.
        (void)fmt::format(fmt::runtime(std::string("value {")), 1);
        break;
    case Fault::NotAnException:
        throw 42;
    }
    // Reached only if no case threw, which keeps the function from ever returning.
    throw std::logic_error("the fault was not raised");
}

// Where the fault strikes; None for a connection without faults.
enum class FaultSite { None, Opener, CatalogOnOpen, Statement, Browse };

// A connection that answers every statement with one row holding 1, and throws the configured fault
// where it is configured to.
class FaultyConnection final : public LiveConnection {
public:
    FaultyConnection(Fault fault, FaultSite site)
        : m_fault(fault)
        , m_site(site)
    { }

    EngineKind engine() const override { return EngineKind::SQLite; }

    Result<SchemaCatalog> load_catalog() override
    {
        // With any other site, the catalog is an empty one.
        if (m_site == FaultSite::CatalogOnOpen && !m_catalog_loaded) {
            throw_fault(m_fault);
        }
        m_catalog_loaded = true;
        return SchemaCatalog {};
    }

    Result<QueryResult> run_statement(std::string_view sql) override
    {
        // A starts-with check. The browse case relies on the worker's page query beginning with
        // "SELECT * FROM".
        const bool browsing = sql.rfind("SELECT * FROM", 0) == 0;
        // Statements fault only on the exact text "SELECT explode", so the closing SELECT 1 on the
        // same connection still succeeds.
        if ((m_site == FaultSite::Statement && sql == "SELECT explode")
            || (m_site == FaultSite::Browse && browsing)) {
            throw_fault(m_fault);
        }
        // One column named one and a single row holding 1: what the closing check of each case
        // expects.
        QueryResult result;
        result.columns = {"one"};
        result.rows = {{Cell::integer(1)}};
        result.returned_rows = true;
        return result;
    }

    std::shared_ptr<CancelHandle> cancel_handle() override { return std::make_shared<IgnoredCancel>(); }

private:
    Fault m_fault;
    FaultSite m_site;
    bool m_catalog_loaded = false;
};

TEST(WorkerFaults, AnExceptionBecomesTheRequestsErrorAndTheNextRequestIsServed)
{
    struct Case {
        const char* name;
        Fault fault;
        FaultSite site;
        const char* message_start;
    };
    // bad_alloc maps to "out of memory". A format_error maps to "internal error (" followed by its
    // text, so the prefix includes the parenthesis. A thrown non-exception maps to plain "internal
    // error".
    const Case cases[] = {
        {"opener out of memory", Fault::OutOfMemory, FaultSite::Opener, "Could not connect: out of memory"},
        {"opener throws a non-exception", Fault::NotAnException, FaultSite::Opener,
            "Could not connect: internal error"},
        {"catalog formatting fault", Fault::BadFormat, FaultSite::CatalogOnOpen,
            "Could not connect: internal error ("},
        {"statement out of memory", Fault::OutOfMemory, FaultSite::Statement,
            "The statement failed: out of memory"},
        {"statement formatting fault", Fault::BadFormat, FaultSite::Statement,
            "The statement failed: internal error ("},
        {"statement throws a non-exception", Fault::NotAnException, FaultSite::Statement,
            "The statement failed: internal error"},
        {"browse out of memory", Fault::OutOfMemory, FaultSite::Browse,
            "Could not read the table's rows: out of memory"},
        {"browse formatting fault", Fault::BadFormat, FaultSite::Browse,
            "Could not read the table's rows: internal error ("},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the first open meets a fault while opening; later opens give sound connections.
        auto opens = std::make_shared<int>(0);
        const EngineOpener opener
            = [c, opens](const ConnectionRecord&) -> Result<std::unique_ptr<LiveConnection>> {
            const bool first = (*opens)++ == 0;
            if (c.site == FaultSite::Opener && first) {
                throw_fault(c.fault);
            }
            // For opening faults, later opens get a connection without faults so the reopen
            // succeeds. For statement and browse faults, the opener never throws and every
            // connection keeps its site.
            const bool faults_on_open = c.site == FaultSite::Opener || c.site == FaultSite::CatalogOnOpen;
            return std::make_unique<FaultyConnection>(
                c.fault, faults_on_open && !first ? FaultSite::None : c.site);
        };
        Result<WorkerHandle> spawned = WorkerHandle::spawn(opener);
        ASSERT_TRUE(spawned) << spawned.error();
        WorkerHandle worker = std::move(*spawned);
        const ConnectionRecord record = file_record(":memory:", "Faulty");
        const auto starts_with
            = [&](const std::string& message) { return message.rfind(c.message_start, 0) == 0; };

        worker.send(worker_request::Open {record});
        std::vector<WorkerReply> replies = worker.wait_all();
        ASSERT_EQ(replies.size(), 1U);
        // A failed open replies ConnectFailed, echoing the label and id. A Run then finds no
        // connection, and a second open connects.
        if (c.site == FaultSite::Opener || c.site == FaultSite::CatalogOnOpen) {
            const auto* failed = std::get_if<worker_reply::ConnectFailed>(&replies[0]);
            ASSERT_NE(failed, nullptr);
            EXPECT_TRUE(starts_with(failed->message)) << failed->message;
            EXPECT_EQ(failed->label, "Faulty");
            EXPECT_EQ(failed->connection_id, record.id);

            // The failed open left no connection behind; a second open works.
            worker.send(worker_request::Run {"SELECT 1", record.id, 1});
            replies = worker.wait_all();
            ASSERT_EQ(replies.size(), 1U);
            EXPECT_EQ(
                std::get<worker_reply::QueryFinished>(replies[0]).outcome.error(), "No live connection");
            worker.send(worker_request::Open {record});
            replies = worker.wait_all();
            ASSERT_EQ(replies.size(), 1U);
        }
        // Here replies holds the reply to whichever open succeeded, the first or the retry.
        ASSERT_TRUE(std::holds_alternative<worker_reply::Connected>(replies[0]));

        if (c.site == FaultSite::Statement) {
            worker.send(worker_request::Run {"SELECT explode", record.id, 7});
            replies = worker.wait_all();
            ASSERT_EQ(replies.size(), 1U);
            const auto& finished = std::get<worker_reply::QueryFinished>(replies[0]);
            EXPECT_EQ(finished.query_id, 7U);
            EXPECT_EQ(finished.connection_id, record.id);
            ASSERT_FALSE(finished.outcome);
            EXPECT_TRUE(starts_with(finished.outcome.error())) << finished.outcome.error();
            EXPECT_FALSE(worker.cancel(record.id, 7)) << "the failed statement left its handle armed";
        }
        if (c.site == FaultSite::Browse) {
            // Asks for 10 rows at offset 20. The failed reply still echoes the table and the
            // offset.
            worker.send(worker_request::Browse {"main", "albums", record.id, 10, 20});
            replies = worker.wait_all();
            ASSERT_EQ(replies.size(), 1U);
            const auto& rows = std::get<worker_reply::Rows>(replies[0]);
            EXPECT_EQ(rows.table, "albums");
            EXPECT_EQ(rows.offset, 20U);
            ASSERT_FALSE(rows.outcome);
            EXPECT_TRUE(starts_with(rows.outcome.error())) << rows.outcome.error();
        }

        // The worker lives on, with its connection, and serves the next request.
        worker.send(worker_request::Run {"SELECT 1", record.id, 8});
        replies = worker.wait_all();
        ASSERT_EQ(replies.size(), 1U);
        const auto& next = std::get<worker_reply::QueryFinished>(replies[0]);
        ASSERT_TRUE(next.outcome) << next.outcome.error();
        EXPECT_EQ(next.outcome->rows, (std::vector<Row> {{Cell::integer(1)}}));
    }
}

} // namespace
} // namespace db_client
