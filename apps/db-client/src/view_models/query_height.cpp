/*
 * Turns resize-menu items into commands, applies commands and divider drags to the user's height
 * choice, and computes the height the layout shows along with the divider's accessibility text. A
 * drag records the pointer position and shown height at the press, and each later move sets the
 * manual height from that baseline.
 */
#include "view_models/query_height.h"

#include <algorithm>

#include <fmt/format.h>

namespace db_client {

QueryHeightCommand command_for_item(QueryResizeItem item)
{
    switch (item) {
    case QueryResizeItem::Increase:
        return QueryHeightCommand::resize_by(query_height_step);
    case QueryResizeItem::Decrease:
        return QueryHeightCommand::resize_by(-query_height_step);
    case QueryResizeItem::Reset:
        break;
    }
    return QueryHeightCommand::reset();
}

void QueryHeightChoice::resize_by(double delta, double shown_height)
{
    // From automatic the shown height is the base, so a step of -24 from a shown 240 gives 216.
    m_manual = std::max(m_manual.value_or(shown_height) + delta, 0.0);
}

void QueryHeightChoice::apply(const QueryHeightCommand& command, double shown_height)
{
    switch (command.kind) {
    case QueryHeightCommand::Kind::ResizeBy:
        resize_by(command.delta, shown_height);
        break;
    case QueryHeightCommand::Kind::Reset:
        reset();
        break;
    case QueryHeightCommand::Kind::OpenMenu:
        break;
    }
}

void QueryHeightChoice::begin_drag(double pointer_y, double shown_height)
{
    m_dragging = true;
    m_press_y = pointer_y;
    m_height_at_press = shown_height;
}

bool QueryHeightChoice::drag_to(double pointer_y)
{
    if (!m_dragging) {
        return false;
    }
    // Measured from the press rather than the previous move: a press at y 100 with height 200,
    // moved to 130, gives 230.
    m_manual = std::max(m_height_at_press + (pointer_y - m_press_y), 0.0);
    return true;
}

double shown_query_height(
    const std::optional<double>& manual_height, double content_height, double line_height, double available_height)
{
    const double available = std::max(available_height, 0.0);
    const double wanted = manual_height.value_or(content_height + 2.0 * line_height);
    // The minimum gives way to the space: with line height 20 and 40 available, lower is 40, so
    // clamp's lower bound never exceeds its upper.
    const double lower = std::min(3.0 * line_height, available);
    return std::clamp(wanted, lower, available);
}

std::string query_height_accessibility_value(bool automatic, double shown_height)
{
    // fmt's shortest round-trip form: 240 for 240.0, 252.5 for 252.5.
    const std::string number = fmt::format("{}", shown_height);
    return fmt::format("{}, {} pixels", automatic ? "Automatic" : "Manual", number);
}

} // namespace db_client
