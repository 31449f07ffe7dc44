#pragma once

// The text of an editor: UTF-8 bytes with an index of line starts (in bytes and in code points), kept
// up to date by each replacement, so that finding a line or converting a byte offset to a code point
// offset never scans the whole text. Every offset handed out lies on a character boundary.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace vorn_ui::editing {

/// `text` with every invalid UTF-8 sequence replaced by U+FFFD (unchanged when valid).
std::string sanitize_utf8(std::string_view text);
/// The number of code points of well-formed `text`.
std::size_t count_code_points(std::string_view text);
/// The byte offset of the start of the code point that contains byte `offset` (clamped to the text).
std::size_t floor_char_boundary(std::string_view text, std::size_t offset);
/// The byte offset after the grapheme cluster that starts at `offset`; the text's size at its end.
std::size_t next_grapheme(std::string_view text, std::size_t offset);
/// The byte offset of the grapheme cluster before `offset`; 0 at the start.
std::size_t prev_grapheme(std::string_view text, std::size_t offset);
/// The byte offset `count` code points after `offset`, stopping at the end of the text.
std::size_t advance_code_points(std::string_view text, std::size_t offset, std::size_t count);

/// How a character counts for word moves and double-click selection.
enum class CharClass : unsigned char { Space, Word, Punctuation };
/// The class of the code point that starts at byte `offset` of `text` (Space at the end).
CharClass char_class_at(std::string_view text, std::size_t offset);

/// UTF-8 text with a line index. Lines are separated by "\n"; a text of n line feeds has n + 1 lines.
class TextBuffer {
public:
    TextBuffer();
    /// A buffer holding `text` (sanitised to valid UTF-8).
    explicit TextBuffer(std::string_view text);

    const std::string& text() const { return m_text; }
    std::size_t size() const { return m_text.size(); }
    /// The number of code points of the whole text.
    std::size_t code_points() const { return m_code_points; }
    std::size_t line_count() const { return m_line_starts.size(); }

    /// The line holding byte `offset` (clamped to the text).
    std::size_t line_of(std::size_t offset) const;
    /// The byte offset where line `line` starts (clamped to the last line).
    std::size_t line_start(std::size_t line) const;
    /// The byte offset of the end of line `line`, before its line feed.
    std::size_t line_end(std::size_t line) const;
    /// The text of line `line` without its line feed.
    std::string_view line_text(std::size_t line) const;

    /// The code point offset of byte `offset`, which must lie on a character boundary.
    std::size_t code_point_of(std::size_t offset) const;
    /// The byte offset of code point `cp` (clamped to the end).
    std::size_t offset_of_code_point(std::size_t cp) const;

    /// Replaces bytes [start, end) (clamped and moved to character boundaries) with `insert`, which
    /// must be valid UTF-8. Returns the start actually used.
    std::size_t replace(std::size_t start, std::size_t end, std::string_view insert);

    /// Zeroes the bytes of the text (its whole allocation) and empties it.
    void wipe();

private:
    void rebuild_index();

    std::string m_text;
    std::vector<std::size_t> m_line_starts;
    std::vector<std::size_t> m_line_cp_starts;
    std::size_t m_code_points = 0;
};

} // namespace vorn_ui::editing
