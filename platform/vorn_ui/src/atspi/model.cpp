/*
 * Turns the window's accessibility tree into a flat snapshot whose nodes carry object paths, and
 * compares two snapshots to produce the changes to announce. flatten walks the tree in pre-order,
 * giving each node an identity (from its id, or from its parent's identity and its index) and
 * asking a PathTable for that identity's path. diff then pairs old and new nodes by identity,
 * never by position. The PathTable is the state kept between calls: paths stay the same across
 * snapshots only while one table is reused, and retain forgets identities that are no longer kept.
 * The rest maps roles and states to numbers and names, and finds text units measured in code
 * points, not bytes.
 */
#include "atspi/model.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

namespace vorn_ui::atspi {

namespace {

using a11y::ActionKind;
using a11y::Role;

// Searched linearly by role_name_of; a number missing from this table is named "unknown".
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 24> role_names {{
    {role::check_box, "check box"},
    {role::dialog, "dialog"},
    {role::frame, "frame"},
    {role::image, "image"},
    {role::label, "label"},
    {role::list, "list"},
    {role::list_item, "list item"},
    {role::menu, "menu"},
    {role::menu_item, "menu item"},
    {role::page_tab, "page tab"},
    {role::page_tab_list, "page tab list"},
    {role::panel, "panel"},
    {role::password_text, "password text"},
    {role::push_button, "push button"},
    {role::split_pane, "split pane"},
    {role::status_bar, "status bar"},
    {role::table, "table"},
    {role::text, "text"},
    {role::tool_bar, "tool bar"},
    {role::tree, "tree"},
    {role::application, "application"},
    {role::entry, "entry"},
    {role::tree_item, "tree item"},
    {role::landmark, "landmark"},
}};

// The order of this table is the order in which diff_node emits state changes for one node;
// state_name returns an empty view for a number not listed here.
constexpr std::array<std::pair<std::uint32_t, std::string_view>, 18> state_names {{
    {state::active, "active"},
    {state::collapsed, "collapsed"},
    {state::editable, "editable"},
    {state::enabled, "enabled"},
    {state::expandable, "expandable"},
    {state::expanded, "expanded"},
    {state::focusable, "focusable"},
    {state::focused, "focused"},
    {state::modal, "modal"},
    {state::multi_line, "multi-line"},
    {state::resizable, "resizable"},
    {state::selectable, "selectable"},
    {state::selected, "selected"},
    {state::sensitive, "sensitive"},
    {state::showing, "showing"},
    {state::single_line, "single-line"},
    {state::visible, "visible"},
    {state::selectable_text, "selectable-text"},
}};

// Sets bit state_number % 32 of word state_number / 32, so state 35 sets bit 3 of the second word.
void set_state(StateBits& bits, std::uint32_t state_number)
{
    bits.at(state_number / 32) |= 1U << (state_number % 32);
}

// Appends the node and then its subtree in pre-order, so a parent always sits before its children
// in out.nodes. The vector may reallocate during recursion, so the parent is reached again through
// its index `self`, never through a reference held across the calls.
void flatten_into(const a11y::AccessNode& node, std::optional<std::size_t> parent, std::size_t index,
    std::string identity, Snapshot& out, PathTable& paths, std::unordered_map<std::string, int>& seen_ids)
{
    const std::size_t self = out.nodes.size();
    FlatNode flat;
    flat.identity = std::move(identity);
    flat.path = paths.path_for(flat.identity);
    flat.parent = parent;
    flat.index_in_parent = index;
    flat.node = node;
    // The flat copy keeps only the node's own fields; its children are recorded as indices into
    // out.nodes instead.
    flat.node.children.clear();
    // When several nodes claim focus, the last one in pre-order wins.
    if (node.focused) {
        out.focused = self;
    }
    // emplace leaves an existing key untouched, so if a key repeats, the first node stays mapped.
    out.by_path.emplace(flat.path, self);
    out.by_identity.emplace(flat.identity, self);
    out.nodes.push_back(std::move(flat));

    for (std::size_t i = 0; i < node.children.size(); ++i) {
        const a11y::AccessNode& child = node.children[i];
        std::string child_identity;
        if (!child.id.empty()) {
            // Occurrences are counted over the whole tree, not per parent: three nodes with id
            // "ok" become "#ok", then "#ok" plus a separator and 1, then the same with 2. A node
            // with an id therefore keeps its identity when it moves to another parent.
            const int occurrence = seen_ids[child.id]++;
            child_identity = "#" + child.id;
            if (occurrence > 0) {
                child_identity += fmt::format("\x1f{}", occurrence);
            }
        } else {
            // A node without an id is named by position, so the third such child of "#main" is
            // "#main/2", and its identity changes whenever an earlier sibling is inserted or
            // removed.
            child_identity = out.nodes[self].identity + fmt::format("/{}", i);
        }
        // The child is pushed at exactly this index by the recursive call that follows.
        out.nodes[self].children.push_back(out.nodes.size());
        flatten_into(child, self, i, std::move(child_identity), out, paths, seen_ids);
    }
}

std::vector<std::string> child_identities(const Snapshot& snapshot, const FlatNode& node)
{
    std::vector<std::string> out;
    out.reserve(node.children.size());
    for (std::size_t child : node.children) {
        out.push_back(snapshot.nodes[child].identity);
    }
    return out;
}

// Children removed from and added to one parent, in the order a client applies them: removals from the
// last index down (each index valid when applied), then additions from the first index up.
void diff_children(const Snapshot& before, const FlatNode& old_node, const Snapshot& after,
    const FlatNode& new_node, std::vector<Change>& out)
{
    const auto old_ids = child_identities(before, old_node);
    const auto new_ids = child_identities(after, new_node);
    // Unchanged child lists, the common case, skip building the sets.
    if (old_ids == new_ids) {
        return;
    }
    const std::unordered_set<std::string> old_set(old_ids.begin(), old_ids.end());
    const std::unordered_set<std::string> new_set(new_ids.begin(), new_ids.end());
    // Children that stay but change their order are announced as removed and added again.
    std::vector<std::string> kept_old;
    std::vector<std::string> kept_new;
    for (const auto& id : old_ids) {
        if (new_set.contains(id)) {
            kept_old.push_back(id);
        }
    }
    for (const auto& id : new_ids) {
        if (old_set.contains(id)) {
            kept_new.push_back(id);
        }
    }
    // Compares the relative order of the children present in both lists. Old [a,b,c] and new
    // [a,c,d] keep the order [a,c], so only b is removed (index 1) and d is added (index 2). Old
    // [a,b,c] and new [b,a] give [a,b] against [b,a], so all three are removed at 2, 1, 0 and then
    // both are added at 0, 1.
    const bool reordered = kept_old != kept_new;
    // Counts i down from size-1 to 0 without the unsigned index wrapping below zero.
    for (std::size_t i = old_ids.size(); i-- > 0;) {
        if (reordered || !new_set.contains(old_ids[i])) {
            Change change;
            change.kind = Change::Kind::ChildRemoved;
            change.path = old_node.path;
            change.detail = "remove";
            change.detail1 = static_cast<std::int32_t>(i);
            // A removed child's path comes from the old snapshot, and an added child's path comes
            // from the new one.
            change.child_path = before.nodes[old_node.children[i]].path;
            out.push_back(std::move(change));
        }
    }
    for (std::size_t i = 0; i < new_ids.size(); ++i) {
        if (reordered || !old_set.contains(new_ids[i])) {
            Change change;
            change.kind = Change::Kind::ChildAdded;
            change.path = new_node.path;
            change.detail = "add";
            change.detail1 = static_cast<std::int32_t>(i);
            change.child_path = after.nodes[new_node.children[i]].path;
            out.push_back(std::move(change));
        }
    }
}

// Reduces any edit to at most one deletion followed by one insertion at the first differing code
// point. "cart" to "carpet" shares the prefix "car" and the suffix "t", so nothing is removed and
// "pe" is inserted at 3.
void diff_text(const a11y::TextState& old_text, const a11y::TextState& new_text, const std::string& path,
    std::vector<Change>& out)
{
    if (old_text.content != new_text.content) {
        const std::u32string a = decode_utf8(old_text.content);
        const std::u32string b = decode_utf8(new_text.content);
        std::size_t prefix = 0;
        while (prefix < a.size() && prefix < b.size() && a[prefix] == b[prefix]) {
            ++prefix;
        }
        std::size_t suffix = 0;
        // The suffix is capped at what the prefix leaves over, so the two never overlap: for "aa"
        // to "aaa" the prefix is 2, the suffix 0, and one "a" is inserted at 2.
        while (suffix < a.size() - prefix && suffix < b.size() - prefix
            && a[a.size() - 1 - suffix] == b[b.size() - 1 - suffix]) {
            ++suffix;
        }
        const std::size_t removed = a.size() - prefix - suffix;
        const std::size_t inserted = b.size() - prefix - suffix;
        if (removed > 0) {
            Change change;
            change.kind = Change::Kind::TextRemoved;
            change.path = path;
            change.detail = "delete";
            change.detail1 = static_cast<std::int32_t>(prefix);
            change.detail2 = static_cast<std::int32_t>(removed);
            change.text = encode_utf8(std::u32string_view(a).substr(prefix, removed));
            out.push_back(std::move(change));
        }
        if (inserted > 0) {
            Change change;
            change.kind = Change::Kind::TextInserted;
            change.path = path;
            change.detail = "insert";
            change.detail1 = static_cast<std::int32_t>(prefix);
            change.detail2 = static_cast<std::int32_t>(inserted);
            change.text = encode_utf8(std::u32string_view(b).substr(prefix, inserted));
            out.push_back(std::move(change));
        }
    }
    // Reported after any text change, carrying the new caret position.
    if (old_text.caret != new_text.caret) {
        Change change;
        change.kind = Change::Kind::Caret;
        change.path = path;
        change.detail1 = static_cast<std::int32_t>(new_text.caret);
        out.push_back(std::move(change));
    }
}

// Name and description changes carry the new string. Text and value are compared only when both
// versions have them, so a node that gains or loses text or a numeric value emits nothing from
// those two checks.
void diff_node(const FlatNode& old_node, const FlatNode& new_node, std::vector<Change>& out)
{
    const a11y::AccessNode& a = old_node.node;
    const a11y::AccessNode& b = new_node.node;
    if (a.label != b.label) {
        out.push_back(Change {Change::Kind::Name, new_node.path, "accessible-name", 0, 0, {}, b.label});
    }
    if (a.description != b.description) {
        out.push_back(Change {
            Change::Kind::Description, new_node.path, "accessible-description", 0, 0, {}, b.description});
    }
    // States are compared as whole bit sets derived by states_of, so a change to any field feeding
    // a state bit shows up here.
    const StateBits old_bits = states_of(a);
    const StateBits new_bits = states_of(b);
    for (const auto& [number, name] : state_names) {
        // The focus moves as one change of its own, after every other.
        if (number == state::focused) {
            continue;
        }
        const bool was = has_state(old_bits, number);
        const bool is = has_state(new_bits, number);
        if (was != is) {
            out.push_back(
                Change {Change::Kind::State, new_node.path, std::string(name), is ? 1 : 0, 0, {}, {}});
        }
    }
    if (a.text && b.text) {
        diff_text(*a.text, *b.text, new_node.path, out);
    }
    // The value change carries no number; only a change in `current` triggers it.
    if (a.numeric && b.numeric && a.numeric->current != b.numeric->current) {
        out.push_back(Change {Change::Kind::Value, new_node.path, "accessible-value", 0, 0, {}, {}});
    }
}

// Decodes one code point at byte i and returns how many bytes it used, never 0, so decode_utf8
// always moves forward. An invalid lead byte, a sequence cut short by the end of the text, or a
// bad continuation byte yields U+FFFD and consumes a single byte, so the next byte is tried again
// as a lead. Example: C3 A9 gives (0x03 << 6) | 0x29 = U+00E9.
std::size_t decode_one(std::string_view text, std::size_t i, char32_t& out)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
    const unsigned char lead = byte(i);
    std::size_t length = 1;
    char32_t value = 0xFFFD;
    if (lead < 0x80) {
        value = lead;
    } else if ((lead & 0xE0) == 0xC0) {
        length = 2;
        value = lead & 0x1F;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3;
        value = lead & 0x0F;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4;
        value = lead & 0x07;
    } else {
        out = 0xFFFD;
        return 1;
    }
    if (i + length > text.size()) {
        out = 0xFFFD;
        return 1;
    }
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80) {
            out = 0xFFFD;
            return 1;
        }
        value = (value << 6) | (byte(i + k) & 0x3F);
    }
    out = value;
    return length;
}

bool is_space(char32_t c)
{
    return c == U' ' || c == U'\t' || c == U'\n' || c == U'\r' || c == 0x00A0 || c == 0x3000;
}

// Returns the line holding `offset`, including its closing line feed. In "ab\ncd", offset 1 or 2
// gives [0,3) and offset 3 gives [3,5).
TextRange line_at(std::u32string_view text, std::size_t offset)
{
    std::size_t start = offset;
    while (start > 0 && text[start - 1] != U'\n') {
        --start;
    }
    std::size_t end = offset;
    while (end < text.size() && text[end] != U'\n') {
        ++end;
    }
    if (end < text.size()) {
        ++end; // the line feed belongs to its line
    }
    return {start, end};
}

TextRange word_at(std::u32string_view text, std::size_t offset)
{
    // A word runs from its first character over the spaces after it; spaces before the text's first
    // word belong to that word.
    std::size_t start = offset;
    // Checks text[start] itself: starting on a space steps back to the last character of the
    // previous word, so spaces are counted with the word before them.
    while (start > 0 && is_space(text[start])) {
        --start;
    }
    // In "hi  you", offset 3 walks back to 1 and then to 0, and the end then runs over "hi" and
    // the two spaces, giving [0,4). Offset 4 gives [4,7).
    while (start > 0 && !is_space(text[start - 1])) {
        --start;
    }
    std::size_t end = start;
    // This loop moves only when start is 0 and the text begins with spaces.
    while (end < text.size() && is_space(text[end])) {
        ++end;
    }
    while (end < text.size() && !is_space(text[end])) {
        ++end;
    }
    while (end < text.size() && is_space(text[end])) {
        ++end;
    }
    return {start, end};
}

} // namespace

std::uint32_t role_of(const a11y::AccessNode& node)
{
    // Masked text fields report password text whatever their editor kind.
    switch (node.role) {
    case Role::Window:
        return role::frame;
    case Role::Group:
    case Role::TabPanel:
        return role::panel;
    case Role::Region:
    case Role::Navigation:
        return role::landmark;
    case Role::Toolbar:
        return role::tool_bar;
    case Role::Button:
        return role::push_button;
    case Role::Label:
        return role::label;
    case Role::Status:
        return role::status_bar;
    case Role::TextInput:
        return node.masked ? role::password_text : role::entry;
    case Role::TextEditor:
        return node.masked ? role::password_text : role::text;
    case Role::List:
        return role::list;
    case Role::ListItem:
        return role::list_item;
    case Role::Tree:
        return role::tree;
    case Role::TreeItem:
        return role::tree_item;
    case Role::TabList:
        return role::page_tab_list;
    case Role::Tab:
        return role::page_tab;
    case Role::Grid:
        return role::table;
    case Role::Splitter:
        return role::split_pane;
    case Role::Menu:
        return role::menu;
    case Role::MenuItem:
        return role::menu_item;
    case Role::Dialog:
        return role::dialog;
    case Role::CheckBox:
        return role::check_box;
    case Role::Image:
        return role::image;
    }
    // Reached only for a value the switch does not name.
    return role::panel;
}

std::string_view role_name_of(std::uint32_t role_number)
{
    for (const auto& [number, name] : role_names) {
        if (number == role_number) {
            return name;
        }
    }
    return "unknown";
}

StateBits states_of(const a11y::AccessNode& node)
{
    // Bits come only from the node's own fields, so equal nodes always produce equal sets.
    StateBits bits {0, 0};
    if (node.enabled) {
        set_state(bits, state::enabled);
        set_state(bits, state::sensitive);
    }
    if (node.showing) {
        set_state(bits, state::visible);
        set_state(bits, state::showing);
    }
    if (node.focusable || node.supports(ActionKind::Focus)) {
        set_state(bits, state::focusable);
    }
    if (node.focused) {
        set_state(bits, state::focused);
    }
    const bool item = node.role == Role::Tab || node.role == Role::ListItem || node.role == Role::TreeItem;
    if (item || node.supports(ActionKind::Select)) {
        set_state(bits, state::selectable);
    }
    if (node.selected) {
        set_state(bits, state::selected);
    }
    // `expanded` being present marks the node as expandable; its value then picks expanded or
    // collapsed.
    if (node.expanded) {
        set_state(bits, state::expandable);
        set_state(bits, *node.expanded ? state::expanded : state::collapsed);
    }
    // Any node with text is reported editable; masked text is never reported as selectable text.
    if (node.text) {
        set_state(bits, state::editable);
        set_state(bits, node.text->multi_line ? state::multi_line : state::single_line);
        if (!node.masked) {
            set_state(bits, state::selectable_text);
        }
    }
    if (node.role == Role::Window) {
        set_state(bits, state::active);
        set_state(bits, state::resizable);
    }
    if (node.role == Role::Dialog) {
        set_state(bits, state::modal);
    }
    return bits;
}

bool has_state(const StateBits& bits, std::uint32_t state_number)
{
    // Numbers of 64 or more read as unset instead of reaching at().
    return state_number < 64 && (bits.at(state_number / 32) & (1U << (state_number % 32))) != 0;
}

std::string_view state_name(std::uint32_t state_number)
{
    for (const auto& [number, name] : state_names) {
        if (number == state_number) {
            return name;
        }
    }
    return {};
}

std::vector<std::string> interfaces_of(const a11y::AccessNode& node)
{
    // Accessible and Component are always listed. Action needs both a non-empty id and at least
    // one action.
    std::vector<std::string> out {"org.a11y.atspi.Accessible", "org.a11y.atspi.Component"};
    if (!node.id.empty() && !node.actions.empty()) {
        out.emplace_back("org.a11y.atspi.Action");
    }
    if (node.text) {
        out.emplace_back("org.a11y.atspi.Text");
    }
    if (node.numeric) {
        out.emplace_back("org.a11y.atspi.Value");
    }
    return out;
}

// An identity seen before keeps its number; a new one takes the next. Numbers are never handed out
// twice, because retain does not rewind m_next, so a node that leaves and comes back gets a new
// path.
std::string PathTable::path_for(const std::string& identity)
{
    auto [it, inserted] = m_numbers.emplace(identity, m_next);
    if (inserted) {
        ++m_next;
    }
    return fmt::format("{}{}", object_prefix, it->second);
}

void PathTable::retain(const std::vector<std::string>& keep)
{
    const std::unordered_set<std::string> kept(keep.begin(), keep.end());
    std::erase_if(m_numbers, [&](const auto& entry) { return !kept.contains(entry.first); });
}

const FlatNode* Snapshot::find(std::string_view path) const
{
    // Builds a temporary key string on every lookup; an unknown path gives nullptr.
    auto it = by_path.find(std::string(path));
    return it == by_path.end() ? nullptr : &nodes[it->second];
}

const FlatNode* Snapshot::find_identity(const std::string& identity) const
{
    auto it = by_identity.find(identity);
    return it == by_identity.end() ? nullptr : &nodes[it->second];
}

// seen_ids is rebuilt for each call, so the same tree order yields the same identities every
// frame. The window's id is counted first, so a descendant with the same id gets occurrence 1. The
// root's identity is "#" followed by its id, even when the id is empty.
Snapshot flatten(const a11y::AccessNode& window, PathTable& paths, double scale)
{
    Snapshot out;
    out.scale = scale;
    std::unordered_map<std::string, int> seen_ids;
    std::string identity = "#" + window.id;
    if (!window.id.empty()) {
        ++seen_ids[window.id];
    }
    flatten_into(window, std::nullopt, 0, std::move(identity), out, paths, seen_ids);
    return out;
}

// For each surviving node, its child changes come before its own changes. Nodes that are new or
// gone are not visited themselves; they appear only as additions or removals under their parent.
std::vector<Change> diff(const Snapshot& before, const Snapshot& after)
{
    std::vector<Change> out;
    for (const FlatNode& new_node : after.nodes) {
        const FlatNode* old_node = before.find_identity(new_node.identity);
        if (old_node == nullptr) {
            continue; // announced with its parent's children
        }
        diff_children(before, *old_node, after, new_node, out);
        diff_node(*old_node, new_node, out);
    }
    // The focus change goes last. The old holder loses "focused" only if it still exists, and the
    // new holder gets "focused" set and then a Focus change.
    const FlatNode* old_focus = before.focused ? &before.nodes[*before.focused] : nullptr;
    const FlatNode* new_focus = after.focused ? &after.nodes[*after.focused] : nullptr;
    const bool moved = (old_focus == nullptr) != (new_focus == nullptr)
        || (old_focus != nullptr && new_focus != nullptr && old_focus->identity != new_focus->identity);
    if (moved) {
        if (old_focus != nullptr) {
            if (const FlatNode* still = after.find_identity(old_focus->identity)) {
                out.push_back(Change {Change::Kind::State, still->path, "focused", 0, 0, {}, {}});
            }
        }
        if (new_focus != nullptr) {
            out.push_back(Change {Change::Kind::State, new_focus->path, "focused", 1, 0, {}, {}});
            out.push_back(Change {Change::Kind::Focus, new_focus->path, {}, 0, 0, {}, {}});
        }
    }
    return out;
}

std::u32string decode_utf8(std::string_view text)
{
    std::u32string out;
    // The byte count is an upper bound on the number of code points.
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        char32_t c = 0;
        i += decode_one(text, i, c);
        out.push_back(c);
    }
    return out;
}

// Writes one to four bytes according to the code point's size: U+00E9 becomes C3 A9.
std::string encode_utf8(std::u32string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Offsets count code points, not bytes. A negative or too-large end means the text's end, start is
// clamped to [0, size], and an empty range gives "". For "héllo", slice(1, 3) is "él" and slice(2,
// -1) is "llo".
std::string slice(std::string_view text, std::int64_t start, std::int64_t end)
{
    const std::u32string points = decode_utf8(text);
    const auto size = static_cast<std::int64_t>(points.size());
    if (end < 0 || end > size) {
        end = size;
    }
    start = std::clamp<std::int64_t>(start, 0, size);
    if (start >= end) {
        return {};
    }
    return encode_utf8(std::u32string_view(points).substr(
        static_cast<std::size_t>(start), static_cast<std::size_t>(end - start)));
}

TextRange unit_at(std::u32string_view text, std::size_t offset, TextUnit unit)
{
    // An offset at or past the end gives an empty range at the end.
    if (offset >= text.size()) {
        return {text.size(), text.size()};
    }
    switch (unit) {
    case TextUnit::Character:
        return {offset, offset + 1};
    case TextUnit::Word:
        return word_at(text, offset);
    case TextUnit::Sentence:
    // Sentences and paragraphs are measured as lines.
    case TextUnit::Line:
    case TextUnit::Paragraph:
        return line_at(text, offset);
    }
    return {offset, offset + 1};
}

// Returns the unit that holds the character just before the current unit's start. Past the end,
// this is the unit holding the last character. In "ab\ncd" by line, offset 4 lies in [3,5), so the
// result is [0,3); a unit starting at 0 gives [0,0).
TextRange unit_before(std::u32string_view text, std::size_t offset, TextUnit unit)
{
    const std::size_t at = std::min(offset, text.size());
    const TextRange here = at < text.size() ? unit_at(text, at, unit) : TextRange {at, at};
    if (here.start == 0) {
        return {0, 0};
    }
    return unit_at(text, here.start - 1, unit);
}

// Returns the unit starting where the current one ends, or an empty range at the end once no text
// is left.
TextRange unit_after(std::u32string_view text, std::size_t offset, TextUnit unit)
{
    const TextRange here = unit_at(text, offset, unit);
    return unit_at(text, here.end, unit);
}

// 0 to 3 map to character, word, sentence and line; every larger number maps to paragraph.
TextUnit unit_of_granularity(std::uint32_t granularity)
{
    switch (granularity) {
    case 0:
        return TextUnit::Character;
    case 1:
        return TextUnit::Word;
    case 2:
        return TextUnit::Sentence;
    case 3:
        return TextUnit::Line;
    default:
        return TextUnit::Paragraph;
    }
}

// 1 and 2 both map to word, 3 and 4 to sentence, and every number above 4 to line.
TextUnit unit_of_boundary(std::uint32_t boundary)
{
    switch (boundary) {
    case 0:
        return TextUnit::Character;
    case 1:
    case 2:
        return TextUnit::Word;
    case 3:
    case 4:
        return TextUnit::Sentence;
    default:
        return TextUnit::Line;
    }
}

} // namespace vorn_ui::atspi
