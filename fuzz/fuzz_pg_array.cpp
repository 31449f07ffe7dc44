// Feeds arbitrary bytes to the array decoder under a column type chosen by the first input byte. It
// must never crash, every rejection must be one of its documented messages, and every accepted value
// must be a bracketed list within the cell limit or a "<type: ...>" placeholder.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engines/postgres/pg_values.h"
#include "model/result.h"

namespace {

using db_client::PgType;

std::vector<PgType> column_types()
{
    std::vector<PgType> types;
    // Arrays of every supported element type, one of an unsupported built-in, a user array type with
    // an OID past 2^31, and a column that is not an array at all.
    for (const std::uint32_t oid : {1000u, 1005u, 1007u, 1016u, 1021u, 1022u, 1003u, 1009u, 1014u, 1015u,
             1182u, 1183u, 1115u, 1185u, 1231u, 2951u, 199u, 3807u, 1001u, 23u}) {
        types.push_back(db_client::builtin_pg_type(oid).value());
    }
    types.push_back(PgType {16390, "_mood", true, 16385, "mood"});
    types.push_back(PgType {0x80000002u, "_big", true, 0x80000001u, "big"});
    return types;
}

std::vector<std::string> known_errors()
{
    std::vector<std::string> errors = {
        "truncated PostgreSQL array header",
        "invalid PostgreSQL array dimensions",
        "expected PostgreSQL array type",
        "invalid PostgreSQL array element OID",
        "PostgreSQL array element OID does not match its declared type",
        "invalid PostgreSQL empty array length",
        "negative PostgreSQL array length",
        "truncated PostgreSQL array element length",
        "negative PostgreSQL array element length",
        "truncated PostgreSQL array element",
        "invalid trailing PostgreSQL array bytes",
        "unsupported PostgreSQL jsonb format version",
        "invalid PostgreSQL numeric",
        "negative numeric digit count",
        "invalid PostgreSQL numeric length",
        "invalid PostgreSQL numeric sign",
        "invalid PostgreSQL numeric digit",
    };
    for (const char* type : {"bool", "int2", "int4", "int8", "float4", "float8", "uuid", "date", "time",
             "timestamp", "timestamptz"}) {
        errors.push_back(std::string("invalid PostgreSQL ") + type + " array element");
    }
    for (const char* type : {"name", "text", "bpchar", "varchar", "json", "jsonb"}) {
        errors.push_back(std::string("invalid UTF-8 in PostgreSQL ") + type + " array element");
    }
    return errors;
}

bool is_acceptable_text(std::string_view text)
{
    if (text.starts_with('<')) {
        return text.ends_with('>');
    }
    return text.starts_with('[') && (text.ends_with(']') || text.ends_with("]\u2026 [truncated]"))
        && text.size() <= db_client::MAX_CELL_TEXT_BYTES;
}

void put32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    for (std::size_t i = 0; i < 4; ++i) {
        bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const std::vector<PgType> types = column_types();
    static const std::vector<std::string> errors = known_errors();
    if (size == 0) {
        return 0;
    }
    const PgType& column = types[data[0] % types.size()];
    std::string bytes(reinterpret_cast<const char*>(data + 1), size - 1);
    // The high bit of the selector writes the matching element OID into the header, so that most
    // inputs reach the element decoders instead of stopping at the OID check.
    if ((data[0] & 0x80) != 0 && bytes.size() >= 12) {
        put32(bytes, 8, column.element_oid);
    }

    const auto decoded = db_client::PgArray::decode(bytes, column);
    if (!decoded) {
        for (const std::string& known : errors) {
            if (decoded.error() == known) {
                return 0;
            }
        }
        std::fprintf(stderr, "unexpected array error: %s\n", decoded.error().c_str());
        std::abort();
    }
    if (!is_acceptable_text(decoded->text())) {
        std::fprintf(stderr, "unexpected array text: %s\n", decoded->text().c_str());
        std::abort();
    }
    return 0;
}
