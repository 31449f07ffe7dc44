/*
 * Turns database cell values into display text and a sort order, and gathers query rows under caps
 * on row count, cell count and byte total. A RowCollector takes the column names.
 * accepts_another_row checks the row cap, and add checks the cell and byte caps and keeps the
 * running totals. Once a cap trips, both calls set truncated and refuse everything after it.
 * finish stamps the Stopwatch time and moves the result out, so it must come last.
 * affected_rows_result builds the result for statements that return no rows.
 */
#include "model/result.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>
#include <utf8proc.h>

namespace db_client {

namespace {

std::string format_float(double x)
{
    if (std::isnan(x)) {
        return "NaN";
    }
    if (std::isinf(x)) {
        return x > 0 ? "inf" : "-inf";
    }
    // Integral values below 1e15 keep one decimal, so 3.0 prints "3.0". Larger integral values
    // fall through and print without a point, so 1e15 prints "1000000000000000".
    if (x == std::trunc(x) && std::fabs(x) < 1e15) {
        return fmt::format("{:.1f}", x);
    }
    // Six decimals, then trailing zeros and a bare point are stripped: 2.5 gives "2.500000" and
    // then "2.5", and 1e-7 gives "0.000000", then "0.", then "0".
    std::string text = fmt::format("{:.6f}", x);
    while (!text.empty() && text.back() == '0') {
        text.pop_back();
    }
    while (!text.empty() && text.back() == '.') {
        text.pop_back();
    }
    return text;
}

// Lower-cases each code point with Unicode's simple lower-case mapping. Bytes that are not valid
// UTF-8 are kept as they are, so the comparison stays total.
std::string unicode_lower(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto remaining = static_cast<utf8proc_ssize_t>(text.size());
    while (remaining > 0) {
        utf8proc_int32_t code_point = 0;
        const utf8proc_ssize_t used = utf8proc_iterate(bytes, remaining, &code_point);
        // An invalid sequence yields no code point, so one raw byte is copied and decoding resumes
        // at the next byte.
        if (used <= 0) {
            out.push_back(static_cast<char>(*bytes));
            ++bytes;
            --remaining;
            continue;
        }
        utf8proc_uint8_t encoded[4];
        // The simple mapping gives exactly one code point, which encodes to at most four bytes.
        const utf8proc_ssize_t written = utf8proc_encode_char(utf8proc_tolower(code_point), encoded);
        out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
        bytes += used;
        remaining -= used;
    }
    return out;
}

// Clamps at the maximum instead of wrapping, so an oversized total still compares above every cap.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b)
{
    return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                             : a + b;
}

bool is_numeric(const Cell& cell)
{
    return cell.kind() == Cell::Kind::Int || cell.kind() == Cell::Kind::Float;
}

double numeric_value(const Cell& cell)
{
    return cell.kind() == Cell::Kind::Int ? static_cast<double>(cell.as_int()) : cell.as_float();
}

bool is_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

} // namespace

std::string display_text(const Cell& cell)
{
    switch (cell.kind()) {
    case Cell::Kind::Null:
        return "NULL";
    case Cell::Kind::Int:
        return fmt::format("{}", cell.as_int());
    case Cell::Kind::Float:
        return format_float(cell.as_float());
    case Cell::Kind::Text:
        return cell.as_text();
    case Cell::Kind::Bytes:
        // Binary values show only their length, never their content.
        return fmt::format("\u00ab{} bytes\u00bb", cell.bytes_length());
    }
    return {};
}

std::string truncate_cell_text(std::string text)
{
    if (text.size() <= MAX_CELL_TEXT_BYTES) {
        return text;
    }
    std::size_t cut = MAX_CELL_TEXT_BYTES;
    // Byte `cut` is the first one dropped; while it continues a character, that character is dropped too.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0U) == 0x80U) {
        --cut;
    }
    // A fresh string: cutting in place would keep the whole value's allocation alive in the cell.
    std::string kept;
    // sizeof counts the terminating NUL, so this reserves one byte more than the suffix needs.
    kept.reserve(cut + sizeof("\u2026 [truncated]"));
    kept.append(text, 0, cut);
    kept += "\u2026 [truncated]";
    return kept;
}

// Counts the payload that counts toward MAX_RESULT_BYTES: 8 for each number, the byte length for
// text, and nothing for NULL or binary cells.
std::uint64_t cell_bytes(const Cell& cell)
{
    switch (cell.kind()) {
    case Cell::Kind::Int:
    case Cell::Kind::Float:
        return 8;
    case Cell::Kind::Text:
        return cell.as_text().size();
    case Cell::Kind::Null:
    case Cell::Kind::Bytes:
        break;
    }
    return 0;
}

// Sums the whole row before checking, so a row is either kept entire or refused entire.
bool row_fits(std::uint64_t kept_bytes, std::uint64_t kept_cells, const Row& row)
{
    std::uint64_t row_bytes = 0;
    for (const auto& cell : row) {
        row_bytes = saturating_add(row_bytes, cell_bytes(cell));
    }
    return saturating_add(kept_cells, row.size()) <= MAX_RESULT_CELLS
        && saturating_add(kept_bytes, row_bytes) <= MAX_RESULT_BYTES;
}

std::string result_summary(const QueryResult& result)
{
    if (result.returned_rows) {
        return fmt::format(
            "{} rows{} \u00b7 {:.1f} ms", result.rows.size(), result.truncated ? "+" : "", result.elapsed_ms);
    }
    // A statement that reports no count shows 0 rows affected.
    return fmt::format(
        "{} rows affected \u00b7 {:.1f} ms", result.rows_affected.value_or(0), result.elapsed_ms);
}

std::weak_ordering compare_cells(const Cell& a, const Cell& b)
{
    // NULL sorts before every non-null value, and two NULLs tie.
    if (a.is_null() || b.is_null()) {
        if (a.is_null() && b.is_null()) {
            return std::weak_ordering::equivalent;
        }
        return a.is_null() ? std::weak_ordering::less : std::weak_ordering::greater;
    }
    // Int and Float values are compared as doubles, so Int 2 ties with Float 2.0. NaN is neither
    // less nor greater, so it ties with every number.
    if (is_numeric(a) && is_numeric(b)) {
        const double x = numeric_value(a);
        const double y = numeric_value(b);
        if (x < y) {
            return std::weak_ordering::less;
        }
        if (x > y) {
            return std::weak_ordering::greater;
        }
        return std::weak_ordering::equivalent;
    }
    // Mixed or non-numeric pairs compare by lower-cased display text, so "Apple" ties with
    // "apple", and Int 10 sorts before Text "9" because '1' < '9'.
    const std::string left = unicode_lower(display_text(a));
    const std::string right = unicode_lower(display_text(b));
    // std::string compares chars, which may be signed; UTF-8 order needs unsigned bytes.
    const auto ordering
        = std::lexicographical_compare_three_way(left.begin(), left.end(), right.begin(), right.end(),
            [](char l, char r) { return static_cast<unsigned char>(l) <=> static_cast<unsigned char>(r); });
    return ordering;
}

// Upper-cases ASCII only, then tests the patterns in a fixed order where the first match wins. So
// "POINT" and "FLOATING POINT" both contain "INT" and read as Integer, and "DATETIME" reads as
// DateTime. An empty type reads as Blob.
TypeClass classify_declared_type(std::string_view declared_type)
{
    std::string upper(declared_type);
    for (auto& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    const auto contains = [&](std::string_view needle) { return upper.find(needle) != std::string::npos; };
    if (contains("INT")) {
        return TypeClass::Integer;
    }
    if (contains("BOOL")) {
        return TypeClass::Boolean;
    }
    if (contains("CHAR") || contains("CLOB") || contains("TEXT")) {
        return TypeClass::Text;
    }
    if (contains("BLOB") || upper.empty()) {
        return TypeClass::Blob;
    }
    if (contains("REAL") || contains("FLOA") || contains("DOUB")) {
        return TypeClass::Real;
    }
    if (contains("DATE") || contains("TIME")) {
        return TypeClass::DateTime;
    }
    if (contains("NUMERIC") || contains("DECIMAL") || contains("MONEY")) {
        return TypeClass::Numeric;
    }
    return TypeClass::Other;
}

double Stopwatch::elapsed_ms() const
{
    const auto elapsed = std::chrono::steady_clock::now() - m_start;
    return std::chrono::duration<double, std::milli>(elapsed).count();
}

RowCollector::RowCollector(std::vector<std::string> columns)
{
    m_result.columns = std::move(columns);
    m_result.returned_rows = true;
}

// Checks the row count only. truncated is set when a row past the cap is requested, so a result
// with exactly MAX_RESULT_ROWS rows stays untruncated unless another row is asked for.
bool RowCollector::accepts_another_row()
{
    if (m_result.truncated) {
        return false;
    }
    if (m_result.rows.size() >= MAX_RESULT_ROWS) {
        m_result.truncated = true;
        return false;
    }
    return true;
}

// Does not check the row count; that check belongs to accepts_another_row. After the first
// refusal, smaller rows are refused too.
bool RowCollector::add(Row row)
{
    if (m_result.truncated) {
        return false;
    }
    if (!row_fits(m_kept_bytes, m_kept_cells, row)) {
        m_result.truncated = true;
        return false;
    }
    for (const auto& cell : row) {
        m_kept_bytes = saturating_add(m_kept_bytes, cell_bytes(cell));
    }
    m_kept_cells = saturating_add(m_kept_cells, row.size());
    m_result.rows.push_back(std::move(row));
    return true;
}

QueryResult RowCollector::finish(const Stopwatch& stopwatch)
{
    m_result.elapsed_ms = stopwatch.elapsed_ms();
    return std::move(m_result);
}

QueryResult affected_rows_result(std::uint64_t rows_affected, const Stopwatch& stopwatch)
{
    QueryResult result;
    result.rows_affected = rows_affected;
    result.elapsed_ms = stopwatch.elapsed_ms();
    return result;
}

// Returns a view into the caller's buffer, which must outlive it. Text made only of whitespace
// gives an empty view.
std::string_view trim_statement(std::string_view sql)
{
    while (!sql.empty() && is_space(sql.front())) {
        sql.remove_prefix(1);
    }
    while (!sql.empty() && is_space(sql.back())) {
        sql.remove_suffix(1);
    }
    return sql;
}

} // namespace db_client
