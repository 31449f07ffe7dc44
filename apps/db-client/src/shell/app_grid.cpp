// Selecting and copying cells in the two result grids from the root widget: a press (Shift extends, a
// drag extends while the button is held) gives the grid keyboard focus and selects, the keys move the
// selection while the grid has focus, Control+C copies it as tab-separated text through the toolkit's
// clipboard, and the Focus and Select actions let automation and assistive tools do the same. The
// selection itself and the copy text are the headless `GridState`'s; this file decides when they apply.

#include <charconv>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "shell/app.h"

namespace db_client {

namespace {

// Trims spaces from both ends, then requires `from_chars` to use up all that is left, so " 12 "
// gives 12 while "", "1x", "-1" or a number too large for `size_t` give nothing.
std::optional<std::size_t> parse_index(std::string_view text)
{
    while (!text.empty() && text.front() == ' ') {
        text.remove_prefix(1);
    }
    while (!text.empty() && text.back() == ' ') {
        text.remove_suffix(1);
    }
    std::size_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// "row,column", zero-based.
std::optional<GridCell> parse_cell(std::string_view text)
{
    // Splits at the first comma, so "3, 4" gives row 3, column 4 (the spaces are trimmed), while
    // "3,4,5" fails because "4,5" is not an index.
    const auto comma = text.find(',');
    if (comma == std::string_view::npos) {
        return std::nullopt;
    }
    const auto row = parse_index(text.substr(0, comma));
    const auto column = parse_index(text.substr(comma + 1));
    if (!row || !column) {
        return std::nullopt;
    }
    return GridCell {*row, *column};
}

// The move a key asks of a focused grid; none for keys the grid leaves alone.
std::optional<GridMove> grid_move(const vorn_ui::KeyEvent& key, bool page_keys)
{
    // Command turns Home and End into first-row and last-row moves and stops the arrows. Page keys
    // pass only when the caller allows them. Shift is not looked at here; the caller hands it to
    // `move_selection` to extend the selection.
    const bool command = key.modifiers.command();
    switch (key.key) {
    case vorn_ui::Key::Up:
        return command ? std::nullopt : std::optional(GridMove::Up);
    case vorn_ui::Key::Down:
        return command ? std::nullopt : std::optional(GridMove::Down);
    case vorn_ui::Key::Left:
        return command ? std::nullopt : std::optional(GridMove::Left);
    case vorn_ui::Key::Right:
        return command ? std::nullopt : std::optional(GridMove::Right);
    case vorn_ui::Key::Home:
        return command ? GridMove::FirstRow : GridMove::Home;
    case vorn_ui::Key::End:
        return command ? GridMove::LastRow : GridMove::End;
    case vorn_ui::Key::PageUp:
        return page_keys && !command ? std::optional(GridMove::PageUp) : std::nullopt;
    case vorn_ui::Key::PageDown:
        return page_keys && !command ? std::optional(GridMove::PageDown) : std::nullopt;
    default:
        break;
    }
    return std::nullopt;
}

} // namespace

// The grid the current tab shows, paired with its result. On the Query tab this needs a query
// result. On the Data tab the loaded rows must belong to the selected table (`page->first` equal
// to it). On the Structure tab, or with no connections, there is none.
std::optional<DbClientApp::ShownGrid> DbClientApp::shown_grid()
{
    if (!has_connections()) {
        return std::nullopt;
    }
    Session& session = m_state.session;
    if (session.tab() == WorkspaceTab::Query) {
        if (const auto& result = session.query_result()) {
            return ShownGrid {m_state.query_grid, *result};
        }
        return std::nullopt;
    }
    if (session.tab() == WorkspaceTab::Data) {
        const auto& rows = session.table_rows();
        const auto& page = session.table_rows_page();
        if (rows && session.selected_table() && page && page->first == *session.selected_table()) {
            return ShownGrid {m_state.data_grid, *rows};
        }
    }
    return std::nullopt;
}

// Also ends any drag selection, so later pointer moves can no longer extend a grid that lost
// focus.
void DbClientApp::blur_grids()
{
    m_state.query_grid.set_focused(false);
    m_state.data_grid.set_focused(false);
    m_grid_dragging = false;
}

// Takes only presses on a display row of either grid; header presses go back to
// `handle_primary_press`. Keyboard focus leaves the editor, divider and tree, then goes to the
// shown grid. A press between columns (no `column_hit`) focuses the grid without selecting and
// starts no drag.
bool DbClientApp::press_grid(const WorkspaceHit& hit, const vorn_ui::PointerPressEvent& press)
{
    const auto* target = std::get_if<GridTarget>(&hit.target);
    if ((hit.kind != WorkspaceHit::Kind::ResultsGrid && hit.kind != WorkspaceHit::Kind::DataGrid)
        || target == nullptr || target->part != GridTarget::Part::DisplayRow) {
        return false;
    }
    const auto shown = shown_grid();
    if (!shown) {
        return false;
    }
    // The keys now go to the grid: the editor, the divider and the tree give up keyboard focus.
    focus_editor(false);
    m_divider.set_focused(false);
    m_state.schema_tree.set_focused(false);
    blur_grids();
    GridState& grid = shown->grid;
    grid.set_focused(true);
    // Rows are bounded by both the row order and the result, so a row order out of step with the
    // result cannot select a row that is not there.
    const std::size_t row_count = std::min(grid.row_order().size(), shown->result.rows.size());
    if (const auto column = grid.column_hit(press.position.x)) {
        grid.select_cell(GridCell {target->index, *column}, press.modifiers.shift, row_count,
            shown->result.columns.size());
        // From now on pointer moves extend the selection through `drag_grid_selection` until the
        // button is released.
        m_grid_dragging = true;
    }
    return true;
}

// Runs on every pointer move. It acts only after `press_grid` started a drag and while the button
// is still held. If the tab changed or the grid lost focus, the drag ends instead.
void DbClientApp::drag_grid_selection(vorn_ui::Point point)
{
    if (!m_grid_dragging || !m_hover.pressed) {
        return;
    }
    const auto shown = shown_grid();
    if (!shown || !shown->grid.focused()) {
        m_grid_dragging = false;
        return;
    }
    GridState& grid = shown->grid;
    const std::size_t row_count = std::min(grid.row_order().size(), shown->result.rows.size());
    const auto row = grid.row_hit(point.x, point.y, row_count);
    const auto column = grid.column_hit(point.x);
    // A pointer outside the rows or the columns leaves the selection as it was, rather than
    // clamping it.
    if (row && column) {
        grid.select_cell(GridCell {*row, *column}, true, row_count, shown->result.columns.size());
    }
}

// Acts only while a grid is focused and the editor is not; Alt combinations are left to others.
// Control+C and Control+A count as handled even when they change nothing, so they do not fall
// through to the editor.
bool DbClientApp::handle_grid_key(const vorn_ui::KeyEvent& key, vorn_ui::Clipboard& clipboard)
{
    const auto shown = shown_grid();
    if (!shown || !shown->grid.focused() || m_editor.editor().focused() || key.modifiers.alt) {
        return false;
    }
    GridState& grid = shown->grid;
    const QueryResult& result = shown->result;
    const std::size_t row_count = std::min(grid.row_order().size(), result.rows.size());
    const std::size_t column_count = result.columns.size();
    if (key.modifiers.command() && key.is_character("c")) {
        // With nothing selected the clipboard keeps what it holds.
        if (grid.selection_within(row_count, column_count)) {
            clipboard.set_text(grid_selection_text(grid, result));
        }
        return true;
    }
    if (key.modifiers.command() && key.is_character("a")) {
        // Anchors at the top-left cell, then extends to the bottom-right one. With 3 rows and 2
        // columns that spans (0,0) to (2,1); an empty result leaves the selection alone.
        if (row_count > 0 && column_count > 0) {
            grid.select_cell(GridCell {0, 0}, false, row_count, column_count);
            grid.select_cell(GridCell {row_count - 1, column_count - 1}, true, row_count, column_count);
        }
        return true;
    }
    // On the Data tab PageUp and PageDown are refused here, so `route_event` passes them on to
    // `handle_data_key`, which turns the page.
    const bool page_keys = m_state.session.tab() == WorkspaceTab::Query;
    const auto move = grid_move(key, page_keys);
    if (!move) {
        return false;
    }
    grid.move_selection(*move, key.modifiers.shift, row_count, column_count);
    return true;
}

// Returns nothing for ids other than the two grids, so other handlers may try them. Returns false
// when the named grid is not on the current tab, or for kinds other than Focus and Select. Select
// takes "r,c" or "r,c:r,c", e.g. "1,2:3,4" selects rows 1 to 3, columns 2 to 4. Focus only
// focuses.
std::optional<bool> DbClientApp::perform_grid_action(const vorn_ui::a11y::SemanticAction& action)
{
    using vorn_ui::a11y::ActionKind;
    const bool query = action.id == ResultsGridView::widget_id;
    if (!query && action.id != DataGridView::widget_id) {
        return std::nullopt;
    }
    const WorkspaceTab tab = query ? WorkspaceTab::Query : WorkspaceTab::Data;
    const auto shown = shown_grid();
    if (!shown || m_state.session.tab() != tab
        || (action.kind != ActionKind::Focus && action.kind != ActionKind::Select)) {
        return false;
    }
    GridState& grid = shown->grid;
    const std::size_t row_count = std::min(grid.row_order().size(), shown->result.rows.size());
    const std::size_t column_count = shown->result.columns.size();
    std::optional<GridCell> from;
    std::optional<GridCell> to;
    if (action.kind == ActionKind::Select) {
        const std::string text = action.text.value_or(std::string());
        const auto colon = text.find(':');
        const std::string_view view = text;
        // With no colon, `substr(0, npos)` takes the whole text as one cell. Empty text selects
        // the default-constructed cell.
        from = text.empty() ? std::optional(GridCell {}) : parse_cell(view.substr(0, colon));
        if (colon != std::string::npos) {
            to = parse_cell(view.substr(colon + 1));
        }
        // A cell that is not there is refused rather than silently moved to another one.
        const auto inside = [&](const std::optional<GridCell>& cell) {
            return cell && cell->row < row_count && cell->column < column_count;
        };
        // The check comes before any focus change, so a refused Select leaves focus where it was.
        if (!inside(from) || (colon != std::string::npos && !inside(to))) {
            return false;
        }
    }
    // Focus moves the same way as for a press.
    focus_editor(false);
    m_divider.set_focused(false);
    m_state.schema_tree.set_focused(false);
    blur_grids();
    grid.set_focused(true);
    if (from) {
        grid.select_cell(*from, false, row_count, column_count);
        if (to) {
            grid.select_cell(*to, true, row_count, column_count);
        }
    }
    return true;
}

} // namespace db_client
