#pragma once

// The SQL editor of the Query tab: the framework's code editor, colouring SQL at 13.5 px under the id
// "sql-editor", bound to the workspace document's editor text. Everything the framework asks of it is
// passed to the editor; the editor's own accessibility actions are also offered in key-action form.

#include <optional>
#include <string>

#include <vorn_ui/widgets/code_editor.h>

namespace db_client {

/// The query editor child widget.
class QueryEditorChild final : public vorn_ui::Widget {
public:
    /// The editor's widget id.
    static constexpr const char* widget_id = "sql-editor";
    /// The editor's font size in pixels.
    static constexpr double font_size = 13.5;

    QueryEditorChild();

    vorn_ui::CodeEditor& editor() { return m_editor; }
    const vorn_ui::CodeEditor& editor() const { return m_editor; }

    /// Gives the editor its rectangle from the workspace layout.
    void set_rect(const vorn_ui::Rect& rect)
    {
        m_editor.set_rect(rect);
        set_bounds(rect);
    }

    // Widget
    std::string_view type_name() const override { return "QueryEditorChild"; }
    vorn_ui::NodeId build_layout(vorn_ui::LayoutTree& tree, std::optional<vorn_ui::NodeId> parent) override;
    vorn_ui::Size measure(const vorn_ui::SizeProposal& proposal, vorn_ui::LayoutContext& ctx) override;
    void apply_layout(
        const vorn_ui::LayoutTree& tree, vorn_ui::NodeId node, vorn_ui::LayoutContext& ctx) override;
    void draw(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx) override;
    vorn_ui::EventResult handle_event(const vorn_ui::Event& event, vorn_ui::EventContext& ctx) override;
    std::optional<vorn_ui::CursorShape> cursor_shape(vorn_ui::Point position) const override;
    std::optional<vorn_ui::Rect> ime_cursor_rect() const override;
    std::optional<vorn_ui::a11y::AccessNode> accessibility() const override;
    bool perform_action(vorn_ui::a11y::ActionKind kind, const std::optional<std::string>& text) override;
    /// Performs "vorn.key-action:<kind>" as the editor's accessibility action; every other id is not
    /// performed here.
    bool perform_semantic_action(const vorn_ui::a11y::SemanticAction& action) override;
    bool needs_commit() const override { return m_editor.needs_commit(); }
    std::optional<vorn_ui::WidgetState> get_state() const override { return m_editor.get_state(); }
    void set_state(const vorn_ui::WidgetState& state) override { m_editor.set_state(state); }
    std::optional<std::string> text_review() const override { return m_editor.text_review(); }
    bool drag_in_progress() const override { return m_editor.drag_in_progress(); }
    bool has_text_focus() const override { return m_editor.has_text_focus(); }
    std::optional<vorn_ui::TextInputKind> text_input_kind() const override
    {
        return m_editor.text_input_kind();
    }

private:
    vorn_ui::CodeEditor m_editor;
};

} // namespace db_client
