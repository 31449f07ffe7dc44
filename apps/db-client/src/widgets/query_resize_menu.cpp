/*
 * Wraps a context menu that holds the three query height items and turns the chosen item into a
 * QueryHeightCommand. The owner opens the menu against the divider's rectangle, calls reanchor
 * while the divider moves, and polls take_command. Placement comes only from open and reanchor,
 * since apply_layout does nothing.
 */
#include "widgets/query_resize_menu.h"

namespace db_client {

QueryResizeMenu::QueryResizeMenu()
    : m_menu(widget_id)
{
    // Items are pushed in item_ids order, with the label at the same index, so a chosen index
    // equals its QueryResizeItem value.
    for (std::size_t i = 0; i < std::size(item_ids); ++i) {
        m_menu.push(query_resize_item_labels[i], item_ids[i]);
    }
}

void QueryResizeMenu::open(const vorn_ui::Rect& divider, const vorn_ui::Rect& bounds)
{
    m_menu.open_anchored(divider, bounds);
    // Focusing the first item at once lets the keyboard choose without the pointer; the widget's
    // bounds are set by reanchor, not here.
    m_menu.focus_first_action();
}

void QueryResizeMenu::reanchor(const vorn_ui::Rect& divider, const vorn_ui::Rect& bounds)
{
    m_menu.reanchor(divider, bounds);
    set_bounds(m_menu.rect());
}

std::optional<QueryHeightCommand> QueryResizeMenu::take_command()
{
    const auto chosen = m_menu.take_chosen();
    // An index past the three items is dropped rather than cast to QueryResizeItem; a valid one is
    // also remembered in m_last_chosen, which outlives this call.
    if (!chosen || *chosen >= std::size(item_ids)) {
        return std::nullopt;
    }
    m_last_chosen = chosen;
    return command_for_item(static_cast<QueryResizeItem>(*chosen));
}

vorn_ui::Size QueryResizeMenu::measure(const vorn_ui::SizeProposal& proposal, vorn_ui::LayoutContext& ctx)
{
    return m_menu.measure(proposal, ctx);
}

void QueryResizeMenu::apply_layout(const vorn_ui::LayoutTree&, vorn_ui::NodeId, vorn_ui::LayoutContext&)
{
    // Placed by the root widget against the divider (reanchor).
}

void QueryResizeMenu::draw(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx)
{
    m_menu.draw(scene, ctx);
}

vorn_ui::EventResult QueryResizeMenu::handle_event(const vorn_ui::Event& event, vorn_ui::EventContext& ctx)
{
    return m_menu.handle_event(event, ctx);
}

std::optional<vorn_ui::CursorShape> QueryResizeMenu::cursor_shape(vorn_ui::Point position) const
{
    return m_menu.cursor_shape(position);
}

std::optional<vorn_ui::a11y::AccessNode> QueryResizeMenu::accessibility() const
{
    return m_menu.accessibility();
}

bool QueryResizeMenu::perform_semantic_action(const vorn_ui::a11y::SemanticAction& action)
{
    // The three item ids are matched first: any kind but Default returns false, and Default clicks
    // the item at that index; every other id goes to the menu.
    for (std::size_t i = 0; i < std::size(item_ids); ++i) {
        if (action.id == item_ids[i]) {
            if (action.kind != vorn_ui::a11y::ActionKind::Default) {
                return false;
            }
            return m_menu.click_item(i);
        }
    }
    return m_menu.perform_semantic_action(action);
}

} // namespace db_client
