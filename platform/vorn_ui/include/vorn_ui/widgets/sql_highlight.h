#pragma once

// SQL colouring, one line at a time. A line starts in the state the previous line ended in, so block
// comments and strings that span lines colour correctly when lines are coloured in order.

#include <cstddef>
#include <string_view>
#include <vector>

namespace vorn_ui::editing {

/// What a run of characters is.
enum class TokenKind : unsigned char { Plain, Keyword, String, QuotedIdentifier, Number, Comment };

/// A run of bytes [start, end) of a line.
struct Token {
    std::size_t start = 0;
    std::size_t end = 0;
    TokenKind kind = TokenKind::Plain;

    friend bool operator==(const Token&, const Token&) = default;
};

/// What is still open at a line's end.
enum class LineState : unsigned char { Normal, BlockComment, SingleQuoted, DoubleQuoted, BackQuoted };

/// Appends the tokens of `line` (every byte covered, in order, plain runs included) to `out` and
/// returns the state the line ends in.
LineState highlight_sql_line(std::string_view line, LineState state, std::vector<Token>& out);

/// True when `word` (any case) is an SQL keyword.
bool is_sql_keyword(std::string_view word);

} // namespace vorn_ui::editing
