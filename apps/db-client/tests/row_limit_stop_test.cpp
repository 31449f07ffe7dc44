// What may stop once a result is full, and how: which editor texts the worker lets a server engine stop
// past the limits, the stop itself, and SQLite, which stops stepping a full query at once but steps a
// statement that writes to its end. The server engines' stops are tested against the test servers
// (pg_row_limit_test.cpp, mysql_row_limit_test.cpp).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/engine.h"
#include "engines/past_limit_stop.h"
#include "session/worker.h"

namespace db_client {
namespace {

TEST(MayStopPastLimit, OnlyQueriesTheGuardLetsRunAtOnce)
{
    struct Case {
        const char* sql;
        EngineKind engine;
        bool expected;
    };
    const Case cases[] = {
        {"SELECT * FROM big_table", EngineKind::PostgreSQL, true},
        {"  select * from big_table;", EngineKind::MySQL, true},
        {"/* first page */ SELECT 1", EngineKind::PostgreSQL, true},
        {"(SELECT 1) UNION (SELECT 2)", EngineKind::MySQL, true},
        {"TABLE big_table", EngineKind::PostgreSQL, true},
        {"VALUES (1), (2)", EngineKind::PostgreSQL, true},
        {"SHOW PROCESSLIST", EngineKind::MySQL, true},
        // Statements that change data, even when they return rows.
        {"UPDATE t SET x = 1 RETURNING x", EngineKind::PostgreSQL, false},
        {"DELETE FROM t RETURNING id", EngineKind::MySQL, false},
        {"INSERT INTO t SELECT * FROM u RETURNING id", EngineKind::MySQL, false},
        // The guard asks about a common table expression, which may hide a change.
        {"WITH moved AS (DELETE FROM t RETURNING *) SELECT * FROM moved", EngineKind::PostgreSQL, false},
        {"WITH c AS (SELECT 1) SELECT * FROM c", EngineKind::PostgreSQL, false},
        // Reads that may run changes the guard cannot see.
        {"CALL copy_items()", EngineKind::MySQL, false},
        {"EXECUTE touch_items", EngineKind::PostgreSQL, false},
        // Several statements, or none.
        {"SELECT 1; SELECT 2", EngineKind::PostgreSQL, false},
        {"", EngineKind::PostgreSQL, false},
        {"-- nothing", EngineKind::MySQL, false},
        // A MySQL executable comment runs its text.
        {"SELECT 1 /*! , (DELETE) */", EngineKind::MySQL, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(may_stop_past_limit(c.sql, c.engine), c.expected);
    }
}

// Records the deliveries of a stop.
struct Deliveries {
    std::mutex mutex;
    std::condition_variable changed;
    int count = 0;

    std::function<void()> deliver()
    {
        return [this] {
            {
                std::lock_guard lock(mutex);
                ++count;
            }
            changed.notify_all();
        };
    }

    int delivered()
    {
        std::lock_guard lock(mutex);
        return count;
    }
};

TEST(PastLimitStop, SendsOnlyForAResultThatIsFullAndStillRunning)
{
    Deliveries deliveries;
    {
        // The statement ended without filling its result: nothing is sent.
        PastLimitStop stop("db-test-stop", deliveries.deliver());
        EXPECT_FALSE(stop.settle());
    }
    {
        // Without a delivery the rest is always read to its end.
        PastLimitStop stop("db-test-stop", nullptr);
        stop.limit_reached();
        EXPECT_FALSE(stop.settle());
    }
    EXPECT_EQ(deliveries.delivered(), 0);

    // A full result whose statement goes on: the stop is sent once, however often the limit is seen.
    PastLimitStop stop("db-test-stop", deliveries.deliver());
    stop.limit_reached();
    stop.limit_reached();
    {
        std::unique_lock lock(deliveries.mutex);
        ASSERT_TRUE(deliveries.changed.wait_for(
            lock, std::chrono::seconds(60), [&] { return deliveries.count > 0; }));
    }
    EXPECT_TRUE(stop.settle());
    EXPECT_TRUE(stop.settle());
    EXPECT_EQ(deliveries.delivered(), 1);
}

QueryResult run_ok(LiveConnection& connection, std::string_view sql)
{
    Result<QueryResult> result = connection.run_statement(sql);
    if (!result) {
        ADD_FAILURE() << sql << " failed: " << result.error();
        return QueryResult {};
    }
    return std::move(*result);
}

TEST(SqliteRowLimit, AFullQueryStopsAndAWritingStatementRunsToItsEnd)
{
    ConnectionRecord record;
    record.id = Uuid::generate_v4();
    record.engine = EngineKind::SQLite;
    record.file_path = ":memory:";
    Result<std::unique_ptr<LiveConnection>> opened = open_connection(record);
    ASSERT_TRUE(opened) << opened.error();
    LiveConnection& connection = **opened;
    run_ok(connection, "CREATE TABLE items (id INTEGER PRIMARY KEY, seen INTEGER NOT NULL DEFAULT 0)");
    run_ok(connection,
        "INSERT INTO items (id) WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
        "WHERE i < 5000) SELECT i FROM n");

    // A query without end: only stopping at the limit ends it.
    const QueryResult endless = run_ok(
        connection, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n) SELECT i FROM n");
    EXPECT_TRUE(endless.truncated);
    ASSERT_EQ(endless.rows.size(), MAX_RESULT_ROWS);
    EXPECT_EQ(endless.rows.back().front(), Cell::integer(static_cast<std::int64_t>(MAX_RESULT_ROWS)));

    struct Case {
        const char* name;
        const char* sql;
        const char* check;
        std::int64_t expected;
    };
    const Case cases[] = {
        {"update returning", "UPDATE items SET seen = seen + 1 RETURNING id",
            "SELECT count(*) FROM items WHERE seen = 1", 5000},
        {"delete returning", "DELETE FROM items WHERE id > 1000 RETURNING id", "SELECT count(*) FROM items",
            1000},
        {"insert returning",
            "INSERT INTO items (id) SELECT id + 10000 FROM items UNION ALL SELECT id + 20000 FROM items "
            "RETURNING id",
            "SELECT count(*) FROM items", 3000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QueryResult changed = run_ok(connection, c.sql);
        EXPECT_TRUE(changed.returned_rows);
        EXPECT_EQ(run_ok(connection, c.check).rows, (std::vector<Row> {{Cell::integer(c.expected)}}));
    }
}

} // namespace
} // namespace db_client
