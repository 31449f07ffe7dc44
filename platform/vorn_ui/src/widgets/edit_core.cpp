/*
 * Holds an editable field's text buffer, caret and anchor as byte offsets, undo and redo stacks,
 * and IME preedit text. Local edits go through edit(). It records the removed text and caret
 * state, splices the buffer via apply(), then merges the record into the open undo group or pushes
 * a new one. apply() alone changes the buffer: it bumps the revision, marks the first changed line
 * and tells the listener. Caret moves, undo and redo close the group; apply_remote, reset_text and
 * wipe drop the history.
 */
#include "vorn_ui/widgets/edit_core.h"

#include <string.h>

#include <algorithm>
#include <limits>

namespace vorn_ui::editing {

// Default and Focus only raise the caller's focus flag. SetValue hands the text to set_text and
// fails when none came with the action. Every other kind returns false.
bool perform_text_action(a11y::ActionKind kind, const std::optional<std::string>& text, bool& focused,
    const std::function<void(const std::string&)>& set_text)
{
    switch (kind) {
    case a11y::ActionKind::Default:
    case a11y::ActionKind::Focus:
        focused = true;
        return true;
    case a11y::ActionKind::SetValue:
        if (!text) {
            return false;
        }
        set_text(*text);
        return true;
    default:
        return false;
    }
}

namespace {

// Undo keeps at most this many groups; the oldest go first.
constexpr std::size_t undo_limit = 1000;
// Being the largest size_t, any real line wins the std::min in note_changed_line.
constexpr std::size_t no_changed_line = std::numeric_limits<std::size_t>::max();

bool is_blank(char byte)
{
    return byte == ' ' || byte == '\t';
}

} // namespace

EditCore::EditCore(LineMode mode)
    : m_mode(mode)
{ }

std::string_view EditCore::selected_text() const
{
    return std::string_view(m_buffer.text()).substr(selection_start(), selection_end() - selection_start());
}

a11y::TextState EditCore::access_text() const
{
    a11y::TextState state;
    state.multi_line = m_mode == LineMode::Multi;
    if (m_masked) {
        // Not even the caret: its position would tell the password's length.
        return state;
    }
    state.content = m_buffer.text();
    state.caret = m_buffer.code_point_of(m_caret);
    state.selection_start = m_buffer.code_point_of(selection_start());
    state.selection_end = m_buffer.code_point_of(selection_end());
    return state;
}

std::size_t EditCore::take_changed_from_line()
{
    const std::size_t line
        = m_changed_from_line == no_changed_line ? m_buffer.line_count() : m_changed_from_line;
    m_changed_from_line = no_changed_line;
    return line;
}

void EditCore::note_changed_line(std::size_t line)
{
    m_changed_from_line = std::min(m_changed_from_line, line);
}

// A CR LF pair or a lone CR becomes one line feed in multi-line mode and a space in single-line
// mode, so "a\r\nb" gives "a\nb" or "a b". Tab and bytes from 0x20 up, the bytes of multi-byte
// characters included, are kept.
std::string EditCore::prepare_insert(std::string_view text) const
{
    const std::string clean = sanitize_utf8(text);
    std::string out;
    out.reserve(clean.size());
    for (std::size_t i = 0; i < clean.size(); ++i) {
        const char byte = clean[i];
        if (byte == '\r') {
            if (i + 1 < clean.size() && clean[i + 1] == '\n') {
                continue; // the line feed that follows stands for both
            }
            out.push_back(m_mode == LineMode::Single ? ' ' : '\n');
        } else if (byte == '\n') {
            out.push_back(m_mode == LineMode::Single ? ' ' : '\n');
        } else if (byte == '\t' || static_cast<unsigned char>(byte) >= 0x20u || byte < 0) {
            out.push_back(byte);
        }
        // Other control characters are dropped: they have no visible form in an editor.
    }
    return out;
}

// The splice is measured before replace because the removed count needs the old text. The revision
// bump lets handle_key tell an edit from a plain key.
void EditCore::apply(std::size_t start, std::size_t end, std::string_view insert, bool report)
{
    Splice splice;
    if (report && m_listener) {
        splice.position = m_buffer.code_point_of(start);
        splice.removed = count_code_points(std::string_view(m_buffer.text()).substr(start, end - start));
        splice.inserted = std::string(insert);
    }
    note_changed_line(m_buffer.line_of(start));
    m_buffer.replace(start, end, insert);
    ++m_revision;
    if (report && m_listener) {
        m_listener(splice);
    }
}

// Merges only while the group is open and the kinds match, never for Other. Typing must only
// insert, right after the last insertion: a last record at 10 holding "ab" accepts one at 12.
// Erasing must only remove, either just before the last removal ("c" at 5 then "b" at 4 gives "bc"
// at 4) or at the same position, as Delete does. The merged record keeps its before state, so undo
// restores the caret from before the whole group.
bool EditCore::try_merge(const Record& record)
{
    if (!m_group_open || m_undo.empty() || record.kind == EditKind::Other) {
        return false;
    }
    Record& last = m_undo.back();
    if (last.kind != record.kind) {
        return false;
    }
    if (record.kind == EditKind::Typing) {
        if (!record.removed.empty() || last.position + last.inserted.size() != record.position) {
            return false;
        }
        // A new word starts a new group, so undo takes back typing a word at a time.
        if (!last.inserted.empty() && is_blank(last.inserted.back()) && !record.inserted.empty()
            && !is_blank(record.inserted.front())) {
            return false;
        }
        last.inserted += record.inserted;
    } else {
        if (!record.inserted.empty() || !last.inserted.empty()) {
            return false;
        }
        if (record.position + record.removed.size() == last.position) {
            last.removed = record.removed + last.removed;
            last.position = record.position;
        } else if (record.position == last.position) {
            last.removed += record.removed;
        } else {
            return false;
        }
    }
    last.caret_after = record.caret_after;
    last.anchor_after = record.anchor_after;
    return true;
}

// The removed bytes are copied before apply overwrites them. A new edit empties redo and collapses
// the caret after the insertion. Typing and Erasing leave the group open so the next edit of that
// kind can merge.
void EditCore::edit(std::size_t start, std::size_t end, std::string_view insert, EditKind kind)
{
    Record record;
    record.position = start;
    record.removed = std::string(std::string_view(m_buffer.text()).substr(start, end - start));
    record.inserted = std::string(insert);
    record.caret_before = m_caret;
    record.anchor_before = m_anchor;
    record.kind = kind;
    apply(start, end, insert, true);
    m_caret = m_anchor = start + insert.size();
    record.caret_after = m_caret;
    record.anchor_after = m_anchor;
    m_goal_valid = false;
    m_redo.clear();
    if (!try_merge(record)) {
        m_undo.push_back(std::move(record));
        if (m_undo.size() > undo_limit) {
            m_undo.erase(m_undo.begin());
        }
    }
    m_group_open = kind != EditKind::Other;
}

// Unlike reset_text this is undoable and reported to the listener. Identical text returns early,
// leaving history and revision untouched.
void EditCore::set_text(std::string_view text)
{
    const std::string clean = sanitize_utf8(text);
    if (clean == m_buffer.text()) {
        return;
    }
    m_group_open = false;
    edit(0, m_buffer.size(), clean, EditKind::Other);
}

void EditCore::reset_text(std::string_view text)
{
    m_buffer = TextBuffer(text);
    m_caret = m_anchor = m_buffer.size();
    m_undo.clear();
    m_redo.clear();
    m_group_open = false;
    m_goal_valid = false;
    note_changed_line(0);
    ++m_revision;
}

namespace {

// Zeroes a string's whole allocation, then empties it.
void zero_string(std::string& text)
{
    // Zeroing up to capacity also clears bytes left over from longer earlier contents.
    if (text.capacity() > 0) {
        explicit_bzero(text.data(), text.capacity());
    }
    text.clear();
}

} // namespace

// Records hold removed and inserted text, so each one is zeroed before the stacks are cleared and
// their storage released.
void EditCore::wipe()
{
    m_buffer.wipe();
    for (auto* history : {&m_undo, &m_redo}) {
        for (Record& record : *history) {
            zero_string(record.removed);
            zero_string(record.inserted);
        }
        history->clear();
        history->shrink_to_fit();
    }
    zero_string(m_preedit);
    m_preedit_cursor = 0;
    m_caret = m_anchor = 0;
    m_group_open = false;
    m_goal_valid = false;
    note_changed_line(0);
    ++m_revision;
}

// Replaces only the span between the common prefix and suffix, so unchanged lines and a caret
// outside the change stay put. For "hello world" becoming "hello there world": prefix 6, suffix 5,
// old_end 6, new_end 12, delta 6. So "there " goes in at 6 and a caret at 8 moves to 14. The
// listener is not called.
void EditCore::apply_remote(std::string_view new_text_raw)
{
    const std::string new_text = sanitize_utf8(new_text_raw);
    const std::string_view old = m_buffer.text();
    if (old == new_text) {
        return;
    }
    std::size_t prefix = 0;
    const std::size_t shorter = std::min(old.size(), new_text.size());
    while (prefix < shorter && old[prefix] == new_text[prefix]) {
        ++prefix;
    }
    // Pulled back to a character start so the splice never splits a multi-byte character.
    prefix = floor_char_boundary(old, prefix);
    std::size_t suffix = 0;
    // The cap shorter - prefix keeps the suffix from overlapping the prefix.
    while (
        suffix < shorter - prefix && old[old.size() - 1 - suffix] == new_text[new_text.size() - 1 - suffix]) {
        ++suffix;
    }
    // The suffix must start on a character boundary (the bytes agree, so both texts agree on it).
    while (suffix > 0 && floor_char_boundary(old, old.size() - suffix) != old.size() - suffix) {
        --suffix;
    }
    const std::size_t old_end = old.size() - suffix;
    const std::size_t new_end = new_text.size() - suffix;
    const auto delta = static_cast<std::ptrdiff_t>(new_end) - static_cast<std::ptrdiff_t>(old_end);
    const auto map = [&](std::size_t pos) {
        if (pos < prefix) {
            return pos;
        }
        if (pos >= old_end) {
            return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(pos) + delta);
        }
        return prefix; // its character was removed: the caret goes where the removal happened
    };
    const std::size_t caret = map(m_caret);
    const std::size_t anchor = map(m_anchor);
    apply(prefix, old_end, std::string_view(new_text).substr(prefix, new_end - prefix), false);
    m_caret = caret;
    m_anchor = anchor;
    m_goal_valid = false;
    // Positions in the history refer to the text before the change; replaying them could damage
    // the collaborator's edit, so the history starts afresh.
    m_undo.clear();
    m_redo.clear();
    m_group_open = false;
}

// Floors the offset to a character start; without extend the anchor follows. The goal column is
// dropped and the undo group closed, so typing after a move starts a new undo step.
void EditCore::set_caret(std::size_t offset, bool extend)
{
    m_caret = floor_char_boundary(m_buffer.text(), offset);
    if (!extend) {
        m_anchor = m_caret;
    }
    m_goal_valid = false;
    m_group_open = false;
}

void EditCore::select(std::size_t anchor, std::size_t caret)
{
    set_caret(anchor);
    set_caret(caret, true);
}

void EditCore::select_all()
{
    select(0, m_buffer.size());
}

// Stays within the offset's line. At the end of a non-empty line it steps back one grapheme to
// take the last word, and an empty line gives an empty selection. Otherwise it spreads both ways
// over graphemes of the clicked one's class.
void EditCore::select_word_at(std::size_t offset)
{
    const std::string_view text = m_buffer.text();
    offset = floor_char_boundary(text, offset);
    const std::size_t line = m_buffer.line_of(offset);
    const std::size_t line_start = m_buffer.line_start(line);
    const std::size_t line_end = m_buffer.line_end(line);
    if (offset == line_end && offset > line_start) {
        offset = prev_grapheme(text, offset);
    }
    if (offset >= line_end) {
        select(offset, offset);
        return;
    }
    const CharClass cls = char_class_at(text, offset);
    std::size_t start = offset;
    while (start > line_start) {
        const std::size_t before = prev_grapheme(text, start);
        if (char_class_at(text, before) != cls) {
            break;
        }
        start = before;
    }
    std::size_t end = offset;
    while (end < line_end && char_class_at(text, end) == cls) {
        end = next_grapheme(text, end);
    }
    select(start, end);
}

void EditCore::select_line_at(std::size_t offset)
{
    const std::size_t line = m_buffer.line_of(offset);
    // Ending at the next line's start takes the line break along.
    const std::size_t end
        = line + 1 < m_buffer.line_count() ? m_buffer.line_start(line + 1) : m_buffer.size();
    select(m_buffer.line_start(line), end);
}

void EditCore::insert_text(std::string_view text)
{
    m_preedit.clear();
    m_preedit_cursor = 0;
    const std::string clean = prepare_insert(text);
    if (clean.empty()) {
        return;
    }
    edit(selection_start(), selection_end(), clean, EditKind::Typing);
}

void EditCore::copy(Clipboard& clipboard) const
{
    // A masked field never gives its text to the clipboard.
    if (m_masked || !has_selection()) {
        return;
    }
    clipboard.set_text(selected_text());
}

bool EditCore::cut(Clipboard& clipboard)
{
    if (m_masked || !has_selection()) {
        return false;
    }
    clipboard.set_text(selected_text());
    m_group_open = false;
    edit(selection_start(), selection_end(), {}, EditKind::Other);
    return true;
}

bool EditCore::paste(Clipboard& clipboard)
{
    const std::string clean = prepare_insert(clipboard.text());
    if (clean.empty()) {
        return false;
    }
    m_group_open = false;
    edit(selection_start(), selection_end(), clean, EditKind::Other);
    return true;
}

// Puts the removed bytes back over the inserted ones and reports it. It then restores the caret
// from before the edit and moves the record to redo.
bool EditCore::undo()
{
    if (m_undo.empty()) {
        return false;
    }
    Record record = std::move(m_undo.back());
    m_undo.pop_back();
    apply(record.position, record.position + record.inserted.size(), record.removed, true);
    m_caret = record.caret_before;
    m_anchor = record.anchor_before;
    m_goal_valid = false;
    m_group_open = false;
    m_redo.push_back(std::move(record));
    return true;
}

bool EditCore::redo()
{
    if (m_redo.empty()) {
        return false;
    }
    Record record = std::move(m_redo.back());
    m_redo.pop_back();
    apply(record.position, record.position + record.removed.size(), record.inserted, true);
    m_caret = record.caret_after;
    m_anchor = record.anchor_after;
    m_goal_valid = false;
    m_group_open = false;
    m_undo.push_back(std::move(record));
    return true;
}

// The cursor counts code points and is clamped to the preedit, so with two characters 5 becomes 2.
void EditCore::set_preedit(std::string text, int cursor)
{
    m_preedit = sanitize_utf8(text);
    const auto length = static_cast<int>(count_code_points(m_preedit));
    m_preedit_cursor = std::clamp(cursor, 0, length);
}

} // namespace vorn_ui::editing
