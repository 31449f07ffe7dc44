/*
 * Converts accessibility action kinds and roles to and from hyphenated names through two fixed
 * tables, builds and searches trees of `AccessNode`, gathers the nodes that expose actions, and
 * writes a node tree as JSON. A key action id is the key action prefix followed by an action name,
 * and parsing one strips the prefix and also accepts underscores for hyphens. The JSON keeps only
 * some fields when they are empty or at a usual value, while role, bounds, selected, focused,
 * actions and children are always written.
 */
#include "vorn_ui/a11y.h"

#include <algorithm>
#include <array>
#include <utility>

#include <nlohmann/json.hpp>

namespace vorn_ui::a11y {

namespace {

// Lookups scan this table from the front and return the first match, so every kind and every name
// should appear only once.
constexpr std::array<std::pair<ActionKind, std::string_view>, 10> action_names {{
    {ActionKind::Default, "default"},
    {ActionKind::Focus, "focus"},
    {ActionKind::Select, "select"},
    {ActionKind::Increment, "increment"},
    {ActionKind::Decrement, "decrement"},
    {ActionKind::ShowMenu, "show-menu"},
    {ActionKind::SetValue, "set-value"},
    {ActionKind::Expand, "expand"},
    {ActionKind::Collapse, "collapse"},
    {ActionKind::ScrollIntoView, "scroll-into-view"},
}};

constexpr std::array<std::pair<Role, std::string_view>, 24> role_names {{
    {Role::Window, "window"},
    {Role::Group, "group"},
    {Role::Region, "region"},
    {Role::Navigation, "navigation"},
    {Role::Toolbar, "toolbar"},
    {Role::Button, "button"},
    {Role::Label, "label"},
    {Role::Status, "status"},
    {Role::TextInput, "text-input"},
    {Role::TextEditor, "text-editor"},
    {Role::List, "list"},
    {Role::ListItem, "list-item"},
    {Role::Tree, "tree"},
    {Role::TreeItem, "tree-item"},
    {Role::TabList, "tab-list"},
    {Role::Tab, "tab"},
    {Role::TabPanel, "tab-panel"},
    {Role::Grid, "grid"},
    {Role::Splitter, "splitter"},
    {Role::Menu, "menu"},
    {Role::MenuItem, "menu-item"},
    {Role::Dialog, "dialog"},
    {Role::CheckBox, "check-box"},
    {Role::Image, "image"},
}};

// Visits depth-first, parents before children. A node adds a binding only when it has both an id
// and at least one action, but its children are visited either way.
void collect_bindings(const AccessNode& node, std::vector<SemanticActionBinding>& out)
{
    if (!node.id.empty() && !node.actions.empty()) {
        out.push_back(SemanticActionBinding {node.id, node.label, node.actions});
    }
    for (const AccessNode& child : node.children) {
        collect_bindings(child, out);
    }
}

} // namespace

std::string_view action_kind_name(ActionKind kind)
{
    for (const auto& [k, name] : action_names) {
        if (k == kind) {
            return name;
        }
    }
    // Kinds missing from the table fall back to "default".
    return "default";
}

std::optional<ActionKind> action_kind_from_name(std::string_view name)
{
    // Underscores become hyphens, so "show_menu" and "show-menu" both give ShowMenu. Matching is
    // otherwise exact and case-sensitive.
    std::string normal(name);
    std::replace(normal.begin(), normal.end(), '_', '-');
    for (const auto& [kind, known] : action_names) {
        if (known == normal) {
            return kind;
        }
    }
    return std::nullopt;
}

std::string_view role_name(Role role)
{
    for (const auto& [r, name] : role_names) {
        if (r == role) {
            return name;
        }
    }
    // Roles missing from the table are named "group".
    return "group";
}

AccessNode AccessNode::make(Role role, std::string id, std::string label)
{
    AccessNode node;
    node.role = role;
    node.id = std::move(id);
    node.label = std::move(label);
    return node;
}

// Moves the given nodes in after any existing children, keeping their order.
AccessNode AccessNode::with_children(std::vector<AccessNode> nodes) &&
{
    for (auto& node : nodes) {
        children.push_back(std::move(node));
    }
    return std::move(*this);
}

// Works on a copy, so the original node keeps its children unchanged.
AccessNode AccessNode::with_children(std::vector<AccessNode> nodes) const&
{
    AccessNode copy = *this;
    return std::move(copy).with_children(std::move(nodes));
}

bool AccessNode::supports(ActionKind kind) const
{
    return std::find(actions.begin(), actions.end(), kind) != actions.end();
}

// Pre-order search. With duplicate ids, the first node in that order wins, and an empty `node_id`
// matches the first node that has no id.
const AccessNode* AccessNode::find(std::string_view node_id) const
{
    if (id == node_id) {
        return this;
    }
    for (const AccessNode& child : children) {
        if (const AccessNode* found = child.find(node_id)) {
            return found;
        }
    }
    return nullptr;
}

std::string key_action_id(ActionKind kind)
{
    return std::string(key_action_prefix) + std::string(action_kind_name(kind));
}

std::optional<ActionKind> parse_key_action_id(std::string_view id)
{
    // When `id` is shorter than the prefix, `substr` returns all of it and the comparison fails,
    // so short ids give nullopt rather than an exception.
    if (id.substr(0, key_action_prefix.size()) != key_action_prefix) {
        return std::nullopt;
    }
    // For example, the prefix followed by "set_value" parses to SetValue.
    return action_kind_from_name(id.substr(key_action_prefix.size()));
}

std::vector<SemanticActionBinding> semantic_action_bindings(const AccessNode& root)
{
    std::vector<SemanticActionBinding> out;
    collect_bindings(root, out);
    return out;
}

nlohmann::json to_json(const AccessNode& node)
{
    nlohmann::json out = nlohmann::json::object();
    out["role"] = role_name(node.role);
    if (!node.id.empty()) {
        out["id"] = node.id;
    }
    if (!node.label.empty()) {
        out["label"] = node.label;
    }
    if (!node.description.empty()) {
        out["description"] = node.description;
    }
    if (!node.value.empty()) {
        out["value"] = node.value;
    }
    // Written as the array [x0, y0, x1, y1].
    out["bounds"] = {node.bounds.x0, node.bounds.y0, node.bounds.x1, node.bounds.y1};
    out["selected"] = node.selected;
    if (node.expanded) {
        out["expanded"] = *node.expanded;
    }
    out["focused"] = node.focused;
    // Unlike selected and focused, these flags are written only when they are unusual: enabled and
    // showing only when false, focusable and masked only when true.
    if (!node.enabled) {
        out["enabled"] = false;
    }
    if (node.focusable) {
        out["focusable"] = true;
    }
    if (!node.showing) {
        out["showing"] = false;
    }
    if (node.masked) {
        out["masked"] = true;
    }
    // Only the caret and selection positions are written here; the text itself appears only
    // through "value".
    if (node.text) {
        out["caret"] = node.text->caret;
        out["selection"] = {node.text->selection_start, node.text->selection_end};
    }
    if (node.numeric) {
        out["range"] = {{"current", node.numeric->current}, {"minimum", node.numeric->minimum},
            {"maximum", node.numeric->maximum}, {"step", node.numeric->step}};
    }
    nlohmann::json actions = nlohmann::json::array();
    for (ActionKind kind : node.actions) {
        actions.push_back(action_kind_name(kind));
    }
    out["actions"] = std::move(actions);
    nlohmann::json children = nlohmann::json::array();
    for (const AccessNode& child : node.children) {
        children.push_back(to_json(child));
    }
    out["children"] = std::move(children);
    return out;
}

} // namespace vorn_ui::a11y
