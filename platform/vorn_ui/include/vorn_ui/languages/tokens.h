#pragma once

// What every language module of the toolkit produces: a line cut into runs of one kind each, and the state
// a line ends in. Lines are coloured in order; each starts in the state the line before it ended in, so
// comments and strings that span lines colour correctly. The code editor paints the runs; a language module
// (languages/sql.h) decides them.

#include <cstddef>

namespace vorn_ui::languages {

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

} // namespace vorn_ui::languages
