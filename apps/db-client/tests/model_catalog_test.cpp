/*
 * Checks the free helpers that build a schema catalog from flat metadata rows. Index rows fold
 * into indexes by name, tables group under schemas in first-seen order, lookups return the first
 * match, and columns get a type class from their declared type. Each test calls the helpers in
 * sequence, so the order of calls decides the order of the results.
 */
#include <gtest/gtest.h>

#include "model/schema_catalog.h"

namespace db_client {
namespace {

// Builds a table with only its name set, so the tests can tell tables apart by name alone.
TableInfo table(std::string name)
{
    TableInfo t;
    t.name = std::move(name);
    return t;
}

TEST(IndexFolding, GroupsRowsByIndexNameInKeyOrder)
{
    std::vector<IndexInfo> indexes;
    fold_index_row(indexes, "idx_ab", "a", false);
    fold_index_row(indexes, "idx_ab", "b", false);
    fold_index_row(indexes, "pk", "id", true);
    // A later row of an earlier index still joins it (the first match is searched from the start).
    fold_index_row(indexes, "idx_ab", "c", true);

    ASSERT_EQ(indexes.size(), 2U);
    // The unique flag stays false although the last idx_ab row says true, so only the row that
    // opens an index sets it.
    EXPECT_EQ(indexes[0], (IndexInfo {"idx_ab", {"a", "b", "c"}, false}));
    EXPECT_EQ(indexes[1], (IndexInfo {"pk", {"id"}, true}));
}

TEST(SchemaGrouping, AppendsToFirstMatchingSchemaOrStartsNewOne)
{
    SchemaCatalog catalog;
    append_to_schema(catalog, "public", table("a"));
    append_to_schema(catalog, "sales", table("b"));
    append_to_schema(catalog, "public", table("c"));

    ASSERT_EQ(catalog.size(), 2U);
    EXPECT_EQ(catalog[0].name, "public");
    ASSERT_EQ(catalog[0].tables.size(), 2U);
    EXPECT_EQ(catalog[0].tables[0].name, "a");
    EXPECT_EQ(catalog[0].tables[1].name, "c");
    EXPECT_EQ(catalog[1].name, "sales");
    EXPECT_EQ(catalog[1].tables.at(0).name, "b");
}

TEST(FindTable, LooksUpBySchemaThenNameFirstMatchWins)
{
    SchemaCatalog catalog;
    TableInfo first = table("t");
    first.row_count = 1;
    TableInfo second = table("t");
    second.row_count = 2;
    append_to_schema(catalog, "s", first);
    append_to_schema(catalog, "s", second);
    append_to_schema(catalog, "other", table("u"));

    const TableInfo* found = find_table(catalog, "s", "t");
    ASSERT_NE(found, nullptr);
    // Both tables named t sit in schema s, and a row_count of 1 shows that the one appended first
    // is returned.
    EXPECT_EQ(found->row_count, 1);
    // u exists only under other, so the schema has to match as well as the name.
    EXPECT_EQ(find_table(catalog, "s", "u"), nullptr);
    EXPECT_EQ(find_table(catalog, "missing", "t"), nullptr);
    EXPECT_NE(find_table(catalog, "other", "u"), nullptr);
}

TEST(MakeColumn, DerivesTypeClass)
{
    const ColumnInfo column = make_column("price", "NUMERIC(10,2)", std::string("0.99"), true, false);
    // The type class comes from the declared text, while the default and both flags pass through
    // unchanged.
    EXPECT_EQ(column.type_class, TypeClass::Numeric);
    EXPECT_EQ(column.default_value, "0.99");
    EXPECT_TRUE(column.not_null);
    EXPECT_FALSE(column.primary_key);
}

} // namespace
} // namespace db_client
