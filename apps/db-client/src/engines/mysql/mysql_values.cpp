/*
 * Turns the values of MySQL rows into grid cells, catalog text and catalog integers by visiting
 * the MysqlValue variant. mysql_value_cell is the core: it uses the two formatters for dates and
 * times, and mysql_value_text falls back to it for everything but NULL and byte strings.
 * mysql_value_integer stands alone, accepting only integers and strictly decimal byte strings.
 */
#include "engines/mysql/mysql_values.h"

#include <charconv>
#include <iterator>
#include <limits>

#include <fmt/format.h>

#include "base/utf8_text.h"

namespace db_client {

namespace {

// Merges the lambdas below into one visitor whose overloads std::visit picks by the variant's
// alternative.
template <typename... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <typename... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// The largest uint64_t that converts to int64_t unchanged.
constexpr auto INT64_LIMIT = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());

} // namespace

std::string format_mysql_datetime(const MysqlDateTime& value)
{
    std::string text = fmt::format("{:04}-{:02}-{:02}", value.year, value.month, value.day);
    // Midnight with no fraction prints as the date alone.
    if (value.hour == 0 && value.minute == 0 && value.second == 0 && value.microsecond == 0) {
        return text;
    }
    fmt::format_to(std::back_inserter(text), " {:02}:{:02}:{:02}", value.hour, value.minute, value.second);
    if (value.microsecond != 0) {
        // Zero-padded to six digits: 5 microseconds gives ".000005".
        fmt::format_to(std::back_inserter(text), ".{:06}", value.microsecond);
    }
    return text;
}

std::string format_mysql_time(const MysqlTime& value)
{
    // 64-bit arithmetic: a days field near its maximum must not wrap around.
    const std::uint64_t hours = std::uint64_t {value.days} * 24 + value.hours;
    std::string text
        = fmt::format("{}{:02}:{:02}:{:02}", value.negative ? "-" : "", hours, value.minutes, value.seconds);
    if (value.microseconds != 0) {
        fmt::format_to(std::back_inserter(text), ".{:06}", value.microseconds);
    }
    return text;
}

Cell mysql_value_cell(const MysqlValue& value)
{
    return std::visit(Overloaded {
                          [](const MysqlNull&) { return Cell::null(); },
                          [](std::string_view bytes) {
                              if (is_valid_utf8(bytes)) {
                                  // Only the prefix the cell keeps is copied, however long the value.
                                  constexpr std::size_t LONGEST_SEQUENCE = 4;
                                  // The copy stops four bytes past MAX_CELL_TEXT_BYTES, so no
                                  // UTF-8 sequence starting at or before the limit is split by
                                  // this cut.
                                  return Cell::text(truncate_cell_text(
                                      std::string(bytes.substr(0, MAX_CELL_TEXT_BYTES + LONGEST_SEQUENCE))));
                              }
                              // Invalid UTF-8 keeps only its length.
                              return Cell::bytes(bytes.size());
                          },
                          [](std::int64_t number) { return Cell::integer(number); },
                          [](std::uint64_t number) {
                              if (number <= INT64_LIMIT) {
                                  return Cell::integer(static_cast<std::int64_t>(number));
                              }
                              // 18446744073709551615 cannot be an integer cell, so it shows as its
                              // digits.
                              return Cell::text(fmt::format("{}", number));
                          },
                          [](float number) { return Cell::real(static_cast<double>(number)); },
                          [](double number) { return Cell::real(number); },
                          [](const MysqlDateTime& date) { return Cell::text(format_mysql_datetime(date)); },
                          [](const MysqlTime& time) { return Cell::text(format_mysql_time(time)); },
                      },
        value);
}

std::optional<std::string> mysql_value_text(const MysqlValue& value)
{
    if (std::holds_alternative<MysqlNull>(value)) {
        return std::nullopt;
    }
    if (const auto* bytes = std::get_if<std::string_view>(&value)) {
        // The full value, not the cell's cut prefix, with invalid sequences repaired.
        return lossy_utf8(*bytes);
    }
    return display_text(mysql_value_cell(value));
}

std::optional<std::int64_t> mysql_value_integer(const MysqlValue& value)
{
    if (const auto* number = std::get_if<std::int64_t>(&value)) {
        return *number;
    }
    if (const auto* number = std::get_if<std::uint64_t>(&value)) {
        if (*number <= INT64_LIMIT) {
            return static_cast<std::int64_t>(*number);
        }
        return std::nullopt;
    }
    if (const auto* bytes = std::get_if<std::string_view>(&value)) {
        if (bytes->empty()) {
            return std::nullopt;
        }
        // from_chars takes exactly an optional "-" and digits: no "+", no spaces.
        std::int64_t parsed = 0;
        const char* const end = bytes->data() + bytes->size();
        const auto [stop, error] = std::from_chars(bytes->data(), end, parsed);
        // Trailing text stops the parse early ("12a" stops at 'a'), and a value beyond the int64
        // range reports an error; both give nothing.
        if (error != std::errc() || stop != end) {
            return std::nullopt;
        }
        return parsed;
    }
    // NULL, floats, dates and times give nothing.
    return std::nullopt;
}

} // namespace db_client
