#pragma once

// A minimal flexbox layout tree. Widgets add one node each (and their children's nodes below it) in
// `Widget::build_layout`; the framework gives the root node the window's rectangle and computes the
// rest: children of a Row or Column node share its main axis by their fixed sizes and grow factors,
// children of a Stack node all get the parent's content box. Widgets that lay their children out
// themselves simply use leaf nodes and ignore the computed geometry of the children.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "vorn_ui/geometry.h"

namespace vorn_ui {

/// Index of a node in its LayoutTree.
using NodeId = std::size_t;

/// How a node arranges its children.
enum class FlexDirection : std::uint8_t { Stack, Row, Column };

/// The layout properties of one node.
struct NodeStyle {
    FlexDirection direction = FlexDirection::Stack;
    /// Fixed size along the parent's main axis; none means "grow".
    std::optional<double> basis;
    /// Share of the space left after fixed sizes; used when `basis` is none.
    double grow = 1.0;
    /// Space inside the node's edges, on all four sides.
    double padding = 0.0;
    /// Space between consecutive children.
    double gap = 0.0;
};

/// The tree of nodes built for one layout pass.
class LayoutTree {
public:
    /// Adds a node under `parent` (none: a root) and returns its id.
    NodeId add(NodeStyle style, std::optional<NodeId> parent = std::nullopt);
    /// Removes every node.
    void clear();

    std::size_t size() const { return m_nodes.size(); }
    /// The children of a node in insertion order; empty for an unknown id.
    const std::vector<NodeId>& children(NodeId node) const;
    /// The rectangle computed for a node; empty for an unknown id or before `compute`.
    Rect rect(NodeId node) const;
    /// Overrides a node's rectangle (a parent that places its children itself).
    void set_rect(NodeId node, const Rect& rect);

    /// Gives `root` the rectangle `bounds` and lays out its subtree.
    void compute(NodeId root, const Rect& bounds);

private:
    struct Node {
        NodeStyle style;
        std::vector<NodeId> children;
        Rect rect;
    };
    void compute_children(NodeId node);
    std::vector<Node> m_nodes;
};

} // namespace vorn_ui
