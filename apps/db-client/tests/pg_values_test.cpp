// The PostgreSQL binary-format decoders, fed with hand-built wire bytes.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/utf8_text.h"
#include "engines/postgres/pg_values.h"

namespace {

using db_client::Cell;
using db_client::compact_json;
using db_client::lossy_utf8;
using db_client::MAX_CELL_TEXT_BYTES;
using db_client::pg_binary_to_cell;
using db_client::PgArray;
using db_client::PgNumeric;
using db_client::PgType;
using db_client::truncate_cell_text;

// Big-endian byte writers.
void put16(std::string& out, std::uint16_t value)
{
    // Big-endian, as PostgreSQL's binary format sends it: the high byte goes first, so put16(out,
    // 0x1234) appends 0x12 then 0x34.
    out.push_back(static_cast<char>(value >> 8));
    out.push_back(static_cast<char>(value & 0xFF));
}

void put32(std::string& out, std::uint32_t value)
{
    // Builds the wider writers from the narrower ones, high half first, so each stays big-endian.
    put16(out, static_cast<std::uint16_t>(value >> 16));
    put16(out, static_cast<std::uint16_t>(value & 0xFFFF));
}

void put64(std::string& out, std::uint64_t value)
{
    put32(out, static_cast<std::uint32_t>(value >> 32));
    put32(out, static_cast<std::uint32_t>(value & 0xFFFFFFFF));
}

// The be helpers take a signed 64-bit value and cut it by the cast, so negatives come out in two's
// complement: be16(-1) gives two 0xFF bytes, which the decoder must read as a digit count of -1.
std::string be16(std::int64_t value)
{
    std::string out;
    put16(out, static_cast<std::uint16_t>(value));
    return out;
}

std::string be32(std::int64_t value)
{
    std::string out;
    put32(out, static_cast<std::uint32_t>(value));
    return out;
}

std::string be64(std::int64_t value)
{
    std::string out;
    put64(out, static_cast<std::uint64_t>(value));
    return out;
}

// Eight bytes of a bit pattern (floats).
std::string bits64(std::uint64_t value)
{
    std::string out;
    put64(out, value);
    return out;
}

// Lays out a numeric as PostgreSQL sends it: digit count, weight, sign and display scale, each 16
// bits, then the base-10000 digit groups. Weight is the power of 10000 of the first group and
// dscale the number of fraction digits shown; weight 0, dscale 2 and groups {12, 5000} read as
// 12.5000 and print as "12.50".
std::string numeric_bytes(
    std::int16_t weight, std::uint16_t sign, std::uint16_t dscale, const std::vector<std::uint16_t>& digits)
{
    std::string out;
    // The count is taken from the vector, so a count that disagrees with the bytes has to be built
    // by hand, as the error cases do.
    put16(out, static_cast<std::uint16_t>(digits.size()));
    put16(out, static_cast<std::uint16_t>(weight));
    put16(out, sign);
    put16(out, dscale);
    for (const std::uint16_t digit : digits) {
        put16(out, digit);
    }
    return out;
}

// Sign words for the two ordinary signs; the cases below use 0xC000, 0xD000 and 0xF000 for NaN,
// Infinity and -Infinity.
constexpr std::uint16_t POS = 0x0000;
constexpr std::uint16_t NEG = 0x4000;

// A one-dimensional array of the given element OID; nullopt elements are NULL.
std::string array_bytes(std::uint32_t element_oid, const std::vector<std::optional<std::string>>& elements)
{
    // Header of one dimension: ndim 1, a zero word, the element OID, then for the dimension its
    // length and a lower bound of 1. The zero word is written even when elements are NULL, and the
    // "int4 with NULL" case still decodes.
    std::string out;
    put32(out, 1);
    put32(out, 0);
    put32(out, element_oid);
    put32(out, static_cast<std::uint32_t>(elements.size()));
    put32(out, 1);
    for (const auto& element : elements) {
        if (!element) {
            // A length of 0xFFFFFFFF, -1 as a signed 32-bit value, marks a NULL element with no
            // bytes after it.
            put32(out, 0xFFFFFFFF);
            continue;
        }
        // Each element is its 32-bit length followed by its bytes, already in binary form for its
        // element type.
        put32(out, static_cast<std::uint32_t>(element->size()));
        out += *element;
    }
    return out;
}

// Only ndim, the zero word and the element OID; callers append dimension lengths, lower bounds and
// elements themselves, which lets the error cases stop the bytes at any point.
std::string array_header(std::int32_t ndim, std::uint32_t element_oid)
{
    std::string out;
    put32(out, static_cast<std::uint32_t>(ndim));
    put32(out, 0);
    put32(out, element_oid);
    return out;
}

// Looks up a built-in type by OID; an unknown OID fails the test here, yet still returns a default
// PgType so the case after it runs and reports too.
PgType type(std::uint32_t type_oid)
{
    auto builtin = db_client::builtin_pg_type(type_oid);
    EXPECT_TRUE(builtin) << type_oid;
    return builtin.value_or(PgType {});
}

// Built-in PostgreSQL type OIDs of the element types, the same numbers the server sends in array
// headers.
constexpr std::uint32_t BOOL = 16, BYTEA = 17, NAME = 19, INT8 = 20, INT2 = 21, INT4 = 23, TEXT = 25,
                        JSON = 114, FLOAT4 = 700, FLOAT8 = 701, BPCHAR = 1042, VARCHAR = 1043, DATE = 1082,
                        TIME = 1083, TIMESTAMP = 1114, TIMESTAMPTZ = 1184, NUMERIC = 1700, UUID = 2950,
                        JSONB = 3802;
constexpr std::uint32_t INT4_ARRAY = 1007, TEXT_ARRAY = 1009, BYTEA_ARRAY = 1001;

// Fields as the BuiltinPgType test shows them: OID, name, whether it is an array, element OID,
// element name. The element OID 16385 is not built in, so its arrays decode only to a placeholder.
const PgType MOOD_ARRAY {16390, "_mood", true, 16385, "mood"};

// The length 16 is passed explicitly so the string holds exactly the sixteen bytes a uuid has; the
// expected texts show them as hex in groups of 8-4-4-4-12.
const std::string UUID_BYTES
    = std::string("\x12\x34\x56\x78\x9a\xbc\xde\xf0\x01\x23\x45\x67\x89\xab\xcd\xef", 16);

struct NumericCase {
    const char* name;
    std::string bytes;
    const char* expected; // text, or the error message when it fails
    bool ok;
};

TEST(PgNumericDecode, TextFormsAndErrors)
{
    // The digit 20000 fails the digit check (each group must be below 10000), but the NaN sign
    // makes the decoder return before looking at digits.
    std::string nan_with_bad_digit = numeric_bytes(0, 0xC000, 0, {20000});
    // Worked traces: weight -1, dscale 3, group {10} is 0.0010 shown to three places, "0.001";
    // weight 1, groups {123, 4567} is 123 * 10000 + 4567 = 1234567; weight 2, group {1} with no
    // more groups stored is 1 followed by eight zeros; weight 0, dscale 6, groups {7, 5} is 7.0005
    // padded to "7.000500".
    const NumericCase cases[] = {
        {"two fraction digits", numeric_bytes(0, POS, 2, {12, 5000}), "12.50", true},
        {"leading fraction zeros", numeric_bytes(-1, POS, 3, {10}), "0.001", true},
        {"negative integer", numeric_bytes(1, NEG, 0, {123, 4567}), "-1234567", true},
        {"negative fraction", numeric_bytes(-1, NEG, 1, {5000}), "-0.5", true},
        {"scale cuts stored digits", numeric_bytes(0, POS, 2, {1, 2345}), "1.23", true},
        {"trailing zero groups", numeric_bytes(2, POS, 0, {1}), "100000000", true},
        {"scale beyond digits", numeric_bytes(0, POS, 6, {7, 5}), "7.000500", true},
        {"weight below -1", numeric_bytes(-2, POS, 8, {1234}), "0.00001234", true},
        {"forty digits",
            numeric_bytes(9, POS, 0, {1234, 5678, 9012, 3456, 7890, 1234, 5678, 9012, 3456, 7890}),
            "1234567890123456789012345678901234567890", true},
        {"zero", numeric_bytes(0, POS, 0, {}), "0", true},
        {"zero with scale", numeric_bytes(0, POS, 3, {}), "0.000", true},
        {"negative zero has no sign", numeric_bytes(0, NEG, 2, {0}), "0.00", true},
        {"NaN", numeric_bytes(0, 0xC000, 0, {}), "NaN", true},
        {"NaN skips digit checks", nan_with_bad_digit, "NaN", true},
        {"Infinity", numeric_bytes(0, 0xD000, 0, {}), "Infinity", true},
        {"-Infinity", numeric_bytes(0, 0xF000, 0, {}), "-Infinity", true},
        {"shorter than the header", std::string("\0\0\0\0\0\0\0", 7), "invalid PostgreSQL numeric", false},
        {"negative digit count", be16(-1) + be16(0) + be16(0) + be16(0), "negative numeric digit count",
            false},
        {"digit count beyond bytes", be16(2) + be16(0) + be16(0) + be16(0) + be16(1),
            "invalid PostgreSQL numeric length", false},
        {"bytes beyond digit count", numeric_bytes(0, POS, 0, {1}) + "x", "invalid PostgreSQL numeric length",
            false},
        {"unknown sign", numeric_bytes(0, 0x1234, 0, {1}), "invalid PostgreSQL numeric sign", false},
        {"digit of 10000", numeric_bytes(0, POS, 0, {10000}), "invalid PostgreSQL numeric digit", false},
    };
    for (const NumericCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A numeric is decoded on its own here, with no column type involved.
        const auto decoded = PgNumeric::decode(c.bytes);
        if (c.ok) {
            ASSERT_TRUE(decoded) << decoded.error();
            EXPECT_EQ(decoded->text(), c.expected);
        } else {
            // The streamed message only runs when the assertion fails, that is when decoded holds
            // a value, so calling text() on it is sound; ASSERT_TRUE with error() relies on the
            // same rule the other way.
            ASSERT_FALSE(decoded) << decoded->text();
            EXPECT_EQ(decoded.error(), c.expected);
        }
    }
}

struct ArrayCase {
    const char* name;
    std::string bytes;
    PgType column;
    const char* expected; // text, or the error message when it fails
    bool ok;
};

TEST(PgArrayDecode, TextFormsAndErrors)
{
    const PgType int4s = type(INT4_ARRAY);
    const PgType texts = type(TEXT_ARRAY);
    // ndim 2 with two (length 2, lower bound 1) pairs makes a 2 by 2 array; the four int4 elements
    // follow, each a length of 4 and a value. Such an array decodes to a placeholder text, not an
    // error.
    std::string two_dimensional = array_header(2, INT4) + be32(2) + be32(1) + be32(2) + be32(1);
    for (int i = 1; i <= 4; ++i) {
        two_dimensional += be32(4) + be32(i);
    }
    // The element OID in the bytes must match the column's declared element type; a mismatch is an
    // error ("element OID mismatch") but a known column with an unsupported element type, like
    // mood or bytea, gives a placeholder text instead.
    const ArrayCase cases[] = {
        {"int4 with NULL", array_bytes(INT4, {be32(1), std::nullopt, be32(3)}), int4s, "[1, NULL, 3]", true},
        {"text with a space", array_bytes(TEXT, {"a", "b c"}), texts, "[a, b c]", true},
        {"empty", array_header(0, INT4), int4s, "[]", true},
        {"one-dimensional of length 0", array_bytes(INT4, {}), int4s, "[]", true},
        {"two dimensions", two_dimensional, int4s, "<_int4: 2-dimensional array unsupported>", true},
        {"bool", array_bytes(BOOL, {std::string(1, '\1'), std::string(1, '\0')}), type(1000), "[true, false]",
            true},
        {"int2 and int8 extremes", array_bytes(INT2, {be16(-32768), be16(32767)}), type(1005),
            "[-32768, 32767]", true},
        {"int8", array_bytes(INT8, {be64(std::numeric_limits<std::int64_t>::min())}), type(1016),
            "[-9223372036854775808]", true},
        {"float4 shortest", array_bytes(FLOAT4, {be32(0x3DCCCCCD), be32(0x7FC00000)}), type(1021),
            "[0.1, NaN]", true},
        {"float8 shortest", array_bytes(FLOAT8, {bits64(0x3FB999999999999A), bits64(0xFFF0000000000000)}),
            type(1022), "[0.1, -Infinity]", true},
        {"numeric",
            array_bytes(NUMERIC, {numeric_bytes(0, POS, 1, {1, 5000}), numeric_bytes(0, NEG, 0, {2})}),
            type(1231), "[1.5, -2]", true},
        {"uuid", array_bytes(UUID, {UUID_BYTES}), type(2951), "[12345678-9abc-def0-0123-456789abcdef]", true},
        {"date and infinity", array_bytes(DATE, {be32(8825), be32(0x7FFFFFFF)}), type(1182),
            "[2024-02-29, infinity]", true},
        {"time", array_bytes(TIME, {be64(36000500000)}), type(1183), "[10:00:00.5]", true},
        {"timestamp", array_bytes(TIMESTAMP, {be64(736250400000000)}), type(1115), "[2023-05-01 10:00:00]",
            true},
        {"timestamptz", array_bytes(TIMESTAMPTZ, {be64(736250400000000)}), type(1185),
            "[2023-05-01T10:00:00+00:00]", true},
        {"json compacted", array_bytes(JSON, {"{ \"a\" : [1, 2] }"}), type(199), "[{\"a\":[1,2]}]", true},
        {"jsonb compacted", array_bytes(JSONB, {"\1{\"a b\": 1}"}), type(3807), "[{\"a b\":1}]", true},
        {"varchar unicode", array_bytes(VARCHAR, {"\xc3\xa9t\xc3\xa9"}), type(1015), "[\xc3\xa9t\xc3\xa9]",
            true},
        {"over the display limit", array_header(1, INT4) + be32(100001) + be32(1), int4s,
            "<_int4: 100001 elements exceeds display limit of 100000>", true},
        {"unsupported element type", array_bytes(16385, {"\0\0"}), MOOD_ARRAY,
            "<_mood: unsupported array element type mood>", true},
        {"bytea elements", array_bytes(BYTEA, {"ab"}), type(BYTEA_ARRAY),
            "<_bytea: unsupported array element type bytea>", true},
        {"element OID above 2^31", array_bytes(0x80000001, {"x"}),
            PgType {0x80000002, "_big", true, 0x80000001, "big"},
            "<_big: unsupported array element type big>", true},

        {"header too short", std::string(11, '\0'), int4s, "truncated PostgreSQL array header", false},
        {"negative dimensions", array_header(-1, INT4), int4s, "invalid PostgreSQL array dimensions", false},
        {"dimensions beyond bytes", array_header(1, INT4) + be32(1), int4s,
            "truncated PostgreSQL array header", false},
        {"column not an array", array_bytes(INT4, {be32(1)}), type(INT4), "expected PostgreSQL array type",
            false},
        {"element OID zero", array_bytes(0, {be32(1)}), int4s, "invalid PostgreSQL array element OID", false},
        {"element OID mismatch", array_bytes(INT8, {be64(1)}), int4s,
            "PostgreSQL array element OID does not match its declared type", false},
        {"empty array with extra bytes", array_header(0, INT4) + "x", int4s,
            "invalid PostgreSQL empty array length", false},
        {"negative length", array_header(1, INT4) + be32(-1) + be32(1), int4s,
            "negative PostgreSQL array length", false},
        {"missing element length", array_header(1, INT4) + be32(2) + be32(1) + be32(4) + be32(1), int4s,
            "truncated PostgreSQL array element length", false},
        {"negative element length", array_header(1, INT4) + be32(1) + be32(1) + be32(-2), int4s,
            "negative PostgreSQL array element length", false},
        {"element beyond bytes", array_header(1, INT4) + be32(1) + be32(1) + be32(4) + "ab", int4s,
            "truncated PostgreSQL array element", false},
        {"trailing bytes", array_bytes(INT4, {be32(1)}) + "x", int4s,
            "invalid trailing PostgreSQL array bytes", false},
        {"bool of two bytes", array_bytes(BOOL, {"\1\1"}), type(1000),
            "invalid PostgreSQL bool array element", false},
        {"bool of value 2", array_bytes(BOOL, {"\2"}), type(1000), "invalid PostgreSQL bool array element",
            false},
        {"int2 of four bytes", array_bytes(INT2, {be32(1)}), type(1005),
            "invalid PostgreSQL int2 array element", false},
        {"int4 of two bytes", array_bytes(INT4, {be16(1)}), int4s, "invalid PostgreSQL int4 array element",
            false},
        {"int8 of four bytes", array_bytes(INT8, {be32(1)}), type(1016),
            "invalid PostgreSQL int8 array element", false},
        {"float4 of eight bytes", array_bytes(FLOAT4, {be64(1)}), type(1021),
            "invalid PostgreSQL float4 array element", false},
        {"float8 of four bytes", array_bytes(FLOAT8, {be32(1)}), type(1022),
            "invalid PostgreSQL float8 array element", false},
        {"text not UTF-8", array_bytes(TEXT, {"a\xff"}), texts,
            "invalid UTF-8 in PostgreSQL text array element", false},
        {"numeric element error", array_bytes(NUMERIC, {numeric_bytes(0, POS, 0, {10000})}), type(1231),
            "invalid PostgreSQL numeric digit", false},
        {"uuid of 15 bytes", array_bytes(UUID, {UUID_BYTES.substr(1)}), type(2951),
            "invalid PostgreSQL uuid array element", false},
        {"time past midnight", array_bytes(TIME, {be64(86400000001)}), type(1183),
            "invalid PostgreSQL time array element", false},
        {"jsonb of another version", array_bytes(JSONB, {"\2{}"}), type(3807),
            "unsupported PostgreSQL jsonb format version", false},
    };
    // Each case decodes against its own column type, since the decoder checks the array header
    // against it.
    for (const ArrayCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto decoded = PgArray::decode(c.bytes, c.column);
        if (c.ok) {
            ASSERT_TRUE(decoded) << decoded.error();
            EXPECT_EQ(decoded->text(), c.expected);
        } else {
            ASSERT_FALSE(decoded) << decoded->text();
            EXPECT_EQ(decoded.error(), c.expected);
        }
    }
}

TEST(PgArrayDecode, LongTextStopsBeforeTheCellLimit)
{
    // The end marker is "]" plus the three-byte ellipsis plus " [truncated]", 1 + 3 + 12 = 16
    // bytes.
    const PgType texts = type(TEXT_ARRAY);
    const std::string end = "]\u2026 [truncated]";

    // "[" plus 16367 characters stays below the stop, so the array closes normally.
    const auto fits = PgArray::decode(array_bytes(TEXT, {std::string(16367, 'x')}), texts);
    ASSERT_TRUE(fits) << fits.error();
    // Untruncated text is "[" + 16367 + "]" = 16369 bytes, below where the cut happens.
    EXPECT_EQ(fits->text(), "[" + std::string(16367, 'x') + "]");

    // One more character would reach the stop: the text is cut there and fills the cell exactly.
    const auto cut = PgArray::decode(array_bytes(TEXT, {std::string(16368, 'x')}), texts);
    ASSERT_TRUE(cut) << cut.error();
    // "[" + 16367 characters + the 16-byte marker = 16384 bytes, which must equal
    // MAX_CELL_TEXT_BYTES.
    EXPECT_EQ(cut->text(), "[" + std::string(16367, 'x') + end);
    EXPECT_EQ(cut->text().size(), MAX_CELL_TEXT_BYTES);

    // A cut never splits a character: 2-byte characters from byte 1 leave room for 8183 of them.
    std::string accents;
    for (int i = 0; i < 9000; ++i) {
        accents += "\xc3\xa9";
    }
    const auto multibyte = PgArray::decode(array_bytes(TEXT, {accents}), texts);
    ASSERT_TRUE(multibyte) << multibyte.error();
    // "[" + 8183 two-byte characters is 16367 bytes and with the marker 16383; a 8184th character
    // would make 16385, past the limit, so the text stops one byte short rather than split it.
    EXPECT_EQ(multibyte->text(), "[" + accents.substr(0, 2 * 8183) + end);

    // Many short elements: later elements are still checked after the text stopped growing.
    std::vector<std::optional<std::string>> many(5000, std::string("abcd"));
    const auto long_list = PgArray::decode(array_bytes(TEXT, many), texts);
    ASSERT_TRUE(long_list) << long_list.error();
    EXPECT_TRUE(long_list->text().ends_with(end));
    EXPECT_LE(long_list->text().size(), MAX_CELL_TEXT_BYTES);
    // Only the last element is made invalid, so the error proves elements after the cut are still
    // decoded and checked.
    many.back() = std::string("\xff");
    const auto late_fault = PgArray::decode(array_bytes(TEXT, many), texts);
    ASSERT_FALSE(late_fault);
    EXPECT_EQ(late_fault.error(), "invalid UTF-8 in PostgreSQL text array element");
}

// White space between tokens goes, everything inside strings stays, and number spellings such as
// 1.50, 1e+3 and -0.000 are kept exactly rather than reparsed.
TEST(CompactJson, StripsWhiteSpaceOutsideStringsOnly)
{
    struct Case {
        const char* name;
        const char* json;
        const char* expected;
    } const cases[] = {
        {"object", "{ \"a\" : 1,\n\t\"b\" : [ 1 , 2 ] }", "{\"a\":1,\"b\":[1,2]}"},
        {"spaces inside strings kept", "[\"a b\" , \" \"]", "[\"a b\",\" \"]"},
        {"escaped quote does not end a string", "{\"k\": \"say \\\" hi \\\\\" , \"x\" : 2}",
            "{\"k\":\"say \\\" hi \\\\\",\"x\":2}"},
        {"numbers keep every digit", "[ 1.50 , 1e+3, -0.000 , 12345678901234567890123 ]",
            "[1.50,1e+3,-0.000,12345678901234567890123]"},
        {"scalar", "  \"text\"  ", "\"text\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(compact_json(c.json), c.expected);
    }
}

// A null error means the conversion must succeed and give expected; otherwise expected is unused
// and error holds the exact message.
struct CellCase {
    const char* name;
    PgType type;
    std::string bytes;
    Cell expected;
    const char* error; // non-null when conversion must fail
};

TEST(PgBinaryToCell, ConvertsByColumnType)
{
    // Built by hand because builtin_pg_type does not know these OIDs; such types convert to a
    // "<name: binary value>" text rather than failing.
    const PgType interval {1186, "interval", false, 0, {}};
    const PgType mood {16385, "mood", false, 0, {}};
    // Date and time cases trace from the 2000-01-01 epoch: a date of -1 day is 1999-12-31, a
    // timestamp of -1 microsecond is 1999-12-31 23:59:59.999999, and a time of 36000000000
    // microseconds is 10 * 3600 * 1000000, so 10:00:00. A time of exactly 86400000000 shows as
    // 24:00:00, while one microsecond more is rejected in the array case.
    const CellCase cases[] = {
        {"bool true", type(BOOL), std::string(1, '\1'), Cell::text("true"), nullptr},
        {"bool false", type(BOOL), std::string(1, '\0'), Cell::text("false"), nullptr},
        {"bytea keeps only the length", type(BYTEA), "ab", Cell::bytes(2), nullptr},
        {"empty bytea", type(BYTEA), "", Cell::bytes(0), nullptr},
        {"text", type(TEXT), "h\xc3\xa9llo", Cell::text("h\xc3\xa9llo"), nullptr},
        {"varchar", type(VARCHAR), "v", Cell::text("v"), nullptr},
        {"bpchar", type(BPCHAR), "ab  ", Cell::text("ab  "), nullptr},
        {"name", type(NAME), "pg_class", Cell::text("pg_class"), nullptr},
        {"text with invalid UTF-8 is repaired", type(TEXT), "a\xff", Cell::text("a\xef\xbf\xbd"), nullptr},
        {"int2", type(INT2), be16(-5), Cell::integer(-5), nullptr},
        {"int4", type(INT4), be32(2147483647), Cell::integer(2147483647), nullptr},
        {"int8", type(INT8), be64(-9000000000), Cell::integer(-9000000000), nullptr},
        {"float4 widened", type(FLOAT4), be32(0x3FC00000), Cell::real(1.5), nullptr},
        {"float8", type(FLOAT8), bits64(0x3FB999999999999A), Cell::real(0.1), nullptr},
        {"numeric", type(NUMERIC), numeric_bytes(0, POS, 2, {1, 5000}), Cell::text("1.50"), nullptr},
        {"uuid", type(UUID), UUID_BYTES, Cell::text("12345678-9abc-def0-0123-456789abcdef"), nullptr},
        {"json", type(JSON), "{\"a\": [1, 2.50]}", Cell::text("{\"a\":[1,2.50]}"), nullptr},
        {"jsonb", type(JSONB), "\1{\"a\": \"x y\"}", Cell::text("{\"a\":\"x y\"}"), nullptr},
        {"date", type(DATE), be32(8825), Cell::text("2024-02-29"), nullptr},
        {"date before 2000", type(DATE), be32(-1), Cell::text("1999-12-31"), nullptr},
        {"date BC", type(DATE), be32(-730120), Cell::text("0001-12-31 BC"), nullptr},
        {"date infinity", type(DATE), be32(0x7FFFFFFF), Cell::text("infinity"), nullptr},
        {"date -infinity", type(DATE), be32(std::numeric_limits<std::int32_t>::min()),
            Cell::text("-infinity"), nullptr},
        {"time", type(TIME), be64(36000000000), Cell::text("10:00:00"), nullptr},
        {"time with fraction", type(TIME), be64(36000250000), Cell::text("10:00:00.25"), nullptr},
        {"time with microseconds", type(TIME), be64(1), Cell::text("00:00:00.000001"), nullptr},
        {"time 24:00", type(TIME), be64(86400000000), Cell::text("24:00:00"), nullptr},
        {"timestamp", type(TIMESTAMP), be64(736250400000000), Cell::text("2023-05-01 10:00:00"), nullptr},
        {"timestamp before 2000", type(TIMESTAMP), be64(-1), Cell::text("1999-12-31 23:59:59.999999"),
            nullptr},
        {"timestamp infinity", type(TIMESTAMP), be64(std::numeric_limits<std::int64_t>::max()),
            Cell::text("infinity"), nullptr},
        {"timestamp -infinity", type(TIMESTAMP), be64(std::numeric_limits<std::int64_t>::min()),
            Cell::text("-infinity"), nullptr},
        {"timestamptz", type(TIMESTAMPTZ), be64(736250400000000), Cell::text("2023-05-01T10:00:00+00:00"),
            nullptr},
        {"timestamptz with fraction", type(TIMESTAMPTZ), be64(736250400123000),
            Cell::text("2023-05-01T10:00:00.123+00:00"), nullptr},
        {"array", type(INT4_ARRAY), array_bytes(INT4, {be32(7)}), Cell::text("[7]"), nullptr},
        {"interval", interval, std::string(16, '\0'), Cell::text("<interval: binary value>"), nullptr},
        {"enum", mood, "happy", Cell::text("<mood: binary value>"), nullptr},

        {"bool of value 2", type(BOOL), "\2", Cell(), "invalid PostgreSQL bool value"},
        {"int4 of eight bytes", type(INT4), be64(1), Cell(), "invalid PostgreSQL int4 value"},
        {"float8 of four bytes", type(FLOAT8), be32(1), Cell(), "invalid PostgreSQL float8 value"},
        {"uuid of 4 bytes", type(UUID), be32(1), Cell(), "invalid PostgreSQL uuid value"},
        {"date of 8 bytes", type(DATE), be64(1), Cell(), "invalid PostgreSQL date value"},
        {"negative time", type(TIME), be64(-1), Cell(), "invalid PostgreSQL time value"},
        {"timestamptz of 4 bytes", type(TIMESTAMPTZ), be32(1), Cell(),
            "invalid PostgreSQL timestamptz value"},
        {"empty jsonb", type(JSONB), "", Cell(), "unsupported PostgreSQL jsonb format version"},
        {"bad numeric", type(NUMERIC), "x", Cell(), "invalid PostgreSQL numeric"},
        {"bad array", type(INT4_ARRAY), "x", Cell(), "truncated PostgreSQL array header"},
    };
    for (const CellCase& c : cases) {
        SCOPED_TRACE(c.name);
        // pg_binary_to_cell picks the conversion from the column type alone; the same bytes under
        // another type give another cell or an error.
        const auto cell = pg_binary_to_cell(c.type, c.bytes);
        if (c.error == nullptr) {
            ASSERT_TRUE(cell) << cell.error();
            EXPECT_EQ(*cell, c.expected);
        } else {
            ASSERT_FALSE(cell);
            EXPECT_EQ(cell.error(), c.error);
        }
    }
}

TEST(PgBinaryToCell, LongTextIsCutAtTheCellLimit)
{
    // One byte over the limit: the cell keeps MAX_CELL_TEXT_BYTES bytes and appends the 15-byte
    // ellipsis and " [truncated]" after them, unlike the array text, whose marker counts against
    // the limit.
    const auto cell = pg_binary_to_cell(type(TEXT), std::string(MAX_CELL_TEXT_BYTES + 1, 'a'));
    ASSERT_TRUE(cell) << cell.error();
    EXPECT_EQ(cell->as_text(), std::string(MAX_CELL_TEXT_BYTES, 'a') + "\u2026 [truncated]");
}

TEST(PgBinaryToCell, LongValuesGiveWhatConvertingThemWholeGives)
{
    // Only a prefix of a long value is converted; the cell must not differ from the one the whole
    // value would give, wherever a multi-byte character or an invalid byte falls.
    const std::string euro = "\xe2\x82\xac";
    const std::string emoji = "\xf0\x9f\x98\x80";
    const std::size_t limit = MAX_CELL_TEXT_BYTES;
    struct Case {
        const char* name;
        std::uint32_t type_oid;
        std::string value;
        std::string whole_text; // the JSON text before compaction, or the value itself
    };
    // 30000 spaces disappear under compaction, so a cut taken from the raw bytes before compacting
    // would show far less of the value than compacting the whole value does.
    const std::string spaced_json
        = "{ \"k\" : [" + std::string(30000, ' ') + "\"" + std::string(20000, 'v') + "\" ] }";
    // Each case puts a multi-byte character, a truncated sequence or invalid bytes where a prefix
    // cut could fall; invalid bytes each become a three-byte replacement character, so 6000 of
    // them grow to 18000 bytes.
    const std::vector<Case> cases = {
        {"plain ASCII", TEXT, std::string(100000, 'a'), {}},
        {"character across the limit", TEXT, std::string(limit - 1, 'a') + euro + std::string(10, 'b'), {}},
        {"four-byte character ending at the prefix end", TEXT, std::string(limit, 'a') + emoji + "z", {}},
        {"invalid bytes that grow when repaired", TEXT, std::string(6000, '\xff') + std::string(20000, 'c'),
            {}},
        {"truncated sequence at the limit", TEXT, std::string(limit, 'a') + "\xe2\x82" + std::string(9, 'd'),
            {}},
        {"value one byte over the limit", VARCHAR, std::string(limit + 1, 'e'), {}},
        {"json with white space", JSON, spaced_json, spaced_json},
        {"jsonb with white space", JSONB, "\x01" + spaced_json, spaced_json},
        {"json with invalid bytes", JSON, "[\"" + std::string(20000, '\xfe') + "\"]",
            "[\"" + std::string(20000, '\xfe') + "\"]"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The expected text converts the whole value first and cuts only at the end; an empty
        // whole_text means the value itself is used, with no JSON compaction.
        const std::string expected = c.whole_text.empty()
            ? truncate_cell_text(lossy_utf8(c.value))
            : truncate_cell_text(compact_json(lossy_utf8(c.whole_text)));
        // For JSONB the value keeps its leading format byte 0x01, while whole_text does not, since
        // the expected text is built from the JSON alone.
        const auto cell = pg_binary_to_cell(type(c.type_oid), c.value);
        ASSERT_TRUE(cell) << cell.error();
        EXPECT_EQ(cell->as_text(), expected);
    }
}

TEST(PgArrayDecode, LongElementsAndLongArraysGiveTheSameTextAsShortOnes)
{
    const std::string end = "]\u2026 [truncated]";
    // A huge text element shows as much as an element cut well past the cell limit would.
    std::string accents;
    for (int i = 0; i < 300000; ++i) {
        accents += "\xc3\xa9";
    }
    // 300000 two-byte characters are 600000 bytes; a 40000-byte prefix is already far past the
    // cell limit, so both arrays must show the same text.
    const auto huge = PgArray::decode(array_bytes(TEXT, {accents}), type(TEXT_ARRAY));
    const auto cut = PgArray::decode(array_bytes(TEXT, {accents.substr(0, 40000)}), type(TEXT_ARRAY));
    ASSERT_TRUE(huge) << huge.error();
    ASSERT_TRUE(cut) << cut.error();
    EXPECT_EQ(huge->text(), cut->text());
    EXPECT_TRUE(huge->text().ends_with(end));

    // 100,000 numerics of forty digits each: the text stops early, every element is still checked.
    const std::string numeric = numeric_bytes(9, POS, 0, std::vector<std::uint16_t>(10, 1234));
    std::vector<std::optional<std::string>> numerics(100000, numeric);
    const auto many = PgArray::decode(array_bytes(NUMERIC, numerics), type(1231));
    ASSERT_TRUE(many) << many.error();
    // The first element is printed whole, then the text carries on into the second before stopping
    // at the limit.
    EXPECT_TRUE(many->text().starts_with("[1234123412341234123412341234123412341234, 1234"));
    EXPECT_TRUE(many->text().ends_with(end));
    EXPECT_LE(many->text().size(), MAX_CELL_TEXT_BYTES);
    // Each fault goes in the last of the 100000 elements, long after the text stopped growing, so
    // decoding must still reach and check it.
    struct Late {
        const char* name;
        std::string element;
        const char* error;
    } const late_faults[] = {
        {"digit out of range", numeric_bytes(0, POS, 0, {10000}), "invalid PostgreSQL numeric digit"},
        {"wrong length", numeric.substr(0, 9), "invalid PostgreSQL numeric length"},
        {"bad sign", numeric_bytes(0, 0x1234, 0, {1}), "invalid PostgreSQL numeric sign"},
    };
    for (const Late& fault : late_faults) {
        SCOPED_TRACE(fault.name);
        numerics.back() = fault.element;
        const auto failed = PgArray::decode(array_bytes(NUMERIC, numerics), type(1231));
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), fault.error);
    }
}

// Built-in OIDs map to their names, and array OIDs also carry their element OID and name; interval
// and OID 0 are unknown, so callers have to get such types elsewhere.
TEST(BuiltinPgType, KnowsConvertedTypesAndTheirArraysOnly)
{
    EXPECT_EQ(db_client::builtin_pg_type(INT4), (PgType {INT4, "int4", false, 0, {}}));
    EXPECT_EQ(db_client::builtin_pg_type(INT4_ARRAY), (PgType {INT4_ARRAY, "_int4", true, INT4, "int4"}));
    EXPECT_EQ(db_client::builtin_pg_type(199), (PgType {199, "_json", true, JSON, "json"}));
    EXPECT_FALSE(db_client::builtin_pg_type(1186)); // interval: looked up on the server
    EXPECT_FALSE(db_client::builtin_pg_type(0));
}

} // namespace
