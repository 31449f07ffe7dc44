/*
 * Records the editor-height commands asked of the query divider, and draws and announces the
 * divider; it never changes any height itself. Each layout, the owner calls set_layout and
 * set_height_range. After a key event or accessibility action, the owner calls take_command, which
 * hands over at most one pending command and clears it. A second key or action before take_command
 * overwrites the first pending command, so only the last one is kept. Focus comes from outside
 * through set_focused, and keys are handled only while it is set.
 */
#include "widgets/query_divider.h"

#include <algorithm>

#include <vorn_ui/scene.h>

namespace db_client {

// The rectangle serves both for drawing and cursor hit testing (m_rect) and as the widget's
// bounds; the height and automatic flag feed the accessibility value and the getters.
void QueryDivider::set_layout(const vorn_ui::Rect& rect, double editor_height, bool automatic)
{
    m_rect = rect;
    m_editor_height = editor_height;
    m_automatic = automatic;
    set_bounds(rect);
}

std::optional<QueryHeightCommand> QueryDivider::take_command()
{
    // Copying and then resetting makes each command come out once; a second call with no new key
    // or action returns nothing.
    auto command = m_command;
    m_command.reset();
    return command;
}

void QueryDivider::apply_layout(const vorn_ui::LayoutTree&, vorn_ui::NodeId, vorn_ui::LayoutContext&)
{
    // The root widget places the divider from the workspace layout (set_layout).
}

void QueryDivider::draw(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx)
{
    // A divider with zero or negative width or height draws nothing.
    if (m_rect.width() <= 0 || m_rect.height() <= 0) {
        return;
    }
    const vorn_ui::Point centre = m_rect.center();
    // A 1 px rule across the divider, inset 8 px on each side and centred vertically; e.g. a
    // divider from x 0 to 600 with centre y 300 gives a rule from x 8 to 592, y 299.5 to 300.5.
    scene.fill_rect(vorn_ui::Rect {m_rect.x0 + 8, centre.y - 0.5, m_rect.x1 - 8, centre.y + 0.5},
        ctx.theme.colors.border);
    // A 48 by 3 px grip in the centre, accent-coloured while focused so keyboard focus on the
    // divider can be seen.
    scene.fill_rounded_rect(vorn_ui::Rect {centre.x - 24, centre.y - 1.5, centre.x + 24, centre.y + 1.5}, 1.5,
        m_focused ? ctx.theme.colors.accent : ctx.theme.colors.text_muted);
}

vorn_ui::EventResult QueryDivider::handle_event(const vorn_ui::Event& event, vorn_ui::EventContext& ctx)
{
    const auto* key = std::get_if<vorn_ui::KeyEvent>(&event);
    // Non-key events, keys while unfocused, and keys with the command modifier or Alt held all
    // return Ignored and record nothing.
    if (key == nullptr || !m_focused || key->modifiers.command() || key->modifiers.alt) {
        return vorn_ui::EventResult::Ignored;
    }
    switch (key->key) {
    // Down records the positive step and Up the negative one.
    case vorn_ui::Key::Down:
        m_command = QueryHeightCommand::resize_by(query_height_step);
        break;
    case vorn_ui::Key::Up:
        m_command = QueryHeightCommand::resize_by(-query_height_step);
        break;
    case vorn_ui::Key::Home:
        m_command = QueryHeightCommand::reset();
        break;
    case vorn_ui::Key::Enter:
    case vorn_ui::Key::ContextMenu:
        m_command = QueryHeightCommand::open_menu();
        break;
    // Of typed characters, only a space opens the menu; every other character is ignored.
    case vorn_ui::Key::Character:
        if (key->character != " ") {
            return vorn_ui::EventResult::Ignored;
        }
        m_command = QueryHeightCommand::open_menu();
        break;
    default:
        return vorn_ui::EventResult::Ignored;
    }
    // Reached only when a command was recorded; unrecognised keys returned Ignored above without
    // asking for a redraw.
    ctx.redraw_requested = true;
    return vorn_ui::EventResult::Handled;
}

void QueryDivider::set_height_range(double minimum, double maximum)
{
    m_minimum_height = minimum;
    // A maximum below the minimum is raised to it, so the stored range is never inverted; e.g.
    // (120, 80) stores 120 to 120.
    m_maximum_height = std::max(minimum, maximum);
}

std::optional<vorn_ui::CursorShape> QueryDivider::cursor_shape(vorn_ui::Point position) const
{
    if (m_rect.contains(position)) {
        return vorn_ui::CursorShape::RowResize;
    }
    return std::nullopt;
}

std::optional<vorn_ui::a11y::AccessNode> QueryDivider::accessibility() const
{
    auto node
        = vorn_ui::a11y::AccessNode::make(vorn_ui::a11y::Role::Splitter, widget_id, "Query editor height");
    node.description = "Arrow keys resize. Home resets automatic height. Enter opens resize actions.";
    node.value = query_height_accessibility_value(m_automatic, m_editor_height);
    // The announced maximum is the larger of the range's maximum and the current height, so the
    // value never lies above it; e.g. height 500 with range 80 to 400 announces 80 to 500.
    node.numeric = vorn_ui::a11y::NumericValue {m_editor_height, m_minimum_height,
        std::max(m_maximum_height, m_editor_height), query_height_step};
    node.bounds = m_rect;
    node.focused = m_focused;
    node.focusable = true;
    node.actions = {vorn_ui::a11y::ActionKind::Increment, vorn_ui::a11y::ActionKind::Decrement,
        vorn_ui::a11y::ActionKind::ShowMenu};
    return node;
}

bool QueryDivider::perform_action(vorn_ui::a11y::ActionKind kind, const std::optional<std::string>&)
{
    // Records the same commands as the keys, but without the focus check, and ignores the text
    // argument; any kind not listed returns false and leaves the pending command untouched.
    switch (kind) {
    case vorn_ui::a11y::ActionKind::Increment:
        m_command = QueryHeightCommand::resize_by(query_height_step);
        return true;
    case vorn_ui::a11y::ActionKind::Decrement:
        m_command = QueryHeightCommand::resize_by(-query_height_step);
        return true;
    case vorn_ui::a11y::ActionKind::Default:
    case vorn_ui::a11y::ActionKind::ShowMenu:
        m_command = QueryHeightCommand::open_menu();
        return true;
    default:
        return false;
    }
}

bool QueryDivider::perform_semantic_action(const vorn_ui::a11y::SemanticAction& action)
{
    // Only ids that parse as key actions are performed, as the matching accessibility action with
    // the action's text; every other id returns false.
    const auto kind = vorn_ui::a11y::parse_key_action_id(action.id);
    if (!kind) {
        return false;
    }
    return perform_action(*kind, action.text);
}

} // namespace db_client
