#pragma once

// The editing behaviour shared by CodeEditor and TextInput, without any drawing: caret and selection,
// moves by character, word, line and page, typing, deletion, indentation, clipboard, undo and redo with
// grouping, the input method's composition, and remote changes that keep the caret on its characters.
// Offsets are bytes of the UTF-8 text and always lie on character boundaries.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_ui/a11y.h"
#include "vorn_ui/clipboard.h"
#include "vorn_ui/events.h"
#include "vorn_ui/widgets/text_buffer.h"

namespace vorn_ui::editing {

/// The accessibility actions of an editable text: the default action and focus set `focused`; set-value
/// replaces the text through `set_text`. Returns whether the action was performed.
bool perform_text_action(a11y::ActionKind kind, const std::optional<std::string>& text, bool& focused,
    const std::function<void(const std::string&)>& set_text);

/// One change of the text in code points, as it must be applied to a shared copy of the text.
struct Splice {
    std::size_t position = 0;
    std::size_t removed = 0;
    std::string inserted;
};

/// How many lines the editor holds.
enum class LineMode : unsigned char { Single, Multi };

/// What a key did.
enum class KeyOutcome : unsigned char {
    Ignored, ///< Not an editing key: the caller may use it.
    Handled, ///< Moved the caret or selection, or copied.
    Edited, ///< Changed the text.
};

/// The editing state of one text.
class EditCore {
public:
    /// An empty text. In single-line mode line feeds in typed or pasted text become spaces.
    explicit EditCore(LineMode mode = LineMode::Multi);

    const TextBuffer& buffer() const { return m_buffer; }
    const std::string& text() const { return m_buffer.text(); }
    LineMode mode() const { return m_mode; }

    std::size_t caret() const { return m_caret; }
    std::size_t anchor() const { return m_anchor; }
    bool has_selection() const { return m_caret != m_anchor; }
    std::size_t selection_start() const { return std::min(m_caret, m_anchor); }
    std::size_t selection_end() const { return std::max(m_caret, m_anchor); }
    std::string_view selected_text() const;

    /// The text, caret and selection as assistive tools read them, in code points. A masked text
    /// reports no content and no positions.
    a11y::TextState access_text() const;

    /// Masked text is never copied or cut to the clipboard.
    void set_masked(bool masked) { m_masked = masked; }
    bool masked() const { return m_masked; }

    /// Columns per Tab stop.
    void set_tab_width(std::size_t width) { m_tab_width = width == 0 ? 1 : width; }
    /// Lines moved by Page Up and Page Down.
    void set_page_lines(std::size_t lines) { m_page_lines = lines == 0 ? 1 : lines; }

    /// Called with every local change of the text (typing, deleting, undo...), never for
    /// `replace_all_silently` or `apply_remote`.
    void set_splice_listener(std::function<void(const Splice&)> listener)
    {
        m_listener = std::move(listener);
    }

    /// Replaces the whole text as a local edit (undoable, reported); the caret goes to the end.
    void set_text(std::string_view text);
    /// Replaces the whole text without undo history or report (a fresh binding); caret at the end.
    void reset_text(std::string_view text);
    /// Forgets the text for good: empties it, drops the undo and redo history and the composition, and
    /// overwrites the bytes of every string it releases with zeros first, so that a secret typed here
    /// (a password) does not linger in freed memory. Not reported to the splice listener.
    void wipe();
    /// Takes in a text changed by someone else: the differing middle is replaced and the caret and
    /// selection stay on the same characters. Undo history is dropped when the text changed.
    void apply_remote(std::string_view new_text);

    /// Places the caret at `offset` (moved to a character boundary); with `extend` the anchor stays.
    void set_caret(std::size_t offset, bool extend = false);
    /// Selects bytes [anchor, caret).
    void select(std::size_t anchor, std::size_t caret);
    void select_all();
    /// Selects the word (or run of spaces or punctuation) around `offset`.
    void select_word_at(std::size_t offset);
    /// Selects the line holding `offset`, with its line feed.
    void select_line_at(std::size_t offset);

    /// Types `text` over the selection (sanitised; grouped with neighbouring typing for undo).
    void insert_text(std::string_view text);
    /// Handles an editing key; clipboard keys use `clipboard`.
    KeyOutcome handle_key(const KeyEvent& key, Clipboard& clipboard);

    void copy(Clipboard& clipboard) const;
    bool cut(Clipboard& clipboard);
    bool paste(Clipboard& clipboard);
    bool undo();
    bool redo();
    bool can_undo() const { return !m_undo.empty(); }
    bool can_redo() const { return !m_redo.empty(); }
    /// Ends the current undo group, so that the next edit starts a new one.
    void break_undo_group() { m_group_open = false; }

    /// The input method's composition shown at the caret; it is not part of the text.
    void set_preedit(std::string text, int cursor);
    const std::string& preedit() const { return m_preedit; }
    int preedit_cursor() const { return m_preedit_cursor; }

    /// Counts every change of the text; a view uses it to know when to lay out again.
    std::uint64_t revision() const { return m_revision; }
    /// The first line changed since the last `take_changed_from_line` (or the line count when none).
    std::size_t take_changed_from_line();

private:
    enum class EditKind : unsigned char { Typing, Erasing, Other };
    struct Record {
        std::size_t position = 0;
        std::string removed;
        std::string inserted;
        std::size_t caret_before = 0;
        std::size_t anchor_before = 0;
        std::size_t caret_after = 0;
        std::size_t anchor_after = 0;
        EditKind kind = EditKind::Other;
    };

    void edit(std::size_t start, std::size_t end, std::string_view insert, EditKind kind);
    void apply(std::size_t start, std::size_t end, std::string_view insert, bool report);
    bool try_merge(const Record& record);
    std::string prepare_insert(std::string_view text) const;

    void move_horizontal(bool forward, bool by_word, bool extend);
    void move_vertical(std::ptrdiff_t lines, bool extend);
    void move_home(bool extend);
    void move_end(bool extend);
    std::size_t word_left(std::size_t offset) const;
    std::size_t word_right(std::size_t offset) const;
    void erase(bool forward, bool by_word);
    void newline();
    void indent(bool outdent);
    void note_changed_line(std::size_t line);

    TextBuffer m_buffer;
    LineMode m_mode;
    std::size_t m_caret = 0;
    std::size_t m_anchor = 0;
    std::size_t m_goal_column = 0;
    bool m_goal_valid = false;
    bool m_masked = false;
    std::size_t m_tab_width = 4;
    std::size_t m_page_lines = 20;
    std::function<void(const Splice&)> m_listener;
    std::vector<Record> m_undo;
    std::vector<Record> m_redo;
    bool m_group_open = false;
    std::string m_preedit;
    int m_preedit_cursor = 0;
    std::uint64_t m_revision = 0;
    std::size_t m_changed_from_line = 0;
};

} // namespace vorn_ui::editing
