/*
 * Lays out, paints, hit-tests and describes for accessibility the sidebar's connection rows and
 * its "+ New connection" button. `layout` must run first: it stores the sidebar bounds, one row
 * geometry per connection stacked below the heading, the empty-message top when there are none,
 * and the button after the last row or message. `paint`, `hit`, `row_rect`, `remove_rect` and both
 * access-node builders all read those stored rectangles. Painting and the access tree walk only
 * indices present both in the stored rows and in the connections passed, so a list that changed
 * since the last layout shows at most the rows laid out.
 */
#include "widgets/connection_list.h"

#include <algorithm>
#include <string_view>

#include <fmt/format.h>
#include <vorn_ui/text.h>

#include "view_models/status_text.h"
#include "view_models/workspace_layout.h"

namespace db_client {

namespace {

using vorn_ui::Color;
using vorn_ui::Point;
using vorn_ui::TextStyle;

// MySQL breaks out of the switch and shares the trailing return with any value outside the listed
// cases, so a colour is always returned.
Color engine_badge_color(const vorn_ui::Theme& theme, EngineKind engine)
{
    switch (engine) {
    case EngineKind::SQLite:
        return theme.colors.info;
    case EngineKind::PostgreSQL:
        return theme.colors.accent;
    case EngineKind::MySQL:
        break;
    }
    return theme.colors.caution;
}

// Same shape as the badge colour: MySQL and any unlisted value fall through to "sql".
std::string_view engine_badge_label(EngineKind engine)
{
    switch (engine) {
    case EngineKind::SQLite:
        return "lite";
    case EngineKind::PostgreSQL:
        return "pg";
    case EngineKind::MySQL:
        break;
    }
    return "sql";
}

// The status dot: green while connected, amber for a server connection not yet open, muted otherwise.
Color status_dot_color(const vorn_ui::Theme& theme, const ConnectionRecord& record)
{
    // Connected is checked before the engine, so a connected SQLite record also gets the positive
    // colour.
    if (record.connected) {
        return theme.colors.positive;
    }
    if (record.engine != EngineKind::SQLite) {
        return theme.colors.caution;
    }
    return theme.colors.text_muted;
}

// An active row that is also hovered keeps only the selection fill; hover never paints over the
// selection.
void paint_row(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const ConnectionRecord& record,
    const vorn_ui::Rect& row, const vorn_ui::Rect& remove, bool active, const PointerPosition& pointer)
{
    const auto& theme = ctx.theme;
    const double y = row.y0;
    const bool row_hovered = pointer_within(pointer, row);
    if (active) {
        scene.fill_rounded_rect(row, corner_radius(row, 6), theme.colors.selection());
    } else if (row_hovered) {
        scene.fill_rounded_rect(row, corner_radius(row, 6), theme.colors.hover_overlay());
    }

    // The badge is 30 wide and 22 tall, 8 in from the row's left and 9 down from its top; its
    // label starts 3 inside it.
    const vorn_ui::Rect badge {row.x0 + 8, y + 9, row.x0 + 38, y + 31};
    scene.fill_rounded_rect(badge, 5, engine_badge_color(theme, record.engine));
    ctx.text.draw_text(scene, engine_badge_label(record.engine),
        TextStyle {10.0, vorn_ui::FontWeight::Semibold}, Point {row.x0 + 11, y + 13},
        theme.colors.text_on_dark);

    // Name and subtitle start 46 in and leave 56 of the row for badge and right-hand mark; the
    // floor of 1 keeps the elide width positive on a row narrower than 56.
    const double text_width = std::max(row.width() - 56, 1.0);
    ctx.text.draw_text_within(scene, record.name, TextStyle {13.0}, Point {row.x0 + 46, y + 6}, text_width,
        theme.colors.text_primary, vorn_ui::TextWrap::Elide);
    ctx.text.draw_text_within(scene, connection_subtitle(record), TextStyle {10.5},
        Point {row.x0 + 46, y + 22}, text_width, theme.colors.text_muted, vorn_ui::TextWrap::Elide);

    // The cross shows only on the hovered row and only when it has a remove rectangle; otherwise
    // the status dot is drawn 12 in from the right edge.
    if (row_hovered && !remove.is_empty()) {
        const bool remove_hovered = pointer_within(pointer, remove);
        if (remove_hovered) {
            scene.fill_rounded_rect(remove, 5, theme.colors.hover_overlay());
        }
        const Color cross = remove_hovered ? theme.colors.danger : theme.colors.text_muted;
        // Two 8-by-8 diagonals through the button's centre form the cross, in the danger colour
        // only while the pointer is over the button itself.
        const Point c = remove.center();
        scene.line(Point {c.x - 4, c.y - 4}, Point {c.x + 4, c.y + 4}, cross, 1.5);
        scene.line(Point {c.x - 4, c.y + 4}, Point {c.x + 4, c.y - 4}, cross, 1.5);
    } else {
        scene.fill_circle(Point {row.x1 - 12, y + 12}, 3.5, status_dot_color(theme, record));
    }
}

} // namespace

void ConnectionList::layout(const Rect& sidebar, const std::vector<ConnectionRecord>& connections)
{
    using List = ConnectionListMetrics;
    m_bounds = to_ui_rect(sidebar);
    m_rows.clear();
    m_rows.reserve(connections.size());
    // Rows advance by `row_pitch`, not `row_height`, so the difference between the two is the gap
    // between rows; the third row's top is the sidebar's top plus `heading_height` plus two
    // pitches.
    double y = sidebar.y0 + List::heading_height;
    for (const ConnectionRecord& record : connections) {
        RowGeometry geometry;
        geometry.row = vorn_ui::Rect {sidebar.x0 + 8, y, sidebar.x1 - 8, y + List::row_height};
        // Sample records keep an empty remove rectangle; paint, hit and the access node all test
        // for emptiness to tell that a row cannot be removed.
        if (!record.is_sample) {
            // A 20-by-20 square 6 in from the row's right edge and 4 down from its top.
            geometry.remove = vorn_ui::Rect {geometry.row.x1 - 26, y + 4, geometry.row.x1 - 6, y + 24};
        }
        m_rows.push_back(geometry);
        y += List::row_pitch;
    }
    // Cleared on every pass so the message of an earlier empty list does not survive adding a
    // connection.
    m_empty_message_top.reset();
    if (connections.empty()) {
        m_empty_message_top = y;
        y += List::empty_message_height;
    }
    // The button follows the last row's pitch or the empty message, so it moves down as
    // connections are added.
    m_new_connection = vorn_ui::Rect {sidebar.x0 + 8, y, sidebar.x1 - 8, y + List::add_button_height};
}

void ConnectionList::paint(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx,
    const std::vector<ConnectionRecord>& connections, std::size_t active,
    const PointerPosition& pointer) const
{
    const auto& theme = ctx.theme;
    ctx.text.draw_text(scene, "CONNECTIONS", TextStyle {10.0, vorn_ui::FontWeight::Semibold},
        Point {m_bounds.x0 + 14, m_bounds.y0 + 14}, theme.colors.text_muted);
    // Bounded by both sizes: if the connections changed since the last layout, only the overlap is
    // painted.
    for (std::size_t i = 0; i < m_rows.size() && i < connections.size(); ++i) {
        paint_row(scene, ctx, connections[i], m_rows[i].row, m_rows[i].remove, i == active, pointer);
    }
    if (m_empty_message_top) {
        const double y = *m_empty_message_top;
        ctx.text.draw_text(scene, "No connections yet", TextStyle {12.5}, Point {m_bounds.x0 + 14, y + 2},
            theme.colors.text_primary);
        ctx.text.draw_text(scene, "Add one to get started.", TextStyle {11.0},
            Point {m_bounds.x0 + 14, y + 22}, theme.colors.text_muted);
    }
    const vorn_ui::Rect& add = m_new_connection;
    const Color add_fill = pointer_within(pointer, add) ? theme.colors.accent_hover : theme.colors.accent;
    scene.fill_rounded_rect(add, corner_radius(add, 6), add_fill);
    draw_centred_text(scene, ctx.text, "+  New connection", TextStyle {12.0, vorn_ui::FontWeight::Medium},
        add.x0 + 12, add.y0, add.y1, theme.colors.text_on_dark);
}

std::optional<ConnectionListTarget> ConnectionList::hit(vorn_ui::Point point) const
{
    using Part = ConnectionListTarget::Part;
    // Rows are tried in order; the remove button is tested inside its row so the cross takes the
    // point before the row does. Points in the gaps between rows or below the last row match
    // nothing.
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        if (!m_rows[i].row.contains(point)) {
            continue;
        }
        if (!m_rows[i].remove.is_empty() && m_rows[i].remove.contains(point)) {
            return ConnectionListTarget {Part::RemoveButton, i};
        }
        return ConnectionListTarget {Part::Connection, i};
    }
    if (m_new_connection.contains(point)) {
        // The index carries no meaning for the button and is set to 0.
        return ConnectionListTarget {Part::NewConnection, 0};
    }
    return std::nullopt;
}

vorn_ui::Rect ConnectionList::row_rect(std::size_t index) const
{
    // An index past the last row gives a default rectangle, as `remove_rect` does.
    return index < m_rows.size() ? m_rows[index].row : vorn_ui::Rect {};
}

vorn_ui::Rect ConnectionList::remove_rect(std::size_t index) const
{
    return index < m_rows.size() ? m_rows[index].remove : vorn_ui::Rect {};
}

std::optional<vorn_ui::a11y::AccessNode> ConnectionList::access_node(
    const std::vector<ConnectionRecord>& connections, std::size_t active) const
{
    using vorn_ui::a11y::AccessNode;
    using vorn_ui::a11y::ActionKind;
    using vorn_ui::a11y::Role;
    AccessNode list = AccessNode::make(Role::List, list_id, "Connections");
    // The list's bounds stop at the button's top, leaving the button out; it is described by
    // `new_connection_node` instead.
    list.bounds = vorn_ui::Rect {m_bounds.x0, m_bounds.y0, m_bounds.x1, m_new_connection.y0};
    for (std::size_t i = 0; i < m_rows.size() && i < connections.size(); ++i) {
        const ConnectionRecord& record = connections[i];
        const std::string uuid = record.id.to_string();
        // Ids are built from the record's UUID rather than its position, so a row's id does not
        // depend on its index.
        AccessNode item = AccessNode::make(Role::ListItem, std::string(row_id_prefix) + uuid, record.name);
        item.description = connection_subtitle(record);
        item.bounds = m_rows[i].row;
        item.selected = i == active;
        item.actions = {ActionKind::Default, ActionKind::Focus};
        // Only removable rows get a child button, labelled "Remove " followed by the connection's
        // name.
        if (!m_rows[i].remove.is_empty()) {
            AccessNode remove = AccessNode::make(
                Role::Button, std::string(remove_id_prefix) + uuid, fmt::format("Remove {}", record.name));
            remove.bounds = m_rows[i].remove;
            remove.actions = {ActionKind::Default};
            item.children.push_back(std::move(remove));
        }
        list.children.push_back(std::move(item));
    }
    return list;
}

vorn_ui::a11y::AccessNode ConnectionList::new_connection_node() const
{
    auto button
        = vorn_ui::a11y::AccessNode::make(vorn_ui::a11y::Role::Button, new_connection_id, "New connection");
    button.description = "Shortcut: Control N";
    button.bounds = m_new_connection;
    button.actions = {vorn_ui::a11y::ActionKind::Default, vorn_ui::a11y::ActionKind::Focus};
    return button;
}

} // namespace db_client
