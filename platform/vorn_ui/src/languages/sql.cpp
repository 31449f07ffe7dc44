/*
 * Highlights SQL one line at a time. `highlight_sql_line` takes the state left by the previous
 * line (an open block comment or an open quoted run), finishes that first, then scans the rest
 * byte by byte into comments, strings, quoted identifiers, numbers, keywords and plain text.
 * Tokens are byte ranges appended to `out`, and `push` merges adjacent ranges of the same kind.
 * The returned state is fed back in for the next line, so lines must be passed in order. Keywords
 * match case-insensitively by binary search in the sorted upper-case table.
 */
#include "vorn_ui/languages/sql.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>

namespace vorn_ui::languages {

namespace {

// Upper-case and sorted, for binary search.
constexpr std::array<std::string_view, 120> keywords = {"ADD", "ALL", "ALTER", "ANALYZE", "AND", "ANY", "AS",
    "ASC", "AUTOINCREMENT", "BEGIN", "BETWEEN", "BIGINT", "BOOLEAN", "BY", "CASCADE", "CASE", "CAST", "CHAR",
    "CHECK", "COLUMN", "COMMIT", "CONSTRAINT", "CREATE", "CROSS", "CURRENT_DATE", "CURRENT_TIMESTAMP",
    "DATABASE", "DATE", "DECIMAL", "DEFAULT", "DELETE", "DESC", "DISTINCT", "DO", "DOUBLE", "DROP", "ELSE",
    "END", "ESCAPE", "EXCEPT", "EXISTS", "EXPLAIN", "FALSE", "FETCH", "FILTER", "FIRST", "FLOAT", "FOR",
    "FOREIGN", "FROM", "FULL", "GRANT", "GROUP", "HAVING", "IF", "ILIKE", "IN", "INDEX", "INNER", "INSERT",
    "INT", "INTEGER", "INTERSECT", "INTERVAL", "INTO", "IS", "JOIN", "KEY", "LAST", "LATERAL", "LEFT", "LIKE",
    "LIMIT", "NATURAL", "NOT", "NULL", "NULLS", "NUMERIC", "OFFSET", "ON", "OR", "ORDER", "OUTER", "OVER",
    "PARTITION", "PRAGMA", "PRIMARY", "REAL", "RECURSIVE", "REFERENCES", "RENAME", "REPLACE", "RETURNING",
    "REVOKE", "RIGHT", "ROLLBACK", "ROW", "ROWS", "SCHEMA", "SELECT", "SET", "SMALLINT", "TABLE", "TEXT",
    "THEN", "TIMESTAMP", "TO", "TRUE", "TRUNCATE", "UNION", "UNIQUE", "UPDATE", "USING", "VALUES", "VARCHAR",
    "VIEW", "WHEN", "WHERE", "WINDOW", "WITH"};

bool is_word_start(char c)
{
    // Bytes at or above 0x80 count as letters, so UTF-8 sequences inside identifiers stay part of
    // one word.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'
        || static_cast<unsigned char>(c) >= 0x80u;
}

bool is_word_char(char c)
{
    // Digits and `$` may continue a word but never start one.
    return is_word_start(c) || (c >= '0' && c <= '9') || c == '$';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

// The end of a quoted run that starts at `from` (after the opening quote) and closes with `quote`;
// a doubled quote stands for itself, and in strings a backslash escapes the next byte. `closed` says
// whether the closing quote was found on this line.
std::size_t quoted_end(std::string_view line, std::size_t from, char quote, bool backslash, bool& closed)
{
    std::size_t i = from;
    while (i < line.size()) {
        // A backslash escapes only when a byte follows it. A trailing backslash is an ordinary
        // byte, so no escape carries over to the next line.
        if (backslash && line[i] == '\\' && i + 1 < line.size()) {
            i += 2;
            continue;
        }
        if (line[i] == quote) {
            // A doubled quote is skipped as one character: in 'it''s' the run closes only at the
            // last quote.
            if (i + 1 < line.size() && line[i + 1] == quote) {
                i += 2;
                continue;
            }
            closed = true;
            return i + 1;
        }
        ++i;
    }
    closed = false;
    return line.size();
}

std::size_t number_end(std::string_view line, std::size_t i)
{
    // After "0x", hex digits are consumed; a bare "0x" still becomes a two-byte token.
    if (line[i] == '0' && i + 1 < line.size() && (line[i + 1] == 'x' || line[i + 1] == 'X')) {
        i += 2;
        while (i < line.size() && std::isxdigit(static_cast<unsigned char>(line[i])) != 0) {
            ++i;
        }
        return i;
    }
    while (i < line.size() && is_digit(line[i])) {
        ++i;
    }
    // A dot joins the number only when a digit follows, so "1." stops before the dot.
    if (i + 1 < line.size() && line[i] == '.' && is_digit(line[i + 1])) {
        ++i;
        while (i < line.size() && is_digit(line[i])) {
            ++i;
        }
    }
    // The exponent is taken only if a digit follows its optional sign. "1.5e-3" is consumed whole,
    // while in "1e+" only the "1" is.
    if (i + 1 < line.size() && (line[i] == 'e' || line[i] == 'E')) {
        std::size_t j = i + 1;
        if (j < line.size() && (line[j] == '+' || line[j] == '-')) {
            ++j;
        }
        if (j < line.size() && is_digit(line[j])) {
            i = j;
            while (i < line.size() && is_digit(line[i])) {
                ++i;
            }
        }
    }
    return i;
}

void push(std::vector<Token>& out, std::size_t start, std::size_t end, TokenKind kind)
{
    // Empty ranges are dropped.
    if (end <= start) {
        return;
    }
    // Adjacent tokens of one kind merge, so "+(" ends up as one plain token.
    if (!out.empty() && out.back().kind == kind && out.back().end == start) {
        out.back().end = end;
        return;
    }
    out.push_back(Token {start, end, kind});
}

} // namespace

bool is_sql_keyword(std::string_view word)
{
    // No keyword is longer than 24 bytes, so longer words are rejected without copying. Only ASCII
    // letters are upper-cased.
    if (word.empty() || word.size() > 24) {
        return false;
    }
    std::string upper(word);
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return std::binary_search(keywords.begin(), keywords.end(), std::string_view(upper));
}

LineState highlight_sql_line(std::string_view line, LineState state, std::vector<Token>& out)
{
    // `i` is where the normal scan resumes once any run carried over from the previous line is
    // finished.
    std::size_t i = 0;
    // Finish what the previous line left open.
    const auto continue_quoted = [&](char quote, bool backslash, TokenKind kind, LineState open) {
        bool closed = false;
        const std::size_t end = quoted_end(line, 0, quote, backslash, closed);
        push(out, 0, end, kind);
        i = end;
        return closed ? LineState::Normal : open;
    };
    switch (state) {
    case LineState::BlockComment: {
        const std::size_t close = line.find("*/");
        if (close == std::string_view::npos) {
            push(out, 0, line.size(), TokenKind::Comment);
            return LineState::BlockComment;
        }
        push(out, 0, close + 2, TokenKind::Comment);
        i = close + 2;
        break;
    }
    case LineState::SingleQuoted:
        // Only single-quoted strings honour backslash escapes; double and back quotes delimit
        // identifiers without them.
        if (continue_quoted('\'', true, TokenKind::String, state) != LineState::Normal) {
            return state;
        }
        break;
    case LineState::DoubleQuoted:
        if (continue_quoted('"', false, TokenKind::QuotedIdentifier, state) != LineState::Normal) {
            return state;
        }
        break;
    case LineState::BackQuoted:
        if (continue_quoted('`', false, TokenKind::QuotedIdentifier, state) != LineState::Normal) {
            return state;
        }
        break;
    case LineState::Normal:
        break;
    }
    while (i < line.size()) {
        const char c = line[i];
        if (c == '-' && i + 1 < line.size() && line[i + 1] == '-') {
            // A "--" comment runs to the end of the line and never carries over.
            push(out, i, line.size(), TokenKind::Comment);
            return LineState::Normal;
        }
        if (c == '/' && i + 1 < line.size() && line[i + 1] == '*') {
            const std::size_t close = line.find("*/", i + 2);
            if (close == std::string_view::npos) {
                push(out, i, line.size(), TokenKind::Comment);
                return LineState::BlockComment;
            }
            push(out, i, close + 2, TokenKind::Comment);
            i = close + 2;
            continue;
        }
        if (c == '\'' || c == '"' || c == '`') {
            const bool is_string = c == '\'';
            bool closed = false;
            const std::size_t end = quoted_end(line, i + 1, c, is_string, closed);
            push(out, i, end, is_string ? TokenKind::String : TokenKind::QuotedIdentifier);
            if (!closed) {
                // The returned state names the quote, so the next line continues with that quote's
                // rules.
                return c == '\'' ? LineState::SingleQuoted
                                 : (c == '"' ? LineState::DoubleQuoted : LineState::BackQuoted);
            }
            i = end;
            continue;
        }
        if (is_digit(c) || (c == '.' && i + 1 < line.size() && is_digit(line[i + 1]))) {
            // A number directly after a word byte stays plain. In "1.2.3", "1.2" is a number, but
            // ".3" follows the digit 2 and so is plain.
            const bool glued = i > 0 && is_word_char(line[i - 1]);
            const std::size_t end = number_end(line, i);
            push(out, i, end, glued ? TokenKind::Plain : TokenKind::Number);
            i = end;
            continue;
        }
        if (is_word_start(c)) {
            std::size_t end = i + 1;
            while (end < line.size() && is_word_char(line[end])) {
                ++end;
            }
            // A word right after a dot is a qualified name, so in "t.select" the "select" is not a
            // keyword.
            const bool qualified = i > 0 && line[i - 1] == '.';
            push(out, i, end,
                !qualified && is_sql_keyword(line.substr(i, end - i)) ? TokenKind::Keyword
                                                                      : TokenKind::Plain);
            i = end;
            continue;
        }
        // Any other byte, such as spaces or operators, becomes plain text, merged with
        // neighbouring plain tokens by `push`.
        push(out, i, i + 1, TokenKind::Plain);
        ++i;
    }
    return LineState::Normal;
}

} // namespace vorn_ui::languages
