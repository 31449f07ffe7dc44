/*
 * Builds and searches the schema catalog that engines fill while reading a database's structure.
 * Engines make column records with make_column, fold their index listings row by row with
 * fold_index_row, then place each finished table under its schema with append_to_schema.
 * find_schema and find_table then look entries up by exact name with linear scans.
 */
#include "model/schema_catalog.h"

#include <algorithm>

namespace db_client {

ColumnInfo make_column(std::string name, std::string data_type, std::optional<std::string> default_value,
    bool not_null, bool primary_key)
{
    ColumnInfo column;
    column.name = std::move(name);
    // Classified before data_type is moved from on the next line; swapping the two lines would
    // classify an emptied string.
    column.type_class = classify_declared_type(data_type);
    column.data_type = std::move(data_type);
    column.default_value = std::move(default_value);
    column.not_null = not_null;
    column.primary_key = primary_key;
    return column;
}

void fold_index_row(
    std::vector<IndexInfo>& indexes, std::string_view index_name, std::string column, bool unique)
{
    // The whole list is searched, so rows of one index need not be adjacent: rows (i1,a), (i2,b),
    // (i1,c) give i1 with columns a,c and i2 with b. A later row's unique flag is ignored for an
    // index already collected.
    const auto existing = std::find_if(
        indexes.begin(), indexes.end(), [&](const IndexInfo& index) { return index.name == index_name; });
    if (existing != indexes.end()) {
        existing->columns.push_back(std::move(column));
        return;
    }
    IndexInfo index;
    index.name = std::string(index_name);
    index.columns.push_back(std::move(column));
    index.unique = unique;
    indexes.push_back(std::move(index));
}

void append_to_schema(SchemaCatalog& catalog, std::string_view schema_name, TableInfo table)
{
    auto schema = std::find_if(catalog.begin(), catalog.end(),
        [&](const SchemaInfo& candidate) { return candidate.name == schema_name; });
    if (schema == catalog.end()) {
        catalog.push_back(SchemaInfo {std::string(schema_name), {}});
        // A new schema goes at the end, so schemas keep the order in which their first table
        // arrived; std::prev points back at the element just pushed.
        schema = std::prev(catalog.end());
    }
    schema->tables.push_back(std::move(table));
}

const SchemaInfo* find_schema(const SchemaCatalog& catalog, std::string_view schema_name)
{
    const auto schema = std::find_if(catalog.begin(), catalog.end(),
        [&](const SchemaInfo& candidate) { return candidate.name == schema_name; });
    // The pointer points into the catalog vector, so any later append to that catalog can
    // invalidate it.
    return schema == catalog.end() ? nullptr : &*schema;
}

const TableInfo* find_table(const SchemaCatalog& catalog, std::string_view schema_name, std::string_view table_name)
{
    const SchemaInfo* schema = find_schema(catalog, schema_name);
    if (schema == nullptr) {
        return nullptr;
    }
    const auto table = std::find_if(schema->tables.begin(), schema->tables.end(),
        [&](const TableInfo& candidate) { return candidate.name == table_name; });
    return table == schema->tables.end() ? nullptr : &*table;
}

} // namespace db_client
