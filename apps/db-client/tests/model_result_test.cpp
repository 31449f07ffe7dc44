/*
 * Checks the result model the engines share: cell rendering, cutting long text on a character
 * boundary, result summaries, cell ordering for sorting and declared-type classification. It also
 * checks how RowCollector enforces its row, cell and byte budgets. Rows reach the collector
 * through collect, which asks accepts_another_row before each add, stops at the first refusal and
 * then calls finish. row_fits is also tested on its own for the weight arithmetic, including
 * totals at the top of the 64-bit range.
 */
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "model/result.h"

namespace db_client {
namespace {

TEST(DisplayText, RendersEveryKind)
{
    struct Case {
        const char* name;
        Cell cell;
        std::string expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    // Integral reals keep a .0 suffix below 1e15 and print as plain digits from 1e15 up. Values as
    // small as 1e-7 print as 0 with their sign, and 0.1 + 0.2 prints as 0.3, so the output is
    // rounded rather than exact.
    const std::vector<Case> cases = {
        {"null", Cell::null(), "NULL"},
        {"int", Cell::integer(42), "42"},
        {"negative int", Cell::integer(-7), "-7"},
        {"int64 min", Cell::integer(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
        {"float integral", Cell::real(2.0), "2.0"},
        {"float negative integral", Cell::real(-12.0), "-12.0"},
        {"float half", Cell::real(2.5), "2.5"},
        {"float sum", Cell::real(0.1 + 0.2), "0.3"},
        {"float pi-ish", Cell::real(3.14), "3.14"},
        {"float 1e15 not below limit", Cell::real(1e15), "1000000000000000"},
        {"float just below 1e15", Cell::real(999999999999999.0), "999999999999999.0"},
        {"float 1e20", Cell::real(1e20), "100000000000000000000"},
        {"float tiny positive", Cell::real(1e-7), "0"},
        {"float tiny negative", Cell::real(-1e-7), "-0"},
        {"float nan", Cell::real(std::nan("")), "NaN"},
        {"float inf", Cell::real(inf), "inf"},
        {"float -inf", Cell::real(-inf), "-inf"},
        {"text", Cell::text("héllo"), "héllo"},
        {"empty text is not null", Cell::text(""), ""},
        {"bytes", Cell::bytes(3), "\u00ab3 bytes\u00bb"},
        {"empty bytes", Cell::bytes(0), "\u00ab0 bytes\u00bb"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(display_text(c.cell), c.expected);
    }
}

TEST(TruncateCellText, CutsAtCharacterBoundary)
{
    const std::string marker = "\u2026 [truncated]";
    // A text of exactly 16384 bytes is at the limit and comes back untouched; one byte more cuts
    // it to 16384 bytes and appends the marker.
    EXPECT_EQ(truncate_cell_text(std::string(16384, 'a')), std::string(16384, 'a'));
    EXPECT_EQ(truncate_cell_text(std::string(16385, 'a')), std::string(16384, 'a') + marker);

    // A two-byte character occupying bytes 16383 and 16384 is dropped whole.
    const std::string split = std::string(16383, 'a') + "\u00e9" + "tail";
    EXPECT_EQ(truncate_cell_text(split), std::string(16383, 'a') + marker);

    // A four-byte character starting at byte 16382 is dropped whole too.
    const std::string wide = std::string(16382, 'a') + "\U0001F600" + "b";
    EXPECT_EQ(truncate_cell_text(wide), std::string(16382, 'a') + marker);

    // A character ending exactly at byte 16384 is kept.
    const std::string fits = std::string(16382, 'a') + "\u00e9" + "z";
    EXPECT_EQ(truncate_cell_text(fits), std::string(16382, 'a') + "\u00e9" + marker);
}

TEST(TruncateCellText, KeepsNoMoreMemoryThanTheTextItKeeps)
{
    // A cut value must not hold on to the whole value's buffer for as long as the cell lives.
    const std::string cut = truncate_cell_text(std::string(8 * 1024 * 1024, 'a'));
    // Capacity must stay under twice the kept size, so the result has to be a new or shrunk
    // string, not the 8 MiB input trimmed in place.
    EXPECT_LT(cut.capacity(), 2 * 16384U);
}

TEST(ResultSummary, DescribesRowsAndChanges)
{
    struct Case {
        const char* name;
        QueryResult result;
        std::string expected;
    };
    QueryResult truncated;
    truncated.returned_rows = true;
    truncated.columns = {"a"};
    truncated.rows.assign(1000, Row {Cell::integer(1)});
    truncated.truncated = true;
    // 12.46 ms prints as 12.5 and the 1.25 below prints as 1.2, so the time shows one decimal and
    // an exact tie does not round up.
    truncated.elapsed_ms = 12.46;

    QueryResult one_row;
    one_row.returned_rows = true;
    one_row.columns = {"a"};
    one_row.rows = {Row {Cell::integer(1)}};
    one_row.elapsed_ms = 0.04;

    QueryResult update;
    update.rows_affected = 3;
    update.elapsed_ms = 1.25;

    // A result without returned_rows reports rows affected, with 0 when none was set. A truncated
    // result gets a + after its count, and the word rows stays plural even for one row.
    const std::vector<Case> cases = {
        {"empty statement", QueryResult {}, "0 rows affected \u00b7 0.0 ms"},
        {"truncated", truncated, "1000 rows+ \u00b7 12.5 ms"},
        {"plural for one row", one_row, "1 rows \u00b7 0.0 ms"},
        {"changes", update, "3 rows affected \u00b7 1.2 ms"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(result_summary(c.result), c.expected);
    }
}

// Maps an ordering to -1, 0 or 1 so the expected sign can be written as an int and negated for the
// swapped call.
int sign(std::weak_ordering o)
{
    return o < 0 ? -1 : (o > 0 ? 1 : 0);
}

TEST(CompareCells, OrdersForSorting)
{
    struct Case {
        const char* name;
        Cell a;
        Cell b;
        int expected;
    };
    // NaN compares equal to a number instead of breaking the order. A number against text compares
    // by display text, so 10 sorts before 9, and bytes also compare by display, where 3 bytes
    // follows 10 bytes because the digit 3 sorts after 1. Case folding covers É and é, but é still
    // sorts after z.
    const std::vector<Case> cases = {
        {"null before int", Cell::null(), Cell::integer(1), -1},
        {"null before text", Cell::null(), Cell::text(""), -1},
        {"int after null", Cell::integer(-5), Cell::null(), 1},
        {"two nulls", Cell::null(), Cell::null(), 0},
        {"numeric 9 before 10", Cell::integer(9), Cell::integer(10), -1},
        {"int vs float", Cell::integer(2), Cell::real(2.5), -1},
        {"int equals float", Cell::integer(2), Cell::real(2.0), 0},
        {"nan is equal", Cell::real(std::nan("")), Cell::integer(1), 0},
        {"case-insensitive", Cell::text("apple"), Cell::text("Banana"), -1},
        {"number vs text by display", Cell::integer(10), Cell::text("9"), -1},
        {"prefix first", Cell::text("ab"), Cell::text("abc"), -1},
        {"unicode lower-case", Cell::text("\u00c9cole"), Cell::text("\u00e9cole"), 0},
        {"bytes by display", Cell::bytes(3), Cell::bytes(10), 1},
        {"utf-8 after ascii", Cell::text("\u00e9"), Cell::text("z"), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(sign(compare_cells(c.a, c.b)), c.expected);
        // Swapping the arguments has to flip the sign, so every case also checks that the order is
        // antisymmetric.
        EXPECT_EQ(sign(compare_cells(c.b, c.a)), -c.expected);
    }
}

TEST(ClassifyDeclaredType, FirstMatchingRuleWins)
{
    struct Case {
        const char* type;
        TypeClass expected;
    };
    // Rules are tried in order, so point and interval become Integer because they contain INT, and
    // character varying becomes Text. An empty type counts as Blob, while bytea, json, uuid and
    // ARRAY match no rule and become Other.
    const std::vector<Case> cases = {
        {"integer", TypeClass::Integer},
        {"bigint", TypeClass::Integer},
        {"tinyint(1)", TypeClass::Integer},
        {"point", TypeClass::Integer},
        {"interval", TypeClass::Integer},
        {"boolean", TypeClass::Boolean},
        {"character varying", TypeClass::Text},
        {"varchar(255)", TypeClass::Text},
        {"CLOB", TypeClass::Text},
        {"blob", TypeClass::Blob},
        {"", TypeClass::Blob},
        {"double precision", TypeClass::Real},
        {"float", TypeClass::Real},
        {"REAL", TypeClass::Real},
        {"timestamp with time zone", TypeClass::DateTime},
        {"DATE", TypeClass::DateTime},
        {"NUMERIC(10,2)", TypeClass::Numeric},
        {"decimal", TypeClass::Numeric},
        {"money", TypeClass::Numeric},
        {"bytea", TypeClass::Other},
        {"json", TypeClass::Other},
        {"uuid", TypeClass::Other},
        {"ARRAY", TypeClass::Other},
        // Only ASCII letters are upper-cased: a dotless i never becomes "INT".
        {"\u0131nt", TypeClass::Other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        EXPECT_EQ(classify_declared_type(c.type), c.expected);
    }
}

// Feeds rows through the collector the way an engine does and returns the result.
QueryResult collect(std::size_t available_rows, const Row& row_template)
{
    // Every column is named c, because only the column count matters to the limits.
    std::vector<std::string> columns(row_template.size(), "c");
    RowCollector collector(std::move(columns));
    for (std::size_t i = 0; i < available_rows; ++i) {
        if (!collector.accepts_another_row()) {
            break;
        }
        if (!collector.add(row_template)) {
            break;
        }
    }
    return collector.finish(Stopwatch());
}

TEST(RowCollector, AppliesTheSharedLimits)
{
    struct Case {
        const char* name;
        std::size_t available_rows;
        Row row;
        std::size_t kept_rows;
        bool truncated;
    };
    const Row narrow {Cell::integer(1), Cell::text("x")};
    const Row wide(101, Cell::integer(1));
    const Row heavy {Cell::text(std::string(16384, 'x'))};
    // 1000 rows is the row cap. 990 rows of 101 cells make 99,990 cells and 991 would make
    // 100,091, so the cell budget lies between those two. 512 rows of one 16384-byte cell make 8
    // MiB, and a 513th row would pass the byte budget.
    const std::vector<Case> cases = {
        {"no rows", 0, narrow, 0, false},
        {"exactly 1000", 1000, narrow, 1000, false},
        {"1001 rows", 1001, narrow, 1000, true},
        {"101 columns bind the cell budget", 2000, wide, 990, true},
        {"100 columns fit 1000 rows", 1000, Row(100, Cell::integer(1)), 1000, false},
        {"byte budget binds first", 1000, heavy, 512, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QueryResult result = collect(c.available_rows, c.row);
        // Even with no rows the result counts as having returned rows, and rows_affected stays
        // empty.
        EXPECT_TRUE(result.returned_rows);
        EXPECT_FALSE(result.rows_affected.has_value());
        EXPECT_EQ(result.rows.size(), c.kept_rows);
        EXPECT_EQ(result.truncated, c.truncated);
    }
}

TEST(RowCollector, RowHeavierThanTheBudgetIsNeverKept)
{
    // Many maximal cells in one row: the row's weight alone passes 8 MiB.
    const Row huge(600, Cell::text(std::string(16384, 'x')));
    // 600 cells of 16384 bytes weigh 9,830,400 bytes, which is over 8 MiB on its own, so the row
    // is refused even when the result is empty.
    EXPECT_FALSE(row_fits(0, 0, huge));
    const QueryResult result = collect(5, huge);
    EXPECT_TRUE(result.rows.empty());
    // The refused first row still marks the result truncated, even though nothing was kept.
    EXPECT_TRUE(result.truncated);
}

TEST(RowFits, SaturatesInsteadOfOverflowing)
{
    const Row row {Cell::text("abc")};
    // A running total at the 64-bit maximum must be refused rather than wrap round to a small sum.
    EXPECT_FALSE(row_fits(std::numeric_limits<std::uint64_t>::max(), 0, row));
    EXPECT_FALSE(row_fits(0, std::numeric_limits<std::uint64_t>::max(), row));
    // A text cell weighs its byte count plus one cell, and a row that brings a total exactly to
    // its budget still fits. So abc adds 3 bytes and reaches MAX_RESULT_BYTES exactly, but
    // starting from MAX_RESULT_BYTES - 2 it overshoots by one.
    EXPECT_TRUE(row_fits(MAX_RESULT_BYTES - 3, MAX_RESULT_CELLS - 1, row));
    EXPECT_FALSE(row_fits(MAX_RESULT_BYTES - 2, 0, row));
}

TEST(TrimStatement, EmptyAndWhiteSpaceOnly)
{
    // Trimming strips spaces, tabs and line breaks at both ends but keeps the trailing semicolon.
    EXPECT_EQ(trim_statement(""), "");
    EXPECT_EQ(trim_statement(" \t\n\r "), "");
    EXPECT_EQ(trim_statement("  SELECT 1;\n"), "SELECT 1;");
}

} // namespace
} // namespace db_client
