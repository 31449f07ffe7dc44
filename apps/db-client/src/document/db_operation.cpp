/*
 * Maps each DbClientOperation alternative to and from its compact JSON payload through one
 * constexpr table of wire names and member pointers. Naming, encoding and decoding all work from
 * that same table. Encoding wraps the payload with the operation kind, and decoding returns either
 * the parsed variant or the codec's error unchanged.
 */
#include "document/db_operation.h"

#include <utility>

#include "document/payload_codec.h"

namespace db_client {

namespace {

using Op = DbClientOperation;
using payload::alternative;
using payload::field;

// The wire form of every operation: its name and its fields in declaration order.
constexpr auto operation_codec = payload::variant_codec<Op::Variant>("DbClientOperation",
    alternative<Op::FocusCatalog>("FocusCatalog", field("connection_id", &Op::FocusCatalog::connection_id),
        field("schema", &Op::FocusCatalog::schema)),
    alternative<Op::ShowResult>("ShowResult", field("connection_id", &Op::ShowResult::connection_id),
        field("result_generation", &Op::ShowResult::result_generation)),
    alternative<Op::RunHistory>("RunHistory", field("connection_id", &Op::RunHistory::connection_id),
        field("generation", &Op::RunHistory::generation)),
    alternative<Op::RunQuery>(
        "RunQuery", field("connection_id", &Op::RunQuery::connection_id), field("sql", &Op::RunQuery::sql)),
    alternative<Op::Connect>("Connect", field("connection_id", &Op::Connect::connection_id)),
    alternative<Op::BrowseTable>("BrowseTable", field("connection_id", &Op::BrowseTable::connection_id),
        field("schema", &Op::BrowseTable::schema), field("table", &Op::BrowseTable::table)),
    alternative<Op::ExportCsv>("ExportCsv", field("connection_id", &Op::ExportCsv::connection_id),
        field("result_generation", &Op::ExportCsv::result_generation)));

} // namespace

std::string_view db_operation_name(const DbClientOperation& operation)
{
    // Visits the held alternative and returns its table entry's wire name, e.g. "Connect" for a
    // Connect operation.
    return operation_codec.name_of(operation.value);
}

std::string encode_db_operation_payload(const DbClientOperation& operation)
{
    return operation_codec.encode(operation.value);
}

vorn_actions::EncodedAction encode_db_operation(const DbClientOperation& operation)
{
    // The kind text is the same for every operation; only the payload tells the alternatives
    // apart.
    return vorn_actions::EncodedAction {
        std::string(db_operation_kind), encode_db_operation_payload(operation)};
}

Result<DbClientOperation> decode_db_operation(std::string_view text)
{
    auto decoded = operation_codec.decode(text);
    // Parse, shape and field errors all arrive here with their message intact; none is replaced.
    if (!decoded) {
        return pass_error(std::move(decoded));
    }
    return DbClientOperation {std::move(*decoded)};
}

} // namespace db_client
