// Caret moves, deletion, line feeds, indentation and the key map of EditCore.

#include <algorithm>

#include "vorn_ui/widgets/edit_core.h"

namespace vorn_ui::editing {

namespace {

// Counts leading spaces and tabs in bytes.
std::size_t leading_blanks(std::string_view line)
{
    std::size_t count = 0;
    while (count < line.size() && (line[count] == ' ' || line[count] == '\t')) {
        ++count;
    }
    return count;
}

} // namespace

// Skips spaces backwards, then a run of the class just before. In "foo bar" from 4 it skips the
// space to 3, then "foo" to 0.
std::size_t EditCore::word_left(std::size_t offset) const
{
    const std::string_view text = m_buffer.text();
    while (offset > 0 && char_class_at(text, prev_grapheme(text, offset)) == CharClass::Space) {
        offset = prev_grapheme(text, offset);
    }
    if (offset == 0) {
        return 0;
    }
    const CharClass cls = char_class_at(text, prev_grapheme(text, offset));
    while (offset > 0 && char_class_at(text, prev_grapheme(text, offset)) == cls) {
        offset = prev_grapheme(text, offset);
    }
    return offset;
}

// The mirror case: in "foo bar" from 3 it skips the space to 4 and stops after "bar" at 7. Past
// trailing spaces it ends at the text's end.
std::size_t EditCore::word_right(std::size_t offset) const
{
    const std::string_view text = m_buffer.text();
    while (offset < text.size() && char_class_at(text, offset) == CharClass::Space) {
        offset = next_grapheme(text, offset);
    }
    if (offset >= text.size()) {
        return text.size();
    }
    const CharClass cls = char_class_at(text, offset);
    while (offset < text.size() && char_class_at(text, offset) == cls) {
        offset = next_grapheme(text, offset);
    }
    return offset;
}

void EditCore::move_horizontal(bool forward, bool by_word, bool extend)
{
    // A plain arrow with a selection collapses it to the edge on the arrow's side and moves no
    // further.
    if (has_selection() && !extend && !by_word) {
        set_caret(forward ? selection_end() : selection_start());
        return;
    }
    const std::string_view text = m_buffer.text();
    std::size_t target = 0;
    if (by_word) {
        target = forward ? word_right(m_caret) : word_left(m_caret);
    } else {
        target = forward ? next_grapheme(text, m_caret) : prev_grapheme(text, m_caret);
    }
    set_caret(target, extend);
}

// The goal column, in code points, survives a run of vertical moves, so short lines passed on the
// way do not lose it. From column 10 over a 4-character line the caret lands at 4, then back at 10
// on a longer line. Moving past the first or last line goes to the text's start or end.
void EditCore::move_vertical(std::ptrdiff_t lines, bool extend)
{
    const std::size_t line = m_buffer.line_of(m_caret);
    const std::size_t column = m_goal_valid
        ? m_goal_column
        : count_code_points(std::string_view(m_buffer.text())
                                .substr(m_buffer.line_start(line), m_caret - m_buffer.line_start(line)));
    const auto target = static_cast<std::ptrdiff_t>(line) + lines;
    std::size_t offset = 0;
    if (target < 0) {
        offset = 0;
    } else if (static_cast<std::size_t>(target) >= m_buffer.line_count()) {
        offset = m_buffer.size();
    } else {
        const auto target_line = static_cast<std::size_t>(target);
        offset = std::min(advance_code_points(m_buffer.text(), m_buffer.line_start(target_line), column),
            m_buffer.line_end(target_line));
    }
    // The goal is stored after set_caret, because set_caret clears it.
    set_caret(offset, extend);
    m_goal_column = column;
    m_goal_valid = true;
}

void EditCore::move_home(bool extend)
{
    // Home goes to the first non-blank character, and from there to the line's start.
    const std::size_t line = m_buffer.line_of(m_caret);
    const std::size_t start = m_buffer.line_start(line);
    const std::size_t first = start + leading_blanks(m_buffer.line_text(line));
    // From the first non-blank it goes to the line's start. From anywhere else, the start
    // included, it goes to the first non-blank.
    set_caret(m_caret == first ? start : first, extend);
}

void EditCore::move_end(bool extend)
{
    set_caret(m_buffer.line_end(m_buffer.line_of(m_caret)), extend);
}

// A selection is removed as a whole, and closing the group keeps the next Backspace out of its
// undo step.
void EditCore::erase(bool forward, bool by_word)
{
    if (has_selection()) {
        edit(selection_start(), selection_end(), {}, EditKind::Erasing);
        m_group_open = false;
        return;
    }
    const std::string_view text = m_buffer.text();
    std::size_t target = 0;
    if (forward) {
        target = by_word ? word_right(m_caret) : next_grapheme(text, m_caret);
    } else {
        target = by_word ? word_left(m_caret) : prev_grapheme(text, m_caret);
    }
    // At the text's edge the target equals the caret and nothing is recorded.
    if (target == m_caret) {
        return;
    }
    // The caret lands at the range start, so repeated Backspace records meet try_merge's prepend
    // case.
    edit(std::min(target, m_caret), std::max(target, m_caret), {}, EditKind::Erasing);
}

// Copies the line's leading blanks, but no more than lie before the selection's start. In "    x"
// with the caret at column 2, Enter inserts a line feed and two spaces.
void EditCore::newline()
{
    const std::size_t line = m_buffer.line_of(selection_start());
    const std::string_view line_text = m_buffer.line_text(line);
    const std::size_t before_caret = selection_start() - m_buffer.line_start(line);
    const std::size_t blanks = std::min(leading_blanks(line_text), before_caret);
    std::string insert = "\n";
    insert += line_text.substr(0, blanks);
    m_group_open = false;
    edit(selection_start(), selection_end(), insert, EditKind::Other);
}

void EditCore::indent(bool outdent)
{
    const std::size_t first_line = m_buffer.line_of(selection_start());
    std::size_t last_line = m_buffer.line_of(selection_end());
    const bool block = first_line != last_line;
    if (!block && !outdent) {
        // A Tab without a multi-line selection inserts spaces up to the next stop.
        const std::size_t start = m_buffer.line_start(first_line);
        // Columns count code points. With tab width 4 and column 6, 4 - 6 % 4 gives 2 spaces.
        const std::size_t column
            = count_code_points(std::string_view(m_buffer.text()).substr(start, selection_start() - start));
        m_group_open = false;
        edit(selection_start(), selection_end(), std::string(m_tab_width - column % m_tab_width, ' '),
            EditKind::Other);
        return;
    }
    if (block && selection_end() == m_buffer.line_start(last_line)) {
        --last_line; // a selection ending at a line's start does not take that line
    }
    const std::size_t block_start = m_buffer.line_start(first_line);
    const std::size_t block_end = m_buffer.line_end(last_line);
    // Rebuild the block line by line, remembering each line's old and new start and the blanks
    // removed or added, to carry the caret and anchor over.
    struct LineShift {
        std::size_t old_start;
        std::size_t new_start;
        // removed and added count the leading bytes taken from, or put before, the line's old
        // text.
        std::size_t removed;
        std::size_t added;
    };
    std::vector<LineShift> shifts;
    std::string rebuilt;
    for (std::size_t line = first_line; line <= last_line; ++line) {
        const std::string_view text = m_buffer.line_text(line);
        LineShift shift {m_buffer.line_start(line), block_start + rebuilt.size(), 0, 0};
        if (outdent) {
            // Outdent takes one leading tab, or else up to tab width of leading spaces only. With
            // width 4, "  \tx" loses its 2 spaces but keeps the tab.
            if (!text.empty() && text.front() == '\t') {
                shift.removed = 1;
            } else {
                shift.removed = std::min(leading_blanks(text), m_tab_width);
                shift.removed = std::min(shift.removed,
                    static_cast<std::size_t>(std::find_if(text.begin(), text.end(), [](char c) {
                        return c != ' ';
                    }) - text.begin()));
            }
        } else if (!text.empty()) {
            shift.added = m_tab_width;
            rebuilt.append(m_tab_width, ' ');
        }
        rebuilt += text.substr(shift.removed);
        if (line < last_line) {
            rebuilt.push_back('\n');
        }
        shifts.push_back(shift);
    }
    // A block with nothing to change, as when outdenting unindented lines, leaves no undo record.
    if (rebuilt == std::string_view(m_buffer.text()).substr(block_start, block_end - block_start)) {
        return;
    }
    // Carries a position over the rebuild. Before the block it stays, and past its end it shifts
    // by the change in length. Inside, it keeps its place in the line's text, minus removed plus
    // added; a position within the removed blanks lands at the new content start. Outdenting a
    // line at 10 by 4 moves 12 to 10 and 15 to 11.
    const auto map = [&](std::size_t pos) {
        if (pos < block_start) {
            return pos;
        }
        if (pos > block_end) {
            return pos - (block_end - block_start) + rebuilt.size();
        }
        const LineShift* shift = &shifts.front();
        // Picks the last line starting at or before pos.
        for (const LineShift& candidate : shifts) {
            if (candidate.old_start <= pos) {
                shift = &candidate;
            }
        }
        const std::size_t column = pos - shift->old_start;
        return shift->new_start + shift->added + (column > shift->removed ? column - shift->removed : 0);
    };
    const std::size_t caret = map(m_caret);
    const std::size_t anchor = map(m_anchor);
    m_group_open = false;
    edit(block_start, block_end, rebuilt, EditKind::Other);
    // edit put the caret at the block's end. The mapped selection replaces it, also in the record
    // edit just pushed (Other never merges), so redo restores it too.
    m_caret = caret;
    m_anchor = anchor;
    m_undo.back().caret_after = caret;
    m_undo.back().anchor_after = anchor;
}

// Runs the key's action, then compares the revision. It returns Edited if the text changed and
// Handled if the key was used without a change. Keys left to the caller, such as Enter in a
// single-line field, return Ignored.
KeyOutcome EditCore::handle_key(const KeyEvent& key, Clipboard& clipboard)
{
    const std::uint64_t before = m_revision;
    const Modifiers mods = key.modifiers;
    const bool cmd = mods.command();
    const bool multi = m_mode == LineMode::Multi;
    bool handled = true;
    switch (key.key) {
    case Key::Left:
    case Key::Right:
        // Command or Alt moves by word, and Shift extends.
        move_horizontal(key.key == Key::Right, cmd || mods.alt, mods.shift);
        break;
    case Key::Up:
    case Key::Down:
        if (!multi || cmd || mods.alt) {
            handled = false;
        } else {
            move_vertical(key.key == Key::Up ? -1 : 1, mods.shift);
        }
        break;
    case Key::PageUp:
    case Key::PageDown:
        if (!multi || cmd || mods.alt) {
            handled = false;
        } else {
            const auto lines = static_cast<std::ptrdiff_t>(m_page_lines);
            move_vertical(key.key == Key::PageUp ? -lines : lines, mods.shift);
        }
        break;
    case Key::Home:
        cmd ? set_caret(0, mods.shift) : move_home(mods.shift);
        break;
    case Key::End:
        cmd ? set_caret(m_buffer.size(), mods.shift) : move_end(mods.shift);
        break;
    case Key::Backspace:
    case Key::Delete:
        // Shift+Delete cuts. With Command or Alt, Backspace and Delete erase a word.
        if (key.key == Key::Delete && mods.shift && !cmd) {
            cut(clipboard);
        } else {
            erase(key.key == Key::Delete, cmd || mods.alt);
        }
        break;
    case Key::Insert:
        if (mods.shift && !cmd) {
            paste(clipboard);
        } else if (cmd && !mods.shift) {
            copy(clipboard);
        } else {
            handled = false;
        }
        break;
    case Key::Enter:
        if (!multi || cmd || mods.alt) {
            handled = false;
        } else {
            newline();
        }
        break;
    case Key::Tab:
        if (!multi || cmd || mods.alt) {
            handled = false;
        } else {
            indent(mods.shift);
        }
        break;
    case Key::Character:
        // Letter shortcuts need Command without Alt. Shift turns Command+Z into redo.
        if (!cmd || mods.alt) {
            handled = false;
        } else if (key.is_character("a")) {
            select_all();
        } else if (key.is_character("c")) {
            copy(clipboard);
        } else if (key.is_character("x")) {
            cut(clipboard);
        } else if (key.is_character("v")) {
            paste(clipboard);
        } else if (key.is_character("z")) {
            mods.shift ? redo() : undo();
        } else if (key.is_character("y")) {
            redo();
        } else {
            handled = false;
        }
        break;
    default:
        handled = false;
        break;
    }
    if (!handled) {
        return KeyOutcome::Ignored;
    }
    return m_revision != before ? KeyOutcome::Edited : KeyOutcome::Handled;
}

} // namespace vorn_ui::editing
