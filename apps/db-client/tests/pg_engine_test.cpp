// The PostgreSQL engine against the real test server: connecting, value conversion, the catalog,
// statements and their limits, COPY, and cancellation. Every test that creates objects does so in a
// schema of its own with a unique name and drops it afterwards, since others share the server.

#include <algorithm>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "engines/engine.h"
#include "engines/postgres/pg_engine.h"
#include "engines/postgres/pg_values.h"
#include "session/worker.h"
#include "test_servers.h"

namespace db_client {
namespace {

using namespace std::chrono_literals;
using testing::postgres_settings;
using testing::ServerSettings;

// Prefix of every error raised while the statement is being prepared, before anything runs: two
// statements at once, a syntax error and an unknown table all start with it. Errors raised during
// execution, such as division by zero, start with the server's own "ERROR:" text instead.
constexpr std::string_view PREPARE_PREFIX = "Only one SQL statement at a time is supported: ";
// The server's message for a statement stopped by a cancel request. The cancellation tests look
// for it inside the error rather than matching the whole text.
constexpr std::string_view CANCELLED = "canceling statement due to user request";

// Appends the first eight characters of a fresh version-4 UUID to the prefix, so "w3_engine"
// becomes "w3_engine_" plus eight hex characters. Tests sharing the server then never collide on
// schema, database or marker names.
std::string unique_name(std::string_view prefix)
{
    std::string id = Uuid::generate_v4().to_string();
    return fmt::format("{}_{}", prefix, id.substr(0, 8));
}

// Every name spliced into SQL goes through the engine's PostgreSQL quoting, so names with quotes
// or mixed case reach the server spelt exactly.
std::string pg_quoted(std::string_view identifier)
{
    return quote_identifier(EngineKind::PostgreSQL, identifier);
}

// Connection-level checks shared by every test: run a statement that must succeed.
QueryResult must_run(LiveConnection& connection, std::string_view sql)
{
    // A failure is recorded without ending the test, and an empty QueryResult comes back so the
    // caller keeps going. ASSERT cannot be used here, because gtest's fatal assertions only work
    // in functions returning void.
    auto result = connection.run_statement(sql);
    if (!result) {
        ADD_FAILURE() << sql << " failed: " << result.error();
        return QueryResult {};
    }
    return std::move(*result);
}

// The only cell of a one-row, one-column result.
Cell single_cell(LiveConnection& connection, std::string_view sql)
{
    // Any shape other than exactly one row with one column counts as a failure and yields a null
    // cell. That null then also fails the caller's comparison, unless null was expected.
    const QueryResult result = must_run(connection, sql);
    if (result.rows.size() != 1 || result.rows.front().size() != 1) {
        ADD_FAILURE() << sql << " gave " << result.rows.size() << " rows";
        return Cell::null();
    }
    return result.rows.front().front();
}

// Each test gets one live connection as the server's password user. m_schema stays empty unless
// the test calls create_schema, and TearDown drops only that schema.
class PgEngineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DBC_SERVER_OR_SKIP(pg, postgres_settings, "PostgreSQL");
        m_settings = pg;
        m_connection = connect(m_settings.record(EngineKind::PostgreSQL));
        ASSERT_NE(m_connection, nullptr);
    }

    void TearDown() override
    {
        // Nothing to drop when the test made no schema of its own, or when SetUp never got a
        // connection.
        if (m_schema.empty() || !m_connection) {
            return;
        }
        // A test may leave a transaction open or failed; start from a clean session.
        static_cast<void>(m_connection->run_statement("ROLLBACK"));
        // The ROLLBACK before this line matters because a DROP in an aborted transaction would
        // fail. CASCADE removes every table, type and view the test created inside the schema.
        must_run(*m_connection, fmt::format("DROP SCHEMA IF EXISTS {} CASCADE", pg_quoted(m_schema)));
    }

    // A failed open is reported as a non-fatal failure and null is returned, so callers stop with
    // ASSERT_NE on the pointer.
    static std::unique_ptr<LiveConnection> connect(const ConnectionRecord& record)
    {
        auto opened = open_postgres(record);
        if (!opened) {
            ADD_FAILURE() << "connect failed: " << opened.error();
            return nullptr;
        }
        return std::move(*opened);
    }

    // Creates this test's own schema and returns its quoted name.
    std::string create_schema()
    {
        // m_schema is set before CREATE runs, so TearDown still attempts the drop, guarded by IF
        // EXISTS, even when creation fails.
        m_schema = unique_name("w3_engine");
        must_run(*m_connection, fmt::format("CREATE SCHEMA {}", pg_quoted(m_schema)));
        // The quoted form is what tests splice into SQL. m_schema keeps the bare name, which is
        // what find_schema and find_table compare against.
        return pg_quoted(m_schema);
    }

    // Dereferences without a check. It is only valid after SetUp asserted the connection and
    // before a test resets m_connection.
    LiveConnection& connection() { return *m_connection; }

    ServerSettings m_settings;
    std::unique_ptr<LiveConnection> m_connection;
    std::string m_schema;
};

// Needs no server. pg_connect_parameters puts the record's fields first, in the order host, port,
// user, password, dbname, then appends the same fixed list every time.
TEST(PgConnectParameters, DefaultsAndOptionalFields)
{
    ConnectionRecord full;
    full.host = "db.example";
    full.port = 6543;
    full.user = "alice";
    full.password = "secret";
    full.database = "shop";
    ConnectionRecord empty;

    // The fixed tail: a 10-second connect timeout, the application name, UTF8 encoding, SSL
    // disabled, and TCP keepalives with 30 seconds idle, 10 seconds between probes and 3 probes.
    const std::vector<PgConnectParameter> fixed
        = {{"connect_timeout", "10"}, {"application_name", "vorn-db-client"}, {"client_encoding", "UTF8"},
            {"sslmode", "disable"}, {"keepalives", "1"}, {"keepalives_idle", "30"},
            {"keepalives_interval", "10"}, {"keepalives_count", "3"}};
    // Builds each expected list by appending the fixed pairs to the given head.
    auto with_fixed = [&](std::vector<PgConnectParameter> head) {
        head.insert(head.end(), fixed.begin(), fixed.end());
        return head;
    };
    EXPECT_EQ(pg_connect_parameters(full),
        with_fixed({{"host", "db.example"}, {"port", "6543"}, {"user", "alice"}, {"password", "secret"},
            {"dbname", "shop"}}));
    // An empty record yields only host "localhost" and port "5432". Empty user, password and
    // database are left out rather than sent as empty values.
    EXPECT_EQ(pg_connect_parameters(empty), with_fixed({{"host", "localhost"}, {"port", "5432"}}));
}

// Each case changes the server's record and then either expects a session as the named role, or a
// failure whose message contains message_part.
TEST_F(PgEngineTest, ConnectsAndFailsWithTheLibraryMessage)
{
    struct Case {
        const char* name;
        // A plain function pointer, which the captureless lambdas in the table convert to.
        void (*adjust)(ConnectionRecord&, const ServerSettings&);
        const char* expected_user; // null when the connection must fail
        const char* message_part; // for failures
    } const cases[] = {
        {"password user", [](ConnectionRecord&, const ServerSettings&) {}, "dbc_test", nullptr},
        {"user without password",
            [](ConnectionRecord& r, const ServerSettings& s) {
                r.user = s.nopw_user;
                r.password.clear();
            },
            "dbc_nopw", nullptr},
        {"empty host means localhost", [](ConnectionRecord& r, const ServerSettings&) { r.host.clear(); },
            "dbc_test", nullptr},
        {"wrong port", [](ConnectionRecord& r, const ServerSettings&) { r.port = 1; }, nullptr,
            "Connection refused"},
        {"wrong password",
            [](ConnectionRecord& r, const ServerSettings&) { r.password = "not-the-password"; }, nullptr,
            "password authentication failed"},
        {"database name is never parsed as settings",
            [](ConnectionRecord& r, const ServerSettings& s) { r.database = "dbname=" + s.database; },
            nullptr, "does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionRecord record = m_settings.record(EngineKind::PostgreSQL);
        c.adjust(record, m_settings);
        auto opened = open_postgres(record);
        // Failure cases: the library's message is passed on with its trailing newline removed, and
        // must contain the case's fragment.
        if (c.expected_user == nullptr) {
            ASSERT_FALSE(opened);
            EXPECT_NE(opened.error().find(c.message_part), std::string::npos) << opened.error();
            EXPECT_FALSE(opened.error().ends_with('\n'));
            continue;
        }
        ASSERT_TRUE(opened) << opened.error();
        // The session query proves the connect parameters took effect on the server side: the
        // role, the application name, the encoding, that no SSL is in use, and that the server was
        // reached over IPv4 loopback. This holds even when the host was left empty.
        LiveConnection& live = **opened;
        EXPECT_EQ(live.engine(), EngineKind::PostgreSQL);
        const QueryResult session = must_run(live,
            "SELECT current_user::text, current_setting('application_name'), "
            "current_setting('client_encoding'), "
            "(SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()), host(inet_server_addr())");
        ASSERT_EQ(session.rows.size(), 1u);
        // Booleans come back as text cells, so the pg_stat_ssl flag reads "false".
        EXPECT_EQ(session.rows[0],
            (Row {Cell::text(c.expected_user), Cell::text("vorn-db-client"), Cell::text("UTF8"),
                Cell::text("false"), Cell::text("127.0.0.1")}));
    }
}

// Each case is one SELECT whose single cell must equal the expected one. Numerics keep their exact
// text, including scale, NaN and Infinity. One-dimensional arrays print as bracketed lists with
// NULL. Timestamptz turns into UTC with a 'T', so 12:00+02 becomes 10:00:00+00:00. json keeps key
// order and 2.50, while jsonb sorts its keys. bytea gives only a byte count, and unsupported types
// give a placeholder naming the type.
TEST_F(PgEngineTest, ConvertsValuesByType)
{
    const std::string schema = create_schema();
    // The enum and the domain live in the test's own schema, not among the built-in types. The
    // engine must therefore get their names from the server for the placeholders, and must treat
    // the domain like its base type, text.
    must_run(connection(), fmt::format("CREATE TYPE {}.mood AS ENUM ('happy', 'sad')", schema));
    must_run(connection(), fmt::format("CREATE DOMAIN {}.short_text AS text", schema));

    struct Case {
        std::string sql;
        Cell expected;
    } const cases[] = {
        {"SELECT 1.50::numeric", Cell::text("1.50")},
        {"SELECT 'NaN'::numeric", Cell::text("NaN")},
        {"SELECT 0.000::numeric", Cell::text("0.000")},
        {"SELECT -0.5::numeric", Cell::text("-0.5")},
        {"SELECT 1234567890123456789012345678901234567890::numeric",
            Cell::text("1234567890123456789012345678901234567890")},
        {"SELECT -0.00012345678901234567890::numeric", Cell::text("-0.00012345678901234567890")},
        {"SELECT 'Infinity'::numeric", Cell::text("Infinity")},
        {"SELECT ARRAY[1,2,3]", Cell::text("[1, 2, 3]")},
        {"SELECT ARRAY[[1,2],[3,4]]", Cell::text("<_int4: 2-dimensional array unsupported>")},
        {"SELECT '{}'::int4[]", Cell::text("[]")},
        {"SELECT ARRAY[1,NULL,3]::int4[]", Cell::text("[1, NULL, 3]")},
        {"SELECT ARRAY['a','b c']", Cell::text("[a, b c]")},
        {"SELECT ARRAY[1.5, -2]::numeric[]", Cell::text("[1.5, -2]")},
        {"SELECT ARRAY[0.1, 1e300]::float8[]", Cell::text("[0.1, 1e+300]")},
        {"SELECT ARRAY[true, false]", Cell::text("[true, false]")},
        {"SELECT ARRAY['2024-02-29'::date]", Cell::text("[2024-02-29]")},
        {"SELECT ARRAY['{\"a\": 1}'::jsonb]", Cell::text("[{\"a\":1}]")},
        {"SELECT true", Cell::text("true")},
        {"SELECT false", Cell::text("false")},
        {"SELECT 'ab'::bytea", Cell::bytes(2)},
        {"SELECT 'h\u00e9llo'::text", Cell::text("h\u00e9llo")},
        {"SELECT 'ab'::char(4)", Cell::text("ab  ")},
        {"SELECT 'v'::varchar(10)", Cell::text("v")},
        {"SELECT 'pg_class'::name", Cell::text("pg_class")},
        {"SELECT 32767::int2", Cell::integer(32767)},
        {"SELECT '-2147483648'::int4", Cell::integer(-2147483648LL)},
        {"SELECT 9223372036854775807::int8", Cell::integer(9223372036854775807LL)},
        {"SELECT 1.5::float4", Cell::real(1.5)},
        {"SELECT 0.1::float8", Cell::real(0.1)},
        {"SELECT 'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'::uuid",
            Cell::text("a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11")},
        {"SELECT '{ \"b\" : [1, 2.50],  \"a\": \"x  y\" }'::json",
            Cell::text("{\"b\":[1,2.50],\"a\":\"x  y\"}")},
        {"SELECT '{\"b\": [1, 2.50], \"a\": \"x  y\"}'::jsonb",
            Cell::text("{\"a\":\"x  y\",\"b\":[1,2.50]}")},
        {"SELECT '2023-05-01 12:00:00+02'::timestamptz", Cell::text("2023-05-01T10:00:00+00:00")},
        {"SELECT '2023-05-01 12:00:00.5+02'::timestamptz", Cell::text("2023-05-01T10:00:00.5+00:00")},
        {"SELECT '2024-02-29'::date", Cell::text("2024-02-29")},
        {"SELECT '0044-03-15 BC'::date", Cell::text("0044-03-15 BC")},
        {"SELECT '10:00:00'::time", Cell::text("10:00:00")},
        {"SELECT '10:00:00.25'::time", Cell::text("10:00:00.25")},
        {"SELECT '2024-02-29 10:00:00'::timestamp", Cell::text("2024-02-29 10:00:00")},
        {"SELECT '2024-02-29 10:00:00.123456'::timestamp", Cell::text("2024-02-29 10:00:00.123456")},
        {"SELECT 'infinity'::date", Cell::text("infinity")},
        {"SELECT '-infinity'::timestamp", Cell::text("-infinity")},
        {"SELECT 'infinity'::timestamptz", Cell::text("infinity")},
        {"SELECT interval '1 day'", Cell::text("<interval: binary value>")},
        {fmt::format("SELECT 'happy'::{}.mood", schema), Cell::text("<mood: binary value>")},
        {fmt::format("SELECT ARRAY['happy'::{}.mood]", schema),
            Cell::text("<_mood: unsupported array element type mood>")},
        {fmt::format("SELECT 'x'::{}.short_text", schema), Cell::text("x")},
        {"SELECT '1.2.3.4'::inet", Cell::text("<inet: binary value>")},
        {"SELECT 'x'::\"char\"", Cell::text("<char: binary value>")},
        {"SELECT NULL::int4", Cell::null()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        EXPECT_EQ(single_cell(connection(), c.sql), c.expected);
    }

    // now() changes from run to run, so only the shape is checked: the "+00:00" suffix, and the
    // 'T' at index 10, right after the ten-character YYYY-MM-DD date.
    const Cell now = single_cell(connection(), "SELECT now()::timestamptz");
    ASSERT_EQ(now.kind(), Cell::Kind::Text);
    EXPECT_TRUE(now.as_text().ends_with("+00:00")) << now.as_text();
    EXPECT_EQ(now.as_text().at(10), 'T') << now.as_text();
}

// Reads each server type with an oid below 10000, along with its name, whether its category is 'A'
// (array), and its element's oid and name through the left join. Each row whose oid the engine's
// built-in table knows is then compared field by field.
TEST_F(PgEngineTest, BuiltinTypeTableMatchesTheServer)
{
    // Every built-in entry must name the server's type and array-ness exactly.
    const QueryResult types = must_run(connection(),
        "SELECT t.oid::int8, t.typname::text, t.typcategory = 'A', t.typelem::int8, e.typname::text "
        "FROM pg_type t LEFT JOIN pg_type e ON e.oid = t.typelem WHERE t.oid < 10000 ORDER BY t.oid");
    int matched = 0;
    for (const Row& row : types.rows) {
        // The query casts oids to int8, so they arrive as integer cells. The cast narrows them
        // back to the 32-bit oid type the built-in table is keyed by.
        const auto type_oid = static_cast<std::uint32_t>(row[0].as_int());
        const auto builtin = builtin_pg_type(type_oid);
        // Server types missing from the built-in table are skipped. The final count checks that
        // every expected entry was found on the server.
        if (!builtin) {
            continue;
        }
        ++matched;
        SCOPED_TRACE(row[1].as_text());
        // typcategory = 'A' is a boolean column, and so arrives as the text "true" or "false".
        const bool is_array = row[2].as_text() == "true";
        EXPECT_EQ(builtin->name, row[1].as_text());
        EXPECT_EQ(builtin->is_array, is_array);
        if (is_array) {
            EXPECT_EQ(builtin->element_oid, static_cast<std::uint32_t>(row[3].as_int()));
            EXPECT_EQ(builtin->element_name, row[4].as_text());
        }
    }
    EXPECT_EQ(matched, 38); // 19 types and their arrays
}

// Two schemas, the second named with an "_z" suffix so it sorts after the first. Whole SchemaInfo
// equality means no extra table, column or index may appear. Types are expected as the catalog
// spells them: "character varying" without its length, "ARRAY" for text[], numeric without
// precision. Defaults come in the server's text form, such as 'Oslo'::character varying.
TEST_F(PgEngineTest, LoadsTheFixtureCatalogExactly)
{
    const std::string first = create_schema();
    const std::string first_name = m_schema;
    // This schema is not m_schema, so TearDown would not drop it. The test drops it itself at the
    // end.
    const std::string second_name = m_schema + "_z";
    const std::string second = pg_quoted(second_name);
    must_run(connection(), fmt::format("CREATE SCHEMA {}", second));
    // In these format strings "{{}}" becomes "{}", the literal for an empty text array, in the
    // orders row.
    const std::vector<std::string> setup = {
        fmt::format("CREATE TABLE {}.a_customers (id integer PRIMARY KEY, name text NOT NULL, "
                    "city character varying(40) DEFAULT 'Oslo')",
            first),
        fmt::format(
            "CREATE TABLE {}.b_orders (customer_id integer NOT NULL REFERENCES {}.a_customers (id), "
            "line integer NOT NULL, placed timestamp with time zone, tags text[], amount numeric(10,2), "
            "PRIMARY KEY (customer_id, line))",
            first, first),
        fmt::format("CREATE INDEX b_orders_placed_amount ON {}.b_orders (placed, amount)", first),
        fmt::format(
            "CREATE VIEW {}.c_big_orders AS SELECT customer_id, amount FROM {}.b_orders", first, first),
        fmt::format("INSERT INTO {}.a_customers (id, name) VALUES (1, 'Ann'), (2, 'Bo')", first),
        fmt::format("INSERT INTO {}.b_orders VALUES (1, 1, now(), '{{}}', 9.50)", first),
        fmt::format("CREATE TABLE {}.{} (x integer)", second, pg_quoted("odd\"name")),
    };
    for (const std::string& sql : setup) {
        must_run(connection(), sql);
    }

    auto catalog = connection().load_catalog();
    ASSERT_TRUE(catalog) << catalog.error();

    // Adapts make_column to string literals. Its arguments are: name, type as reported, default
    // expression or nullopt, NOT NULL, primary key.
    const auto column = [](const char* name, const char* type, std::optional<std::string> default_value,
                            bool not_null, bool primary_key) {
        return make_column(name, type, std::move(default_value), not_null, primary_key);
    };
    TableInfo customers;
    customers.name = "a_customers";
    // Two customer rows were inserted and one order. The view keeps row_count unset, while the
    // empty table in the second schema is counted as 0.
    customers.row_count = 2;
    customers.columns = {column("id", "integer", std::nullopt, true, true),
        column("name", "text", std::nullopt, true, false),
        column("city", "character varying", "'Oslo'::character varying", false, false)};
    customers.indexes = {{"a_customers_pkey", {"id"}, true}};

    TableInfo orders;
    orders.name = "b_orders";
    orders.row_count = 1;
    // Both parts of the composite primary key are flagged primary_key. customer_id is also NOT
    // NULL from its own declaration.
    orders.columns = {column("customer_id", "integer", std::nullopt, true, true),
        column("line", "integer", std::nullopt, true, true),
        column("placed", "timestamp with time zone", std::nullopt, false, false),
        column("tags", "ARRAY", std::nullopt, false, false),
        column("amount", "numeric", std::nullopt, false, false)};
    orders.foreign_keys = {{"customer_id", "a_customers", "id"}};
    orders.indexes = {{"b_orders_pkey", {"customer_id", "line"}, true},
        {"b_orders_placed_amount", {"placed", "amount"}, false}};

    // A view has no indexes. Its columns are neither NOT NULL nor primary key, even though they
    // come from such columns of b_orders.
    TableInfo view;
    view.name = "c_big_orders";
    view.is_view = true;
    view.columns = {column("customer_id", "integer", std::nullopt, false, false),
        column("amount", "numeric", std::nullopt, false, false)};

    TableInfo odd;
    odd.name = "odd\"name";
    odd.row_count = 0;
    odd.columns = {column("x", "integer", std::nullopt, false, false)};

    const SchemaInfo* first_schema = find_schema(*catalog, first_name);
    const SchemaInfo* second_schema = find_schema(*catalog, second_name);
    ASSERT_NE(first_schema, nullptr);
    ASSERT_NE(second_schema, nullptr);
    EXPECT_EQ(*first_schema, (SchemaInfo {first_name, {customers, orders, view}}));
    EXPECT_EQ(*second_schema, (SchemaInfo {second_name, {odd}}));
    EXPECT_LT(first_schema, second_schema); // schemas in order of first appearance, by name

    // Only this explicit drop removes the second schema, since TearDown knows just m_schema.
    must_run(connection(), fmt::format("DROP SCHEMA {} CASCADE", second));
}

// DDL returns no rows, zero affected and no columns, and a new table is counted as holding 0 rows.
TEST_F(PgEngineTest, StatementsWithoutRowsReportAffectedCounts)
{
    const std::string schema = create_schema();
    const QueryResult created = must_run(connection(), fmt::format("CREATE TABLE {}.t (x int)", schema));
    EXPECT_FALSE(created.returned_rows);
    EXPECT_EQ(created.rows_affected, 0u);
    EXPECT_TRUE(created.columns.empty());

    auto catalog = connection().load_catalog();
    ASSERT_TRUE(catalog) << catalog.error();
    const TableInfo* table = find_table(*catalog, m_schema, "t");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->row_count, 0);

    // Worked through: the INSERT adds 1, 2, 3, so 3 rows. The UPDATE matches 2 and 3, so 2 rows,
    // leaving 1, 3, 4. The DELETE then removes all 3. A comment-only statement and SET affect
    // nothing.
    struct Case {
        std::string sql;
        std::uint64_t affected;
    } const cases[] = {
        {fmt::format("INSERT INTO {}.t SELECT generate_series(1, 3)", schema), 3},
        {fmt::format("UPDATE {}.t SET x = x + 1 WHERE x > 1", schema), 2},
        {fmt::format("DELETE FROM {}.t", schema), 3},
        {"-- only a comment", 0},
        {"SET search_path = public", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        const QueryResult result = must_run(connection(), c.sql);
        EXPECT_FALSE(result.returned_rows);
        EXPECT_EQ(result.rows_affected, c.affected);
    }

    // Input that is only whitespace yields a default-constructed QueryResult, equal field by field
    // to an empty one.
    EXPECT_EQ(must_run(connection(), "  \n\t "), QueryResult {});
}

// Prepare-time errors carry PREPARE_PREFIX plus the server's text. Run-time errors start with
// "ERROR:" followed by two spaces. The second division fails only when g reaches 1500 of 2000, yet
// the whole statement must still come back as an error. After every failure the connection must
// still answer SELECT 7.
TEST_F(PgEngineTest, FailuresCarryTheServerMessage)
{
    struct Case {
        const char* sql;
        std::string expected_start;
        // An empty expected_part matches any error, since find("") returns 0.
        const char* expected_part;
    } const cases[] = {
        {"SELECT 1; SELECT 2", std::string(PREPARE_PREFIX), "cannot insert multiple commands"},
        {"SELEC 1", std::string(PREPARE_PREFIX), "syntax error"},
        {"SELECT * FROM w3_no_such_table", std::string(PREPARE_PREFIX), "does not exist"},
        {"SELECT 1/0", "ERROR:  division by zero", ""},
        {"SELECT 1 / (g - 1500) FROM generate_series(1, 2000) g", "ERROR:  division by zero", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sql);
        auto result = connection().run_statement(c.sql);
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with(c.expected_start)) << result.error();
        EXPECT_NE(result.error().find(c.expected_part), std::string::npos) << result.error();
        EXPECT_FALSE(result.error().ends_with('\n'));
        EXPECT_EQ(single_cell(connection(), "SELECT 7"), Cell::integer(7))
            << "connection unusable after failure";
    }
}

// 1000 rows are kept. Exactly 1000 is not truncated, while 1001 and 50000 are. After a truncated
// result the remaining rows must be read off the connection, or the following SELECT 'next' would
// not get its own answer.
TEST_F(PgEngineTest, RowLimitTruncatesAndDrainsTheStream)
{
    struct Case {
        int rows;
        std::size_t kept;
        bool truncated;
    } const cases[] = {{0, 0, false}, {1000, 1000, false}, {1001, 1000, true}, {50000, 1000, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        const QueryResult result = must_run(connection(),
            fmt::format("SELECT g AS n, 'row ' || g AS label FROM generate_series(1, {}) g", c.rows));
        EXPECT_TRUE(result.returned_rows);
        // A statement that returns rows carries no affected count.
        EXPECT_FALSE(result.rows_affected);
        EXPECT_EQ(result.columns, (std::vector<std::string> {"n", "label"}));
        EXPECT_EQ(result.rows.size(), c.kept);
        EXPECT_EQ(result.truncated, c.truncated);
        // The last kept row shows rows are kept from the start, in order. With 1001 rows, it is n
        // = 1000, label "row 1000".
        if (!result.rows.empty()) {
            EXPECT_EQ(result.rows.back(),
                (Row {Cell::integer(static_cast<std::int64_t>(c.kept)),
                    Cell::text(fmt::format("row {}", c.kept))}));
        }
        EXPECT_EQ(single_cell(connection(), "SELECT 'next'"), Cell::text("next"));
    }
}

// Cutting a result short inside BEGIN must not end the transaction. Both inserts commit together,
// so the sum is 1 + 2 = 3.
TEST_F(PgEngineTest, StoppedStreamLeavesTheTransactionOpen)
{
    const std::string schema = create_schema();
    must_run(connection(), fmt::format("CREATE TABLE {}.t (x int)", schema));
    must_run(connection(), "BEGIN");
    must_run(connection(), fmt::format("INSERT INTO {}.t VALUES (1)", schema));
    EXPECT_TRUE(must_run(connection(), "SELECT generate_series(1, 5000)").truncated);
    must_run(connection(), fmt::format("INSERT INTO {}.t VALUES (2)", schema));
    must_run(connection(), "COMMIT");
    EXPECT_EQ(
        single_cell(connection(), fmt::format("SELECT sum(x)::int4 FROM {}.t", schema)), Cell::integer(3));
}

// All three COPY directions are refused with an error naming COPY. The 10000-row table gives COPY
// TO a large stream to discard. The unchanged count shows that COPY FROM inserted nothing.
TEST_F(PgEngineTest, CopyEndsWithAnErrorAndTheConnectionStaysUsable)
{
    const std::string schema = create_schema();
    must_run(connection(), fmt::format("CREATE TABLE {}.t (x int)", schema));
    must_run(connection(), fmt::format("INSERT INTO {}.t SELECT generate_series(1, 10000)", schema));
    const std::string statements[] = {
        fmt::format("COPY {}.t TO STDOUT", schema),
        "COPY (SELECT 1) TO STDOUT",
        fmt::format("COPY {}.t FROM STDIN", schema),
    };
    for (const std::string& sql : statements) {
        SCOPED_TRACE(sql);
        auto result = connection().run_statement(sql);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().find("COPY"), std::string::npos) << result.error();
        EXPECT_EQ(single_cell(connection(), "SELECT 'still usable'"), Cell::text("still usable"));
    }
    EXPECT_EQ(
        single_cell(connection(), fmt::format("SELECT count(*) FROM {}.t", schema)), Cell::integer(10000));
}

// DEALLOCATE ALL removes, on the server, whatever the engine prepared for its type lookups. After
// the rename the placeholder must show "feeling", so the lookup is asked again rather than
// answered from before.
TEST_F(PgEngineTest, PreparedLookupsSurviveDeallocateAndUseFreshNames)
{
    const std::string schema = create_schema();
    must_run(connection(), fmt::format("CREATE TYPE {}.mood AS ENUM ('happy')", schema));
    EXPECT_EQ(single_cell(connection(), fmt::format("SELECT 'happy'::{}.mood", schema)),
        Cell::text("<mood: binary value>"));
    must_run(connection(), "DEALLOCATE ALL");
    must_run(connection(), fmt::format("ALTER TYPE {}.mood RENAME TO feeling", schema));
    EXPECT_EQ(single_cell(connection(), fmt::format("SELECT 'happy'::{}.feeling", schema)),
        Cell::text("<feeling: binary value>"));
    // interval is a built-in type, so this checks the built-in path is unaffected by the
    // deallocation.
    EXPECT_EQ(single_cell(connection(), "SELECT interval '1 hour'"), Cell::text("<interval: binary value>"));

    // The catalog's own prepared statements come back too, even inside a transaction.
    must_run(connection(), fmt::format("CREATE TABLE {}.t (x int PRIMARY KEY)", schema));
    // The first load prepares the catalog's statements. Its result is not needed.
    static_cast<void>(connection().load_catalog());
    must_run(connection(), "BEGIN");
    // Removing them inside a transaction forces the reload to prepare them again without aborting
    // the transaction. The SELECT and COMMIT that follow must succeed.
    must_run(connection(), "DEALLOCATE ALL");
    auto catalog = connection().load_catalog();
    ASSERT_TRUE(catalog) << catalog.error();
    const TableInfo* table = find_table(*catalog, m_schema, "t");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(
        table->columns, (std::vector<ColumnInfo> {make_column("x", "integer", std::nullopt, true, true)}));
    EXPECT_EQ(single_cell(connection(), "SELECT 'in transaction'"), Cell::text("in transaction"));
    must_run(connection(), "COMMIT");
}

// The limited role may read readable but not write_only, so counting write_only fails. That
// failure must leave row_count empty and neither fail the load nor break the session.
TEST_F(PgEngineTest, FailingRowCountLeavesCountAbsentAndTransactionIntact)
{
    const std::string schema = create_schema();
    must_run(connection(), fmt::format("CREATE TABLE {}.readable (x int)", schema));
    must_run(connection(), fmt::format("CREATE TABLE {}.write_only (x int)", schema));
    must_run(connection(), fmt::format("INSERT INTO {}.readable VALUES (1)", schema));
    must_run(
        connection(), fmt::format("GRANT USAGE ON SCHEMA {} TO {}", schema, pg_quoted(m_settings.nopw_user)));
    must_run(connection(),
        fmt::format("GRANT SELECT ON {}.readable TO {}", schema, pg_quoted(m_settings.nopw_user)));
    must_run(connection(),
        fmt::format("GRANT INSERT ON {}.write_only TO {}", schema, pg_quoted(m_settings.nopw_user)));

    ConnectionRecord record = m_settings.record(EngineKind::PostgreSQL);
    record.user = m_settings.nopw_user;
    record.password.clear();
    const auto limited = connect(record);
    ASSERT_NE(limited, nullptr);

    // Runs once in autocommit and once inside BEGIN. In the second pass, readable goes uncounted
    // as well.
    for (const bool in_transaction : {false, true}) {
        SCOPED_TRACE(in_transaction ? "inside a transaction" : "autocommit");
        if (in_transaction) {
            must_run(*limited, "BEGIN");
        }
        auto catalog = limited->load_catalog();
        ASSERT_TRUE(catalog) << catalog.error();
        const TableInfo* readable = find_table(*catalog, m_schema, "readable");
        const TableInfo* write_only = find_table(*catalog, m_schema, "write_only");
        ASSERT_NE(readable, nullptr);
        ASSERT_NE(write_only, nullptr);
        // Inside a transaction no table is counted (a count would hold its lock until the end).
        EXPECT_EQ(readable->row_count, in_transaction ? std::nullopt : std::optional<std::int64_t>(1));
        EXPECT_EQ(write_only->row_count, std::nullopt);
        EXPECT_EQ(single_cell(*limited, "SELECT 'alive'"), Cell::text("alive"));
        if (in_transaction) {
            must_run(*limited, "COMMIT");
        }
    }
}

// A second session reads pg_locks for the main connection's backend pid, to see which relations
// the catalog load left locked.
TEST_F(PgEngineTest, OpenTransactionIsNotCountedAndKeepsNoLocksOfTheCatalog)
{
    const std::string schema = create_schema();
    const std::vector<std::string> tables = {"changed", "other_a", "other_b"};
    for (const std::string& table : tables) {
        must_run(connection(), fmt::format("CREATE TABLE {}.{} (x int PRIMARY KEY)", schema, table));
        must_run(connection(), fmt::format("INSERT INTO {}.{} VALUES (1), (2)", schema, table));
    }
    const auto monitor = connect(m_settings.record(EngineKind::PostgreSQL));
    ASSERT_NE(monitor, nullptr);
    // display_text gives the pid's digits, which are spliced into the monitor's query.
    const std::string pid = display_text(single_cell(connection(), "SELECT pg_backend_pid()"));

    for (const bool in_transaction : {false, true}) {
        SCOPED_TRACE(in_transaction ? "after an UPDATE in an open transaction" : "autocommit");
        if (in_transaction) {
            must_run(connection(), "BEGIN");
            // The UPDATE holds a lock on "changed" until COMMIT. In the second pass it is the only
            // relation expected in pg_locks.
            must_run(connection(), fmt::format("UPDATE {}.changed SET x = x + 10", schema));
        }
        auto catalog = connection().load_catalog();
        ASSERT_TRUE(catalog) << catalog.error();
        for (const std::string& name : tables) {
            const TableInfo* table = find_table(*catalog, m_schema, name);
            ASSERT_NE(table, nullptr) << name;
            EXPECT_EQ(table->row_count, in_transaction ? std::nullopt : std::optional<std::int64_t>(2))
                << name;
        }
        // Seen from another session: of all tables and views (the catalog reads system tables and
        // information_schema views too), the session holds a lock on the updated table only.
        const QueryResult locks = must_run(*monitor,
            fmt::format(
                "SELECT DISTINCT c.relname::text FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
                "WHERE l.pid = {} AND c.relkind IN ('r', 'v', 'm', 'p') ORDER BY 1",
                pid));
        const std::vector<Row> expected
            = in_transaction ? std::vector<Row> {{Cell::text("changed")}} : std::vector<Row> {};
        EXPECT_EQ(locks.rows, expected);
    }
    // Ends the transaction that the second pass of the loop left open.
    must_run(connection(), "COMMIT");
}

TEST_F(PgEngineTest, RowCountsGiveUpOnLockedTablesAndStopWhenTheirTimeIsSpent)
{
    // A catalog counts the tables of the whole database, so the locks taken here would spend the
    // budget of every other test loading a catalog meanwhile: this test works in a database of its own.
    const std::string database = unique_name("w3_locks");
    // CREATE DATABASE needs the role's right to create databases. Only a "permission denied" error
    // skips the test; any other error fails it.
    if (auto created = connection().run_statement(fmt::format("CREATE DATABASE {}", pg_quoted(database)));
        !created) {
        // scripts/test-servers gives its role the right; a server of the tester's own may not.
        if (created.error().find("permission denied") != std::string::npos) {
            GTEST_SKIP() << "the test role may not create databases: " << created.error();
        }
        FAIL() << "CREATE DATABASE failed: " << created.error();
    }
    // The guard drops the database on every exit from the test body, including early returns from
    // failed ASSERTs. It is declared before counter and locker, so it runs after those connections
    // have closed. WITH (FORCE) ends any session still attached.
    struct DropDatabase {
        LiveConnection& admin;
        const std::string& name;
        ~DropDatabase()
        {
            static_cast<void>(
                admin.run_statement(fmt::format("DROP DATABASE IF EXISTS {} WITH (FORCE)", pg_quoted(name))));
        }
    } const drop_database {connection(), database};
    ConnectionRecord record = m_settings.record(EngineKind::PostgreSQL);
    record.database = database;
    // This connection works in the new database only, so its catalog load counts just the five
    // public tables made below.
    const auto counter = connect(record);
    ASSERT_NE(counter, nullptr);

    // Counted in name order: a free table, three locked ones that each wait until their limit, and a
    // free one that finds the budget spent.
    const std::vector<std::string> tables = {"a_free", "b_locked", "c_locked", "d_locked", "e_free"};
    for (const std::string& table : tables) {
        must_run(*counter, fmt::format("CREATE TABLE public.{} (x int)", table));
        must_run(*counter, fmt::format("INSERT INTO public.{} VALUES (1)", table));
    }
    const auto locker = connect(record);
    ASSERT_NE(locker, nullptr);
    must_run(*locker, "BEGIN");
    // ACCESS EXCLUSIVE conflicts with the ACCESS SHARE lock that reading a table needs, so
    // counting these three tables must wait or give up.
    must_run(*locker, "LOCK TABLE public.b_locked, public.c_locked, public.d_locked IN ACCESS EXCLUSIVE MODE");

    // Loading on another thread lets the test bound the wait at 60 seconds, and release the lock
    // whether or not the load has finished.
    auto loading = std::async(std::launch::async, [&] { return counter->load_catalog(); });
    const bool finished = loading.wait_for(60s) == std::future_status::ready;
    // Without limits the load would wait for the lock for good: release it, so the test ends.
    must_run(*locker, "ROLLBACK");
    ASSERT_TRUE(finished) << "the catalog load waited for a locked table";
    // Reached only once the load has finished. If the ASSERT above returns early instead, the
    // future's destructor still waits for the load, which the ROLLBACK lets end.
    auto catalog = loading.get();
    ASSERT_TRUE(catalog) << catalog.error();

    struct Case {
        const char* table;
        std::optional<std::int64_t> count;
    } const cases[] = {{"a_free", 1}, {"b_locked", std::nullopt}, {"c_locked", std::nullopt},
        {"d_locked", std::nullopt}, {"e_free", std::nullopt}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        const TableInfo* table = find_table(*catalog, "public", c.table);
        ASSERT_NE(table, nullptr);
        EXPECT_EQ(table->row_count, c.count);
    }
    // The connection is left outside any transaction, with its own settings untouched.
    EXPECT_EQ(single_cell(*counter, "SHOW statement_timeout"), Cell::text("0"));
    must_run(*counter, "BEGIN");
    must_run(*counter, "COMMIT");
    auto again = counter->load_catalog();
    ASSERT_TRUE(again) << again.error();
    // With the lock released, a second load counts b_locked. So the budget is spent per load, not
    // for the rest of the connection's life.
    EXPECT_EQ(find_table(*again, "public", "b_locked")->row_count, 1);
}

// Lists this process's sockets to the server port before and after connecting. The one new socket
// must have keepalive on, with the engine's idle, interval and probe-count constants.
TEST_F(PgEngineTest, ConnectionProbesASilentServerWithKeepalives)
{
    const std::vector<int> before = testing::tcp_sockets_to(m_settings.port);
    const auto opened = connect(m_settings.record(EngineKind::PostgreSQL));
    ASSERT_NE(opened, nullptr);
    std::vector<int> fresh;
    for (const int socket : testing::tcp_sockets_to(m_settings.port)) {
        if (std::ranges::find(before, socket) == before.end()) {
            fresh.push_back(socket);
        }
    }
    ASSERT_EQ(fresh.size(), 1U);
    EXPECT_EQ(testing::keepalive_settings(fresh.front()),
        (testing::KeepaliveSettings {
            1, KEEPALIVE_IDLE_SECONDS, KEEPALIVE_INTERVAL_SECONDS, KEEPALIVE_PROBES}));
}

TEST_F(PgEngineTest, HugeValueCostsNoMoreMemoryThanTheClientLibraryNeedsForIt)
{
    if (testing::built_with_sanitizer()) {
        GTEST_SKIP() << "memory figures mean nothing under a sanitizer's allocator";
    }
    // 200,000,000 bytes: 'ab' repeated 100,000,000 times.
    constexpr std::uint64_t VALUE_BYTES = 200'000'000;
    // The peak resident memory one statement adds, on a connection of its own: libpq keeps its input
    // buffer as large as the largest message it has read, so a reused connection would hide it.
    const auto peak_of = [&](const std::string& sql, Cell& cell) -> std::optional<std::uint64_t> {
        auto fresh = connect(m_settings.record(EngineKind::PostgreSQL));
        if (!fresh || !testing::reset_peak_resident()) {
            return std::nullopt;
        }
        const auto before = testing::resident_bytes();
        cell = single_cell(*fresh, sql);
        const auto peak = testing::peak_resident_bytes();
        if (!before || !peak) {
            return std::nullopt;
        }
        // Peak minus the starting resident size. The std::min keeps the unsigned subtraction from
        // wrapping if the peak reads below the start.
        return *peak - std::min(*peak, *before);
    };

    // A binary value is never copied by the engine (only its length is kept): what it costs is what
    // libpq itself needs for a value of that size.
    Cell bytes = Cell::null();
    // textsend returns the text's bytes as bytea, so the same 200 MB value arrives as binary. The
    // cell only records its length.
    const auto library = peak_of(fmt::format("SELECT textsend(repeat('ab', {}))", VALUE_BYTES / 2), bytes);
    if (!library) {
        GTEST_SKIP() << "this system does not report or reset the peak resident memory";
    }
    EXPECT_EQ(bytes, Cell::bytes(VALUE_BYTES));

    Cell text = Cell::null();
    const auto with_text = peak_of(fmt::format("SELECT repeat('ab', {})", VALUE_BYTES / 2), text);
    ASSERT_TRUE(with_text);
    std::string kept;
    // Expected text cell: MAX_CELL_TEXT_BYTES / 2 copies of "ab", followed by an ellipsis and "
    // [truncated]".
    for (std::size_t i = 0; i < MAX_CELL_TEXT_BYTES / 2; ++i) {
        kept += "ab";
    }
    EXPECT_EQ(text, Cell::text(kept + "\u2026 [truncated]"));
    // With a 200 MB value, the text path may peak less than 100 MB above the binary path. A full
    // second copy of the value would exceed that.
    EXPECT_LT(*with_text, *library + VALUE_BYTES / 2)
        << "text value: " << *with_text << " bytes at peak, binary value: " << *library;
}

// Waits until a statement containing the marker is running on the server.
bool wait_until_running(LiveConnection& monitor, const std::string& marker)
{
    // The monitor's own query contains the marker too, so its pid is excluded. The count must be
    // exactly 1, the other session's running statement.
    const std::string sql = fmt::format("SELECT count(*) FROM pg_stat_activity WHERE state = 'active' AND "
                                        "pid <> pg_backend_pid() AND query LIKE '%{}%'",
        marker);
    // 500 attempts 10 ms apart: about five seconds before giving up.
    for (int attempt = 0; attempt < 500; ++attempt) {
        if (single_cell(monitor, sql) == Cell::integer(1)) {
            return true;
        }
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// The handle is taken before the statement starts. A runner thread sleeps 30 seconds on the
// server, and the handle fires once the monitor sees that statement running. An elapsed time under
// 10 seconds proves the sleep was cut short.
TEST_F(PgEngineTest, CancelStopsTheRunningStatement)
{
    const auto monitor = connect(m_settings.record(EngineKind::PostgreSQL));
    ASSERT_NE(monitor, nullptr);
    const std::string marker = unique_name("w3_cancel");
    std::shared_ptr<CancelHandle> handle = connection().cancel_handle();

    std::optional<Result<QueryResult>> outcome;
    const auto started = std::chrono::steady_clock::now();
    std::thread runner(
        [&] { outcome = connection().run_statement(fmt::format("SELECT pg_sleep(30), '{}'", marker)); });
    const bool running = wait_until_running(*monitor, marker);
    handle->fire();
    handle->fire(); // a second fire sends nothing more
    runner.join();
    const auto elapsed = std::chrono::steady_clock::now() - started;
    // Waiting for delivery keeps the cancel from landing on the next statement, SELECT 'next'.
    handle->wait_until_delivered();

    ASSERT_TRUE(running);
    // outcome is written by the runner thread. join() orders that write before these reads.
    ASSERT_TRUE(outcome);
    ASSERT_FALSE(*outcome);
    EXPECT_NE(outcome->error().find(CANCELLED), std::string::npos) << outcome->error();
    EXPECT_LT(elapsed, 10s);
    EXPECT_EQ(single_cell(connection(), "SELECT 'next'"), Cell::text("next"));
}

TEST_F(PgEngineTest, DeliveredLateCancelDoesNotStopTheNextStatement)
{
    // Fired after its statement ended: once delivered, the idle server ignores it.
    std::shared_ptr<CancelHandle> handle = connection().cancel_handle();
    must_run(connection(), "SELECT 1");
    handle->fire();
    handle->wait_until_delivered();
    // The 0.3-second sleep is the window in which a stray cancel would abort the statement. It
    // must finish instead.
    EXPECT_EQ(single_cell(connection(), "SELECT pg_sleep(0.3)::text"), Cell::text(""));
}

TEST_F(PgEngineTest, CancelHandleOutlivesItsConnection)
{
    std::shared_ptr<CancelHandle> handle = connection().cancel_handle();
    std::shared_ptr<CancelHandle> never_fired = connection().cancel_handle();
    // The connection is destroyed first. Firing and waiting must still return through the handle
    // alone.
    m_connection.reset();
    handle->fire();
    handle->wait_until_delivered();
    never_fired->wait_until_delivered(); // returns at once: nothing was fired
    never_fired.reset();
}

// A worker is spawned and asked to Open the server's record. Exactly one reply must come back, and
// it must be Connected; otherwise the ConnectFailed message is shown. The optional lets the worker
// be emplaced after spawning and checked in TearDown.
class PgWorkerTest : public ::testing::Test {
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
        ASSERT_EQ(replies.size(), 1u);
        const auto* connected = std::get_if<worker_reply::Connected>(&replies.front());
        ASSERT_NE(connected, nullptr) << std::get<worker_reply::ConnectFailed>(replies.front()).message;
    }

    void TearDown() override
    {
        if (!m_schema.empty() && m_worker) {
            finish(fmt::format("DROP SCHEMA IF EXISTS {} CASCADE", pg_quoted(m_schema)));
        }
    }

    // Sends one Run request tagged with the record id and the next query id, then waits for every
    // reply. Anything but a single QueryFinished is a failure, and a failed reply is returned in
    // its place.
    worker_reply::QueryFinished finish(std::string sql)
    {
        // Pre-increment makes the first query id 1. cancel addresses a statement by this pair of
        // connection id and query id.
        m_worker->send(worker_request::Run {std::move(sql), m_record.id, ++m_query_id});
        auto replies = m_worker->wait_all();
        if (replies.size() != 1 || !std::holds_alternative<worker_reply::QueryFinished>(replies.front())) {
            ADD_FAILURE() << "expected one QueryFinished";
            return worker_reply::QueryFinished {fail("no reply"), std::nullopt, {}, 0};
        }
        return std::get<worker_reply::QueryFinished>(std::move(replies.front()));
    }

    ServerSettings m_settings;
    ConnectionRecord m_record;
    std::optional<WorkerHandle> m_worker;
    std::uint64_t m_query_id = 0;
    std::string m_schema;
};

TEST_F(PgWorkerTest, CancelledSleepEndsEarlyAndTheNextRequestRuns)
{
    const std::string marker = unique_name("w3_worker_cancel");
    auto monitor = open_postgres(m_settings.record(EngineKind::PostgreSQL));
    ASSERT_TRUE(monitor) << monitor.error();

    const auto started = std::chrono::steady_clock::now();
    m_worker->send(
        worker_request::Run {fmt::format("SELECT pg_sleep(30), '{}'", marker), m_record.id, ++m_query_id});
    ASSERT_TRUE(wait_until_running(**monitor, marker));
    // Cancelling is matched by query id: a wrong id returns false, the right one true the first
    // time, and false once it has been taken.
    EXPECT_FALSE(m_worker->cancel(m_record.id, m_query_id + 1)); // not the running statement
    EXPECT_TRUE(m_worker->cancel(m_record.id, m_query_id));
    EXPECT_FALSE(m_worker->cancel(m_record.id, m_query_id)); // already taken
    auto replies = m_worker->wait_all();
    const auto elapsed = std::chrono::steady_clock::now() - started;

    ASSERT_EQ(replies.size(), 1u);
    const auto& finished = std::get<worker_reply::QueryFinished>(replies.front());
    ASSERT_FALSE(finished.outcome);
    EXPECT_NE(finished.outcome.error().find(CANCELLED), std::string::npos) << finished.outcome.error();
    // A cancelled statement's reply carries no catalog.
    EXPECT_FALSE(finished.catalog);
    EXPECT_LT(elapsed, 10s);

    // The next request runs normally. Its short sleep gives a stray cancel time to hit it.
    const worker_reply::QueryFinished next = finish("SELECT pg_sleep(0.2)::text, 'after'");
    ASSERT_TRUE(next.outcome) << next.outcome.error();
    EXPECT_EQ(next.outcome->rows, (std::vector<Row> {{Cell::text(""), Cell::text("after")}}));
}

// A DDL statement's reply carries a freshly loaded catalog, in which the new table is counted as
// holding 0 rows. A plain SELECT's reply carries none.
TEST_F(PgWorkerTest, DdlRepliesWithARefreshedCatalog)
{
    m_schema = unique_name("w3_worker");
    ASSERT_TRUE(finish(fmt::format("CREATE SCHEMA {}", pg_quoted(m_schema))).outcome);
    const worker_reply::QueryFinished created
        = finish(fmt::format("CREATE TABLE {}.t (x int)", pg_quoted(m_schema)));
    ASSERT_TRUE(created.outcome) << created.outcome.error();
    ASSERT_TRUE(created.catalog);
    const TableInfo* table = find_table(*created.catalog, m_schema, "t");
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->row_count, 0);

    const worker_reply::QueryFinished selected
        = finish(fmt::format("SELECT * FROM {}.t", pg_quoted(m_schema)));
    ASSERT_TRUE(selected.outcome) << selected.outcome.error();
    EXPECT_FALSE(selected.catalog);
}

} // namespace
} // namespace db_client
