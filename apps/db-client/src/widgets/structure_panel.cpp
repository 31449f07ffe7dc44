/*
 * Turns a catalog `TableInfo` into rows of cells grouped in sections, then draws them as stacked
 * tables inside the panel. `scroll` and `paint` both rebuild the sections and re-measure the
 * metrics on every call, so both compute the same overhang and clamp the offset the same way. The
 * scroll offset belongs to the table it was set for, and any other selection reads 0.
 * `access_node` walks the same sections, so the accessible tree lists exactly the cells that are
 * drawn.
 */
#include "widgets/structure_panel.h"

#include <algorithm>
#include <cmath>
#include <string>

#include <fmt/format.h>

#include <vorn_ui/surface.h>
#include <vorn_ui/theme.h>

#include "widgets/type_badge.h"

namespace db_client {

namespace {

constexpr double title_size = 16.0;
constexpr double label_size = 11.0;
constexpr double caption_size = 11.5;
constexpr double cell_size = 12.5;
constexpr double cell_padding = 6.0;
/// The type-class badge sits this far left of the Type column's start.
constexpr double badge_lead = 22.0;
// An em dash, shown where a value is absent.
constexpr const char* no_value = "\u2014";

// Both helpers build a cell from its text and a colour role.
StructureCell muted(std::string text)
{
    return StructureCell {std::move(text), StructureTone::Muted};
}

StructureCell primary(std::string text)
{
    return StructureCell {std::move(text), StructureTone::Primary};
}

StructureSection columns_section(const TableInfo& table)
{
    // Column offsets are measured from the panel's left edge. Each row gets five cells in this
    // caption order, and `badge` tells `paint` to draw the type-class badge in front of the Type
    // column.
    StructureSection section {
        "COLUMNS", {{"Name", 0}, {"Type", 200}, {"Null", 360}, {"Key", 430}, {"Default", 510}}, {}};
    for (const ColumnInfo& column : table.columns) {
        StructureRow row;
        row.badge = column.type_class;
        row.cells.push_back(primary(column.name));
        row.cells.push_back(primary(column.data_type));
        row.cells.push_back(
            column.not_null ? StructureCell {"NOT NULL", StructureTone::Danger} : muted("nullable"));
        // A column outside the key gets an empty cell, which `draw_cell_text` skips and
        // `access_node` leaves out.
        row.cells.push_back(column.primary_key ? StructureCell {"PK", StructureTone::Caution} : primary(""));
        row.cells.push_back(column.default_value ? primary(*column.default_value) : muted(no_value));
        section.rows.push_back(std::move(row));
    }
    return section;
}

std::optional<StructureSection> keys_section(const TableInfo& table)
{
    // The primary-key columns come first, in column order, then the foreign keys, showing
    // References as "table.column".
    StructureSection section {"KEYS", {{"Constraint", 0}, {"Column", 220}, {"References", 360}}, {}};
    for (const ColumnInfo& column : table.columns) {
        if (column.primary_key) {
            section.rows.push_back(
                StructureRow {{primary("PRIMARY KEY"), primary(column.name), muted(no_value)}, {}});
        }
    }
    for (const ForeignKeyInfo& key : table.foreign_keys) {
        section.rows.push_back(
            StructureRow {{primary("FOREIGN KEY"), primary(key.column),
                              primary(fmt::format("{}.{}", key.referenced_table, key.referenced_column))},
                {}});
    }
    // An empty KEYS section is returned as none, so `structure_sections` leaves it out.
    if (section.rows.empty()) {
        return std::nullopt;
    }
    return section;
}

std::optional<StructureSection> indexes_section(const TableInfo& table)
{
    if (table.indexes.empty()) {
        return std::nullopt;
    }
    StructureSection section {"INDEXES", {{"Index", 0}, {"Unique", 240}, {"Columns", 330}}, {}};
    for (const IndexInfo& index : table.indexes) {
        std::string columns;
        for (const std::string& column : index.columns) {
            // Joins the names with ", ": columns ["a", "b"] give "a, b".
            columns += columns.empty() ? column : ", " + column;
        }
        section.rows.push_back(StructureRow {
            {primary(index.name),
                index.unique ? StructureCell {"UNIQUE", StructureTone::Positive} : muted(no_value),
                muted(std::move(columns))},
            {}});
    }
    return section;
}

vorn_ui::Color tone_colour(const vorn_ui::Theme& theme, StructureTone tone)
{
    switch (tone) {
    case StructureTone::Primary:
        return theme.colors.text_primary;
    case StructureTone::Muted:
        return theme.colors.text_muted;
    case StructureTone::Danger:
        return theme.colors.danger;
    case StructureTone::Caution:
        return theme.colors.caution;
    case StructureTone::Positive:
        return theme.colors.positive;
    }
    // Reached only for a tone value outside the enumerators; it falls back to the primary colour.
    return theme.colors.text_primary;
}

// The right end of a column's text: where the next column starts (whose own text keeps 6 px from it,
// so that "NOT NULL" fits the narrow Null column), or 6 px before the panel's edge.
double column_text_end(const StructureSection& section, std::size_t column, double x0, double x1)
{
    // For example, the Null column (COLUMNS index 2) ends where Key starts at x0 + 430. The last
    // column, Default, ends at x1 - 6.
    return column + 1 < section.columns.size() ? x0 + section.columns[column + 1].offset : x1 - cell_padding;
}

// Draws a text at the column's start + 6 px, elided to the column, centred in the band.
void draw_cell_text(vorn_ui::Scene& scene, vorn_ui::TextRenderer& text, const std::string& label, double size,
    double left, double right, double top, double bottom, vorn_ui::Color colour)
{
    if (label.empty()) {
        return;
    }
    // The width is kept at least 1 px so the eliding layout never gets a zero or negative width
    // when a column is squeezed.
    const auto layout = text.layout(
        label, vorn_ui::TextStyle {size}, std::max(right - left, 1.0), vorn_ui::TextWrap::Elide);
    text.draw_layout(
        scene, *layout, vorn_ui::Point {left, top + (bottom - top - layout->metrics().height) / 2.0}, colour);
}

// The selected table's key and record, or none.
const TableInfo* shown_table(const Session& session)
{
    // `selected_table_info` is asked only when a table is selected, and it can still yield null,
    // which callers treat as "no table".
    return session.selected_table() ? session.selected_table_info() : nullptr;
}

} // namespace

std::string structure_title(const TableInfo& table)
{
    // Nine columns and 250 rows give "tracks   (9 columns, 250 rows)"; an unknown count gives
    // "tracks   (9 columns)".
    const std::string rows = table.row_count ? fmt::format(", {} rows", *table.row_count) : std::string();
    return fmt::format("{}   ({} columns{})", table.name, table.columns.size(), rows);
}

std::vector<StructureSection> structure_sections(const TableInfo& table)
{
    std::vector<StructureSection> sections;
    // COLUMNS is always first, and this order is the one `paint` and `access_node` follow.
    sections.push_back(columns_section(table));
    if (auto keys = keys_section(table)) {
        sections.push_back(std::move(*keys));
    }
    if (auto indexes = indexes_section(table)) {
        sections.push_back(std::move(*indexes));
    }
    return sections;
}

StructureMetrics StructureMetrics::measure(vorn_ui::TextRenderer& text)
{
    const auto line = [&text](double size) { return text.line_height(vorn_ui::TextStyle {size}); };
    StructureMetrics metrics;
    // Each height is the renderer's line height at that size plus padding, floored at the struct's
    // defaults, so a small font never shrinks the bands below them.
    metrics.row_height = std::max(line(cell_size) + 10, 26.0);
    metrics.header_height = std::max(line(caption_size) + 12, 28.0);
    metrics.title_height = std::max(line(title_size) + 10, 30.0);
    metrics.label_height = std::max(line(label_size) + 4, 18.0);
    return metrics;
}

double StructureMetrics::content_height(const std::vector<StructureSection>& sections) const
{
    double height = title_height;
    for (std::size_t i = 0; i < sections.size(); ++i) {
        // With the default heights, sections of 9 and 2 rows give 30 + (18 + 28 + 234) + (18 + 18
        // + 28 + 52) = 426.
        height += (i > 0 ? section_gap : 0) + label_height + header_height
            + static_cast<double>(sections[i].rows.size()) * row_height;
    }
    return height;
}

void StructurePanel::layout(const WorkspaceLayout& layout, const LayoutMetrics& metrics)
{
    const Rect& content = layout.content;
    // The panel sits 8 px inside the content on every side, starting below the top bar.
    m_panel = vorn_ui::Rect {
        content.x0 + 8, content.y0 + metrics.top_bar_height + 8, content.x1 - 8, content.y1 - 8};
}

double StructurePanel::scroll_offset(const Session& session) const
{
    // An offset recorded for another table, or none at all, reads as 0, so a new selection opens
    // at the top.
    return m_scrolled_table && session.selected_table() == m_scrolled_table ? m_scroll : 0.0;
}

bool StructurePanel::scroll(const Session& session, vorn_ui::TextRenderer& text, double delta, bool in_lines)
{
    const TableInfo* info = shown_table(session);
    if (info == nullptr || m_panel.is_empty()) {
        return false;
    }
    const StructureMetrics metrics = StructureMetrics::measure(text);
    // The overhang is how far the content runs past the panel's bottom: 426 px of content in a 300
    // px panel gives 126, and content that fits gives 0.
    const double overhang
        = std::max(metrics.content_height(structure_sections(*info)) - m_panel.height(), 0.0);
    // A wheel line moves three rows: delta 1 at a 26 px row height is 78 px. A positive delta
    // lowers the offset, moving the view towards the top.
    const double pixels = in_lines ? delta * rows_per_wheel_line * metrics.row_height : delta;
    // The new offset starts from `scroll_offset`, not `m_scroll`, so the first scroll on a newly
    // selected table counts from 0 rather than from the old table's offset.
    m_scroll = std::clamp(scroll_offset(session) - pixels, 0.0, overhang);
    m_scrolled_table = session.selected_table();
    return true;
}

void StructurePanel::paint(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const Session& session) const
{
    using vorn_ui::Point;
    const auto& theme = ctx.theme;
    const vorn_ui::Rect& panel = m_panel;
    // An unplaced panel draws nothing, not even the hint.
    if (panel.is_empty()) {
        return;
    }
    const TableInfo* info = shown_table(session);
    if (info == nullptr) {
        ctx.text.draw_text(scene, "Select a table to inspect its structure.", vorn_ui::TextStyle {14.0},
            Point {panel.x0 + 8, panel.y0 + 8}, theme.colors.text_muted);
        return;
    }
    vorn_ui::surface::card_filled(scene, theme, panel, 8, vorn_ui::chrome::shell::panel_ground(theme));
    // Everything drawn after this is clipped to `panel.inset(1, 1)` while `clip` lives, so rows
    // scrolled past the edges are cut off.
    vorn_ui::ClipScope clip(scene, panel.inset(1, 1));

    const StructureMetrics metrics = StructureMetrics::measure(ctx.text);
    const std::vector<StructureSection> sections = structure_sections(*info);
    const double overhang = std::max(metrics.content_height(sections) - panel.height(), 0.0);
    const double x0 = panel.x0;
    const double x1 = panel.x1;
    // The stored offset is clamped again against the current overhang, because the panel may have
    // grown since the last scroll and left less room to scroll.
    double y = panel.y0 - std::clamp(scroll_offset(session), 0.0, overhang);
    // A band is drawn only when it overlaps the panel vertically.
    const auto in_view = [&panel](double top, double bottom) { return bottom > panel.y0 && top < panel.y1; };

    if (in_view(y, y + metrics.title_height)) {
        draw_cell_text(scene, ctx.text, structure_title(*info), title_size, x0 + 4, x1 - 4, y,
            y + metrics.title_height, theme.colors.text_primary);
    }
    y += metrics.title_height;

    // Stops adding sections once the running top has passed the panel's bottom, since nothing
    // further can be visible.
    for (std::size_t s = 0; s < sections.size() && y < panel.y1; ++s) {
        const StructureSection& section = sections[s];
        y += s > 0 ? StructureMetrics::section_gap : 0;
        if (in_view(y, y + metrics.label_height)) {
            ctx.text.draw_text(scene, section.label, vorn_ui::TextStyle {label_size}, Point {x0, y},
                theme.colors.text_muted);
        }
        y += metrics.label_height;

        const double header_bottom = y + metrics.header_height;
        if (in_view(y, header_bottom)) {
            scene.fill_rect(vorn_ui::Rect {x0, y, x1, header_bottom}, theme.colors.card_ground);
            for (std::size_t c = 0; c < section.columns.size(); ++c) {
                const double left = x0 + section.columns[c].offset + cell_padding;
                draw_cell_text(scene, ctx.text, section.columns[c].caption, caption_size, left,
                    column_text_end(section, c, x0, x1), y, header_bottom, theme.colors.text_primary);
            }
            // The border runs half a pixel above the band's bottom, so the 1 px line lies inside
            // the band.
            scene.line(
                Point {x0, header_bottom - 0.5}, Point {x1, header_bottom - 0.5}, theme.colors.border, 1.0);
        }
        y = header_bottom;

        // Only the rows that overlap the panel are shaped.
        const double row_height = metrics.row_height;
        // Skips the rows wholly above the panel. With y 100 px above panel.y0 and 26 px rows,
        // floor(100 / 26) = 3, so drawing starts at row 3, whose top is 22 px above the panel. A
        // section entirely above is clamped to its row count and draws nothing.
        const std::size_t first = y >= panel.y0
            ? 0
            : std::min(
                static_cast<std::size_t>(std::floor((panel.y0 - y) / row_height)), section.rows.size());
        for (std::size_t r = first; r < section.rows.size(); ++r) {
            const double top = y + static_cast<double>(r) * row_height;
            // Rows are in order, so the first one starting below the panel ends the loop.
            if (top >= panel.y1) {
                break;
            }
            const double bottom = top + row_height;
            // Striping follows the row's index in the section, not its place on screen, so the
            // stripes stay with their rows while scrolling.
            if (r % 2 == 1) {
                scene.fill_rect(vorn_ui::Rect {x0, top, x1, bottom}, theme.colors.stripe_overlay());
            }
            const StructureRow& row = section.rows[r];
            // The badge sits 22 px left of the second column's start; in COLUMNS that is x0 + 178.
            // It needs at least two columns to have an anchor.
            if (row.badge && section.columns.size() > 1) {
                const double badge_x = x0 + section.columns[1].offset - badge_lead;
                draw_type_badge(
                    scene, ctx.text, theme, type_badge_rect(theme, badge_x, top, bottom), *row.badge);
            }
            // Cells without a column to hold them are not drawn.
            for (std::size_t c = 0; c < row.cells.size() && c < section.columns.size(); ++c) {
                draw_cell_text(scene, ctx.text, row.cells[c].text, cell_size,
                    x0 + section.columns[c].offset + cell_padding, column_text_end(section, c, x0, x1), top,
                    bottom, tone_colour(theme, row.cells[c].tone));
            }
        }
        // Advances by the section's full height, including rows that were skipped, so the next
        // section's position does not depend on what was visible.
        y += static_cast<double>(section.rows.size()) * row_height;
    }

    // A table longer than the panel shows where the view stands: a thin bar along the right edge.
    if (overhang > 0) {
        const vorn_ui::Rect track {x1 - 5, panel.y0 + 4, x1 - 2, panel.y1 - 4};
        // The thumb's share of the track equals the panel's share of the content. A 292 px track,
        // a 300 px panel and a 126 px overhang give 292 × 300 / 426 ≈ 206 px, never below 24.
        const double thumb_height
            = std::max(track.height() * panel.height() / (panel.height() + overhang), 24.0);
        // The thumb's top moves across the remaining track in proportion to offset / overhang. The
        // overhang is positive here, so the division is defined.
        const double thumb_top = track.y0
            + (track.height() - thumb_height) * std::clamp(scroll_offset(session), 0.0, overhang) / overhang;
        scene.fill_rounded_rect(track, 1.5, theme.colors.stripe_overlay());
        scene.fill_rounded_rect(vorn_ui::Rect {track.x0, thumb_top, track.x1, thumb_top + thumb_height}, 1.5,
            theme.colors.text_muted);
    }
}

bool StructurePanel::hit(vorn_ui::Point point) const
{
    return !m_panel.is_empty() && m_panel.contains(point);
}

std::optional<vorn_ui::a11y::AccessNode> StructurePanel::access_node(const Session& session) const
{
    const TableInfo* info = shown_table(session);
    if (info == nullptr || m_panel.is_empty()) {
        return std::nullopt;
    }
    vorn_ui::a11y::AccessNode region;
    region.role = vorn_ui::a11y::Role::Region;
    region.id = widget_id;
    // `selected_table()` is set here, because `shown_table` returns non-null only when a table is
    // selected.
    region.label = fmt::format("{}.{}", session.selected_table()->schema, info->name);
    region.description = structure_title(*info);
    region.bounds = m_panel;
    for (const StructureSection& section : structure_sections(*info)) {
        vorn_ui::a11y::AccessNode group;
        group.role = vorn_ui::a11y::Role::Group;
        group.label = section.label;
        for (const StructureRow& row : section.rows) {
            vorn_ui::a11y::AccessNode line;
            line.role = vorn_ui::a11y::Role::Label;
            line.label = row.cells.empty() ? std::string() : row.cells.front().text;
            // The other cells with their captions, leaving out the empty ones ("Key" of a column that
            // is in no key).
            for (std::size_t c = 1; c < row.cells.size() && c < section.columns.size(); ++c) {
                if (row.cells[c].text.empty()) {
                    continue;
                }
                // Each cell after the first is added as "Caption: text", with ", " before all but
                // the first, giving for example "Type: INTEGER, Null: NOT NULL, Key: PK".
                line.value += fmt::format("{}{}: {}", line.value.empty() ? "" : ", ",
                    section.columns[c].caption, row.cells[c].text);
            }
            group.children.push_back(std::move(line));
        }
        region.children.push_back(std::move(group));
    }
    return region;
}

} // namespace db_client
