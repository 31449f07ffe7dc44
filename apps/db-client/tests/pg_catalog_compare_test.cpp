// The PostgreSQL catalog read with a few statements over the whole database against the per-table
// reference statements, on the real test server: for the owner of the tables and for a user with
// rights on only some of them (information_schema hides what a user has no privilege on, pg_catalog
// does not). The fixture lives in two schemas of its own with unique names, dropped afterwards.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/uuid.h"
#include "catalog_compare.h"
#include "engines/engine.h"
#include "engines/postgres/pg_engine.h"
#include "test_servers.h"

namespace db_client {
namespace {

using testing::postgres_settings;
using testing::ServerSettings;

std::vector<ForeignKeyInfo> sorted(std::vector<ForeignKeyInfo> keys)
{
    TableInfo table;
    table.foreign_keys = std::move(keys);
    return testing::with_sorted_foreign_keys(std::move(table)).foreign_keys;
}

std::string pg_quoted(std::string_view identifier)
{
    return quote_identifier(EngineKind::PostgreSQL, identifier);
}

void must_run(LiveConnection& connection, const std::string& sql)
{
    auto result = connection.run_statement(sql);
    ASSERT_TRUE(result) << sql << " failed: " << result.error();
}

std::unique_ptr<LiveConnection> connect(const ConnectionRecord& record)
{
    auto opened = open_postgres(record);
    if (!opened) {
        ADD_FAILURE() << "connect failed: " << opened.error();
        return nullptr;
    }
    return std::move(*opened);
}

class PgCatalogCompareTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DBC_SERVER_OR_SKIP(pg, postgres_settings, "PostgreSQL");
        m_settings = pg;
        m_owner = connect(m_settings.record(EngineKind::PostgreSQL));
        ASSERT_NE(m_owner, nullptr);
        ConnectionRecord limited = m_settings.record(EngineKind::PostgreSQL);
        limited.user = m_settings.nopw_user;
        limited.password.clear();
        m_limited = connect(limited);
        ASSERT_NE(m_limited, nullptr);

        // Mixed case, a space and a double quote: the names must be grouped exactly as spelt.
        const std::string id = Uuid::generate_v4().to_string().substr(0, 8);
        m_first = fmt::format("Cat \"Cmp\"_{}", id);
        m_second = fmt::format("cat_cmp_{}", id);
        build_fixture();
    }

    void TearDown() override
    {
        if (!m_owner) {
            return;
        }
        static_cast<void>(m_owner->run_statement("ROLLBACK"));
        for (const std::string& schema : {m_first, m_second}) {
            if (!schema.empty()) {
                const std::string drop = fmt::format("DROP SCHEMA IF EXISTS {} CASCADE", pg_quoted(schema));
                static_cast<void>(m_owner->run_statement(drop));
            }
        }
    }

    void build_fixture()
    {
        const std::string a = pg_quoted(m_first);
        const std::string b = pg_quoted(m_second);
        const std::string limited = pg_quoted(m_settings.nopw_user);
        const std::vector<std::string> owner_setup = {
            fmt::format("CREATE SCHEMA {}", a),
            fmt::format("CREATE SCHEMA {}", b),
            // A composite primary key under mixed-case names.
            fmt::format("CREATE TABLE {}.\"Parent\" (\"Region\" text, code integer, label text, "
                        "PRIMARY KEY (\"Region\", code))",
                a),
            // A composite foreign key, defaults, and expression, partial and mixed indexes.
            fmt::format("CREATE TABLE {0}.child (id serial PRIMARY KEY, region text NOT NULL, parent_code "
                        "integer, note character varying(40) DEFAULT 'x', tags text[], "
                        "CONSTRAINT child_parent FOREIGN KEY (region, parent_code) "
                        "REFERENCES {0}.\"Parent\" (\"Region\", code))",
                a),
            fmt::format("CREATE INDEX child_lower_note ON {}.child (lower(note))", a),
            fmt::format("CREATE INDEX child_region_lower ON {}.child (region, lower(note))", a),
            fmt::format(
                "CREATE UNIQUE INDEX child_partial ON {}.child (parent_code) WHERE note IS NOT NULL", a),
            fmt::format("CREATE INDEX child_note_region ON {}.child (note, region)", a),
            fmt::format("CREATE TABLE {0}.\"odd\"\"name\" (id integer PRIMARY KEY, child_id integer "
                        "REFERENCES {0}.child (id), payload jsonb)",
                a),
            fmt::format("CREATE VIEW {0}.child_view AS SELECT id, region FROM {0}.child", a),
            // The same table name in the second schema, with other columns; a dropped column; a
            // foreign key across schemas.
            fmt::format("CREATE TABLE {}.\"Parent\" (k bigint UNIQUE, dropped integer, v numeric(8,2))", b),
            fmt::format("ALTER TABLE {}.\"Parent\" DROP COLUMN dropped", b),
            fmt::format("CREATE TABLE {0}.cross_ref (p_region text, p_code integer, FOREIGN KEY (p_region, "
                        "p_code) REFERENCES {1}.\"Parent\" (\"Region\", code))",
                b, a),
            fmt::format("INSERT INTO {}.\"Parent\" VALUES ('north', 1, 'one'), ('north', 2, 'two')", a),
            fmt::format("INSERT INTO {}.child (region, parent_code) VALUES ('north', 1)", a),
            // The limited user: the schemas, a table of its own to be referenced, and rights on some
            // tables only: SELECT alone (keys hidden), INSERT (keys shown), a column grant, a view.
            fmt::format("GRANT USAGE, CREATE ON SCHEMA {} TO {}", a, limited),
            fmt::format("GRANT USAGE ON SCHEMA {} TO {}", b, limited),
            fmt::format("GRANT SELECT ON {}.child TO {}", a, limited),
            fmt::format("GRANT INSERT ON {}.\"odd\"\"name\" TO {}", a, limited),
            fmt::format("GRANT SELECT (k) ON {}.\"Parent\" TO {}", b, limited),
            fmt::format("GRANT REFERENCES (p_region) ON {}.cross_ref TO {}", b, limited),
            fmt::format("GRANT SELECT ON {}.child_view TO {}", a, limited),
        };
        for (const std::string& sql : owner_setup) {
            must_run(*m_owner, sql);
        }
        // A table the limited user owns, referenced by one of the owner's: the referenced side of a
        // foreign key shows only to the referenced table's owner.
        must_run(*m_limited, fmt::format("CREATE TABLE {}.limited_owned (k integer PRIMARY KEY)", a));
        must_run(*m_limited,
            fmt::format("GRANT REFERENCES ON {}.limited_owned TO {}", a, pg_quoted(m_settings.user)));
        must_run(*m_owner,
            fmt::format("CREATE TABLE {0}.refers_limited (k integer REFERENCES "
                        "{0}.limited_owned (k), note text)",
                a));
        must_run(*m_owner, fmt::format("GRANT INSERT ON {}.refers_limited TO {}", a, limited));
    }

    ServerSettings m_settings;
    std::unique_ptr<LiveConnection> m_owner;
    std::unique_ptr<LiveConnection> m_limited;
    std::string m_first;
    std::string m_second;
};

// The composite foreign key of child and cross_ref as the reference reads it: its statement joins the
// referencing and the referenced columns by constraint name only, so every referencing column is
// paired with every referenced one. The batched catalog pairs them by position, as the constraint
// defines them.
const std::vector<ForeignKeyInfo> CROSSED_KEY = {{"p_code", "Parent", "Region"}, {"p_code", "Parent", "code"},
    {"p_region", "Parent", "Region"}, {"p_region", "Parent", "code"}};
const std::vector<ForeignKeyInfo> PAIRED_KEY
    = {{"p_region", "Parent", "Region"}, {"p_code", "Parent", "code"}};

std::vector<ForeignKeyInfo> renamed(
    std::vector<ForeignKeyInfo> keys, std::string_view region, std::string_view code)
{
    for (ForeignKeyInfo& key : keys) {
        key.column = key.column == "p_region" ? std::string(region) : std::string(code);
    }
    return keys;
}

TableInfo* find_mutable(SchemaCatalog& catalog, std::string_view schema, std::string_view table)
{
    return const_cast<TableInfo*>(find_table(catalog, schema, table)); // NOLINT(*-const-cast)
}

TEST_F(PgCatalogCompareTest, BatchedCatalogMatchesThePerTableStatements)
{
    struct Case {
        const char* who;
        LiveConnection* connection;
        // Tables of the fixture this user sees, per schema, in catalog order.
        std::vector<std::string> first_tables;
        std::vector<std::string> second_tables;
        // Tables whose composite foreign key the user sees (the reference crosses its columns).
        std::vector<std::pair<std::string, std::string>> composite_keys;
    } const cases[] = {
        {"owner of the tables", m_owner.get(),
            {"Parent", "child", "child_view", "limited_owned", "odd\"name", "refers_limited"},
            {"Parent", "cross_ref"}, {{m_first, "child"}, {m_second, "cross_ref"}}},
        {"user with rights on some tables", m_limited.get(),
            {"child", "child_view", "limited_owned", "odd\"name", "refers_limited"}, {"Parent", "cross_ref"},
            {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.who);
        auto batched = c.connection->load_catalog();
        ASSERT_TRUE(batched) << batched.error();
        auto reference = pg_load_catalog_per_table(*c.connection);
        ASSERT_TRUE(reference) << reference.error();

        for (const auto& [schema, table] : c.composite_keys) {
            SCOPED_TRACE(table);
            TableInfo* crossed = find_mutable(*reference, schema, table);
            const TableInfo* paired = find_table(*batched, schema, table);
            ASSERT_NE(crossed, nullptr);
            ASSERT_NE(paired, nullptr);
            const bool child = table == "child";
            const auto expected_crossed = child ? renamed(CROSSED_KEY, "region", "parent_code") : CROSSED_KEY;
            const auto expected_paired = child ? renamed(PAIRED_KEY, "region", "parent_code") : PAIRED_KEY;
            EXPECT_EQ(sorted(crossed->foreign_keys), sorted(expected_crossed));
            EXPECT_EQ(paired->foreign_keys, expected_paired);
            // Everything else about the table must agree.
            crossed->foreign_keys = expected_paired;
        }

        for (const auto& [schema, tables] :
            {std::pair {m_first, c.first_tables}, std::pair {m_second, c.second_tables}}) {
            const SchemaInfo* left = find_schema(*batched, schema);
            const SchemaInfo* right = find_schema(*reference, schema);
            ASSERT_NE(left, nullptr) << schema;
            ASSERT_NE(right, nullptr) << schema;
            std::vector<std::string> names;
            for (const TableInfo& table : right->tables) {
                names.push_back(table.name);
            }
            EXPECT_EQ(names, tables);
            testing::expect_same_schema(*left, *right);
        }
    }
}

// Constraint names are unique per table only. The reference statements join a table's constraints to
// their columns by schema and constraint name, so two tables with a foreign key of the same name each
// get the other's columns as well; the batched catalog keeps every constraint to its own table.
TEST_F(PgCatalogCompareTest, SameNamedForeignKeysOfTwoTablesStayApart)
{
    const std::string b = pg_quoted(m_second);
    for (const std::string& sql : {
             fmt::format("CREATE TABLE {}.target (id integer PRIMARY KEY)", b),
             fmt::format(
                 "CREATE TABLE {0}.left_side (l integer CONSTRAINT same_name REFERENCES {0}.target)", b),
             fmt::format(
                 "CREATE TABLE {0}.right_side (r integer CONSTRAINT same_name REFERENCES {0}.target)", b),
         }) {
        must_run(*m_owner, sql);
    }
    auto batched = m_owner->load_catalog();
    ASSERT_TRUE(batched) << batched.error();
    auto reference = pg_load_catalog_per_table(*m_owner);
    ASSERT_TRUE(reference) << reference.error();

    struct Case {
        const char* table;
        const char* column;
        const char* other_column;
    } const cases[] = {{"left_side", "l", "r"}, {"right_side", "r", "l"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.table);
        const TableInfo* paired = find_table(*batched, m_second, c.table);
        const TableInfo* mixed = find_table(*reference, m_second, c.table);
        ASSERT_NE(paired, nullptr);
        ASSERT_NE(mixed, nullptr);
        EXPECT_EQ(paired->foreign_keys, (std::vector<ForeignKeyInfo> {{c.column, "target", "id"}}));
        EXPECT_TRUE(std::ranges::any_of(
            mixed->foreign_keys, [&](const ForeignKeyInfo& key) { return key.column == c.other_column; }));
    }
}

// What the fixture must show, so that the comparison above compares something: the facts each
// feature of the fixture stands for, in the batched catalog.
TEST_F(PgCatalogCompareTest, BatchedCatalogShowsTheFixture)
{
    auto owner = m_owner->load_catalog();
    ASSERT_TRUE(owner) << owner.error();
    const TableInfo* parent = find_table(*owner, m_first, "Parent");
    const TableInfo* child = find_table(*owner, m_first, "child");
    const TableInfo* other_parent = find_table(*owner, m_second, "Parent");
    const TableInfo* refers = find_table(*owner, m_first, "refers_limited");
    ASSERT_NE(parent, nullptr);
    ASSERT_NE(child, nullptr);
    ASSERT_NE(other_parent, nullptr);
    ASSERT_NE(refers, nullptr);
    EXPECT_TRUE(parent->columns.at(0).primary_key);
    EXPECT_TRUE(parent->columns.at(1).primary_key);
    EXPECT_FALSE(parent->columns.at(2).primary_key);
    EXPECT_EQ(parent->row_count, 2);
    // Expression parts of an index are left out; an index on expressions only is not listed.
    const std::vector<IndexInfo> child_indexes
        = {{"child_note_region", {"note", "region"}, false}, {"child_partial", {"parent_code"}, true},
            {"child_pkey", {"id"}, true}, {"child_region_lower", {"region"}, false}};
    EXPECT_EQ(child->indexes, child_indexes);
    EXPECT_EQ(other_parent->columns.size(), 2U);
    EXPECT_EQ(other_parent->indexes, (std::vector<IndexInfo> {{"Parent_k_key", {"k"}, true}}));
    // The owner does not own limited_owned: its side of the key is hidden from the owner.
    EXPECT_TRUE(refers->foreign_keys.empty());

    auto limited = m_limited->load_catalog();
    ASSERT_TRUE(limited) << limited.error();
    EXPECT_EQ(find_table(*limited, m_first, "Parent"), nullptr);
    const TableInfo* seen_child = find_table(*limited, m_first, "child");
    const TableInfo* seen_other = find_table(*limited, m_second, "Parent");
    const TableInfo* seen_refers = find_table(*limited, m_first, "refers_limited");
    ASSERT_NE(seen_child, nullptr);
    ASSERT_NE(seen_other, nullptr);
    ASSERT_NE(seen_refers, nullptr);
    // SELECT alone shows no constraints; a column grant shows that column only.
    EXPECT_FALSE(seen_child->columns.at(0).primary_key);
    EXPECT_TRUE(seen_child->foreign_keys.empty());
    EXPECT_EQ(seen_other->columns.size(), 1U);
    EXPECT_EQ(seen_refers->foreign_keys, (std::vector<ForeignKeyInfo> {{"k", "limited_owned", "k"}}));
}

} // namespace
} // namespace db_client
