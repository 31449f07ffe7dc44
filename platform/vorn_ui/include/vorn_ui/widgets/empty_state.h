#pragma once

// A placeholder for an empty view: a title, an explanatory text and one action button. The widget
// reports that its action fired; the owner decides what happens.

#include <string>

#include "vorn_ui/widget.h"

namespace vorn_ui {

/// The empty state widget.
class EmptyState final : public Widget {
public:
    /// An empty state with its title, text and the action's label and semantic action id.
    EmptyState(std::string title, std::string text, std::string action_label, std::string action_id);

    const std::string& title() const { return m_title; }
    const std::string& text() const { return m_text; }
    const std::string& action_id() const { return m_action_id; }

    /// True once after the action fired (button pressed or its semantic action performed).
    bool take_action_fired();
    /// The action button's rectangle after layout or drawing; empty before.
    Rect action_rect() const { return m_button; }
    /// Gives the widget its rectangle outside a layout pass.
    void set_rect(const Rect& rect);

    // Widget
    std::string_view type_name() const override { return "EmptyState"; }
    void apply_layout(const LayoutTree& tree, NodeId node, LayoutContext& ctx) override;
    void draw(Scene& scene, PaintContext& ctx) override;
    EventResult handle_event(const Event& event, EventContext& ctx) override;
    std::optional<CursorShape> cursor_shape(Point position) const override;
    std::optional<a11y::AccessNode> accessibility() const override;
    bool perform_semantic_action(const a11y::SemanticAction& action) override;

private:
    void arrange(TextRenderer& text);

    std::string m_title;
    std::string m_text;
    std::string m_action_label;
    std::string m_action_id;
    Rect m_rect;
    Rect m_title_rect;
    Rect m_text_rect;
    Rect m_button;
    bool m_hovered = false;
    bool m_pressed = false;
    bool m_fired = false;
};

} // namespace vorn_ui
