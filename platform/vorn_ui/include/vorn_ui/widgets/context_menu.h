#pragma once

// A pop-up menu of text items anchored to a rectangle. While open it takes the keyboard (Up, Down,
// Home, End, Enter or Space to choose, Escape to dismiss) and closes on a press outside itself. The
// chosen item is kept until the owner takes it.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "vorn_ui/widget.h"

namespace vorn_ui {

/// One item of a menu; `id` addresses it as a semantic action.
struct ContextMenuItem {
    std::string label;
    std::string id;
    bool enabled = true;
};

/// The context menu widget.
class ContextMenu final : public Widget {
public:
    /// Height of one item and the padding above the first and below the last.
    static constexpr double item_height = 28.0;
    static constexpr double vertical_padding = 4.0;
    /// The narrowest a menu gets.
    static constexpr double min_width = 200.0;

    /// A closed, empty menu with the widget id `id`.
    explicit ContextMenu(std::string id = {});

    /// Appends an item; an empty `id` becomes the menu's id, ":" and the item's index.
    ContextMenu& push(std::string label, std::string id = {}, bool enabled = true);
    const std::vector<ContextMenuItem>& items() const { return m_items; }

    /// Opens the menu below `anchor` (above it when there is no room below), kept inside `bounds`.
    void open_anchored(const Rect& anchor, const Rect& bounds);
    /// Places an open menu again for a moved anchor or bounds; does nothing when closed.
    void reanchor(const Rect& anchor, const Rect& bounds);
    /// Closes the menu without a choice.
    void close();
    bool is_open() const { return m_open; }

    /// Focuses the first enabled item (for keyboard use right after opening).
    void focus_first_action();
    std::optional<std::size_t> focused_item() const { return m_focused; }
    /// Chooses item `index`: records it and closes. False (and nothing changes) for an index out of
    /// range or a disabled item.
    bool click_item(std::size_t index);
    /// The chosen item, once.
    std::optional<std::size_t> take_chosen();
    /// True once after the menu was dismissed without a choice (Escape, outside press).
    bool take_dismissed();

    /// The menu's rectangle while open (empty when closed).
    Rect rect() const { return m_open ? m_rect : Rect {}; }
    /// The rectangle of item `index` while open; empty when closed or out of range.
    Rect item_rect(std::size_t index) const;

    // Widget
    std::string_view type_name() const override { return "ContextMenu"; }
    Size measure(const SizeProposal& proposal, LayoutContext& ctx) override;
    void apply_layout(const LayoutTree& tree, NodeId node, LayoutContext& ctx) override;
    void draw(Scene& scene, PaintContext& ctx) override;
    EventResult handle_event(const Event& event, EventContext& ctx) override;
    std::optional<CursorShape> cursor_shape(Point position) const override;
    std::optional<a11y::AccessNode> accessibility() const override;
    bool perform_semantic_action(const a11y::SemanticAction& action) override;

private:
    void place();
    void measure_width(TextRenderer& text);
    void move_focus(int step);
    std::optional<std::size_t> item_at(Point point) const;

    std::string m_id;
    std::vector<ContextMenuItem> m_items;
    bool m_open = false;
    Rect m_anchor;
    Rect m_bounds;
    Rect m_rect;
    double m_width = min_width;
    std::optional<std::size_t> m_focused;
    std::optional<std::size_t> m_chosen;
    bool m_dismissed = false;
};

} // namespace vorn_ui
