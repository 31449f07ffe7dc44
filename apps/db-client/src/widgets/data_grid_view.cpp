#include "widgets/data_grid_view.h"

#include <algorithm>
#include <string>

#include <vorn_ui/surface.h>
#include <vorn_ui/text.h>

#include "view_models/status_text.h"
#include "widgets/paint_helpers.h"

namespace db_client {

namespace {

std::string caption_of(const Session& session, const QueryResult& rows)
{
    const auto& selected = session.selected_table();
    std::optional<std::int64_t> total;
    if (const TableInfo* info = session.selected_table_info()) {
        total = info->row_count;
    }
    return data_header_caption(
        selected->schema, selected->table, session.rows_offset(), rows.rows.size(), total);
}

} // namespace

void DataGridView::layout(const WorkspaceLayout& layout)
{
    m_caption_band = to_ui_rect(layout.query_toolbar);
}

void DataGridView::paint(
    vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const Session& session, const GridState& grid) const
{
    const auto& theme = ctx.theme;
    const vorn_ui::Rect& band = m_caption_band;
    scene.fill_rect(band, vorn_ui::chrome::shell::panel_ground(theme));
    const auto& rows = session.table_rows();
    const double width = std::max(band.width() - 24, 1.0);
    const auto draw_caption = [&](const std::string& text, double size, vorn_ui::Color color) {
        const auto text_layout
            = ctx.text.layout(text, vorn_ui::TextStyle {size}, width, vorn_ui::TextWrap::Elide);
        ctx.text.draw_layout(scene, *text_layout,
            vorn_ui::Point {band.x0 + 12, band.y0 + (band.height() - text_layout->metrics().height) / 2.0},
            color);
    };
    if (!session.selected_table() || !rows) {
        draw_caption("Select a table in the schema browser to view its rows.", 14.0, theme.colors.text_muted);
        return;
    }
    draw_caption(caption_of(session, *rows), 13.0, theme.colors.text_primary);
    draw_grid(scene, ctx, grid, *rows);
}

std::optional<GridTarget> DataGridView::hit(
    const Session& session, const GridState& grid, vorn_ui::Point point) const
{
    if (!session.selected_table()) {
        return std::nullopt;
    }
    if (const auto& rows = session.table_rows()) {
        return hit_grid(grid, *rows, point);
    }
    return std::nullopt;
}

std::optional<vorn_ui::a11y::AccessNode> DataGridView::access_node(
    const Session& session, const GridState& grid) const
{
    const auto& rows = session.table_rows();
    if (!session.selected_table() || !rows) {
        return std::nullopt;
    }
    vorn_ui::a11y::AccessNode node;
    node.role = vorn_ui::a11y::Role::Grid;
    node.id = widget_id;
    node.label = "Table rows";
    node.value = caption_of(session, *rows);
    node.bounds = to_ui_rect(grid.rect());
    return node;
}

} // namespace db_client
