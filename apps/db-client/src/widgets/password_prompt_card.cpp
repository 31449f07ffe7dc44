/*
 * Lays out and drives the password prompt. password_prompt_rects places the card, message, field
 * and footer from the window and the measured message height. PasswordPromptCard follows a
 * PasswordPromptModel through sync, clearing and focusing its masked input each time the prompt
 * opens for a connection. It turns Connect and Cancel presses, keys and semantic actions into a
 * PasswordPromptRequest that the owner collects with take_request. The input's text and any
 * request nobody took are wiped on reset, hand-over and destruction. draw lays the card out again
 * each frame using the window from the last layout call.
 */
#include "widgets/password_prompt_card.h"

#include <algorithm>

#include "base/secret.h"

namespace db_client {

namespace {

using vorn_ui::a11y::AccessNode;
using vorn_ui::a11y::ActionKind;
using vorn_ui::a11y::Role;

constexpr double card_width = 420;
constexpr double message_top = 52;
constexpr double message_gap = 10;
const vorn_ui::TextStyle message_style {11.5};

} // namespace

PasswordPromptRects password_prompt_rects(const vorn_ui::Rect& window, double message_height)
{
    // The card is 420 wide, or the window's width when that is narrower.
    const double width = std::min(window.width(), card_width);
    // The message takes its height plus a gap; without one it takes no space.
    const double message = message_height > 0 ? message_height + message_gap : 0.0;
    // Title band, message, label and box, the gap above the buttons, the buttons and the margin.
    const double height = message_top + message + 44 + 24 + 32 + 16;
    // The card is centred in the window on both axes.
    const double x0 = window.x0 + (window.width() - width) / 2.0;
    const double y0 = window.y0 + (window.height() - height) / 2.0;
    PasswordPromptRects rects;
    rects.window = window;
    rects.card = vorn_ui::Rect {x0, y0, x0 + width, y0 + height};
    rects.message = vorn_ui::Point {x0 + 24, y0 + message_top};
    const double row = y0 + message_top + message;
    rects.field_label = vorn_ui::Point {x0 + 24, row};
    // The box is 28 high, 16 below its label, with 24 of margin on either side.
    rects.field = vorn_ui::Rect {x0 + 24, row + 16, rects.card.x1 - 24, row + 44};
    const ModalFooter footer = modal_footer_rects(rects.card);
    rects.cancel = footer.dismiss;
    rects.connect = footer.confirm;
    return rects;
}

PasswordPromptCard::PasswordPromptCard(const PasswordPromptModel& model)
    : m_model(model)
    , m_input(vorn_ui::TextInput::local()
                  .with_id("db_connection_prompt_password")
                  .with_label("Password")
                  .with_masked(true)
                  .with_font_size(13.0))
{
    // Syncing here means a model that is already open gets a cleared, focused input at once.
    sync();
}

PasswordPromptCard::~PasswordPromptCard()
{
    // Neither the typed password nor an unclaimed request's password outlives the card.
    m_input.wipe();
    if (m_request) {
        wipe_text(m_request->password);
    }
}

void PasswordPromptCard::sync()
{
    // A prompt reopened for a different connection while still open is reset as if freshly opened.
    if (m_model.is_open() && (!m_shown || m_shown_for != m_model.connection_id())) {
        m_input.wipe();
        m_input.set_focused(true);
        m_shown = true;
        m_shown_for = m_model.connection_id();
    } else if (!m_model.is_open() && m_shown) {
        m_input.wipe();
        m_input.set_focused(false);
        m_shown = false;
        m_shown_for = Uuid {};
    }
}

void PasswordPromptCard::layout(const vorn_ui::Rect& window, vorn_ui::TextRenderer& text)
{
    m_window = window;
    set_bounds(window);
    const std::string& message = m_model.message();
    const double height = message.empty()
        ? 0.0
        : text.measure_within(message, message_style, std::min(content_width, window.width() - 48),
                  vorn_ui::TextWrap::Wrap)
              .height;
    place(height);
}

void PasswordPromptCard::place(double message_height)
{
    m_message_height = message_height;
    m_rects = password_prompt_rects(m_window, message_height);
    // The input follows the field box, inset on the left and right.
    m_input.apply_layout_external(modal_input_rect(m_rects.field));
}

std::optional<PasswordPromptRequest> PasswordPromptCard::take_request()
{
    // Taking empties the slot, so each request is delivered once.
    return std::exchange(m_request, std::nullopt);
}

void PasswordPromptCard::request(PasswordPromptRequest request)
{
    hand_over(m_request, std::move(request));
}

void PasswordPromptCard::connect()
{
    sync();
    // Closed or already connecting: a second submission is ignored.
    if (!m_model.is_open() || m_model.connecting()) {
        return;
    }
    // The request holds the entered password; the input is then wiped and refocused so a retry
    // starts empty.
    PasswordPromptRequest connect_request {PasswordPromptRequest::Kind::Connect, m_input.text()};
    m_input.wipe();
    m_input.set_focused(true);
    request(std::move(connect_request));
}

void PasswordPromptCard::cancel()
{
    sync();
    if (!m_model.is_open()) {
        return;
    }
    m_input.wipe();
    // A cancel carries no password.
    request(PasswordPromptRequest {PasswordPromptRequest::Kind::Cancel, {}});
}

void PasswordPromptCard::set_text(std::string_view text)
{
    m_input.set_text(text);
    m_input.set_focused(true);
}

void PasswordPromptCard::press(const vorn_ui::PointerPressEvent& press, vorn_ui::EventContext& ctx)
{
    const vorn_ui::Point point = press.position;
    // Only the primary button acts on the card.
    if (press.button != vorn_ui::PointerButton::Primary) {
        return;
    }
    // Connect is tested first; a press on Cancel or anywhere outside the card cancels the prompt.
    if (m_rects.connect.contains(point)) {
        connect();
    } else if (m_rects.cancel.contains(point) || !m_rects.card.contains(point)) {
        cancel();
    } else if (m_rects.field.contains(point)) {
        press_into_input(m_input, press, ctx);
        m_input.set_focused(true);
    }
}

bool PasswordPromptCard::handle_tab(const vorn_ui::KeyEvent& /*key*/)
{
    // One field: Tab keeps the focus on it rather than leaving the card.
    m_input.set_focused(true);
    return true;
}

void PasswordPromptCard::perform(const vorn_ui::a11y::SemanticAction& action)
{
    const bool default_kind = action.kind == ActionKind::Default;
    // The field takes SetValue (missing text sets it empty), Default and Focus; the buttons take
    // only Default.
    if (action.id == field_id) {
        if (action.kind == ActionKind::SetValue) {
            set_text(action.text.value_or(std::string()));
        } else if (default_kind || action.kind == ActionKind::Focus) {
            m_input.set_focused(true);
        }
    } else if (action.id == connect_id && default_kind) {
        connect();
    } else if (action.id == cancel_id && default_kind) {
        cancel();
    }
}

void PasswordPromptCard::draw(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx)
{
    using vorn_ui::Point;
    using vorn_ui::TextStyle;
    sync();
    if (!m_model.is_open() || m_window.is_empty()) {
        return;
    }
    // Laid out again from the stored window each frame, so a changed message is measured before it
    // is drawn.
    layout(m_window, ctx.text);
    const auto& colors = ctx.theme.colors;
    const vorn_ui::Rect& card = m_rects.card;
    paint_modal_card(scene, ctx.theme, m_rects.window, card);

    // Title, message, field and buttons are clipped to the card; the scrim is painted before the
    // clip.
    vorn_ui::ClipScope clip(scene, card);
    // The width inside the card's 24 margins, floored at 1 for a card too narrow to hold them.
    const double width = std::max(card.width() - 48, 1.0);
    ctx.text.draw_text_within(scene, m_model.title(), TextStyle {18.0, vorn_ui::FontWeight::Semibold},
        Point {card.x0 + 24, card.y0 + 20}, width, colors.text_primary, vorn_ui::TextWrap::Elide);
    if (!m_model.message().empty()) {
        ctx.text.draw_text_within(scene, m_model.message(), message_style, m_rects.message,
            std::min(content_width, width), colors.danger, vorn_ui::TextWrap::Wrap);
    }
    paint_modal_field(scene, ctx, "Password", m_rects.field_label, m_rects.field, m_input);

    paint_modal_button(
        scene, ctx, m_rects.cancel, "Cancel", vorn_ui::ButtonVariant::Normal, hovered(m_rects.cancel));
    const bool connecting = m_model.connecting();
    {
        // While the submitted password is being tried the button shows at half strength, unhovered.
        vorn_ui::LayerScope layer(scene, connecting ? 0.5 : 1.0);
        paint_modal_button(scene, ctx, m_rects.connect, "Connect", vorn_ui::ButtonVariant::Emphasised,
            !connecting && hovered(m_rects.connect));
    }
}

std::optional<vorn_ui::a11y::AccessNode> PasswordPromptCard::accessibility() const
{
    // A closed prompt contributes no node.
    if (!m_model.is_open()) {
        return std::nullopt;
    }
    AccessNode dialog = AccessNode::make(Role::Dialog, std::string(node_id), "Password required");
    dialog.description = m_model.title();
    dialog.bounds = m_rects.card;
    if (!m_model.message().empty()) {
        AccessNode message = AccessNode::make(Role::Status, "", m_model.message());
        const vorn_ui::Point at = m_rects.message;
        // The message node is content_width wide and as tall as the height measured at the last
        // layout.
        message.bounds = vorn_ui::Rect {at.x, at.y, at.x + content_width, at.y + m_message_height};
        dialog.children.push_back(std::move(message));
    }
    AccessNode field = AccessNode::make(Role::TextInput, std::string(field_id), "Password");
    field.description = "Password field";
    field.bounds = m_rects.field;
    field.focused = m_input.focused();
    field.actions = {ActionKind::Default, ActionKind::Focus, ActionKind::SetValue};
    AccessNode cancel_node = AccessNode::make(Role::Button, std::string(cancel_id), "Cancel");
    cancel_node.bounds = m_rects.cancel;
    cancel_node.actions = {ActionKind::Default};
    AccessNode connect_node = AccessNode::make(Role::Button, std::string(connect_id), "Connect");
    connect_node.bounds = m_rects.connect;
    connect_node.actions = {ActionKind::Default};
    // While a password is being tried the Connect node says so, matching its dimmed button.
    if (m_model.connecting()) {
        connect_node.description = "Connecting";
    }
    dialog.children.push_back(std::move(field));
    dialog.children.push_back(std::move(cancel_node));
    dialog.children.push_back(std::move(connect_node));
    return dialog;
}

} // namespace db_client
