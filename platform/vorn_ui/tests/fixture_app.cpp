// A small application on the launcher, for the end-to-end tests: a counter button, a text field that
// collects typed text, and a state report. "--animate" makes it request 30 frames after start;
// "--empty" starts with a different label. A note set through automation goes into the shared
// workspace document, so that two instances on one folder can show each other's changes.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vorn_ui/launch.h"
#include "vorn_ui/scene.h"
#include "vorn_ui/surface.h"
#include "vorn_ui/text.h"

namespace {

using namespace vorn_ui;

/// A child widget: a field that collects typed text and offers it for review.
class TypedField final : public Widget {
public:
    // Reports "TypedField" as the widget's type name.
    std::string_view type_name() const override { return "TypedField"; }

    // Handles typed text, Backspace, and Command+V/C. Anything else returns Ignored so the caller
    // can see it went unused.
    EventResult handle_event(const Event& event, EventContext& ctx) override
    {
        // A text input event appends its text unchanged. Typing "ab" and then "c" leaves "abc".
        if (const auto* text = std::get_if<TextInputEvent>(&event)) {
            m_text += text->text;
            return EventResult::Handled;
        }
        if (const auto* key = std::get_if<KeyEvent>(&event)) {
            // Backspace on an empty field is not handled here. It falls through to the checks
            // below and ends as Ignored.
            if (key->key == Key::Backspace && !m_text.empty()) {
                m_text.pop_back();
                return EventResult::Handled;
            }
            // Paste appends the clipboard text at the end rather than replacing the field.
            if (key->modifiers.command() && key->is_character("v")) {
                m_text += ctx.clipboard.text();
                return EventResult::Handled;
            }
            // Copy puts the whole collected text on the clipboard and leaves the field as it was.
            if (key->modifiers.command() && key->is_character("c")) {
                ctx.clipboard.set_text(m_text);
                return EventResult::Handled;
            }
        }
        return EventResult::Ignored;
    }

    // Exposes the field as a text input whose value is the collected text. SetValue is its only
    // offered action.
    std::optional<a11y::AccessNode> accessibility() const override
    {
        auto node = a11y::AccessNode::make(a11y::Role::TextInput, "fixture.field", "Typed text");
        node.value = m_text;
        node.bounds = bounds();
        node.actions = {a11y::ActionKind::SetValue};
        return node;
    }

    // Only a SetValue that carries text is accepted, and it replaces the whole text. Any other
    // kind, or a missing text, returns false and changes nothing.
    bool perform_action(a11y::ActionKind kind, const std::optional<std::string>& text) override
    {
        if (kind != a11y::ActionKind::SetValue || !text) {
            return false;
        }
        m_text = *text;
        return true;
    }

    std::optional<std::string> text_review() const override { return m_text; }
    // Text focus is claimed unconditionally, so the field's review text and input kind are always
    // on offer.
    bool has_text_focus() const override { return true; }
    std::optional<TextInputKind> text_input_kind() const override { return TextInputKind::Text; }
    const std::string& text() const { return m_text; }

private:
    std::string m_text;
};

class FixtureRoot final : public RootWidget {
public:
    // With animate set, 30 frames are requested; otherwise none. With empty set, the label is
    // "Empty start" instead of "Counter". The width and prepared flags are only kept for the
    // automation report.
    FixtureRoot(bool animate, bool empty, std::optional<std::uint32_t> width,
        std::optional<std::vector<std::string>> prepared = std::nullopt)
        : m_frames_wanted(animate ? 30 : 0)
        , m_label(empty ? "Empty start" : "Counter")
        , m_initial_width(width)
        , m_prepared(std::move(prepared))
    { }

    std::string_view type_name() const override { return "FixtureRoot"; }

    void update(UpdateContext& ctx) override
    {
        // Counted on every call, even when there is no document, so the count shows how often
        // update ran.
        ++m_updates;
        if (ctx.document == nullptr) {
            return;
        }
        // A pending note is written before the read below, so the read sees this instance's own
        // write. The pending note is dropped whether or not put succeeded. Only a successful put
        // marks a commit as needed.
        if (m_pending_note) {
            if (ctx.document->put(doc::ObjId::root(), "note", *m_pending_note)) {
                m_wrote_note = true;
            }
            m_pending_note.reset();
        }
        // Reads the note back from the document on every update, which picks up a note written by
        // another instance. A missing or non-string value leaves m_note as it was.
        if (auto note = ctx.document->get(doc::ObjId::root(), "note"); note && note->as_string() != nullptr) {
            m_note = *note->as_string();
        }
    }

    // Although the method is const, the mutable flag is cleared through std::exchange. Each
    // successful write therefore yields true exactly once.
    bool needs_commit() const override { return std::exchange(m_wrote_note, false); }

    bool frame_requested() override
    {
        // Counts down. With --animate, the first 30 calls return true and every later call returns
        // false.
        if (m_frames_wanted > 0) {
            --m_frames_wanted;
            return true;
        }
        return false;
    }

    std::vector<Widget*> children() override { return {&m_field}; }

    void apply_layout(const LayoutTree& tree, NodeId node, LayoutContext& ctx) override
    {
        // The button is at fixed coordinates. The field runs from x 20 to 20 short of the root's
        // right edge. A root from 0 to 640 gives a field from 20 to 620, between y 84 and 124.
        set_bounds(tree.rect(node));
        m_button = Rect {20, 20, 220, 64};
        m_field_rect = Rect {20, 84, bounds().x1 - 20, 124};
        // The field is laid out through its own one-node tree computed against m_field_rect, so
        // its bounds come out equal to that rectangle.
        LayoutTree own;
        const NodeId field_node = own.add({});
        own.compute(field_node, m_field_rect);
        m_field.apply_layout(own, field_node, ctx);
    }

    void draw(Scene& scene, PaintContext& ctx) override
    {
        const auto& colors = ctx.theme.colors;
        scene.fill_rounded_rect(m_button, 8, m_hover ? colors.accent_hover : colors.accent);
        // The button text joins label and count, for example "Counter 3".
        ctx.text.draw_text(scene, fmt::format("{} {}", m_label, m_count), TextStyle {14},
            Point {m_button.x0 + 14, m_button.y0 + 12}, colors.on_surface(colors.accent));
        surface::card_filled(scene, ctx.theme, m_field_rect, 6, colors.input_ground);
        // Field text is elided to the field width minus 20, matching the 10-pixel inset on the
        // left.
        ctx.text.draw_text_within(scene, m_field.text(), TextStyle {13},
            Point {m_field_rect.x0 + 10, m_field_rect.y0 + 10}, m_field_rect.width() - 20,
            colors.text_primary, TextWrap::Elide);
    }

    EventResult handle_event(const Event& event, EventContext& ctx) override
    {
        // Hover follows only pointer moves, so it stays as it was until the next move.
        if (const auto* move = std::get_if<PointerMoveEvent>(&event)) {
            m_hover = m_button.contains(move->position);
            return EventResult::Handled;
        }
        if (const auto* press = std::get_if<PointerPressEvent>(&event)) {
            // Every press is counted and its position kept. The count rises only for a primary
            // press inside the button.
            ++m_presses;
            m_last_press = press->position;
            if (press->button == PointerButton::Primary && m_button.contains(press->position)) {
                ++m_count;
            }
            return EventResult::Handled;
        }
        if (const auto* wheel = std::get_if<WheelEvent>(&event)) {
            m_scrolled += wheel->dy;
            return EventResult::Handled;
        }
        // Enter raises the count here and is never passed to the field.
        if (const auto* key = std::get_if<KeyEvent>(&event); key != nullptr && key->key == Key::Enter) {
            ++m_count;
            return EventResult::Handled;
        }
        // All other events, including text input and the remaining keys, go to the field.
        return m_field.handle_event(event, ctx);
    }

    std::optional<CursorShape> cursor_shape(Point position) const override
    {
        // The text cursor is shown only over the field rectangle.
        return m_field_rect.contains(position) ? CursorShape::Text : CursorShape::Default;
    }

    std::optional<a11y::AccessNode> accessibility() const override
    {
        auto root = a11y::AccessNode::make(a11y::Role::Group, "fixture.root", "Fixture");
        root.bounds = bounds();
        auto button = a11y::AccessNode::make(a11y::Role::Button, "fixture.counter", "Count");
        button.value = std::to_string(m_count);
        button.bounds = m_button;
        button.actions = {a11y::ActionKind::Default};
        auto note = a11y::AccessNode::make(a11y::Role::TextInput, "fixture.note", "Shared note");
        note.value = m_note;
        note.actions = {a11y::ActionKind::SetValue};
        // The group carries the counter, whose value is the count, and the shared note. The note
        // node has no bounds set.
        return std::move(root).with_children({button, note});
    }

    bool perform_semantic_action(const a11y::SemanticAction& action) override
    {
        if (action.id == "fixture.counter" && action.kind == a11y::ActionKind::Default) {
            ++m_count;
            return true;
        }
        // Setting the note only queues it. It reaches the document and m_note on the next update
        // that has a document, so an immediate read of "note" still shows the old value.
        if (action.id == "fixture.note" && action.kind == a11y::ActionKind::SetValue && action.text) {
            m_pending_note = *action.text;
            return true;
        }
        return false;
    }

    std::optional<nlohmann::json> automation_state() const override
    {
        // An absent width or absent prepared flags are reported as JSON null.
        return nlohmann::json {{"count", m_count}, {"label", m_label}, {"typed", m_field.text()},
            {"presses", m_presses}, {"last_press", {m_last_press.x, m_last_press.y}},
            {"scrolled", m_scrolled}, {"updates", m_updates}, {"note", m_note},
            {"initial_width", m_initial_width ? nlohmann::json(*m_initial_width) : nullptr},
            {"prepared", m_prepared ? nlohmann::json(*m_prepared) : nullptr}};
    }

private:
    TypedField m_field;
    // Frames still to be requested.
    int m_frames_wanted;
    std::string m_label;
    std::optional<std::uint32_t> m_initial_width;
    std::optional<std::vector<std::string>> m_prepared; ///< the flags the prepare hook was given
    Rect m_button;
    Rect m_field_rect;
    bool m_hover = false;
    int m_count = 0;
    int m_presses = 0;
    Point m_last_press;
    double m_scrolled = 0.0;
    long m_updates = 0;
    std::optional<std::string> m_pending_note;
    std::string m_note;
    // Mutable so that the const needs_commit can clear it.
    mutable bool m_wrote_note = false;
};

} // namespace

int main(int argc, char** argv)
{
    AppDescriptor descriptor;
    descriptor.app_id = "org.vorn.fixture-app";
    // These are the only flags the fixture declares. Their help texts follow.
    descriptor.flags = {"--empty", "--animate"};
    descriptor.flag_help
        = {{"--empty", "start with the empty label"}, {"--animate", "request 30 frames at start"}};
    descriptor.environment_help = {{"FIXTURE_NOTHING", "read by nobody; listed to test --help"}};
    // Builds the fixture with no flags, no width, and no prepared flags.
    descriptor.plain_constructor = [] { return std::make_unique<FixtureRoot>(false, false, std::nullopt); };
    // What the prepare hook was given, which the initial state reports ("prepared").
    auto prepared = std::make_shared<std::optional<std::vector<std::string>>>();
    // Records the launch flags only when no initial width is given. The shared slot is what
    // initial_state reads.
    descriptor.prepare = [prepared](const LaunchArgs& args) {
        if (!args.initial_width()) {
            *prepared = args.flags();
        }
    };
    // Copies whatever the prepare hook recorded. If nothing was recorded, "prepared" is reported
    // as null.
    descriptor.initial_state = [prepared](const LaunchArgs& args) {
        InitialState state;
        state.root = std::make_unique<FixtureRoot>(
            args.has("--animate"), args.has("--empty"), args.initial_width(), *prepared);
        return state;
    };
    descriptor.setup = [](App& app) { app.set_window_title("Fixture"); };
    descriptor.default_window_size = [] { return WindowSize {640, 400}; };
    descriptor.settle_frames = [] { return 1; };
    // The workspace document is opened from the folder with the options passed in. This document
    // is what the shared note lives in.
    descriptor.open_document = [](const std::filesystem::path& folder, persist::OpenOptions options) {
        return persist::open(folder, std::move(options));
    };
    // Hands the descriptor and command line to the launcher.
    launch::run_or_exit(descriptor, argc, argv);
}
