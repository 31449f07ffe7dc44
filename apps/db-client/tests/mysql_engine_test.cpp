// The MySQL engine against the real test server: connecting, the catalog, statements and their
// values, and cancellation both directly through the cancel handle and through the worker. Every
// test works in a database of its own (created and dropped here), so tests sharing the server never
// see each other's tables.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "base/uuid.h"
#include "engines/engine.h"
#include "engines/mysql/mysql_engine.h"
#include "session/worker.h"
#include "test_servers.h"

namespace db_client {
namespace {

using namespace std::chrono_literals;

// A name no other test run uses: the prefix and twelve hex digits of a fresh UUID.
std::string unique_name(std::string_view prefix)
{
    const std::string id = Uuid::generate_v4().to_string();
    // substr(0, 8) is the first group and substr(9, 4) the second, skipping the hyphen at index 8.
    // An id starting 0f8fad5b-d9cb gives the prefix followed by 0f8fad5bd9cb.
    return std::string(prefix) + id.substr(0, 8) + id.substr(9, 4);
}

// Quotes a name the way the engine quotes MySQL identifiers, so a backquote inside the name is
// handled the same way the engine handles it.
std::string backquoted(std::string_view name)
{
    return quote_identifier(EngineKind::MySQL, name);
}

// Runs a statement that must succeed; a failure is reported and yields the empty result.
QueryResult run_ok(LiveConnection& connection, std::string_view sql)
{
    auto result = connection.run_statement(sql);
    if (!result) {
        ADD_FAILURE() << "statement failed: " << sql << "\n  " << result.error();
        // The default QueryResult lets the caller go on once the failure is recorded.
        return {};
    }
    return std::move(*result);
}

// The single cell of a one-row, one-column result, or a failure.
std::string single_text(LiveConnection& connection, std::string_view sql)
{
    const QueryResult result = run_ok(connection, sql);
    // Zero rows, several rows or several columns are all failures and give the empty string.
    if (result.rows.size() != 1 || result.rows[0].size() != 1) {
        ADD_FAILURE() << "expected one value from " << sql;
        return {};
    }
    return display_text(result.rows[0][0]);
}

// A compact description of a table, one line per fact, so a mismatch shows as a readable diff.
std::string describe(const TableInfo& table)
{
    // A missing row count, as for views or for tables the user may not count, prints as "-", so it
    // reads differently from a count of 0.
    std::string text = fmt::format("{} view={} rows={}\n", table.name, table.is_view,
        table.row_count ? std::to_string(*table.row_count) : "-");
    for (const ColumnInfo& column : table.columns) {
        // type_class prints as its underlying integer, so the expected texts in the tests depend
        // on the enum's numbering.
        text += fmt::format("  column {} {} class={} not_null={} pk={} default={}\n", column.name,
            column.data_type, static_cast<int>(column.type_class), column.not_null, column.primary_key,
            column.default_value.value_or("-"));
    }
    for (const ForeignKeyInfo& key : table.foreign_keys) {
        text += fmt::format("  fk {} -> {}.{}\n", key.column, key.referenced_table, key.referenced_column);
    }
    for (const IndexInfo& index : table.indexes) {
        text += fmt::format(
            "  index {} ({}) unique={}\n", index.name, fmt::join(index.columns, ", "), index.unique);
    }
    return text;
}

// A TCP port on 127.0.0.1 that nothing listens on.
std::uint16_t closed_port()
{
    // bind with port 0 lets the kernel choose a free port, which getsockname then reports. The
    // socket never listens and is closed at once, so a connection to that port is refused. If
    // either call fails, port 1 is used.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    sockaddr* generic = reinterpret_cast<sockaddr*>(&address);
    const bool bound = ::bind(fd, generic, length) == 0 && ::getsockname(fd, generic, &length) == 0;
    ::close(fd);
    // sin_port is in network byte order, hence ntohs.
    return bound ? ntohs(address.sin_port) : std::uint16_t {1};
}

class MysqlEngine : public ::testing::Test {
protected:
    // Skips when no MySQL server is configured. The admin connection is kept for the whole test:
    // TearDown, create_user and wait_until_running all use it.
    void SetUp() override
    {
        DBC_SERVER_OR_SKIP(server, ::db_client::testing::mysql_settings, "MySQL");
        m_server = server;
        auto admin = open_mysql(m_server.record(EngineKind::MySQL));
        ASSERT_TRUE(admin) << admin.error();
        m_admin = std::move(*admin);
        // dbc_w4_ followed by twelve hex digits, so parallel runs never share a database.
        m_database = unique_name("dbc_w4_");
        auto created = m_admin->run_statement("CREATE DATABASE " + backquoted(m_database));
        ASSERT_TRUE(created) << created.error();
    }

    // m_admin is null only when SetUp stopped before anything was created. Users are dropped
    // before the database, and each result is discarded, so one failed drop does not stop the rest
    // of the cleanup.
    void TearDown() override
    {
        if (!m_admin) {
            return;
        }
        for (const std::string& user : m_users) {
            // IF EXISTS keeps the drop harmless when the user is already gone.
            static_cast<void>(m_admin->run_statement(fmt::format("DROP USER IF EXISTS {}", user)));
        }
        if (!m_database.empty()) {
            static_cast<void>(m_admin->run_statement("DROP DATABASE IF EXISTS " + backquoted(m_database)));
        }
    }

    // The settings of the test user, connected to this test's database.
    ConnectionRecord record() const
    {
        ConnectionRecord settings = m_server.record(EngineKind::MySQL);
        settings.database = m_database;
        return settings;
    }

    // On failure it records a non-fatal failure and returns nullptr; callers check the pointer
    // with ASSERT_NE.
    std::unique_ptr<LiveConnection> connect(const ConnectionRecord& settings)
    {
        auto connection = open_mysql(settings);
        if (!connection) {
            ADD_FAILURE() << "connect failed: " << connection.error();
            return nullptr;
        }
        return std::move(*connection);
    }

    // Runs setup statements in this test's database.
    void execute(const std::vector<std::string>& statements)
    {
        // A fresh connection to the test database, closed when this helper returns, so setup never
        // changes the session of m_admin or of the connection the test uses afterwards.
        auto connection = connect(record());
        ASSERT_NE(connection, nullptr);
        for (const std::string& sql : statements) {
            // A failing statement is recorded as a non-fatal failure, and the statements after it
            // still run.
            run_ok(*connection, sql);
        }
    }

    // Creates a user that may log in from the test host; dropped after the test.
    std::string create_user(const std::string& name, const std::string& password)
    {
        // The account is tied to the configured server host. The quoted form is kept in m_users,
        // so TearDown can pass it to DROP USER as it is.
        const std::string user = fmt::format("'{}'@'{}'", name, m_server.host);
        run_ok(*m_admin, fmt::format("CREATE USER {} IDENTIFIED BY '{}'", user, password));
        m_users.push_back(user);
        return user;
    }

    // Waits until the server shows the connection with this id running the given statement.
    bool wait_until_running(const std::string& server_id, std::string_view sql)
    {
        // Matches the process-list row by server connection id and by the exact statement text.
        // sql is placed inside single quotes, so it must not contain a quote itself.
        const std::string probe
            = fmt::format("SELECT COUNT(*) FROM information_schema.processlist WHERE id = {} AND info = '{}'",
                server_id, sql);
        // Polls every 10 ms for at most 1000 attempts, which is about ten seconds plus the time of
        // the probes, before giving up.
        for (int attempt = 0; attempt < 1000; ++attempt) {
            if (single_text(*m_admin, probe) == "1") {
                return true;
            }
            std::this_thread::sleep_for(10ms);
        }
        return false;
    }

    ::db_client::testing::ServerSettings m_server;
    std::unique_ptr<LiveConnection> m_admin;
    std::string m_database;
    std::vector<std::string> m_users;
};

// Only an empty host becomes localhost and only port 0 becomes 3306; the user, password and
// database pass through unchanged.
TEST(MysqlOptionsFor, AppliesDefaultsOnlyWhereTheRecordLeavesThemOut)
{
    struct Case {
        const char* name;
        std::string host;
        std::uint16_t port;
        MysqlOptions expected;
    };
    // The expected options list host, port, user, password and database in that order.
    const std::vector<Case> cases = {
        {"empty host and port", "", 0, {"localhost", 3306, "ann", "secret", "shop"}},
        {"host and port given", "db.example.org", 3307, {"db.example.org", 3307, "ann", "secret", "shop"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionRecord settings;
        settings.engine = EngineKind::MySQL;
        settings.host = c.host;
        settings.port = c.port;
        settings.user = "ann";
        settings.password = "secret";
        settings.database = "shop";
        EXPECT_EQ(mysql_options_for(settings), c.expected);
    }
}

TEST_F(MysqlEngine, EmptyHostReachesLocalhostOverTcp)
{
    // Without forced TCP the library would read "localhost" as its default local socket, where the
    // test server does not listen.
    ConnectionRecord settings = record();
    settings.host.clear();
    auto connection = connect(settings);
    ASSERT_NE(connection, nullptr);
    // DATABASE() returns the test database only if the session really reached the server and chose
    // that database.
    EXPECT_EQ(single_text(*connection, "SELECT DATABASE()"), m_database);
}

TEST_F(MysqlEngine, ConnectionWithoutDatabaseGivesOneEmptySchemaNamedMysql)
{
    ConnectionRecord settings = record();
    // With no database in the record, the catalog is still one schema, named mysql and holding no
    // tables.
    settings.database.clear();
    auto connection = connect(settings);
    ASSERT_NE(connection, nullptr);
    EXPECT_EQ(connection->engine(), EngineKind::MySQL);
    auto catalog = connection->load_catalog();
    ASSERT_TRUE(catalog) << catalog.error();
    EXPECT_EQ(*catalog, (SchemaCatalog {SchemaInfo {"mysql", {}}}));
}

TEST_F(MysqlEngine, DatabaseWithoutTablesGivesOneEmptySchema)
{
    auto connection = connect(record());
    ASSERT_NE(connection, nullptr);
    auto catalog = connection->load_catalog();
    ASSERT_TRUE(catalog) << catalog.error();
    // A database without tables still yields one schema entry, named after it.
    EXPECT_EQ(*catalog, (SchemaCatalog {SchemaInfo {m_database, {}}}));
}

TEST_F(MysqlEngine, CatalogDescribesColumnsKeysIndexesAndCounts)
{
    // parent has a composite primary key, text defaults and a column whose default is the string
    // NULL. child has a two-column foreign key and a unique key. v is a view, and `we``ird` is a
    // table whose name holds a backquote.
    execute({
        "CREATE TABLE parent (id INT, code INT, name VARCHAR(40) NOT NULL DEFAULT 'x', note TEXT, "
        "literal VARCHAR(5) DEFAULT 'NULL', PRIMARY KEY (id, code))",
        "INSERT INTO parent (id, code) VALUES (1, 1), (2, 2)",
        "CREATE TABLE child (id INT AUTO_INCREMENT PRIMARY KEY, parent_id INT NOT NULL, "
        "parent_code INT NOT NULL, a INT, b DECIMAL(10,2) UNSIGNED, UNIQUE KEY uk_ab (a, b), "
        "CONSTRAINT fk_parent FOREIGN KEY (parent_id, parent_code) REFERENCES parent (id, code))",
        "CREATE VIEW v AS SELECT id, name FROM parent",
        "CREATE TABLE `we``ird` (x INT)",
        "INSERT INTO `we``ird` VALUES (1), (2), (3)",
    });
    // Connected after the setup so that the catalog sees every created object.
    auto connection = connect(record());
    ASSERT_NE(connection, nullptr);
    auto catalog = connection->load_catalog();
    ASSERT_TRUE(catalog) << catalog.error();
    ASSERT_EQ(catalog->size(), 1U);
    EXPECT_EQ(catalog->front().name, m_database);

    std::vector<std::string> described;
    for (const TableInfo& table : catalog->front().tables) {
        described.push_back(describe(table));
    }
    // Tables are in name order and columns in declared order. The composite key gives one fk line
    // per column, and fk_parent shows as the index MySQL creates for that key. Text defaults keep
    // their quotes, so the string 'NULL' differs from no default ("-"). The view's columns keep
    // type, nullability and default but not the primary key, and the view has no count.
    const std::vector<std::string> expected = {
        "child view=false rows=0\n"
        "  column id int(11) class=0 not_null=true pk=true default=-\n"
        "  column parent_id int(11) class=0 not_null=true pk=false default=-\n"
        "  column parent_code int(11) class=0 not_null=true pk=false default=-\n"
        "  column a int(11) class=0 not_null=false pk=false default=-\n"
        "  column b decimal(10,2) unsigned class=6 not_null=false pk=false default=-\n"
        "  fk parent_id -> parent.id\n"
        "  fk parent_code -> parent.code\n"
        "  index fk_parent (parent_id, parent_code) unique=false\n"
        "  index PRIMARY (id) unique=true\n"
        "  index uk_ab (a, b) unique=true\n",
        "parent view=false rows=2\n"
        "  column id int(11) class=0 not_null=true pk=true default=-\n"
        "  column code int(11) class=0 not_null=true pk=true default=-\n"
        "  column name varchar(40) class=2 not_null=true pk=false default='x'\n"
        "  column note text class=2 not_null=false pk=false default=-\n"
        "  column literal varchar(5) class=2 not_null=false pk=false default='NULL'\n"
        "  index PRIMARY (id, code) unique=true\n",
        "v view=true rows=-\n"
        "  column id int(11) class=0 not_null=true pk=false default=-\n"
        "  column name varchar(40) class=2 not_null=true pk=false default='x'\n",
        "we`ird view=false rows=3\n"
        "  column x int(11) class=0 not_null=false pk=false default=-\n",
    };
    EXPECT_EQ(described, expected);
}

TEST_F(MysqlEngine, CatalogReadsLongTypesAndDefaultsWhole)
{
    // Forty quoted values of eleven characters each plus 39 commas give 479 characters between the
    // parentheses, and the default is 300 characters long; both must come back whole.
    std::string enum_values;
    for (int i = 0; i < 40; ++i) {
        // {:03} zero-pads the number, giving value_000 through value_039, and no comma precedes
        // the first value.
        enum_values += fmt::format("{}'value_{:03}'", i == 0 ? "" : ",", i);
    }
    const std::string long_default(300, 'd');
    execute({fmt::format("CREATE TABLE long_types (e ENUM({}), f VARCHAR(400) DEFAULT '{}', g INT DEFAULT 7)",
        enum_values, long_default)});

    auto connection = connect(record());
    ASSERT_NE(connection, nullptr);
    auto catalog = connection->load_catalog();
    ASSERT_TRUE(catalog) << catalog.error();
    const TableInfo* table = find_table(*catalog, m_database, "long_types");
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->columns.size(), 3U);
    EXPECT_EQ(table->columns[0].data_type, "enum(" + enum_values + ")");
    EXPECT_EQ(table->columns[1].data_type, "varchar(400)");
    // The text default keeps its surrounding quotes.
    EXPECT_EQ(table->columns[1].default_value, "'" + long_default + "'");
    EXPECT_EQ(table->columns[2].name, "g");
    // g comes after the long columns, so this checks that reading them did not shift the columns
    // that follow.
    EXPECT_EQ(table->columns[2].default_value, "7");
}

TEST_F(MysqlEngine, TableTheUserMayOnlyInsertIntoIsListedWithoutCount)
{
    // hidden gets no grant and so must not appear for the new user.
    execute({"CREATE TABLE inbox (id INT PRIMARY KEY)", "INSERT INTO inbox VALUES (1)",
        "CREATE TABLE hidden (id INT)"});
    const std::string name = unique_name("dbc_w4_");
    const std::string password = Uuid::generate_v4().to_string();
    const std::string user = create_user(name, password);
    // INSERT alone is enough to see inbox and its columns but not to count its rows.
    run_ok(*m_admin, fmt::format("GRANT INSERT ON {}.inbox TO {}", backquoted(m_database), user));

    ConnectionRecord settings = record();
    settings.user = name;
    settings.password = password;
    auto connection = connect(settings);
    ASSERT_NE(connection, nullptr);
    auto catalog = connection->load_catalog();
    ASSERT_TRUE(catalog) << catalog.error();
    ASSERT_EQ(catalog->size(), 1U);
    ASSERT_EQ(catalog->front().tables.size(), 1U) << "only the granted table is visible";
    const TableInfo& inbox = catalog->front().tables.front();
    EXPECT_EQ(inbox.name, "inbox");
    // The count was refused, so it is left empty instead of 0.
    EXPECT_FALSE(inbox.row_count.has_value());
    EXPECT_EQ(inbox.columns.size(), 1U);

    // The refused count left the connection in a usable state.
    EXPECT_TRUE(connection->run_statement("INSERT INTO inbox VALUES (2)"));
}

TEST_F(MysqlEngine, ConnectFailuresCarryTheLibraryMessage)
{
    struct Case {
        const char* name;
        ConnectionRecord settings;
        std::string expected_part;
    };
    // Each record differs from the working one in exactly one field: the password, the port or the
    // database.
    ConnectionRecord wrong_password = record();
    wrong_password.password = "not-the-password";
    ConnectionRecord refused = record();
    refused.port = closed_port();
    ConnectionRecord unknown_database = record();
    unknown_database.database = unique_name("dbc_w4_missing_");
    const std::vector<Case> cases = {
        {"wrong password", wrong_password, fmt::format("Access denied for user '{}'@", m_server.user)},
        {"refused port", refused, fmt::format("Can't connect to server on '{}'", m_server.host)},
        {"unknown database", unknown_database,
            fmt::format("Unknown database '{}'", unknown_database.database)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto connection = open_mysql(c.settings);
        ASSERT_FALSE(connection);
        EXPECT_NE(connection.error().find(c.expected_part), std::string::npos) << connection.error();
        // Checks the record's own password: the wrong one in the first case and the test user's
        // real one in the other two.
        EXPECT_EQ(connection.error().find(c.settings.password), std::string::npos) << "password leaked";
    }
}

TEST_F(MysqlEngine, ValuesBecomeTextUnlessTheirBytesAreNotUtf8)
{
    // The BLOB column b holds bytes that are not valid UTF-8, while good holds plain ASCII. The
    // TIME value is negative and over 24 hours. u holds the largest BIGINT UNSIGNED value, 2^64 -
    // 1.
    execute({
        "CREATE TABLE vals (v VARCHAR(20), b BLOB, good BLOB, d DATE, t TIME(6), u BIGINT UNSIGNED)",
        "INSERT INTO vals VALUES ('h\u00e9llo', X'FF00FE', 'abc', '2024-02-29', '-26:03:04.5', "
        "18446744073709551615)",
    });
    auto connection = connect(record());
    ASSERT_NE(connection, nullptr);
    struct Case {
        const char* sql;
        Cell expected;
    };
    // A non-UTF-8 value becomes Cell::bytes with its length of 3, while valid bytes in a BLOB stay
    // text. The TIME keeps six fractional digits. REPEAT gives 16385 bytes, one more than the cell
    // keeps, so it comes back as the first 16384 followed by the truncation marker.
    const std::vector<Case> cases = {
        {"SELECT 1", Cell::text("1")},
        {"SELECT NULL", Cell::null()},
        {"SELECT v FROM vals", Cell::text("h\u00e9llo")},
        {"SELECT b FROM vals", Cell::bytes(3)},
        {"SELECT good FROM vals", Cell::text("abc")},
        {"SELECT d FROM vals", Cell::text("2024-02-29")},
        {"SELECT t FROM vals", Cell::text("-26:03:04.500000")},
        {"SELECT u FROM vals", Cell::text("18446744073709551615")},
        {"SELECT 1.50", Cell::text("1.50")},
        {"SELECT '\U0001F600'", Cell::text("\U0001F600")},
        {"SELECT REPEAT('a', 16385)", Cell::text(std::string(16384, 'a') + "\u2026 [truncated]")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const QueryResult result = run_ok(*connection, c.sql);
        // A result set never carries an affected-row count.
        EXPECT_TRUE(result.returned_rows);
        EXPECT_FALSE(result.rows_affected.has_value());
        ASSERT_EQ(result.rows.size(), 1U);
        ASSERT_EQ(result.rows[0].size(), 1U);
        EXPECT_EQ(result.rows[0][0], c.expected) << display_text(result.rows[0][0]);
    }
    // Column names are read as UTF-8 too.
    const QueryResult named = run_ok(*connection, "SELECT 1 AS `n\u00famero`, 2 AS second");
    EXPECT_EQ(named.columns, (std::vector<std::string> {"n\u00famero", "second"}));
}

TEST_F(MysqlEngine, StatementsWithoutResultSetReportAffectedRows)
{
    auto connection = connect(record());
    ASSERT_NE(connection, nullptr);
    struct Case {
        const char* sql;
        std::uint64_t affected;
    };
    // The counts follow the data: four rows inserted, three of them with x at most 3 updated, and
    // one deleted. The DELETE carries leading spaces, a final semicolon and a newline, and the
    // last UPDATE matches no row, so its count is 0.
    const std::vector<Case> cases = {
        {"CREATE TABLE t (x INT)", 0},
        {"INSERT INTO t VALUES (1), (2), (3), (4)", 4},
        {"UPDATE t SET x = x + 10 WHERE x <= 3", 3},
        {"  DELETE FROM t WHERE x = 4 ;\n", 1},
        {"UPDATE t SET x = x WHERE x > 100", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const QueryResult result = run_ok(*connection, c.sql);
        EXPECT_FALSE(result.returned_rows);
        EXPECT_EQ(result.rows_affected, c.affected);
        EXPECT_TRUE(result.columns.empty());
        EXPECT_TRUE(result.rows.empty());
        // Statements without a result set leave columns and rows empty but still report their
        // time.
        EXPECT_GE(result.elapsed_ms, 0.0);
    }
}

TEST_F(MysqlEngine, EmptyStatementIsNotSent)
{
    auto connection = connect(record());
    ASSERT_NE(connection, nullptr);
    // Empty text and whitespace-only text both give the default QueryResult; per the test name,
    // they are never sent to the server.
    for (const char* sql : {"", " \t\n "}) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(run_ok(*connection, sql), QueryResult {});
    }
}

TEST_F(MysqlEngine, ResultsStopAtTheRowLimitAndTheConnectionStaysUsable)
{
    // digits holds 0 to 9, and its threefold cross join gives numbers exactly 1000 rows, from 0 to
    // 999.
    execute({
        "CREATE TABLE digits (d INT)",
        "INSERT INTO digits VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)",
        "CREATE TABLE numbers AS SELECT a.d * 100 + b.d * 10 + c.d AS n FROM digits a, digits b, digits c",
    });
    auto connection = connect(record());
    ASSERT_NE(connection, nullptr);
    struct Case {
        const char* sql;
        std::size_t rows;
        bool truncated;
        const char* last;
    };
    // A result of exactly 1000 rows is kept whole. Adding 1000 makes 1001 rows and is cut after
    // 999. numbers crossed with digits gives 10000 rows, each n ten times, so the 1000th row is
    // the tenth copy of 99. An empty result is not truncated.
    const std::vector<Case> cases = {
        {"SELECT n FROM numbers ORDER BY n", 1000, false, "999"},
        {"SELECT n FROM numbers UNION ALL SELECT 1000 ORDER BY n", 1000, true, "999"},
        {"SELECT a.n FROM numbers a, digits b ORDER BY a.n, b.d", 1000, true, "99"},
        {"SELECT n FROM numbers WHERE n < 0", 0, false, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        const QueryResult result = run_ok(*connection, c.sql);
        EXPECT_TRUE(result.returned_rows);
        EXPECT_EQ(result.columns, std::vector<std::string> {"n"});
        EXPECT_EQ(result.rows.size(), c.rows);
        EXPECT_EQ(result.truncated, c.truncated);
        if (c.last != nullptr && !result.rows.empty()) {
            EXPECT_EQ(result.rows.back()[0], Cell::text(c.last));
        }
        // Whatever the server still had to send was read and discarded.
        EXPECT_EQ(single_text(*connection, "SELECT 'next'"), "next");
    }
}

TEST_F(MysqlEngine, ErrorsCarryTheServerMessageAndTheConnectionStaysUsable)
{
    auto connection = connect(record());
    ASSERT_NE(connection, nullptr);
    struct Case {
        const char* sql;
        std::string expected_part;
    };
    const std::vector<Case> cases = {
        {"SELEC 1", "You have an error in your SQL syntax"},
        {"SELECT * FROM no_such_table", fmt::format("Table '{}.no_such_table' doesn't exist", m_database)},
        {"SELECT 1; SELECT 2", "You have an error in your SQL syntax"},
        {"SELECT no_such_column FROM (SELECT 1 AS x) AS t", "Unknown column 'no_such_column'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sql);
        auto result = connection->run_statement(c.sql);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find(c.expected_part), std::string::npos) << result.error();
        // After each error the same connection must still answer a plain query.
        EXPECT_EQ(single_text(*connection, "SELECT 'next'"), "next");
    }
}

TEST_F(MysqlEngine, CallShowsItsFirstResultSetAndTheNextStatementRuns)
{
    execute({
        "CREATE PROCEDURE two_results() BEGIN SELECT 1 AS first; SELECT 2 AS second, 3 AS third; END",
        "CREATE PROCEDURE fails_after_first() BEGIN SELECT 1 AS first; SELECT * FROM no_such_table; END",
        "CREATE PROCEDURE no_results() BEGIN DO 1; END",
    });
    auto connection = connect(record());
    ASSERT_NE(connection, nullptr);

    // two_results returns two result sets; only the first one, with its single column, is shown.
    const QueryResult two = run_ok(*connection, "CALL two_results()");
    EXPECT_TRUE(two.returned_rows);
    EXPECT_EQ(two.columns, std::vector<std::string> {"first"});
    ASSERT_EQ(two.rows.size(), 1U);
    EXPECT_EQ(two.rows[0][0], Cell::text("1"));
    // The second result set was read off, or this statement could not run.
    EXPECT_EQ(single_text(*connection, "SELECT 'next'"), "next");

    // A later statement of the procedure that fails makes the whole call fail.
    auto failing = connection->run_statement("CALL fails_after_first()");
    ASSERT_FALSE(failing);
    EXPECT_NE(failing.error().find("no_such_table' doesn't exist"), std::string::npos) << failing.error();
    EXPECT_EQ(single_text(*connection, "SELECT 'next'"), "next");

    // A procedure that selects nothing gives no result set and reports 0 affected rows.
    const QueryResult none = run_ok(*connection, "CALL no_results()");
    EXPECT_FALSE(none.returned_rows);
    EXPECT_EQ(none.rows_affected, 0U);
    EXPECT_EQ(single_text(*connection, "SELECT 'next'"), "next");
}

TEST_F(MysqlEngine, CancelInterruptsTheRunningStatementAndTheNextOneRuns)
{
    auto connection = connect(record());
    ASSERT_NE(connection, nullptr);
    // The server's id for this connection, used to find its row in the process list.
    const std::string server_id = single_text(*connection, "SELECT CONNECTION_ID()");
    const std::shared_ptr<CancelHandle> handle = connection->cancel_handle();

    // Starts as a success, so ASSERT_FALSE below shows that the runner replaced it with the
    // failure.
    Result<QueryResult> outcome = QueryResult {};
    const auto started = std::chrono::steady_clock::now();
    // Runs on another thread because run_statement blocks until the sleep ends or is interrupted.
    std::thread runner([&] { outcome = connection->run_statement("SELECT SLEEP(30)"); });
    // The cancel is fired only once the sleep shows as running; fired earlier, it would find the
    // connection idle and stop nothing.
    const bool running = wait_until_running(server_id, "SELECT SLEEP(30)");
    handle->fire();
    handle->fire(); // a second fire sends nothing more
    runner.join();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Waits until the cancel has been delivered before the connection is checked again.
    handle->wait_until_delivered();

    ASSERT_TRUE(running) << "the statement never showed up as running";
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), "Query execution was interrupted");
    // Well under the 30 seconds the sleep would take if left alone.
    EXPECT_LT(elapsed, 10s);
    EXPECT_EQ(single_text(*connection, "SELECT 'next'"), "next");
}

TEST_F(MysqlEngine, CancelDeliveredWhileIdleDoesNotStopTheNextStatement)
{
    auto connection = connect(record());
    ASSERT_NE(connection, nullptr);
    const std::shared_ptr<CancelHandle> unfired = connection->cancel_handle();
    unfired->wait_until_delivered(); // never fired: returns at once

    const std::shared_ptr<CancelHandle> handle = connection->cancel_handle();
    handle->fire();
    handle->wait_until_delivered();
    // A cancel delivered while idle stopped nothing, so the 0.2-second sleep runs to its end and
    // gives 1.
    EXPECT_EQ(single_text(*connection, "SELECT SLEEP(0.2) + 1"), "1");
}

TEST_F(MysqlEngine, CancelAfterTheConnectionClosedIsHarmless)
{
    auto connection = connect(record());
    ASSERT_NE(connection, nullptr);
    const std::shared_ptr<CancelHandle> handle = connection->cancel_handle();
    // The handle outlives the connection it came from; firing it and waiting must still return.
    connection.reset();
    handle->fire();
    handle->wait_until_delivered();
    SUCCEED();
}

// The sockets to the server that appeared while `open` ran.
template <typename Open>
std::vector<int> new_sockets_to(std::uint16_t port, Open open)
{
    // Descriptors of this process's TCP sockets to the port before open runs; any descriptor
    // listed afterwards but not here is new.
    const std::vector<int> before = testing::tcp_sockets_to(port);
    open();
    std::vector<int> fresh;
    for (const int socket : testing::tcp_sockets_to(port)) {
        if (std::ranges::find(before, socket) == before.end()) {
            fresh.push_back(socket);
        }
    }
    return fresh;
}

TEST_F(MysqlEngine, ConnectionProbesASilentServerWithKeepalives)
{
    std::unique_ptr<LiveConnection> connection;
    // Exactly one new socket must appear for the connection. It must have keepalive switched on
    // (1) and use the engine's idle time, interval and probe count.
    const std::vector<int> sockets = new_sockets_to(m_server.port, [&] { connection = connect(record()); });
    ASSERT_NE(connection, nullptr);
    ASSERT_EQ(sockets.size(), 1U);
    EXPECT_EQ(testing::keepalive_settings(sockets.front()),
        (testing::KeepaliveSettings {
            1, KEEPALIVE_IDLE_SECONDS, KEEPALIVE_INTERVAL_SECONDS, KEEPALIVE_PROBES}));
}

TEST_F(MysqlEngine, HugeValueIsReadWithoutCopyingIt)
{
    if (testing::built_with_sanitizer()) {
        GTEST_SKIP() << "memory figures mean nothing under a sanitizer's allocator";
    }
    // 200,000,000 bytes, far more than a cell keeps.
    constexpr std::uint64_t VALUE_BYTES = 200'000'000;
    auto connection = connect(record());
    ASSERT_NE(connection, nullptr);
    const std::string server_limit = single_text(*connection, "SELECT @@max_allowed_packet");
    // The server needs room in max_allowed_packet for the whole value plus 1 MiB of headroom;
    // otherwise the test cannot run and is skipped.
    if (std::stoull(server_limit) < VALUE_BYTES + 1024 * 1024) {
        GTEST_SKIP() << "the server's max_allowed_packet (" << server_limit
                     << ") is below the test value; restart scripts/test-servers";
    }
    // Resetting the peak makes the later peak reading cover this query alone.
    if (!testing::reset_peak_resident()) {
        GTEST_SKIP() << "this system does not reset the peak resident memory";
    }
    const auto before = testing::resident_bytes();
    const std::string value
        = single_text(*connection, fmt::format("SELECT REPEAT('ab', {})", VALUE_BYTES / 2));
    const auto peak = testing::peak_resident_bytes();
    ASSERT_TRUE(before && peak);

    std::string kept;
    // The expected cell is the ab pattern up to MAX_CELL_TEXT_BYTES, built from half that many
    // pairs, followed by the truncation marker.
    for (std::size_t i = 0; i < MAX_CELL_TEXT_BYTES / 2; ++i) {
        kept += "ab";
    }
    EXPECT_EQ(value, kept + "\u2026 [truncated]");
    // The library receives the row whole; the engine copies no more of it than the cell keeps.
    EXPECT_LT(*peak - std::min(*peak, *before), VALUE_BYTES * 3 / 2)
        << "peak " << *peak << ", before " << *before;
}

TEST_F(MysqlEngine, TablesAreNotCountedWhileTheSessionHasATransactionOpen)
{
    execute({"CREATE TABLE changed (id INT PRIMARY KEY)", "CREATE TABLE other (id INT PRIMARY KEY)",
        "INSERT INTO changed VALUES (1), (2)", "INSERT INTO other VALUES (1), (2)"});
    auto connection = connect(record());
    ASSERT_NE(connection, nullptr);
    struct Case {
        const char* what;
        std::vector<std::string> before;
        std::vector<std::string> after;
        std::optional<std::int64_t> count;
    };
    // With autocommit both tables count 2 rows. With an open transaction, or with autocommit off,
    // neither table is counted: not the updated one and not the untouched one.
    const std::vector<Case> cases = {
        {"autocommit", {}, {}, 2},
        {"after an UPDATE in an open transaction", {"START TRANSACTION", "UPDATE changed SET id = id + 10"},
            {"ROLLBACK"}, std::nullopt},
        {"autocommit off", {"SET autocommit = 0"}, {"ROLLBACK", "SET autocommit = 1"}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The statements in before open the transaction state for this case.
        for (const std::string& sql : c.before) {
            run_ok(*connection, sql);
        }
        auto catalog = connection->load_catalog();
        ASSERT_TRUE(catalog) << catalog.error();
        for (const char* name : {"changed", "other"}) {
            const TableInfo* table = find_table(*catalog, m_database, name);
            ASSERT_NE(table, nullptr) << name;
            EXPECT_EQ(table->row_count, c.count) << name;
        }
        // ROLLBACK undoes the update, and autocommit is switched back on, so the next case starts
        // from the plain state.
        for (const std::string& sql : c.after) {
            run_ok(*connection, sql);
        }
    }
}

TEST_F(MysqlEngine, CountOfALockedTableGivesUpWithinItsLimit)
{
    execute({"CREATE TABLE a_free (id INT)", "CREATE TABLE b_locked (id INT)",
        "INSERT INTO a_free VALUES (1)", "INSERT INTO b_locked VALUES (1)"});
    auto locker = connect(record());
    ASSERT_NE(locker, nullptr);
    // A write lock held by another session makes every read of b_locked wait.
    run_ok(*locker, "LOCK TABLES b_locked WRITE");
    auto connection = connect(record());
    ASSERT_NE(connection, nullptr);

    // The load runs on its own thread, so the test can release the lock whether or not the load
    // returns.
    auto loading = std::async(std::launch::async, [&] { return connection->load_catalog(); });
    // Sixty seconds bound the test; the count of b_locked must give up well before that.
    const bool finished = loading.wait_for(60s) == std::future_status::ready;
    // Without a limit the load would wait for the lock for good: release it, so the test ends.
    run_ok(*locker, "UNLOCK TABLES");
    ASSERT_TRUE(finished) << "the catalog load waited for a locked table";
    auto catalog = loading.get();
    ASSERT_TRUE(catalog) << catalog.error();
    // a_free is still counted, and b_locked is listed but left without a count.
    EXPECT_EQ(find_table(*catalog, m_database, "a_free")->row_count, 1);
    EXPECT_EQ(find_table(*catalog, m_database, "b_locked")->row_count, std::nullopt);
    // Once the lock is gone the same connection reads the table, so the abandoned count left the
    // session usable.
    EXPECT_EQ(single_text(*connection, "SELECT COUNT(*) FROM b_locked"), "1");
}

TEST_F(MysqlEngine, CancelTargetIsTheAddressTheConnectionReached)
{
    // "localhost" may name several addresses; the cancellation must go to the one in use.
    ConnectionRecord settings = record();
    settings.host = "localhost";
    std::unique_ptr<LiveConnection> connection;
    const std::vector<int> sockets = new_sockets_to(m_server.port, [&] { connection = connect(settings); });
    ASSERT_NE(connection, nullptr);
    ASSERT_EQ(sockets.size(), 1U);
    // The local end of the connection, whose port the target must record.
    sockaddr_in local {};
    socklen_t length = sizeof local;
    ASSERT_EQ(::getsockname(sockets.front(), reinterpret_cast<sockaddr*>(&local), &length), 0);

    // 2^40 + 7 needs more than 32 bits, so this checks that the target keeps the full 64-bit id.
    const std::uint64_t wide_id = (std::uint64_t {1} << 40) + 7;
    auto target = mysql_cancel_target(sockets.front(), mysql_options_for(settings), wide_id);
    ASSERT_TRUE(target) << target.error();
    // The target holds the numeric address the socket actually reached, not the name localhost.
    EXPECT_EQ(target->options.host, "127.0.0.1");
    EXPECT_EQ(target->options.port, m_server.port);
    EXPECT_EQ(target->options.user, settings.user);
    EXPECT_EQ(target->connection_id, wide_id);
    // The connection's local port, by which the target can recognise its own connection on the
    // server.
    EXPECT_EQ(target->local_port, ntohs(local.sin_port));
}

TEST_F(MysqlEngine, CancelStopsOnlyAStatementOfTheTargetedConnection)
{
    auto victim = connect(record());
    ASSERT_NE(victim, nullptr);
    const std::string id = single_text(*victim, "SELECT CONNECTION_ID()");
    // The process list shows the client side of the connection as address:port. The text after the
    // last colon is the victim's local port.
    const std::string host = single_text(
        *m_admin, fmt::format("SELECT HOST FROM information_schema.PROCESSLIST WHERE ID = {}", id));
    const auto port = static_cast<std::uint16_t>(std::stoul(host.substr(host.rfind(':') + 1)));

    struct Case {
        const char* what;
        std::uint64_t id_offset;
        std::uint16_t port;
        bool running;
        MysqlCancelDelivery delivery;
    };
    // A wrong port or an unknown id makes delivery refuse without stopping anything. An idle
    // connection gives NothingRunning. Only the right id and port with a statement running get
    // Sent.
    const std::vector<Case> cases = {
        {"the id now names a connection from another port", 0, static_cast<std::uint16_t>(port + 1), true,
            MysqlCancelDelivery::NotThisConnection},
        {"no connection has the id", 1000000, port, true, MysqlCancelDelivery::NotThisConnection},
        {"the connection runs nothing", 0, port, false, MysqlCancelDelivery::NothingRunning},
        {"the connection runs a statement", 0, port, true, MysqlCancelDelivery::Sent},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ConnectionRecord settings = record();
        // The target is made by hand from the record's options, the victim's id plus the case's
        // offset, and the case's port.
        MysqlCancelTarget target {mysql_options_for(settings), std::stoull(id) + c.id_offset, c.port};
        const std::string sleep = "SELECT SLEEP(3)";
        Result<QueryResult> outcome = QueryResult {};
        std::thread runner;
        // Only the running cases start the 3-second sleep. The runner is joined after delivery, so
        // in the refused cases the sleep simply runs to its end.
        if (c.running) {
            runner = std::thread([&] { outcome = victim->run_statement(sleep); });
            EXPECT_TRUE(wait_until_running(id, sleep)) << "the statement never showed up as running";
        }
        EXPECT_EQ(deliver_mysql_cancel(target), c.delivery);
        if (runner.joinable()) {
            runner.join();
        }
        const bool stopped = !outcome;
        // The statement fails exactly when the cancel was sent, and in no other case.
        EXPECT_EQ(stopped, c.delivery == MysqlCancelDelivery::Sent);
        EXPECT_EQ(single_text(*victim, "SELECT 'next'"), "next");
    }
}

// ---------------------------------------------------------------------------------------------------
// Through the worker

template <typename Reply>
Reply take_single(std::vector<WorkerReply> replies)
{
    // Anything but a single reply of the asked type records a failure and gives a default Reply,
    // so the caller's checks fail rather than crash.
    if (replies.size() != 1 || !std::holds_alternative<Reply>(replies.front())) {
        ADD_FAILURE() << "expected exactly one reply of the asked kind, got " << replies.size();
        return Reply {};
    }
    return std::get<Reply>(std::move(replies.front()));
}

class MysqlWorker : public MysqlEngine {
protected:
    // The base SetUp may have skipped or failed; only after it succeeds is a worker spawned and
    // the test database opened through it. The Connected reply must carry the record's id, which
    // every later request names.
    void SetUp() override
    {
        MysqlEngine::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        auto worker = WorkerHandle::spawn();
        ASSERT_TRUE(worker) << worker.error();
        m_worker.emplace(std::move(*worker));
        const ConnectionRecord settings = record();
        m_connection_id = settings.id;
        m_worker->send(worker_request::Open {settings});
        const auto connected = take_single<worker_reply::Connected>(m_worker->wait_all());
        ASSERT_EQ(connected.connection_id, m_connection_id);
    }

    void TearDown() override
    {
        // The worker is released before the base TearDown drops the users and the database.
        m_worker.reset();
        MysqlEngine::TearDown();
    }

    // Sends one Run request with the given query id and waits for its only reply, a QueryFinished.
    worker_reply::QueryFinished run(std::string sql, std::uint64_t query_id)
    {
        m_worker->send(worker_request::Run {std::move(sql), m_connection_id, query_id});
        return take_single<worker_reply::QueryFinished>(m_worker->wait_all());
    }

    std::optional<WorkerHandle> m_worker;
    Uuid m_connection_id;
};

TEST_F(MysqlWorker, CancelledSleepEndsWithTheInterruptionAndTheWorkerServesTheNextRequest)
{
    // The worker's connection has its own server id, which the running-statement probe needs.
    const worker_reply::QueryFinished id_reply = run("SELECT CONNECTION_ID()", 1);
    ASSERT_TRUE(id_reply.outcome) << id_reply.outcome.error();
    ASSERT_EQ(id_reply.outcome->rows.size(), 1U);
    const std::string server_id = display_text(id_reply.outcome->rows[0][0]);

    const auto started = std::chrono::steady_clock::now();
    m_worker->send(worker_request::Run {"SELECT SLEEP(30)", m_connection_id, 2});
    ASSERT_TRUE(wait_until_running(server_id, "SELECT SLEEP(30)"));
    // cancel takes the connection and the query id; query 3 is not running, so nothing fires.
    EXPECT_FALSE(m_worker->cancel(m_connection_id, 3)) << "another query's id fires nothing";
    EXPECT_TRUE(m_worker->cancel(m_connection_id, 2));
    EXPECT_FALSE(m_worker->cancel(m_connection_id, 2)) << "the handle left the slot when fired";
    const worker_reply::QueryFinished cancelled
        = take_single<worker_reply::QueryFinished>(m_worker->wait_all());
    const auto elapsed = std::chrono::steady_clock::now() - started;

    EXPECT_EQ(cancelled.query_id, 2U);
    ASSERT_FALSE(cancelled.outcome);
    EXPECT_EQ(cancelled.outcome.error(), "Query execution was interrupted");
    // A cancelled query brings no refreshed catalog.
    EXPECT_FALSE(cancelled.catalog.has_value());
    EXPECT_LT(elapsed, 10s);

    // The worker answers the next request normally, and its short sleep is not interrupted.
    const worker_reply::QueryFinished next = run("SELECT SLEEP(0.2) + 1", 4);
    ASSERT_TRUE(next.outcome) << next.outcome.error();
    ASSERT_EQ(next.outcome->rows.size(), 1U);
    EXPECT_EQ(next.outcome->rows[0][0], Cell::text("1"));
}

TEST_F(MysqlWorker, UpdateRefreshesTheCatalogAndBrowsingQuotesTheTableName)
{
    // The reply to a CREATE carries a fresh catalog that already lists the new table.
    const worker_reply::QueryFinished created = run("CREATE TABLE `odd``name` (x INT)", 1);
    ASSERT_TRUE(created.outcome) << created.outcome.error();
    ASSERT_TRUE(created.catalog.has_value());
    ASSERT_NE(find_table(*created.catalog, m_database, "odd`name"), nullptr);

    ASSERT_TRUE(run("INSERT INTO `odd``name` VALUES (1), (2), (3)", 2).outcome);
    const worker_reply::QueryFinished updated = run("UPDATE `odd``name` SET x = x * 10", 3);
    ASSERT_TRUE(updated.outcome) << updated.outcome.error();
    EXPECT_EQ(updated.outcome->rows_affected, 3U);
    ASSERT_TRUE(updated.catalog.has_value());
    const TableInfo* table = find_table(*updated.catalog, m_database, "odd`name");
    ASSERT_NE(table, nullptr);
    // The catalog sent with the UPDATE reply already counts the three inserted rows.
    EXPECT_EQ(table->row_count, 3);

    const worker_reply::QueryFinished selected = run("SELECT x FROM `odd``name`", 4);
    ASSERT_TRUE(selected.outcome) << selected.outcome.error();
    // The reply to a plain SELECT carries no catalog.
    EXPECT_FALSE(selected.catalog.has_value());

    // The table name is passed unquoted, so the worker must quote it itself. Judging by the reply,
    // 2 is the page size and 1 the offset: two of the three rows, starting after the first.
    m_worker->send(worker_request::Browse {m_database, "odd`name", m_connection_id, 2, 1});
    const worker_reply::Rows page = take_single<worker_reply::Rows>(m_worker->wait_all());
    ASSERT_TRUE(page.outcome) << page.outcome.error();
    EXPECT_EQ(page.outcome->rows.size(), 2U);
    EXPECT_EQ(page.offset, 1U);
}

} // namespace
} // namespace db_client
