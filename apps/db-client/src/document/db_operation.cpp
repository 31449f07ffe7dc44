#include "document/db_operation.h"

#include <array>
#include <limits>
#include <utility>

#include "document/payload_codec.h"

namespace db_client {

namespace {

using payload::Json;

constexpr std::array<std::string_view, 7> variant_names
    = {"FocusCatalog", "ShowResult", "RunHistory", "RunQuery", "Connect", "BrowseTable", "ExportCsv"};

constexpr std::uint64_t any_u64 = std::numeric_limits<std::uint64_t>::max();

Json fields(const DbClientOperation::FocusCatalog& focus)
{
    Json inner = Json::object();
    inner["connection_id"] = focus.connection_id;
    inner["schema"] = focus.schema ? Json(*focus.schema) : Json(nullptr);
    return inner;
}

Json fields(const DbClientOperation::ShowResult& show)
{
    Json inner = Json::object();
    inner["connection_id"] = show.connection_id;
    inner["result_generation"] = show.result_generation;
    return inner;
}

Json fields(const DbClientOperation::RunHistory& run)
{
    Json inner = Json::object();
    inner["connection_id"] = run.connection_id;
    inner["generation"] = run.generation;
    return inner;
}

Json fields(const DbClientOperation::RunQuery& run)
{
    Json inner = Json::object();
    inner["connection_id"] = run.connection_id;
    inner["sql"] = run.sql;
    return inner;
}

Json fields(const DbClientOperation::Connect& connect)
{
    return Json {{"connection_id", connect.connection_id}};
}

Json fields(const DbClientOperation::BrowseTable& browse)
{
    Json inner = Json::object();
    inner["connection_id"] = browse.connection_id;
    inner["schema"] = browse.schema;
    inner["table"] = browse.table;
    return inner;
}

Json fields(const DbClientOperation::ExportCsv& export_csv)
{
    Json inner = Json::object();
    inner["connection_id"] = export_csv.connection_id;
    inner["result_generation"] = export_csv.result_generation;
    return inner;
}

Result<DbClientOperation> decode_inner(std::size_t variant, const Json& inner)
{
    auto connection_id = payload::string_field(inner, "connection_id");
    if (!connection_id)
        return fail(std::move(connection_id.error()));
    std::string id = std::move(*connection_id);
    switch (variant) {
    case 0: {
        auto schema = payload::optional_string_field(inner, "schema");
        if (!schema)
            return fail(std::move(schema.error()));
        return DbClientOperation {DbClientOperation::FocusCatalog {std::move(id), std::move(*schema)}};
    }
    case 1:
    case 2:
    case 6: {
        const char* field = variant == 2 ? "generation" : "result_generation";
        auto generation = payload::unsigned_field(inner, field, any_u64, "u64");
        if (!generation)
            return fail(std::move(generation.error()));
        if (variant == 1)
            return DbClientOperation {DbClientOperation::ShowResult {std::move(id), *generation}};
        if (variant == 2)
            return DbClientOperation {DbClientOperation::RunHistory {std::move(id), *generation}};
        return DbClientOperation {DbClientOperation::ExportCsv {std::move(id), *generation}};
    }
    case 3: {
        auto sql = payload::string_field(inner, "sql");
        if (!sql)
            return fail(std::move(sql.error()));
        return DbClientOperation {DbClientOperation::RunQuery {std::move(id), std::move(*sql)}};
    }
    case 4:
        return DbClientOperation {DbClientOperation::Connect {std::move(id)}};
    default: {
        auto schema = payload::string_field(inner, "schema");
        if (!schema)
            return fail(std::move(schema.error()));
        auto table = payload::string_field(inner, "table");
        if (!table)
            return fail(std::move(table.error()));
        return DbClientOperation {
            DbClientOperation::BrowseTable {std::move(id), std::move(*schema), std::move(*table)}};
    }
    }
}

} // namespace

std::string_view db_operation_name(const DbClientOperation& operation)
{
    return variant_names[operation.value.index()];
}

std::string encode_db_operation_payload(const DbClientOperation& operation)
{
    return payload::tagged(db_operation_name(operation),
        std::visit([](const auto& variant) { return fields(variant); }, operation.value));
}

vorn_actions::EncodedAction encode_db_operation(const DbClientOperation& operation)
{
    return vorn_actions::EncodedAction {
        std::string(db_operation_kind), encode_db_operation_payload(operation)};
}

Result<DbClientOperation> decode_db_operation(std::string_view text)
{
    auto outer = payload::parse(text);
    if (!outer)
        return fail(std::move(outer.error()));
    auto variant = payload::variant_of(*outer, "DbClientOperation", variant_names);
    if (!variant)
        return fail(std::move(variant.error()));
    return decode_inner(variant->index, *variant->inner);
}

} // namespace db_client
