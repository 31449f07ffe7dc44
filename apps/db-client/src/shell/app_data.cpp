// The Data tab's paging and the structure view's scrolling: the page buttons pressed through the data
// grid's hit test, PageDown and PageUp over the rows, the two page actions, and the wheel and the page
// keys over the structure panel. Moving to another page goes through the session, which drops a page
// that comes back for any table or offset other than the one asked for last.

#include <algorithm>

#include "shell/app.h"

namespace db_client {

bool DbClientApp::handle_structure_wheel(const vorn_ui::WheelEvent& wheel, vorn_ui::TextRenderer& text)
{
    if (!has_connections() || m_state.session.tab() != WorkspaceTab::Structure || wheel.dy == 0
        || !m_regions.structure.hit(wheel.position)) {
        return false;
    }
    return m_regions.structure.scroll(
        m_state.session, text, wheel.dy, wheel.unit == vorn_ui::WheelUnit::Lines);
}

bool DbClientApp::handle_data_key(const vorn_ui::KeyEvent& key)
{
    const bool down = key.key == vorn_ui::Key::PageDown;
    if ((!down && key.key != vorn_ui::Key::PageUp) || !key.modifiers.none() || !has_connections()
        || m_state.session.tab() != WorkspaceTab::Data) {
        return false;
    }
    Session& session = m_state.session;
    const auto& rows = session.table_rows();
    const auto& page = session.table_rows_page();
    if (!rows || !session.selected_table() || !page || page->first != *session.selected_table()) {
        return false;
    }
    GridState& grid = m_state.data_grid;
    const std::size_t row_count = rows->rows.size();
    const auto screen = static_cast<std::int64_t>(std::max<std::size_t>(grid.visible_rows(), 1));
    if (down) {
        if (grid.row_offset() + grid.visible_rows() >= row_count) {
            session.next_rows_page();
        } else {
            grid.scroll_rows(screen, row_count);
        }
    } else if (grid.row_offset() == 0) {
        session.previous_rows_page();
    } else {
        grid.scroll_rows(-screen, row_count);
    }
    return true;
}

bool DbClientApp::handle_structure_key(const vorn_ui::KeyEvent& key, vorn_ui::TextRenderer& text)
{
    if (!key.modifiers.none() || !has_connections() || m_state.session.tab() != WorkspaceTab::Structure) {
        return false;
    }
    // Far enough to reach either end of any table.
    constexpr double to_the_end = 1e9;
    const double page
        = std::max(m_regions.structure.rect().height() - StructureMetrics::measure(text).row_height, 1.0);
    double delta = 0;
    switch (key.key) {
    case vorn_ui::Key::PageDown:
        delta = -page;
        break;
    case vorn_ui::Key::PageUp:
        delta = page;
        break;
    case vorn_ui::Key::End:
        delta = -to_the_end;
        break;
    case vorn_ui::Key::Home:
        delta = to_the_end;
        break;
    default:
        return false;
    }
    return m_regions.structure.scroll(m_state.session, text, delta, false);
}

bool DbClientApp::press_data_page(const WorkspaceHit& hit)
{
    const auto* button = std::get_if<DataPageButton>(&hit.target);
    if (hit.kind != WorkspaceHit::Kind::DataGrid || button == nullptr) {
        return false;
    }
    if (*button == DataPageButton::Next) {
        m_state.session.next_rows_page();
    } else {
        m_state.session.previous_rows_page();
    }
    return true;
}

std::optional<bool> DbClientApp::perform_data_action(const vorn_ui::a11y::SemanticAction& action)
{
    const bool next = action.id == DataGridView::next_page_id;
    if (!next && action.id != DataGridView::previous_page_id) {
        return std::nullopt;
    }
    if (action.kind != vorn_ui::a11y::ActionKind::Default || !has_connections()) {
        return false;
    }
    return next ? m_state.session.next_rows_page() : m_state.session.previous_rows_page();
}

} // namespace db_client
