#pragma once

// Reading and writing the compact JSON payloads of encoded actions and operations: one outer member
// named after the variant, holding an inner object with the variant's fields. Writing never fails
// (invalid UTF-8 is replaced by U+FFFD). Reading is strict about what it needs and lenient about the
// rest: member order is free and unknown inner members are ignored, but invalid JSON, a duplicate
// member, a missing field or a field of the wrong type is an error naming what was expected.
// No exception leaves these functions.
//
// A payload type is described once, as a table: for each alternative of its std::variant, the wire
// name and the fields in declaration order, each a wire name and a member pointer (`VariantCodec`,
// built with `variant_codec`, `alternative` and `field`). One generic encoder and decoder work from
// that table. Decoding finds the alternative by its wire name and builds the type the table names
// for it, so the order of a variant's alternatives never matters to the wire format; a table that
// leaves out an alternative or describes one twice does not compile, nor does a constexpr table
// with a repeated wire name.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>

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

// ---- field values: how each member type a payload carries is written, read and shown ----

/// Writes a member: text as a string, optional text as a string or null, numbers as unsigned integers.
void write_value(Json& inner, std::string_view field, const std::string& value);
void write_value(Json& inner, std::string_view field, const std::optional<std::string>& value);
void write_value(Json& inner, std::string_view field, std::uint32_t value);
void write_value(Json& inner, std::string_view field, std::uint64_t value);

/// Reads a member into `target` with the rules of `string_field`, `optional_string_field` and
/// `unsigned_field` ("u32", "u64"); on failure `target` is left as it was.
Result<void> read_value(const Json& inner, std::string_view field, std::string& target);
Result<void> read_value(const Json& inner, std::string_view field, std::optional<std::string>& target);
Result<void> read_value(const Json& inner, std::string_view field, std::uint32_t& target);
Result<void> read_value(const Json& inner, std::string_view field, std::uint64_t& target);

/// A member as debug text shows it: text as a JSON string, an absent text as null, numbers in decimal.
std::string debug_value(const std::string& value);
std::string debug_value(const std::optional<std::string>& value);
std::string debug_value(std::uint64_t value);

// ---- the table-driven codec ----

/// One field of an alternative: its wire name and the member that holds it.
template <class Alternative>
struct FieldCodec {
    using Member = std::variant<std::string Alternative::*, std::optional<std::string> Alternative::*,
        std::uint32_t Alternative::*, std::uint64_t Alternative::*>;

    std::string_view name;
    Member member;
};

/// The field `name` held by `member`.
template <class Alternative, class Value>
constexpr FieldCodec<Alternative> field(std::string_view name, Value Alternative::*member)
{
    return FieldCodec<Alternative> {name, member};
}

/// One alternative of a payload variant: its wire name and its fields in declaration order (the
/// order in which they are written, and in which a missing or ill-typed one is reported).
template <class Alternative, std::size_t FieldCount>
struct AlternativeCodec {
    using Type = Alternative;

    std::string_view name;
    std::array<FieldCodec<Alternative>, FieldCount> fields;
};

/// The alternative `Alternative`, written under `name`, with these fields.
template <class Alternative, class... Fields>
constexpr AlternativeCodec<Alternative, sizeof...(Fields)> alternative(
    std::string_view name, Fields... fields)
{
    return AlternativeCodec<Alternative, sizeof...(Fields)> {name, {fields...}};
}

/// The codec of a payload variant `Variant` (a std::variant), named `type_name` in errors
/// ("DbAction"), described by one `AlternativeCodec` per alternative, in any order. The order of the
/// table is the order in which an unknown variant's error lists the names.
template <class Variant, class... Alternatives>
class VariantCodec {
public:
    static constexpr std::size_t alternative_count = sizeof...(Alternatives);

    constexpr VariantCodec(std::string_view type_name, Alternatives... alternatives)
        : m_type_name(type_name)
        , m_names {alternatives.name...}
        , m_alternatives(alternatives...)
    {
        static_assert(alternative_count == std::variant_size_v<Variant>,
            "a payload codec describes every alternative of its variant exactly once");
        static_assert(describes_every(std::make_index_sequence<std::variant_size_v<Variant>>()),
            "a payload codec describes every alternative of its variant exactly once");
        for (std::size_t first = 0; first < alternative_count; ++first) {
            for (std::size_t second = first + 1; second < alternative_count; ++second) {
                if (m_names[first] == m_names[second]) {
                    wire_names_must_differ();
                }
            }
        }
    }

    /// The wire names, in table order.
    std::span<const std::string_view> names() const { return m_names; }

    /// The wire name of the alternative `value` holds.
    std::string_view name_of(const Variant& value) const
    {
        return std::visit(
            [&table = m_alternatives](const auto& held) { return codec_of(table, held).name; }, value);
    }

    /// `{"<name>":{<fields in table order>}}` as compact JSON text.
    std::string encode(const Variant& value) const
    {
        return std::visit(
            [&table = m_alternatives](const auto& held) {
                const auto& codec = codec_of(table, held);
                Json inner = Json::object();
                for (const auto& described : codec.fields) {
                    std::visit([&](auto member) { write_value(inner, described.name, held.*member); },
                        described.member);
                }
                return tagged(codec.name, std::move(inner));
            },
            value);
    }

    /// `<name> { <field>: <value>, ... }`, for logs and test output.
    std::string debug_text(const Variant& value) const
    {
        return std::visit(
            [&table = m_alternatives](const auto& held) {
                const auto& codec = codec_of(table, held);
                std::string text(codec.name);
                text += " {";
                const char* separator = " ";
                for (const auto& described : codec.fields) {
                    text += separator;
                    text += described.name;
                    text += ": ";
                    std::visit([&](auto member) { text += debug_value(held.*member); }, described.member);
                    separator = ", ";
                }
                text += " }";
                return text;
            },
            value);
    }

    /// Reads a payload: the alternative is the one whose wire name is the outer member's name, and its
    /// fields are read in table order. Errors as described at the top of this file.
    Result<Variant> decode(std::string_view text) const
    {
        auto outer = parse(text);
        if (!outer) {
            return pass_error(std::move(outer));
        }
        const auto chosen = variant_of(*outer, m_type_name, m_names);
        if (!chosen) {
            return pass_error(chosen);
        }
        return decode_at(chosen->index, *chosen->inner, std::index_sequence_for<Alternatives...>());
    }

private:
    // Not constexpr: a table declared constexpr with a repeated wire name does not compile.
    static void wire_names_must_differ() { }

    // The table position of the alternative of type T, or `alternative_count` when none describes it.
    template <class T>
    static constexpr std::size_t position_of()
    {
        constexpr bool matches[] = {std::is_same_v<T, typename Alternatives::Type>...};
        for (std::size_t position = 0; position < alternative_count; ++position) {
            if (matches[position]) {
                return position;
            }
        }
        return alternative_count;
    }

    // Every alternative of the variant has an entry; with equal counts no entry is repeated either.
    template <std::size_t... Index>
    static constexpr bool describes_every(std::index_sequence<Index...>)
    {
        return ((position_of<std::variant_alternative_t<Index, Variant>>() < alternative_count) && ...);
    }

    // The table's entry for the alternative `held` is of.
    template <class T>
    static const auto& codec_of(const std::tuple<Alternatives...>& table, const T&)
    {
        return std::get<position_of<T>()>(table);
    }

    template <std::size_t... Position>
    Result<Variant> decode_at(std::size_t position, const Json& inner, std::index_sequence<Position...>) const
    {
        Result<Variant> decoded = fail("unknown variant");
        (void)((position == Position
                       ? (decoded = decode_alternative(std::get<Position>(m_alternatives), inner), true)
                       : false)
            || ...);
        return decoded;
    }

    template <class Alternative, std::size_t FieldCount>
    static Result<Variant> decode_alternative(
        const AlternativeCodec<Alternative, FieldCount>& codec, const Json& inner)
    {
        Alternative value {};
        for (const auto& described : codec.fields) {
            auto read
                = std::visit([&](auto member) { return read_value(inner, described.name, value.*member); },
                    described.member);
            if (!read) {
                return pass_error(std::move(read));
            }
        }
        return Variant {std::in_place_type<Alternative>, std::move(value)};
    }

    std::string_view m_type_name;
    std::array<std::string_view, alternative_count> m_names;
    std::tuple<Alternatives...> m_alternatives;
};

/// The codec of `Variant` described by these alternatives (see `VariantCodec`).
template <class Variant, class... Alternatives>
constexpr VariantCodec<Variant, Alternatives...> variant_codec(
    std::string_view type_name, Alternatives... alternatives)
{
    return VariantCodec<Variant, Alternatives...>(type_name, alternatives...);
}

} // namespace db_client::payload
