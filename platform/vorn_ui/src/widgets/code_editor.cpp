// CodeEditor: construction, document binding, layout and input.

#include "vorn_ui/widgets/code_editor.h"

#include <algorithm>
#include <cmath>

#include "vorn_ui/scene.h"

namespace vorn_ui {

namespace {

// Pixels scrolled per wheel notch are this many lines.
constexpr double wheel_lines = 3.0;
// Room kept right of the caret when scrolling sideways.
constexpr double caret_margin_x = 24.0;

} // namespace

CodeEditor::CodeEditor()
    : m_core(editing::LineMode::Multi)
    , m_binding(std::make_unique<Binding>())
{
    // The splice listener captures the heap Binding, not `this`. The builder methods move the
    // editor, and a move of the owning unique_ptr keeps the Binding's address, so every splice of
    // the core still reaches the same document link.
    Binding* binding = m_binding.get();
    m_core.set_splice_listener([binding](const editing::Splice& splice) { binding->on_splice(splice); });
}

CodeEditor CodeEditor::local()
{
    return CodeEditor();
}

CodeEditor CodeEditor::with_id(std::string id) &&
{
    m_id = std::move(id);
    return std::move(*this);
}

CodeEditor CodeEditor::with_language(EditorLanguage language) &&
{
    m_language = language;
    // Highlight states depend on the language, so all of them are marked stale.
    m_states_valid = 0;
    return std::move(*this);
}

CodeEditor CodeEditor::with_font_size(double size) &&
{
    // Non-finite or non-positive sizes are ignored. The line height is a first guess of 1.3 times
    // the size, rounded up (13 gives 17), until refresh_line_height reads the renderer's value.
    if (std::isfinite(size) && size > 0.0) {
        m_font_size = size;
        m_line_height = std::ceil(size * 1.3);
    }
    return std::move(*this);
}

CodeEditor CodeEditor::with_label(std::string label) &&
{
    m_label = std::move(label);
    return std::move(*this);
}

// ---- the document binding ----

void CodeEditor::Binding::on_splice(const editing::Splice& splice)
{
    // Dirty is set for every splice, bound or not; take_dirty reports it and clears it.
    dirty = true;
    if (doc == nullptr || !obj) {
        return;
    }
    auto written = doc->splice_text(*obj, splice.position, splice.removed, splice.inserted);
    // A failed splice is remembered, and finish_local_edit then writes the whole text instead.
    if (!written) {
        error = written.error();
        needs_full_write = true;
    }
}

void CodeEditor::bind_text(doc::Document& doc, const doc::ObjId& text)
{
    // Binding the same text again is a no-op, so caret, scroll and highlighting survive repeated
    // calls.
    if (m_binding->doc == &doc && m_binding->obj == text) {
        return;
    }
    m_binding->doc = &doc;
    m_binding->obj = text;
    m_binding->synced_heads = doc.heads();
    m_binding->error.reset();
    // A new binding replaces the editor's text with the document's, puts the caret at the start,
    // marks highlight states stale and scrolls to the origin.
    m_core.reset_text(doc.text(text));
    m_core.set_caret(0);
    m_states_valid = 0;
    m_scroll_x = m_scroll_y = 0.0;
}

// Works in the opposite direction from bind_text: the editor's current text is written into the
// document as a diff, leaving caret and scroll untouched. The heads are recorded after the write,
// so the write itself does not look like a remote change to resync_if_stale.
void CodeEditor::adopt_text(doc::Document& doc, const doc::ObjId& text)
{
    m_binding->doc = &doc;
    m_binding->obj = text;
    m_binding->error.reset();
    if (auto written = doc::splice_text_diffed(doc, text, m_core.text()); !written) {
        m_binding->error = written.error();
    }
    m_binding->synced_heads = doc.heads();
}

void CodeEditor::unbind()
{
    // Only the link is dropped; the text, the dirty flag and any error stay.
    m_binding->doc = nullptr;
    m_binding->obj.reset();
}

void CodeEditor::pull()
{
    if (m_binding->doc == nullptr || !m_binding->obj) {
        return;
    }
    // Remote text goes through apply_remote, then the heads are recorded so resync_if_stale sees
    // the editor as current. Scroll is clamped because the line count may have shrunk.
    m_core.apply_remote(m_binding->doc->text(*m_binding->obj));
    m_binding->synced_heads = m_binding->doc->heads();
    clamp_scroll();
}

void CodeEditor::resync_if_stale()
{
    // A local edit must land on the text the document holds now. Merged changes move the heads, and
    // any other change of the text its length, so only then is the whole text read again.
    const Binding& b = *m_binding;
    if (b.doc == nullptr || !b.obj) {
        return;
    }
    if (b.doc->length(*b.obj) != m_core.buffer().code_points() || b.doc->heads() != b.synced_heads) {
        pull();
    }
}

void CodeEditor::finish_local_edit()
{
    Binding& b = *m_binding;
    if (b.needs_full_write && b.doc != nullptr && b.obj) {
        // The splice did not fit the document's text: write the whole text instead, losing nothing.
        b.needs_full_write = false;
        auto written = doc::splice_text_diffed(*b.doc, *b.obj, m_core.text());
        if (!written) {
            b.error = written.error();
        }
    }
}

bool CodeEditor::take_dirty()
{
    return std::exchange(m_binding->dirty, false);
}

void CodeEditor::set_text(std::string_view text)
{
    // Order matters: resync first so the splice lands on the document's current text, then make
    // the edit, then do any whole-text write a failed splice asked for.
    resync_if_stale();
    m_core.set_text(text);
    finish_local_edit();
}

void CodeEditor::set_focused(bool focused)
{
    m_focused = focused;
    // Losing focus ends a drag and drops any unfinished IME composition.
    if (!focused) {
        m_dragging = false;
        m_core.set_preedit({}, 0);
    }
}

// ---- layout ----

TextStyle CodeEditor::style() const
{
    return TextStyle {m_font_size, FontWeight::Regular, FontFamily::Mono};
}

Rect CodeEditor::text_area() const
{
    return m_rect.inset(padding, padding);
}

void CodeEditor::refresh_line_height(TextRenderer& text)
{
    m_line_height = text.line_height(style());
    // A page keeps one line of the previous view in sight.
    const double visible = std::floor(text_area().height() / m_line_height);
    // A 200 px area with 17 px lines shows 11 whole lines, so a page moves 10; a page is never
    // less than 1 line.
    m_core.set_page_lines(static_cast<std::size_t>(std::max(1.0, visible - 1.0)));
}

double CodeEditor::content_height() const
{
    // Height of all lines plus padding above and below; it serves as the default height and sets
    // the vertical scroll limit.
    return static_cast<double>(m_core.buffer().line_count()) * m_line_height + 2.0 * padding;
}

Size CodeEditor::measure(const SizeProposal& proposal, LayoutContext& ctx)
{
    refresh_line_height(ctx.text);
    // Width comes only from the proposal; an open height asks for room for the whole text.
    return Size {proposal.width.value_or(0.0), proposal.height.value_or(content_height())};
}

void CodeEditor::set_rect(const Rect& rect)
{
    m_rect = rect;
    set_bounds(rect);
    clamp_scroll();
}

void CodeEditor::apply_layout(const LayoutTree& tree, NodeId node, LayoutContext& ctx)
{
    set_rect(tree.rect(node));
    refresh_line_height(ctx.text);
}

void CodeEditor::clamp_scroll()
{
    // Vertical scroll stays within 0 to content height minus view height, e.g. 356 px of content
    // in a 200 px view scrolls at most 156. Horizontal scroll is only kept from going below 0.
    const double max_y = std::max(0.0, content_height() - m_rect.height());
    m_scroll_y = std::clamp(m_scroll_y, 0.0, max_y);
    m_scroll_x = std::max(0.0, m_scroll_x);
}

std::size_t CodeEditor::offset_at(Point point, TextRenderer& text) const
{
    const Rect area = text_area();
    // Row comes from the point's y in content coordinates: with the area top at 10, scroll 34 and
    // 17 px lines, y = 30 gives floor(54 / 17) = row 3. Above the first line gives offset 0, below
    // the last gives the buffer end.
    const double row = std::floor((point.y - area.y0 + m_scroll_y) / m_line_height);
    const auto& buffer = m_core.buffer();
    if (row < 0.0) {
        return 0;
    }
    if (row >= static_cast<double>(buffer.line_count())) {
        return buffer.size();
    }
    const auto line = static_cast<std::size_t>(row);
    const auto layout = text.layout(buffer.line_text(line), style());
    // The hit test is made at the middle of the line's height in that line's own layout; the
    // column is clamped to the line's length and added to the line's start.
    const std::size_t column = layout->hit_test(Point {point.x - area.x0 + m_scroll_x, m_line_height / 2.0});
    return buffer.line_start(line) + std::min(column, buffer.line_text(line).size());
}

void CodeEditor::keep_caret_visible(TextRenderer& text)
{
    const auto& buffer = m_core.buffer();
    const std::size_t line = buffer.line_of(m_core.caret());
    const double top = static_cast<double>(line) * m_line_height;
    const double view = std::max(text_area().height(), m_line_height);
    // Vertical scrolling moves the least amount that shows the caret's whole line, treating the
    // view as at least one line high.
    if (top < m_scroll_y) {
        m_scroll_y = top;
    } else if (top + m_line_height > m_scroll_y + view) {
        m_scroll_y = top + m_line_height - view;
    }
    measure_caret(text);
    const double x = m_caret_x;
    const double width = std::max(text_area().width(), 1.0);
    // A caret left of the view is brought in with 24 px of room left of it, never below 0. A caret
    // within 2 px of the right edge or past it is placed 24 px inside that edge. E.g. a 300 px
    // view at scroll 0 with the caret at 310 scrolls to 34.
    if (x < m_scroll_x) {
        m_scroll_x = std::max(0.0, x - caret_margin_x);
    } else if (x > m_scroll_x + width - 2.0) {
        m_scroll_x = x - width + caret_margin_x;
    }
    clamp_scroll();
}

void CodeEditor::measure_caret(TextRenderer& text)
{
    const auto& buffer = m_core.buffer();
    const std::size_t line = buffer.line_of(m_core.caret());
    const auto layout = text.layout(buffer.line_text(line), style());
    // Caret x is measured relative to the line start in the line's layout; caret and line start
    // are both buffer offsets.
    m_caret_x = layout->caret_rect(m_core.caret() - buffer.line_start(line)).x0;
}

// ---- input ----

EventResult CodeEditor::handle_pointer(const Event& event, EventContext& ctx)
{
    if (const auto* press = std::get_if<PointerPressEvent>(&event)) {
        // A press outside takes focus away and is left for other widgets.
        if (!m_rect.contains(press->position)) {
            set_focused(false);
            return EventResult::Ignored;
        }
        if (press->button != PointerButton::Primary) {
            return EventResult::Ignored;
        }
        m_focused = true;
        const std::size_t offset = offset_at(press->position, ctx.text);
        // Three or more clicks select the line and two select the word. Only a single click starts
        // a drag, and Shift then extends the selection from the anchor.
        if (press->click_count >= 3) {
            m_core.select_line_at(offset);
        } else if (press->click_count == 2) {
            m_core.select_word_at(offset);
        } else {
            m_core.set_caret(offset, press->modifiers.shift);
            m_dragging = true;
        }
        ctx.redraw_requested = true;
        return EventResult::Handled;
    }
    if (const auto* move = std::get_if<PointerMoveEvent>(&event)) {
        if (!m_dragging) {
            return EventResult::Ignored;
        }
        // While dragging, the caret follows the pointer with the anchor kept, and the view scrolls
        // to keep it visible.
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
    if (const auto* wheel = std::get_if<WheelEvent>(&event)) {
        if (!m_rect.contains(wheel->position)) {
            return EventResult::Ignored;
        }
        // Line-based wheel steps scroll three lines each, while pixel steps are used as they are.
        // Shift with no horizontal part turns vertical wheel motion into horizontal scrolling. A
        // positive dy scrolls towards the top.
        const double unit = wheel->unit == WheelUnit::Lines ? wheel_lines * m_line_height : 1.0;
        double dx = wheel->dx;
        double dy = wheel->dy;
        if (wheel->modifiers.shift && dx == 0.0) {
            std::swap(dx, dy);
        }
        m_scroll_y -= dy * unit;
        m_scroll_x += dx * unit;
        clamp_scroll();
        ctx.redraw_requested = true;
        return EventResult::Handled;
    }
    return EventResult::Ignored;
}

EventResult CodeEditor::handle_event(const Event& event, EventContext& ctx)
{
    // Leave events are dropped before the position test below.
    if (std::holds_alternative<PointerLeaveEvent>(event)) {
        return EventResult::Ignored;
    }
    // Every positioned event goes to the pointer handler, focused or not; all other events need
    // focus.
    if (event_position(event)) {
        return handle_pointer(event, ctx);
    }
    if (!m_focused) {
        return EventResult::Ignored;
    }
    // The text is brought up to date before any key, typed text or composition can edit it.
    resync_if_stale();
    if (const auto* key = std::get_if<KeyEvent>(&event)) {
        const editing::KeyOutcome outcome = m_core.handle_key(*key, ctx.clipboard);
        // An ignored key returns before the whole-text write and scrolling. Any other focused
        // event, including kinds not listed here, ends as handled, with the caret kept in view and
        // a redraw requested.
        if (outcome == editing::KeyOutcome::Ignored) {
            return EventResult::Ignored;
        }
    } else if (const auto* typed = std::get_if<TextInputEvent>(&event)) {
        m_core.insert_text(typed->text);
    } else if (const auto* ime = std::get_if<ImeCompositionEvent>(&event)) {
        m_core.set_preedit(ime->text, ime->cursor);
    }
    finish_local_edit();
    keep_caret_visible(ctx.text);
    ctx.redraw_requested = true;
    return EventResult::Handled;
}

std::optional<CursorShape> CodeEditor::cursor_shape(Point position) const
{
    // The text cursor also stays during a drag that has left the editor.
    if (m_rect.contains(position) || m_dragging) {
        return CursorShape::Text;
    }
    return std::nullopt;
}

std::optional<TextInputKind> CodeEditor::text_input_kind() const
{
    if (!m_focused) {
        return std::nullopt;
    }
    return TextInputKind::Code;
}

// ---- accessibility and state ----

std::optional<a11y::AccessNode> CodeEditor::accessibility() const
{
    // The node carries the whole text as its value and offers focus and set-value. Set-value goes
    // through set_text, so it syncs with the bound document just like typing.
    auto node = a11y::AccessNode::make(a11y::Role::TextEditor, m_id, m_label);
    node.value = m_core.text();
    node.text = m_core.access_text();
    node.bounds = m_rect;
    node.focused = m_focused;
    node.focusable = true;
    node.actions = {a11y::ActionKind::Focus, a11y::ActionKind::SetValue};
    return node;
}

bool CodeEditor::perform_action(a11y::ActionKind kind, const std::optional<std::string>& text)
{
    // Whether an action needs focus is left to perform_text_action, which gets the focus flag.
    return editing::perform_text_action(
        kind, text, m_focused, [this](const std::string& value) { set_text(value); });
}

bool CodeEditor::perform_semantic_action(const a11y::SemanticAction& action)
{
    return perform_own_semantic_action(action, m_id);
}

std::optional<WidgetState> CodeEditor::get_state() const
{
    const auto& buffer = m_core.buffer();
    // Caret and anchor are stored as code point indexes of their buffer offsets, together with the
    // vertical scroll; horizontal scroll is not kept.
    return WidgetState {{"caret", buffer.code_point_of(m_core.caret())},
        {"anchor", buffer.code_point_of(m_core.anchor())}, {"scroll_y", m_scroll_y}};
}

void CodeEditor::set_state(const WidgetState& state)
{
    if (!state.is_object()) {
        return;
    }
    const auto caret = state.find("caret");
    const auto anchor = state.find("anchor");
    const auto scroll = state.find("scroll_y");
    const auto& buffer = m_core.buffer();
    // The selection is restored only when both caret and anchor are unsigned numbers, converted
    // back from code points to buffer offsets. A non-finite scroll is ignored, and a kept one is
    // clamped to the current content.
    if (caret != state.end() && caret->is_number_unsigned() && anchor != state.end()
        && anchor->is_number_unsigned()) {
        m_core.select(buffer.offset_of_code_point(anchor->get<std::size_t>()),
            buffer.offset_of_code_point(caret->get<std::size_t>()));
    }
    if (scroll != state.end() && scroll->is_number() && std::isfinite(scroll->get<double>())) {
        m_scroll_y = scroll->get<double>();
        clamp_scroll();
    }
}

} // namespace vorn_ui
