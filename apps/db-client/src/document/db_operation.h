#pragma once

// The runtime operations that the framework (search, command palette, automation) and the views ask
// the application to carry out, and their encoded form of kind "db_client.operation". This file defines
// the type and its codec only; state/operation_execution.h executes operations.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/result_type.h"
#include "vorn_actions/encoded_action.h"

namespace db_client {

/// The kind under which operations are encoded.
inline constexpr std::string_view db_operation_kind = "db_client.operation";

/// One runtime operation. `connection_id` holds a connection id as text (36-character hyphenated
/// lower-case UUID); the executor parses it. Generations are the session's result identities.
struct DbClientOperation {
    /// Opens the sidebar, and with a schema, expands that schema.
    struct FocusCatalog {
        std::string connection_id;
        std::optional<std::string> schema;

        friend bool operator==(const FocusCatalog&, const FocusCatalog&) = default;
    };
    /// Shows the current query result.
    struct ShowResult {
        std::string connection_id;
        std::uint64_t result_generation = 0;

        friend bool operator==(const ShowResult&, const ShowResult&) = default;
    };
    /// Runs a statement of the local history again.
    struct RunHistory {
        std::string connection_id;
        std::uint64_t generation = 0;

        friend bool operator==(const RunHistory&, const RunHistory&) = default;
    };
    /// Runs SQL on the active connection.
    struct RunQuery {
        std::string connection_id;
        std::string sql;

        friend bool operator==(const RunQuery&, const RunQuery&) = default;
    };
    /// Makes a connection active and opens it.
    struct Connect {
        std::string connection_id;

        friend bool operator==(const Connect&, const Connect&) = default;
    };
    /// Shows the first page of a table's rows.
    struct BrowseTable {
        std::string connection_id;
        std::string schema;
        std::string table;

        friend bool operator==(const BrowseTable&, const BrowseTable&) = default;
    };
    /// Exports the current query result to a CSV file.
    struct ExportCsv {
        std::string connection_id;
        std::uint64_t result_generation = 0;

        friend bool operator==(const ExportCsv&, const ExportCsv&) = default;
    };

    using Variant
        = std::variant<FocusCatalog, ShowResult, RunHistory, RunQuery, Connect, BrowseTable, ExportCsv>;
    Variant value;

    friend bool operator==(const DbClientOperation&, const DbClientOperation&) = default;
};

/// The variant's name ("FocusCatalog", "ShowResult", ...).
std::string_view db_operation_name(const DbClientOperation& operation);

/// The compact JSON payload: `{"<variant>":{<fields in declaration order>}}`; an absent schema is
/// written as null. Never fails; invalid UTF-8 in a text is written as U+FFFD.
std::string encode_db_operation_payload(const DbClientOperation& operation);

/// The operation encoded under "db_client.operation".
vorn_actions::EncodedAction encode_db_operation(const DbClientOperation& operation);

/// Reads a payload. Member order is free, unknown inner members are ignored, a missing or null schema
/// reads as absent; unknown variants, missing or ill-typed fields, negative or oversized generations,
/// repeated members and invalid JSON are errors saying so. An inner value that is not an object is
/// refused as "... expected struct variant DbClientOperation::<variant>".
Result<DbClientOperation> decode_db_operation(std::string_view payload);

} // namespace db_client
