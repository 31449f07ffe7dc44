/*
 * Provides UTF-8 helpers for code points and grapheme clusters, and a text buffer that keeps a
 * per-line index beside its bytes. For each line the index holds the byte offset where it starts
 * and the number of code points before it. rebuild_index builds the index whole and replace
 * patches it in place, so lookups between byte offsets, lines and code points scan at most one
 * line. Offsets passed in are moved down to a code-point boundary first, so an offset inside a
 * sequence never splits it. Text given to the constructor is sanitized before it is stored.
 */
#include "vorn_ui/widgets/text_buffer.h"

#include <string.h>

#include <algorithm>

#include <utf8proc.h>

#include <vorn_doc/utf8.h>

namespace vorn_ui::editing {

namespace {

const utf8proc_uint8_t* bytes_of(std::string_view text)
{
    return reinterpret_cast<const utf8proc_uint8_t*>(text.data());
}

// Decodes the code point at `offset`; its byte length (at least 1) goes to `length`. An invalid
// sequence decodes as U+FFFD of length 1.
utf8proc_int32_t decode_at(std::string_view text, std::size_t offset, std::size_t& length)
{
    utf8proc_int32_t value = 0;
    const utf8proc_ssize_t read = utf8proc_iterate(
        bytes_of(text) + offset, static_cast<utf8proc_ssize_t>(text.size() - offset), &value);
    if (read <= 0) {
        length = 1;
        return 0xFFFD;
    }
    length = static_cast<std::size_t>(read);
    return value;
}

bool is_continuation(char byte)
{
    // Continuation bytes have the bit form 10xxxxxx.
    return (static_cast<unsigned char>(byte) & 0xC0u) == 0x80u;
}

// How far back a grapheme search starts when the line start is further away than this.
constexpr std::size_t grapheme_lookback = 1024;

} // namespace

std::string sanitize_utf8(std::string_view text)
{
    return doc::detail::sanitize_utf8(text);
}

std::size_t count_code_points(std::string_view text)
{
    std::size_t count = 0;
    // Counting only bytes that are not continuations gives the code-point count; a stray lead byte
    // counts as one.
    for (const char byte : text) {
        count += is_continuation(byte) ? 0u : 1u;
    }
    return count;
}

std::size_t floor_char_boundary(std::string_view text, std::size_t offset)
{
    offset = std::min(offset, text.size());
    // Offset 0 and the text end are already boundaries. Any other offset steps back over
    // continuation bytes to its lead byte.
    while (offset > 0 && offset < text.size() && is_continuation(text[offset])) {
        --offset;
    }
    return offset;
}

std::size_t advance_code_points(std::string_view text, std::size_t offset, std::size_t count)
{
    offset = floor_char_boundary(text, offset);
    // Each step passes one lead byte and its continuations. The loop stops at the text end, so a
    // count past the end yields text.size().
    while (count > 0 && offset < text.size()) {
        ++offset;
        while (offset < text.size() && is_continuation(text[offset])) {
            ++offset;
        }
        --count;
    }
    return offset;
}

std::size_t next_grapheme(std::string_view text, std::size_t offset)
{
    offset = floor_char_boundary(text, offset);
    if (offset >= text.size()) {
        return text.size();
    }
    std::size_t length = 0;
    // previous holds the last code point of the cluster so far. state carries utf8proc's break
    // state from pair to pair for rules that span more than two code points.
    utf8proc_int32_t previous = decode_at(text, offset, length);
    utf8proc_int32_t state = 0;
    offset += length;
    while (offset < text.size()) {
        const utf8proc_int32_t current = decode_at(text, offset, length);
        // A line feed breaks on both sides, so it is always a cluster of its own, even right after
        // a carriage return.
        if (previous == '\n' || current == '\n'
            || utf8proc_grapheme_break_stateful(previous, current, &state)) {
            break;
        }
        previous = current;
        offset += length;
    }
    return offset;
}

std::size_t prev_grapheme(std::string_view text, std::size_t offset)
{
    offset = floor_char_boundary(text, offset);
    if (offset == 0) {
        return 0;
    }
    // Walk forward from a boundary known to be safe: the line start, or a bounded distance back.
    const std::size_t line_start = [&] {
        // Searching from offset - 1 also finds a feed directly before the caret; the line start is
        // the byte after it.
        const std::size_t feed = text.rfind('\n', offset - 1);
        return feed == std::string_view::npos ? std::size_t {0} : feed + 1;
    }();
    std::size_t from = line_start;
    // On long lines this limits the forward walk to about grapheme_lookback bytes, snapped to a
    // code-point boundary.
    if (offset - line_start > grapheme_lookback) {
        from = floor_char_boundary(text, offset - grapheme_lookback);
    }
    if (from == offset) {
        // The caret sits right after a line feed: step over it.
        return offset - 1;
    }
    std::size_t boundary = from;
    std::size_t at = from;
    // Walks cluster by cluster and keeps the last boundary strictly before offset. Example: for
    // "ab" with offset 2, the step from 0 gives 1, which is kept; the step from 1 reaches 2 and
    // stops, so the result is 1.
    while (at < offset) {
        const std::size_t next = next_grapheme(text, at);
        if (next >= offset) {
            break;
        }
        boundary = next;
        at = next;
    }
    return std::max(boundary, from);
}

CharClass char_class_at(std::string_view text, std::size_t offset)
{
    // Past the end counts as space, so scans for word edges stop at the text end.
    if (offset >= text.size()) {
        return CharClass::Space;
    }
    std::size_t length = 0;
    const utf8proc_int32_t value = decode_at(text, offset, length);
    // The underscore is counted as a word character, so identifiers select as one word.
    if (value == '_') {
        return CharClass::Word;
    }
    // Separators and control characters such as tab and line feed count as space. Letters, marks
    // and numbers count as word characters, and everything else as punctuation.
    switch (utf8proc_category(value)) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
    case UTF8PROC_CATEGORY_CC:
        return CharClass::Space;
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
        return CharClass::Word;
    default:
        return CharClass::Punctuation;
    }
}

// Even an empty buffer gets an index of one line starting at 0.
TextBuffer::TextBuffer()
{
    rebuild_index();
}

TextBuffer::TextBuffer(std::string_view text)
    : m_text(sanitize_utf8(text))
{
    rebuild_index();
}

void TextBuffer::wipe()
{
    if (m_text.capacity() > 0) {
        // Zeroes the whole allocation, not just the used bytes, before releasing it;
        // explicit_bzero is not dropped as a dead store.
        explicit_bzero(m_text.data(), m_text.capacity());
    }
    m_text.clear();
    m_text.shrink_to_fit();
    rebuild_index();
}

void TextBuffer::rebuild_index()
{
    // Entry i of both vectors describes line i. Example: "a\nb" gives byte starts {0, 2},
    // code-point starts {0, 2} and 3 code points in all.
    m_line_starts.assign(1, 0);
    m_line_cp_starts.assign(1, 0);
    std::size_t cps = 0;
    for (std::size_t i = 0; i < m_text.size(); ++i) {
        if (!is_continuation(m_text[i])) {
            ++cps;
        }
        if (m_text[i] == '\n') {
            m_line_starts.push_back(i + 1);
            m_line_cp_starts.push_back(cps);
        }
    }
    m_code_points = cps;
}

std::size_t TextBuffer::line_of(std::size_t offset) const
{
    offset = std::min(offset, m_text.size());
    const auto it = std::upper_bound(m_line_starts.begin(), m_line_starts.end(), offset);
    return static_cast<std::size_t>(it - m_line_starts.begin()) - 1;
}

std::size_t TextBuffer::line_start(std::size_t line) const
{
    // Line numbers past the last line clamp to the last line.
    return m_line_starts[std::min(line, m_line_starts.size() - 1)];
}

std::size_t TextBuffer::line_end(std::size_t line) const
{
    line = std::min(line, m_line_starts.size() - 1);
    // A line ends at its line feed, which is excluded; the last line runs to the end of the text.
    return line + 1 < m_line_starts.size() ? m_line_starts[line + 1] - 1 : m_text.size();
}

std::string_view TextBuffer::line_text(std::size_t line) const
{
    const std::size_t start = line_start(line);
    return std::string_view(m_text).substr(start, line_end(line) - start);
}

std::size_t TextBuffer::code_point_of(std::size_t offset) const
{
    offset = floor_char_boundary(m_text, offset);
    const std::size_t line = line_of(offset);
    const std::size_t start = m_line_starts[line];
    // Adds the code points between the line start and offset to the count stored for that line.
    return m_line_cp_starts[line] + count_code_points(std::string_view(m_text).substr(start, offset - start));
}

std::size_t TextBuffer::offset_of_code_point(std::size_t cp) const
{
    // Any cp at or past the total maps to the text end.
    if (cp >= m_code_points) {
        return m_text.size();
    }
    // Finds the last line whose first code point is at or before cp, then advances within that
    // line.
    const auto it = std::upper_bound(m_line_cp_starts.begin(), m_line_cp_starts.end(), cp);
    const auto line = static_cast<std::size_t>(it - m_line_cp_starts.begin()) - 1;
    return advance_code_points(m_text, m_line_starts[line], cp - m_line_cp_starts[line]);
}

std::size_t TextBuffer::replace(std::size_t start, std::size_t end, std::string_view insert)
{
    // Both ends snap down to boundaries and end is raised to at least start, so a reversed range
    // becomes a pure insertion at start.
    start = floor_char_boundary(m_text, start);
    end = std::max(start, floor_char_boundary(m_text, end));
    const std::size_t first_line = line_of(start);
    const std::size_t last_line = line_of(end);
    // These counts read the removed bytes and the old index, so they must be taken before m_text
    // changes.
    const std::size_t removed_cps = count_code_points(std::string_view(m_text).substr(start, end - start));
    const std::size_t inserted_cps = count_code_points(insert);
    const std::size_t first_cp = m_line_cp_starts[first_line];
    const std::size_t prefix_cps = code_point_of(start) - first_cp;

    m_text.replace(start, end - start, insert);

    // The line starts inside the replaced range go; the line feeds of `insert` bring new ones.
    std::vector<std::size_t> new_starts;
    std::vector<std::size_t> new_cp_starts;
    // cps starts at the code point of start, so each new line's count includes everything inserted
    // before its line feed.
    std::size_t cps = first_cp + prefix_cps;
    for (std::size_t i = 0; i < insert.size(); ++i) {
        if (!is_continuation(insert[i])) {
            ++cps;
        }
        if (insert[i] == '\n') {
            new_starts.push_back(start + i + 1);
            new_cp_starts.push_back(cps);
        }
    }
    const auto byte_delta
        = static_cast<std::ptrdiff_t>(insert.size()) - static_cast<std::ptrdiff_t>(end - start);
    const auto cp_delta
        = static_cast<std::ptrdiff_t>(inserted_cps) - static_cast<std::ptrdiff_t>(removed_cps);
    // Entries first_line + 1 through last_line came from line feeds inside the removed range.
    const auto erase_from = static_cast<std::ptrdiff_t>(first_line + 1);
    const auto erase_to = static_cast<std::ptrdiff_t>(last_line + 1);
    m_line_starts.erase(m_line_starts.begin() + erase_from, m_line_starts.begin() + erase_to);
    m_line_cp_starts.erase(m_line_cp_starts.begin() + erase_from, m_line_cp_starts.begin() + erase_to);
    // Lines after the edit shift by the byte and code-point deltas; signed arithmetic lets both
    // deltas be negative.
    for (auto i = static_cast<std::size_t>(erase_from); i < m_line_starts.size(); ++i) {
        m_line_starts[i]
            = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m_line_starts[i]) + byte_delta);
        m_line_cp_starts[i]
            = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m_line_cp_starts[i]) + cp_delta);
    }
    // The new starts are inserted after the tail has been shifted, so they are not shifted twice;
    // they are already absolute.
    m_line_starts.insert(m_line_starts.begin() + erase_from, new_starts.begin(), new_starts.end());
    m_line_cp_starts.insert(
        m_line_cp_starts.begin() + erase_from, new_cp_starts.begin(), new_cp_starts.end());
    m_code_points = static_cast<std::size_t>(static_cast<std::ptrdiff_t>(m_code_points) + cp_delta);
    // Returns the snapped start, where the inserted text now begins.
    return start;
}

} // namespace vorn_ui::editing
