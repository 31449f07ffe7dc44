// The row limit bounds the time of a PostgreSQL query, not only its memory: a query past its limits,
// outside a transaction, is stopped on the server and keeps its first page; anything that may change
// data, and anything inside an open transaction, is read to its end. Every test that creates objects
// does so in a schema of its own and drops it afterwards, since others share the server.
//
// The sources of rows are far longer than anyone would wait for: a query that was not stopped would
// not end within the test's time limit, so the tests need no clock.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engines/engine.h"
#include "session/session.h"
#include "session/worker.h"
#include "test_servers.h"

namespace db_client {
namespace {

using testing::postgres_settings;
using testing::ServerSettings;

// Two thousand million rows, streamed as the server makes them (a set-returning function in the
// select list is not materialised first, unlike one in FROM).
constexpr std::string_view ENDLESS_ROWS
    = "SELECT g, 'row ' || g AS label FROM (SELECT generate_series(1, 2000000000) AS g) AS numbers";
// Three million rows: reading them takes far longer than the time a full result may drain.
constexpr std::string_view MANY_ROWS = "SELECT generate_series(1, 3000000) AS g";

std::string unique_name(std::string_view prefix)
{
    return fmt::format("{}_{}", prefix, Uuid::generate_v4().to_string().substr(0, 8));
}

std::string pg_quoted(std::string_view identifier)
{
    return quote_identifier(EngineKind::PostgreSQL, identifier);
}

QueryResult must_run(LiveConnection& connection, std::string_view sql)
{
    auto result = connection.run_statement(sql);
    if (!result) {
        ADD_FAILURE() << sql << " failed: " << result.error();
        return QueryResult {};
    }
    return std::move(*result);
}

std::unique_ptr<LiveConnection> connect(const ServerSettings& settings)
{
    auto opened = open_postgres(settings.record(EngineKind::PostgreSQL));
    if (!opened) {
        ADD_FAILURE() << "connect failed: " << opened.error();
        return nullptr;
    }
    return std::move(*opened);
}

// The first page of a result cut at the row limit: 1000 rows, numbered from 1, marked truncated.
void expect_first_page(const Result<QueryResult>& outcome)
{
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->returned_rows);
    EXPECT_TRUE(outcome->truncated);
    ASSERT_EQ(outcome->rows.size(), MAX_RESULT_ROWS);
    EXPECT_EQ(outcome->rows.front().front(), Cell::integer(1));
    EXPECT_EQ(outcome->rows.back().front(), Cell::integer(static_cast<std::int64_t>(MAX_RESULT_ROWS)));
}

// A worker with one open PostgreSQL connection, as the window uses it.
class PgRowLimitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DBC_SERVER_OR_SKIP(pg, postgres_settings, "PostgreSQL");
        m_settings = pg;
        auto spawned = WorkerHandle::spawn();
        ASSERT_TRUE(spawned) << spawned.error();
        m_worker.emplace(std::move(*spawned));
        m_record = m_settings.record(EngineKind::PostgreSQL);
        m_worker->send(worker_request::Open {m_record});
        auto replies = m_worker->wait_all();
        ASSERT_EQ(replies.size(), 1U);
        ASSERT_TRUE(std::holds_alternative<worker_reply::Connected>(replies.front()));
        m_admin = connect(m_settings);
        ASSERT_NE(m_admin, nullptr);
        m_schema = unique_name("row_limit");
        must_run(*m_admin, fmt::format("CREATE SCHEMA {}", pg_quoted(m_schema)));
    }

    void TearDown() override
    {
        if (m_worker) {
            static_cast<void>(run("ROLLBACK"));
        }
        if (m_admin) {
            must_run(*m_admin, fmt::format("DROP SCHEMA IF EXISTS {} CASCADE", pg_quoted(m_schema)));
        }
    }

    // Runs an editor text on the worker's connection and returns its outcome.
    Result<QueryResult> run(std::string sql)
    {
        m_worker->send(worker_request::Run {std::move(sql), m_record.id, ++m_query_id});
        auto replies = m_worker->wait_all();
        if (replies.size() != 1 || !std::holds_alternative<worker_reply::QueryFinished>(replies.front())) {
            return fail("expected one QueryFinished");
        }
        return std::move(std::get<worker_reply::QueryFinished>(replies.front()).outcome);
    }

    std::string table(std::string_view name) const { return fmt::format("{}.{}", pg_quoted(m_schema), name); }

    ServerSettings m_settings;
    ConnectionRecord m_record;
    std::optional<WorkerHandle> m_worker;
    std::unique_ptr<LiveConnection> m_admin;
    std::uint64_t m_query_id = 0;
    std::string m_schema;
};

TEST_F(PgRowLimitTest, AQueryPastTheLimitIsStoppedAndTheConnectionRunsOn)
{
    struct Case {
        const char* name;
        std::string sql;
    };
    const Case cases[] = {
        {"plain", std::string(ENDLESS_ROWS)},
        {"lower case, comment first",
            "/* first page */ select g from (select generate_series(1, 2000000000) "
            "as g) as numbers"},
        {"in parentheses", fmt::format("({})", ENDLESS_ROWS)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_first_page(run(c.sql));
        // The connection is in step, and no late cancellation stops a statement that takes a while.
        const Result<QueryResult> next = run("SELECT count(*) FROM generate_series(1, 3000000)");
        ASSERT_TRUE(next) << next.error();
        EXPECT_EQ(next->rows, (std::vector<Row> {{Cell::integer(3000000)}}));
    }
}

TEST_F(PgRowLimitTest, AQueryInsideATransactionIsReadToItsEnd)
{
    ASSERT_TRUE(run(fmt::format("CREATE TABLE {} (note text)", table("notes"))));
    ASSERT_TRUE(run("BEGIN"));
    ASSERT_TRUE(run(fmt::format("INSERT INTO {} VALUES ('kept')", table("notes"))));

    const Result<QueryResult> page = run(std::string(MANY_ROWS));
    expect_first_page(page);

    // A cancellation would have aborted the transaction: every later statement in it would fail.
    const Result<QueryResult> inside = run(fmt::format("SELECT count(*) FROM {}", table("notes")));
    ASSERT_TRUE(inside) << inside.error();
    EXPECT_EQ(inside->rows, (std::vector<Row> {{Cell::integer(1)}}));
    ASSERT_TRUE(run("COMMIT"));
    EXPECT_EQ(must_run(*m_admin, fmt::format("SELECT note FROM {}", table("notes"))).rows,
        (std::vector<Row> {{Cell::text("kept")}}));
}

TEST_F(PgRowLimitTest, AStatementThatChangesDataIsReadToItsEnd)
{
    constexpr int ROWS = 50000;
    const std::vector<std::string> setup = {
        fmt::format("CREATE TABLE {} (id integer, seen integer NOT NULL DEFAULT 0)", table("items")),
        fmt::format("INSERT INTO {} (id) SELECT generate_series(1, {})", table("items"), ROWS),
        fmt::format("CREATE TABLE {} (id integer)", table("log")),
        fmt::format("CREATE FUNCTION {}(n integer) RETURNS integer LANGUAGE sql VOLATILE AS "
                    "$$ INSERT INTO {} VALUES (n) RETURNING n $$",
            table("logged"), table("log")),
        // A read to the guard, which cannot see into the prepared statement: each row writes one.
        fmt::format(
            "PREPARE log_rows AS SELECT {}(g) FROM generate_series(1, {}) AS g", table("logged"), ROWS),
    };
    for (const std::string& sql : setup) {
        const Result<QueryResult> done = run(sql);
        ASSERT_TRUE(done) << sql << ": " << done.error();
    }

    struct Case {
        const char* name;
        std::string sql;
        std::string check;
    };
    const Case cases[] = {
        {"update returning", fmt::format("UPDATE {} SET seen = seen + 1 RETURNING id", table("items")),
            fmt::format("SELECT count(*) FROM {} WHERE seen = 1", table("items"))},
        {"execute of a prepared statement that writes", "EXECUTE log_rows",
            fmt::format("SELECT count(*) FROM {}", table("log"))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<QueryResult> changed = run(c.sql);
        ASSERT_TRUE(changed) << changed.error();
        EXPECT_TRUE(changed->truncated);
        EXPECT_EQ(changed->rows.size(), MAX_RESULT_ROWS);
        EXPECT_EQ(must_run(*m_admin, c.check).rows, (std::vector<Row> {{Cell::integer(ROWS)}}));
    }
}

// Waits until a statement containing the marker is running on the server.
bool wait_until_running(LiveConnection& monitor, const std::string& marker)
{
    const std::string sql = fmt::format("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND "
                                        "pid <> pg_backend_pid() AND query LIKE '%{}%'",
        marker);
    for (int attempt = 0; attempt < 3000; ++attempt) {
        if (must_run(monitor, sql).rows == std::vector<Row> {{Cell::integer(1)}}) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(PgRowLimitTest, StoppingOneConnectionsQueryLeavesAnotherRunning)
{
    // The other connection waits for a lock this test holds, so it is busy all through the stop.
    const std::unique_ptr<LiveConnection> other = connect(m_settings);
    ASSERT_NE(other, nullptr);
    const std::int64_t lock_key = 424242;
    must_run(*m_admin, fmt::format("SELECT pg_advisory_lock({})", lock_key));
    const std::string marker = unique_name("row_limit_other");
    std::optional<Result<QueryResult>> other_outcome;
    std::thread waiting([&] {
        other_outcome = other->run_statement(
            fmt::format("SELECT pg_advisory_xact_lock({})::text, '{}'", lock_key, marker));
    });
    const bool running = wait_until_running(*m_admin, marker);

    expect_first_page(run(std::string(ENDLESS_ROWS)));

    must_run(*m_admin, fmt::format("SELECT pg_advisory_unlock({})", lock_key));
    waiting.join();
    ASSERT_TRUE(running);
    ASSERT_TRUE(other_outcome);
    ASSERT_TRUE(*other_outcome) << other_outcome->error();
    EXPECT_EQ((*other_outcome)->rows, (std::vector<Row> {{Cell::text(""), Cell::text(marker)}}));
}

TEST(PgRowLimitSession, TheStatusOfAStoppedQueryShowsItsFirstPage)
{
    DBC_SERVER_OR_SKIP(pg, postgres_settings, "PostgreSQL");
    Result<Session> created = Session::create();
    ASSERT_TRUE(created) << created.error();
    Session& session = *created;
    ConnectionRecord record = pg.record(EngineKind::PostgreSQL);
    record.name = "Test server";
    session.sync_connections({record});
    session.set_password(record.id, pg.password);
    session.connect_active();
    session.wait_for_replies();
    ASSERT_TRUE(session.is_connected()) << session.status().text;

    session.run_query(std::string(ENDLESS_ROWS));
    session.wait_for_replies();
    EXPECT_EQ(session.status().kind, SessionStatus::Kind::Success);
    EXPECT_TRUE(session.status().text.starts_with("1000 rows+ \u00b7 ")) << session.status().text;
    ASSERT_TRUE(session.query_result());
    EXPECT_EQ(session.query_result()->rows.size(), MAX_RESULT_ROWS);
}

} // namespace
} // namespace db_client
