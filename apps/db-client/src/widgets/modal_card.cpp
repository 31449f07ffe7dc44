/*
 * Shared painting and event routing for modal cards. The free functions place a card's footer
 * buttons and text inputs, paint the scrim, card, fields and buttons, and pass a press on a field
 * box into its input with its position clamped inside the input. ModalCard::handle_event calls
 * sync before anything else, then, while the card is open, marks a redraw and sends each kind of
 * event to the derived card's hooks. It reports every event handled, so nothing behind the card
 * receives any. Semantic actions and the cursor and IME questions pass through the same open check
 * and hooks.
 */
#include "widgets/modal_card.h"

#include <algorithm>

#include <vorn_ui/surface.h>
#include <vorn_ui/text.h>

namespace db_client {

namespace {

vorn_ui::Point clamp_into(vorn_ui::Point point, const vorn_ui::Rect& rect)
{
    // The upper bound is half a pixel inside the right and bottom edges, so 200 in a rect from 10
    // to 110 becomes 109.5. The max keeps it from dropping below the lower bound when the rect has
    // no width.
    return vorn_ui::Point {std::clamp(point.x, rect.x0, std::max(rect.x0, rect.x1 - 0.5)),
        std::clamp(point.y, rect.y0, std::max(rect.y0, rect.y1 - 0.5))};
}

} // namespace

ModalFooter modal_footer_rects(const vorn_ui::Rect& card)
{
    // For a card whose right edge is 500 and bottom 300: dismiss spans 300–390, confirm 400–476,
    // both from 252 to 284.
    const double bottom = card.y1 - 16;
    return ModalFooter {vorn_ui::Rect {card.x1 - 200, bottom - 32, card.x1 - 110, bottom},
        vorn_ui::Rect {card.x1 - 100, bottom - 32, card.x1 - 24, bottom}};
}

vorn_ui::Rect modal_input_rect(const vorn_ui::Rect& box)
{
    return vorn_ui::Rect {box.x0 + modal_input_inset, box.y0, box.x1 - modal_input_inset, box.y1};
}

void paint_modal_card(vorn_ui::Scene& scene, const vorn_ui::Theme& theme, const vorn_ui::Rect& window,
    const vorn_ui::Rect& card)
{
    // The scrim colour at alpha 128 of 255 dims the whole window behind the card.
    scene.fill_rect(window, vorn_ui::paint::with_alpha(theme.colors.scrim, 128));
    scene.fill_rounded_rect(card, corner_radius(card, 12), vorn_ui::chrome::shell::panel_ground(theme));
    vorn_ui::surface::edge_outline(scene, theme, card, 12);
}

void paint_modal_field(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, std::string_view label,
    vorn_ui::Point label_at, const vorn_ui::Rect& box, vorn_ui::TextInput& input)
{
    const auto& colors = ctx.theme.colors;
    ctx.text.draw_text(scene, label, vorn_ui::TextStyle {11.0}, label_at, colors.text_muted);
    // A focused box is filled and stroked here; an unfocused one takes the surface's card fill.
    // The input is drawn last, on top of either.
    if (input.focused()) {
        scene.fill_rounded_rect(box, corner_radius(box, 6), colors.input_ground);
        scene.stroke_rounded_rect(box, corner_radius(box, 6), colors.focus, 1.5);
    } else {
        vorn_ui::surface::card_filled(scene, ctx.theme, box, 6, colors.input_ground);
    }
    input.draw(scene, ctx);
}

void paint_modal_button(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const vorn_ui::Rect& rect,
    std::string_view label, vorn_ui::ButtonVariant variant, bool hovered)
{
    vorn_ui::Button::paint(scene, ctx.text, ctx.theme, rect, label, variant, hover_flag(hovered), 12.0);
}

void press_into_input(
    vorn_ui::TextInput& input, const vorn_ui::PointerPressEvent& press, vorn_ui::EventContext& ctx)
{
    // A copy, so only the position differs from the press the card received.
    vorn_ui::PointerPressEvent inside = press;
    inside.position = clamp_into(press.position, input.bounds());
    input.handle_event(vorn_ui::Event {inside}, ctx);
}

// --- events --------------------------------------------------------------------------------------------

vorn_ui::EventResult ModalCard::handle_event(const vorn_ui::Event& event, vorn_ui::EventContext& ctx)
{
    using vorn_ui::EventResult;
    // Syncing first lets an opening or closing of the model decide this very event.
    sync();
    if (!is_open()) {
        return EventResult::Ignored;
    }
    // Any event while open may change hover, focus or text, so a redraw is always asked for.
    ctx.redraw_requested = true;
    if (const auto* move = std::get_if<vorn_ui::PointerMoveEvent>(&event)) {
        m_pointer = move->position;
        pointer_to_inputs(event, ctx);
        return EventResult::Handled;
    }
    if (std::holds_alternative<vorn_ui::PointerLeaveEvent>(event)) {
        m_pointer.reset();
        return EventResult::Handled;
    }
    if (const auto* pressed = std::get_if<vorn_ui::PointerPressEvent>(&event)) {
        // The position is kept for hover even when the press itself is dropped.
        m_pointer = pressed->position;
        // Not laid out yet: nothing of the card can have been aimed at, and nothing is discarded.
        if (!card_rect().is_empty()) {
            press(*pressed, ctx);
        }
        return EventResult::Handled;
    }
    if (std::holds_alternative<vorn_ui::PointerReleaseEvent>(event)) {
        // Inputs see the release first, so a drag ends before settle_focus looks at them.
        pointer_to_inputs(event, ctx);
        settle_focus();
        return EventResult::Handled;
    }
    if (const auto* key = std::get_if<vorn_ui::KeyEvent>(&event)) {
        // Enter and Escape are taken before the typing target, whatever the modifiers.
        if (key->key == vorn_ui::Key::Enter) {
            confirm();
            return EventResult::Handled;
        }
        if (key->key == vorn_ui::Key::Escape) {
            dismiss();
            return EventResult::Handled;
        }
        // When handle_tab declines, Tab falls through to the typing target like any other key.
        if (key->key == vorn_ui::Key::Tab && handle_tab(*key)) {
            return EventResult::Handled;
        }
    }
    // Every remaining event, unhandled keys included, goes to the typing target, followed by
    // `typed`; it is reported handled even when there is no target.
    if (vorn_ui::TextInput* target = typing_target()) {
        target->handle_event(event, ctx);
        typed();
    }
    return EventResult::Handled;
}

// --- semantic actions ----------------------------------------------------------------------------------

bool ModalCard::perform_semantic_action(const vorn_ui::a11y::SemanticAction& action)
{
    sync();
    // Ids without the prefix belong to other widgets and are left for them.
    if (!is_open() || !action.id.starts_with(action_prefix)) {
        return false;
    }
    // Reported performed once handed over, whether or not `perform` acted on it.
    perform(action);
    return true;
}

// --- framework hooks -----------------------------------------------------------------------------------

std::optional<vorn_ui::CursorShape> ModalCard::cursor_shape(vorn_ui::Point position) const
{
    if (!is_open()) {
        return std::nullopt;
    }
    // Open cards choose between the text cursor and the arrow; closed cards leave the choice to
    // others.
    return over_text(position) ? vorn_ui::CursorShape::Text : vorn_ui::CursorShape::Default;
}

std::optional<vorn_ui::Rect> ModalCard::ime_cursor_rect() const
{
    const vorn_ui::TextInput* target = ime_target();
    // Both IME answers come from the same target, so the caret and input kind always describe one
    // input.
    return target != nullptr ? target->ime_cursor_rect() : std::nullopt;
}

std::optional<vorn_ui::TextInputKind> ModalCard::text_input_kind() const
{
    const vorn_ui::TextInput* target = ime_target();
    return target != nullptr ? target->text_input_kind() : std::nullopt;
}

} // namespace db_client
