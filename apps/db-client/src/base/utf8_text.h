#pragma once

// UTF-8 checks and repair for text that arrives from a database library. The libraries hand out
// bytes; a Text cell, a column name or an error message must be valid UTF-8 before the interface
// measures or draws it.

#include <string>
#include <string_view>

namespace db_client {

/// True when the bytes are well-formed UTF-8 (no overlong forms, no surrogates, nothing above
/// U+10FFFF, no truncated sequences).
bool is_valid_utf8(std::string_view bytes);

/// Decodes bytes as UTF-8, replacing each invalid sequence with U+FFFD. An invalid sequence is the
/// longest prefix of a well-formed sequence that cannot be completed, or a single byte that cannot
/// start one, so "\xE2\x82" becomes one U+FFFD and "\xFF\xFF" two. Valid input comes back unchanged.
std::string lossy_utf8(std::string_view bytes);

} // namespace db_client
