// The MySQL value table: how each kind of value the client library hands out becomes a cell, and the
// text forms of dates, date-times and times.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/mysql/mysql_values.h"

namespace db_client {
namespace {

TEST(MysqlDateTimeText, ShowsTimeOfDayOnlyWhenPresent)
{
    struct Case {
        const char* name;
        MysqlDateTime value;
        const char* expected;
    };
    // Each value lists year, month, day, hour, minute, second and microsecond, as the expected
    // texts show. The time of day appears once any of the last four is nonzero, and the fraction,
    // always six digits, appears only when the microsecond is nonzero.
    const std::vector<Case> cases = {
        {"date", {2024, 2, 29, 0, 0, 0, 0}, "2024-02-29"},
        {"zero date", {0, 0, 0, 0, 0, 0, 0}, "0000-00-00"},
        {"short year padded to four digits", {99, 1, 2, 0, 0, 0, 0}, "0099-01-02"},
        {"five-digit year kept whole", {12345, 12, 31, 0, 0, 0, 0}, "12345-12-31"},
        {"date-time", {2024, 3, 5, 7, 8, 9, 0}, "2024-03-05 07:08:09"},
        {"one second past midnight", {2024, 3, 5, 0, 0, 1, 0}, "2024-03-05 00:00:01"},
        {"only a microsecond", {2024, 3, 5, 0, 0, 0, 1}, "2024-03-05 00:00:00.000001"},
        {"microseconds with six digits", {1999, 12, 31, 23, 59, 59, 120000}, "1999-12-31 23:59:59.120000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_mysql_datetime(c.value), c.expected);
    }
}

TEST(MysqlTimeText, FoldsDaysIntoHours)
{
    struct Case {
        const char* name;
        MysqlTime value;
        const char* expected;
    };
    // Each value lists the sign, days, hours, minutes, seconds and microseconds. Hours are days
    // times 24 plus hours, so 34 days and 22 hours give 838. The last case gives 4294967295 times
    // 24 plus 23, which is 103079215103 and needs more than 32 bits.
    const std::vector<Case> cases = {
        {"one day two hours", {false, 1, 2, 3, 4, 0}, "26:03:04"},
        {"negative", {true, 1, 2, 3, 4, 0}, "-26:03:04"},
        {"zero", {false, 0, 0, 0, 0, 0}, "00:00:00"},
        {"hours beyond two digits", {false, 0, 838, 59, 59, 0}, "838:59:59"},
        {"days and hours both given", {false, 34, 22, 59, 59, 0}, "838:59:59"},
        {"microseconds", {false, 0, 0, 0, 1, 500}, "00:00:01.000500"},
        {"negative with microseconds", {true, 0, 1, 0, 0, 999999}, "-01:00:00.999999"},
        {"largest day count does not wrap", {false, 4294967295U, 23, 0, 0, 0}, "103079215103:00:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format_mysql_time(c.value), c.expected);
    }
}

TEST(MysqlValueCell, ConvertsEveryKind)
{
    using namespace std::string_view_literals;
    // One character past the 16384 that a text cell keeps, so the cut cell holds those 16384
    // followed by the marker.
    const std::string long_text(16385, 'a');
    const std::string marker = "\u2026 [truncated]";
    struct Case {
        const char* name;
        MysqlValue value;
        Cell expected;
    };
    // Text that is not valid UTF-8, including a sequence cut short, becomes a bytes cell holding
    // its length, while a NUL byte stays text. Unsigned values fit an integer cell up to
    // 9223372036854775807 and become decimal text above that. A float is widened to double.
    const std::vector<Case> cases = {
        {"null", MysqlNull {}, Cell::null()},
        {"utf-8 text", "h\u00e9llo \U0001F600"sv, Cell::text("h\u00e9llo \U0001F600")},
        {"empty text", ""sv, Cell::text("")},
        {"text with a NUL byte", "a\0b"sv, Cell::text(std::string("a\0b", 3))},
        {"invalid utf-8 is bytes", "\xFF\x00\xFE"sv, Cell::bytes(3)},
        {"truncated utf-8 sequence is bytes", "ok\xE2\x82"sv, Cell::bytes(4)},
        {"long text is cut", std::string_view(long_text), Cell::text(std::string(16384, 'a') + marker)},
        {"signed", std::int64_t {-42}, Cell::integer(-42)},
        {"signed minimum", std::numeric_limits<std::int64_t>::min(),
            Cell::integer(std::numeric_limits<std::int64_t>::min())},
        {"unsigned small", std::uint64_t {7}, Cell::integer(7)},
        {"unsigned at the signed limit", std::uint64_t {9223372036854775807ULL},
            Cell::integer(9223372036854775807LL)},
        {"unsigned above the signed limit", std::uint64_t {9223372036854775808ULL},
            Cell::text("9223372036854775808")},
        {"unsigned maximum", std::numeric_limits<std::uint64_t>::max(), Cell::text("18446744073709551615")},
        {"float widened", 1.5F, Cell::real(1.5)},
        {"double", -0.25, Cell::real(-0.25)},
        {"date", MysqlDateTime {2024, 2, 29, 0, 0, 0, 0}, Cell::text("2024-02-29")},
        {"time", MysqlTime {true, 1, 2, 3, 4, 0}, Cell::text("-26:03:04")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // On failure the message shows the display text of the cell actually produced.
        EXPECT_EQ(mysql_value_cell(c.value), c.expected) << display_text(mysql_value_cell(c.value));
    }
}

TEST(MysqlValueRead, ReadsTextAndIntegers)
{
    using namespace std::string_view_literals;
    struct Case {
        const char* name;
        MysqlValue value;
        std::optional<std::string> text;
        std::optional<std::int64_t> integer;
    };
    // Text reads back with invalid UTF-8 replaced by U+FFFD, and every kind but null has a text
    // form. An integer comes only from a signed value, an unsigned one within the signed range, or
    // text made of an optional minus and digits that fit 64 bits. A plus sign, a space, trailing
    // letters, doubles and date-times give none.
    const std::vector<Case> cases = {
        {"null", MysqlNull {}, std::nullopt, std::nullopt},
        {"name", "orders"sv, "orders", std::nullopt},
        {"invalid utf-8 repaired", "a\xFF"sv, "a\uFFFD", std::nullopt},
        {"decimal digits", "42"sv, "42", 42},
        {"negative digits", "-7"sv, "-7", -7},
        {"empty", ""sv, "", std::nullopt},
        {"plus sign", "+1"sv, "+1", std::nullopt},
        {"leading space", " 1"sv, " 1", std::nullopt},
        {"trailing garbage", "1x"sv, "1x", std::nullopt},
        {"digits beyond 64 bits", "9223372036854775808"sv, "9223372036854775808", std::nullopt},
        {"signed", std::int64_t {-3}, "-3", -3},
        {"unsigned in range", std::uint64_t {0}, "0", 0},
        {"unsigned out of range", std::numeric_limits<std::uint64_t>::max(), "18446744073709551615",
            std::nullopt},
        {"double is not an integer", 2.0, "2.0", std::nullopt},
        {"date-time", MysqlDateTime {2024, 1, 2, 3, 4, 5, 0}, "2024-01-02 03:04:05", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both readers run on the same value, so each case fixes its text view and its integer
        // view together.
        EXPECT_EQ(mysql_value_text(c.value), c.text);
        EXPECT_EQ(mysql_value_integer(c.value), c.integer);
    }
}

} // namespace
} // namespace db_client
