#include "views/workspace_view.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string_view>

#include <fmt/format.h>

#include <vorn_ui/surface.h>
#include <vorn_ui/text.h>
#include <vorn_ui/widgets/button.h>
#include <vorn_ui/widgets/flap_state.h>

#include "view_models/grid.h"
#include "views/grid_view.h"
#include "view_models/status_text.h"

namespace db_client {

namespace {

using vorn_ui::Color;
using vorn_ui::Point;
using vorn_ui::Scene;
using vorn_ui::TextStyle;
using UiRect = vorn_ui::Rect;

constexpr std::array<std::string_view, 3> tab_labels {"Query", "Data", "Structure"};
constexpr std::string_view run_label = "\u25B6  Run";
constexpr std::string_view run_hint = "\u2318\u21B5";
constexpr std::string_view snippets_label = "Snippets \u25BE";

const TextStyle button_label_style {13.0, vorn_ui::FontWeight::Medium};
const TextStyle run_hint_style {12.0};
const TextStyle snippets_label_style {12.5};

double corner(const UiRect& rect, double limit)
{
    return std::min(std::min(rect.width(), rect.height()) / 2.0, limit);
}

bool hovered(const WorkspaceView& view, const UiRect& rect)
{
    return view.hover.pointer && rect.contains(*view.hover.pointer);
}

vorn_ui::Hover hover_of(bool on)
{
    return on ? vorn_ui::Hover::Yes : vorn_ui::Hover::No;
}

// Draws a text with its top at the vertical centre of a band.
void draw_centred(Scene& scene, vorn_ui::TextRenderer& text, std::string_view label, const TextStyle& style,
    double x, double top, double bottom, Color color)
{
    const auto layout = text.layout(label, style);
    text.draw_layout(scene, *layout, Point {x, top + (bottom - top - layout->metrics().height) / 2.0}, color);
}

// The confirmation waits on the state's guard host, which hands the text out by mutable reference only;
// drawing and hit testing merely read it.
const std::optional<std::string>& pending_statement(const WorkspaceState& state)
{
    return const_cast<WorkspaceState&>(state).pending_confirmation();
}

bool toggle_shown(const WorkspaceLayout& layout, double reveal)
{
    return layout.window.width() < wide_window_width || reveal < 0.999;
}

bool has_connections(const WorkspaceState& state)
{
    return !state.session.connections().empty();
}

Color role_color(const vorn_ui::Theme& theme, TextRole role)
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

// --- top bar -------------------------------------------------------------------------------------------

void draw_top_bar(Scene& scene, vorn_ui::PaintContext& ctx, const WorkspaceView& view, double reveal)
{
    const auto& theme = ctx.theme;
    const WorkspaceLayout& layout = view.layout;
    const Rect& content = layout.content;
    const double bar_bottom = content.y0 + view.metrics.top_bar_height;
    scene.fill_rect(
        UiRect {content.x0, content.y0, content.x1, bar_bottom}, vorn_ui::chrome::shell::panel_ground(theme));
    vorn_ui::surface::edge_on(
        scene, theme, Point {content.x0, bar_bottom - 0.5}, Point {content.x1, bar_bottom - 0.5});

    const auto tabs = tab_rects(layout, view.metrics, reveal, ctx.text);
    const auto active = static_cast<std::size_t>(view.state.session.tab());
    const TextStyle label_style {13.0};
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        const UiRect& tab = tabs[i];
        const bool is_active = i == active;
        if (is_active)
            scene.fill_rounded_rect(tab, corner(tab, 6), theme.colors.selection());
        else if (hovered(view, tab))
            scene.fill_rounded_rect(tab, corner(tab, 6), theme.colors.hover_overlay());
        draw_centred(scene, ctx.text, tab_labels[i], label_style, tab.x0 + 14, tab.y0, tab.y1,
            is_active ? theme.colors.text_primary : theme.colors.text_muted);
    }

    if (const auto& selected = view.state.session.selected_table()) {
        const std::string caption = fmt::format("{} \u00B7 {}", selected->schema, selected->table);
        const TextStyle style {12.0};
        const auto text_layout = ctx.text.layout(caption, style);
        const double x = content.x1 - 14 - text_layout->metrics().width;
        ctx.text.draw_layout(scene, *text_layout,
            Point {x, content.y0 + (view.metrics.top_bar_height - text_layout->metrics().height) / 2.0},
            theme.colors.text_muted);
    }
}

// --- Query tab -----------------------------------------------------------------------------------------

void draw_query_toolbar(Scene& scene, vorn_ui::PaintContext& ctx, const WorkspaceView& view)
{
    const auto& theme = ctx.theme;
    const WorkspaceLayout& layout = view.layout;
    scene.fill_rect(to_ui_rect(layout.query_toolbar), vorn_ui::chrome::shell::panel_ground(theme));

    const ToolbarButtons buttons = query_toolbar_buttons(layout, ctx.text);
    const bool run_hovered = hovered(view, buttons.run);
    vorn_ui::Button::paint(scene, ctx.text, theme, buttons.run, {}, vorn_ui::ButtonVariant::Emphasised,
        hover_of(run_hovered), button_label_style.size);
    const Color run_fill = run_hovered ? theme.colors.accent_hover : theme.colors.accent;
    draw_centred(scene, ctx.text, run_label, button_label_style, buttons.run.x0 + 14, buttons.run.y0,
        buttons.run.y1, theme.colors.text_on_dark);
    const double hint_width = ctx.text.measure(run_hint, run_hint_style).width;
    draw_centred(scene, ctx.text, run_hint, run_hint_style, buttons.run.x1 - 14 - hint_width, buttons.run.y0,
        buttons.run.y1, theme.colors.on_surface(run_fill));

    const bool snippets_hot = hovered(view, buttons.snippets) || view.snippets_menu != nullptr;
    vorn_ui::Button::paint(scene, ctx.text, theme, buttons.snippets, {}, vorn_ui::ButtonVariant::Normal,
        hover_of(snippets_hot), snippets_label_style.size);
    draw_centred(scene, ctx.text, snippets_label, snippets_label_style, buttons.snippets.x0 + 12,
        buttons.snippets.y0, buttons.snippets.y1, theme.colors.text_primary);
}

void draw_query_tab(Scene& scene, vorn_ui::PaintContext& ctx, const WorkspaceView& view)
{
    const auto& theme = ctx.theme;
    const WorkspaceLayout& layout = view.layout;
    const Session& session = view.state.session;
    draw_query_toolbar(scene, ctx, view);

    if (view.editor != nullptr)
        view.editor->draw(scene, ctx);
    if (view.divider != nullptr)
        view.divider->draw(scene, ctx);

    if (!pending_statement(view.state)) {
        const StyledText status = results_header_status(session.status(), session.query_result().has_value());
        const Rect& header = layout.results_header;
        const auto text_layout = ctx.text.layout(status.text, TextStyle {12.0},
            std::max(header.x1 - layout.content.x0 - 24, 1.0), vorn_ui::TextWrap::Elide);
        ctx.text.draw_layout(scene, *text_layout,
            Point {
                layout.content.x0 + 12, header.y0 + (header.height() - text_layout->metrics().height) / 2.0},
            role_color(theme, status.role));
    }

    if (const auto& result = session.query_result())
        draw_grid(scene, ctx, view.state.query_grid, *result);

    if (view.snippets_menu != nullptr)
        view.snippets_menu->draw(scene, ctx);
}

// --- Data and Structure tabs ---------------------------------------------------------------------------

void draw_data_tab(Scene& scene, vorn_ui::PaintContext& ctx, const WorkspaceView& view)
{
    const auto& theme = ctx.theme;
    const Rect& band = view.layout.query_toolbar;
    scene.fill_rect(to_ui_rect(band), vorn_ui::chrome::shell::panel_ground(theme));
    const Session& session = view.state.session;
    const auto& selected = session.selected_table();
    const auto& rows = session.table_rows();
    const double width = std::max(band.width() - 24, 1.0);
    if (!selected || !rows) {
        const auto text_layout = ctx.text.layout("Select a table in the schema browser to view its rows.",
            TextStyle {14.0}, width, vorn_ui::TextWrap::Elide);
        ctx.text.draw_layout(scene, *text_layout,
            Point {band.x0 + 12, band.y0 + (band.height() - text_layout->metrics().height) / 2.0},
            theme.colors.text_muted);
        return;
    }
    std::optional<std::int64_t> total;
    if (const TableInfo* info = session.selected_table_info())
        total = info->row_count;
    const std::string caption = data_header_caption(
        selected->schema, selected->table, session.rows_offset(), rows->rows.size(), total);
    const auto text_layout = ctx.text.layout(caption, TextStyle {13.0}, width, vorn_ui::TextWrap::Elide);
    ctx.text.draw_layout(scene, *text_layout,
        Point {band.x0 + 12, band.y0 + (band.height() - text_layout->metrics().height) / 2.0},
        theme.colors.text_primary);
    draw_grid(scene, ctx, view.state.data_grid, *rows);
}

// The structure panel: the table's name and its columns, one line each, clipped to the panel.
void draw_structure_tab(Scene& scene, vorn_ui::PaintContext& ctx, const WorkspaceView& view)
{
    const auto& theme = ctx.theme;
    const Rect& content = view.layout.content;
    const UiRect panel {
        content.x0 + 8, content.y0 + view.metrics.top_bar_height + 8, content.x1 - 8, content.y1 - 8};
    if (panel.is_empty())
        return;
    const Session& session = view.state.session;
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
    for (const ColumnInfo& column : info->columns) {
        if (y > panel.y1)
            break;
        std::string name = column.name;
        if (column.primary_key)
            name += "  PK";
        const auto name_layout = ctx.text.layout(name, name_style, name_width, vorn_ui::TextWrap::Elide);
        ctx.text.draw_layout(scene, *name_layout, Point {panel.x0 + 16, y}, theme.colors.text_primary);
        std::string type = column.data_type.empty() ? std::string("(no declared type)") : column.data_type;
        if (column.not_null)
            type += "  NOT NULL";
        const auto type_layout = ctx.text.layout(
            type, type_style, std::max(width - name_width - 16, 1.0), vorn_ui::TextWrap::Elide);
        ctx.text.draw_layout(
            scene, *type_layout, Point {panel.x0 + 32 + name_width, y + 1}, theme.colors.text_muted);
        y += line;
    }
}

// --- sidebar -------------------------------------------------------------------------------------------

Color engine_badge_color(const vorn_ui::Theme& theme, EngineKind engine)
{
    switch (engine) {
    case EngineKind::SQLite:
        return theme.colors.info;
    case EngineKind::PostgreSQL:
        return theme.colors.accent;
    case EngineKind::MySQL:
        break;
    }
    return theme.colors.caution;
}

std::string_view engine_badge_label(EngineKind engine)
{
    switch (engine) {
    case EngineKind::SQLite:
        return "lite";
    case EngineKind::PostgreSQL:
        return "pg";
    case EngineKind::MySQL:
        break;
    }
    return "sql";
}

void draw_connection_list(Scene& scene, vorn_ui::PaintContext& ctx, const WorkspaceView& view)
{
    const auto& theme = ctx.theme;
    const Rect& bar = view.layout.sidebar;
    const Session& session = view.state.session;
    ctx.text.draw_text(scene, "CONNECTIONS", TextStyle {10.0, vorn_ui::FontWeight::Semibold},
        Point {bar.x0 + 14, bar.y0 + 14}, theme.colors.text_muted);
    double y = bar.y0 + 32;
    const auto& connections = session.connections();
    for (std::size_t i = 0; i < connections.size(); ++i, y += 44) {
        const ConnectionRecord& record = connections[i];
        const UiRect row {bar.x0 + 8, y, bar.x1 - 8, y + 40};
        const bool active = i == session.active();
        const bool row_hovered = hovered(view, row);
        if (active)
            scene.fill_rounded_rect(row, corner(row, 6), theme.colors.selection());
        else if (row_hovered)
            scene.fill_rounded_rect(row, corner(row, 6), theme.colors.hover_overlay());

        const UiRect badge {row.x0 + 8, y + 9, row.x0 + 38, y + 31};
        scene.fill_rounded_rect(badge, 5, engine_badge_color(theme, record.engine));
        ctx.text.draw_text(scene, engine_badge_label(record.engine),
            TextStyle {10.0, vorn_ui::FontWeight::Semibold}, Point {row.x0 + 11, y + 13},
            theme.colors.text_on_dark);

        const double text_width = std::max(row.width() - 56, 1.0);
        ctx.text.draw_text_within(scene, record.name, TextStyle {13.0}, Point {row.x0 + 46, y + 6},
            text_width, theme.colors.text_primary, vorn_ui::TextWrap::Elide);
        ctx.text.draw_text_within(scene, connection_subtitle(record), TextStyle {10.5},
            Point {row.x0 + 46, y + 22}, text_width, theme.colors.text_muted, vorn_ui::TextWrap::Elide);

        if (row_hovered && !record.is_sample) {
            const UiRect remove {row.x1 - 26, y + 4, row.x1 - 6, y + 24};
            const bool remove_hovered = hovered(view, remove);
            if (remove_hovered)
                scene.fill_rounded_rect(remove, 5, theme.colors.hover_overlay());
            const Color cross = remove_hovered ? theme.colors.danger : theme.colors.text_muted;
            const Point c = remove.center();
            scene.line(Point {c.x - 4, c.y - 4}, Point {c.x + 4, c.y + 4}, cross, 1.5);
            scene.line(Point {c.x - 4, c.y + 4}, Point {c.x + 4, c.y - 4}, cross, 1.5);
        } else {
            Color dot = theme.colors.text_muted;
            if (record.connected)
                dot = theme.colors.positive;
            else if (record.engine != EngineKind::SQLite)
                dot = theme.colors.caution;
            scene.fill_circle(Point {row.x1 - 12, y + 12}, 3.5, dot);
        }
    }
    if (connections.empty()) {
        ctx.text.draw_text(scene, "No connections yet", TextStyle {12.5}, Point {bar.x0 + 14, y + 2},
            theme.colors.text_primary);
        ctx.text.draw_text(scene, "Add one to get started.", TextStyle {11.0}, Point {bar.x0 + 14, y + 22},
            theme.colors.text_muted);
        y += 52;
    }
    const UiRect add {bar.x0 + 8, y, bar.x1 - 8, y + 30};
    const Color add_fill = hovered(view, add) ? theme.colors.accent_hover : theme.colors.accent;
    scene.fill_rounded_rect(add, corner(add, 6), add_fill);
    draw_centred(scene, ctx.text, "+  New connection", TextStyle {12.0, vorn_ui::FontWeight::Medium},
        add.x0 + 12, add.y0, add.y1, theme.colors.text_on_dark);
}

void draw_sidebar(Scene& scene, vorn_ui::PaintContext& ctx, const WorkspaceView& view)
{
    const auto& theme = ctx.theme;
    const UiRect bar = to_ui_rect(view.layout.sidebar);
    scene.fill_rect(bar, vorn_ui::chrome::shell::panel_ground(theme));
    vorn_ui::surface::edge_on(scene, theme, Point {bar.x1 - 0.5, bar.y0}, Point {bar.x1 - 0.5, bar.y1});
    // The list is laid out at the sidebar's full width; a sidebar still opening clips it.
    vorn_ui::ClipScope clip(scene, UiRect {bar.x0, bar.y0, bar.x1 - 1, bar.y1});
    draw_connection_list(scene, ctx, view);
}

void draw_sidebar_toggle(Scene& scene, vorn_ui::PaintContext& ctx, const WorkspaceView& view, double reveal)
{
    const UiRect toggle = sidebar_toggle_rect(view.layout, view.metrics, reveal);
    if (toggle.is_empty())
        return;
    const auto& theme = ctx.theme;
    vorn_ui::surface::card(scene, theme, toggle, 6, hover_of(hovered(view, toggle)));
    const Point c = toggle.center();
    const Color ink = theme.colors.text_primary;
    if (reveal > 0.5) {
        scene.line(Point {c.x - 5, c.y - 5}, Point {c.x + 5, c.y + 5}, ink, 1.6);
        scene.line(Point {c.x - 5, c.y + 5}, Point {c.x + 5, c.y - 5}, ink, 1.6);
    } else {
        for (const double dy : {-5.0, 0.0, 5.0})
            scene.line(Point {c.x - 6, c.y + dy}, Point {c.x + 6, c.y + dy}, ink, 1.6);
    }
}

// --- overlays ------------------------------------------------------------------------------------------

void draw_status_bubble(Scene& scene, vorn_ui::PaintContext& ctx, const WorkspaceView& view)
{
    if (view.status_bubble == nullptr)
        return;
    const double opacity = view.status_bubble->alpha(ctx.now);
    if (opacity <= 0)
        return;
    const UiRect pill = status_bubble_pill(view.layout.window, ctx.text, view.status_line);
    vorn_ui::ClipScope clip(scene, pill.inset(-12, -14));
    vorn_ui::LayerScope layer(scene, opacity);
    vorn_ui::draw_pill(scene, ctx.text, ctx.theme, pill, view.status_line, 11.5);
}

void draw_confirmation(
    Scene& scene, vorn_ui::PaintContext& ctx, const WorkspaceView& view, const std::string& sql)
{
    const auto& theme = ctx.theme;
    scene.fill_rect(to_ui_rect(view.layout.window), vorn_ui::paint::with_alpha(theme.colors.scrim, 128));
    const ConfirmCardRects rects = confirm_card_rects(view.layout.window);
    const UiRect& card = rects.card;
    scene.fill_rounded_rect(card, corner(card, 10), vorn_ui::chrome::shell::panel_ground(theme));
    vorn_ui::surface::edge_outline(scene, theme, card, 10);

    vorn_ui::ClipScope clip(scene, card);
    const double text_width = std::max(card.width() - 48, 1.0);
    ctx.text.draw_text_within(scene, "Run destructive statement?",
        TextStyle {18.0, vorn_ui::FontWeight::Semibold}, Point {card.x0 + 24, card.y0 + 22}, text_width,
        theme.colors.text_primary, vorn_ui::TextWrap::Elide);
    const ConnectionRecord* connection = view.state.session.active_connection();
    const std::string target = connection != nullptr
        ? fmt::format("Connection: {} \u00B7 {}", connection->name, connection_subtitle(*connection))
        : std::string("No active connection");
    ctx.text.draw_text_within(scene, target, TextStyle {12.0}, Point {card.x0 + 24, card.y0 + 52}, text_width,
        theme.colors.text_muted, vorn_ui::TextWrap::Elide);

    const UiRect& box = rects.statement;
    vorn_ui::surface::card_filled(scene, theme, box, 6, theme.colors.input_ground);
    {
        vorn_ui::ClipScope box_clip(scene, box.inset(1, 1));
        const std::string shown(utf8_prefix(sql, 220));
        ctx.text.draw_text_within(scene, shown,
            TextStyle {12.0, vorn_ui::FontWeight::Regular, vorn_ui::FontFamily::Mono},
            Point {box.x0 + 10, box.y0 + 10}, std::max(box.width() - 20, 1.0), theme.colors.text_primary,
            vorn_ui::TextWrap::Wrap);
    }
    ctx.text.draw_text_within(scene, "This cannot be undone by the database client.", TextStyle {11.5},
        Point {card.x0 + 24, card.y0 + 162}, text_width, theme.colors.danger, vorn_ui::TextWrap::Elide);

    vorn_ui::Button::paint(scene, ctx.text, theme, rects.cancel, "Cancel", vorn_ui::ButtonVariant::Normal,
        hover_of(hovered(view, rects.cancel)), 12.0);
    vorn_ui::Button::paint(scene, ctx.text, theme, rects.run, "Run", vorn_ui::ButtonVariant::Emphasised,
        hover_of(hovered(view, rects.run)), 12.0);
}

} // namespace

// --- geometry ------------------------------------------------------------------------------------------

vorn_ui::Rect to_ui_rect(const Rect& rect)
{
    return vorn_ui::Rect {rect.x0, rect.y0, rect.x1, rect.y1};
}

LayoutInputs workspace_layout_inputs(const WorkspaceState& state, const vorn_ui::CodeEditor& editor)
{
    const vorn_ui::nav_split::FlapState flap {state.sidebar.progress()};
    LayoutInputs inputs;
    inputs.reveal = flap.reveal();
    inputs.slide = flap.slide();
    inputs.connection_count = state.session.connections().size();
    inputs.editor_line_height = editor.line_height();
    inputs.editor_content_height = editor.content_height();
    inputs.manual_editor_height = state.editor_height.manual_height();
    return inputs;
}

LayoutMetrics measure_layout_metrics(vorn_ui::TextRenderer& text, const vorn_ui::Theme& theme)
{
    return compute_layout_metrics(theme.metrics.control_padding, text.line_height(TextStyle {13.0}),
        text.line_height(TextStyle {12.0}));
}

double sidebar_reveal(const WorkspaceState& state)
{
    return vorn_ui::nav_split::FlapState {state.sidebar.progress()}.reveal();
}

ToolbarButtons query_toolbar_buttons(const WorkspaceLayout& layout, vorn_ui::TextRenderer& text)
{
    const Rect& bar = layout.query_toolbar;
    const double top = bar.y0 + 6;
    const double bottom = std::max(bar.y1 - 6, top);
    const double run_width = std::max(text.measure(run_label, button_label_style).width + 14 + 16
            + text.measure(run_hint, run_hint_style).width + 14,
        150.0);
    ToolbarButtons buttons;
    buttons.run = UiRect {bar.x0 + 10, top, bar.x0 + 10 + run_width, bottom};
    const double snippets_width
        = std::max(text.measure(snippets_label, snippets_label_style).width + 24, 110.0);
    buttons.snippets = UiRect {buttons.run.x1 + 8, top, buttons.run.x1 + 8 + snippets_width, bottom};
    return buttons;
}

vorn_ui::Rect sidebar_toggle_rect(const WorkspaceLayout& layout, const LayoutMetrics& metrics, double reveal)
{
    if (layout.window.width() <= 0 || !toggle_shown(layout, reveal))
        return {};
    const double size = metrics.square_button_size;
    const double x = layout.content.x0 + 10;
    const double y = layout.content.y0 + (metrics.top_bar_height - size) / 2.0;
    return UiRect {x, y, x + size, y + size};
}

std::vector<vorn_ui::Rect> tab_rects(
    const WorkspaceLayout& layout, const LayoutMetrics& metrics, double reveal, vorn_ui::TextRenderer& text)
{
    std::vector<UiRect> tabs;
    tabs.reserve(tab_labels.size());
    const Rect& content = layout.content;
    double x = content.x0 + 8;
    if (toggle_shown(layout, reveal))
        x += metrics.square_button_size + 14;
    const TextStyle style {13.0};
    for (const std::string_view label : tab_labels) {
        const double width = text.measure(label, style).width + 28;
        tabs.push_back(UiRect {x, content.y0 + 6, x + width, content.y0 + metrics.top_bar_height - 6});
        x += width + 4;
    }
    return tabs;
}

ConfirmCardRects confirm_card_rects(const Rect& window)
{
    const double width = std::min(window.width(), 520.0);
    const double height = 238;
    const double x0 = window.x0 + (window.width() - width) / 2.0;
    const double y0 = window.y0 + (window.height() - height) / 2.0;
    ConfirmCardRects rects;
    rects.card = UiRect {x0, y0, x0 + width, y0 + height};
    const UiRect& card = rects.card;
    rects.statement = UiRect {card.x0 + 24, card.y0 + 74, card.x1 - 24, card.y0 + 144};
    const double bottom = card.y1 - 16;
    rects.cancel = UiRect {card.x1 - 194, bottom - 32, card.x1 - 106, bottom};
    rects.run = UiRect {card.x1 - 96, bottom - 32, card.x1 - 20, bottom};
    return rects;
}

vorn_ui::Rect status_bubble_pill(const Rect& window, vorn_ui::TextRenderer& text, const std::string& label)
{
    const vorn_ui::Size size = vorn_ui::pill_size(text, label, 11.5);
    return UiRect {window.x1 - 12 - size.width, window.y1 - 12 - size.height, window.x1 - 12, window.y1 - 12};
}

vorn_ui::Rect status_bubble_hover_area(const vorn_ui::Rect& pill)
{
    return UiRect {pill.x0 - 40, pill.y0 - 24, pill.x1, pill.y1};
}

Rect query_grid_rect(const WorkspaceLayout& layout, const vorn_ui::Theme& theme)
{
    Rect rect = layout.results_grid;
    rect.y0 = std::min(layout.editor.y1 + 8 + 20 * theme.metrics.grid_gap_unit, rect.y1);
    return rect;
}

void prepare_workspace_grids(WorkspaceState& state, const WorkspaceLayout& layout,
    vorn_ui::TextRenderer& text, const vorn_ui::Theme& theme)
{
    const TextStyle cell_style {13.0};
    const double line_height = text.line_height(cell_style);
    const MeasureTextWidth measure
        = [&text, &cell_style](std::string_view s) { return text.measure(s, cell_style).width; };
    state.query_grid.set_metrics(line_height);
    state.data_grid.set_metrics(line_height);

    const Session& session = state.session;
    if (session.result_generation() != state.query_grid_generation) {
        state.query_grid_generation = session.result_generation();
        state.query_grid.set_result(session.query_result().value_or(QueryResult {}), measure);
    }
    if (session.rows_generation() != state.data_grid_generation) {
        state.data_grid_generation = session.rows_generation();
        state.data_grid.set_result(session.table_rows().value_or(QueryResult {}), measure);
    }
    state.query_grid.set_rect(query_grid_rect(layout, theme));
    state.data_grid.set_rect(layout.data_grid);
}

// --- drawing and hit testing ---------------------------------------------------------------------------

void draw_workspace(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const WorkspaceView& view)
{
    const WorkspaceLayout& layout = view.layout;
    if (layout.window.width() <= 0 || layout.window.height() <= 0)
        return;
    const auto& theme = ctx.theme;
    const double reveal = sidebar_reveal(view.state);

    scene.fill_rect(to_ui_rect(layout.window), theme.colors.window_ground);
    draw_top_bar(scene, ctx, view, reveal);

    if (!has_connections(view.state)) {
        if (view.empty_state != nullptr)
            view.empty_state->draw(scene, ctx);
    } else {
        switch (view.state.session.tab()) {
        case WorkspaceTab::Query:
            draw_query_tab(scene, ctx, view);
            break;
        case WorkspaceTab::Data:
            draw_data_tab(scene, ctx, view);
            break;
        case WorkspaceTab::Structure:
            draw_structure_tab(scene, ctx, view);
            break;
        }
    }

    if (layout.scrim.width() > 0 && layout.scrim.height() > 0) {
        const auto alpha = static_cast<std::uint8_t>(std::clamp(std::trunc(reveal * 128), 0.0, 255.0));
        scene.fill_rect(to_ui_rect(layout.scrim), vorn_ui::paint::with_alpha(theme.colors.scrim, alpha));
    }
    if (reveal > 0.001)
        draw_sidebar(scene, ctx, view);
    draw_sidebar_toggle(scene, ctx, view, reveal);

    draw_status_bubble(scene, ctx, view);
    if (view.resize_menu != nullptr && view.state.session.tab() == WorkspaceTab::Query)
        view.resize_menu->draw(scene, ctx);

    if (const auto& sql = pending_statement(view.state))
        draw_confirmation(scene, ctx, view, *sql);
}

WorkspaceHit hit_workspace(const WorkspaceView& view, vorn_ui::TextRenderer& text, vorn_ui::Point point)
{
    using Kind = WorkspaceHit::Kind;
    const WorkspaceLayout& layout = view.layout;
    const UiRect window = to_ui_rect(layout.window);
    if (window.is_empty() || !window.contains(point))
        return {};

    if (pending_statement(view.state)) {
        const ConfirmCardRects rects = confirm_card_rects(layout.window);
        if (rects.run.contains(point))
            return {Kind::ConfirmRun};
        if (rects.cancel.contains(point))
            return {Kind::ConfirmCancel};
        if (rects.card.contains(point))
            return {Kind::ConfirmCard};
        return {Kind::Scrim};
    }

    if (view.status_bubble != nullptr && view.status_bubble->alpha(view.now) > 0
        && status_bubble_pill(layout.window, text, view.status_line).contains(point))
        return {Kind::StatusBubble};

    const double reveal = sidebar_reveal(view.state);
    if (sidebar_toggle_rect(layout, view.metrics, reveal).contains(point))
        return {Kind::SidebarToggle};
    if (reveal > 0.001 && to_ui_rect(layout.sidebar).contains(point))
        return {Kind::Sidebar};
    if (reveal > 0.001 && to_ui_rect(layout.scrim).contains(point))
        return {Kind::Scrim};

    const auto tabs = tab_rects(layout, view.metrics, reveal, text);
    for (std::size_t i = 0; i < tabs.size(); ++i) {
        if (tabs[i].contains(point))
            return {Kind::Tab, i};
    }
    if (!to_ui_rect(layout.content).contains(point))
        return {};
    if (!has_connections(view.state))
        return {Kind::Content};

    const Session& session = view.state.session;
    const auto grid_hit = [&](const GridState& grid, const QueryResult& result, Kind header,
                              Kind row) -> std::optional<WorkspaceHit> {
        if (result.columns.empty())
            return std::nullopt;
        if (const auto column = grid.header_hit(point.x, point.y))
            return WorkspaceHit {header, *column};
        const GridScrollBar bar = grid_scroll_bar(grid);
        if (!bar.track.is_empty()
            && UiRect {bar.track.x0, bar.track.y0 - 5, bar.track.x1, bar.track.y1 + 1}.contains(point))
            return WorkspaceHit {Kind::GridScrollBar};
        if (const auto display_row = grid.row_hit(point.x, point.y, result.rows.size()))
            return WorkspaceHit {row, *display_row};
        return std::nullopt;
    };

    switch (session.tab()) {
    case WorkspaceTab::Query: {
        const ToolbarButtons buttons = query_toolbar_buttons(layout, text);
        if (buttons.run.contains(point))
            return {Kind::RunButton};
        if (buttons.snippets.contains(point))
            return {Kind::SnippetsButton};
        if (to_ui_rect(layout.editor).contains(point))
            return {Kind::Editor};
        if (to_ui_rect(layout.divider).contains(point))
            return {Kind::Divider};
        if (const auto& result = session.query_result()) {
            if (auto hit
                = grid_hit(view.state.query_grid, *result, Kind::ResultsGridHeader, Kind::ResultsGridRow))
                return *hit;
        }
        break;
    }
    case WorkspaceTab::Data:
        if (session.selected_table()) {
            if (const auto& rows = session.table_rows()) {
                if (auto hit = grid_hit(view.state.data_grid, *rows, Kind::DataGridHeader, Kind::DataGridRow))
                    return *hit;
            }
        }
        break;
    case WorkspaceTab::Structure:
        break;
    }
    return {Kind::Content};
}

} // namespace db_client
