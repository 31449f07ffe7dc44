#pragma once

// The password prompt: a small card in the connection dialog's style over a scrim, asking for the
// password of one connection that the server wanted (or refused). It shows "Password for {user}@{host}",
// the server's refusal text when the last password was refused (danger colour, wrapped within the
// card), one masked input, and Cancel and Connect (emphasised; shown disabled while the submitted
// password's connect is in flight). The prompt's state is the `PasswordPromptModel`'s; this widget holds
// the masked input, the only copy of what is typed, and reports what the user asked for through
// `take_request`, which its owner carries out.
//
// Events while open (nothing behind the card receives any):
//
//   | event                       | effect                                                   |
//   |-----------------------------|----------------------------------------------------------|
//   | primary press on Connect    | connect with the typed password (not while connecting)   |
//   | primary press on Cancel     | cancel                                                   |
//   | primary press on the field  | focus it and pass the press on                           |
//   | primary press outside       | cancel                                                   |
//   | Enter                       | connect (not while connecting)                           |
//   | Escape                      | cancel                                                   |
//   | anything else               | to the input (typing, selection, IME; never the clipboard)|
//
// Connect hands the typed text over and wipes the input; Cancel and any closing of the prompt wipe it.

#include <optional>
#include <string>
#include <string_view>

#include <vorn_ui/a11y.h>
#include <vorn_ui/geometry.h>
#include <vorn_ui/scene.h>
#include <vorn_ui/text.h>
#include <vorn_ui/widget.h>
#include <vorn_ui/widgets/text_input.h>

#include "base/uuid.h"
#include "view_models/password_prompt_model.h"
#include "widgets/modal_card.h"

namespace db_client {

/// The prompt's geometry for a window and the height of its message.
struct PasswordPromptRects {
    vorn_ui::Rect window;
    vorn_ui::Rect card;
    /// Where the message starts (its height is the one given).
    vorn_ui::Point message;
    vorn_ui::Point field_label;
    vorn_ui::Rect field;
    vorn_ui::Rect cancel;
    vorn_ui::Rect connect;
};

/// The card is 420 wide (narrower in a narrower window), centred; the message, when not empty, takes
/// `message_height` plus a 10 px gap above the field.
PasswordPromptRects password_prompt_rects(const vorn_ui::Rect& window, double message_height);

/// What the user asked the prompt for; the owner carries it out.
struct PasswordPromptRequest {
    enum class Kind { Connect, Cancel };
    Kind kind = Kind::Cancel;
    /// The typed password for Connect; the receiver becomes its only owner and must wipe it.
    std::string password;
};

/// The password prompt widget, bound to the model it shows for the life of both.
class PasswordPromptCard final : public ModalCard {
public:
    static constexpr std::string_view node_id = "db.modal.password-prompt";
    static constexpr std::string_view field_id = "db.modal.field:password";
    static constexpr std::string_view connect_id = "db.modal.connect";
    static constexpr std::string_view cancel_id = "db.modal.cancel";
    /// The width of the message and the field.
    static constexpr double content_width = 372;

    explicit PasswordPromptCard(const PasswordPromptModel& model);
    PasswordPromptCard(const PasswordPromptCard&) = delete;
    PasswordPromptCard& operator=(const PasswordPromptCard&) = delete;
    ~PasswordPromptCard() override;

    /// Follows the model: a new opening (or another connection) starts empty and focused; a closing
    /// wipes the input.
    void sync() override;
    /// Takes the window and measures the message to place the parts.
    void layout(const vorn_ui::Rect& window, vorn_ui::TextRenderer& text);
    const PasswordPromptRects& rects() const { return m_rects; }

    /// What the user asked for since the last call, once.
    std::optional<PasswordPromptRequest> take_request();

    /// Asks to connect with the typed text and wipes the input; nothing while connecting or closed.
    void connect();
    /// Asks to cancel and wipes the input; nothing while closed.
    void cancel();
    /// Replaces the typed text (undoable) and focuses the input.
    void set_text(std::string_view text);

    const vorn_ui::TextInput& input() const { return m_input; }
    bool is_open() const override { return m_model.is_open(); }

    // Widget
    std::string_view type_name() const override { return "PasswordPromptCard"; }
    void draw(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx) override;
    /// "Password required" with the title as its description, the message, the field (never its
    /// text), Cancel and Connect. None while closed.
    std::optional<vorn_ui::a11y::AccessNode> accessibility() const override;
    bool drag_in_progress() const override { return m_input.drag_in_progress(); }
    bool has_text_focus() const override { return m_model.is_open() && m_input.focused(); }

private:
    // ModalCard: Enter connects, Escape cancels, Tab keeps the focus on the one field.
    vorn_ui::Rect card_rect() const override { return m_rects.card; }
    void confirm() override { connect(); }
    void dismiss() override { cancel(); }
    void press(const vorn_ui::PointerPressEvent& press, vorn_ui::EventContext& ctx) override;
    void pointer_to_inputs(const vorn_ui::Event& event, vorn_ui::EventContext& ctx) override
    {
        m_input.handle_event(event, ctx);
    }
    bool handle_tab(const vorn_ui::KeyEvent& key) override;
    vorn_ui::TextInput* typing_target() override { return m_input.focused() ? &m_input : nullptr; }
    const vorn_ui::TextInput* ime_target() const override { return m_model.is_open() ? &m_input : nullptr; }
    bool over_text(vorn_ui::Point position) const override
    {
        return m_rects.field.contains(position) || m_input.drag_in_progress();
    }
    /// "db.modal.field:password" (default, focus, set-value), "db.modal.connect" and "db.modal.cancel"
    /// (default) do what they name, everything else nothing.
    void perform(const vorn_ui::a11y::SemanticAction& action) override;

    void place(double message_height);
    void request(PasswordPromptRequest request);

    const PasswordPromptModel& m_model;
    vorn_ui::TextInput m_input;
    vorn_ui::Rect m_window;
    PasswordPromptRects m_rects;
    double m_message_height = 0;
    bool m_shown = false;
    Uuid m_shown_for;
    std::optional<PasswordPromptRequest> m_request;
};

} // namespace db_client
