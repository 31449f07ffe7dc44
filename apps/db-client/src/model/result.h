#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace db_client {

/// Most rows kept per result.
inline constexpr std::uint64_t MAX_RESULT_ROWS = 1000;
/// Most cells (rows x columns) kept per result.
inline constexpr std::uint64_t MAX_RESULT_CELLS = 100000;
/// Most cell weight (see cell_bytes) kept per result: 8 MiB.
inline constexpr std::uint64_t MAX_RESULT_BYTES = 8388608;
/// Longest text kept in one Text cell before it is cut.
inline constexpr std::size_t MAX_CELL_TEXT_BYTES = 16384;

/// One value of a result: NULL, a 64-bit integer, a 64-bit float, UTF-8 text, or a binary value of
/// which only the length is kept. Booleans, dates, decimals and the like arrive as text.
class Cell {
public:
    enum class Kind : std::uint8_t { Null = 0, Int = 1, Float = 2, Text = 3, Bytes = 4 };

    Cell() = default;
    static Cell null() { return Cell(); }
    static Cell integer(std::int64_t value);
    static Cell real(double value);
    static Cell text(std::string value);
    static Cell bytes(std::uint64_t length);

    Kind kind() const { return static_cast<Kind>(m_value.index()); }
    bool is_null() const { return kind() == Kind::Null; }

    /// Accessors for the payload; each is valid only for its own kind.
    std::int64_t as_int() const { return std::get<1>(m_value); }
    double as_float() const { return std::get<2>(m_value); }
    const std::string& as_text() const { return std::get<3>(m_value); }
    std::uint64_t bytes_length() const { return std::get<4>(m_value).length; }

    friend bool operator==(const Cell&, const Cell&) = default;

private:
    struct BytesLength {
        std::uint64_t length = 0;
        friend bool operator==(const BytesLength&, const BytesLength&) = default;
    };
    using Storage = std::variant<std::monostate, std::int64_t, double, std::string, BytesLength>;

    // Builds the payload in place: a temporary variant moved in trips g++'s maybe-uninitialized
    // analysis in sanitizer builds.
    template <std::size_t Index, typename Payload>
    static Cell make(Payload&& payload)
    {
        Cell cell;
        cell.m_value.template emplace<Index>(std::forward<Payload>(payload));
        return cell;
    }

    Storage m_value;
};

inline Cell Cell::integer(std::int64_t value)
{
    return make<1>(value);
}
inline Cell Cell::real(double value)
{
    return make<2>(value);
}
inline Cell Cell::text(std::string value)
{
    return make<3>(std::move(value));
}
inline Cell Cell::bytes(std::uint64_t length)
{
    return make<4>(BytesLength {length});
}

using Row = std::vector<Cell>;

/// The outcome of one executed statement.
/// When returned_rows is true, rows_affected is absent; when false, columns and rows are empty and
/// truncated is false. A default-constructed result is the all-empty result of an empty statement.
struct QueryResult {
    /// Present only for a statement without a result set: the changed-row count the database reported.
    std::optional<std::uint64_t> rows_affected;
    std::vector<std::string> columns;
    std::vector<Row> rows;
    double elapsed_ms = 0.0;
    bool returned_rows = false;
    /// The database had more rows than were kept.
    bool truncated = false;

    friend bool operator==(const QueryResult&, const QueryResult&) = default;
};

/// The text of a cell as the grid, sorting and CSV export show it ("NULL", decimal numbers, the
/// text itself, "«n bytes»").
std::string display_text(const Cell& cell);

/// Cuts a text longer than MAX_CELL_TEXT_BYTES at the last UTF-8 character boundary at or before
/// that length and appends "… [truncated]"; shorter texts come back unchanged.
std::string truncate_cell_text(std::string text);

/// The weight of a cell in the byte budget: text length for Text, 8 for numbers, 0 otherwise.
std::uint64_t cell_bytes(const Cell& cell);

/// True when the row still fits the cell and byte budgets on top of what is already kept.
bool row_fits(std::uint64_t kept_bytes, std::uint64_t kept_cells, const Row& row);

/// The one-line description of a finished result, e.g. "1000 rows+ · 12.5 ms" or
/// "3 rows affected · 0.4 ms".
std::string result_summary(const QueryResult& result);

/// The order used to sort a column ascending: NULL first, numbers numerically (NaN equal to all),
/// everything else by lower-cased display text, byte by byte.
std::weak_ordering compare_cells(const Cell& a, const Cell& b);

/// A coarse class of a declared column type, for the type glyphs of the views.
enum class TypeClass : std::uint8_t {
    Integer = 0,
    Real = 1,
    Text = 2,
    Blob = 3,
    Boolean = 4,
    DateTime = 5,
    Numeric = 6,
    Other = 7,
};

/// Classifies a declared type name as the database reports it ("character varying", "NUMERIC(10,2)").
TypeClass classify_declared_type(std::string_view declared_type);

/// Measures the elapsed time of a statement in milliseconds, from construction.
class Stopwatch {
public:
    Stopwatch()
        : m_start(std::chrono::steady_clock::now())
    { }
    double elapsed_ms() const;

private:
    std::chrono::steady_clock::time_point m_start;
};

/// Collects the rows of one result set within the shared limits. Every engine feeds rows through
/// it, so the limit rules live in one place:
///
///     RowCollector rows(std::move(column_names));
///     while (fetch next row) {
///         if (!rows.accepts_another_row()) break;   // row limit reached: marks truncated
///         Row row = convert(...);                   // a conversion error abandons the collector
///         if (!rows.add(std::move(row))) break;     // cell or byte budget exceeded: marks truncated
///     }
///     return rows.finish(stopwatch);
class RowCollector {
public:
    explicit RowCollector(std::vector<std::string> columns);

    /// Call after fetching a row and before converting it. False once MAX_RESULT_ROWS rows are kept;
    /// the result is then marked truncated and no further rows should be read.
    bool accepts_another_row();

    /// Keeps a converted row when it fits the budgets. False when it does not: the row is discarded,
    /// the result is marked truncated and no further rows should be read.
    bool add(Row row);

    /// True once a limit ended the collection.
    bool stopped() const { return m_result.truncated; }
    std::size_t row_count() const { return m_result.rows.size(); }

    /// Stamps the elapsed time and hands out the result.
    QueryResult finish(const Stopwatch& stopwatch);

private:
    QueryResult m_result;
    std::uint64_t m_kept_cells = 0;
    std::uint64_t m_kept_bytes = 0;
};

/// The result of a statement without a result set.
QueryResult affected_rows_result(std::uint64_t rows_affected, const Stopwatch& stopwatch);

/// Trims ASCII white space at both ends; an empty remainder means the statement is not sent at all.
std::string_view trim_statement(std::string_view sql);

} // namespace db_client
