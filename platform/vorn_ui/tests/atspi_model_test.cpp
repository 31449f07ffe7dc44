// The accessibility tree as the desktop accessibility bus sees it: roles, states, object paths, the
// changes between two trees, text units, and which bus the bridge may use.

#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "atspi/bridge.h"
#include "atspi/model.h"
#include "vorn_ui/widgets/code_editor.h"
#include "vorn_ui/widgets/text_input.h"

namespace vorn_ui::atspi {
namespace {

using a11y::AccessNode;
using a11y::ActionKind;
using a11y::Role;

// Builds a node of the given role with its id and label moved in; children default to none, so a
// leaf is one call and a subtree is nested calls.
AccessNode make(Role role, std::string id, std::string label, std::vector<AccessNode> children = {})
{
    return AccessNode::make(role, std::move(id), std::move(label)).with_children(std::move(children));
}

AccessNode window(std::vector<AccessNode> children)
{
    // Every tree in these tests hangs under this root, so changes on the window itself read as
    // "Database Client …" in the diff cases, and flatten gives it the identity "#vorn.window".
    return make(Role::Window, "vorn.window", "Database Client", std::move(children));
}

TEST(AtspiRoles, EveryRoleMapsToItsDesktopRole)
{
    // masked only matters for TextInput: the same role maps to password text when masked and to
    // entry otherwise, so both appear as separate cases.
    struct Case {
        Role role;
        bool masked;
        std::uint32_t expected;
        std::string_view name;
    };
    const Case cases[] = {
        {Role::Window, false, role::frame, "frame"},
        {Role::Group, false, role::panel, "panel"},
        {Role::Region, false, role::landmark, "landmark"},
        {Role::Navigation, false, role::landmark, "landmark"},
        {Role::Toolbar, false, role::tool_bar, "tool bar"},
        {Role::Button, false, role::push_button, "push button"},
        {Role::Label, false, role::label, "label"},
        {Role::Status, false, role::status_bar, "status bar"},
        {Role::TextInput, false, role::entry, "entry"},
        {Role::TextInput, true, role::password_text, "password text"},
        {Role::TextEditor, false, role::text, "text"},
        {Role::List, false, role::list, "list"},
        {Role::ListItem, false, role::list_item, "list item"},
        {Role::Tree, false, role::tree, "tree"},
        {Role::TreeItem, false, role::tree_item, "tree item"},
        {Role::TabList, false, role::page_tab_list, "page tab list"},
        {Role::Tab, false, role::page_tab, "page tab"},
        {Role::TabPanel, false, role::panel, "panel"},
        {Role::Grid, false, role::table, "table"},
        {Role::Splitter, false, role::split_pane, "split pane"},
        {Role::Menu, false, role::menu, "menu"},
        {Role::MenuItem, false, role::menu_item, "menu item"},
        {Role::Dialog, false, role::dialog, "dialog"},
        {Role::CheckBox, false, role::check_box, "check box"},
        {Role::Image, false, role::image, "image"},
    };
    for (const Case& c : cases) {
        // Each failure names the role and mask, so one bad row of the table is easy to find.
        SCOPED_TRACE(fmt::format("{} masked={}", a11y::role_name(c.role), c.masked));
        AccessNode node = make(c.role, "x", "x");
        node.masked = c.masked;
        EXPECT_EQ(role_of(node), c.expected);
        // Passing the mapped number back through role_name_of checks that the number table and the
        // name table agree for every row.
        EXPECT_EQ(role_name_of(role_of(node)), c.name);
    }
    EXPECT_EQ(role_name_of(role::application), "application");
    // A number with no entry in the table gets the name "unknown" and not an error.
    EXPECT_EQ(role_name_of(9999), "unknown");
}

TEST(AtspiStates, NodeFieldsBecomeTheirStates)
{
    struct Case {
        std::string name;
        AccessNode node;
        std::vector<std::uint32_t> present;
        std::vector<std::uint32_t> absent;
    };
    // Starts from a default node and lets the case's lambda change only the fields it is about, so
    // each case shows just what differs from the defaults.
    auto with = [](Role role, auto change) {
        AccessNode node = make(role, "n", "n");
        change(node);
        return node;
    };
    // The plain button shows the defaults: enabled and showing give four states, and nothing marks
    // it focusable, selectable, expandable or editable until a field or an action asks for it.
    const Case cases[] = {
        {"plain button", make(Role::Button, "b", "Run"),
            {state::enabled, state::sensitive, state::showing, state::visible},
            {state::focusable, state::focused, state::selectable, state::expandable, state::editable}},
        {"disabled hidden",
            with(Role::Button,
                [](AccessNode& n) {
                    // Clearing enabled takes away both enabled and sensitive, and clearing showing
                    // takes away both showing and visible.
                    n.enabled = false;
                    n.showing = false;
                }),
            {}, {state::enabled, state::sensitive, state::showing, state::visible}},
        {"focusable by flag", with(Role::Splitter, [](AccessNode& n) { n.focusable = true; }),
            {state::focusable}, {state::focused}},
        {"focusable by action, focused",
            with(Role::Button,
                [](AccessNode& n) {
                    // A Focus action is enough to make a node focusable even though its focusable
                    // flag stays false.
                    n.actions = {ActionKind::Focus};
                    n.focused = true;
                }),
            {state::focusable, state::focused}, {}},
        {"selected tab", with(Role::Tab, [](AccessNode& n) { n.selected = true; }),
            {state::selectable, state::selected}, {}},
        {"collapsed item", with(Role::TreeItem, [](AccessNode& n) { n.expanded = false; }),
            {state::expandable, state::collapsed, state::selectable}, {state::expanded}},
        {"expanded item", with(Role::TreeItem, [](AccessNode& n) { n.expanded = true; }),
            {state::expandable, state::expanded}, {state::collapsed}},
        {"multi-line editor",
            with(Role::TextEditor,
                [](AccessNode& n) {
                    // The last field of TextState is multi_line; true gives multi-line, and
                    // single-line is absent.
                    n.text = a11y::TextState {"a\nb", 0, 0, 0, true};
                }),
            {state::editable, state::multi_line, state::selectable_text}, {state::single_line}},
        {"password",
            with(Role::TextInput,
                [](AccessNode& n) {
                    // With masked set and a default TextState the field is still editable and
                    // single-line, but it is not selectable text.
                    n.masked = true;
                    n.text = a11y::TextState {};
                }),
            {state::editable, state::single_line}, {state::selectable_text, state::multi_line}},
        {"window", make(Role::Window, "w", "w"), {state::active, state::resizable}, {}},
        {"dialog", make(Role::Dialog, "d", "d"), {state::modal}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All states are computed once per case, and each expected bit is then checked on its own
        // so the message names the state that failed.
        const StateBits bits = states_of(c.node);
        for (std::uint32_t s : c.present) {
            EXPECT_TRUE(has_state(bits, s)) << state_name(s);
        }
        for (std::uint32_t s : c.absent) {
            EXPECT_FALSE(has_state(bits, s)) << state_name(s);
        }
    }
    // Bit 38 (selectable text) lies in the second word.
    AccessNode editor = make(Role::TextEditor, "e", "e");
    editor.text = a11y::TextState {};
    // StateBits is split into 32-bit words. Bit 38 sits in word 1 at position 38 - 32 = 6, so this
    // reads the raw word and not only has_state.
    EXPECT_NE(states_of(editor)[1] & (1U << (state::selectable_text - 32)), 0U);
}

TEST(AtspiInterfaces, FollowWhatTheNodeOffers)
{
    AccessNode button = make(Role::Button, "run", "Run");
    button.actions = {ActionKind::Default};
    // Same role and action as the button above; only the empty id differs.
    AccessNode anonymous = make(Role::Button, "", "Run");
    anonymous.actions = {ActionKind::Default};
    AccessNode editor = make(Role::TextEditor, "sql", "SQL");
    editor.text = a11y::TextState {};
    AccessNode divider = make(Role::Splitter, "div", "Height");
    // A numeric value is what brings in the Value interface.
    divider.numeric = a11y::NumericValue {100, 50, 400, 24};
    using Names = std::vector<std::string>;
    // Every node offers these two interfaces, and any others are appended after them in a fixed
    // order.
    const Names base {"org.a11y.atspi.Accessible", "org.a11y.atspi.Component"};
    EXPECT_EQ(interfaces_of(make(Role::Label, "l", "l")), base);
    EXPECT_EQ(interfaces_of(button), (Names {base[0], base[1], "org.a11y.atspi.Action"}));
    // Without an id there is no way to perform the action.
    EXPECT_EQ(interfaces_of(anonymous), base);
    EXPECT_EQ(interfaces_of(editor), (Names {base[0], base[1], "org.a11y.atspi.Text"}));
    EXPECT_EQ(interfaces_of(divider), (Names {base[0], base[1], "org.a11y.atspi.Value"}));
}

TEST(AtspiPaths, AreGeneratedStableAndNeverCarryTheIdentity)
{
    PathTable paths;
    // The explicit length 17 (7 bytes, a NUL, then 9 bytes) keeps the bytes after the NUL, which a
    // plain C-string literal would cut off.
    const std::string with_nul("#db.tab\0evil/../x", 17);
    const std::string first = paths.path_for(with_nul);
    const std::string second = paths.path_for("#other");
    // Object paths are a fixed prefix followed by digits only, so the slashes, dots and NUL of an
    // identity never reach the bus path.
    const std::regex generated("/org/a11y/atspi/accessible/[0-9]+");
    EXPECT_TRUE(std::regex_match(first, generated)) << first;
    EXPECT_TRUE(std::regex_match(second, generated)) << second;
    EXPECT_NE(first, second);
    // Asking again for the same identity gives the same path: paths are stable while the table
    // remembers them.
    EXPECT_EQ(paths.path_for(with_nul), first);
    EXPECT_NE(paths.path_for("#db.tab"), first); // the bytes after the NUL count

    // retain keeps only the identities listed and forgets all others.
    paths.retain({"#other"});
    EXPECT_EQ(paths.path_for("#other"), second);
    // A forgotten identity that comes back is a new object.
    EXPECT_NE(paths.path_for(with_nul), first);
}

TEST(AtspiFlatten, GivesIdentitiesByIdOrPlaceAndKeepsTheOrder)
{
    PathTable paths;
    AccessNode focused = make(Role::TextInput, "name", "Name");
    focused.focused = true;
    // A window with an id-less group holding an id-less label and the focused input "name", then
    // two buttons that share the id "dup"; flattened at scale 2.0.
    const Snapshot snapshot
        = flatten(window({make(Role::Group, "", "", {make(Role::Label, "", "a"), focused}),
                      make(Role::Button, "dup", "first"), make(Role::Button, "dup", "second")}),
            paths, 2.0);
    // Nodes come out in depth-first order: window, group, label, input, then the two buttons.
    ASSERT_EQ(snapshot.nodes.size(), 6u);
    // A node with an id gets "#" and that id. One without an id gets its parent's identity plus
    // "/" and its index. The second "dup" gets the byte 0x1F and "1". The literal is split so that
    // the hex escape does not swallow the "1".
    const std::vector<std::string> identities {"#vorn.window", "#vorn.window/0", "#vorn.window/0/0", "#name",
        "#dup",
        "#dup\x1f"
        "1"};
    for (std::size_t i = 0; i < identities.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(snapshot.nodes[i].identity, identities[i]);
        // Every flat node can be found again by its own path.
        EXPECT_EQ(snapshot.find(snapshot.nodes[i].path), &snapshot.nodes[i]);
        // A flat node's AccessNode keeps no children; the tree structure lives only in the parent
        // and child indices.
        EXPECT_TRUE(snapshot.nodes[i].node.children.empty());
    }
    EXPECT_FALSE(snapshot.nodes[0].parent.has_value());
    // The window's children are the group (1) and the two buttons (4 and 5). The label (2) and the
    // input (3) belong to the group.
    EXPECT_EQ(snapshot.nodes[0].children, (std::vector<std::size_t> {1, 4, 5}));
    EXPECT_EQ(snapshot.nodes[3].parent, 1u);
    // The input comes after the label, so it is second under its parent.
    EXPECT_EQ(snapshot.nodes[3].index_in_parent, 1u);
    EXPECT_EQ(snapshot.nodes[5].node.label, "second");
    // focused holds the flat index of the node whose focused field is set.
    EXPECT_EQ(snapshot.focused, 3u);
    EXPECT_EQ(snapshot.scale, 2.0);
    // A path the table never handed out finds nothing.
    EXPECT_EQ(snapshot.find("/org/a11y/atspi/accessible/999999"), nullptr);
}

// A change described by the labels of the nodes it names, to keep the cases readable.
std::string describe(const Change& change, const Snapshot& before, const Snapshot& after)
{
    // Looks in the later tree first and then the earlier one, so a removed child still shows its
    // label; "?" means the path is in neither tree.
    const auto label = [&](const std::string& path) -> std::string {
        if (const FlatNode* node = after.find(path)) {
            return node->node.label;
        }
        if (const FlatNode* node = before.find(path)) {
            return node->node.label;
        }
        return "?";
    };
    switch (change.kind) {
    case Change::Kind::ChildRemoved:
        // detail1 is the child's index in its parent; the child's own label follows it.
        return fmt::format("{} remove {} {}", label(change.path), change.detail1, label(change.child_path));
    case Change::Kind::ChildAdded:
        return fmt::format("{} add {} {}", label(change.path), change.detail1, label(change.child_path));
    case Change::Kind::Name:
        return fmt::format("{} name {}", label(change.path), change.text);
    case Change::Kind::Description:
        return fmt::format("{} description {}", label(change.path), change.text);
    case Change::Kind::State:
        // detail names the state and detail1 is 1 when it was set and 0 when it was cleared.
        return fmt::format("{} state {} {}", label(change.path), change.detail, change.detail1);
    case Change::Kind::TextRemoved:
        // detail1 is the start offset and detail2 the length, both in code points, followed by the
        // affected text.
        return fmt::format(
            "{} delete {} {} '{}'", label(change.path), change.detail1, change.detail2, change.text);
    case Change::Kind::TextInserted:
        return fmt::format(
            "{} insert {} {} '{}'", label(change.path), change.detail1, change.detail2, change.text);
    case Change::Kind::Caret:
        return fmt::format("{} caret {}", label(change.path), change.detail1);
    case Change::Kind::Value:
        return fmt::format("{} value", label(change.path));
    case Change::Kind::Focus:
        return fmt::format("{} focus", label(change.path));
    }
    // Reached only for a kind value outside the enumerators listed above.
    return "?";
}

AccessNode button(std::string id, std::string label)
{
    // Every button in the diff cases is a leaf found by its id, so only the id and the label vary.
    return make(Role::Button, std::move(id), std::move(label));
}

AccessNode editor(std::string content, std::size_t caret, bool focused = false)
{
    AccessNode node = make(Role::TextEditor, "sql", "SQL");
    // The caret value fills all three offsets, and the last field marks the text as multi-line.
    node.text = a11y::TextState {std::move(content), caret, caret, caret, true};
    node.focused = focused;
    return node;
}

TEST(AtspiDiff, AnnouncesWhatChangedBetweenTwoTrees)
{
    struct Case {
        std::string name;
        AccessNode before;
        AccessNode after;
        std::vector<std::string> expected;
    };
    AccessNode selected_tab = make(Role::Tab, "tab.data", "Data");
    selected_tab.selected = true;
    AccessNode divider_before = make(Role::Splitter, "div", "Height");
    // Only current is read back below (it moves from 100 to 124), and that change alone must
    // produce one Value event.
    divider_before.numeric = a11y::NumericValue {100, 0, 400, 24};
    AccessNode divider_after = divider_before;
    divider_after.numeric->current = 124;
    AccessNode masked_before = make(Role::TextInput, "pw", "Password");
    masked_before.masked = true;
    masked_before.text = a11y::TextState {};
    AccessNode masked_after = masked_before;
    // Only the shown value changes; because the field is masked, the expected list for it is
    // empty, so no text or name event may reveal it.
    masked_after.value = "•••";
    // Worked examples: removing A and C from a, b, c gives "remove 2 C" before "remove 0 A", so
    // each index is still right when it is applied. Typing "2" after "SELECT 1" with the caret at
    // 8 inserts 1 code point at 8, then moves the caret to 9. In "é = 'ab'", é counts as one code
    // point, so 'ab' starts at 5, not at byte 6.
    const Case cases[] = {
        {"nothing", window({button("a", "A")}), window({button("a", "A")}), {}},
        {"child added in the middle", window({button("a", "A"), button("c", "C")}),
            window({button("a", "A"), button("b", "B"), button("c", "C")}), {"Database Client add 1 B"}},
        {"children removed, last index first", window({button("a", "A"), button("b", "B"), button("c", "C")}),
            window({button("b", "B")}), {"Database Client remove 2 C", "Database Client remove 0 A"}},
        {"a new subtree is one addition", window({}),
            window({make(Role::Group, "g", "G", {button("x", "X"), button("y", "Y")})}),
            {"Database Client add 0 G"}},
        {"reordered children are removed and added again", window({button("a", "A"), button("b", "B")}),
            window({button("b", "B"), button("a", "A")}),
            {"Database Client remove 1 B", "Database Client remove 0 A", "Database Client add 0 B",
                "Database Client add 1 A"}},
        {"name and description", window({button("a", "Run")}), window({[] {
             AccessNode b = button("a", "Run query");
             // The name change is announced before the description change.
             b.description = "Runs the SQL";
             return b;
         }()}),
            {"Run query name Run query", "Run query description Runs the SQL"}},
        {"state", window({make(Role::Tab, "tab.data", "Data")}), window({selected_tab}),
            {"Data state selected 1"}},
        {"disabled", window({button("a", "A")}), window({[] {
             AccessNode b = button("a", "A");
             // Disabling gives two state events, enabled then sensitive, matching the pair
             // states_of clears.
             b.enabled = false;
             return b;
         }()}),
            {"A state enabled 0", "A state sensitive 0"}},
        {"typing", window({editor("SELECT 1", 8)}), window({editor("SELECT 12", 9)}),
            {"SQL insert 8 1 '2'", "SQL caret 9"}},
        {"replacing counts code points", window({editor("é = 'ab'", 0)}), window({editor("é = 'xyz'", 0)}),
            {"SQL delete 5 2 'ab'", "SQL insert 5 3 'xyz'"}},
        {"a masked text never announces text", window({masked_before}), window({masked_after}), {}},
        {"value", window({divider_before}), window({divider_after}), {"Height value"}},
        {"focus moves", window({editor("", 0, true), button("a", "A")}),
            window({editor("", 0),
                [] {
                    AccessNode b = button("a", "A");
                    // The old holder loses focused, the new one gains it, and a Focus event closes
                    // the sequence.
                    b.focused = true;
                    return b;
                }()}),
            {"SQL state focused 0", "A state focused 1", "A focus"}},
        {"focus into a new node", window({editor("", 0, true)}),
            window({editor("", 0),
                [] {
                    AccessNode b = button("new", "New");
                    // The new node is added before any focus change, so the later events name a
                    // node that already exists.
                    b.focused = true;
                    return b;
                }()}),
            {"Database Client add 1 New", "SQL state focused 0", "New state focused 1", "New focus"}},
        {"nodes without id are known by their place", window({make(Role::Label, "", "one")}),
            window({make(Role::Label, "", "two")}), {"two name two"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh table for each case, shared by both flattens, so a node present in both trees
        // keeps the same path. Without an id, a node keeps its path by place: in the last case
        // that gives a name change, not a removal and an addition.
        PathTable paths;
        const Snapshot before = flatten(c.before, paths);
        const Snapshot after = flatten(c.after, paths);
        std::vector<std::string> got;
        for (const Change& change : diff(before, after)) {
            got.push_back(describe(change, before, after));
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(AtspiText, SlicesAndUnitsCountCodePoints)
{
    // Offsets count code points: é is two bytes but one step, so 1 to 4 gives "éll".
    EXPECT_EQ(slice("héllo wörld", 1, 4), "éll");
    // An end of -1 runs to the end of the text.
    EXPECT_EQ(slice("héllo", 2, -1), "llo");
    // An end past the text is clamped to its length.
    EXPECT_EQ(slice("héllo", 3, 99), "lo");
    // A start after the end gives empty text and not an error.
    EXPECT_EQ(slice("héllo", 4, 2), "");
    // A negative start is clamped to 0.
    EXPECT_EQ(slice("héllo", -5, 1), "h");
    // A byte that cannot start UTF-8 becomes U+FFFD and decoding goes on. The literal is split
    // because "b" is a hex digit and would otherwise join the escape.
    EXPECT_EQ(decode_utf8("a\xff"
                          "b"),
        (std::u32string {U'a', 0xFFFD, U'b'}));
    // A three-byte and a four-byte code point survive the trip through encoding.
    EXPECT_EQ(encode_utf8(U"€𝄞"), "€𝄞");

    struct Case {
        std::u32string text;
        std::size_t offset;
        TextUnit unit;
        std::size_t start;
        std::size_t end;
    };
    // A word runs to the start of the next word, so it takes its trailing space or newline: at 3
    // and 6 it is 0 to 7, at 7 it is "a\n", 7 to 9. Leading spaces join the first word (0 to 6). A
    // line includes its newline, and at the very end the line is empty (15 to 15).
    const Case at[] = {
        {U"SELECT a\nFROM t", 3, TextUnit::Character, 3, 4},
        {U"SELECT a\nFROM t", 3, TextUnit::Word, 0, 7},
        {U"SELECT a\nFROM t", 6, TextUnit::Word, 0, 7},
        {U"SELECT a\nFROM t", 7, TextUnit::Word, 7, 9},
        {U"  lead", 0, TextUnit::Word, 0, 6},
        {U"SELECT a\nFROM t", 3, TextUnit::Line, 0, 9},
        {U"SELECT a\nFROM t", 8, TextUnit::Line, 0, 9},
        {U"SELECT a\nFROM t", 10, TextUnit::Line, 9, 15},
        {U"SELECT a\nFROM t", 15, TextUnit::Line, 15, 15},
        {U"", 0, TextUnit::Word, 0, 0},
    };
    for (const Case& c : at) {
        SCOPED_TRACE(fmt::format("at {} unit {}", c.offset, static_cast<int>(c.unit)));
        const TextRange range = unit_at(c.text, c.offset, c.unit);
        EXPECT_EQ(range.start, c.start);
        EXPECT_EQ(range.end, c.end);
    }
    const std::u32string text = U"one two\nthree";
    // Offset 5 lies in "two" (4 to 8), so the word before it is "one " (0 to 4).
    EXPECT_EQ(unit_before(text, 5, TextUnit::Word).start, 0u);
    EXPECT_EQ(unit_before(text, 5, TextUnit::Word).end, 4u);
    // Inside the first word nothing comes before it, so the range ends at 0.
    EXPECT_EQ(unit_before(text, 1, TextUnit::Word).end, 0u);
    // From the first line, the next line is "three", 8 to 13; from inside the last line it starts
    // at the end, 13.
    EXPECT_EQ(unit_after(text, 1, TextUnit::Line).start, 8u);
    EXPECT_EQ(unit_after(text, 1, TextUnit::Line).end, 13u);
    EXPECT_EQ(unit_after(text, 9, TextUnit::Line).start, 13u);
    // Granularity and boundary numbers from the bus map to units, and two boundary codes can name
    // the same unit.
    EXPECT_EQ(unit_of_granularity(3), TextUnit::Line);
    EXPECT_EQ(unit_of_boundary(2), TextUnit::Word);
    EXPECT_EQ(unit_of_boundary(6), TextUnit::Line);
}

TEST(AtspiWidgets, TextFieldsFillTheirTextAndAPasswordNeverShowsIt)
{
    TextInput plain = TextInput::local().with_id("name").with_label("Name");
    // The text holds "ü" and "ß", two bytes each, so byte and code point counts differ.
    plain.set_text("Grüße");
    const auto plain_node = plain.accessibility();
    ASSERT_TRUE(plain_node && plain_node->text);
    EXPECT_EQ(plain_node->text->content, "Grüße");
    EXPECT_EQ(plain_node->text->caret, 5u); // code points, not bytes
    EXPECT_FALSE(plain_node->text->multi_line);
    EXPECT_TRUE(plain_node->focusable);
    EXPECT_EQ(role_of(*plain_node), role::entry);

    // The same widget with masking turned on must show its role, but never its text.
    TextInput password = TextInput::local().with_id("pw").with_label("Password").with_masked(true);
    password.set_text("hunter2");
    const auto secret = password.accessibility();
    ASSERT_TRUE(secret && secret->text);
    EXPECT_TRUE(secret->masked);
    EXPECT_EQ(role_of(*secret), role::password_text);
    // Neither the content nor the caret position says how long the secret is.
    EXPECT_EQ(secret->text->content, "");
    EXPECT_EQ(secret->text->caret, 0u);
    // The secret appears nowhere in the JSON form either, not only in the text field.
    EXPECT_EQ(a11y::to_json(*secret).dump().find("hunter2"), std::string::npos);
    // The JSON still reports that the field is masked, so it can be shown as a password field.
    EXPECT_EQ(a11y::to_json(*secret)["masked"], true);

    // A code editor reports its text as multi-line and takes the plain text role.
    CodeEditor editor = CodeEditor::local().with_id("sql");
    editor.set_text("SELECT 1;\nSELECT 2;");
    const auto editor_node = editor.accessibility();
    ASSERT_TRUE(editor_node && editor_node->text);
    EXPECT_EQ(editor_node->text->content, "SELECT 1;\nSELECT 2;");
    EXPECT_TRUE(editor_node->text->multi_line);
    EXPECT_EQ(role_of(*editor_node), role::text);
}

TEST(AtspiBus, UsesOnlyABusThatIsAlreadyThere)
{
    struct Case {
        std::string name;
        std::map<std::string, std::string> env;
        bool enabled;
        std::string accessibility_bus;
        std::string session_bus;
    };
    // NO_AT_BRIDGE wins even over a given accessibility address. A given AT_SPI_BUS_ADDRESS is
    // used in place of the session bus. An "autolaunch:" session address, or a runtime folder with
    // no bus socket, leaves the bridge off, since using them could start a bus.
    const Case cases[] = {
        {"nothing set", {}, false, "", ""},
        {"session bus", {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/tmp/s"}}, true, "", "unix:path=/tmp/s"},
        {"accessibility bus given",
            {{"AT_SPI_BUS_ADDRESS", "unix:path=/tmp/a"}, {"DBUS_SESSION_BUS_ADDRESS", "x"}}, true,
            "unix:path=/tmp/a", ""},
        {"turned off", {{"NO_AT_BRIDGE", "1"}, {"AT_SPI_BUS_ADDRESS", "unix:path=/tmp/a"}}, false, "", ""},
        {"autolaunch would start a bus", {{"DBUS_SESSION_BUS_ADDRESS", "autolaunch:"}}, false, "", ""},
        {"runtime folder without a bus socket", {{"XDG_RUNTIME_DIR", "/nonexistent-runtime-dir"}}, false, "",
            ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The environment is read through this lookup, so the cases never touch the process
        // environment; an unset name gives nullptr, and the returned pointer stays valid as long
        // as the case's map.
        const auto choice = choose_bus([&](const char* name) -> const char* {
            auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        });
        ASSERT_EQ(choice.has_value(), c.enabled);
        if (choice) {
            EXPECT_EQ(choice->accessibility_bus.value_or(""), c.accessibility_bus);
            EXPECT_EQ(choice->session_bus.value_or(""), c.session_bus);
        }
    }
}

TEST(AtspiBus, ABridgeWithoutABusStaysInactiveAndEndsAtOnce)
{
    // A session address where nothing listens: the bridge gives up quietly and never becomes active.
    auto bridge = Bridge::start(BusChoice {std::nullopt, "unix:path=/nonexistent/bus-socket"}, Waker());
    bridge->publish(window({button("a", "A")}), 1.0);
    int performed = 0;
    // The callback would count every action it was handed; a count of zero shows none came
    // through.
    bridge->service([&](const a11y::SemanticAction&) { return ++performed > 0; });
    EXPECT_EQ(performed, 0);
    EXPECT_FALSE(bridge->active());
    // Destroying the bridge must return at once even though it never connected.
    bridge.reset();
}

} // namespace
} // namespace vorn_ui::atspi
