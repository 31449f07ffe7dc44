#pragma once

// UTF-8 helpers of the document store (decoding through utf8proc). The toolkit's text widgets use them
// too, so text typed into a widget and text stored in a document are cleaned the same way.

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn_ui::doc::detail {

/// The code points of `text`; each invalid byte sequence becomes one U+FFFD.
std::u32string decode_utf8_lossy(std::string_view text);
/// True when `text` is well-formed UTF-8 (no overlong forms, no surrogates).
bool is_valid_utf8(std::string_view text);
/// `text` with every invalid byte sequence replaced by U+FFFD (unchanged when valid).
std::string sanitize_utf8(std::string_view text);
/// Appends the UTF-8 form of `code_point` to `out`.
void append_utf8(std::string& out, char32_t code_point);
/// The number of code points of well-formed `text`.
std::size_t count_code_points(std::string_view text);

} // namespace vorn_ui::doc::detail
