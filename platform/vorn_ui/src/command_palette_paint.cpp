// Placing and drawing the command palette.

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "vorn_ui/command_palette.h"
#include "vorn_ui/scene.h"
#include "vorn_ui/surface.h"
#include "vorn_ui/widgets/button.h"

namespace vorn_ui {

namespace {

// Lays out and paints a modal command palette centred over a window. place() runs first: it sizes
// and centres the dialog, then builds either a query box and a scrollable result list (Results
// stage) or a heading, a stage-specific body and a right-aligned button row, storing every
// rectangle in members. draw() and the hit-test helpers (item_rect, item_at, action_row_at) only
// read those stored rectangles and m_scroll. So place() has to run again after the stage, rows,
// actions or window change, before the next draw or hit test. Result rows come from m_rows offsets
// less m_scroll, and buttons pair with m_button_rects by index in buttons() order.
constexpr double padding = 12.0;
constexpr double corner = 10.0;
constexpr double query_box_height = 40.0;
constexpr double value_box_height = 36.0;
constexpr double button_height = 30.0;
constexpr double button_gap = 8.0;
constexpr double hint_height = 40.0;
constexpr double max_list_height = 440.0;
// Every action row has this fixed height, so action rows are found by multiplying, never by
// measuring text.
constexpr double action_row_height = 34.0;
// The width of a result's "actions" mark at the right end of its row.
constexpr double actions_mark_width = 92.0;

const TextStyle title_style {14.0, FontWeight::Semibold};
const TextStyle caption_style {12.0};
const TextStyle body_style {13.0};
const TextStyle item_title_style {13.5};
const TextStyle item_subtitle_style {11.5};
const TextStyle group_style {11.5, FontWeight::Semibold};
const TextStyle shortcut_style {11.5, FontWeight::Medium};

// Measured in place_stage_body and drawn in draw() with the same style and width, so the reserved
// height matches what is painted.
constexpr const char* confirm_question = "This action can change or remove data. Run it?";

// The input's own rectangle inside its box: the box less the side padding, one line high, centred.
Rect input_rect(const Rect& box, double input_height)
{
    // If the input is taller than the box, the offset stays at zero and the input starts at the
    // box top. Example: box 40 high, input 24 high, so top is box.y0 + 8.
    const double top = box.y0 + std::max(0.0, (box.height() - input_height) / 2.0);
    return Rect {box.x0 + 10.0, top, box.x1 - 10.0, top + input_height};
}

} // namespace

// Takes the bottom of the last row, so the total is right only while m_rows is kept in top order.
// No rows gives 0.
double CommandPalette::list_content_height() const
{
    return m_rows.empty() ? 0.0 : m_rows.back().top + m_rows.back().height;
}

// Linear search over m_rows that skips headers and turns the row's list offset into screen space.
// Example: list top 100, row.top 80, scroll 30 gives a top of 150. An item without a row gives an
// empty Rect.
Rect CommandPalette::item_rect(std::size_t index) const
{
    for (const RowSpot& row : m_rows) {
        if (!row.header && row.item == index) {
            const double top = m_list.y0 + row.top - m_scroll;
            return Rect {m_list.x0, top, m_list.x1, top + row.height};
        }
    }
    return Rect {};
}

Rect CommandPalette::actions_mark_rect(std::size_t index) const
{
    // The mark exists only for results with two or more actions, the same test draw_result_row
    // uses with action_count > 1.
    if (index >= m_items.size() || m_items[index].action_count < 2) {
        return Rect {};
    }
    const Rect row = item_rect(index);
    // The mark is inset 8 from the row's top and bottom and 6 from its right edge, so it is 86
    // wide.
    return Rect {row.x1 - actions_mark_width, row.y0 + 8.0, row.x1 - 6.0, row.y1 - 8.0};
}

Rect CommandPalette::action_row_rect(std::size_t index) const
{
    // m_actions_list is empty in every stage but Actions, so this returns an empty Rect outside
    // that stage.
    if (index >= m_actions.size() || m_actions_list.is_empty()) {
        return Rect {};
    }
    // Example: index 2 starts 68 below the list top.
    const double top = m_actions_list.y0 + action_row_height * static_cast<double>(index);
    return Rect {m_actions_list.x0, top, m_actions_list.x1, top + action_row_height};
}

std::optional<std::size_t> CommandPalette::action_row_at(Point point) const
{
    // Only the Actions stage takes hits here. The list check rejects points outside before each
    // row is tested.
    if (m_stage != Stage::Actions || !m_actions_list.contains(point)) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < m_actions.size(); ++i) {
        if (action_row_rect(i).contains(point)) {
            return i;
        }
    }
    return std::nullopt;
}

std::optional<std::size_t> CommandPalette::item_at(Point point) const
{
    // The m_list check also keeps a scrolled row's hidden part, which lies outside the list, from
    // matching. Each item_rect call scans all rows, so this is quadratic in the row count.
    if (m_stage != Stage::Results || !m_list.contains(point)) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < m_items.size(); ++i) {
        if (item_rect(i).contains(point)) {
            return i;
        }
    }
    return std::nullopt;
}

void CommandPalette::keep_selection_visible()
{
    // With nothing selected, or before the list has been placed, the scroll stays as it is.
    if (!m_selected || m_list.is_empty()) {
        return;
    }
    const Rect row = item_rect(*m_selected);
    // Scrolls only by as much as brings the row fully into view. Example: list bottom 500, row
    // bottom 530, so the scroll grows by 30.
    if (row.y0 < m_list.y0) {
        m_scroll -= m_list.y0 - row.y0;
    } else if (row.y1 > m_list.y1) {
        m_scroll += row.y1 - m_list.y1;
    }
    // Keep the group header of the first item in view too.
    if (*m_selected == 0) {
        m_scroll = 0.0;
    }
    // The upper limit is content height less list height, and never below 0. Content shorter than
    // the list therefore always scrolls to 0.
    m_scroll = std::clamp(m_scroll, 0.0, std::max(0.0, list_content_height() - m_list.height()));
}

void CommandPalette::place(const Rect& window, LayoutContext& ctx)
{
    m_window = window;
    // Cleared on every layout, so stale buttons from an earlier stage never get paired with new
    // labels.
    m_button_rects.clear();
    // A closed palette leaves an empty dialog, which draw() checks before painting.
    if (!is_open()) {
        m_dialog = Rect {};
        return;
    }
    // At most 640, normally the window width less 48. Narrow windows get up to 280 or the width
    // less 16. Examples: 1000 gives 640, 300 gives 280, 200 gives 184.
    const double width
        = std::min(640.0, std::max(std::min(280.0, window.width() - 16.0), window.width() - 48.0));
    // Floored so the dialog sits on whole pixels.
    const double x0 = window.x0 + std::floor((window.width() - width) / 2.0);
    const double x1 = x0 + width;
    // The top sits 12% down the window and at least 16 below its edge.
    const double top = window.y0 + std::max(16.0, std::floor(window.height() * 0.12));
    double y = top + padding;
    // Cached for draw_running_stage, which spaces its bar by this line height.
    m_line = ctx.text.line_height(body_style);

    if (m_stage == Stage::Results) {
        y = place_results(x0, x1, y);
    } else {
        y = place_stage_body(x0, x1, y, ctx);
        y = place_buttons(x1, y, ctx);
    }
    // The dialog height is whatever the stage layout consumed, ending at the y it returns.
    m_dialog = Rect {x0, top, x1, y};
    set_bounds(m_dialog);
}

double CommandPalette::place_results(double x0, double x1, double y)
{
    m_query_box = Rect {x0 + padding, y, x1 - padding, y + query_box_height};
    m_query.apply_layout_external(input_rect(m_query_box, m_query.content_height()));
    y = m_query_box.y1 + 8.0;
    double content = list_content_height();
    // With no rows, the list is sized for the hint line plus 20 per search error, matching
    // draw_search_hint.
    if (m_rows.empty()) {
        content = hint_height + 20.0 * static_cast<double>(m_search_errors.size());
    }
    // Space down to 24 plus padding above the window bottom. It is never under 88, so on a very
    // short window the list may run past that margin.
    const double room = std::max(88.0, m_window.y1 - 24.0 - padding - y);
    // Example: content 600 and room 500 give a 440-high list, capped by max_list_height.
    const double height = std::min({content, room, max_list_height});
    m_list = Rect {x0 + 6.0, y, x1 - 6.0, y + height};
    // Re-clamped because the list height may have shrunk since the scroll was last set.
    m_scroll = std::clamp(m_scroll, 0.0, std::max(0.0, list_content_height() - height));
    y = m_list.y1 + 6.0;
    m_body = Rect {};
    m_value_box = Rect {};
    return y;
}

double CommandPalette::place_stage_body(double x0, double x1, double y, LayoutContext& ctx)
{
    m_query_box = Rect {};
    m_list = Rect {};
    // Skips the heading that draw_chosen_heading paints: the title line, a 2 gap, the caption
    // line, then padding.
    y += ctx.text.line_height(title_style) + 2.0 + ctx.text.line_height(caption_style) + padding;
    const double body_top = y;
    const double text_width = (x1 - x0) - 2.0 * padding;
    // Reset before the switch so only the Actions stage ends with a list, which action_row_rect
    // relies on.
    m_actions_list = Rect {};
    switch (m_stage) {
    case Stage::Actions:
        // The list height is simply rows times the row height, with no cap against the window.
        m_actions_list
            = Rect {x0 + 6.0, y, x1 - 6.0, y + action_row_height * static_cast<double>(m_actions.size())};
        y = m_actions_list.y1;
        break;
    case Stage::Value:
        // Leaves a caption line for the parameter label that draw_value_stage paints above the
        // box.
        y += ctx.text.line_height(caption_style) + 4.0;
        m_value_box = Rect {x0 + padding, y, x1 - padding, y + value_box_height};
        m_value.apply_layout_external(input_rect(m_value_box, m_value.content_height()));
        y = m_value_box.y1;
        break;
    case Stage::Confirm:
        y += ctx.text.measure_within(confirm_question, body_style, text_width, TextWrap::Wrap).height;
        break;
    case Stage::Running:
        // Text line, 8 gap and a 4-high progress bar, the same sizes draw_running_stage uses.
        y += m_line + 8.0 + 4.0;
        if (!m_cancel_answer.empty()) {
            y += 8.0
                + ctx.text.measure_within(m_cancel_answer, caption_style, text_width, TextWrap::Wrap).height;
        }
        break;
    case Stage::Message:
        // Stored so draw_message_stage can put the code line right under the wrapped message.
        m_message_height = ctx.text.measure_within(m_message, body_style, text_width, TextWrap::Wrap).height;
        y += m_message_height;
        if (!m_message_code.empty()) {
            y += 4.0 + ctx.text.line_height(caption_style);
        }
        break;
    default:
        break;
    }
    m_body = Rect {x0 + padding, body_top, x1 - padding, y};
    // Outside the Value stage, the value input is given an empty layout along with its box.
    if (m_stage != Stage::Value) {
        m_value_box = Rect {};
        m_value.apply_layout_external(Rect {});
    }
    return y;
}

double CommandPalette::place_buttons(double x1, double y, LayoutContext& ctx)
{
    // Gap between the body and the button row.
    y += ctx.theme.metrics.footer_gap + 4.0;
    // Buttons right-aligned, in order.
    const auto spots = buttons();
    std::vector<double> widths;
    double total = 0.0;
    for (const ButtonSpot& spot : spots) {
        // Label width at 12 medium, rounded up, plus 28, and never under 76. Example: a 60.3 label
        // gives 89.
        const double w = std::max(
            76.0, std::ceil(ctx.text.measure(spot.label, TextStyle {12.0, FontWeight::Medium}).width) + 28.0);
        widths.push_back(w);
        total += w;
    }
    // n buttons have n - 1 gaps. The empty check keeps size() - 1 from wrapping around.
    total += button_gap * static_cast<double>(spots.empty() ? 0 : spots.size() - 1);
    // Right-aligned: the last button ends at x1 less padding. Example: widths 89 and 76 give a
    // total of 173, so bx starts at x1 - 185.
    double bx = x1 - padding - total;
    for (double w : widths) {
        // Same order as buttons(), since draw_buttons pairs labels with these rectangles by index.
        m_button_rects.push_back(Rect {bx, y, bx + w, y + button_height});
        bx += w + button_gap;
    }
    return y + button_height + padding;
}

void CommandPalette::draw(Scene& scene, PaintContext& ctx)
{
    // Needs a prior place(); an empty dialog means nothing is drawn.
    if (!is_open() || m_dialog.is_empty()) {
        return;
    }
    const Theme& theme = ctx.theme;
    const auto& colors = theme.colors;
    // Dims the whole window behind the dialog with the scrim at alpha 110.
    scene.fill_rect(m_window, paint::with_alpha(colors.scrim, 110));
    scene.fill_rounded_rect(m_dialog, corner, chrome::shell::panel_ground(theme));
    surface::edge_outline(scene, theme, m_dialog, corner);

    // The Results stage paints its own content and has no button row.
    if (m_stage == Stage::Results) {
        draw_results(scene, ctx);
        return;
    }
    draw_chosen_heading(scene, ctx);
    const double x0 = m_dialog.x0 + padding;
    const double text_width = m_dialog.width() - 2.0 * padding;
    // The body origin is m_body's top, which place_stage_body set just below the heading.
    const Point at {x0, m_body.y0};
    switch (m_stage) {
    case Stage::Actions:
        draw_actions_stage(scene, ctx);
        break;
    case Stage::Value:
        draw_value_stage(scene, ctx, at, text_width);
        break;
    case Stage::Confirm:
        ctx.text.draw_text_within(
            scene, confirm_question, body_style, at, text_width, colors.caution, TextWrap::Wrap);
        break;
    case Stage::Running:
        draw_running_stage(scene, ctx, at, text_width);
        break;
    case Stage::Message:
        draw_message_stage(scene, ctx, at, text_width);
        break;
    default:
        break;
    }
    draw_buttons(scene, ctx);
}

void CommandPalette::draw_results(Scene& scene, PaintContext& ctx)
{
    const auto& colors = ctx.theme.colors;
    surface::card_filled(scene, ctx.theme, m_query_box, 8.0, colors.input_ground);
    if (m_query.focused()) {
        scene.stroke_rounded_rect(m_query_box, 8.0, colors.focus, 1.5);
    }
    // The placeholder shows only while the query is empty. It is drawn before the input so the
    // input paints over it, offset by the input's vertical padding.
    if (m_query.text().empty()) {
        const Rect at = input_rect(m_query_box, m_query.content_height());
        ctx.text.draw_text(scene, "Search connections, tables and actions", TextStyle {15.0},
            Point {at.x0, at.y0 + TextInput::vertical_padding}, colors.text_muted);
    }
    m_query.draw(scene, ctx);

    if (m_list.is_empty()) {
        return;
    }
    // Clips to the list so rows cut by scrolling are trimmed at its edges.
    ClipScope clip(scene, m_list);
    if (m_rows.empty()) {
        draw_search_hint(scene, ctx);
        return;
    }
    for (const RowSpot& row : m_rows) {
        const double top = m_list.y0 + row.top - m_scroll;
        // Skips rows lying wholly above or below the visible list.
        if (top + row.height < m_list.y0 || top > m_list.y1) {
            continue;
        }
        draw_result_row(scene, ctx, row, Rect {m_list.x0, top, m_list.x1, top + row.height});
    }
    // Drawn inside the clip, on top of the rows.
    draw_list_scrollbar(scene, ctx);
}

void CommandPalette::draw_search_hint(Scene& scene, PaintContext& ctx) const
{
    const auto& colors = ctx.theme.colors;
    // A query made only of spaces and tabs counts as empty and gets the plain prompt.
    const std::string hint = m_query.text().find_first_not_of(" \t") == std::string::npos
        ? std::string("Type to search")
        : fmt::format("No results for \u201c{}\u201d", m_query.text());
    const double line = ctx.text.line_height(body_style);
    // The hint is centred in the first hint_height band, and each error takes a 20-high line below
    // it, as place_results sized them.
    double y = m_list.y0 + (hint_height - line) / 2.0;
    ctx.text.draw_text(scene, ctx.text.elide_to_width(hint, body_style, m_list.width() - 20.0), body_style,
        Point {m_list.x0 + 10.0, y}, colors.text_muted);
    y = m_list.y0 + hint_height;
    for (const std::string& error : m_search_errors) {
        ctx.text.draw_text(scene, ctx.text.elide_to_width(error, caption_style, m_list.width() - 20.0),
            caption_style, Point {m_list.x0 + 10.0, y}, colors.caution);
        y += 20.0;
    }
}

void CommandPalette::draw_result_row(
    Scene& scene, PaintContext& ctx, const RowSpot& row, const Rect& rect) const
{
    const auto& colors = ctx.theme.colors;
    if (row.header) {
        const double line = ctx.text.line_height(group_style);
        // The group label sits 4 above its row's bottom, close to the items it heads.
        ctx.text.draw_text(scene, ctx.text.elide_to_width(row.label, group_style, rect.width() - 20.0),
            group_style, Point {rect.x0 + 10.0, rect.y1 - line - 4.0}, colors.text_muted);
        return;
    }
    const Item& item = m_items[row.item];
    // Selection wins over hover when both name the same row.
    if (m_selected == row.item) {
        scene.fill_rounded_rect(rect.inset(0.0, 1.0), 6.0, colors.selection());
    } else if (m_hovered == row.item) {
        scene.fill_rounded_rect(rect.inset(0.0, 1.0), 6.0, colors.hover_overlay());
    }
    // The right end holds the action's key, or the mark that lists a result's several actions.
    double right = rect.x1 - 10.0;
    // Several actions show the mark; otherwise the result's own shortcut, if any, takes the right
    // end.
    if (item.action_count > 1) {
        const Rect mark = actions_mark_rect(row.item);
        // Takes its horizontal extent from actions_mark_rect and its vertical extent from the row
        // rect passed in.
        const Rect placed {mark.x0, rect.y0 + 8.0, mark.x1, rect.y1 - 8.0};
        scene.fill_rounded_rect(placed, 5.0, colors.hover_overlay());
        const std::string label = fmt::format("{} actions ⇥", item.action_count);
        const double line = ctx.text.line_height(shortcut_style);
        ctx.text.draw_text(scene, ctx.text.elide_to_width(label, shortcut_style, placed.width() - 12.0),
            shortcut_style, Point {placed.x0 + 6.0, placed.y0 + (placed.height() - line) / 2.0},
            colors.text_muted);
        // The title stops 8 short of the mark.
        right = placed.x0 - 8.0;
    } else if (!item.result.shortcut.empty()) {
        const double width = ctx.text.measure(item.result.shortcut, shortcut_style).width;
        const double line = ctx.text.line_height(shortcut_style);
        ctx.text.draw_text(scene, item.result.shortcut, shortcut_style,
            Point {right - width, rect.y0 + (rect.height() - line) / 2.0}, colors.text_muted);
        right -= width + 12.0;
    }
    // Whatever width the right end leaves, and never negative.
    const double text_width = std::max(0.0, right - rect.x0 - 10.0);
    const double title_line = ctx.text.line_height(item_title_style);
    const double subtitle_line = ctx.text.line_height(item_subtitle_style);
    // A missing or empty subtitle gives a single line. The block is centred vertically; for
    // example, lines of 18 and 15 make a block of 35, which starts 7.5 down a 50-high row.
    const bool two_lines = item.result.subtitle && !item.result.subtitle->empty();
    const double block = two_lines ? title_line + 2.0 + subtitle_line : title_line;
    const double y = rect.y0 + (rect.height() - block) / 2.0;
    ctx.text.draw_text(scene, ctx.text.elide_to_width(item.result.title, item_title_style, text_width),
        item_title_style, Point {rect.x0 + 10.0, y}, colors.text_primary);
    if (two_lines) {
        ctx.text.draw_text(scene,
            ctx.text.elide_to_width(*item.result.subtitle, item_subtitle_style, text_width),
            item_subtitle_style, Point {rect.x0 + 10.0, y + title_line + 2.0}, colors.text_muted);
    }
}

void CommandPalette::draw_list_scrollbar(Scene& scene, PaintContext& ctx) const
{
    const double content = list_content_height();
    // The 0.5 slack keeps rounding from producing a scrollbar when the content just fits.
    if (content > m_list.height() + 0.5) {
        const double track = m_list.height();
        // The thumb is proportional, at least 24. Example: track 440 and content 880 give a thumb
        // of 220, which moves over 220 as the scroll goes from 0 to 440.
        const double thumb = std::max(24.0, track * track / content);
        const double at = (track - thumb) * m_scroll / (content - track);
        scene.fill_rounded_rect(
            Rect {m_list.x1 - 4.0, m_list.y0 + at, m_list.x1 - 1.0, m_list.y0 + at + thumb}, 1.5,
            paint::with_alpha(ctx.theme.colors.text_muted, 120));
    }
}

void CommandPalette::draw_chosen_heading(Scene& scene, PaintContext& ctx) const
{
    // The chosen action: its label, and the result it belongs to.
    const auto& colors = ctx.theme.colors;
    const double x0 = m_dialog.x0 + padding;
    const double text_width = m_dialog.width() - 2.0 * padding;
    double y = m_dialog.y0 + padding;
    // The Actions stage shows a fixed title. Other stages show the chosen spec's label, or
    // "Action" when no spec is set.
    const std::string label = m_stage == Stage::Actions ? std::string("Actions")
        : m_spec                                        ? m_spec->label()
                                                        : std::string("Action");
    ctx.text.draw_text(scene, ctx.text.elide_to_width(label, title_style, text_width), title_style,
        Point {x0, y}, colors.text_primary);
    y += ctx.text.line_height(title_style) + 2.0;
    std::string context = chosen_title();
    // The provider label, when present, is joined to the chosen title with a middle dot.
    if (m_chosen && !m_chosen->result.provider_label.empty()) {
        context = fmt::format("{} \u00b7 {}", context, m_chosen->result.provider_label);
    }
    ctx.text.draw_text(scene, ctx.text.elide_to_width(context, caption_style, text_width), caption_style,
        Point {x0, y}, colors.text_muted);
}

void CommandPalette::draw_actions_stage(Scene& scene, PaintContext& ctx) const
{
    const auto& colors = ctx.theme.colors;
    for (std::size_t i = 0; i < m_actions.size(); ++i) {
        const vorn_actions::ActionSpec& spec = m_actions[i];
        const Rect rect = action_row_rect(i);
        if (m_action_selected == i) {
            scene.fill_rounded_rect(rect.inset(0.0, 1.0), 6.0, colors.selection());
        } else if (m_hovered_action == i) {
            scene.fill_rounded_rect(rect.inset(0.0, 1.0), 6.0, colors.hover_overlay());
        }
        const double line = ctx.text.line_height(item_title_style);
        const double y = rect.y0 + (rect.height() - line) / 2.0;
        double right = rect.x1 - 10.0;
        // The key, or why the action cannot run now.
        const auto& reason = spec.unavailability();
        // A reason the action cannot run takes the place of its shortcut. It is drawn in the
        // caution colour, and the label is dimmed.
        const std::string note = reason ? reason->message : spec.shortcut();
        if (!note.empty()) {
            // The note may use up to 55% of the row, and the label gets what remains.
            const double room = rect.width() * 0.55;
            const std::string shown = ctx.text.elide_to_width(note, shortcut_style, room);
            const double width = ctx.text.measure(shown, shortcut_style).width;
            ctx.text.draw_text(scene, shown, shortcut_style,
                Point {right - width, rect.y0 + (rect.height() - ctx.text.line_height(shortcut_style)) / 2.0},
                reason ? colors.caution : colors.text_muted);
            right -= width + 12.0;
        }
        ctx.text.draw_text(scene,
            ctx.text.elide_to_width(spec.label(), item_title_style, std::max(0.0, right - rect.x0 - 10.0)),
            item_title_style, Point {rect.x0 + 10.0, y}, reason ? colors.text_muted : colors.text_primary);
    }
}

void CommandPalette::draw_value_stage(Scene& scene, PaintContext& ctx, Point at, double text_width)
{
    const auto& colors = ctx.theme.colors;
    // Falls back to "Value" when there is no spec or the spec has no parameter.
    const std::string parameter
        = m_spec && m_spec->parameter() ? m_spec->parameter()->label : std::string("Value");
    ctx.text.draw_text(scene, ctx.text.elide_to_width(parameter, caption_style, text_width), caption_style,
        at, colors.text_muted);
    surface::card_filled(scene, ctx.theme, m_value_box, 6.0, colors.input_ground);
    if (m_value.focused()) {
        scene.stroke_rounded_rect(m_value_box, 6.0, colors.focus, 1.5);
    }
    m_value.draw(scene, ctx);
}

void CommandPalette::draw_running_stage(Scene& scene, PaintContext& ctx, Point at, double text_width)
{
    const auto& colors = ctx.theme.colors;
    const double x0 = at.x;
    ctx.text.draw_text(scene, "Running\u2026", body_style, at, colors.text_primary);
    const double bar_top = at.y + m_line + 8.0;
    const Rect track {x0, bar_top, x0 + text_width, bar_top + 4.0};
    scene.fill_rounded_rect(track, 2.0, colors.hover_overlay());
    // A negative start time means the sweep has not begun, so the first draw stamps it. This write
    // is why the method is not const.
    if (m_running_since < 0.0) {
        m_running_since = ctx.now;
    }
    // An indeterminate bar: a segment sweeping across the track.
    const double phase = std::fmod((ctx.now - m_running_since) * 0.8, 1.0);
    const double segment = text_width * 0.3;
    // The start runs from one segment left of the track to its right end, so the segment slides in
    // and out. The clamp below trims it to the track.
    const double start = x0 - segment + phase * (text_width + segment);
    const Rect moving
        = Rect {std::max(x0, start), bar_top, std::min(track.x1, start + segment), bar_top + 4.0};
    // At the very ends of a sweep the trimmed segment can be empty, and nothing is drawn.
    if (!moving.is_empty()) {
        scene.fill_rounded_rect(moving, 2.0, colors.accent);
    }
    if (!m_cancel_answer.empty()) {
        ctx.text.draw_text_within(scene, m_cancel_answer, caption_style, Point {x0, track.y1 + 8.0},
            text_width, colors.text_muted, TextWrap::Wrap);
    }
}

void CommandPalette::draw_message_stage(Scene& scene, PaintContext& ctx, Point at, double text_width) const
{
    const auto& colors = ctx.theme.colors;
    ctx.text.draw_text_within(scene, m_message, body_style, at, text_width,
        m_message_is_error ? colors.danger : colors.text_primary, TextWrap::Wrap);
    if (!m_message_code.empty()) {
        ctx.text.draw_text(scene, ctx.text.elide_to_width(m_message_code, caption_style, text_width),
            caption_style, Point {at.x, at.y + m_message_height + 4.0}, colors.text_muted);
    }
}

void CommandPalette::draw_buttons(Scene& scene, PaintContext& ctx) const
{
    const auto spots = buttons();
    // Bounded by both counts, so a button list that differs from the last layout never indexes
    // past the rectangles.
    for (std::size_t i = 0; i < spots.size() && i < m_button_rects.size(); ++i) {
        const Rect& rect = m_button_rects[i];
        Button::paint(scene, ctx.text, ctx.theme, rect, spots[i].label,
            spots[i].emphasised ? ButtonVariant::Emphasised : ButtonVariant::Normal,
            m_hovered_button == spots[i].id ? Hover::Yes : Hover::No);
        // The focus ring shows only in stages other than Value, Running and Actions.
        if (m_focused_button == i && m_stage != Stage::Value && m_stage != Stage::Running
            && m_stage != Stage::Actions) {
            scene.stroke_rounded_rect(rect.inset(-2.0, -2.0), 8.0, ctx.theme.colors.focus, 1.5);
        }
    }
}

} // namespace vorn_ui
