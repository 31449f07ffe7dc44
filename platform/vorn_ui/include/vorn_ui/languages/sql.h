#pragma once

// SQL colouring, one line at a time: keywords, string literals, quoted identifiers (double quotes and back
// quotes), numbers, line and block comments. A line starts in the state the previous line ended in, so
// block comments and strings that span lines colour correctly when lines are coloured in order.

#include <string_view>
#include <vector>

#include "vorn_ui/languages/tokens.h"

namespace vorn_ui::languages {

/// Appends the tokens of `line` (every byte covered, in order, plain runs included) to `out` and
/// returns the state the line ends in.
LineState highlight_sql_line(std::string_view line, LineState state, std::vector<Token>& out);

/// True when `word` (any case) is an SQL keyword.
bool is_sql_keyword(std::string_view word);

} // namespace vorn_ui::languages
