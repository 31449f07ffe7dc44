#include "engines/postgres/pg_values.h"

// PostgreSQL's binary send formats, as decoded here (all integers big-endian):
//   int2/int4/int8, float4/float8   the value itself (floats as IEEE bit patterns)
//   date                            int32 days since 2000-01-01; INT32_MAX/MIN are +/-infinity
//   time                            int64 microseconds since midnight
//   timestamp, timestamptz          int64 microseconds since 2000-01-01 00:00 (UTC for timestamptz);
//                                   INT64_MAX/MIN are +/-infinity
//   numeric                         ndigits, weight, sign, dscale, then base-10000 digits (int16 each)
//   jsonb                           a version byte (1) followed by the JSON text
//   arrays                          ndim, has-null flag, element OID, (length, lower bound) per
//                                   dimension, then per element an int32 length (-1 for NULL) and bytes

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/utf8_text.h"

namespace db_client {

namespace {

// OIDs of the built-in types with a conversion of their own.
namespace oid {
constexpr std::uint32_t BOOL = 16;
constexpr std::uint32_t BYTEA = 17;
constexpr std::uint32_t NAME = 19;
constexpr std::uint32_t INT8 = 20;
constexpr std::uint32_t INT2 = 21;
constexpr std::uint32_t INT4 = 23;
constexpr std::uint32_t TEXT = 25;
constexpr std::uint32_t JSON = 114;
constexpr std::uint32_t FLOAT4 = 700;
constexpr std::uint32_t FLOAT8 = 701;
constexpr std::uint32_t BPCHAR = 1042;
constexpr std::uint32_t VARCHAR = 1043;
constexpr std::uint32_t DATE = 1082;
constexpr std::uint32_t TIME = 1083;
constexpr std::uint32_t TIMESTAMP = 1114;
constexpr std::uint32_t TIMESTAMPTZ = 1184;
constexpr std::uint32_t NUMERIC = 1700;
constexpr std::uint32_t UUID = 2950;
constexpr std::uint32_t JSONB = 3802;
} // namespace oid

struct BuiltinType {
    std::uint32_t oid;
    std::string_view name;
    std::uint32_t array_oid;
};

constexpr std::array<BuiltinType, 19> BUILTIN_TYPES {{
    {oid::BOOL, "bool", 1000},
    {oid::BYTEA, "bytea", 1001},
    {oid::NAME, "name", 1003},
    {oid::INT8, "int8", 1016},
    {oid::INT2, "int2", 1005},
    {oid::INT4, "int4", 1007},
    {oid::TEXT, "text", 1009},
    {oid::JSON, "json", 199},
    {oid::FLOAT4, "float4", 1021},
    {oid::FLOAT8, "float8", 1022},
    {oid::BPCHAR, "bpchar", 1014},
    {oid::VARCHAR, "varchar", 1015},
    {oid::DATE, "date", 1182},
    {oid::TIME, "time", 1183},
    {oid::TIMESTAMP, "timestamp", 1115},
    {oid::TIMESTAMPTZ, "timestamptz", 1185},
    {oid::NUMERIC, "numeric", 1231},
    {oid::UUID, "uuid", 2951},
    {oid::JSONB, "jsonb", 3807},
}};

// "]… [truncated]": what closes an array text that was cut.
constexpr std::string_view ARRAY_TRUNCATED_END = "]\u2026 [truncated]";
// An array text stops growing before it reaches this length, so that the closing part still fits
// the cell limit.
constexpr std::size_t ARRAY_TEXT_STOP = MAX_CELL_TEXT_BYTES - ARRAY_TRUNCATED_END.size() + 1;

constexpr std::int64_t MICROS_PER_SECOND = 1000000;
constexpr std::int64_t MICROS_PER_DAY = 86400 * MICROS_PER_SECOND;
// Days from 1970-01-01 (the civil-date algorithm's epoch) to 2000-01-01 (PostgreSQL's).
constexpr std::int64_t POSTGRES_EPOCH_DAYS = 10957;

// Whether a value stands alone in a column or is one element of an array: error texts name it.
enum class Place { Value, ArrayElement };

std::string invalid(std::string_view type_name, Place place)
{
    return fmt::format(
        "invalid PostgreSQL {} {}", type_name, place == Place::Value ? "value" : "array element");
}

std::uint16_t read_u16(std::string_view bytes, std::size_t at)
{
    return static_cast<std::uint16_t>(
        (static_cast<std::uint8_t>(bytes[at]) << 8) | static_cast<std::uint8_t>(bytes[at + 1]));
}

std::uint32_t read_u32(std::string_view bytes, std::size_t at)
{
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
        value = (value << 8) | static_cast<std::uint8_t>(bytes[at + i]);
    }
    return value;
}

std::uint64_t read_u64(std::string_view bytes, std::size_t at)
{
    return (std::uint64_t {read_u32(bytes, at)} << 32) | read_u32(bytes, at + 4);
}

std::int32_t read_i32(std::string_view bytes, std::size_t at)
{
    return std::bit_cast<std::int32_t>(read_u32(bytes, at));
}

Result<std::int64_t> decode_integer(std::string_view bytes, std::uint32_t type_oid, Place place)
{
    switch (type_oid) {
    case oid::INT2:
        if (bytes.size() == 2) {
            return std::int64_t {std::bit_cast<std::int16_t>(read_u16(bytes, 0))};
        }
        return fail(invalid("int2", place));
    case oid::INT4:
        if (bytes.size() == 4) {
            return std::int64_t {read_i32(bytes, 0)};
        }
        return fail(invalid("int4", place));
    default:
        if (bytes.size() == 8) {
            return std::bit_cast<std::int64_t>(read_u64(bytes, 0));
        }
        return fail(invalid("int8", place));
    }
}

Result<double> decode_float(std::string_view bytes, std::uint32_t type_oid, Place place)
{
    if (type_oid == oid::FLOAT4) {
        if (bytes.size() != 4) {
            return fail(invalid("float4", place));
        }
        return double {std::bit_cast<float>(read_u32(bytes, 0))};
    }
    if (bytes.size() != 8) {
        return fail(invalid("float8", place));
    }
    return std::bit_cast<double>(read_u64(bytes, 0));
}

Result<bool> decode_bool(std::string_view bytes, Place place)
{
    if (bytes.size() == 1 && (bytes[0] == 0 || bytes[0] == 1)) {
        return bytes[0] == 1;
    }
    return fail(invalid("bool", place));
}

Result<std::string> decode_uuid(std::string_view bytes, Place place)
{
    if (bytes.size() != 16) {
        return fail(invalid("uuid", place));
    }
    constexpr std::string_view HEX = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        const auto byte = static_cast<std::uint8_t>(bytes[i]);
        text.push_back(HEX[byte >> 4]);
        text.push_back(HEX[byte & 0x0F]);
    }
    return text;
}

// The JSON text of a json or jsonb value, before compaction.
Result<std::string_view> json_text(std::string_view bytes, std::uint32_t type_oid)
{
    if (type_oid == oid::JSON) {
        return bytes;
    }
    if (bytes.empty() || bytes[0] != 1) {
        return fail("unsupported PostgreSQL jsonb format version");
    }
    return bytes.substr(1);
}

struct CivilDate {
    std::int64_t year;
    unsigned month;
    unsigned day;
};

// Proleptic Gregorian calendar date of a day count since 1970-01-01 (year 0 is 1 BC).
CivilDate civil_from_days(std::int64_t days)
{
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto day_of_era = static_cast<std::uint64_t>(days - era * 146097);
    const std::uint64_t year_of_era
        = (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::uint64_t day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::uint64_t shifted_month = (5 * day_of_year + 2) / 153;
    const auto day = static_cast<unsigned>(day_of_year - (153 * shifted_month + 2) / 5 + 1);
    const auto month = static_cast<unsigned>(shifted_month < 10 ? shifted_month + 3 : shifted_month - 9);
    const std::int64_t year = static_cast<std::int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
    return {year, month, day};
}

// YYYY-MM-DD of a day count since 2000-01-01. Years before 1 AD are written as PostgreSQL writes
// them, counted back from 1 BC, and the text of the whole value then ends in " BC" (see era_suffix).
std::string date_text(std::int64_t days_since_2000)
{
    const CivilDate date = civil_from_days(days_since_2000 + POSTGRES_EPOCH_DAYS);
    const std::int64_t year = date.year > 0 ? date.year : 1 - date.year;
    return fmt::format("{:04}-{:02}-{:02}", year, date.month, date.day);
}

std::string_view era_suffix(std::int64_t days_since_2000)
{
    return civil_from_days(days_since_2000 + POSTGRES_EPOCH_DAYS).year > 0 ? "" : " BC";
}

// Appends a base-10000 digit as exactly four decimal digits.
void append_four_digits(std::string& text, unsigned digit)
{
    const char digits[4] = {static_cast<char>('0' + digit / 1000), static_cast<char>('0' + digit / 100 % 10),
        static_cast<char>('0' + digit / 10 % 10), static_cast<char>('0' + digit % 10)};
    text.append(digits, 4);
}

// HH:MM:SS, then a point and the fraction without trailing zeros when there is one.
std::string time_text(std::int64_t micros_of_day)
{
    const std::int64_t seconds = micros_of_day / MICROS_PER_SECOND;
    std::string text = fmt::format("{:02}:{:02}:{:02}", seconds / 3600, seconds / 60 % 60, seconds % 60);
    std::int64_t fraction = micros_of_day % MICROS_PER_SECOND;
    if (fraction != 0) {
        int digits = 6;
        while (fraction % 10 == 0) {
            fraction /= 10;
            --digits;
        }
        text += fmt::format(".{:0{}}", fraction, digits);
    }
    return text;
}

Result<std::string> decode_date(std::string_view bytes, Place place)
{
    if (bytes.size() != 4) {
        return fail(invalid("date", place));
    }
    const std::int32_t days = read_i32(bytes, 0);
    if (days == std::numeric_limits<std::int32_t>::max()) {
        return std::string("infinity");
    }
    if (days == std::numeric_limits<std::int32_t>::min()) {
        return std::string("-infinity");
    }
    return date_text(days) + std::string(era_suffix(days));
}

Result<std::string> decode_time(std::string_view bytes, Place place)
{
    if (bytes.size() != 8) {
        return fail(invalid("time", place));
    }
    const auto micros = std::bit_cast<std::int64_t>(read_u64(bytes, 0));
    if (micros < 0 || micros > MICROS_PER_DAY) { // 24:00:00 itself is a valid time
        return fail(invalid("time", place));
    }
    return time_text(micros);
}

Result<std::string> decode_timestamp(std::string_view bytes, std::uint32_t type_oid, Place place)
{
    const bool with_zone = type_oid == oid::TIMESTAMPTZ;
    if (bytes.size() != 8) {
        return fail(invalid(with_zone ? "timestamptz" : "timestamp", place));
    }
    const auto micros = std::bit_cast<std::int64_t>(read_u64(bytes, 0));
    if (micros == std::numeric_limits<std::int64_t>::max()) {
        return std::string("infinity");
    }
    if (micros == std::numeric_limits<std::int64_t>::min()) {
        return std::string("-infinity");
    }
    std::int64_t days = micros / MICROS_PER_DAY;
    std::int64_t micros_of_day = micros % MICROS_PER_DAY;
    if (micros_of_day < 0) {
        micros_of_day += MICROS_PER_DAY;
        --days;
    }
    if (with_zone) {
        return fmt::format("{}T{}+00:00{}", date_text(days), time_text(micros_of_day), era_suffix(days));
    }
    return fmt::format("{} {}{}", date_text(days), time_text(micros_of_day), era_suffix(days));
}

// Float text for array elements: the shortest decimal that reads back to the same value, with
// PostgreSQL's own words for the special values.
template <typename Float>
std::string float_text(Float value)
{
    if (std::isnan(value)) {
        return "NaN";
    }
    if (std::isinf(value)) {
        return value > 0 ? "Infinity" : "-Infinity";
    }
    return fmt::format("{}", value);
}

const BuiltinType* find_builtin(std::uint32_t type_oid)
{
    for (const BuiltinType& type : BUILTIN_TYPES) {
        if (type.oid == type_oid) {
            return &type;
        }
    }
    return nullptr;
}

// Removes the white space between JSON tokens (outside strings), writing at most `limit` bytes: a
// cell keeps only a prefix of a document, so a huge one is never copied whole to show it.
std::string compact_json_prefix(std::string_view json, std::size_t limit)
{
    std::string compact;
    compact.reserve(std::min(json.size(), limit));
    bool in_string = false;
    bool escaped = false;
    for (const char c : json) {
        if (compact.size() >= limit) {
            break;
        }
        if (in_string) {
            compact.push_back(c);
            if (escaped) {
                escaped = false;
            } else if (c == '\\') {
                escaped = true;
            } else if (c == '"') {
                in_string = false;
            }
            continue;
        }
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            continue;
        }
        if (c == '"') {
            in_string = true;
        }
        compact.push_back(c);
    }
    return compact;
}

// A Text cell's string from raw bytes: only the prefix that the cell limit can keep is repaired and
// copied (repair never shortens text, and a character starting inside the limit ends within four
// bytes of it), so a value of hundreds of megabytes costs no more than a small one.
std::string cell_text(std::string_view bytes)
{
    constexpr std::size_t LONGEST_SEQUENCE = 4;
    if (bytes.size() > MAX_CELL_TEXT_BYTES + LONGEST_SEQUENCE) {
        bytes = bytes.substr(0, MAX_CELL_TEXT_BYTES + LONGEST_SEQUENCE);
    }
    return truncate_cell_text(lossy_utf8(bytes));
}

// The longest piece of one text or JSON element an array text can take: the whole room before the
// array text stops, plus one character that starts inside it.
constexpr std::size_t ELEMENT_PREFIX_BYTES = ARRAY_TEXT_STOP + 4;

// Checks the bytes of a numeric value (length, digit count, sign, digits) without formatting it.
Result<void> check_numeric(std::string_view bytes)
{
    if (bytes.size() < 8) {
        return fail("invalid PostgreSQL numeric");
    }
    const auto ndigits = std::bit_cast<std::int16_t>(read_u16(bytes, 0));
    const std::uint16_t sign = read_u16(bytes, 4);
    if (ndigits < 0) {
        return fail("negative numeric digit count");
    }
    const auto digit_count = static_cast<std::size_t>(ndigits);
    if (bytes.size() != 8 + 2 * digit_count) {
        return fail("invalid PostgreSQL numeric length");
    }
    switch (sign) {
    case 0x0000:
    case 0x4000:
        break;
    case 0xC000:
    case 0xD000:
    case 0xF000:
        return {};
    default:
        return fail("invalid PostgreSQL numeric sign");
    }
    for (std::size_t i = 0; i < digit_count; ++i) {
        if (read_u16(bytes, 8 + 2 * i) >= 10000) {
            return fail("invalid PostgreSQL numeric digit");
        }
    }
    return {};
}

// A text array element's bytes, refused when they are not valid UTF-8.
Result<std::string_view> checked_element_text(std::string_view bytes, std::uint32_t element_oid)
{
    if (!is_valid_utf8(bytes)) {
        return fail(
            fmt::format("invalid UTF-8 in PostgreSQL {} array element", find_builtin(element_oid)->name));
    }
    return bytes;
}

// A JSON or JSONB array element's text, refused when it is not valid UTF-8.
Result<std::string_view> checked_element_json(std::string_view bytes, std::uint32_t element_oid)
{
    auto json = json_text(bytes, element_oid);
    if (!json) {
        return pass_error(json);
    }
    return checked_element_text(*json, element_oid);
}

// The display text of one array element of a supported element type. Text and JSON elements give at
// most ELEMENT_PREFIX_BYTES (the array text keeps no more of them).
Result<std::string> element_text(std::string_view bytes, std::uint32_t element_oid)
{
    constexpr Place place = Place::ArrayElement;
    switch (element_oid) {
    case oid::BOOL:
        return decode_bool(bytes, place).map([](bool value) {
            return std::string(value ? "true" : "false");
        });
    case oid::INT2:
    case oid::INT4:
    case oid::INT8:
        return decode_integer(bytes, element_oid, place).map([](std::int64_t value) {
            return fmt::format("{}", value);
        });
    case oid::FLOAT4:
        return decode_float(bytes, element_oid, place).map([](double value) {
            return float_text(static_cast<float>(value));
        });
    case oid::FLOAT8:
        return decode_float(bytes, element_oid, place).map([](double value) { return float_text(value); });
    case oid::NUMERIC:
        return PgNumeric::decode(bytes).map([](PgNumeric numeric) { return std::move(numeric).text(); });
    case oid::UUID:
        return decode_uuid(bytes, place);
    case oid::DATE:
        return decode_date(bytes, place);
    case oid::TIME:
        return decode_time(bytes, place);
    case oid::TIMESTAMP:
    case oid::TIMESTAMPTZ:
        return decode_timestamp(bytes, element_oid, place);
    case oid::JSON:
    case oid::JSONB: {
        auto json = checked_element_json(bytes, element_oid);
        if (!json) {
            return pass_error(json);
        }
        return compact_json_prefix(*json, ELEMENT_PREFIX_BYTES);
    }
    default: // the text types
        return checked_element_text(bytes, element_oid).map([](std::string_view text) {
            return std::string(text.substr(0, ELEMENT_PREFIX_BYTES));
        });
    }
}

// Checks one array element as element_text does, without building its text: once an array's text is
// full the remaining elements are only checked, so a long array of long values costs a scan, not a
// formatting of every value.
Result<void> check_element(std::string_view bytes, std::uint32_t element_oid)
{
    switch (element_oid) {
    case oid::NUMERIC:
        return check_numeric(bytes);
    case oid::JSON:
    case oid::JSONB: {
        return checked_element_json(bytes, element_oid).map([](std::string_view) {});
    }
    case oid::NAME:
    case oid::TEXT:
    case oid::BPCHAR:
    case oid::VARCHAR:
        return checked_element_text(bytes, element_oid).map([](std::string_view) {});
    default: // fixed-size values of a few bytes: decoding them is the check
        return element_text(bytes, element_oid).map([](const std::string&) {});
    }
}

bool is_supported_element(std::uint32_t element_oid)
{
    return element_oid != oid::BYTEA && find_builtin(element_oid) != nullptr;
}

// Builds an array's display text, stopping (for good) before the text would reach ARRAY_TEXT_STOP.
class ArrayTextBuilder {
public:
    ArrayTextBuilder() { m_text.push_back('['); }

    void append(std::string_view piece)
    {
        if (m_stopped) {
            return;
        }
        if (m_text.size() + piece.size() < ARRAY_TEXT_STOP) {
            m_text.append(piece);
            return;
        }
        // Character by character up to the stop.
        std::size_t at = 0;
        while (at < piece.size()) {
            const std::size_t length = std::min(character_length(piece[at]), piece.size() - at);
            if (m_text.size() + length >= ARRAY_TEXT_STOP) {
                m_stopped = true;
                return;
            }
            m_text.append(piece.substr(at, length));
            at += length;
        }
    }

    // True once the text is full: later pieces are dropped.
    bool stopped() const { return m_stopped; }

    std::string finish() &&
    {
        if (m_stopped) {
            m_text.append(ARRAY_TRUNCATED_END);
        } else {
            m_text.push_back(']');
        }
        return std::move(m_text);
    }

private:
    static std::size_t character_length(char lead)
    {
        const auto byte = static_cast<std::uint8_t>(lead);
        if (byte >= 0xF0) {
            return 4;
        }
        if (byte >= 0xE0) {
            return 3;
        }
        if (byte >= 0xC0) {
            return 2;
        }
        return 1;
    }

    std::string m_text;
    bool m_stopped = false;
};

} // namespace

std::optional<PgType> builtin_pg_type(std::uint32_t type_oid)
{
    for (const BuiltinType& type : BUILTIN_TYPES) {
        if (type.oid == type_oid) {
            return PgType {type.oid, std::string(type.name), false, 0, {}};
        }
        if (type.array_oid == type_oid) {
            return PgType {
                type.array_oid, fmt::format("_{}", type.name), true, type.oid, std::string(type.name)};
        }
    }
    return std::nullopt;
}

Result<PgNumeric> PgNumeric::decode(std::string_view bytes)
{
    if (auto valid = check_numeric(bytes); !valid) {
        return pass_error(std::move(valid));
    }
    const auto ndigits = std::bit_cast<std::int16_t>(read_u16(bytes, 0));
    const auto weight = std::bit_cast<std::int16_t>(read_u16(bytes, 2));
    const std::uint16_t sign = read_u16(bytes, 4);
    const std::uint16_t dscale = read_u16(bytes, 6);
    const auto digit_count = static_cast<std::size_t>(ndigits);

    constexpr std::uint16_t NEGATIVE = 0x4000;
    switch (sign) {
    case 0xC000:
        return PgNumeric("NaN");
    case 0xD000:
        return PgNumeric("Infinity");
    case 0xF000:
        return PgNumeric("-Infinity");
    default:
        break;
    }

    bool all_zero = true;
    for (std::size_t i = 0; i < digit_count; ++i) {
        all_zero = all_zero && read_u16(bytes, 8 + 2 * i) == 0;
    }
    if (all_zero) {
        return PgNumeric(dscale == 0 ? std::string("0") : "0." + std::string(dscale, '0'));
    }

    // Digit i stands for digit[i] x 10000^(weight - i); indexes outside the stored digits are 0.
    const auto digit_at = [&](std::int64_t index) -> unsigned {
        if (index < 0 || index >= ndigits) {
            return 0;
        }
        return read_u16(bytes, 8 + 2 * static_cast<std::size_t>(index));
    };

    std::string text;
    if (sign == NEGATIVE) {
        text.push_back('-');
    }
    if (weight < 0) {
        text.push_back('0');
    } else {
        text += fmt::format("{}", digit_at(0));
        for (std::int64_t index = 1; index <= weight; ++index) {
            append_four_digits(text, digit_at(index));
        }
    }
    if (dscale > 0) {
        text.push_back('.');
        const std::size_t fraction_start = text.size();
        for (std::int64_t index = std::int64_t {weight} + 1; text.size() - fraction_start < dscale; ++index) {
            append_four_digits(text, digit_at(index));
        }
        text.resize(fraction_start + dscale);
    }
    return PgNumeric(std::move(text));
}

Result<PgArray> PgArray::decode(std::string_view bytes, const PgType& column_type)
{
    constexpr std::size_t HEADER_BYTES = 12;
    constexpr std::size_t DIMENSION_BYTES = 8;
    if (bytes.size() < HEADER_BYTES) {
        return fail("truncated PostgreSQL array header");
    }
    const std::int32_t ndim = read_i32(bytes, 0);
    const std::uint32_t element_oid = read_u32(bytes, 8);
    if (ndim < 0) {
        return fail("invalid PostgreSQL array dimensions");
    }
    // At most 12 + 8 x (2^31 - 1) bytes: no overflow in 64 bits.
    const std::uint64_t header_bytes = HEADER_BYTES + DIMENSION_BYTES * static_cast<std::uint64_t>(ndim);
    if (bytes.size() < header_bytes) {
        return fail("truncated PostgreSQL array header");
    }
    if (!column_type.is_array) {
        return fail("expected PostgreSQL array type");
    }
    // OIDs are unsigned 32-bit numbers; a database past 2^31 of them has types whose OIDs read as
    // negative in a signed field, so only the invalid OID 0 is refused.
    if (element_oid == 0) {
        return fail("invalid PostgreSQL array element OID");
    }
    if (element_oid != column_type.element_oid) {
        return fail("PostgreSQL array element OID does not match its declared type");
    }

    if (ndim == 0) {
        if (bytes.size() != HEADER_BYTES) {
            return fail("invalid PostgreSQL empty array length");
        }
        return PgArray("[]");
    }
    if (ndim >= 2) {
        return PgArray(fmt::format("<{}: {}-dimensional array unsupported>", column_type.name, ndim));
    }

    const std::int32_t length = read_i32(bytes, HEADER_BYTES);
    if (length < 0) {
        return fail("negative PostgreSQL array length");
    }
    if (length > PG_ARRAY_DISPLAY_LIMIT) {
        return PgArray(fmt::format("<{}: {} elements exceeds display limit of {}>", column_type.name, length,
            PG_ARRAY_DISPLAY_LIMIT));
    }
    if (!is_supported_element(element_oid)) {
        return PgArray(fmt::format(
            "<{}: unsupported array element type {}>", column_type.name, column_type.element_name));
    }

    ArrayTextBuilder text;
    std::size_t at = HEADER_BYTES + DIMENSION_BYTES;
    for (std::int32_t index = 0; index < length; ++index) {
        if (bytes.size() - at < 4) {
            return fail("truncated PostgreSQL array element length");
        }
        const std::int32_t element_length = read_i32(bytes, at);
        at += 4;
        if (index > 0) {
            text.append(", ");
        }
        if (element_length == -1) {
            text.append("NULL");
            continue;
        }
        if (element_length < 0) {
            return fail("negative PostgreSQL array element length");
        }
        const auto size = static_cast<std::size_t>(element_length);
        if (bytes.size() - at < size) {
            return fail("truncated PostgreSQL array element");
        }
        const std::string_view element_bytes = bytes.substr(at, size);
        at += size;
        if (text.stopped()) {
            if (auto checked = check_element(element_bytes, element_oid); !checked) {
                return pass_error(std::move(checked));
            }
            continue;
        }
        auto element = element_text(element_bytes, element_oid);
        if (!element) {
            return pass_error(std::move(element));
        }
        text.append(*element);
    }
    if (at != bytes.size()) {
        return fail("invalid trailing PostgreSQL array bytes");
    }
    return PgArray(std::move(text).finish());
}

std::string compact_json(std::string_view json)
{
    return compact_json_prefix(json, std::string::npos);
}

Result<Cell> pg_binary_to_cell(const PgType& type, std::string_view value)
{
    constexpr Place place = Place::Value;
    const auto text_cell = [](const std::string& text) { return Cell::text(cell_text(text)); };
    if (type.is_array) {
        return PgArray::decode(value, type).map([&](PgArray array) {
            return text_cell(std::move(array).text());
        });
    }
    switch (type.oid) {
    case oid::BOOL:
        return decode_bool(value, place).map([](bool flag) { return Cell::text(flag ? "true" : "false"); });
    case oid::BYTEA:
        return Cell::bytes(value.size());
    case oid::NAME:
    case oid::TEXT:
    case oid::BPCHAR:
    case oid::VARCHAR:
        return Cell::text(cell_text(value));
    case oid::INT2:
    case oid::INT4:
    case oid::INT8:
        return decode_integer(value, type.oid, place).map(Cell::integer);
    case oid::FLOAT4:
    case oid::FLOAT8:
        return decode_float(value, type.oid, place).map(Cell::real);
    case oid::NUMERIC:
        return PgNumeric::decode(value).map(
            [&](PgNumeric numeric) { return text_cell(std::move(numeric).text()); });
    case oid::UUID:
        return decode_uuid(value, place).map(text_cell);
    case oid::JSON:
    case oid::JSONB:
        // Compaction only drops ASCII white space, which repair leaves alone: compacting first and
        // repairing the kept prefix gives the text that repairing the whole document would.
        return json_text(value, type.oid).map([&](std::string_view json) {
            return Cell::text(cell_text(compact_json_prefix(json, MAX_CELL_TEXT_BYTES + 8)));
        });
    case oid::DATE:
        return decode_date(value, place).map(text_cell);
    case oid::TIME:
        return decode_time(value, place).map(text_cell);
    case oid::TIMESTAMP:
    case oid::TIMESTAMPTZ:
        return decode_timestamp(value, type.oid, place).map(text_cell);
    default:
        return text_cell(fmt::format("<{}: binary value>", type.name));
    }
}

} // namespace db_client
