#pragma once

// What the window's modal cards (the new-connection dialog, the password prompt) have in common: the
// painting of the scrim, the card, its text fields and its footer buttons, the footer's place, and a
// base widget that holds the pointer and routes every event and semantic action the same way while the
// card is open, leaving what each part does to the card itself.
//
// Events while open, as `ModalCard` routes them (nothing behind the card receives any):
//
//   | event                | effect                                                            |
//   |----------------------|-------------------------------------------------------------------|
//   | pointer move         | remembered for hover; passed to the card's inputs (drags)         |
//   | pointer leave        | hover forgotten                                                   |
//   | pointer press        | remembered; the card's `press` once it is laid out                |
//   | pointer release      | passed to the card's inputs, then `settle_focus`                  |
//   | Enter (any modifiers)| `confirm`                                                         |
//   | Escape               | `dismiss`                                                         |
//   | Tab                  | `handle_tab`; when it declines, like any other key                |
//   | anything else        | to `typing_target` (typing, selection, clipboard, IME), `typed`   |
//
// While closed every event is ignored and no semantic action is performed.

#include <optional>
#include <string_view>
#include <utility>

#include <vorn_ui/a11y.h>
#include <vorn_ui/geometry.h>
#include <vorn_ui/scene.h>
#include <vorn_ui/theme.h>
#include <vorn_ui/widget.h>
#include <vorn_ui/widgets/button.h>
#include <vorn_ui/widgets/text_input.h>

#include "base/secret.h"
#include "widgets/paint_helpers.h"

namespace db_client {

/// The inset of a text input inside its field box, left and right.
inline constexpr double modal_input_inset = 10.0;

/// A card's two footer buttons: the dismissing one and, right of it, the confirming one.
struct ModalFooter {
    vorn_ui::Rect dismiss;
    vorn_ui::Rect confirm;
};

/// The footer buttons of `card`: 32 high, 16 above the card's bottom; the dismissing one 90 wide ending
/// 110 from the right edge, the confirming one 76 wide ending 24 from it.
ModalFooter modal_footer_rects(const vorn_ui::Rect& card);

/// Where a text input sits inside its field box (`modal_input_inset` in from the left and right).
vorn_ui::Rect modal_input_rect(const vorn_ui::Rect& box);

/// Dims the whole `window` with the scrim and draws the card's ground and edge on top.
void paint_modal_card(vorn_ui::Scene& scene, const vorn_ui::Theme& theme, const vorn_ui::Rect& window,
    const vorn_ui::Rect& card);

/// Draws a labelled text field: the small muted label at `label_at`, the box (outlined in the focus
/// colour while its input has the focus) and the input inside it.
void paint_modal_field(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, std::string_view label,
    vorn_ui::Point label_at, const vorn_ui::Rect& box, vorn_ui::TextInput& input);

/// Draws a footer button with the card's 12 px label.
void paint_modal_button(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx, const vorn_ui::Rect& rect,
    std::string_view label, vorn_ui::ButtonVariant variant, bool hovered);

/// Passes a press on a field box to its input; a press on the box's padding places the caret at the
/// nearest end of the text.
void press_into_input(
    vorn_ui::TextInput& input, const vorn_ui::PointerPressEvent& press, vorn_ui::EventContext& ctx);

/// Keeps `value` for its owner to take, first wiping the password of an earlier one nobody took.
template <typename Handed>
void hand_over(std::optional<Handed>& slot, Handed value)
{
    if (slot) {
        wipe_text(slot->password);
    }
    slot = std::move(value);
}

/// A modal card widget: routes events and "db.modal." semantic actions to the card's own steps while it
/// is open, and answers the cursor and IME questions from the card's fields.
class ModalCard : public vorn_ui::Widget {
public:
    /// Every semantic action id a modal card answers begins with this.
    static constexpr std::string_view action_prefix = "db.modal.";

    ModalCard() = default;
    ModalCard(const ModalCard&) = delete;
    ModalCard& operator=(const ModalCard&) = delete;
    ~ModalCard() override = default;

    /// Whether the card shows.
    virtual bool is_open() const = 0;
    /// Follows the card's model (an opening, a closing). Called before every event, action and frame.
    virtual void sync() = 0;

    // Widget
    /// Routes the event as the table above says; ignored while closed.
    vorn_ui::EventResult handle_event(const vorn_ui::Event& event, vorn_ui::EventContext& ctx) final;
    /// Any id beginning "db.modal." while open: handed to `perform` and reported performed whether or not
    /// the card accepted it. Not performed while closed or for other ids.
    bool perform_semantic_action(const vorn_ui::a11y::SemanticAction& action) final;
    /// The text cursor over a field or during a selection drag, else the arrow; none while closed.
    std::optional<vorn_ui::CursorShape> cursor_shape(vorn_ui::Point position) const final;
    /// The caret of `ime_target`, if any.
    std::optional<vorn_ui::Rect> ime_cursor_rect() const final;
    /// The input kind of `ime_target`, if any.
    std::optional<vorn_ui::TextInputKind> text_input_kind() const final;

protected:
    /// Where the pointer is, for hover.
    const PointerPosition& pointer() const { return m_pointer; }
    /// True when the pointer lies over `rect`.
    bool hovered(const vorn_ui::Rect& rect) const { return pointer_within(m_pointer, rect); }

    /// The card's rectangle; empty until laid out (presses are then dropped).
    virtual vorn_ui::Rect card_rect() const = 0;
    /// Enter: the card's confirming step.
    virtual void confirm() = 0;
    /// Escape: the card's dismissing step.
    virtual void dismiss() = 0;
    /// A press once the card is laid out.
    virtual void press(const vorn_ui::PointerPressEvent& press, vorn_ui::EventContext& ctx) = 0;
    /// Passes a pointer move or release to the inputs that may be dragging.
    virtual void pointer_to_inputs(const vorn_ui::Event& event, vorn_ui::EventContext& ctx) = 0;
    /// After a release reached the inputs.
    virtual void settle_focus() { }
    /// Tab: true when the card took it, false to pass it on like any other key.
    virtual bool handle_tab(const vorn_ui::KeyEvent& key) = 0;
    /// The input typing goes to, if any.
    virtual vorn_ui::TextInput* typing_target() = 0;
    /// After an event reached the typing target.
    virtual void typed() { }
    /// The input whose caret and kind the IME follows, if any.
    virtual const vorn_ui::TextInput* ime_target() const = 0;
    /// True when `position` calls for the text cursor.
    virtual bool over_text(vorn_ui::Point position) const = 0;
    /// A "db.modal." action while open: performs what it names when the card accepts it.
    virtual void perform(const vorn_ui::a11y::SemanticAction& action) = 0;

private:
    PointerPosition m_pointer;
};

} // namespace db_client
