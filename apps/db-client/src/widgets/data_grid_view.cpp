/*
 * Draws, hit-tests and describes the Data tab: a caption band built from the session's selected
 * table and page, two page buttons right-aligned in it, and the grid of that page's rows. `layout`
 * stores the band and button rectangles from the workspace layout; `paint`, `page_button_hit` and
 * `access_node` read them afterwards. `selected_page_on_show` gates the caption, grid hits and
 * button hits: they are live only when the session holds rows, a selected table, and a page whose
 * table is that selection. Whether a button is usable is asked of the session on each call rather
 * than stored.
 */
#include "widgets/data_grid_view.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include <vorn_ui/surface.h>
#include <vorn_ui/text.h>
#include <vorn_ui/widgets/button.h>

#include "view_models/status_text.h"

namespace db_client {

namespace {

constexpr std::string_view previous_label = "\u2039  Previous";
constexpr std::string_view next_label = "Next  \u203A";
// Shared by the width measurement in `layout` and the drawing in `paint`, so each button fits its
// label.
const vorn_ui::TextStyle button_label_style {12.5};
constexpr double button_gap = 6.0;
constexpr double band_padding = 12.0;

// The page of the selected table on show, even while another page of it is being read.
bool selected_page_on_show(const Session& session)
{
    const auto& page = session.table_rows_page();
    // The page pairs a table with a row offset; comparing its table with the selection keeps a
    // page of the previously selected table from showing under the new name.
    return session.table_rows() && session.selected_table() && page
        && page->first == *session.selected_table();
}

bool button_usable(const Session& session, DataPageButton button)
{
    // Any value other than Next is treated as Previous.
    return button == DataPageButton::Next ? session.has_next_rows_page() : session.has_previous_rows_page();
}

} // namespace

std::optional<std::string> data_page_caption(const Session& session, const GridState& grid)
{
    if (!selected_page_on_show(session)) {
        return std::nullopt;
    }
    const TableKey& table = *session.selected_table();
    const QueryResult& rows = *session.table_rows();
    // The page's row offset, zero for the first page.
    const std::uint64_t offset = session.table_rows_page()->second;
    std::string caption;
    // An empty page at offset 0 means an empty table; at a later offset the paging ran past the
    // last row.
    if (rows.rows.empty()) {
        caption = offset == 0
            ? fmt::format("{}.{}   \u00b7   no rows", table.schema, table.table)
            : fmt::format("{}.{}   \u00b7   no rows after row {}", table.schema, table.table, offset);
    } else {
        std::optional<std::int64_t> total;
        if (const TableInfo* info = session.selected_table_info()) {
            total = info->row_count;
        }
        // A count read with the catalog can be older than the rows: never say "of 240" under row 250.
        if (total
            && static_cast<std::uint64_t>(std::max<std::int64_t>(*total, 0)) < offset + rows.rows.size()) {
            total.reset();
        }
        caption = data_header_caption(table.schema, table.table, offset, rows.rows.size(), total);
    }
    // A sort column beyond this page's columns is ignored, so a sort index left over from a wider
    // table adds no note.
    if (grid.sort_column() && *grid.sort_column() < rows.columns.size()) {
        caption += "   \u00b7   sorted within this page";
    }
    if (session.rows_page_loading()) {
        caption += "   \u00b7   loading\u2026";
    }
    return caption;
}

void DataGridView::layout(const WorkspaceLayout& layout, vorn_ui::TextRenderer& text)
{
    m_caption_band = to_ui_rect(layout.query_toolbar);
    const vorn_ui::Rect& band = m_caption_band;
    // Without a band both buttons become empty rectangles, so nothing can hit them.
    if (band.is_empty()) {
        m_previous = {};
        m_next = {};
        return;
    }
    const auto width_of
        = [&text](std::string_view label) { return text.measure(label, button_label_style).width + 24; };
    const double top = band.y0 + 6;
    // The buttons sit 6 inside the band's top and bottom; the max keeps bottom at or below top in
    // a band shorter than 12.
    const double bottom = std::max(band.y1 - 6, top);
    // Next ends 10 from the band's right edge and Previous ends `button_gap` before Next, so both
    // stay right-aligned whatever their label widths.
    const double next_x0 = band.x1 - 10 - width_of(next_label);
    m_next = vorn_ui::Rect {next_x0, top, band.x1 - 10, bottom};
    const double previous_x1 = next_x0 - button_gap;
    m_previous = vorn_ui::Rect {previous_x1 - width_of(previous_label), top, previous_x1, bottom};
}

const vorn_ui::Rect& DataGridView::button_rect(DataPageButton button) const
{
    return button == DataPageButton::Next ? m_next : m_previous;
}

void DataGridView::paint(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const Session& session,
    const GridState& grid, const PointerPosition& pointer) const
{
    const auto& theme = ctx.theme;
    const vorn_ui::Rect& band = m_caption_band;
    scene.fill_rect(band, vorn_ui::chrome::shell::panel_ground(theme));
    // Elides the text to the width from the band's left padding to `right`, never below 1, and
    // centres it vertically in the band.
    const auto draw_caption = [&](const std::string& text, double size, vorn_ui::Color color, double right) {
        const auto text_layout = ctx.text.layout(text, vorn_ui::TextStyle {size},
            std::max(right - band.x0 - band_padding, 1.0), vorn_ui::TextWrap::Elide);
        ctx.text.draw_layout(scene, *text_layout,
            vorn_ui::Point {
                band.x0 + band_padding, band.y0 + (band.height() - text_layout->metrics().height) / 2.0},
            color);
    };
    const auto& selected = session.selected_table();
    const std::optional<std::string> caption = data_page_caption(session, grid);
    // The hint shows with no selection, or with a selection but neither a caption nor a page being
    // read.
    if (!selected || (!caption && !session.rows_page_loading())) {
        draw_caption("Select a table in the schema browser to view its rows.", 14.0, theme.colors.text_muted,
            band.x1 - band_padding);
        return;
    }
    if (!caption) {
        // The first page of a newly selected table is on its way; the previous table's rows are not
        // shown under its name.
        draw_caption(fmt::format("{}.{}   \u00b7   loading rows\u2026", selected->schema, selected->table),
            13.0, theme.colors.text_muted, band.x1 - band_padding);
        return;
    }
    // The caption stops `band_padding` short of Previous so it is elided before it runs under the
    // buttons.
    draw_caption(*caption, 13.0, theme.colors.text_primary, m_previous.x0 - band_padding);

    for (const DataPageButton button : {DataPageButton::Previous, DataPageButton::Next}) {
        const vorn_ui::Rect& rect = button_rect(button);
        const bool usable = button_usable(session, button);
        const std::string_view label = button == DataPageButton::Next ? next_label : previous_label;
        // Usable buttons get the hover state; unusable ones are a flat card in the panel colour
        // with the label's muted colour at alpha 150.
        if (usable) {
            vorn_ui::Button::paint(scene, ctx.text, theme, rect, {}, vorn_ui::ButtonVariant::Normal,
                hover_flag(pointer_within(pointer, rect)), button_label_style.size);
        } else {
            vorn_ui::surface::card_filled(
                scene, theme, rect, corner_radius(rect, 6.0), vorn_ui::chrome::shell::panel_ground(theme));
        }
        const vorn_ui::Color colour
            = usable ? theme.colors.text_primary : vorn_ui::paint::with_alpha(theme.colors.text_muted, 150);
        const double label_width = ctx.text.measure(label, button_label_style).width;
        draw_centred_text(scene, ctx.text, label, button_label_style,
            rect.x0 + (rect.width() - label_width) / 2.0, rect.y0, rect.y1, colour);
    }
    // Reached only with a caption, which requires `selected_page_on_show`, so `table_rows` is
    // present here.
    draw_grid(scene, ctx, grid, *session.table_rows());
}

std::optional<GridTarget> DataGridView::hit(
    const Session& session, const GridState& grid, vorn_ui::Point point) const
{
    if (!selected_page_on_show(session)) {
        return std::nullopt;
    }
    return hit_grid(grid, *session.table_rows(), point);
}

std::optional<DataPageButton> DataGridView::page_button_hit(
    const Session& session, vorn_ui::Point point) const
{
    // Buttons are reported whether usable or not; the caller has to check usability before acting.
    if (!selected_page_on_show(session)) {
        return std::nullopt;
    }
    for (const DataPageButton button : {DataPageButton::Previous, DataPageButton::Next}) {
        if (button_rect(button).contains(point)) {
            return button;
        }
    }
    return std::nullopt;
}

std::optional<vorn_ui::a11y::AccessNode> DataGridView::access_node(
    const Session& session, const GridState& grid) const
{
    const std::optional<std::string> caption = data_page_caption(session, grid);
    if (!caption) {
        return std::nullopt;
    }
    vorn_ui::a11y::AccessNode node;
    node.role = vorn_ui::a11y::Role::Grid;
    node.id = widget_id;
    node.label = "Table rows";
    node.value = *caption;
    node.bounds = to_ui_rect(grid.rect());
    for (const DataPageButton button : {DataPageButton::Previous, DataPageButton::Next}) {
        const bool next = button == DataPageButton::Next;
        auto control = vorn_ui::a11y::AccessNode::make(vorn_ui::a11y::Role::Button,
            next ? next_page_id : previous_page_id, next ? "Next page" : "Previous page");
        control.bounds = button_rect(button);
        // An unusable button offers no Default action and its description says why: a page is
        // being read, or there is simply no such page.
        if (button_usable(session, button)) {
            control.actions.push_back(vorn_ui::a11y::ActionKind::Default);
        } else {
            control.description
                = session.rows_page_loading() ? "Waiting for the page being read" : "Unavailable";
        }
        node.children.push_back(std::move(control));
    }
    describe_grid_selection(node, grid, *session.table_rows());
    return node;
}

} // namespace db_client
