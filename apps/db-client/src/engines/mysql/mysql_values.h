#pragma once

// Values as the MySQL client library hands them out, and how each becomes a Cell. A plain text query
// delivers every non-NULL value as a byte string; prepared statements deliver integers, floats, dates
// and times typed. This file is pure: it knows nothing of the library's structures, so the engine
// copies the few fields it needs into the small records below.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "model/result.h"

namespace db_client {

/// SQL NULL.
struct MysqlNull {
    friend bool operator==(const MysqlNull&, const MysqlNull&) = default;
};

/// A DATE, DATETIME or TIMESTAMP value. A DATE has all time fields 0.
struct MysqlDateTime {
    std::uint32_t year = 0;
    std::uint32_t month = 0;
    std::uint32_t day = 0;
    std::uint32_t hour = 0;
    std::uint32_t minute = 0;
    std::uint32_t second = 0;
    std::uint32_t microsecond = 0;

    friend bool operator==(const MysqlDateTime&, const MysqlDateTime&) = default;
};

/// A TIME value: a signed duration that may exceed one day.
struct MysqlTime {
    bool negative = false;
    std::uint32_t days = 0;
    std::uint32_t hours = 0;
    std::uint32_t minutes = 0;
    std::uint32_t seconds = 0;
    std::uint32_t microseconds = 0;

    friend bool operator==(const MysqlTime&, const MysqlTime&) = default;
};

/// One value of a row. The byte string is a view into the library's row buffer: it lives only as long
/// as the row it came from.
using MysqlValue = std::variant<MysqlNull, std::string_view, std::int64_t, std::uint64_t, float, double,
    MysqlDateTime, MysqlTime>;

/// "YYYY-MM-DD", then " HH:MM:SS" unless the whole time of day is zero, then ".ffffff" when the
/// microsecond is not zero. The year has at least four digits.
std::string format_mysql_datetime(const MysqlDateTime& value);

/// "-" when negative, then days * 24 + hours with at least two digits, ":MM:SS", then ".ffffff" when
/// the microseconds are not zero: 1 day 2:03:04 gives "26:03:04".
std::string format_mysql_time(const MysqlTime& value);

/// The cell for a value: NULL as Null; a byte string as Text when it is valid UTF-8 (cut by
/// truncate_cell_text), otherwise as Bytes with its length; integers as Int, except unsigned values
/// above the signed 64-bit range, which become Text of their decimal digits; floats as Float; dates
/// and times as Text in the forms above.
Cell mysql_value_cell(const MysqlValue& value);

/// A value read as text for the catalog: byte strings as they are (invalid UTF-8 repaired), every
/// other kind as its cell's display text. Absent for NULL.
std::optional<std::string> mysql_value_text(const MysqlValue& value);

/// A value read as a signed 64-bit integer: integers that fit, or a byte string holding exactly a
/// decimal integer (an optional "-" and digits). Absent for NULL, for anything else and on overflow.
std::optional<std::int64_t> mysql_value_integer(const MysqlValue& value);

} // namespace db_client
