#pragma once

// A multi-line code editor bound to a text object of the collaborative document. Every local edit
// becomes a splice of that text; `pull` takes in changes made elsewhere while the caret and selection
// stay on their characters. Only the visible lines are laid out and drawn, and the line index and the
// colouring state are updated incrementally, so typing stays fast in long texts.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "vorn_doc/doc.h"
#include "vorn_ui/languages/tokens.h"
#include "vorn_ui/widget.h"
#include "vorn_ui/widgets/edit_core.h"

namespace vorn_ui {

/// The language an editor colours.
enum class EditorLanguage : unsigned char { Plain, Sql };

/// The code editor widget.
class CodeEditor final : public Widget {
public:
    /// An editor with an empty text that is not bound to any document yet.
    static CodeEditor local();

    /// The editor with its widget id (accessibility and semantic actions).
    CodeEditor with_id(std::string id) &&;
    /// The editor colouring `language`.
    CodeEditor with_language(EditorLanguage language) &&;
    /// The editor drawing its text at `size` pixels.
    CodeEditor with_font_size(double size) &&;
    /// The editor with an accessibility label.
    CodeEditor with_label(std::string label) &&;

    CodeEditor(CodeEditor&&) noexcept = default;
    CodeEditor& operator=(CodeEditor&&) noexcept = default;
    ~CodeEditor() override = default;

    /// Binds the editor to text object `text` of `doc`. A new binding loads the object's text and
    /// drops the undo history; binding the same object again does nothing. The document must outlive
    /// the binding (bind again or `unbind` before it goes).
    void bind_text(doc::Document& doc, const doc::ObjId& text);
    /// Binds the editor to text object `text`, made for the editor's first edit, and writes the editor's
    /// own text into it; the caret, selection and undo history stay.
    void adopt_text(doc::Document& doc, const doc::ObjId& text);
    /// Whether the editor is bound to a document's text object.
    bool bound() const { return m_binding->doc != nullptr && m_binding->obj.has_value(); }
    /// Ends the binding; the text stays.
    void unbind();
    /// Takes in the bound text's current content; the caret and selection keep their characters.
    void pull();
    /// True once after local edits changed the text (and the document), then false until the next.
    bool take_dirty();
    /// The last error of writing to the document, if any (the editor then rewrote the whole text).
    const std::optional<std::string>& last_sync_error() const { return m_binding->error; }

    /// Gives the editor its rectangle outside a layout pass.
    void set_rect(const Rect& rect);
    /// Draws the text, selection and caret into the rectangle, over the caller's ground.
    void draw_embedded(Scene& scene, PaintContext& ctx);
    /// The height all lines need, with the inner padding.
    double content_height() const;
    /// The height of one line at the editor's font size (after the first layout or drawing).
    double line_height() const { return m_line_height; }

    const std::string& text() const { return m_core.text(); }
    /// Replaces the text as a local edit (undoable, spliced into the bound document).
    void set_text(std::string_view text);
    bool focused() const { return m_focused; }
    void set_focused(bool focused);
    const editing::EditCore& core() const { return m_core; }
    /// Vertical and horizontal scroll offsets in pixels.
    double scroll_y() const { return m_scroll_y; }
    double scroll_x() const { return m_scroll_x; }

    // Widget
    std::string_view type_name() const override { return "CodeEditor"; }
    Size measure(const SizeProposal& proposal, LayoutContext& ctx) override;
    void apply_layout(const LayoutTree& tree, NodeId node, LayoutContext& ctx) override;
    void draw(Scene& scene, PaintContext& ctx) override;
    EventResult handle_event(const Event& event, EventContext& ctx) override;
    std::optional<CursorShape> cursor_shape(Point position) const override;
    std::optional<Rect> ime_cursor_rect() const override;
    std::optional<a11y::AccessNode> accessibility() const override;
    bool perform_action(a11y::ActionKind kind, const std::optional<std::string>& text) override;
    bool perform_semantic_action(const a11y::SemanticAction& action) override;
    bool needs_commit() const override { return m_binding->dirty; }
    std::optional<WidgetState> get_state() const override;
    void set_state(const WidgetState& state) override;
    std::optional<std::string> text_review() const override { return m_core.text(); }
    bool drag_in_progress() const override { return m_dragging; }
    bool has_text_focus() const override { return m_focused; }
    std::optional<TextInputKind> text_input_kind() const override;

    /// Inner padding between the rectangle and the text.
    static constexpr double padding = 8.0;

private:
    CodeEditor();
    // Where local splices go. It lives on the heap so that the core's listener keeps pointing at it
    // when the editor is moved.
    struct Binding {
        doc::Document* doc = nullptr;
        std::optional<doc::ObjId> obj;
        doc::Heads synced_heads;
        bool dirty = false;
        bool needs_full_write = false;
        std::optional<std::string> error;
        void on_splice(const editing::Splice& splice);
    };
    void resync_if_stale();
    void finish_local_edit();
    TextStyle style() const;
    Rect text_area() const;
    void refresh_line_height(TextRenderer& text);
    std::size_t offset_at(Point point, TextRenderer& text) const;
    void keep_caret_visible(TextRenderer& text);
    void measure_caret(TextRenderer& text);
    void clamp_scroll();
    void update_line_states(std::size_t up_to_line);
    EventResult handle_pointer(const Event& event, EventContext& ctx);
    void draw_line(Scene& scene, PaintContext& ctx, std::size_t line, double y, double x0);

    editing::EditCore m_core;
    std::string m_id;
    std::string m_label = "Code editor";
    EditorLanguage m_language = EditorLanguage::Plain;
    double m_font_size = 13.0;
    double m_line_height = 17.0;
    Rect m_rect;
    double m_scroll_y = 0.0;
    double m_scroll_x = 0.0;
    double m_caret_x = 0.0;
    bool m_focused = false;
    bool m_dragging = false;
    std::unique_ptr<Binding> m_binding;
    // Colouring state at the start of each line; valid for the first m_states_valid lines.
    std::vector<languages::LineState> m_line_states;
    std::size_t m_states_valid = 0;
    std::vector<languages::Token> m_tokens;
};

} // namespace vorn_ui
