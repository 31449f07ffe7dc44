#pragma once

// Reading and writing the compact JSON payloads of encoded actions and operations: one outer member
// named after the variant, holding an inner object with the variant's fields. Writing never fails
// (invalid UTF-8 is replaced by U+FFFD). Reading is strict about what it needs and lenient about the
// rest: member order is free and unknown inner members are ignored, but invalid JSON, a duplicate
// member, a missing field or a field of the wrong type is an error naming what was expected.
// No exception leaves these functions.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/result_type.h"

namespace db_client::payload {

using Json = nlohmann::ordered_json;

/// Compact JSON text (no whitespace), with invalid UTF-8 in strings replaced by U+FFFD.
std::string dump_compact(const Json& value);

/// `{"<variant>": inner}` as compact JSON text.
std::string tagged(std::string_view variant, Json inner);

/// Parses a payload. Refuses invalid JSON (including invalid UTF-8) and objects with a repeated
/// member name.
Result<Json> parse(std::string_view text);

/// A variant named by the outer object, and its inner value.
struct Variant {
    std::size_t index = 0;
    const Json* inner = nullptr;
};

/// Reads the outer object of a payload of enum `type_name` ("DbAction"): it must be an object with
/// exactly one member, named after one of `variant_names`, whose value is an object. Returns the
/// variant's position in `variant_names` and its inner object; the error names the expected form as
/// "struct variant <type_name>::<variant>" when the inner value is not an object.
Result<Variant> variant_of(
    const Json& outer, std::string_view type_name, std::span<const std::string_view> variant_names);

/// A required string member.
Result<std::string> string_field(const Json& inner, std::string_view field);

/// An optional string member: absent or null gives nothing.
Result<std::optional<std::string>> optional_string_field(const Json& inner, std::string_view field);

/// A required non-negative integer member no greater than `max`; `type_label` ("u32") names the
/// expected type in errors.
Result<std::uint64_t> unsigned_field(
    const Json& inner, std::string_view field, std::uint64_t max, std::string_view type_label);

} // namespace db_client::payload
