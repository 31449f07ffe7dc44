/*
 * Lays out rectangles for a tree stored as a flat vector whose indices are the node ids. compute
 * places the root at the given bounds, then compute_children recurses down the tree. A Stack node
 * gives every child its padded content rect, while Row and Column nodes split the main axis
 * between children with a fixed basis and children that grow, and stretch every child across the
 * cross axis. Negative or non-finite padding, gap, basis and grow values count as zero.
 */
#include "vorn_ui/layout.h"

#include <algorithm>
#include <cmath>

namespace vorn_ui {

namespace {

// NaN and infinities become 0, so a bad style value cannot spread through the arithmetic.
double finite_or_zero(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

} // namespace

// A child is linked only to a parent with a smaller id, so every parent precedes its children and
// the recursion cannot loop. A parent id that does not precede the new node is ignored, leaving
// the node unlinked.
NodeId LayoutTree::add(NodeStyle style, std::optional<NodeId> parent)
{
    const NodeId id = m_nodes.size();
    m_nodes.push_back(Node {style, {}, {}});
    if (parent && *parent < id) {
        m_nodes[*parent].children.push_back(id);
    }
    return id;
}

// Every NodeId issued so far becomes invalid.
void LayoutTree::clear()
{
    m_nodes.clear();
}

const std::vector<NodeId>& LayoutTree::children(NodeId node) const
{
    // An unknown id gets a shared empty list rather than an out-of-range access.
    static const std::vector<NodeId> none;
    return node < m_nodes.size() ? m_nodes[node].children : none;
}

Rect LayoutTree::rect(NodeId node) const
{
    return node < m_nodes.size() ? m_nodes[node].rect : Rect {};
}

void LayoutTree::set_rect(NodeId node, const Rect& rect)
{
    if (node < m_nodes.size()) {
        m_nodes[node].rect = rect;
    }
}

void LayoutTree::compute(NodeId root, const Rect& bounds)
{
    if (root >= m_nodes.size()) {
        return;
    }
    // The root takes the bounds exactly; its padding applies only to its children.
    m_nodes[root].rect = bounds;
    compute_children(root);
}

void LayoutTree::compute_children(NodeId node)
{
    const Node& parent = m_nodes[node];
    const double padding = std::max(0.0, finite_or_zero(parent.style.padding));
    const double gap = std::max(0.0, finite_or_zero(parent.style.gap));
    const Rect content = parent.rect.inset(padding, padding);
    const std::vector<NodeId> kids = parent.children;
    const FlexDirection direction = parent.style.direction;
    if (kids.empty()) {
        return;
    }
    if (direction == FlexDirection::Stack) {
        for (NodeId kid : kids) {
            m_nodes[kid].rect = content;
        }
    } else {
        const bool row = direction == FlexDirection::Row;
        const double main = std::max(0.0, row ? content.width() : content.height());
        // n children have n - 1 gaps between them. Example: a row 300 wide with gap 10 and
        // children of basis 50, grow 1 and grow 2 gives fixed = 20 + 50 = 70 and free_space = 230,
        // so the widths come out as 50, 76.67 and 153.33.
        double fixed = gap * static_cast<double>(kids.size() - 1);
        double grow_total = 0.0;
        for (NodeId kid : kids) {
            const NodeStyle& style = m_nodes[kid].style;
            if (style.basis) {
                fixed += std::max(0.0, finite_or_zero(*style.basis));
            } else {
                grow_total += std::max(0.0, finite_or_zero(style.grow));
            }
        }
        // When fixed space exceeds the main axis, growing children get nothing, but basis children
        // still take their full basis and can extend past the content rect.
        const double free_space = std::max(0.0, main - fixed);
        double cursor = row ? content.x0 : content.y0;
        for (NodeId kid : kids) {
            const NodeStyle& style = m_nodes[kid].style;
            double extent = 0.0;
            if (style.basis) {
                extent = std::max(0.0, finite_or_zero(*style.basis));
            } else if (grow_total > 0.0) {
                extent = free_space * std::max(0.0, finite_or_zero(style.grow)) / grow_total;
            }
            m_nodes[kid].rect = row ? Rect {cursor, content.y0, cursor + extent, content.y1}
                                    : Rect {content.x0, cursor, content.x1, cursor + extent};
            cursor += extent + gap;
        }
    }
    // Recursion happens only after every sibling is placed, because each child's own layout starts
    // from its rect.
    for (NodeId kid : kids) {
        compute_children(kid);
    }
}

} // namespace vorn_ui
