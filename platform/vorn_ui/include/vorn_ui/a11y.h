#pragma once

// Accessibility: each widget describes itself as a tree of AccessNodes. Node ids double as semantic
// action ids: automation (and assistive tools) perform an action by naming a node id and an action kind.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "vorn_ui/geometry.h"

namespace vorn_ui::a11y {

/// What a node is, for assistive tools.
enum class Role : std::uint8_t {
    Window,
    Group,
    Region,
    Navigation,
    Toolbar,
    Button,
    Label,
    Status,
    TextInput,
    TextEditor,
    List,
    ListItem,
    Tree,
    TreeItem,
    TabList,
    Tab,
    TabPanel,
    Grid,
    Splitter,
    Menu,
    MenuItem,
    Dialog,
    CheckBox,
    Image,
};

/// What can be done to a node.
enum class ActionKind : std::uint8_t {
    Default, ///< Activate: press a button, open a row.
    Focus,
    Select,
    Increment,
    Decrement,
    ShowMenu,
    SetValue, ///< Carries a text.
    Expand,
    Collapse,
    ScrollIntoView,
};

/// Lower-case names used in JSON and key-action ids: "default", "focus", "select", "increment",
/// "decrement", "show-menu", "set-value", "expand", "collapse", "scroll-into-view".
std::string_view action_kind_name(ActionKind kind);
/// The kind with that name (also accepting "_" for "-"), if any.
std::optional<ActionKind> action_kind_from_name(std::string_view name);
/// Lower-case role name ("button", "tree-item"...).
std::string_view role_name(Role role);

/// An editable text as assistive tools read it. Offsets count code points of `content`.
struct TextState {
    std::string content; ///< Always empty for a masked text.
    std::size_t caret = 0;
    std::size_t selection_start = 0;
    std::size_t selection_end = 0; ///< Equal to `selection_start` when nothing is selected.
    bool multi_line = false;
};

/// A numeric value with its range, e.g. a divider's position.
struct NumericValue {
    double current = 0.0;
    double minimum = 0.0;
    double maximum = 0.0;
    double step = 0.0; ///< The smallest change an increment makes; 0 when any change is possible.
};

/// One node of the accessibility tree.
struct AccessNode {
    Role role = Role::Group;
    std::string id; ///< Empty for a node that cannot be addressed.
    std::string label;
    std::string description;
    std::string value;
    Rect bounds; ///< Logical pixels, window coordinates.
    bool selected = false;
    std::optional<bool> expanded; ///< None for nodes that do not expand.
    bool focused = false;
    bool enabled = true; ///< False while the node ignores input (a disabled button).
    bool focusable = false; ///< True when the node can take the keyboard focus.
    bool showing = true; ///< False for a node that exists but is hidden or scrolled out of view.
    /// True for a password field: its text is never exposed, only that it is a masked text.
    bool masked = false;
    std::optional<TextState> text; ///< Set for an editable text.
    std::optional<NumericValue> numeric; ///< Set for a node with a numeric value.
    std::vector<ActionKind> actions;
    std::vector<AccessNode> children;

    /// A node with a role, id and label.
    static AccessNode make(Role role, std::string id, std::string label);

    /// The node with `nodes` appended to its children.
    AccessNode with_children(std::vector<AccessNode> nodes) &&;
    AccessNode with_children(std::vector<AccessNode> nodes) const&;

    /// True when the node lists `kind` among its actions.
    bool supports(ActionKind kind) const;

    /// The first node with `node_id` in this subtree (depth first, this node first), or null.
    const AccessNode* find(std::string_view node_id) const;
};

/// A request to perform an action on the node with `id`; `text` is set for ActionKind::SetValue.
struct SemanticAction {
    std::string id;
    ActionKind kind = ActionKind::Default;
    std::optional<std::string> text;
};

/// One action that can be performed by id: the node's id, its label and the kinds it accepts.
struct SemanticActionBinding {
    std::string id;
    std::string label;
    std::vector<ActionKind> kinds;
};

/// The prefix under which a widget offers its own accessibility actions as semantic actions.
inline constexpr std::string_view key_action_prefix = "vorn.key-action:";

/// The semantic action id for a widget's own accessibility action `kind`: "vorn.key-action:" and the
/// kind's name, e.g. "vorn.key-action:increment".
std::string key_action_id(ActionKind kind);
/// The kind named by a key-action id, or none when `id` is not one.
std::optional<ActionKind> parse_key_action_id(std::string_view id);

/// Every addressable node of `root` that supports at least one action, depth first, as bindings.
std::vector<SemanticActionBinding> semantic_action_bindings(const AccessNode& root);

/// The node as JSON: role, id, label, description, value, bounds [x0, y0, x1, y1], selected,
/// expanded (when known), focused, actions, children. Empty strings are left out. "enabled": false,
/// "focusable": true, "showing": false and "masked": true appear only when they differ from the default;
/// "caret" and "selection" [start, end] for an editable text (never its content, which "value" carries
/// when the widget shows it); "range" {"current", "minimum", "maximum", "step"} for a numeric value.
nlohmann::json to_json(const AccessNode& node);

} // namespace vorn_ui::a11y
