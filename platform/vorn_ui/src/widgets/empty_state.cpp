/*
 * Shows a centred title, wrapped text and one button. arrange() turns the widget rect into three
 * rects and runs on every layout and draw, so drawing matches the current size. A primary click on
 * the button, or an accessibility Default or Focus action on its id, sets a fired flag. The owner
 * reads and clears that flag with take_action_fired(). Hover and press state only drive the
 * button's look and the click rule.
 */
#include "vorn_ui/widgets/empty_state.h"

#include <algorithm>

#include "vorn_ui/scene.h"
#include "vorn_ui/widgets/button.h"

namespace vorn_ui {

namespace {

const TextStyle title_style {18.0, FontWeight::Semibold};
const TextStyle text_style {13.0};
constexpr double button_font = 12.5;
// The text column is at most 420 wide and keeps 24 clear on each side of narrower rects.
constexpr double max_text_width = 420.0;
constexpr double button_height = 32.0;

} // namespace

EmptyState::EmptyState(std::string title, std::string text, std::string action_label, std::string action_id)
    : m_title(std::move(title))
    , m_text(std::move(text))
    , m_action_label(std::move(action_label))
    , m_action_id(std::move(action_id))
{ }

// Reading clears the flag, so each firing is seen once.
bool EmptyState::take_action_fired()
{
    return std::exchange(m_fired, false);
}

void EmptyState::set_rect(const Rect& rect)
{
    m_rect = rect;
    set_bounds(rect);
}

void EmptyState::arrange(TextRenderer& text)
{
    // A centred column: title, text wrapped to a readable width, the button.
    const double width = std::max(0.0, std::min(max_text_width, m_rect.width() - 48.0));
    const TextMetrics title = text.measure_within(m_title, title_style, width, TextWrap::Wrap);
    const TextMetrics body = text.measure_within(m_text, text_style, width, TextWrap::Wrap);
    // The button is its label's width plus 16 on each side.
    const double button_width
        = text.measure(m_action_label, TextStyle {button_font, FontWeight::Medium}).width + 32.0;
    // Gaps are 8 after the title and 20 after the text. The column is centred vertically, or
    // pinned to the top when taller than the rect. A 400-high rect with title 24 and text 36 gives
    // a total of 120 and a top at y0 + 140.
    const double total = title.height + 8.0 + body.height + 20.0 + button_height;
    const double cx = m_rect.center().x;
    double y = m_rect.y0 + std::max(0.0, (m_rect.height() - total) / 2.0);
    m_title_rect = Rect {cx - title.width / 2.0, y, cx + title.width / 2.0, y + title.height};
    y += title.height + 8.0;
    m_text_rect = Rect {cx - width / 2.0, y, cx + width / 2.0, y + body.height};
    y += body.height + 20.0;
    m_button = Rect {cx - button_width / 2.0, y, cx + button_width / 2.0, y + button_height};
}

void EmptyState::apply_layout(const LayoutTree& tree, NodeId node, LayoutContext& ctx)
{
    set_rect(tree.rect(node));
    arrange(ctx.text);
}

void EmptyState::draw(Scene& scene, PaintContext& ctx)
{
    arrange(ctx.text);
    const auto& colors = ctx.theme.colors;
    ctx.text.draw_text_within(
        scene, m_title, title_style, m_title_rect.origin(), m_title_rect.width() + 1.0, colors.text_primary);
    // Each line of the text is centred within the text's width.
    const auto layout = ctx.text.layout(m_text, text_style, m_text_rect.width(), TextWrap::Wrap);
    // Half the unused width moves the laid-out text into the middle of m_text_rect.
    const double shift = (m_text_rect.width() - layout->metrics().width) / 2.0;
    ctx.text.draw_layout(scene, *layout, Point {m_text_rect.x0 + shift, m_text_rect.y0}, colors.text_muted);
    Button::paint(scene, ctx.text, ctx.theme, m_button, m_action_label, ButtonVariant::Emphasised,
        m_hovered ? Hover::Yes : Hover::No, button_font);
}

EventResult EmptyState::handle_event(const Event& event, EventContext&)
{
    if (const auto* move = std::get_if<PointerMoveEvent>(&event)) {
        // Hover is tracked without consuming the move.
        m_hovered = m_button.contains(move->position);
        return EventResult::Ignored;
    }
    if (std::holds_alternative<PointerLeaveEvent>(event)) {
        m_hovered = false;
        return EventResult::Ignored;
    }
    if (const auto* press = std::get_if<PointerPressEvent>(&event)) {
        // Only a primary press on the button is taken.
        m_pressed = press->button == PointerButton::Primary && m_button.contains(press->position);
        return m_pressed ? EventResult::Handled : EventResult::Ignored;
    }
    if (const auto* release = std::get_if<PointerReleaseEvent>(&event)) {
        // The action fires when the press and the release both land on the button.
        const bool fire
            = m_pressed && release->button == PointerButton::Primary && m_button.contains(release->position);
        const bool was_pressed = m_pressed;
        m_pressed = false;
        if (fire) {
            m_fired = true;
        }
        // A release after a press on the button is consumed even off the button, where it cancels
        // instead of firing.
        return was_pressed ? EventResult::Handled : EventResult::Ignored;
    }
    return EventResult::Ignored;
}

// Shows a pointer over the button and the default cursor inside the widget, with no opinion
// outside it.
std::optional<CursorShape> EmptyState::cursor_shape(Point position) const
{
    if (m_button.contains(position)) {
        return CursorShape::Pointer;
    }
    return m_rect.contains(position) ? std::optional<CursorShape>(CursorShape::Default) : std::nullopt;
}

// A group named by the title and described by the text, with one button child carrying the action
// id.
std::optional<a11y::AccessNode> EmptyState::accessibility() const
{
    auto node = a11y::AccessNode::make(a11y::Role::Group, {}, m_title);
    node.description = m_text;
    node.bounds = m_rect;
    auto button = a11y::AccessNode::make(a11y::Role::Button, m_action_id, m_action_label);
    button.bounds = m_button;
    button.actions = {a11y::ActionKind::Default, a11y::ActionKind::Focus};
    return std::move(node).with_children({std::move(button)});
}

bool EmptyState::perform_semantic_action(const a11y::SemanticAction& action)
{
    // Both Default and Focus on the button's id fire the action.
    if (action.id != m_action_id
        || (action.kind != a11y::ActionKind::Default && action.kind != a11y::ActionKind::Focus)) {
        return false;
    }
    m_fired = true;
    return true;
}

} // namespace vorn_ui
