#pragma once

// The small menu of editor height commands opened from the query divider: "Increase query height",
// "Decrease query height" and "Reset automatic query height", addressable as the semantic actions
// "db.increase-query-height", "db.decrease-query-height" and "db.reset-query-height".

#include <optional>
#include <string>

#include <vorn_ui/widgets/context_menu.h>

#include "view_models/query_height.h"

namespace db_client {

/// The query resize menu widget.
class QueryResizeMenu final : public vorn_ui::Widget {
public:
    static constexpr const char* widget_id = "db.query-resize-menu";
    /// The items' semantic action ids, indexed by QueryResizeItem.
    static constexpr const char* item_ids[] = {
        "db.increase-query-height",
        "db.decrease-query-height",
        "db.reset-query-height",
    };

    QueryResizeMenu();

    /// Opens below the divider (above when there is no room), kept inside `bounds`, with the first item
    /// focused.
    void open(const vorn_ui::Rect& divider, const vorn_ui::Rect& bounds);
    /// Follows a moved divider or content area while open.
    void reanchor(const vorn_ui::Rect& divider, const vorn_ui::Rect& bounds);
    void close() { m_menu.close(); }
    bool is_open() const { return m_menu.is_open(); }

    /// The command of the item chosen since the last call, once.
    std::optional<QueryHeightCommand> take_command();
    /// The index of the last item chosen (kept after it was taken).
    std::optional<std::size_t> last_chosen() const { return m_last_chosen; }

    vorn_ui::ContextMenu& menu() { return m_menu; }

    // Widget
    std::string_view type_name() const override { return "QueryResizeMenu"; }
    vorn_ui::Size measure(const vorn_ui::SizeProposal& proposal, vorn_ui::LayoutContext& ctx) override;
    void apply_layout(
        const vorn_ui::LayoutTree& tree, vorn_ui::NodeId node, vorn_ui::LayoutContext& ctx) override;
    void draw(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx) override;
    vorn_ui::EventResult handle_event(const vorn_ui::Event& event, vorn_ui::EventContext& ctx) override;
    std::optional<vorn_ui::CursorShape> cursor_shape(vorn_ui::Point position) const override;
    std::optional<vorn_ui::a11y::AccessNode> accessibility() const override;
    /// The three item ids accept only the default kind and click their item; the menu's own item nodes
    /// are passed on to the menu.
    bool perform_semantic_action(const vorn_ui::a11y::SemanticAction& action) override;

private:
    vorn_ui::ContextMenu m_menu;
    std::optional<std::size_t> m_last_chosen;
};

} // namespace db_client
