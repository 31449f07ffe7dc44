#pragma once

// The query editor's height: automatic (it follows the editor's content) or a manual height chosen with
// the divider below the editor, its resize menu or a drag. The divider and the menu only record a
// command; the application executes it right after the event and again at the start of each frame, so
// no command is lost.
//
// Divider drag states:
//
//   | state    | event                          | effect                                        |
//   |----------|--------------------------------|-----------------------------------------------|
//   | idle     | primary press inside divider   | dragging; remember press y and shown height   |
//   | dragging | pointer move to y              | manual = max(height at press + y - press y, 0) |
//   | dragging | primary release                | idle                                          |

#include <optional>
#include <string>

namespace db_client {

/// One step of the keyboard, menu and semantic resize commands, in logical pixels.
inline constexpr double query_height_step = 24.0;

/// The items of the resize menu, in menu order.
enum class QueryResizeItem { Increase = 0, Decrease = 1, Reset = 2 };

/// The menu's item labels, indexed by QueryResizeItem.
inline constexpr const char* query_resize_item_labels[] = {
    "Increase query height",
    "Decrease query height",
    "Reset automatic query height",
};

/// A command recorded by the divider or the menu, executed by the application.
struct QueryHeightCommand {
    enum class Kind { ResizeBy, Reset, OpenMenu };
    Kind kind = Kind::ResizeBy;
    double delta = 0;

    static QueryHeightCommand resize_by(double delta) { return {Kind::ResizeBy, delta}; }
    static QueryHeightCommand reset() { return {Kind::Reset, 0}; }
    static QueryHeightCommand open_menu() { return {Kind::OpenMenu, 0}; }
    friend bool operator==(const QueryHeightCommand&, const QueryHeightCommand&) = default;
};

/// The command a resize-menu item stands for.
QueryHeightCommand command_for_item(QueryResizeItem item);

/// The user's height choice. Absent manual height means automatic.
class QueryHeightChoice {
public:
    const std::optional<double>& manual_height() const { return m_manual; }
    bool is_automatic() const { return !m_manual.has_value(); }

    /// New manual height = max((manual height, else the height shown now) + delta, 0).
    void resize_by(double delta, double shown_height);
    /// Back to automatic.
    void reset() { m_manual.reset(); }

    /// Applies a resize or reset command; OpenMenu is the caller's business and changes nothing here.
    void apply(const QueryHeightCommand& command, double shown_height);

    /// Drag handling, see the table at the top of this file.
    void begin_drag(double pointer_y, double shown_height);
    /// True when a drag is in progress (and the manual height was updated).
    bool drag_to(double pointer_y);
    void end_drag() { m_dragging = false; }
    bool dragging() const { return m_dragging; }

private:
    std::optional<double> m_manual;
    bool m_dragging = false;
    double m_press_y = 0;
    double m_height_at_press = 0;
};

/// The editor height the layout shows: the manual height (or content height + 2 lines when automatic),
/// clamped to at least min(3 lines, available) and at most the available height, never negative.
double shown_query_height(const std::optional<double>& manual_height, double content_height,
    double line_height, double available_height);

/// The divider's accessibility value: "Automatic, 240 pixels" or "Manual, 252.5 pixels".
std::string query_height_accessibility_value(bool automatic, double shown_height);

} // namespace db_client
