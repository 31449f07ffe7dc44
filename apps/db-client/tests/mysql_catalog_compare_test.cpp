// The MySQL catalog read with a few statements over the whole database against the per-table
// reference statements, on the real test server: for the owner of the tables and for a user created
// here with rights on only some tables and columns. The fixture lives in a database of its own, and
// the database and the user are dropped afterwards.

#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/uuid.h"
#include "catalog_compare.h"
#include "engines/engine.h"
#include "engines/mysql/mysql_engine.h"
#include "test_servers.h"

namespace db_client {
namespace {

using testing::mysql_settings;
using testing::ServerSettings;

// Quotes a name the way the engine quotes MySQL identifiers, so the created database name is
// written as the engine itself would write it.
std::string backquoted(std::string_view name)
{
    return quote_identifier(EngineKind::MySQL, name);
}

// A failure fails the test, but ASSERT_TRUE in a helper returns only from the helper, so the
// caller carries on unless it checks for a fatal failure itself.
void must_run(LiveConnection& connection, const std::string& sql)
{
    auto result = connection.run_statement(sql);
    ASSERT_TRUE(result) << sql << " failed: " << result.error();
}

// On failure it records a non-fatal failure and returns nullptr, so each caller checks the pointer
// with ASSERT_NE.
std::unique_ptr<LiveConnection> connect(const ConnectionRecord& record)
{
    auto opened = open_mysql(record);
    if (!opened) {
        ADD_FAILURE() << "connect failed: " << opened.error();
        return nullptr;
    }
    return std::move(*opened);
}

class MysqlCatalogCompareTest : public ::testing::Test {
protected:
    // The order matters. The admin connection creates the database and the user, the owner
    // connection inside that database builds the tables and the grants, and only then does the
    // limited user log in, by which time it already holds its rights.
    void SetUp() override
    {
        DBC_SERVER_OR_SKIP(my, mysql_settings, "MySQL");
        m_settings = my;
        // The first eight hex digits of a fresh UUID keep the database and user names of runs that
        // share the server apart.
        const std::string id = Uuid::generate_v4().to_string().substr(0, 8);
        m_database = fmt::format("dbc_cat_cmp_{}", id);
        m_user = fmt::format("dbc_cat_{}", id);
        const std::string password = Uuid::generate_v4().to_string();

        // The admin connection exists only inside SetUp and is closed when it goes out of scope.
        const auto admin = connect(m_settings.record(EngineKind::MySQL));
        ASSERT_NE(admin, nullptr);
        must_run(*admin, fmt::format("CREATE DATABASE {}", backquoted(m_database)));
        must_run(*admin,
            fmt::format("CREATE USER '{}'@'{}' IDENTIFIED BY '{}'", m_user, m_settings.host, password));
        // Set as soon as CREATE USER succeeds, so that TearDown drops the user even when a later
        // step fails.
        m_user_created = true;

        ConnectionRecord owner = m_settings.record(EngineKind::MySQL);
        owner.database = m_database;
        m_owner = connect(owner);
        ASSERT_NE(m_owner, nullptr);
        build_fixture();

        // The same host, port and database as the owner, with only the user and password changed.
        ConnectionRecord limited = owner;
        limited.user = m_user;
        limited.password = password;
        m_limited = connect(limited);
        ASSERT_NE(m_limited, nullptr);
    }

    void TearDown() override
    {
        m_owner.reset();
        m_limited.reset();
        // Still empty when SetUp skipped before naming the database; nothing was created then.
        if (m_database.empty()) {
            return;
        }
        const auto admin = connect(m_settings.record(EngineKind::MySQL));
        ASSERT_NE(admin, nullptr);
        must_run(*admin, fmt::format("DROP DATABASE IF EXISTS {}", backquoted(m_database)));
        // A drop of a user that was never created would fail must_run, so the flag guards it.
        if (m_user_created) {
            must_run(*admin, fmt::format("DROP USER '{}'@'{}'", m_user, m_settings.host));
        }
    }

    void build_fixture()
    {
        // GRANT needs the account in the form 'user'@'host', matching the host given at CREATE
        // USER.
        const std::string user = fmt::format("'{}'@'{}'", m_user, m_settings.host);
        const std::string db = backquoted(m_database);
        // The owner sees six entries: Parent, child, odd`name, Mixed, mixed and child_view, which
        // is the count of 6 below. odd`name is written with a doubled backquote.
        const std::vector<std::string> setup = {
            // A composite primary key under mixed-case names.
            "CREATE TABLE `Parent` (`Region` varchar(20), code int, label text, PRIMARY KEY (`Region`, "
            "code))",
            // A composite foreign key, a default, a unique, a two-column and a prefix index.
            "CREATE TABLE child (id int AUTO_INCREMENT PRIMARY KEY, region varchar(20) NOT NULL, "
            "parent_code int, note varchar(40) DEFAULT 'x', CONSTRAINT child_parent FOREIGN KEY (region, "
            "parent_code) REFERENCES `Parent` (`Region`, code), KEY child_note_region (note, region), UNIQUE "
            "KEY child_code (parent_code), KEY note_prefix (note(10)))",
            "CREATE TABLE `odd``name` (id int PRIMARY KEY, child_id int, CONSTRAINT odd_child FOREIGN KEY "
            "(child_id) REFERENCES child (id))",
            // Two tables whose names differ only in case (information_schema compares them without
            // regard to case elsewhere).
            "CREATE TABLE `Mixed` (a int, b int DEFAULT 7)",
            "CREATE TABLE `mixed` (c int PRIMARY KEY)",
            "CREATE VIEW child_view AS SELECT id, region FROM child",
            "INSERT INTO `Parent` VALUES ('north', 1, 'one'), ('north', 2, 'two')",
            "INSERT INTO child (region, parent_code) VALUES ('north', 1)",
            // The limited user: a whole table, one column of another, a view, and a write-only table.
            fmt::format("GRANT SELECT ON {}.child TO {}", db, user),
            fmt::format("GRANT SELECT (id) ON {}.`odd``name` TO {}", db, user),
            fmt::format("GRANT SELECT ON {}.child_view TO {}", db, user),
            fmt::format("GRANT INSERT ON {}.`mixed` TO {}", db, user),
        };
        for (const std::string& sql : setup) {
            must_run(*m_owner, sql);
        }
    }

    ServerSettings m_settings;
    std::string m_database;
    std::string m_user;
    bool m_user_created = false;
    std::unique_ptr<LiveConnection> m_owner;
    std::unique_ptr<LiveConnection> m_limited;
};

// The names keep the catalog's own order, so the comparison against a list also checks that order.
std::vector<std::string> table_names(const SchemaInfo& schema)
{
    std::vector<std::string> names;
    for (const TableInfo& table : schema.tables) {
        names.push_back(table.name);
    }
    return names;
}

// Each connection reads the catalog both ways and the two results must agree. The counts also
// check that the grants cut the limited user's view to four entries, against six for the owner.
TEST_F(MysqlCatalogCompareTest, BatchedCatalogMatchesThePerTableStatements)
{
    struct Case {
        const char* who;
        LiveConnection* connection;
        std::size_t table_count;
    } const cases[] = {
        {"owner of the tables", m_owner.get(), 6},
        {"user with rights on some tables", m_limited.get(), 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        auto batched = c.connection->load_catalog();
        ASSERT_TRUE(batched) << batched.error();
        auto reference = mysql_load_catalog_per_table(*c.connection);
        ASSERT_TRUE(reference) << reference.error();
        // Each connection is bound to one database, so each catalog holds exactly one schema.
        ASSERT_EQ(batched->size(), 1U);
        ASSERT_EQ(reference->size(), 1U);
        EXPECT_EQ(reference->front().tables.size(), c.table_count);
        testing::expect_same_schema(batched->front(), reference->front());
    }
}

// What the fixture must show, so that the comparison above compares something.
TEST_F(MysqlCatalogCompareTest, BatchedCatalogShowsTheFixture)
{
    auto owner = m_owner->load_catalog();
    ASSERT_TRUE(owner) << owner.error();
    const TableInfo* child = find_table(*owner, m_database, "child");
    const TableInfo* upper = find_table(*owner, m_database, "Mixed");
    const TableInfo* lower = find_table(*owner, m_database, "mixed");
    ASSERT_NE(child, nullptr);
    ASSERT_NE(upper, nullptr);
    ASSERT_NE(lower, nullptr);
    // The composite foreign key shows as one entry per column pair, in key order.
    EXPECT_EQ(child->foreign_keys,
        (std::vector<ForeignKeyInfo> {{"region", "Parent", "Region"}, {"parent_code", "Parent", "code"}}));
    // child_parent is not declared as a key. It is the index MySQL creates for the foreign key
    // constraint, because no declared index starts with region. note_prefix lists only its column,
    // without the prefix length.
    const std::vector<IndexInfo> child_indexes = {{"child_code", {"parent_code"}, true},
        {"child_note_region", {"note", "region"}, false}, {"child_parent", {"region", "parent_code"}, false},
        {"note_prefix", {"note"}, false}, {"PRIMARY", {"id"}, true}};
    std::vector<IndexInfo> indexes = child->indexes;
    // Both sides are sorted by name, so the test does not depend on the order in which the catalog
    // lists indexes.
    std::ranges::sort(indexes, {}, &IndexInfo::name);
    std::vector<IndexInfo> expected = child_indexes;
    std::ranges::sort(expected, {}, &IndexInfo::name);
    EXPECT_EQ(indexes, expected);
    // The fixture inserts exactly one child row.
    EXPECT_EQ(child->row_count, 1);
    ASSERT_EQ(upper->columns.size(), 2U);
    // Column b of Mixed; its numeric default 7 comes back without quotes.
    EXPECT_EQ(upper->columns[1].default_value, "7");
    ASSERT_EQ(lower->columns.size(), 1U);
    EXPECT_TRUE(lower->columns[0].primary_key);

    auto limited = m_limited->load_catalog();
    ASSERT_TRUE(limited) << limited.error();
    ASSERT_EQ(limited->size(), 1U);
    // Only tables with some right are listed. mixed appears through an INSERT grant alone and
    // odd`name through a single column, while Parent and Mixed stay hidden.
    EXPECT_EQ(table_names(limited->front()),
        (std::vector<std::string> {"child", "child_view", "mixed", "odd`name"}));
    const TableInfo* odd = find_table(*limited, m_database, "odd`name");
    ASSERT_NE(odd, nullptr);
    // Only the granted column id is listed, not child_id.
    EXPECT_EQ(odd->columns.size(), 1U);
}

} // namespace
} // namespace db_client
