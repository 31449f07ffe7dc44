/*
 * Runs the modal for a new database connection by keeping a ConnectionDialogModel in step with one
 * text input per DialogField. The model holds the open flag, the engine, the focus, the
 * non-password texts and a generation counter. `sync` reconciles the two. On a fresh opening it
 * reloads the inputs from the model, on closing it wipes the password and drops focus, and it lays
 * out again whenever the engine has changed. Texts flow back to the model through `push_texts`
 * before an engine switch, a save or a close. The password lives only in its input, and is copied
 * into the saved record that `take_saved` hands out. `connection_dialog_rects` supplies the
 * geometry shared by drawing, hit testing, press routing and the accessibility tree.
 */
#include "widgets/connection_dialog.h"

#include <algorithm>
#include <string>

#include <vorn_ui/surface.h>
#include <vorn_ui/text.h>

#include "base/secret.h"

namespace db_client {

namespace {

using vorn_ui::a11y::AccessNode;
using vorn_ui::a11y::ActionKind;
using vorn_ui::a11y::Role;

// The content width of 412 is the 460 px card minus 24 px margins on each side. The chip pitch is
// 412 / 3 ≈ 137.33. The two paired boxes are separated by the 12 px difference between
// `paired_second` and `paired_split`.
constexpr double card_width = 460;
constexpr double content_width = 412;
constexpr double chip_pitch = content_width / 3.0;
constexpr double row_pitch = 56;
constexpr double first_row = 84;
constexpr double paired_split = 304.16;
constexpr double paired_second = 316.16;
constexpr const char* password_note
    = "The password is kept in memory for this session only and is never written to disk.";
constexpr const char* engine_prefix = "db.modal.engine:";
constexpr const char* field_prefix = "db.modal.field:";

// Only the Password input is masked. The id and the label come from the field's info entry.
vorn_ui::TextInput make_input(DialogField field)
{
    const DialogFieldInfo& info = dialog_field_info(field);
    return vorn_ui::TextInput::local()
        .with_id(std::string(info.input_id))
        .with_label(std::string(info.accessibility_label))
        .with_masked(field == DialogField::Password)
        .with_font_size(13.0);
}

// `m_inputs` is indexed by the enum's value, and `sync`, `apply_focus` and `push_texts` cast
// indices back to DialogField. The constructor's input order must therefore follow the enum's
// order.
std::size_t index_of(DialogField field)
{
    return static_cast<std::size_t>(field);
}

// The rows of an engine: one field (full width) or two (paired) each.
std::vector<std::vector<DialogField>> field_rows(EngineKind engine)
{
    // SQLite gets two full-width rows. The other engines get four rows, with Host/Port and
    // User/Password paired.
    if (engine == EngineKind::SQLite) {
        return {{DialogField::Name}, {DialogField::FilePath}};
    }
    return {{DialogField::Name}, {DialogField::Host, DialogField::Port}, {DialogField::Database},
        {DialogField::User, DialogField::Password}};
}

// An unknown key gives none, and `perform` then ignores the action.
std::optional<EngineKind> engine_by_key(std::string_view key)
{
    if (key == "postgres") {
        return EngineKind::PostgreSQL;
    }
    if (key == "mysql") {
        return EngineKind::MySQL;
    }
    if (key == "sqlite") {
        return EngineKind::SQLite;
    }
    return std::nullopt;
}

bool is_visible(const std::vector<DialogField>& fields, DialogField field)
{
    return std::find(fields.begin(), fields.end(), field) != fields.end();
}

} // namespace

ConnectionDialogRects connection_dialog_rects(
    const vorn_ui::Rect& window, EngineKind engine, const vorn_ui::Metrics& metrics)
{
    const double m = metrics.section_gap;
    const double n = metrics.footer_gap;
    // The SQLite body is 216 px. Other engines have 328 px plus an extra section gap, and both
    // then add a section gap, 32 px for the footer buttons and a footer gap. With a section gap of
    // 16 and a footer gap of 12, SQLite comes to 276 px and the others to 404 px.
    const double height = (engine == EngineKind::SQLite ? 216.0 : 328.0 + m) + m + 32.0 + n;
    // The card is always 460 px wide, even in a narrower window, where it overruns both sides.
    const double x0 = window.x0 + (window.width() - card_width) / 2.0;
    const double y0 = window.y0 + (window.height() - height) / 2.0;

    ConnectionDialogRects rects;
    rects.window = window;
    rects.card = vorn_ui::Rect {x0, y0, x0 + card_width, y0 + height};
    for (std::size_t k = 0; k < rects.chips.size(); ++k) {
        const double start = x0 + 24 + static_cast<double>(k) * chip_pitch;
        // There are three chips 32 px high at 36–68 px below the top, each 6 px narrower than the
        // pitch, which leaves a gap after each one.
        rects.chips[k] = vorn_ui::Rect {start, y0 + 36, start + chip_pitch - 6, y0 + 68};
    }
    // Rows start 84 px below the top and are 56 px apart. Each row's label sits at the row top,
    // and its box spans 16–44 px below it.
    double y = y0 + first_row;
    for (const auto& row : field_rows(engine)) {
        if (row.size() == 1) {
            rects.fields.push_back({row[0], {x0 + 24, y}, vorn_ui::Rect {x0 + 24, y + 16, x0 + 436, y + 44}});
        } else {
            rects.fields.push_back(
                {row[0], {x0 + 24, y}, vorn_ui::Rect {x0 + 24, y + 16, x0 + paired_split, y + 44}});
            rects.fields.push_back({row[1], {x0 + paired_second, y},
                vorn_ui::Rect {x0 + paired_second, y + 16, x0 + 436, y + 44}});
        }
        y += row_pitch;
    }
    // The password note only appears for engines with credentials. It is placed 2 px below the
    // last field's box, which is the Password box in the last row.
    if (engine != EngineKind::SQLite) {
        rects.note = vorn_ui::Point {x0 + 24, rects.fields.back().box.y1 + 2};
    }
    const ModalFooter footer = modal_footer_rects(rects.card);
    rects.cancel = footer.dismiss;
    rects.save = footer.confirm;
    return rects;
}

// The inputs are built in enum order. `sync` then runs immediately, so a model that is already
// open has its texts loaded.
ConnectionDialog::ConnectionDialog(ConnectionDialogModel& model)
    : m_model(model)
    , m_inputs {make_input(DialogField::Name), make_input(DialogField::Host), make_input(DialogField::Port),
          make_input(DialogField::Database), make_input(DialogField::User), make_input(DialogField::Password),
          make_input(DialogField::FilePath)}
{
    sync();
}

// The destructor wipes both the live password input and the password of any saved record that was
// never taken.
ConnectionDialog::~ConnectionDialog()
{
    wipe_password();
    if (m_saved) {
        wipe_text(m_saved->password);
    }
}

vorn_ui::TextInput& ConnectionDialog::editable(DialogField field)
{
    return m_inputs.at(index_of(field));
}

const vorn_ui::TextInput& ConnectionDialog::input(DialogField field) const
{
    return m_inputs.at(index_of(field));
}

const std::vector<DialogField>& ConnectionDialog::visible() const
{
    return visible_dialog_fields(m_model.engine());
}

// This returns null when the dialog is closed, when nothing is focused, or when the focus points
// at a field the current engine does not show, such as Host after a switch to SQLite.
vorn_ui::TextInput* ConnectionDialog::focused_input()
{
    const auto& field = m_model.focused();
    if (!m_model.is_open() || !field || !is_visible(visible(), *field)) {
        return nullptr;
    }
    return &editable(*field);
}

const vorn_ui::TextInput* ConnectionDialog::focused_input() const
{
    return const_cast<ConnectionDialog*>(this)->focused_input();
}

void ConnectionDialog::wipe_password()
{
    editable(DialogField::Password).wipe();
}

// A generation change while the dialog is open counts as a new opening. The password input is only
// wiped, never refilled, because the model holds no password text.
void ConnectionDialog::sync()
{
    if (m_model.is_open() && (!m_shown || m_loaded_generation != m_model.generation())) {
        // A fresh opening: every input starts from the model's texts with no history to undo into.
        for (std::size_t i = 0; i < m_inputs.size(); ++i) {
            const auto field = static_cast<DialogField>(i);
            m_inputs[i].wipe();
            if (field != DialogField::Password) {
                m_inputs[i].reset_text(m_model.text(field));
            }
        }
        m_loaded_generation = m_model.generation();
        m_shown = true;
    } else if (!m_model.is_open() && m_shown) {
        wipe_password();
        for (auto& field_input : m_inputs) {
            field_input.set_focused(false);
        }
        m_shown = false;
    }
    // Layout follows the engine. A model whose engine changed outside `choose_engine` is caught
    // here.
    if (m_model.is_open() && m_laid_out_engine != m_model.engine()) {
        relayout();
    }
    apply_focus();
}

// The window and metrics are kept so that `sync` and `choose_engine` can call `relayout` later
// without them.
void ConnectionDialog::layout(const vorn_ui::Rect& window, const vorn_ui::Metrics& metrics)
{
    m_window = window;
    m_metrics = metrics;
    set_bounds(window);
    relayout();
}

void ConnectionDialog::relayout()
{
    m_laid_out_engine = m_model.engine();
    m_rects = connection_dialog_rects(m_window, m_laid_out_engine, m_metrics);
    // Every input first gets an empty rectangle, so the fields the current engine hides have no
    // area. Only the shown fields then get their boxes.
    for (auto& field_input : m_inputs) {
        field_input.apply_layout_external(vorn_ui::Rect {});
    }
    for (const DialogFieldRect& field : m_rects.fields) {
        editable(field.field).apply_layout_external(modal_input_rect(field.box));
    }
}

void ConnectionDialog::apply_focus()
{
    const auto& shown = visible();
    for (std::size_t i = 0; i < m_inputs.size(); ++i) {
        const auto field = static_cast<DialogField>(i);
        // An input is focused only while the dialog is open, the model's focus names that field,
        // and the field is shown. `set_focused` is called only where the state actually differs.
        const bool focused = m_model.is_open() && m_model.focused() == field && is_visible(shown, field);
        if (m_inputs[i].focused() != focused) {
            m_inputs[i].set_focused(focused);
        }
    }
}

void ConnectionDialog::push_texts()
{
    // The model keeps the texts its rules read (the port for the engine switch, all of them for the
    // record); the password stays in its input only.
    for (std::size_t i = 0; i < m_inputs.size(); ++i) {
        const auto field = static_cast<DialogField>(i);
        // Only changed texts are written. Password is skipped, so the model never sees it.
        if (field != DialogField::Password && m_model.text(field) != m_inputs[i].text()) {
            m_model.set_text(field, m_inputs[i].text());
        }
    }
}

// The hit order is buttons, chips, fields, the card body, then outside. A Field target carries the
// current engine, while a Chip target carries the engine in that chip's slot.
DialogTarget ConnectionDialog::hit(vorn_ui::Point point) const
{
    using Part = DialogTarget::Part;
    if (m_rects.cancel.contains(point)) {
        return {Part::Cancel};
    }
    if (m_rects.save.contains(point)) {
        return {Part::Save};
    }
    for (std::size_t k = 0; k < m_rects.chips.size(); ++k) {
        if (m_rects.chips[k].contains(point)) {
            return {Part::Chip, dialog_chip_engines[k]};
        }
    }
    for (const DialogFieldRect& field : m_rects.fields) {
        if (field.box.contains(point)) {
            return {Part::Field, m_model.engine(), field.field};
        }
    }
    if (m_rects.card.contains(point)) {
        return {Part::Card};
    }
    return {Part::Outside};
}

std::optional<ConnectionRecord> ConnectionDialog::take_saved()
{
    // The saved record is exchanged out, so a second call returns none until the next save.
    return std::exchange(m_saved, std::nullopt);
}

void ConnectionDialog::save()
{
    // `sync` runs first, so a model closed elsewhere is not saved. The record's password comes
    // from the input because the model never holds it.
    sync();
    if (!m_model.is_open()) {
        return;
    }
    push_texts();
    ConnectionRecord record = m_model.build_record();
    record.password = editable(DialogField::Password).text();
    hand_over(m_saved, std::move(record));
    // Closing after `hand_over` lets `sync` wipe the password input.
    close();
}

void ConnectionDialog::close()
{
    // The texts are pushed before the model closes, so it keeps what was typed. The `sync` that
    // follows wipes the password and drops focus.
    push_texts();
    m_model.close();
    sync();
}

void ConnectionDialog::choose_engine(EngineKind engine)
{
    sync();
    if (!m_model.is_open()) {
        return;
    }
    // Pushing first lets `set_engine` read the current port. The model's port, which may now
    // differ, is written back only when it differs.
    push_texts();
    m_model.set_engine(engine);
    vorn_ui::TextInput& port = editable(DialogField::Port);
    if (port.text() != m_model.text(DialogField::Port)) {
        port.set_text(m_model.text(DialogField::Port));
    }
    relayout();
    apply_focus();
}

void ConnectionDialog::focus(std::optional<DialogField> field)
{
    // A hidden field is ignored. An empty optional clears the focus.
    if (field && !is_visible(visible(), *field)) {
        return;
    }
    m_model.focus(field);
    apply_focus();
}

void ConnectionDialog::set_field_text(DialogField field, std::string_view text)
{
    if (!is_visible(visible(), field)) {
        return;
    }
    // A SetValue on Password reaches only the input, because `push_texts` skips that field.
    editable(field).set_text(text);
    push_texts();
    focus(field);
}

void ConnectionDialog::focus_previous()
{
    const auto& shown = visible();
    const auto& current = m_model.focused();
    // With no focus, or with focus on the first field or on a field not shown, the focus moves to
    // the last shown field. Otherwise it moves to the shown field before the current one.
    auto at = current ? std::find(shown.begin(), shown.end(), *current) : shown.end();
    if (at == shown.end() || at == shown.begin()) {
        m_model.focus(shown.back());
    } else {
        m_model.focus(*std::prev(at));
    }
}

// --- events --------------------------------------------------------------------------------------------

void ConnectionDialog::pointer_to_inputs(const vorn_ui::Event& event, vorn_ui::EventContext& ctx)
{
    // The event is passed to every shown input, not just the focused one.
    for (DialogField field : visible()) {
        editable(field).handle_event(event, ctx);
    }
}

void ConnectionDialog::press(const vorn_ui::PointerPressEvent& press, vorn_ui::EventContext& ctx)
{
    using Part = DialogTarget::Part;
    const DialogTarget target = hit(press.position);
    // Non-primary buttons only reach the field under the pointer, and only if that field is
    // already focused.
    if (press.button != vorn_ui::PointerButton::Primary) {
        // Other buttons change nothing but may reach the input under them (it ignores them today).
        if (target.part == Part::Field && m_model.focused() == target.field) {
            editable(target.field).handle_event(vorn_ui::Event {press}, ctx);
            apply_focus();
        }
        return;
    }
    switch (target.part) {
    case Part::Cancel:
    // A primary press outside the card closes the dialog just as Cancel does, while a press on the
    // card body does nothing.
    case Part::Outside:
        close();
        break;
    case Part::Save:
        save();
        break;
    case Part::Chip:
        choose_engine(target.engine);
        break;
    case Part::Field:
        // The model's focus moves before the press reaches the input. `apply_focus` afterwards
        // brings every input's focus flag back to the model's choice.
        focus(target.field);
        press_into_input(editable(target.field), press, ctx);
        apply_focus();
        break;
    case Part::Card:
        break;
    }
}

bool ConnectionDialog::handle_tab(const vorn_ui::KeyEvent& key)
{
    // With Ctrl or Alt, Tab is left to the focused input.
    if (key.modifiers.command() || key.modifiers.alt) {
        return false;
    }
    if (key.modifiers.shift) {
        focus_previous();
    } else {
        m_model.focus_next();
    }
    apply_focus();
    return true;
}

// --- semantic actions ----------------------------------------------------------------------------------

void ConnectionDialog::perform(const vorn_ui::a11y::SemanticAction& action)
{
    const std::string_view id = action.id;
    const auto kind_in = [&](std::initializer_list<ActionKind> kinds) {
        return std::find(kinds.begin(), kinds.end(), action.kind) != kinds.end();
    };
    // Cancel and Save take only Default. Engine chips take Default or Select. A field takes
    // SetValue, where a missing text counts as empty, or Default/Focus, and hidden fields are
    // ignored.
    if (id == "db.modal.cancel" && kind_in({ActionKind::Default})) {
        close();
    } else if (id == "db.modal.save" && kind_in({ActionKind::Default})) {
        save();
    } else if (id.starts_with(engine_prefix)) {
        const auto engine = engine_by_key(id.substr(std::string_view(engine_prefix).size()));
        if (engine && kind_in({ActionKind::Default, ActionKind::Select})) {
            choose_engine(*engine);
        }
    } else if (id.starts_with(field_prefix)) {
        const auto field = dialog_field_by_key(id.substr(std::string_view(field_prefix).size()));
        if (field && is_visible(visible(), *field)) {
            if (action.kind == ActionKind::SetValue) {
                set_field_text(*field, action.text.value_or(std::string()));
            } else if (kind_in({ActionKind::Default, ActionKind::Focus})) {
                focus(*field);
            }
        }
    }
}

// --- drawing -------------------------------------------------------------------------------------------

void ConnectionDialog::draw(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx)
{
    using vorn_ui::Point;
    using vorn_ui::TextStyle;
    // `sync` runs first, so an opening, closing or engine change since the last frame is reflected
    // before anything is painted. Nothing is drawn while the dialog is closed or before the card
    // has a rectangle.
    sync();
    if (!m_model.is_open() || m_rects.card.is_empty()) {
        return;
    }
    const auto& theme = ctx.theme;
    const auto& colors = theme.colors;
    const vorn_ui::Rect& card = m_rects.card;
    paint_modal_card(scene, theme, m_rects.window, card);

    vorn_ui::ClipScope clip(scene, card);
    // The title's line is centred on y0 + 20: drawn from there downwards, an 18 px line would run into
    // the engine chips 16 px below.
    const TextStyle title_style {18.0, vorn_ui::FontWeight::Semibold};
    ctx.text.draw_text(scene, "New connection", title_style,
        Point {card.x0 + 24, card.y0 + 20 - ctx.text.line_height(title_style) / 2.0}, colors.text_primary);

    const TextStyle chip_style {12.5};
    for (std::size_t k = 0; k < m_rects.chips.size(); ++k) {
        const vorn_ui::Rect& chip = m_rects.chips[k];
        const EngineKind engine = dialog_chip_engines[k];
        const std::string_view label = engine_label(engine);
        vorn_ui::Color label_colour = colors.text_primary;
        // The chip for the model's engine is filled with the accent colour and its label uses the
        // matching on-surface colour. The other chips get the input ground with hover.
        if (engine == m_model.engine()) {
            scene.fill_rounded_rect(chip, corner_radius(chip, 6), colors.accent);
            label_colour = colors.on_surface(colors.accent);
        } else {
            vorn_ui::surface::card_filled(
                scene, theme, chip, 6, colors.input_ground, hover_flag(hovered(chip)));
        }
        // The label is centred horizontally and sits 8 px below the chip's top.
        const double width = ctx.text.measure(label, chip_style).width;
        ctx.text.draw_text(scene, label, chip_style,
            Point {chip.x0 + (chip.width() - width) / 2.0, chip.y0 + 8}, label_colour);
    }

    for (const DialogFieldRect& field : m_rects.fields) {
        paint_modal_field(
            scene, ctx, dialog_field_info(field.field).label, field.label, field.box, editable(field.field));
    }
    if (m_rects.note) {
        // The note wraps within the 412 px content width.
        ctx.text.draw_text_within(scene, password_note, TextStyle {10.5}, *m_rects.note, content_width,
            colors.text_muted, vorn_ui::TextWrap::Wrap);
    }

    paint_modal_button(
        scene, ctx, m_rects.cancel, "Cancel", vorn_ui::ButtonVariant::Normal, hovered(m_rects.cancel));
    paint_modal_button(
        scene, ctx, m_rects.save, "Save", vorn_ui::ButtonVariant::Emphasised, hovered(m_rects.save));
}

// --- framework hooks -----------------------------------------------------------------------------------

bool ConnectionDialog::over_text(vorn_ui::Point position) const
{
    // This stays true off the boxes while any shown field's drag is in progress.
    return std::any_of(m_rects.fields.begin(), m_rects.fields.end(), [&](const DialogFieldRect& field) {
        return field.box.contains(position) || input(field.field).drag_in_progress();
    });
}

bool ConnectionDialog::has_text_focus() const
{
    return focused_input() != nullptr;
}

bool ConnectionDialog::drag_in_progress() const
{
    // All inputs are checked, including those the current engine hides.
    return std::any_of(m_inputs.begin(), m_inputs.end(),
        [](const vorn_ui::TextInput& field_input) { return field_input.drag_in_progress(); });
}

std::optional<std::string> ConnectionDialog::text_review() const
{
    // The masked input answers nothing, so the password never reaches a review.
    const vorn_ui::TextInput* target = focused_input();
    return target != nullptr ? target->text_review() : std::nullopt;
}

std::optional<vorn_ui::a11y::AccessNode> ConnectionDialog::accessibility() const
{
    if (!m_model.is_open()) {
        return std::nullopt;
    }
    // The Dialog node is given only while the model is open.
    AccessNode dialog = AccessNode::make(Role::Dialog, std::string(node_id), "New database connection");
    dialog.description = "Enter connection details. Passwords stay on this device.";
    dialog.bounds = m_rects.card;

    AccessNode engines = AccessNode::make(Role::Group, "", "Database engine");
    // The group's bounds run from the first chip to the right edge of the last chip.
    vorn_ui::Rect group_bounds = m_rects.chips.front();
    group_bounds.x1 = m_rects.chips.back().x1;
    engines.bounds = group_bounds;
    // The chips are listed in a fixed PostgreSQL, MySQL, SQLite order. Each one's bounds come from
    // its position in `dialog_chip_engines`, which may be ordered differently.
    for (const EngineKind engine : {EngineKind::PostgreSQL, EngineKind::MySQL, EngineKind::SQLite}) {
        AccessNode chip = AccessNode::make(Role::Button,
            std::string(engine_prefix) + std::string(engine_identifier(engine)),
            std::string(engine_label(engine)));
        const auto at = std::find(dialog_chip_engines.begin(), dialog_chip_engines.end(), engine);
        chip.bounds = m_rects.chips.at(static_cast<std::size_t>(at - dialog_chip_engines.begin()));
        chip.selected = engine == m_model.engine();
        chip.actions = {ActionKind::Default, ActionKind::Select};
        engines.children.push_back(std::move(chip));
    }
    dialog.children.push_back(std::move(engines));

    for (const DialogFieldRect& field : m_rects.fields) {
        const DialogFieldInfo& info = dialog_field_info(field.field);
        AccessNode node = AccessNode::make(Role::TextInput, std::string(field_prefix) + std::string(info.key),
            std::string(info.accessibility_label));
        // The password node is marked masked and gets no value, while the other fields expose
        // their current text.
        if (field.field == DialogField::Password) {
            node.description = "Password field";
            node.masked = true; // exposed as a password text that answers nothing
        } else {
            node.value = input(field.field).text();
        }
        if (auto own = input(field.field).accessibility()) {
            node.text = own->text; // empty for the masked password
        }
        node.bounds = field.box;
        node.focused = input(field.field).focused();
        node.focusable = true;
        node.actions = {ActionKind::Default, ActionKind::Focus, ActionKind::SetValue};
        dialog.children.push_back(std::move(node));
    }

    AccessNode cancel = AccessNode::make(Role::Button, "db.modal.cancel", "Cancel");
    cancel.bounds = m_rects.cancel;
    cancel.actions = {ActionKind::Default};
    AccessNode save = AccessNode::make(Role::Button, "db.modal.save", "Save connection");
    save.bounds = m_rects.save;
    save.actions = {ActionKind::Default};
    dialog.children.push_back(std::move(cancel));
    dialog.children.push_back(std::move(save));
    return dialog;
}

} // namespace db_client
