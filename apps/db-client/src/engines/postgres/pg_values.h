#pragma once

// Decoders for PostgreSQL's binary wire format: the engine asks the server for binary results and
// turns each value into a Cell here. Everything in this file is a pure function of the bytes and the
// column's type, so it is tested and fuzzed without a server.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model/result.h"
#include "base/result_type.h"

namespace db_client {

/// Longest array (in elements) that is decoded for display; longer ones show a placeholder.
inline constexpr std::int64_t PG_ARRAY_DISPLAY_LIMIT = 100000;

/// The type of a result column as far as value conversion needs it.
struct PgType {
    std::uint32_t oid = 0;
    /// The type's name as the server reports it (pg_type.typname), e.g. "int4", "_int4", "mood".
    std::string name;
    /// True for array types (type category 'A').
    bool is_array = false;
    /// For arrays: the element type and its name.
    std::uint32_t element_oid = 0;
    std::string element_name;

    friend bool operator==(const PgType&, const PgType&) = default;
};

/// The built-in types that have a conversion of their own, and arrays of them, by OID. Every other
/// type is absent here and has to be looked up in the server's pg_type.
std::optional<PgType> builtin_pg_type(std::uint32_t oid);

/// The text form of one NUMERIC value, decoded from the binary format.
class PgNumeric {
public:
    /// Decodes the value; fails with one of the "invalid PostgreSQL numeric ..." texts.
    static Result<PgNumeric> decode(std::string_view bytes);

    const std::string& text() const& { return m_text; }
    std::string text() && { return std::move(m_text); }

private:
    explicit PgNumeric(std::string text)
        : m_text(std::move(text))
    { }
    std::string m_text;
};

/// The text form of one array value, decoded from the binary format: "[1, NULL, 3]". Arrays of more
/// than one dimension, of more than PG_ARRAY_DISPLAY_LIMIT elements or of unsupported element types
/// give a "<type: ...>" placeholder; a text past the cell limit ends in "]… [truncated]".
class PgArray {
public:
    /// Decodes the value of a column of the given array type; fails with a message naming the fault.
    static Result<PgArray> decode(std::string_view bytes, const PgType& column_type);

    const std::string& text() const& { return m_text; }
    std::string text() && { return std::move(m_text); }

private:
    explicit PgArray(std::string text)
        : m_text(std::move(text))
    { }
    std::string m_text;
};

/// Removes the white space between JSON tokens (outside strings) and leaves every other character,
/// the digits of numbers included, exactly as it was.
std::string compact_json(std::string_view json);

/// Converts one non-NULL binary value of a column to a Cell by the column's type. Fails with the
/// decoder's message when the bytes do not form a valid value of that type.
Result<Cell> pg_binary_to_cell(const PgType& type, std::string_view value);

} // namespace db_client
