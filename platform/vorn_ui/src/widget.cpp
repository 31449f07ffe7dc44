/*
 * Provides the default behaviour that every widget shares, overridden where a widget needs more:
 * nothing drawn, events ignored, and no cursor, state or accessibility node. Layout runs in two
 * passes over children(). build_layout adds one tree node per widget, depth first. apply_layout
 * later walks the computed tree and the children side by side, handing each widget its rectangle.
 * On the accessibility side, a widget's accessibility() node is turned into bindings keyed by
 * action ids. collect_access_nodes gathers the nodes of a whole widget tree and places each
 * child's nodes in a slot its parent names.
 */
#include "vorn_ui/widget.h"

namespace vorn_ui {

// Adds a node with a default style under `parent`, then recurses into each non-null child with the
// new node as parent, so the tree's children follow the order of children().
NodeId Widget::build_layout(LayoutTree& tree, std::optional<NodeId> parent)
{
    const NodeId node = tree.add(NodeStyle {}, parent);
    for (Widget* child : children()) {
        if (child != nullptr) {
            child->build_layout(tree, node);
        }
    }
    return node;
}

Size Widget::measure(const SizeProposal& proposal, LayoutContext&)
{
    // Takes whatever size the proposal fixes and 0 for any open axis, e.g. width 120 with an open
    // height gives 120 x 0.
    return Size {proposal.width.value_or(0.0), proposal.height.value_or(0.0)};
}

void Widget::apply_layout(const LayoutTree& tree, NodeId node, LayoutContext& ctx)
{
    set_bounds(tree.rect(node));
    const auto& nodes = tree.children(node);
    const auto kids = children();
    // Pairs the i-th child widget with the i-th child node of the tree, stopping at the shorter of
    // the two lists.
    for (std::size_t i = 0; i < kids.size() && i < nodes.size(); ++i) {
        if (kids[i] != nullptr) {
            kids[i]->apply_layout(tree, nodes[i], ctx);
        }
    }
}

void Widget::draw(Scene&, PaintContext&) { }

EventResult Widget::handle_event(const Event&, EventContext&)
{
    return EventResult::Ignored;
}

std::optional<CursorShape> Widget::cursor_shape(Point) const
{
    return std::nullopt;
}

std::optional<Rect> Widget::ime_cursor_rect() const
{
    return std::nullopt;
}

std::optional<a11y::AccessNode> Widget::accessibility() const
{
    return std::nullopt;
}

bool Widget::perform_action(a11y::ActionKind, const std::optional<std::string>&)
{
    return false;
}

bool Widget::perform_semantic_action(const a11y::SemanticAction&)
{
    return false;
}

bool Widget::perform_own_semantic_action(const a11y::SemanticAction& action, std::string_view own_id)
{
    // An id that names a key action only applies when its kind equals the action's kind; such an
    // id never falls through to the own-id match below.
    if (const auto kind = a11y::parse_key_action_id(action.id)) {
        return *kind == action.kind && perform_action(*kind, action.text);
    }
    // An empty own id matches nothing, so a widget without an id only answers key-action ids.
    if (!own_id.empty() && action.id == own_id) {
        return perform_action(action.kind, action.text);
    }
    return false;
}

bool Widget::needs_commit() const
{
    return false;
}

std::optional<vorn_actions::ControlInvocation> Widget::take_control_invocation()
{
    return std::nullopt;
}

std::vector<ControlActionBinding> Widget::control_action_bindings() const
{
    std::vector<ControlActionBinding> bindings;
    // One binding per action of the accessibility node, identified by the action's key id and
    // named by its kind; a widget without a node gets none.
    if (auto node = accessibility()) {
        for (a11y::ActionKind kind : node->actions) {
            bindings.push_back(ControlActionBinding {
                a11y::key_action_id(kind), std::string(a11y::action_kind_name(kind)), kind, true, {}});
        }
    }
    return bindings;
}

void Widget::refresh_control_action_availability() { }

std::optional<WidgetState> Widget::get_state() const
{
    return std::nullopt;
}

void Widget::set_state(const WidgetState&) { }

std::optional<std::string> Widget::text_review() const
{
    return std::nullopt;
}

std::vector<a11y::SemanticActionBinding> Widget::semantic_action_bindings() const
{
    std::vector<a11y::SemanticActionBinding> bindings;
    auto node = accessibility();
    if (!node) {
        return bindings;
    }
    // Bindings derived from the node come first, then one per action under its key id, labelled
    // with the node's label.
    bindings = a11y::semantic_action_bindings(*node);
    for (a11y::ActionKind kind : node->actions) {
        bindings.push_back(a11y::SemanticActionBinding {a11y::key_action_id(kind), node->label, {kind}});
    }
    return bindings;
}

std::vector<Widget*> Widget::children()
{
    return {};
}

std::vector<const Widget*> Widget::child_widgets() const
{
    // children() is non-const so that parents can hand out mutable pointers; reading it does not
    // change the widget.
    auto kids = const_cast<Widget*>(this)->children();
    return std::vector<const Widget*>(kids.begin(), kids.end());
}

bool Widget::layout_changed()
{
    return false;
}

bool Widget::drag_in_progress() const
{
    return false;
}

bool Widget::has_text_focus() const
{
    return false;
}

std::optional<TextInputKind> Widget::text_input_kind() const
{
    return std::nullopt;
}

std::string Widget::child_access_slot(const Widget&) const
{
    return {};
}

namespace {

// The node with `id` in `node`'s subtree (depth first, `node` first), or null.
a11y::AccessNode* find_node(a11y::AccessNode& node, std::string_view id)
{
    if (node.id == id) {
        return &node;
    }
    for (a11y::AccessNode& child : node.children) {
        if (a11y::AccessNode* found = find_node(child, id)) {
            return found;
        }
    }
    return nullptr;
}

} // namespace

// A child's nodes go under the node inside `widget`'s own node whose id equals the slot the widget
// names for that child. With no own node, an empty slot name or no node of that id, they become
// direct children instead. A widget without its own node passes its children's nodes up as a flat
// list, so a plain container holding two buttons yields the two button nodes to its parent.
std::vector<a11y::AccessNode> collect_access_nodes(const Widget& widget)
{
    auto own = widget.accessibility();
    std::vector<a11y::AccessNode> from_children;
    for (const Widget* child : widget.child_widgets()) {
        if (child == nullptr) {
            continue;
        }
        auto nodes = collect_access_nodes(*child);
        // Without an own node there is nothing to search, so no slot name is asked for.
        const std::string slot_id = own ? widget.child_access_slot(*child) : std::string();
        a11y::AccessNode* slot = slot_id.empty() ? nullptr : find_node(*own, slot_id);
        for (auto& node : nodes) {
            if (slot != nullptr) {
                slot->children.push_back(std::move(node));
            } else {
                from_children.push_back(std::move(node));
            }
        }
    }
    if (!own) {
        return from_children;
    }
    std::vector<a11y::AccessNode> result;
    result.push_back(std::move(*own).with_children(std::move(from_children)));
    return result;
}

} // namespace vorn_ui
