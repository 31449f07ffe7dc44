// Browsing the schema tree from the root widget: presses on the tree (target and keyboard focus), the
// tree's keys while it has focus, the wheel over it, its hover point, and the "db.schema:" and
// "db.table:" semantic actions. The tree's behaviour itself is the headless `SchemaTreeState`; this file
// only decides when it applies and carries out what it asks for against the session and the sidebar.

#include <optional>
#include <string_view>

#include "shell/app.h"

namespace db_client {

namespace {

constexpr std::string_view schema_prefix = "db.schema:";
constexpr std::string_view table_prefix = "db.table:";

std::optional<TreeKey> tree_key(const vorn_ui::KeyEvent& key)
{
    // Modified keys belong to the shortcuts and the editor; Shift alone still moves in the tree.
    if (key.modifiers.command() || key.modifiers.alt) {
        return std::nullopt;
    }
    switch (key.key) {
    case vorn_ui::Key::Up:
        return TreeKey::Up;
    case vorn_ui::Key::Down:
        return TreeKey::Down;
    case vorn_ui::Key::Left:
        return TreeKey::Left;
    case vorn_ui::Key::Right:
        return TreeKey::Right;
    case vorn_ui::Key::Home:
        return TreeKey::Home;
    case vorn_ui::Key::End:
        return TreeKey::End;
    case vorn_ui::Key::PageUp:
        return TreeKey::PageUp;
    case vorn_ui::Key::PageDown:
        return TreeKey::PageDown;
    case vorn_ui::Key::Enter:
        return TreeKey::Enter;
    default:
        break;
    }
    return std::nullopt;
}

} // namespace

void DbClientApp::press_schema_tree(vorn_ui::Point point)
{
    if (!sidebar_takes_presses()) {
        return;
    }
    SchemaTreeState& tree = m_state.schema_tree;
    // A press anywhere in the tree (rows, header, the space below) moves keyboard focus there; the
    // editor keeps Tab for indenting, so a press is how the keys reach the tree.
    focus_editor(false);
    m_divider.set_focused(false);
    m_snippets.set_open(false);
    if (const auto row = tree.row_at(point.x, point.y)) {
        tree.highlight_row(*row);
    }
    tree.set_focused(true);
    if (const auto target = tree.hit_test(point.x, point.y)) {
        apply_schema_tree_target(*target);
    }
}

void DbClientApp::apply_schema_tree_target(const SchemaTreeTarget& target)
{
    SchemaTreeState& tree = m_state.schema_tree;
    if (const auto* schema = std::get_if<ToggleSchema>(&target)) {
        tree.toggle_schema(schema->schema);
    } else if (const auto* table = std::get_if<ToggleTable>(&target)) {
        tree.toggle_table(table->table);
    } else {
        const TableRef& opened = std::get<OpenTable>(target).table;
        tree.select(opened);
        m_state.session.select_table(opened.schema, opened.table);
        if (m_layout.window.width() < wide_window_width) {
            m_state.sidebar.set_mode(SidebarMode::Closed);
        }
    }
}

bool DbClientApp::handle_schema_tree_key(const vorn_ui::KeyEvent& key)
{
    SchemaTreeState& tree = m_state.schema_tree;
    if (!tree.focused()) {
        return false;
    }
    // Keys never reach a tree the user cannot see; it gives up focus once the sidebar is gone.
    if (!has_connections() || !m_regions.sidebar.shown()) {
        tree.set_focused(false);
        return false;
    }
    const std::optional<TreeKey> tree_key_pressed = tree_key(key);
    if (!tree_key_pressed) {
        return false;
    }
    if (const auto target = tree.press_key(*tree_key_pressed, m_state.session.catalog())) {
        apply_schema_tree_target(*target);
    }
    return true;
}

bool DbClientApp::handle_schema_tree_wheel(const vorn_ui::WheelEvent& wheel)
{
    if (!m_regions.sidebar.shown() || !m_regions.sidebar.schema_tree().hit(wheel.position)) {
        return false;
    }
    if (wheel.dy != 0) {
        if (wheel.unit == vorn_ui::WheelUnit::Lines) {
            m_state.schema_tree.scroll_by_lines(wheel.dy);
        } else {
            m_state.schema_tree.scroll_by_pixels(wheel.dy);
        }
    }
    return true;
}

void DbClientApp::track_schema_tree_pointer(std::optional<vorn_ui::Point> position)
{
    if (position) {
        m_state.schema_tree.set_hover_point(std::pair {position->x, position->y});
    } else {
        m_state.schema_tree.set_hover_point(std::nullopt);
    }
}

std::optional<bool> DbClientApp::perform_schema_tree_action(const vorn_ui::a11y::SemanticAction& action)
{
    using vorn_ui::a11y::ActionKind;
    const std::string_view id = action.id;
    const SchemaCatalog& catalog = m_state.session.catalog();
    if (id.substr(0, schema_prefix.size()) == schema_prefix) {
        const std::string_view name = id.substr(schema_prefix.size());
        if (action.kind != ActionKind::Default || find_schema(catalog, name) == nullptr) {
            return false;
        }
        m_state.schema_tree.toggle_schema(std::string(name));
        return true;
    }
    if (id.substr(0, table_prefix.size()) == table_prefix) {
        if (action.kind != ActionKind::Default && action.kind != ActionKind::Focus) {
            return false;
        }
        // Schema and table are split at a NUL, which no name can hold; any other separator (a dot)
        // would be ambiguous with names that contain it, so it names nothing.
        const std::string_view rest = id.substr(table_prefix.size());
        const std::size_t split = rest.find('\0');
        if (split == std::string_view::npos) {
            return false;
        }
        const std::string_view schema = rest.substr(0, split);
        const std::string_view table = rest.substr(split + 1);
        if (find_table(catalog, schema, table) == nullptr) {
            return false;
        }
        apply_schema_tree_target(OpenTable {TableRef {std::string(schema), std::string(table)}});
        return true;
    }
    return std::nullopt;
}

} // namespace db_client
