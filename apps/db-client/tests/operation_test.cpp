#include <string>

#include <gtest/gtest.h>

#include "document/db_operation.h"

namespace db_client {
namespace {

constexpr const char* id_a = "6f1c2a3b-4d5e-4f60-8172-93a4b5c6d7e8";

std::string with_id(const std::string& before, const std::string& after)
{
    return before + id_a + after;
}

TEST(DbClientOperationEncoding, CompactJsonInDeclarationOrderAndBack)
{
    using Op = DbClientOperation;
    struct Case {
        const char* name;
        Op operation;
        std::string payload;
    };
    const Case cases[] = {
        {"FocusCatalog without schema", Op {Op::FocusCatalog {id_a, std::nullopt}},
            with_id(R"({"FocusCatalog":{"connection_id":")", R"(","schema":null}})")},
        {"FocusCatalog with schema", Op {Op::FocusCatalog {id_a, "public"}},
            with_id(R"({"FocusCatalog":{"connection_id":")", R"(","schema":"public"}})")},
        {"ShowResult", Op {Op::ShowResult {id_a, 18446744073709551615ULL}},
            with_id(
                R"({"ShowResult":{"connection_id":")", R"(","result_generation":18446744073709551615}})")},
        {"RunHistory", Op {Op::RunHistory {id_a, 3}},
            with_id(R"({"RunHistory":{"connection_id":")", R"(","generation":3}})")},
        {"RunQuery", Op {Op::RunQuery {"", "SELECT \"a\"\n FROM t;"}},
            R"({"RunQuery":{"connection_id":"","sql":"SELECT \"a\"\n FROM t;"}})"},
        {"Connect", Op {Op::Connect {id_a}}, with_id(R"({"Connect":{"connection_id":")", R"("}})")},
        {"BrowseTable", Op {Op::BrowseTable {id_a, "main", "albums"}},
            with_id(R"({"BrowseTable":{"connection_id":")", R"(","schema":"main","table":"albums"}})")},
        {"ExportCsv", Op {Op::ExportCsv {id_a, 0}},
            with_id(R"({"ExportCsv":{"connection_id":")", R"(","result_generation":0}})")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto encoded = encode_db_operation(c.operation);
        EXPECT_EQ(encoded.kind, "db_client.operation");
        EXPECT_EQ(encoded.payload, c.payload);
        const auto decoded = decode_db_operation(encoded.payload);
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(*decoded, c.operation);
    }
    EXPECT_EQ(encode_db_operation_payload(DbClientOperation {DbClientOperation::RunQuery {"", "\xc3"}}),
        "{\"RunQuery\":{\"connection_id\":\"\",\"sql\":\"\xef\xbf\xbd\"}}");
}

TEST(DbClientOperationDecoding, ShapeRulesAndErrors)
{
    using Op = DbClientOperation;
    struct Case {
        const char* name;
        std::string payload;
        std::optional<Op> decoded;
        std::string error;
    };
    const Case cases[] = {
        {"missing schema is absent", R"({"FocusCatalog":{"connection_id":"c"}})",
            Op {Op::FocusCatalog {"c", {}}}, ""},
        {"members in any order, extras ignored",
            R"({"BrowseTable":{"table":"t","extra":1,"schema":"s","connection_id":"c"}})",
            Op {Op::BrowseTable {"c", "s", "t"}}, ""},
        {"schema of the wrong type", R"({"FocusCatalog":{"connection_id":"c","schema":5}})", std::nullopt,
            "invalid type: integer `5`, expected a string or null for field `schema`"},
        {"missing table", R"({"BrowseTable":{"connection_id":"c","schema":"s"}})", std::nullopt,
            "missing field `table`"},
        {"missing connection id", R"({"Connect":{}})", std::nullopt, "missing field `connection_id`"},
        {"missing generation", R"({"RunHistory":{"connection_id":"c","result_generation":1}})", std::nullopt,
            "missing field `generation`"},
        {"negative generation", R"({"ShowResult":{"connection_id":"c","result_generation":-1}})",
            std::nullopt, "invalid value: integer `-1`, expected u64"},
        {"generation beyond 64 bits",
            R"({"ExportCsv":{"connection_id":"c","result_generation":18446744073709551616}})", std::nullopt,
            "expected u64 for field `result_generation`"},
        {"inner not an object", R"({"RunQuery":"SELECT 1"})", std::nullopt,
            "invalid type: string \"SELECT 1\", expected struct variant DbClientOperation::RunQuery"},
        {"unknown variant", R"({"DropTable":{}})", std::nullopt, "unknown variant \"DropTable\""},
        {"action kind payload", R"({"RemoveQuery":{"id":"x"}})", std::nullopt,
            "unknown variant \"RemoveQuery\""},
        {"not JSON", "{", std::nullopt, "invalid JSON"},
        {"repeated variant", R"({"Connect":{"connection_id":"a"},"Connect":{"connection_id":"b"}})",
            std::nullopt, "duplicate field `Connect`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = decode_db_operation(c.payload);
        if (c.decoded) {
            ASSERT_TRUE(decoded.has_value()) << decoded.error();
            EXPECT_EQ(*decoded, *c.decoded);
        } else {
            ASSERT_FALSE(decoded.has_value());
            EXPECT_NE(decoded.error().find(c.error), std::string::npos) << decoded.error();
        }
    }
}

} // namespace
} // namespace db_client
