/*
 * Implements a single-line text field on top of an editing core that owns the text, caret,
 * selection and preedit. When masked, the field shows one bullet per code point, and
 * display_offset and text_offset convert between byte offsets in the real text and in the bullet
 * string. Pointer, key, text and IME events feed the core. keep_caret_visible then recomputes the
 * caret x and the horizontal scroll, which drawing, hit testing and the IME rect all read. The
 * rvalue builder methods set up a field in a chain; text_review returns nothing while the field is
 * masked.
 */
#include "vorn_ui/widgets/text_input.h"

#include <algorithm>
#include <cmath>

#include "vorn_ui/scene.h"

namespace vorn_ui {

namespace {

constexpr std::string_view bullet = "\u2022";
constexpr double caret_margin = 12.0;

} // namespace

TextInput::TextInput()
    : m_core(editing::LineMode::Single)
{ }

TextInput TextInput::local()
{
    return TextInput();
}

// Rvalue-qualified, so it is used in a chain such as
// TextInput::local().with_id(...).with_masked(true).
TextInput TextInput::with_id(std::string id) &&
{
    m_id = std::move(id);
    return std::move(*this);
}

TextInput TextInput::with_initial_value(std::string_view value) &&
{
    m_core.reset_text(value);
    return std::move(*this);
}

TextInput TextInput::with_masked(bool masked) &&
{
    m_core.set_masked(masked);
    return std::move(*this);
}

TextInput TextInput::with_label(std::string label) &&
{
    m_label = std::move(label);
    return std::move(*this);
}

TextInput TextInput::with_font_size(double size) &&
{
    if (std::isfinite(size) && size > 0.0) {
        m_font_size = size;
        m_line_height = std::ceil(size * 1.3);
    }
    return std::move(*this);
}

void TextInput::set_text(std::string_view text)
{
    // set_text puts the caret at the end of the new text; reset_text clears the scroll and drag
    // state instead.
    m_core.set_text(text);
    m_core.set_caret(m_core.text().size());
}

void TextInput::reset_text(std::string_view text)
{
    m_core.reset_text(text);
    m_scroll_x = 0.0;
    m_dragging = false;
}

// Also resets the cached caret x and the scroll, so no layout value derived from the erased text
// remains.
void TextInput::wipe()
{
    m_core.wipe();
    m_scroll_x = 0.0;
    m_caret_x = 0.0;
    m_dragging = false;
}

void TextInput::set_focused(bool focused)
{
    m_focused = focused;
    // Losing focus ends any drag and drops an uncommitted composition.
    if (!focused) {
        m_dragging = false;
        m_core.set_preedit({}, 0);
    }
}

TextStyle TextInput::style() const
{
    return TextStyle {m_font_size, FontWeight::Regular, FontFamily::Ui};
}

std::string TextInput::display_text() const
{
    if (!masked()) {
        return m_core.text();
    }
    std::string shown;
    const std::size_t count = m_core.buffer().code_points();
    // U+2022 takes 3 bytes in UTF-8, so a 4-code-point password is shown as 12 bytes.
    shown.reserve(count * bullet.size());
    for (std::size_t i = 0; i < count; ++i) {
        shown += bullet;
    }
    return shown;
}

std::size_t TextInput::display_offset(std::size_t text_offset) const
{
    if (!masked()) {
        return text_offset;
    }
    // Example: when masked, a caret at byte 3 of "é1" (after both code points) maps to code point
    // 2 and so to shown byte 6.
    return m_core.buffer().code_point_of(text_offset) * bullet.size();
}

std::size_t TextInput::text_offset(std::size_t shown_offset) const
{
    if (!masked()) {
        return shown_offset;
    }
    // The division rounds a byte inside a bullet down to that bullet's start.
    return m_core.buffer().offset_of_code_point(shown_offset / bullet.size());
}

double TextInput::content_height() const
{
    return m_line_height + 2.0 * vertical_padding;
}

void TextInput::apply_layout_external(const Rect& rect)
{
    m_rect = rect;
    set_bounds(rect);
}

Size TextInput::measure(const SizeProposal& proposal, LayoutContext& ctx)
{
    m_line_height = ctx.text.line_height(style());
    // Falls back to a width of 0 and to one padded line of height when the proposal leaves them
    // open.
    return Size {proposal.width.value_or(0.0), proposal.height.value_or(content_height())};
}

void TextInput::apply_layout(const LayoutTree& tree, NodeId node, LayoutContext& ctx)
{
    m_line_height = ctx.text.line_height(style());
    apply_layout_external(tree.rect(node));
}

double TextInput::text_top() const
{
    // Centres one line vertically, pinned to the top when the rect is shorter than a line.
    return m_rect.y0 + std::max(0.0, (m_rect.height() - m_line_height) / 2.0);
}

std::size_t TextInput::offset_at(Point point, TextRenderer& text) const
{
    const auto layout = text.layout(display_text(), style());
    // Hit tests in layout space: it removes the rect origin, adds the scroll, and uses mid-line y
    // because there is one line. The shown offset is then mapped back to the real text.
    const std::size_t shown = layout->hit_test(Point {point.x - m_rect.x0 + m_scroll_x, m_line_height / 2.0});
    return text_offset(shown);
}

void TextInput::keep_caret_visible(TextRenderer& text)
{
    m_line_height = text.line_height(style());
    const auto layout = text.layout(display_text(), style());
    m_caret_x = layout->caret_rect(display_offset(m_core.caret())).x0;
    // A width of at least 1 keeps the checks meaningful on a collapsed rect.
    const double width = std::max(m_rect.width(), 1.0);
    // Scrolls only when the caret leaves the view, then leaves caret_margin of room; 1.5 is the
    // caret's drawn width. Example: with width 100, scroll 0 and the caret at 120, the scroll
    // becomes 120 - 100 + 12 = 32.
    if (m_caret_x < m_scroll_x) {
        m_scroll_x = std::max(0.0, m_caret_x - caret_margin);
    } else if (m_caret_x > m_scroll_x + width - 1.5) {
        m_scroll_x = m_caret_x - width + caret_margin;
    }
    // No empty room right of the text when it fits.
    m_scroll_x = std::clamp(m_scroll_x, 0.0, std::max(0.0, layout->metrics().width + 1.5 - width));
}

EventResult TextInput::handle_event(const Event& event, EventContext& ctx)
{
    // A press outside the field drops focus and passes the event on.
    if (const auto* press = std::get_if<PointerPressEvent>(&event)) {
        if (!m_rect.contains(press->position)) {
            set_focused(false);
            return EventResult::Ignored;
        }
        if (press->button != PointerButton::Primary) {
            return EventResult::Ignored;
        }
        m_focused = true;
        const std::size_t offset = offset_at(press->position, ctx.text);
        // A triple click selects everything. A double click in a masked field also selects
        // everything, so the selection does not follow word edges in the hidden text.
        if (press->click_count >= 3 || (press->click_count == 2 && masked())) {
            m_core.select_all();
        } else if (press->click_count == 2) {
            m_core.select_word_at(offset);
        } else {
            // Shift extends the selection from the existing anchor. A plain press also starts a
            // drag that later moves extend.
            m_core.set_caret(offset, press->modifiers.shift);
            m_dragging = true;
        }
        keep_caret_visible(ctx.text);
        ctx.redraw_requested = true;
        return EventResult::Handled;
    }
    if (const auto* move = std::get_if<PointerMoveEvent>(&event)) {
        if (!m_dragging) {
            return EventResult::Ignored;
        }
        // Moves during a drag always extend the selection from the press point.
        m_core.set_caret(offset_at(move->position, ctx.text), true);
        keep_caret_visible(ctx.text);
        ctx.redraw_requested = true;
        return EventResult::Handled;
    }
    if (const auto* release = std::get_if<PointerReleaseEvent>(&event)) {
        if (!m_dragging || release->button != PointerButton::Primary) {
            return EventResult::Ignored;
        }
        m_dragging = false;
        return EventResult::Handled;
    }
    // Every remaining event needs focus. Events for which event_position gives a value, and
    // pointer leaves, are passed on.
    if (!m_focused || event_position(event) || std::holds_alternative<PointerLeaveEvent>(event)) {
        return EventResult::Ignored;
    }
    if (const auto* key = std::get_if<KeyEvent>(&event)) {
        // Keys the core does not use are reported as ignored, so other handlers can take them.
        if (m_core.handle_key(*key, ctx.clipboard) == editing::KeyOutcome::Ignored) {
            return EventResult::Ignored;
        }
    } else if (const auto* typed = std::get_if<TextInputEvent>(&event)) {
        m_core.insert_text(typed->text);
    } else if (const auto* ime = std::get_if<ImeCompositionEvent>(&event)) {
        m_core.set_preedit(ime->text, ime->cursor);
    }
    // Text and IME events are always reported as handled, even when they change nothing.
    keep_caret_visible(ctx.text);
    ctx.redraw_requested = true;
    return EventResult::Handled;
}

void TextInput::draw(Scene& scene, PaintContext& ctx)
{
    if (m_rect.is_empty()) {
        return;
    }
    const auto& colors = ctx.theme.colors;
    // Recomputed here as well, because the text or the rect width may have changed since the last
    // event.
    keep_caret_visible(ctx.text);
    // An inset of -2 widens the clip sideways, so a caret at either edge is not cut off.
    ClipScope clip(scene, m_rect.inset(-2.0, 0.0));
    const std::string shown = display_text();
    const auto layout = ctx.text.layout(shown, style());
    const double top = text_top();
    const double x0 = m_rect.x0 - m_scroll_x;
    if (m_core.has_selection()) {
        // The selection edges are mapped to shown offsets, because the layout is of the shown
        // text.
        const double left = layout->caret_rect(display_offset(m_core.selection_start())).x0;
        const double right = layout->caret_rect(display_offset(m_core.selection_end())).x0;
        scene.fill_rect(Rect {x0 + left, top, x0 + right, top + m_line_height}, colors.selection());
    }
    ctx.text.draw_layout(scene, *layout, Point {x0, top}, colors.text_primary);
    if (!m_focused) {
        return;
    }
    double caret_x = x0 + m_caret_x;
    // A composition is drawn at the caret over an input-coloured box with an underline. The caret
    // then moves inside it to the IME cursor, which is given in code points.
    if (!m_core.preedit().empty()) {
        const auto preedit = ctx.text.layout(m_core.preedit(), style());
        const Rect box {caret_x, top, caret_x + preedit->metrics().width, top + m_line_height};
        scene.fill_rect(box, colors.input_ground);
        ctx.text.draw_layout(scene, *preedit, box.origin(), colors.text_primary);
        scene.line(Point {box.x0, box.y1 - 1.0}, Point {box.x1, box.y1 - 1.0}, colors.text_primary, 1.0);
        const std::size_t cursor_byte = editing::advance_code_points(
            m_core.preedit(), 0, static_cast<std::size_t>(m_core.preedit_cursor()));
        caret_x = box.x0 + preedit->caret_rect(cursor_byte).x0;
    }
    scene.fill_rect(Rect {caret_x, top, caret_x + 1.5, top + m_line_height}, colors.text_primary);
}

std::optional<CursorShape> TextInput::cursor_shape(Point position) const
{
    // Keeps the text cursor during a drag, even when the pointer is outside the field.
    if (m_rect.contains(position) || m_dragging) {
        return CursorShape::Text;
    }
    return std::nullopt;
}

std::optional<Rect> TextInput::ime_cursor_rect() const
{
    if (!m_focused) {
        return std::nullopt;
    }
    // A zero-width rect at the caret in window coordinates, for placing the IME candidate window.
    const double x = m_rect.x0 - m_scroll_x + m_caret_x;
    const double top = text_top();
    return Rect {x, top, x, top + m_line_height};
}

std::optional<TextInputKind> TextInput::text_input_kind() const
{
    if (!m_focused) {
        return std::nullopt;
    }
    return masked() ? TextInputKind::Password : TextInputKind::Text;
}

std::optional<a11y::AccessNode> TextInput::accessibility() const
{
    auto node = a11y::AccessNode::make(a11y::Role::TextInput, m_id, m_label);
    // A masked input reports what it shows, never its text.
    node.value = display_text();
    if (masked()) {
        node.description = "Password field";
    }
    node.masked = masked();
    node.text = m_core.access_text();
    node.bounds = m_rect;
    node.focused = m_focused;
    node.focusable = true;
    node.actions = {a11y::ActionKind::Focus, a11y::ActionKind::SetValue};
    return node;
}

bool TextInput::perform_action(a11y::ActionKind kind, const std::optional<std::string>& text)
{
    // Setting a value goes through set_text, so the caret lands at the end of the new value.
    return editing::perform_text_action(
        kind, text, m_focused, [this](const std::string& value) { set_text(value); });
}

bool TextInput::perform_semantic_action(const a11y::SemanticAction& action)
{
    return perform_own_semantic_action(action, m_id);
}

std::optional<WidgetState> TextInput::get_state() const
{
    const auto& buffer = m_core.buffer();
    // Positions are stored as code-point indices. set_state maps them back through the buffer, and
    // values past the end become the text end.
    return WidgetState {
        {"caret", buffer.code_point_of(m_core.caret())}, {"anchor", buffer.code_point_of(m_core.anchor())}};
}

void TextInput::set_state(const WidgetState& state)
{
    if (!state.is_object()) {
        return;
    }
    const auto caret = state.find("caret");
    const auto anchor = state.find("anchor");
    // Both fields must be unsigned numbers, or the state is ignored as a whole.
    if (caret != state.end() && caret->is_number_unsigned() && anchor != state.end()
        && anchor->is_number_unsigned()) {
        const auto& buffer = m_core.buffer();
        m_core.select(buffer.offset_of_code_point(anchor->get<std::size_t>()),
            buffer.offset_of_code_point(caret->get<std::size_t>()));
    }
}

std::optional<std::string> TextInput::text_review() const
{
    // A masked field offers no text for review.
    if (masked()) {
        return std::nullopt;
    }
    return m_core.text();
}

} // namespace vorn_ui
