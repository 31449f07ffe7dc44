#pragma once

// The new-connection dialog: a modal card over a scrim with the engine chips, the fields the chosen
// engine needs (seven text inputs created once, the password masked), the password note, and Cancel
// and Save. Its rules (engine, visible fields, focus, Tab order, the record Save builds) are the
// `ConnectionDialogModel`'s; this widget holds the text inputs, which are the only copies of what is
// typed, and turns pointer, keys and semantic actions into the model's steps.
//
// Events while open (nothing behind the dialog receives any):
//
//   | event                        | effect                                                         |
//   |------------------------------|----------------------------------------------------------------|
//   | pointer move                 | remembered for hover; passed to every visible input (drags)    |
//   | primary press on Cancel      | close                                                          |
//   | primary press on Save        | save                                                           |
//   | primary press on a chip      | choose that engine                                             |
//   | primary press on a field box | focus that field and pass the press to its input               |
//   | primary press inside the card| nothing                                                        |
//   | primary press outside        | close (the entry is discarded)                                 |
//   | Enter (any modifiers)        | save                                                           |
//   | Escape                       | close                                                          |
//   | Tab / Shift+Tab              | next / previous visible field, wrapping                        |
//   | anything else                | to the focused input (typing, selection, clipboard, IME)      |
//
// Closing, discarding or saving wipes the password input (text and undo history). Save hands the
// record with the typed password to its owner through `take_saved`.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include <vorn_ui/a11y.h>
#include <vorn_ui/geometry.h>
#include <vorn_ui/scene.h>
#include <vorn_ui/theme.h>
#include <vorn_ui/widget.h>
#include <vorn_ui/widgets/text_input.h>

#include "model/connection_record.h"
#include "view_models/connection_dialog_model.h"
#include "widgets/modal_card.h"

namespace db_client {

/// The engines in chip order.
inline constexpr std::array<EngineKind, 3> dialog_chip_engines
    = {EngineKind::SQLite, EngineKind::PostgreSQL, EngineKind::MySQL};

/// One field's place: its label's origin and its input box.
struct DialogFieldRect {
    DialogField field = DialogField::Name;
    vorn_ui::Point label;
    vorn_ui::Rect box;
};

/// The dialog's geometry for a window and an engine.
struct ConnectionDialogRects {
    vorn_ui::Rect window;
    vorn_ui::Rect card;
    /// In chip order (`dialog_chip_engines`).
    std::array<vorn_ui::Rect, 3> chips;
    /// The visible fields, in the engine's field order.
    std::vector<DialogFieldRect> fields;
    /// Where the password note starts; only for the server engines.
    std::optional<vorn_ui::Point> note;
    vorn_ui::Rect cancel;
    vorn_ui::Rect save;
};

/// Lays out the dialog: a card 460 wide, (216 for SQLite, else 328 + m) + m + 32 + n high with m and
/// n the theme's section and footer gaps, centred in the window; chips, field rows, note and buttons
/// placed from the card's corner.
ConnectionDialogRects connection_dialog_rects(
    const vorn_ui::Rect& window, EngineKind engine, const vorn_ui::Metrics& metrics);

/// What of the dialog lies under a point.
struct DialogTarget {
    enum class Part { Cancel, Save, Chip, Field, Card, Outside };
    Part part = Part::Outside;
    EngineKind engine = EngineKind::PostgreSQL;
    DialogField field = DialogField::Name;
    friend bool operator==(const DialogTarget&, const DialogTarget&) = default;
};

/// The connection dialog widget, bound to the model it drives for the life of both.
class ConnectionDialog final : public ModalCard {
public:
    /// The dialog node's id; its parts' ids all begin with `action_prefix`.
    static constexpr std::string_view node_id = "db.modal";

    explicit ConnectionDialog(ConnectionDialogModel& model);
    ConnectionDialog(const ConnectionDialog&) = delete;
    ConnectionDialog& operator=(const ConnectionDialog&) = delete;
    ~ConnectionDialog() override;

    /// Follows the model: a new opening loads its texts into the inputs (without undo history); a
    /// closing wipes the password input. Called before every event, action and frame.
    void sync() override;

    /// Takes the window and the theme's metrics (layout pass); the rectangles follow the engine.
    void layout(const vorn_ui::Rect& window, const vorn_ui::Metrics& metrics);
    const ConnectionDialogRects& rects() const { return m_rects; }

    /// What lies under `point` with the current engine's layout.
    DialogTarget hit(vorn_ui::Point point) const;

    /// The record the last save produced (with the typed password), once.
    std::optional<ConnectionRecord> take_saved();

    /// Saves: builds the record from the model's rules with the typed texts, wipes the password input
    /// and closes. Nothing while closed.
    void save();
    /// Closes and wipes the password input.
    void close();
    /// Chooses an engine (the model's port and focus rules), keeping the inputs in step.
    void choose_engine(EngineKind engine);
    /// Focuses a field (or none); only visible fields take focus.
    void focus(std::optional<DialogField> field);
    /// Replaces a field's text (undoable) and focuses it.
    void set_field_text(DialogField field, std::string_view text);

    const vorn_ui::TextInput& input(DialogField field) const;
    bool is_open() const override { return m_model.is_open(); }

    // Widget
    std::string_view type_name() const override { return "ConnectionDialog"; }
    void draw(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx) override;
    /// The dialog node: label, description, the "Database engine" group, one node per visible field
    /// (the password's never carries its text), "Cancel" and "Save connection". None while closed.
    std::optional<vorn_ui::a11y::AccessNode> accessibility() const override;
    std::optional<std::string> text_review() const override;
    bool drag_in_progress() const override;
    bool has_text_focus() const override;

private:
    // ModalCard: Enter saves, Escape closes, Tab moves between the visible fields.
    vorn_ui::Rect card_rect() const override { return m_rects.card; }
    void confirm() override { save(); }
    void dismiss() override { close(); }
    void press(const vorn_ui::PointerPressEvent& press, vorn_ui::EventContext& ctx) override;
    void pointer_to_inputs(const vorn_ui::Event& event, vorn_ui::EventContext& ctx) override;
    void settle_focus() override { apply_focus(); }
    bool handle_tab(const vorn_ui::KeyEvent& key) override;
    vorn_ui::TextInput* typing_target() override { return focused_input(); }
    void typed() override { push_texts(); }
    const vorn_ui::TextInput* ime_target() const override { return focused_input(); }
    bool over_text(vorn_ui::Point position) const override;
    /// Performs what the id names when the id, key and kind are accepted, and nothing otherwise.
    void perform(const vorn_ui::a11y::SemanticAction& action) override;

    vorn_ui::TextInput& editable(DialogField field);
    vorn_ui::TextInput* focused_input();
    const vorn_ui::TextInput* focused_input() const;
    const std::vector<DialogField>& visible() const;
    void relayout();
    void apply_focus();
    void push_texts();
    void focus_previous();
    void wipe_password();

    ConnectionDialogModel& m_model;
    std::array<vorn_ui::TextInput, dialog_field_count> m_inputs;
    vorn_ui::Rect m_window;
    vorn_ui::Metrics m_metrics;
    ConnectionDialogRects m_rects;
    EngineKind m_laid_out_engine = EngineKind::PostgreSQL;
    std::optional<std::uint64_t> m_loaded_generation;
    bool m_shown = false;
    std::optional<ConnectionRecord> m_saved;
};

} // namespace db_client
