#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.h"

namespace db_client {

/// One column of a table or view.
struct ColumnInfo {
    std::string name;
    /// The declared type exactly as the engine reports it; empty when SQLite has none.
    std::string data_type;
    /// The default expression as the engine reports it; absent when there is none.
    std::optional<std::string> default_value;
    TypeClass type_class = TypeClass::Other;
    bool not_null = false;
    bool primary_key = false;

    friend bool operator==(const ColumnInfo&, const ColumnInfo&) = default;
};

/// One referencing column of a foreign key; a composite key appears as several records.
struct ForeignKeyInfo {
    std::string column;
    std::string referenced_table;
    std::string referenced_column;

    friend bool operator==(const ForeignKeyInfo&, const ForeignKeyInfo&) = default;
};

struct IndexInfo {
    std::string name;
    /// In key order.
    std::vector<std::string> columns;
    bool unique = false;

    friend bool operator==(const IndexInfo&, const IndexInfo&) = default;
};

/// A table or view with everything the views show about it.
struct TableInfo {
    /// Absent for views and when counting the rows failed.
    std::optional<std::int64_t> row_count;
    std::string name;
    std::vector<ColumnInfo> columns;
    std::vector<ForeignKeyInfo> foreign_keys;
    std::vector<IndexInfo> indexes;
    bool is_view = false;

    friend bool operator==(const TableInfo&, const TableInfo&) = default;
};

struct SchemaInfo {
    std::string name;
    std::vector<TableInfo> tables;

    friend bool operator==(const SchemaInfo&, const SchemaInfo&) = default;
};

/// The structural description of a connected database. Empty means nothing is known.
using SchemaCatalog = std::vector<SchemaInfo>;

/// Builds a column record, deriving its type class from the declared type.
ColumnInfo make_column(std::string name, std::string data_type, std::optional<std::string> default_value,
    bool not_null, bool primary_key);

/// Folds one (index, column) row of an engine's index listing into a table's indexes: a row naming an
/// index already collected adds its column to it; otherwise a new single-column index is appended.
void fold_index_row(
    std::vector<IndexInfo>& indexes, std::string_view index_name, std::string column, bool unique);

/// Appends a table to the schema of the given name, starting that schema at the end of the catalog
/// when no earlier schema has the name.
void append_to_schema(SchemaCatalog& catalog, std::string_view schema_name, TableInfo table);

/// Looks a table up by schema name, then by table name; the first match wins. Null when absent.
const TableInfo* find_table(
    const SchemaCatalog& catalog, std::string_view schema_name, std::string_view table_name);

/// Looks a schema up by name; the first match wins. Null when absent.
const SchemaInfo* find_schema(const SchemaCatalog& catalog, std::string_view schema_name);

} // namespace db_client
