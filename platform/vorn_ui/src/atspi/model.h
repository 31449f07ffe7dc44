#pragma once

// The window's accessibility tree as the desktop's accessibility bus sees it, without any bus: AT-SPI
// roles and state sets for our nodes, stable generated object paths, a flattened snapshot that answers
// the bus's questions, the changes between two snapshots (the events a screen reader hears), and the
// text units of the text interface. Offsets in texts count code points, as AT-SPI does.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vorn_ui/a11y.h"

namespace vorn_ui::atspi {

/// Every object of ours lives under this path; the application itself is "root" below it.
inline constexpr std::string_view object_prefix = "/org/a11y/atspi/accessible/";
inline constexpr std::string_view root_path = "/org/a11y/atspi/accessible/root";
/// The path AT-SPI uses for "no object".
inline constexpr std::string_view null_path = "/org/a11y/atspi/null";

/// The AT-SPI role numbers of the roles we expose (AtspiRole).
namespace role {
inline constexpr std::uint32_t check_box = 7;
inline constexpr std::uint32_t dialog = 16;
inline constexpr std::uint32_t frame = 23;
inline constexpr std::uint32_t image = 27;
inline constexpr std::uint32_t label = 29;
inline constexpr std::uint32_t list = 31;
inline constexpr std::uint32_t list_item = 32;
inline constexpr std::uint32_t menu = 33;
inline constexpr std::uint32_t menu_item = 35;
inline constexpr std::uint32_t page_tab = 37;
inline constexpr std::uint32_t page_tab_list = 38;
inline constexpr std::uint32_t panel = 39;
inline constexpr std::uint32_t password_text = 40;
inline constexpr std::uint32_t push_button = 43;
inline constexpr std::uint32_t split_pane = 53;
inline constexpr std::uint32_t status_bar = 54;
inline constexpr std::uint32_t table = 55;
inline constexpr std::uint32_t text = 61;
inline constexpr std::uint32_t tool_bar = 63;
inline constexpr std::uint32_t tree = 65;
inline constexpr std::uint32_t application = 75;
inline constexpr std::uint32_t entry = 79;
inline constexpr std::uint32_t tree_item = 91;
inline constexpr std::uint32_t landmark = 110;
} // namespace role

/// The AT-SPI state numbers we report (AtspiStateType).
namespace state {
inline constexpr std::uint32_t active = 1;
inline constexpr std::uint32_t collapsed = 5;
inline constexpr std::uint32_t editable = 7;
inline constexpr std::uint32_t enabled = 8;
inline constexpr std::uint32_t expandable = 9;
inline constexpr std::uint32_t expanded = 10;
inline constexpr std::uint32_t focusable = 11;
inline constexpr std::uint32_t focused = 12;
inline constexpr std::uint32_t modal = 16;
inline constexpr std::uint32_t multi_line = 17;
inline constexpr std::uint32_t resizable = 21;
inline constexpr std::uint32_t selectable = 22;
inline constexpr std::uint32_t selected = 23;
inline constexpr std::uint32_t sensitive = 24;
inline constexpr std::uint32_t showing = 25;
inline constexpr std::uint32_t single_line = 26;
inline constexpr std::uint32_t visible = 30;
inline constexpr std::uint32_t selectable_text = 38;
} // namespace state

/// The AT-SPI role of a node: a masked text input is password text.
std::uint32_t role_of(const a11y::AccessNode& node);
/// The role's name as AT-SPI spells it ("push button", "password text"...); "unknown" for others.
std::string_view role_name_of(std::uint32_t role);

/// A state set as the two 32-bit words AT-SPI sends.
using StateBits = std::array<std::uint32_t, 2>;
/// The states of a node (enabled, focusable, focused, showing, selected, expanded, editable...).
StateBits states_of(const a11y::AccessNode& node);
/// True when `bits` holds `state_number`.
bool has_state(const StateBits& bits, std::uint32_t state_number);
/// The AT-SPI name of a state we report ("focused", "showing"...), empty for others.
std::string_view state_name(std::uint32_t state_number);

/// The interfaces a node offers besides Accessible: Component always, Action with actions (and an id
/// to perform them by), Text for an editable text, Value for a numeric value.
std::vector<std::string> interfaces_of(const a11y::AccessNode& node);

/// Gives every node identity a generated object path that stays the same while the identity lives.
/// Identities may hold any byte (NUL included); paths are only ever "/org/a11y/atspi/accessible/<n>".
class PathTable {
public:
    /// The path of `identity`, made on first use.
    std::string path_for(const std::string& identity);
    /// Forgets every identity not in `keep`.
    void retain(const std::vector<std::string>& keep);
    std::size_t size() const { return m_numbers.size(); }

private:
    std::unordered_map<std::string, std::uint64_t> m_numbers;
    std::uint64_t m_next = 1;
};

/// One node of a snapshot, without its children (they are listed by index).
struct FlatNode {
    std::string identity; ///< "#" and the id, or the parent's identity and "/" and the child index.
    std::string path;
    a11y::AccessNode node; ///< `children` is empty here.
    std::optional<std::size_t> parent; ///< None for the window, whose parent is the application.
    std::size_t index_in_parent = 0;
    std::vector<std::size_t> children;
};

/// The window's tree, flattened depth first (the window first).
struct Snapshot {
    std::vector<FlatNode> nodes;
    std::unordered_map<std::string, std::size_t> by_path;
    std::unordered_map<std::string, std::size_t> by_identity;
    std::optional<std::size_t> focused; ///< The last focused node, depth first.
    double scale = 1.0; ///< Physical pixels per logical pixel.

    const FlatNode* find(std::string_view path) const;
    const FlatNode* find_identity(const std::string& identity) const;
};

/// Flattens `window`, giving each node its identity and path. A node with an id is known by it (a
/// repeated id gets its occurrence number added); a node without one by its place in the tree.
Snapshot flatten(const a11y::AccessNode& window, PathTable& paths, double scale = 1.0);

/// One event to send, computed from two snapshots.
struct Change {
    enum class Kind : std::uint8_t {
        ChildRemoved, ///< `path` lost `child_path` at index `detail1`.
        ChildAdded, ///< `path` gained `child_path` at index `detail1`.
        Name, ///< `text` is the new name.
        Description, ///< `text` is the new description.
        State, ///< `detail` names the state, `detail1` is 1 when set.
        TextRemoved, ///< `detail2` code points removed at `detail1`; `text` holds them.
        TextInserted, ///< `text` inserted at `detail1`, `detail2` code points long.
        Caret, ///< The caret moved to `detail1`.
        Value, ///< The numeric value changed.
        Focus, ///< `path` took the focus.
    };
    Kind kind = Kind::Name;
    std::string path;
    std::string detail;
    std::int32_t detail1 = 0;
    std::int32_t detail2 = 0;
    std::string child_path;
    std::string text;
};

/// The events that turn `before` into `after`, removals before additions, the focus last.
std::vector<Change> diff(const Snapshot& before, const Snapshot& after);

/// A range of code points [start, end).
struct TextRange {
    std::size_t start = 0;
    std::size_t end = 0;
};

/// Text units of the text interface.
enum class TextUnit : std::uint8_t { Character, Word, Sentence, Line, Paragraph };

/// The code points of UTF-8 `text` (invalid bytes read as U+FFFD).
std::u32string decode_utf8(std::string_view text);
/// UTF-8 of `text`.
std::string encode_utf8(std::u32string_view text);
/// The code points [start, end) of `text` as UTF-8; `end` past the text (or negative) means its end.
std::string slice(std::string_view text, std::int64_t start, std::int64_t end);

/// The unit of `text` that holds code point `offset`: a character; a word and the spaces after it;
/// a line with its line feed; sentences and paragraphs are lines. Empty at or past the end.
TextRange unit_at(std::u32string_view text, std::size_t offset, TextUnit unit);
/// The unit before the one holding `offset` (empty at the start).
TextRange unit_before(std::u32string_view text, std::size_t offset, TextUnit unit);
/// The unit after the one holding `offset` (empty at the end).
TextRange unit_after(std::u32string_view text, std::size_t offset, TextUnit unit);
/// The unit for an AT-SPI boundary or granularity number: granularity 0 char, 1 word, 2 sentence,
/// 3 line, 4 paragraph; boundary 0 char, 1-2 word, 3-4 sentence, 5-6 line.
TextUnit unit_of_granularity(std::uint32_t granularity);
TextUnit unit_of_boundary(std::uint32_t boundary);

} // namespace vorn_ui::atspi
