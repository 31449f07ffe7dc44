#pragma once

// The divider below the SQL editor. It shows and announces the editor's height and records the height
// commands of its keys and accessibility actions; the root widget executes them (query_height.h) and
// runs the pointer drag, whose state lives with the height choice.

#include <optional>
#include <string>

#include <vorn_ui/widget.h>

#include "view_models/query_height.h"

namespace db_client {

/// The query divider widget.
class QueryDivider final : public vorn_ui::Widget {
public:
    static constexpr const char* widget_id = "db.query-divider";

    /// Copies in what the layout pass decided: the divider's rectangle, the editor's shown height and
    /// whether that height is automatic.
    void set_layout(const vorn_ui::Rect& rect, double editor_height, bool automatic);

    /// The range the editor's height can take, announced with the height.
    void set_height_range(double minimum, double maximum);

    bool focused() const { return m_focused; }
    void set_focused(bool focused) { m_focused = focused; }
    double editor_height() const { return m_editor_height; }
    bool automatic() const { return m_automatic; }

    /// The recorded command, once.
    std::optional<QueryHeightCommand> take_command();

    // Widget
    std::string_view type_name() const override { return "QueryDivider"; }
    void apply_layout(
        const vorn_ui::LayoutTree& tree, vorn_ui::NodeId node, vorn_ui::LayoutContext& ctx) override;
    void draw(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx) override;
    /// Down/Up resize by ±24, Home resets, Enter, Space or the context-menu key open the resize menu;
    /// only while focused and without the command modifier.
    vorn_ui::EventResult handle_event(const vorn_ui::Event& event, vorn_ui::EventContext& ctx) override;
    std::optional<vorn_ui::CursorShape> cursor_shape(vorn_ui::Point position) const override;
    std::optional<vorn_ui::a11y::AccessNode> accessibility() const override;
    /// Increment and decrement resize by ±24; default and show-menu open the menu.
    bool perform_action(vorn_ui::a11y::ActionKind kind, const std::optional<std::string>& text) override;
    /// "vorn.key-action:<kind>" performed as that accessibility action; nothing else.
    bool perform_semantic_action(const vorn_ui::a11y::SemanticAction& action) override;

private:
    vorn_ui::Rect m_rect;
    double m_editor_height = 0;
    bool m_automatic = true;
    double m_minimum_height = 0;
    double m_maximum_height = 0;
    bool m_focused = false;
    std::optional<QueryHeightCommand> m_command;
};

} // namespace db_client
