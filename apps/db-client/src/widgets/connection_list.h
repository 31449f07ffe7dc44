#pragma once

// The sidebar's list of connections: a "CONNECTIONS" heading, one row per connection (engine badge,
// name, subtitle, and at the right a status dot, or a remove cross while the pointer is over a row that
// can be removed), a short message when the list is empty, and the "+ New connection" button. The
// built-in sample connection has no remove button.
//
// Behaviour: the list only answers what lies under a point; what a press on a row, its cross or the
// button does is decided by whoever owns the sidebar.

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include <vorn_ui/a11y.h>
#include <vorn_ui/geometry.h>
#include <vorn_ui/scene.h>
#include <vorn_ui/widget.h>

#include "model/connection_record.h"
#include "widgets/paint_helpers.h"

namespace db_client {

/// A part of the connection list: a row, the remove button of a row (index: the connection's
/// position in the list), or the "+ New connection" button.
struct ConnectionListTarget {
    enum class Part { Connection, RemoveButton, NewConnection };
    Part part = Part::Connection;
    std::size_t index = 0;

    friend bool operator==(const ConnectionListTarget&, const ConnectionListTarget&) = default;
};

/// The connection list widget.
class ConnectionList {
public:
    static constexpr const char* list_id = "db.connections";
    /// A row's id is this prefix and the connection's UUID; its remove button's likewise.
    static constexpr std::string_view row_id_prefix = "db.connection:";
    static constexpr std::string_view remove_id_prefix = "db.connection.remove:";
    static constexpr const char* new_connection_id = "db.new-connection";

    /// Lays the list out from the top of the sidebar's rectangle, one row per connection.
    void layout(const Rect& sidebar, const std::vector<ConnectionRecord>& connections);

    /// Draws the heading, the rows (`active` selected, the hovered one lit) and the button. Draws the
    /// rows of `connections` that the last layout placed.
    void paint(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx,
        const std::vector<ConnectionRecord>& connections, std::size_t active,
        const PointerPosition& pointer) const;

    /// What lies under `point`: a remove button before its row; none between and below the rows.
    std::optional<ConnectionListTarget> hit(vorn_ui::Point point) const;

    /// The rectangle of row `index`; empty past the last row.
    vorn_ui::Rect row_rect(std::size_t index) const;
    /// The remove button of row `index`; empty for a row that cannot be removed or past the last row.
    vorn_ui::Rect remove_rect(std::size_t index) const;
    const vorn_ui::Rect& new_connection_rect() const { return m_new_connection; }

    /// A list node with one item per connection (named by the connection, its subtitle as the
    /// description, the active one selected), each holding its remove button when it has one.
    std::optional<vorn_ui::a11y::AccessNode> access_node(
        const std::vector<ConnectionRecord>& connections, std::size_t active) const;
    /// The "+ New connection" button's node.
    vorn_ui::a11y::AccessNode new_connection_node() const;

private:
    struct RowGeometry {
        vorn_ui::Rect row;
        vorn_ui::Rect remove; ///< Empty when the connection cannot be removed.
    };

    vorn_ui::Rect m_bounds;
    std::vector<RowGeometry> m_rows;
    /// The top of the empty-list message; none while there are connections.
    std::optional<double> m_empty_message_top;
    vorn_ui::Rect m_new_connection;
};

} // namespace db_client
