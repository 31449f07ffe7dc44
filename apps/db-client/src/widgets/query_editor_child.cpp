/*
 * Wraps the framework's code editor as the Query tab's SQL editor. Each layout, drawing, event,
 * cursor, input-method, accessibility and state call is passed straight to the editor. The editor
 * is built from CodeEditor::local() with SQL colouring, the class's font size and id, and the
 * label "SQL query". The wrapper's bounds follow the editor's after set_rect and apply_layout.
 */
#include "widgets/query_editor_child.h"

namespace db_client {

QueryEditorChild::QueryEditorChild()
    : m_editor(vorn_ui::CodeEditor::local()
                   .with_language(vorn_ui::EditorLanguage::Sql)
                   .with_font_size(font_size)
                   .with_id(widget_id)
                   .with_label("SQL query"))
{ }

vorn_ui::NodeId QueryEditorChild::build_layout(
    vorn_ui::LayoutTree& tree, std::optional<vorn_ui::NodeId> parent)
{
    return m_editor.build_layout(tree, parent);
}

vorn_ui::Size QueryEditorChild::measure(const vorn_ui::SizeProposal& proposal, vorn_ui::LayoutContext& ctx)
{
    return m_editor.measure(proposal, ctx);
}

void QueryEditorChild::apply_layout(
    const vorn_ui::LayoutTree& tree, vorn_ui::NodeId node, vorn_ui::LayoutContext& ctx)
{
    m_editor.apply_layout(tree, node, ctx);
    // The editor's bounds are copied after it lays itself out, so the wrapper and the editor agree
    // on where the widget sits.
    set_bounds(m_editor.bounds());
}

void QueryEditorChild::draw(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx)
{
    m_editor.draw(scene, ctx);
}

vorn_ui::EventResult QueryEditorChild::handle_event(const vorn_ui::Event& event, vorn_ui::EventContext& ctx)
{
    return m_editor.handle_event(event, ctx);
}

std::optional<vorn_ui::CursorShape> QueryEditorChild::cursor_shape(vorn_ui::Point position) const
{
    return m_editor.cursor_shape(position);
}

std::optional<vorn_ui::Rect> QueryEditorChild::ime_cursor_rect() const
{
    return m_editor.ime_cursor_rect();
}

std::optional<vorn_ui::a11y::AccessNode> QueryEditorChild::accessibility() const
{
    return m_editor.accessibility();
}

bool QueryEditorChild::perform_action(vorn_ui::a11y::ActionKind kind, const std::optional<std::string>& text)
{
    return m_editor.perform_action(kind, text);
}

bool QueryEditorChild::perform_semantic_action(const vorn_ui::a11y::SemanticAction& action)
{
    // A key-action id is turned into an accessibility action kind and performed on the editor with
    // the action's text; an id that does not parse returns false and is never offered to the
    // editor.
    const auto kind = vorn_ui::a11y::parse_key_action_id(action.id);
    if (!kind) {
        return false;
    }
    return m_editor.perform_action(*kind, action.text);
}

} // namespace db_client
