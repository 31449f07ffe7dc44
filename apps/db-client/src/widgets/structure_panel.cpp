#include "widgets/structure_panel.h"

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include <vorn_ui/surface.h>
#include <vorn_ui/text.h>

namespace db_client {

namespace {

std::string column_name_text(const ColumnInfo& column)
{
    return column.primary_key ? column.name + "  PK" : column.name;
}

std::string column_type_text(const ColumnInfo& column)
{
    std::string type = column.data_type.empty() ? std::string("(no declared type)") : column.data_type;
    if (column.not_null) {
        type += "  NOT NULL";
    }
    return type;
}

} // namespace

void StructurePanel::layout(const WorkspaceLayout& layout, const LayoutMetrics& metrics)
{
    const Rect& content = layout.content;
    m_panel = vorn_ui::Rect {
        content.x0 + 8, content.y0 + metrics.top_bar_height + 8, content.x1 - 8, content.y1 - 8};
}

void StructurePanel::paint(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const Session& session) const
{
    using vorn_ui::Point;
    using vorn_ui::TextStyle;
    const auto& theme = ctx.theme;
    const vorn_ui::Rect& panel = m_panel;
    if (panel.is_empty()) {
        return;
    }
    const TableInfo* info = session.selected_table_info();
    if (info == nullptr) {
        ctx.text.draw_text(scene, "Select a table to inspect its structure.", TextStyle {14.0},
            Point {panel.x0 + 8, panel.y0 + 8}, theme.colors.text_muted);
        return;
    }
    vorn_ui::surface::card_filled(scene, theme, panel, 8, vorn_ui::chrome::shell::panel_ground(theme));
    vorn_ui::ClipScope clip(scene, panel.inset(1, 1));
    const double width = std::max(panel.width() - 32, 1.0);
    const std::string title = fmt::format("{}.{}", session.selected_table()->schema, info->name);
    const auto title_layout = ctx.text.layout(
        title, TextStyle {16.0, vorn_ui::FontWeight::Semibold}, width, vorn_ui::TextWrap::Elide);
    ctx.text.draw_layout(
        scene, *title_layout, Point {panel.x0 + 16, panel.y0 + 14}, theme.colors.text_primary);
    double y = panel.y0 + 14 + title_layout->metrics().height + 4;
    const std::string kind = info->is_view ? "view" : "table";
    const std::string summary = info->row_count
        ? fmt::format("{}  \u00B7  {} columns  \u00B7  {} rows", kind, info->columns.size(), *info->row_count)
        : fmt::format("{}  \u00B7  {} columns", kind, info->columns.size());
    const auto summary_layout = ctx.text.layout(summary, TextStyle {12.0}, width, vorn_ui::TextWrap::Elide);
    ctx.text.draw_layout(scene, *summary_layout, Point {panel.x0 + 16, y}, theme.colors.text_muted);
    y += summary_layout->metrics().height + 14;

    const TextStyle name_style {12.5};
    const TextStyle type_style {12.0, vorn_ui::FontWeight::Regular, vorn_ui::FontFamily::Mono};
    const double name_width = std::clamp(width * 0.45, 1.0, 320.0);
    const double line = std::max(ctx.text.line_height(name_style), 20.0) + 4;
    // Only the lines that start inside the card are shaped.
    for (const ColumnInfo& column : info->columns) {
        if (y > panel.y1) {
            break;
        }
        const auto name_layout
            = ctx.text.layout(column_name_text(column), name_style, name_width, vorn_ui::TextWrap::Elide);
        ctx.text.draw_layout(scene, *name_layout, Point {panel.x0 + 16, y}, theme.colors.text_primary);
        const auto type_layout = ctx.text.layout(column_type_text(column), type_style,
            std::max(width - name_width - 16, 1.0), vorn_ui::TextWrap::Elide);
        ctx.text.draw_layout(
            scene, *type_layout, Point {panel.x0 + 32 + name_width, y + 1}, theme.colors.text_muted);
        y += line;
    }
}

bool StructurePanel::hit(vorn_ui::Point point) const
{
    return !m_panel.is_empty() && m_panel.contains(point);
}

std::optional<vorn_ui::a11y::AccessNode> StructurePanel::access_node(const Session& session) const
{
    const TableInfo* info = session.selected_table_info();
    if (info == nullptr || m_panel.is_empty()) {
        return std::nullopt;
    }
    vorn_ui::a11y::AccessNode region;
    region.role = vorn_ui::a11y::Role::Region;
    region.id = widget_id;
    region.label = fmt::format("{}.{}", session.selected_table()->schema, info->name);
    region.bounds = m_panel;
    for (const ColumnInfo& column : info->columns) {
        vorn_ui::a11y::AccessNode line;
        line.role = vorn_ui::a11y::Role::Label;
        line.label = column_name_text(column);
        line.value = column_type_text(column);
        region.children.push_back(std::move(line));
    }
    return region;
}

} // namespace db_client
