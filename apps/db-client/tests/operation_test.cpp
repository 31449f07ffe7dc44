/*
 * Tests the JSON codec for DbClientOperation and the generic payload variant codec it is built on.
 * Each test walks a table of cases. An operation must encode to an exact compact payload of kind
 * "db_client.operation", and decoding that payload must give back an equal operation. Hand-written
 * payloads check which shapes decode and what error text the others produce. A local Probe
 * variant, whose codec table lists its alternatives in a different order from its std::variant,
 * shows that the wire name, not the index, picks the alternative, and that error messages follow
 * the table's order.
 */
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "document/db_operation.h"
#include "document/payload_codec.h"

namespace db_client {
namespace {

// A fixed id, so that expected payloads can be written out literally. RunQuery below uses an empty
// id instead, which must encode and decode back unchanged.
constexpr const char* id_a = "6f1c2a3b-4d5e-4f60-8172-93a4b5c6d7e8";

// Splices id_a between two literal halves of a payload. For example,
// with_id(R"({"Connect":{"connection_id":")", R"("}})") gives the whole Connect payload with the
// id in quotes.
std::string with_id(const std::string& before, const std::string& after)
{
    return before + id_a + after;
}

// Encoding writes the members without spaces and in the order the struct declares them. Decoding
// that exact text must give back an equal value.
TEST(DbClientOperationEncoding, CompactJsonInDeclarationOrderAndBack)
{
    using Op = DbClientOperation;
    // name labels the trace, operation is the value to encode, and payload is the exact text
    // expected.
    struct Case {
        const char* name;
        Op operation;
        std::string payload;
    };
    // ShowResult uses the largest uint64 so that the full unsigned range must survive. An absent
    // schema is written as null rather than left out. The sql string holds a quote and a newline,
    // which the encoder must escape.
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
        // encode_db_operation returns the kind together with the payload, and both are checked.
        const auto encoded = encode_db_operation(c.operation);
        EXPECT_EQ(encoded.kind, "db_client.operation");
        EXPECT_EQ(encoded.payload, c.payload);
        // Decodes the encoder's own output, closing the round trip. On failure the decoder's error
        // text is printed.
        const auto decoded = decode_db_operation(encoded.payload);
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(*decoded, c.operation);
    }
    // encode_db_operation_payload gives only the payload. Here sql is not valid UTF-8, and the
    // output carries a fixed replacement sequence in its place instead of copying the byte.
    // Because of that, this case is checked in one direction only.
    EXPECT_EQ(encode_db_operation_payload(DbClientOperation {DbClientOperation::RunQuery {"", "\xc3"}}),
        "{\"RunQuery\":{\"connection_id\":\"\",\"sql\":\"\xef\xbf\xbd\"}}");
}

// Decoding accepts members in any order and ignores unknown ones, and it treats a missing optional
// as absent. It rejects wrong types, missing required fields, numbers out of range, unknown
// variants, text that is not JSON, and a variant key given twice.
TEST(DbClientOperationDecoding, ShapeRulesAndErrors)
{
    using Op = DbClientOperation;
    struct Case {
        const char* name;
        std::string payload;
        // When decoded is set, the payload must decode to that value. When it is empty, decoding
        // must fail and error must appear in the message.
        std::optional<Op> decoded;
        std::string error;
    };
    // The "missing generation" case supplies result_generation, which belongs to other
    // alternatives, to show that a field of the same kind cannot stand in for generation.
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
            // Only a substring is required, so the message may have other text before or after the
            // expected phrase.
            EXPECT_NE(decoded.error().find(c.error), std::string::npos) << decoded.error();
        }
    }
}

TEST(DbClientOperationDecoding, EveryAlternativeIsFoundByItsNameInALiteralPayload)
{
    // Written by hand, members out of order and every value distinct from its default, so that an
    // alternative decoded as another, or a field left unread, shows.
    using Op = DbClientOperation;
    struct Case {
        const char* name;
        std::string payload;
        Op operation;
    };
    const Case cases[] = {
        {"FocusCatalog", R"({"FocusCatalog":{"schema":"sales","connection_id":"c1"}})",
            Op {Op::FocusCatalog {"c1", "sales"}}},
        {"ShowResult", R"({"ShowResult":{"result_generation":41,"connection_id":"c2"}})",
            Op {Op::ShowResult {"c2", 41}}},
        {"RunHistory", R"({"RunHistory":{"generation":42,"connection_id":"c3"}})",
            Op {Op::RunHistory {"c3", 42}}},
        {"RunQuery", R"({"RunQuery":{"sql":"SELECT 2","connection_id":"c4"}})",
            Op {Op::RunQuery {"c4", "SELECT 2"}}},
        {"Connect", R"({"Connect":{"connection_id":"c5"}})", Op {Op::Connect {"c5"}}},
        {"BrowseTable", R"({"BrowseTable":{"table":"orders","schema":"shop","connection_id":"c6"}})",
            Op {Op::BrowseTable {"c6", "shop", "orders"}}},
        {"ExportCsv", R"({"ExportCsv":{"result_generation":43,"connection_id":"c7"}})",
            Op {Op::ExportCsv {"c7", 43}}},
    };
    // Ties this table to the variant: adding an alternative to DbClientOperation without a case
    // here fails this count.
    ASSERT_EQ(std::size(cases), std::variant_size_v<Op::Variant>);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // db_operation_name must return the same wire name the payload uses, which is also the
        // case name.
        EXPECT_EQ(db_operation_name(c.operation), c.name);
        const auto decoded = decode_db_operation(c.payload);
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        // Comparing indices first reports an alternative decoded as another one directly, before
        // the full equality check.
        EXPECT_EQ(decoded->value.index(), c.operation.value.index());
        EXPECT_EQ(*decoded, c.operation);
        // A second round trip through the encoder, so the hand-written payload and the generated
        // one must decode alike.
        const auto again = decode_db_operation(encode_db_operation_payload(c.operation));
        ASSERT_TRUE(again.has_value()) << again.error();
        EXPECT_EQ(*again, c.operation);
    }
}

// A payload type of the test's own whose codec table lists the alternatives in another order than
// its variant does: the wire names decide, never the positions.
struct Probe {
    // small is 32 bits wide so that the u32 range check can be reached. The defaulted == lets
    // decoded values be compared.
    struct Plain {
        std::string text;
        std::uint32_t small = 0;

        friend bool operator==(const Plain&, const Plain&) = default;
    };
    // note may be null on the wire. large spans the full 64 bits.
    struct Optional {
        std::optional<std::string> note;
        std::uint64_t large = 0;

        friend bool operator==(const Optional&, const Optional&) = default;
    };
    // An alternative with no fields, written as an empty object.
    struct Empty {
        friend bool operator==(const Empty&, const Empty&) = default;
    };
    using Variant = std::variant<Plain, Optional, Empty>;
};

// Lists Empty, Optional, Plain, the reverse of the variant's order, and inside Optional names
// large before note, the reverse of the struct's order. The expected payloads show that encoding
// follows this table's field order.
constexpr auto probe_codec
    = payload::variant_codec<Probe::Variant>("Probe", payload::alternative<Probe::Empty>("Empty"),
        payload::alternative<Probe::Optional>("Optional", payload::field("large", &Probe::Optional::large),
            payload::field("note", &Probe::Optional::note)),
        payload::alternative<Probe::Plain>("Plain", payload::field("text", &Probe::Plain::text),
            payload::field("small", &Probe::Plain::small)));

TEST(PayloadCodec, TheWireNameNotThePositionChoosesTheAlternative)
{
    struct Case {
        const char* name;
        Probe::Variant value;
        std::string payload;
        std::string debug_text;
    };
    const Case cases[] = {
        {"Plain", Probe::Plain {"a\"b", 7}, R"({"Plain":{"text":"a\"b","small":7}})",
            R"(Plain { text: "a\"b", small: 7 })"},
        {"Optional", Probe::Optional {"n", 18446744073709551615ULL},
            R"({"Optional":{"large":18446744073709551615,"note":"n"}})",
            R"(Optional { large: 18446744073709551615, note: "n" })"},
        {"Optional without note", Probe::Optional {std::nullopt, 1},
            R"({"Optional":{"large":1,"note":null}})", "Optional { large: 1, note: null }"},
        {"Empty", Probe::Empty {}, R"({"Empty":{}})", "Empty { }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // debug_text gives a readable form in the same field order, with null for an absent
        // optional and "Empty { }" for an alternative with no fields.
        EXPECT_EQ(probe_codec.encode(c.value), c.payload);
        EXPECT_EQ(probe_codec.debug_text(c.value), c.debug_text);
        const auto decoded = probe_codec.decode(c.payload);
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        EXPECT_EQ(decoded->index(), c.value.index());
        EXPECT_EQ(*decoded, c.value);
    }
    // name_of gives the wire name of a value without encoding it.
    EXPECT_EQ(probe_codec.name_of(Probe::Plain {}), "Plain");
    EXPECT_EQ(probe_codec.name_of(Probe::Empty {}), "Empty");

    // Errors name the table's order and the field read first in it.
    const auto unknown = probe_codec.decode(R"({"Other":{}})");
    ASSERT_FALSE(unknown.has_value());
    EXPECT_EQ(unknown.error(), "unknown variant \"Other\", expected one of `Empty`, `Optional`, `Plain`");
    // large comes first in Optional's table, so an empty object reports large as missing, not
    // note.
    const auto missing = probe_codec.decode(R"({"Optional":{}})");
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error(), "missing field `large`");
    // 4294967296 is one past the u32 maximum, so it must be refused for small.
    const auto too_large = probe_codec.decode(R"({"Plain":{"text":"","small":4294967296}})");
    ASSERT_FALSE(too_large.has_value());
    EXPECT_NE(too_large.error().find("expected u32 for field `small`"), std::string::npos)
        << too_large.error();
}

} // namespace
} // namespace db_client
