/*
 * Paints the Query tab's status line and result grid, finds the grid part under a point, and
 * builds the grid's accessibility node. `layout` stores the status band and the content's left
 * edge, and `paint` reads them, so a layout pass has to come first for the text to sit in the
 * current band. Each other method reads the session's query result afresh; with no result there is
 * no grid to draw, hit or describe.
 */
#include "widgets/results_grid_view.h"

#include <algorithm>

#include <fmt/format.h>

#include <vorn_ui/text.h>

#include "view_models/status_text.h"
#include "widgets/paint_helpers.h"

namespace db_client {

namespace {

// Picks the theme colour for a status role; Muted, and any value not matched by a case, falls
// through to the muted text colour.
vorn_ui::Color role_color(const vorn_ui::Theme& theme, TextRole role)
{
    switch (role) {
    case TextRole::Accent:
        return theme.colors.accent;
    case TextRole::Positive:
        return theme.colors.positive;
    case TextRole::Danger:
        return theme.colors.danger;
    case TextRole::Muted:
        break;
    }
    return theme.colors.text_muted;
}

} // namespace

void ResultsGridView::layout(const WorkspaceLayout& layout)
{
    m_status_band = to_ui_rect(layout.results_header);
    m_status_left = layout.content.x0;
}

void ResultsGridView::paint(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const Session& session,
    const GridState& grid, bool confirmation_pending) const
{
    // Only the status line is dropped while a confirmation is pending; the grid below is still
    // drawn.
    if (!confirmation_pending) {
        const StyledText status = results_header_status(session.status(), session.query_result().has_value());
        const vorn_ui::Rect& band = m_status_band;
        // The text starts 12 px in from the content's left edge and stops 12 px short of the
        // band's right, hence the minus 24. With left 200 and band.x1 500 the width is 276; the
        // floor of 1 keeps the width positive when the band is narrower than the indents.
        const auto text_layout = ctx.text.layout(status.text, vorn_ui::TextStyle {12.0},
            std::max(band.x1 - m_status_left - 24, 1.0), vorn_ui::TextWrap::Elide);
        // The y places the laid-out text halfway between the band's top and bottom, whatever the
        // line's measured height.
        ctx.text.draw_layout(scene, *text_layout,
            vorn_ui::Point {
                m_status_left + 12, band.y0 + (band.height() - text_layout->metrics().height) / 2.0},
            role_color(ctx.theme, status.role));
    }
    if (const auto& result = session.query_result()) {
        draw_grid(scene, ctx, grid, *result);
    }
}

std::optional<GridTarget> ResultsGridView::hit(
    const Session& session, const GridState& grid, vorn_ui::Point point) const
{
    if (const auto& result = session.query_result()) {
        return hit_grid(grid, *result, point);
    }
    return std::nullopt;
}

std::optional<vorn_ui::a11y::AccessNode> ResultsGridView::access_node(
    const Session& session, const GridState& grid) const
{
    const auto& result = session.query_result();
    if (!result) {
        return std::nullopt;
    }
    vorn_ui::a11y::AccessNode node;
    node.role = vorn_ui::a11y::Role::Grid;
    node.id = widget_id;
    node.label = "Query results";
    // A plain summary such as "3 rows, 2 columns", counted from the result itself.
    node.value = fmt::format("{} rows, {} columns", result->rows.size(), result->columns.size());
    // The bounds come from the grid state's rectangle, not from anything this widget stored in
    // `layout`.
    node.bounds = to_ui_rect(grid.rect());
    describe_grid_selection(node, grid, *result);
    return node;
}

} // namespace db_client
