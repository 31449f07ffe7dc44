#pragma once

// Comparing two loads of the same catalog: the engine's catalog, read with a few statements over the
// whole database, against the per-table reference loader. Everything must be identical except the order
// of foreign key records, which the per-table statements read without any order.

#include <algorithm>
#include <string>
#include <tuple>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "model/schema_catalog.h"

namespace db_client::testing {

/// The table with its foreign key records in a fixed order.
inline TableInfo with_sorted_foreign_keys(TableInfo table)
{
    std::ranges::sort(table.foreign_keys, [](const ForeignKeyInfo& left, const ForeignKeyInfo& right) {
        return std::tie(left.column, left.referenced_table, left.referenced_column)
            < std::tie(right.column, right.referenced_table, right.referenced_column);
    });
    return table;
}

/// One line per fact of a table, so that a mismatch reads as a diff.
inline std::string describe_table(const TableInfo& table)
{
    std::string text = fmt::format("{} view={} rows={}\n", table.name, table.is_view,
        table.row_count ? std::to_string(*table.row_count) : "-");
    for (const ColumnInfo& column : table.columns) {
        text += fmt::format("  column {} {} class={} not_null={} pk={} default={}\n", column.name,
            column.data_type, static_cast<int>(column.type_class), column.not_null, column.primary_key,
            column.default_value.value_or("-"));
    }
    for (const ForeignKeyInfo& key : table.foreign_keys) {
        text += fmt::format(
            "  foreign key {} -> {}.{}\n", key.column, key.referenced_table, key.referenced_column);
    }
    for (const IndexInfo& index : table.indexes) {
        text += fmt::format("  index {} unique={} (", index.name, index.unique);
        for (const std::string& column : index.columns) {
            text += column + " ";
        }
        text += ")\n";
    }
    return text;
}

/// Expects the two schemas to hold the same tables in the same order, each identical but for the order
/// of its foreign key records and a row count that only one of them has.
inline void expect_same_schema(const SchemaInfo& batched, const SchemaInfo& reference)
{
    EXPECT_EQ(batched.name, reference.name);
    ASSERT_EQ(batched.tables.size(), reference.tables.size()) << "in schema " << reference.name;
    for (std::size_t index = 0; index < reference.tables.size(); ++index) {
        SCOPED_TRACE(fmt::format("schema {}, table {}", reference.name, reference.tables[index].name));
        TableInfo left = with_sorted_foreign_keys(batched.tables[index]);
        TableInfo right = with_sorted_foreign_keys(reference.tables[index]);
        // Counting stops when the load's time for counts is spent, which depends on everything else the
        // shared server holds and on how fast each loader gets there: a count one loader left out is not
        // compared. Counts both have must agree.
        if (!left.row_count || !right.row_count) {
            left.row_count.reset();
            right.row_count.reset();
        }
        EXPECT_EQ(left, right) << "batched:\n"
                               << describe_table(left) << "reference:\n"
                               << describe_table(right);
    }
}

} // namespace db_client::testing
