// The row limit bounds the time of a MySQL query, not only its memory: a query past its limits,
// outside a transaction, is stopped on the server and keeps its first page; anything that may change
// data, and anything inside an open transaction, is read to its end. Every test works in a database
// of its own, dropped afterwards, since others share the server.
//
// The sources of rows are far longer than anyone would wait for: a query that was not stopped would
// not end within the test's time limit, so the tests need no clock.

#include <chrono>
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

using testing::mysql_settings;
using testing::ServerSettings;

// Two thousand million rows from the server's sequence engine, streamed as they are made.
constexpr std::string_view ENDLESS_ROWS = "SELECT seq, CONCAT('row ', seq) AS label FROM seq_1_to_2000000000";

std::string unique_name(std::string_view prefix)
{
    std::string id = Uuid::generate_v4().to_string().substr(0, 8);
    return fmt::format("{}{}", prefix, id);
}

std::string backquoted(std::string_view identifier)
{
    return quote_identifier(EngineKind::MySQL, identifier);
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

// The only value of a one-row, one-column result, as the text protocol delivers it.
std::string single_text(LiveConnection& connection, std::string_view sql)
{
    const QueryResult result = must_run(connection, sql);
    if (result.rows.size() != 1 || result.rows.front().size() != 1) {
        ADD_FAILURE() << sql << " gave " << result.rows.size() << " rows";
        return {};
    }
    return display_text(result.rows.front().front());
}

// The first page of a result cut at the row limit: 1000 rows, numbered from 1, marked truncated.
void expect_first_page(const Result<QueryResult>& outcome)
{
    ASSERT_TRUE(outcome) << outcome.error();
    EXPECT_TRUE(outcome->returned_rows);
    EXPECT_TRUE(outcome->truncated);
    ASSERT_EQ(outcome->rows.size(), MAX_RESULT_ROWS);
    EXPECT_EQ(outcome->rows.front().front(), Cell::text("1"));
    EXPECT_EQ(outcome->rows.back().front(), Cell::text(std::to_string(MAX_RESULT_ROWS)));
}

// A worker with one open MySQL connection to this test's database, as the window uses it.
class MysqlRowLimitTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DBC_SERVER_OR_SKIP(server, mysql_settings, "MySQL");
        m_settings = server;
        m_admin = connect(m_settings.record(EngineKind::MySQL));
        ASSERT_NE(m_admin, nullptr);
        m_database = unique_name("dbc_row_limit_");
        must_run(*m_admin, "CREATE DATABASE " + backquoted(m_database));

        auto spawned = WorkerHandle::spawn();
        ASSERT_TRUE(spawned) << spawned.error();
        m_worker.emplace(std::move(*spawned));
        m_record = record();
        m_worker->send(worker_request::Open {m_record});
        auto replies = m_worker->wait_all();
        ASSERT_EQ(replies.size(), 1U);
        ASSERT_TRUE(std::holds_alternative<worker_reply::Connected>(replies.front()));
    }

    void TearDown() override
    {
        m_worker.reset();
        if (m_admin && !m_database.empty()) {
            static_cast<void>(m_admin->run_statement("DROP DATABASE IF EXISTS " + backquoted(m_database)));
        }
    }

    ConnectionRecord record() const
    {
        ConnectionRecord settings = m_settings.record(EngineKind::MySQL);
        settings.database = m_database;
        return settings;
    }

    static std::unique_ptr<LiveConnection> connect(const ConnectionRecord& settings)
    {
        auto opened = open_mysql(settings);
        if (!opened) {
            ADD_FAILURE() << "connect failed: " << opened.error();
            return nullptr;
        }
        return std::move(*opened);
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

    std::string table(std::string_view name) const
    {
        return fmt::format("{}.{}", backquoted(m_database), backquoted(name));
    }

    ServerSettings m_settings;
    ConnectionRecord m_record;
    std::optional<WorkerHandle> m_worker;
    std::unique_ptr<LiveConnection> m_admin;
    std::uint64_t m_query_id = 0;
    std::string m_database;
};

TEST_F(MysqlRowLimitTest, AQueryPastTheLimitIsStoppedAndTheConnectionRunsOn)
{
    struct Case {
        const char* name;
        std::string sql;
    };
    const Case cases[] = {
        {"plain", std::string(ENDLESS_ROWS)},
        {"lower case, comment first", "/* first page */ select seq from seq_1_to_2000000000"},
        {"in parentheses", fmt::format("({})", ENDLESS_ROWS)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        expect_first_page(run(c.sql));
        // The connection is in step, and no late interruption stops a statement that takes a while.
        const Result<QueryResult> next = run("SELECT COUNT(*) FROM seq_1_to_3000000");
        ASSERT_TRUE(next) << next.error();
        EXPECT_EQ(next->rows, (std::vector<Row> {{Cell::text("3000000")}}));
    }
}

TEST_F(MysqlRowLimitTest, AQueryInsideATransactionIsReadToItsEnd)
{
    ASSERT_TRUE(run(fmt::format("CREATE TABLE {} (note varchar(20)) ENGINE=InnoDB", table("notes"))));
    ASSERT_TRUE(run("START TRANSACTION"));
    ASSERT_TRUE(run(fmt::format("INSERT INTO {} VALUES ('kept')", table("notes"))));

    // The variable counts the rows the server made: all of them when the query was read to its end.
    ASSERT_TRUE(run("SET @made = 0"));
    expect_first_page(run("SELECT seq, @made := @made + 1 AS made FROM seq_1_to_3000000"));
    const Result<QueryResult> made = run("SELECT @made, @@in_transaction");
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->rows, (std::vector<Row> {{Cell::text("3000000"), Cell::text("1")}}));

    ASSERT_TRUE(run("COMMIT"));
    EXPECT_EQ(single_text(*m_admin, fmt::format("SELECT note FROM {}", table("notes"))), "kept");
}

TEST_F(MysqlRowLimitTest, AStatementThatChangesDataIsReadToItsEnd)
{
    ASSERT_TRUE(run(fmt::format("CREATE TABLE {} (id bigint) ENGINE=InnoDB", table("items"))));
    ASSERT_TRUE(run(fmt::format("CREATE TABLE {} (id bigint) ENGINE=InnoDB", table("copies"))));
    ASSERT_TRUE(run(fmt::format("INSERT INTO {} SELECT seq FROM seq_1_to_500000", table("items"))));
    ASSERT_TRUE(
        run(fmt::format("CREATE PROCEDURE {}() BEGIN SELECT id FROM {}; INSERT INTO {} SELECT id FROM "
                        "{}; END",
            table("copy_items"), table("items"), table("copies"), table("items"))));

    struct Case {
        const char* name;
        std::string sql;
        std::string changed_table;
    };
    const Case cases[] = {
        {"insert returning",
            fmt::format("INSERT INTO {} SELECT seq FROM seq_1_to_500000 RETURNING id", table("copies")),
            table("copies")},
        {"delete returning", fmt::format("DELETE FROM {} RETURNING id", table("copies")), table("copies")},
        // A call the guard cannot see into: the procedure's later statement changes data.
        {"call", fmt::format("CALL {}()", table("copy_items")), table("copies")},
    };
    const std::string expected_counts[] = {"500000", "0", "500000"};
    std::size_t index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Result<QueryResult> changed = run(c.sql);
        ASSERT_TRUE(changed) << changed.error();
        EXPECT_TRUE(changed->truncated);
        EXPECT_EQ(changed->rows.size(), MAX_RESULT_ROWS);
        EXPECT_EQ(single_text(*m_admin, fmt::format("SELECT COUNT(*) FROM {}", c.changed_table)),
            expected_counts[index++]);
    }
}

TEST_F(MysqlRowLimitTest, StoppingOneConnectionsQueryLeavesAnotherRunning)
{
    // The other connection waits for a lock this test holds, so it is busy all through the stop.
    const std::unique_ptr<LiveConnection> other = connect(record());
    ASSERT_NE(other, nullptr);
    const std::string lock = unique_name("dbc_row_limit_lock_");
    ASSERT_EQ(single_text(*m_admin, fmt::format("SELECT GET_LOCK('{}', 0)", lock)), "1");
    const std::string waiting_sql = fmt::format("SELECT GET_LOCK('{}', 600)", lock);
    std::optional<std::string> other_id;
    std::optional<Result<QueryResult>> other_outcome;
    other_id = single_text(*other, "SELECT CONNECTION_ID()");
    std::thread waiting([&] { other_outcome = other->run_statement(waiting_sql); });
    bool running = false;
    const std::string probe = fmt::format(
        "SELECT COUNT(*) FROM information_schema.processlist WHERE id = {} AND info LIKE '%{}%'", *other_id,
        lock);
    for (int attempt = 0; attempt < 3000 && !running; ++attempt) {
        running = single_text(*m_admin, probe) == "1";
        if (!running) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    expect_first_page(run(std::string(ENDLESS_ROWS)));

    EXPECT_EQ(single_text(*m_admin, fmt::format("SELECT RELEASE_LOCK('{}')", lock)), "1");
    waiting.join();
    ASSERT_TRUE(running);
    ASSERT_TRUE(other_outcome);
    ASSERT_TRUE(*other_outcome) << other_outcome->error();
    EXPECT_EQ((*other_outcome)->rows, (std::vector<Row> {{Cell::text("1")}}));
}

TEST(MysqlRowLimitSession, TheStatusOfAStoppedQueryShowsItsFirstPage)
{
    DBC_SERVER_OR_SKIP(server, mysql_settings, "MySQL");
    Result<Session> created = Session::create();
    ASSERT_TRUE(created) << created.error();
    Session& session = *created;
    ConnectionRecord record = server.record(EngineKind::MySQL);
    record.name = "Test server";
    session.sync_connections({record});
    session.set_password(record.id, server.password);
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
