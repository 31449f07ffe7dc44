/*
 * Implements the non-template half of the payload codec: strict parsing that also refuses repeated
 * member names, lookup of the single outer member that names the variant, and typed reads of
 * fields. It also holds the per-type write, read and debug overloads that the table-driven
 * templates dispatch to. Every failure becomes a Result error whose text describes the offending
 * value, and library exceptions are caught in parse. A read goes parse, then variant_of, then one
 * read_value per field.
 */
#include "document/payload_codec.h"

#include <exception>
#include <limits>
#include <set>
#include <vector>

#include <fmt/format.h>

namespace db_client::payload {

namespace {

// Limit in bytes of a dumped string shown in errors, quotes included; a 50-character ASCII string
// dumps to 52 bytes and is shown as its first 40 bytes plus an ellipsis, without the closing
// quote.
constexpr std::size_t shown_text_limit = 40;

// A short description of a JSON value for error messages, in the usual "invalid type: ..." wording.
std::string describe(const Json& value)
{
    switch (value.type()) {
    case Json::value_t::null:
        return "null";
    case Json::value_t::boolean:
        return fmt::format("boolean `{}`", value.get<bool>());
    case Json::value_t::number_integer:
        return fmt::format("integer `{}`", value.get<std::int64_t>());
    case Json::value_t::number_unsigned:
        return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case Json::value_t::number_float:
        return fmt::format("floating point `{}`", value.get<double>());
    case Json::value_t::string: {
        std::string shown = dump_compact(value);
        if (shown.size() > shown_text_limit) {
            shown = shown.substr(0, shown_text_limit) + "…";
        }
        return "string " + shown;
    }
    case Json::value_t::array:
        return "sequence";
    case Json::value_t::object:
        return "map";
    case Json::value_t::binary:
    case Json::value_t::discarded:
        break;
    }
    return "value";
}

std::string one_of(std::span<const std::string_view> names)
{
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Names are backquoted and comma-separated, e.g. FocusCatalog and Connect give
        // "`FocusCatalog`, `Connect`".
        list += fmt::format("{}`{}`", i == 0 ? "" : ", ", names[i]);
    }
    return list;
}

const Json* member(const Json& inner, std::string_view field)
{
    const auto found = inner.find(field);
    // Null stands for an absent member, so callers can tell a missing member from one that is
    // present but null.
    return found == inner.end() ? nullptr : &*found;
}

} // namespace

std::string dump_compact(const Json& value)
{
    // Indent -1 gives no whitespace, ensure_ascii false keeps non-ASCII text as UTF-8, and the
    // replace handler writes U+FFFD for invalid bytes instead of throwing.
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string tagged(std::string_view variant, Json inner)
{
    Json outer = Json::object();
    outer[std::string(variant)] = std::move(inner);
    return dump_compact(outer);
}

Result<Json> parse(std::string_view text)
{
    // Repeated member names are found while parsing: one set of names per open object.
    std::vector<std::set<std::string>> open_objects;
    std::optional<std::string> repeated;
    // On its own, the parser keeps only one value for a repeated key, so names are tracked here as
    // they arrive. The stack of sets lets the same name appear in sibling or nested objects
    // without counting as a repeat, and only the first repeat is recorded.
    const Json::parser_callback_t watch_names = [&](int, Json::parse_event_t event, Json& parsed) {
        switch (event) {
        case Json::parse_event_t::object_start:
            open_objects.emplace_back();
            break;
        case Json::parse_event_t::object_end:
            if (!open_objects.empty()) {
                open_objects.pop_back();
            }
            break;
        case Json::parse_event_t::key:
            if (!open_objects.empty() && !open_objects.back().insert(parsed.get<std::string>()).second
                && !repeated) {
                repeated = parsed.get<std::string>();
            }
            break;
        default:
            break;
        }
        return true;
    };
    try {
        Json parsed = Json::parse(text.begin(), text.end(), watch_names);
        // Checked only after a successful parse, so malformed JSON reports its syntax error rather
        // than a duplicate.
        if (repeated) {
            return fail(fmt::format("duplicate field `{}`", *repeated));
        }
        return parsed;
    } catch (const nlohmann::json::exception& error) {
        // Drop the library's "[json.exception.parse_error.101] " prefix; keep its description.
        std::string_view message = error.what();
        // A message of the form "[json.exception.parse_error.101] parse error at ..." becomes
        // "parse error at ..."; a message without that prefix is kept whole.
        if (const auto bracket = message.find("] ");
            message.starts_with("[json.exception") && bracket != message.npos) {
            message.remove_prefix(bracket + 2);
        }
        return fail(fmt::format("invalid JSON: {}", message));
    } catch (const std::exception& error) {
        return fail(fmt::format("invalid JSON: {}", error.what()));
    }
}

Result<Variant> variant_of(
    const Json& outer, std::string_view type_name, std::span<const std::string_view> variant_names)
{
    // An empty object or one with two members is refused here and reported as e.g. "map with 2
    // members"; non-objects are described by their type.
    if (!outer.is_object() || outer.size() != 1) {
        return fail(fmt::format("invalid type: {}, expected enum {} (an object with exactly one member)",
            outer.is_object() ? fmt::format("map with {} members", outer.size()) : describe(outer),
            type_name));
    }
    const auto first = outer.begin();
    const std::string& name = first.key();
    const Json& inner = first.value();
    // Linear search: the returned index is the name's position in variant_names, which the caller
    // maps back to its table.
    for (std::size_t index = 0; index < variant_names.size(); ++index) {
        if (name != variant_names[index]) {
            continue;
        }
        if (!inner.is_object()) {
            return fail(fmt::format(
                "invalid type: {}, expected struct variant {}::{}", describe(inner), type_name, name));
        }
        return Variant {index, &inner};
    }
    // Wrapping the name in a Json value makes the error show it as an escaped, quoted JSON string.
    Json shown_name = name;
    return fail(fmt::format(
        "unknown variant {}, expected one of {}", dump_compact(shown_name), one_of(variant_names)));
}

Result<std::string> string_field(const Json& inner, std::string_view field)
{
    const Json* value = member(inner, field);
    if (!value) {
        return fail(fmt::format("missing field `{}`", field));
    }
    if (!value->is_string()) {
        return fail(
            fmt::format("invalid type: {}, expected a string for field `{}`", describe(*value), field));
    }
    return value->get<std::string>();
}

Result<std::optional<std::string>> optional_string_field(const Json& inner, std::string_view field)
{
    const Json* value = member(inner, field);
    if (!value || value->is_null()) {
        return std::optional<std::string>();
    }
    if (!value->is_string()) {
        return fail(fmt::format(
            "invalid type: {}, expected a string or null for field `{}`", describe(*value), field));
    }
    return std::optional<std::string>(value->get<std::string>());
}

Result<std::uint64_t> unsigned_field(
    const Json& inner, std::string_view field, std::uint64_t max, std::string_view type_label)
{
    const Json* value = member(inner, field);
    if (!value) {
        return fail(fmt::format("missing field `{}`", field));
    }
    // Non-negative integer literals parse as unsigned, so only they can pass; for u32, 4294967296
    // exceeds max and falls through to the invalid value error below.
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        if (number <= max) {
            return number;
        }
    } else if (!value->is_number_integer()) {
        return fail(
            fmt::format("invalid type: {}, expected {} for field `{}`", describe(*value), type_label, field));
    }
    return fail(
        fmt::format("invalid value: {}, expected {} for field `{}`", describe(*value), type_label, field));
}

void write_value(Json& inner, std::string_view field, const std::string& value)
{
    inner[std::string(field)] = value;
}

void write_value(Json& inner, std::string_view field, const std::optional<std::string>& value)
{
    // An absent optional is written as an explicit null rather than omitted, and
    // optional_string_field reads that null back as absent.
    inner[std::string(field)] = value ? Json(*value) : Json(nullptr);
}

void write_value(Json& inner, std::string_view field, std::uint32_t value)
{
    inner[std::string(field)] = value;
}

void write_value(Json& inner, std::string_view field, std::uint64_t value)
{
    inner[std::string(field)] = value;
}

Result<void> read_value(const Json& inner, std::string_view field, std::string& target)
{
    auto read = string_field(inner, field);
    if (!read) {
        return pass_error(std::move(read));
    }
    // Assigned only after the read succeeds, so a failed field leaves target untouched.
    target = std::move(*read);
    return {};
}

Result<void> read_value(const Json& inner, std::string_view field, std::optional<std::string>& target)
{
    auto read = optional_string_field(inner, field);
    if (!read) {
        return pass_error(std::move(read));
    }
    target = std::move(*read);
    return {};
}

Result<void> read_value(const Json& inner, std::string_view field, std::uint32_t& target)
{
    const auto read = unsigned_field(inner, field, std::numeric_limits<std::uint32_t>::max(), "u32");
    if (!read) {
        return pass_error(read);
    }
    // The cast cannot truncate, because unsigned_field already refused anything above the u32
    // maximum.
    target = static_cast<std::uint32_t>(*read);
    return {};
}

Result<void> read_value(const Json& inner, std::string_view field, std::uint64_t& target)
{
    const auto read = unsigned_field(inner, field, std::numeric_limits<std::uint64_t>::max(), "u64");
    if (!read) {
        return pass_error(read);
    }
    target = *read;
    return {};
}

std::string debug_value(const std::string& value)
{
    return dump_compact(Json(value));
}

std::string debug_value(const std::optional<std::string>& value)
{
    // An absent text shows as the bare word null and a present one as a quoted JSON string, so the
    // text "null" and absence stay distinguishable.
    return value ? debug_value(*value) : std::string("null");
}

std::string debug_value(std::uint64_t value)
{
    return std::to_string(value);
}

} // namespace db_client::payload
