/*
 * Tests the accessibility model and the flex layout of vorn_ui. The first tests build AccessNode
 * trees by hand and check three things: that semantic_action_bindings walks a tree depth-first,
 * that key-action ids survive the trip to a string and back, and that to_json leaves out unset
 * fields. Leaf, Parent and SlottingParent are minimal Widget subclasses. Their accessibility(),
 * children() and child_access_slot() overrides return fixed values, so collect_access_nodes can be
 * checked for nesting, flattening and slotting. The last test builds a LayoutTree of rows, columns
 * and growing nodes and checks the rects that compute() assigns at two sizes.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vorn_ui/widget.h"

namespace vorn_ui {
namespace {

using a11y::AccessNode;
using a11y::ActionKind;
using a11y::Role;

// Every node gets the same label "label", so tests vary only role, id and actions; with the
// default empty action list a node has nothing to bind.
AccessNode node(Role role, std::string id, std::vector<ActionKind> actions = {})
{
    auto n = AccessNode::make(role, std::move(id), "label");
    n.actions = std::move(actions);
    return n;
}

TEST(Accessibility, BindingsListEveryNodeWithActionsDepthFirst)
{
    // Three nodes carry actions, but the Label's id is empty, so the expected count of two shows
    // that id-less nodes are skipped. The order run, t1 shows a depth-first walk that reaches the
    // tree item through its Tree parent.
    const AccessNode root
        = node(Role::Group, "root")
              .with_children({node(Role::Button, "run", {ActionKind::Default}),
                  node(Role::Tree, "tree")
                      .with_children({node(Role::TreeItem, "t1", {ActionKind::Default, ActionKind::Focus})}),
                  node(Role::Label, "", {ActionKind::Default})});
    auto bindings = a11y::semantic_action_bindings(root);
    ASSERT_EQ(bindings.size(), 2u);
    EXPECT_EQ(bindings[0].id, "run");
    EXPECT_EQ(bindings[1].id, "t1");
    EXPECT_EQ(bindings[1].kinds, (std::vector<ActionKind> {ActionKind::Default, ActionKind::Focus}));
    // t1 sits two levels below root, so find searches the whole subtree and not only direct
    // children; an unknown id gives nullptr.
    EXPECT_EQ(root.find("t1")->role, Role::TreeItem);
    EXPECT_EQ(root.find("missing"), nullptr);
}

TEST(Accessibility, KeyActionIdsRoundTripForEveryKind)
{
    // The list names all ten kinds, so each must produce an id with the shared prefix and parse
    // back to the same kind.
    for (ActionKind kind : {ActionKind::Default, ActionKind::Focus, ActionKind::Select, ActionKind::Increment,
             ActionKind::Decrement, ActionKind::ShowMenu, ActionKind::SetValue, ActionKind::Expand,
             ActionKind::Collapse, ActionKind::ScrollIntoView}) {
        const std::string id = a11y::key_action_id(kind);
        SCOPED_TRACE(id);
        EXPECT_EQ(id.rfind("vorn.key-action:", 0), 0u);
        EXPECT_EQ(a11y::parse_key_action_id(id), kind);
    }
    // key_action_id spells this kind with a hyphen, "show-menu", so this checks that the parser
    // also accepts the underscore spelling.
    EXPECT_EQ(a11y::parse_key_action_id("vorn.key-action:show_menu"), ActionKind::ShowMenu);
    // An unknown action name, an id from another namespace and the bare prefix without its colon
    // all give an empty optional.
    EXPECT_FALSE(a11y::parse_key_action_id("vorn.key-action:explode").has_value());
    EXPECT_FALSE(a11y::parse_key_action_id("demo.query.run").has_value());
    EXPECT_FALSE(a11y::parse_key_action_id("vorn.key-action").has_value());
}

TEST(Accessibility, JsonCarriesStateAndLeavesOutEmptyTexts)
{
    AccessNode n = node(Role::Tab, "demo.tab:query", {ActionKind::Default});
    n.selected = true;
    // expanded is set to false explicitly, so the key must still appear with false; the group node
    // below never sets it and gets no key at all.
    n.expanded = false;
    n.bounds = Rect {1, 2, 3, 4};
    const auto json = a11y::to_json(n);
    EXPECT_EQ(json["role"], "tab");
    EXPECT_EQ(json["selected"], true);
    EXPECT_EQ(json["expanded"], false);
    // Rect {1, 2, 3, 4} serializes as an array of doubles in field order x0, y0, x1, y1.
    EXPECT_EQ(json["bounds"], nlohmann::json({1.0, 2.0, 3.0, 4.0}));
    EXPECT_EQ(json["actions"], nlohmann::json({"default"}));
    // Nothing set a description, so an empty text yields no key rather than an empty string.
    EXPECT_FALSE(json.contains("description"));
    EXPECT_FALSE(a11y::to_json(node(Role::Group, "g")).contains("expanded"));
}

// A childless widget whose node is fixed at construction; passing nullopt models a widget that
// exposes nothing.
class Leaf : public Widget {
public:
    explicit Leaf(std::optional<AccessNode> node)
        : m_node(std::move(node))
    { }
    std::optional<AccessNode> accessibility() const override { return m_node; }

private:
    std::optional<AccessNode> m_node;
};

// Returns its node and the given child pointers as they are; the children are borrowed, so the
// widgets they point to must outlive the Parent.
class Parent : public Widget {
public:
    Parent(std::optional<AccessNode> node, std::vector<Widget*> kids)
        : m_node(std::move(node))
        , m_kids(std::move(kids))
    { }
    std::optional<AccessNode> accessibility() const override { return m_node; }
    std::vector<Widget*> children() override { return m_kids; }

private:
    std::optional<AccessNode> m_node;
    std::vector<Widget*> m_kids;
};

TEST(Accessibility, ChildWidgetNodesGoBelowTheirParentOrStandInForIt)
{
    Leaf editor(node(Role::TextEditor, "editor", {ActionKind::Focus}));
    Leaf silent(std::nullopt);
    // silent exposes no node, so it adds nothing and only editor ends up under app.
    Parent with_node(node(Role::Group, "app"), {&editor, &silent});
    auto nodes = collect_access_nodes(with_node);
    ASSERT_EQ(nodes.size(), 1u);
    ASSERT_EQ(nodes[0].children.size(), 1u);
    EXPECT_EQ(nodes[0].children[0].id, "editor");

    // The parent has no node, so its children's nodes come back at the top level in child order,
    // taking its place.
    Leaf empty_state(node(Role::Region, "empty"));
    Parent without_node(std::nullopt, {&empty_state, &editor});
    nodes = collect_access_nodes(without_node);
    ASSERT_EQ(nodes.size(), 2u);
    EXPECT_EQ(nodes[0].id, "empty");
    EXPECT_EQ(nodes[1].id, "editor");
}

// Names the slot m_slot only for the one child whose address equals m_slotted; every other child
// gets an empty string, meaning no slot.
class SlottingParent : public Parent {
public:
    SlottingParent(AccessNode node, std::vector<Widget*> kids, const Widget* slotted, std::string slot)
        : Parent(std::move(node), std::move(kids))
        , m_slotted(slotted)
        , m_slot(std::move(slot))
    { }
    std::string child_access_slot(const Widget& child) const override
    {
        return &child == m_slotted ? m_slot : std::string();
    }

private:
    const Widget* m_slotted;
    std::string m_slot;
};

TEST(Accessibility, ChildWidgetNodesGoIntoTheSlotTheirParentNames)
{
    Leaf editor(node(Role::TextEditor, "editor", {ActionKind::Focus}));
    Leaf divider(node(Role::Splitter, "divider"));
    // The app node carries a placeholder child with id "editor.slot" that the named slot refers
    // to.
    const AccessNode app = node(Role::Group, "app")
                               .with_children({node(Role::Toolbar, "bar"), node(Role::Group, "editor.slot"),
                                   node(Role::Status, "status")});

    struct Case {
        const char* name;
        std::string slot;
        // Ids of the app node's children, and of the slot's children when it exists.
        std::vector<std::string> top;
        std::vector<std::string> in_slot;
    };
    // divider has no slot in any case, so it is appended after app's own children. editor goes
    // inside editor.slot only when the slot name matches an existing node id; an empty or unknown
    // name puts it at the end before divider, in child order.
    const Case cases[] = {
        {"named slot", "editor.slot", {"bar", "editor.slot", "status", "divider"}, {"editor"}},
        {"no slot", "", {"bar", "editor.slot", "status", "editor", "divider"}, {}},
        {"unknown slot", "missing", {"bar", "editor.slot", "status", "editor", "divider"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // SlottingParent takes its node by value, so each case starts from a fresh copy of app and
        // no placement carries over to the next case.
        SlottingParent parent(app, {&editor, &divider}, &editor, c.slot);
        const auto nodes = collect_access_nodes(parent);
        ASSERT_EQ(nodes.size(), 1u);
        std::vector<std::string> top;
        for (const AccessNode& child : nodes[0].children) {
            top.push_back(child.id);
        }
        EXPECT_EQ(top, c.top);
        std::vector<std::string> in_slot;
        // editor.slot is always one of app's children, so find cannot return null here.
        for (const AccessNode& child : nodes[0].find("editor.slot")->children) {
            in_slot.push_back(child.id);
        }
        EXPECT_EQ(in_slot, c.in_slot);
    }
}

TEST(Accessibility, WidgetOffersItsOwnActionsInKeyActionForm)
{
    Leaf divider(node(Role::Splitter, "divider", {ActionKind::Increment, ActionKind::ShowMenu}));
    // A widget's own bindings begin with its id, then add one key-action id per action in the
    // node's order.
    auto bindings = divider.semantic_action_bindings();
    std::vector<std::string> ids;
    for (const auto& b : bindings) {
        ids.push_back(b.id);
    }
    EXPECT_EQ(ids,
        (std::vector<std::string> {"divider", "vorn.key-action:increment", "vorn.key-action:show-menu"}));
    // Control bindings leave out the plain id entry and keep only the key-action ones, each with
    // its ActionKind.
    auto controls = divider.control_action_bindings();
    ASSERT_EQ(controls.size(), 2u);
    EXPECT_EQ(controls[0].id, "vorn.key-action:increment");
    EXPECT_EQ(controls[0].kind, ActionKind::Increment);
}

TEST(Layout, FlexRowsAndColumnsShareTheirMainAxis)
{
    LayoutTree tree;
    NodeStyle row;
    row.direction = FlexDirection::Row;
    row.padding = 10;
    row.gap = 5;
    // The root row has 10 of padding on each side and a gap of 5 between each pair of its three
    // children.
    const NodeId root = tree.add(row);
    NodeStyle fixed;
    fixed.basis = 100;
    // With a basis of 100, sidebar keeps exactly that width. content keeps the default style and
    // wide sets grow 2, so the leftover space splits between them one share to two.
    const NodeId sidebar = tree.add(fixed, root);
    NodeStyle grow_one;
    const NodeId content = tree.add(grow_one, root);
    NodeStyle grow_two;
    grow_two.grow = 2;
    const NodeId wide = tree.add(grow_two, root);
    NodeStyle column;
    column.direction = FlexDirection::Column;
    const NodeId stacked = tree.add(column, content);
    NodeStyle bar;
    bar.basis = 40;
    const NodeId top = tree.add(bar, stacked);
    const NodeId rest = tree.add(NodeStyle {}, stacked);

    tree.compute(root, Rect {0, 0, 425, 300});
    // The sidebar runs from the padding at x 10 to 110, and on the cross axis it stretches from 10
    // to 300 - 10 = 290.
    EXPECT_EQ(tree.rect(sidebar), (Rect {10, 10, 110, 290}));
    // 425 - 20 padding - 10 gaps - 100 fixed = 295 shared 1:2.
    EXPECT_NEAR(tree.rect(content).width(), 295.0 / 3.0, 1e-9);
    EXPECT_NEAR(tree.rect(wide).width(), 2 * 295.0 / 3.0, 1e-9);
    // wide ends where the right padding begins: 425 - 10 = 415.
    EXPECT_NEAR(tree.rect(wide).x1, 415.0, 1e-9);
    EXPECT_EQ(tree.rect(top).height(), 40.0);
    // In the column, top takes its basis of 40 starting at y 10, so rest starts at 50 and fills
    // down to the padded bottom at 290.
    EXPECT_EQ(tree.rect(rest).y0, 50.0);
    EXPECT_EQ(tree.rect(rest).y1, 290.0);
    // Too little room: fixed sizes are kept, growing nodes shrink to nothing, never negative.
    tree.compute(root, Rect {0, 0, 50, 50});
    EXPECT_EQ(tree.rect(content).width(), 0.0);
    // An id the tree never handed out gives an empty Rect rather than failing.
    EXPECT_EQ(tree.rect(9999), Rect {});
}

} // namespace
} // namespace vorn_ui
