#pragma once

// A single-line text input with the same editing as the code editor, optionally masked for
// passwords. A masked input shows one bullet per character; its text never reaches the clipboard,
// the accessibility value or the review text. The caller draws the box; the input draws the text,
// selection, composition and caret inside its rectangle.

#include <cstdint>
#include <optional>
#include <string>

#include "vorn_ui/widget.h"
#include "vorn_ui/widgets/edit_core.h"

namespace vorn_ui {

/// The text input widget.
class TextInput final : public Widget {
public:
    /// An empty, unmasked input.
    static TextInput local();

    /// The input with its widget id.
    TextInput with_id(std::string id) &&;
    /// The input holding `value` at first (the caret at its end).
    TextInput with_initial_value(std::string_view value) &&;
    /// The input masking its text.
    TextInput with_masked(bool masked) &&;
    /// The input with an accessibility label.
    TextInput with_label(std::string label) &&;
    /// The input drawing its text at `size` pixels.
    TextInput with_font_size(double size) &&;

    const std::string& text() const { return m_core.text(); }
    /// Replaces the text (undoable); the caret goes to the end.
    void set_text(std::string_view text);
    /// Replaces the text without undo history (a fresh start, e.g. a form's defaults); caret at the end.
    void reset_text(std::string_view text);
    /// Empties the input for good: text, undo and redo history and composition are dropped and their
    /// bytes zeroed before release (see `EditCore::wipe`); the scroll position returns to the start.
    void wipe();
    bool masked() const { return m_core.masked(); }
    void set_masked(bool masked) { m_core.set_masked(masked); }
    bool focused() const { return m_focused; }
    void set_focused(bool focused);
    const editing::EditCore& core() const { return m_core; }
    /// Counts the changes of the text.
    std::uint64_t revision() const { return m_core.revision(); }

    /// The height the input needs: one line with its vertical padding.
    double content_height() const;
    /// Gives the input its rectangle outside a layout pass.
    void apply_layout_external(const Rect& rect);
    /// The text as shown: the text itself, or a bullet per character when masked.
    std::string display_text() const;

    // Widget
    std::string_view type_name() const override { return "TextInput"; }
    Size measure(const SizeProposal& proposal, LayoutContext& ctx) override;
    void apply_layout(const LayoutTree& tree, NodeId node, LayoutContext& ctx) override;
    void draw(Scene& scene, PaintContext& ctx) override;
    EventResult handle_event(const Event& event, EventContext& ctx) override;
    std::optional<CursorShape> cursor_shape(Point position) const override;
    std::optional<Rect> ime_cursor_rect() const override;
    std::optional<a11y::AccessNode> accessibility() const override;
    bool perform_action(a11y::ActionKind kind, const std::optional<std::string>& text) override;
    bool perform_semantic_action(const a11y::SemanticAction& action) override;
    std::optional<WidgetState> get_state() const override;
    void set_state(const WidgetState& state) override;
    std::optional<std::string> text_review() const override;
    bool drag_in_progress() const override { return m_dragging; }
    bool has_text_focus() const override { return m_focused; }
    std::optional<TextInputKind> text_input_kind() const override;

    /// Vertical padding above and below the line.
    static constexpr double vertical_padding = 6.0;

private:
    TextInput();
    TextStyle style() const;
    std::size_t display_offset(std::size_t text_offset) const;
    std::size_t text_offset(std::size_t display_offset) const;
    std::size_t offset_at(Point point, TextRenderer& text) const;
    void keep_caret_visible(TextRenderer& text);
    double text_top() const;

    editing::EditCore m_core;
    std::string m_id;
    std::string m_label;
    double m_font_size = 13.0;
    double m_line_height = 17.0;
    Rect m_rect;
    double m_scroll_x = 0.0;
    double m_caret_x = 0.0;
    bool m_focused = false;
    bool m_dragging = false;
};

} // namespace vorn_ui
