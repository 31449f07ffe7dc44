// A statement with a NUL character never reaches a database: PostgreSQL's library would run only the
// text before it, so "DELETE FROM t<NUL> WHERE id = 5" would empty the table. The worker refuses such a
// text on every engine with one clear message, and the table keeps its rows.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "session/worker.h"
#include "temp_dir.h"
#include "test_servers.h"

namespace db_client {
namespace {

using namespace std::string_view_literals;

constexpr std::string_view REFUSAL = "The statement contains a NUL character and was not run.";

class NulStatement {
public:
    explicit NulStatement(ConnectionRecord record)
        : m_connection_id(record.id)
    {
        Result<WorkerHandle> spawned = WorkerHandle::spawn();
        if (!spawned) {
            ADD_FAILURE() << spawned.error();
            return;
        }
        m_worker.emplace(std::move(*spawned));
        m_worker->send(worker_request::Open {std::move(record)});
        std::vector<WorkerReply> replies = m_worker->wait_all();
        if (replies.size() != 1 || !std::holds_alternative<worker_reply::Connected>(replies.front())) {
            ADD_FAILURE() << "the connection did not open";
            m_worker.reset();
        }
    }

    bool ready() const { return m_worker.has_value(); }

    Result<QueryResult> run(std::string sql)
    {
        m_worker->send(worker_request::Run {std::move(sql), m_connection_id, ++m_last_query});
        std::vector<WorkerReply> replies = m_worker->wait_all();
        if (replies.size() != 1 || !std::holds_alternative<worker_reply::QueryFinished>(replies.front())) {
            return fail("no QueryFinished reply");
        }
        return std::move(std::get<worker_reply::QueryFinished>(replies.front()).outcome);
    }

    // The rows of the table, or -1 when they could not be counted.
    std::int64_t count(const std::string& table)
    {
        Result<QueryResult> counted = run("SELECT COUNT(*) FROM " + table);
        if (!counted || counted->rows.size() != 1 || counted->rows[0].empty()) {
            ADD_FAILURE() << "could not count " << table;
            return -1;
        }
        const Cell& cell = counted->rows[0][0];
        if (cell.kind() == Cell::Kind::Int) {
            return cell.as_int();
        }
        // PostgreSQL's COUNT is a bigint and MySQL's may arrive as text; both read back as a number.
        return std::stoll(display_text(cell));
    }

private:
    Uuid m_connection_id;
    std::optional<WorkerHandle> m_worker;
    std::uint64_t m_last_query = 0;
};

// Creates a table of five rows, sends statements that carry a NUL and checks that each is refused with
// the message and that the rows are all still there; the same statement without the NUL then runs.
void expect_refused_and_table_intact(ConnectionRecord record)
{
    NulStatement db(std::move(record));
    ASSERT_TRUE(db.ready());
    const std::string table = "nul_refusal_" + Uuid::generate_v4().to_string().substr(0, 8);
    ASSERT_TRUE(db.run("CREATE TABLE " + table + " (id INTEGER PRIMARY KEY, note VARCHAR(20))"));
    ASSERT_TRUE(db.run("INSERT INTO " + table + " VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'), (5, 'e')"));

    const std::vector<std::string> statements = {
        "DELETE FROM " + table + std::string("\0"sv) + " WHERE id = 5",
        "UPDATE " + table + " SET note = 'x'" + std::string("\0 WHERE id = 5"sv),
        std::string("\0"sv) + "DELETE FROM " + table,
        "DELETE FROM " + table + " WHERE note = '" + std::string("\0"sv) + "'",
    };
    for (const std::string& sql : statements) {
        SCOPED_TRACE(::testing::PrintToString(sql));
        Result<QueryResult> outcome = db.run(sql);
        ASSERT_FALSE(outcome) << "a statement with a NUL ran";
        EXPECT_EQ(outcome.error(), REFUSAL);
        EXPECT_EQ(db.count(table), 5);
        EXPECT_EQ(db.count(table + " WHERE note = 'x'"), 0);
    }

    Result<QueryResult> deleted = db.run("DELETE FROM " + table + " WHERE id = 5");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(deleted->rows_affected, 1U);
    EXPECT_EQ(db.count(table), 4);
    EXPECT_TRUE(db.run("DROP TABLE " + table));
}

TEST(NulStatement, RefusedOnSqlite)
{
    testing::TempDir folder;
    ConnectionRecord record;
    record.id = Uuid::generate_v4();
    record.name = "file";
    record.engine = EngineKind::SQLite;
    record.file_path = folder.file("nul.db");
    expect_refused_and_table_intact(std::move(record));
}

TEST(NulStatement, RefusedOnPostgres)
{
    DBC_SERVER_OR_SKIP(settings, testing::postgres_settings, "PostgreSQL");
    expect_refused_and_table_intact(settings.record(EngineKind::PostgreSQL));
}

TEST(NulStatement, RefusedOnMysql)
{
    DBC_SERVER_OR_SKIP(settings, testing::mysql_settings, "MySQL");
    expect_refused_and_table_intact(settings.record(EngineKind::MySQL));
}

} // namespace
} // namespace db_client
