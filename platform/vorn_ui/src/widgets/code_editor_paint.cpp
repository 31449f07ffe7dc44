// CodeEditor: drawing the visible lines, their colouring, the selection, the composition and the caret.

#include <algorithm>
#include <cmath>

#include "vorn_ui/languages/sql.h"
#include "vorn_ui/scene.h"
#include "vorn_ui/surface.h"
#include "vorn_ui/widgets/code_editor.h"

namespace vorn_ui {

namespace {

Color token_color(languages::TokenKind kind, const tokens::colors::Colors& colors)
{
    // Colours by token kind; Plain, and any kind without a case, gets the primary text colour.
    switch (kind) {
    case languages::TokenKind::Keyword:
        return colors.accent;
    case languages::TokenKind::String:
        return colors.positive;
    case languages::TokenKind::QuotedIdentifier:
        return colors.caution;
    case languages::TokenKind::Number:
        return colors.number_text();
    case languages::TokenKind::Comment:
        return colors.text_muted;
    case languages::TokenKind::Plain:
        break;
    }
    return colors.text_primary;
}

// Width shown for the line feed of a selected line, so that selected empty lines are visible.
constexpr double line_feed_width = 6.0;

} // namespace

// m_line_states[i] holds the highlighter state at the start of line i, and m_states_valid counts
// how many leading entries are current. Each missing entry comes from running line i − 1 from its
// own start state. With 1 valid and up_to_line 3, entries 1, 2 and 3 are computed in that order.
// The tokens are scratch and are cleared each time.
void CodeEditor::update_line_states(std::size_t up_to_line)
{
    const auto& buffer = m_core.buffer();
    up_to_line = std::min(up_to_line, buffer.line_count() - 1);
    m_line_states.resize(buffer.line_count());
    if (m_states_valid == 0) {
        m_line_states[0] = languages::LineState::Normal;
        m_states_valid = 1;
    }
    while (m_states_valid <= up_to_line) {
        m_tokens.clear();
        m_line_states[m_states_valid] = languages::highlight_sql_line(
            buffer.line_text(m_states_valid - 1), m_line_states[m_states_valid - 1], m_tokens);
        ++m_states_valid;
    }
}

void CodeEditor::draw(Scene& scene, PaintContext& ctx)
{
    const auto& colors = ctx.theme.colors;
    surface::card_filled(scene, ctx.theme, m_rect, ctx.theme.metrics.corner_radius, colors.input_ground);
    if (m_focused) {
        // A 1.5 px stroke inset by half its width keeps the focus ring inside the rectangle.
        scene.stroke_rounded_rect(
            m_rect.inset(0.75, 0.75), ctx.theme.metrics.corner_radius, colors.focus, 1.5);
    }
    draw_embedded(scene, ctx);
}

void CodeEditor::draw_line(Scene& scene, PaintContext& ctx, std::size_t line, double y, double x0)
{
    const auto& buffer = m_core.buffer();
    const auto& colors = ctx.theme.colors;
    const std::string_view text = buffer.line_text(line);
    const std::size_t start = buffer.line_start(line);
    const auto layout = ctx.text.layout(text, style());

    // Selection behind the text.
    if (m_core.has_selection()) {
        const std::size_t sel_start = m_core.selection_start();
        const std::size_t sel_end = m_core.selection_end();
        const std::size_t end = start + text.size();
        // The selection touches this line when it starts at or before the line's end and ends
        // after its start. E.g. a line at 10 with 5 bytes (end 15) and a selection of 12..20 gives
        // columns 2 to 5, widened by line_feed_width because the selection runs past the end.
        if (sel_start <= end && sel_end > start) {
            const std::size_t from = std::max(sel_start, start) - start;
            const std::size_t to = std::min(sel_end, end) - start;
            double left = layout->caret_rect(from).x0;
            double right = layout->caret_rect(to).x0;
            if (sel_end > end) {
                right += line_feed_width;
            }
            scene.fill_rect(Rect {x0 + left, y, x0 + right, y + m_line_height}, colors.selection());
        }
    }

    // Without SQL the whole line is drawn in one colour.
    if (m_language != EditorLanguage::Sql) {
        ctx.text.draw_layout(scene, *layout, Point {x0, y}, colors.text_primary);
        return;
    }
    m_tokens.clear();
    // The line is highlighted again from its stored start state to get its tokens. Each non-blank
    // token is drawn at the x its start has in the full line's layout.
    languages::highlight_sql_line(text, m_line_states[line], m_tokens);
    for (const languages::Token& token : m_tokens) {
        const std::string_view piece = text.substr(token.start, token.end - token.start);
        if (piece.find_first_not_of(" \t") == std::string_view::npos) {
            continue;
        }
        const double x = layout->caret_rect(token.start).x0;
        ctx.text.draw_text(scene, piece, style(), Point {x0 + x, y}, token_color(token.kind, colors));
    }
}

void CodeEditor::draw_embedded(Scene& scene, PaintContext& ctx)
{
    refresh_line_height(ctx.text);
    measure_caret(ctx.text);
    // Lines after the first changed one lose their start states. That line's own start state
    // depends only on the lines above it, so it stays.
    const std::size_t changed = m_core.take_changed_from_line();
    m_states_valid = std::min(m_states_valid, changed + 1);
    clamp_scroll();

    const Rect area = text_area();
    if (area.is_empty()) {
        return;
    }
    ClipScope clip(scene, m_rect.inset(2.0, 2.0));
    const auto& buffer = m_core.buffer();
    const auto first = static_cast<std::size_t>(std::floor(m_scroll_y / m_line_height));
    const auto last_visible
        = static_cast<std::size_t>(std::floor((m_scroll_y + area.height()) / m_line_height));
    const std::size_t last = std::min(last_visible, buffer.line_count() - 1);
    if (m_language == EditorLanguage::Sql) {
        update_line_states(last);
    }
    const double x0 = area.x0 - m_scroll_x;
    for (std::size_t line = first; line <= last && line < buffer.line_count(); ++line) {
        const double y = area.y0 + static_cast<double>(line) * m_line_height - m_scroll_y;
        draw_line(scene, ctx, line, y, x0);
    }

    if (!m_focused) {
        return;
    }
    const auto caret_rect = ime_cursor_rect();
    if (!caret_rect) {
        return;
    }
    const auto& colors = ctx.theme.colors;
    double caret_x = caret_rect->x0;
    if (!m_core.preedit().empty()) {
        // The composition sits at the caret on the editor's ground, underlined.
        const auto preedit = ctx.text.layout(m_core.preedit(), style());
        const Rect box {
            caret_rect->x0, caret_rect->y0, caret_rect->x0 + preedit->metrics().width, caret_rect->y1};
        scene.fill_rect(box, colors.input_ground);
        ctx.text.draw_layout(scene, *preedit, box.origin(), colors.text_primary);
        scene.line(Point {box.x0, box.y1 - 1.0}, Point {box.x1, box.y1 - 1.0}, colors.text_primary, 1.0);
        // The composition cursor counts code points, so it is turned into a byte offset in the
        // composition text before its layout is asked for x. The caret is then drawn there instead
        // of at the insertion point.
        const std::size_t cursor_byte = editing::advance_code_points(
            m_core.preedit(), 0, static_cast<std::size_t>(m_core.preedit_cursor()));
        caret_x = box.x0 + preedit->caret_rect(cursor_byte).x0;
    }
    // The caret is a 1.5 px wide bar one line high.
    scene.fill_rect(Rect {caret_x, caret_rect->y0, caret_x + 1.5, caret_rect->y1}, colors.text_primary);
}

std::optional<Rect> CodeEditor::ime_cursor_rect() const
{
    if (!m_focused) {
        return std::nullopt;
    }
    // The caret's x within its line is measured whenever a text renderer is at hand (drawing, keys).
    const std::size_t line = m_core.buffer().line_of(m_core.caret());
    const Rect area = text_area();
    const double x = area.x0 - m_scroll_x + m_caret_x;
    const double y = area.y0 + static_cast<double>(line) * m_line_height - m_scroll_y;
    // Returns a zero-width rectangle, one line high, at the caret in widget coordinates; the caret
    // bar is drawn from this same rectangle.
    return Rect {x, y, x, y + m_line_height};
}

} // namespace vorn_ui
