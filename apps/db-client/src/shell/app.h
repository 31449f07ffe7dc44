#pragma once

// The root widget of the window: the workspace state, the widgets that draw it, and the hooks the
// framework asks each frame. It owns two kinds of widgets: the child widgets it reports to the framework
// (editor, divider, resize menu, empty state) and the region widgets it lays out, draws and routes
// itself (tab bar, toolbar, sidebar, grids, structure panel, confirmation card; see workspace_view.h).
// Input routing lives in app_input.cpp; the state and its per-frame work in workspace_state.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vorn_ui/app.h>
#include <vorn_ui/widgets/empty_state.h>
#include <vorn_ui/widgets/status_bubble.h>

#include "widgets/query_divider.h"
#include "widgets/query_editor_child.h"
#include "widgets/query_resize_menu.h"
#include "shell/save_dialog_adapter.h"
#include "widgets/snippets_menu.h"
#include "view_models/workspace_layout.h"
#include "state/workspace_state.h"
#include "views/workspace_view.h"

namespace db_client {

/// The application's root widget.
class DbClientApp final : public vorn_ui::RootWidget {
public:
    /// How long the status bubble stays fully visible after its text changes, in seconds.
    static constexpr double status_bubble_seconds = 1.9;

    explicit DbClientApp(WorkspaceState state);
    ~DbClientApp() override;

    WorkspaceState& state() { return m_state; }
    const WorkspaceState& state() const { return m_state; }
    QueryEditorChild& query_editor() { return m_editor; }
    QueryDivider& query_divider() { return m_divider; }
    QueryResizeMenu& query_resize_menu() { return m_resize_menu; }
    SnippetsMenu& snippets_menu() { return m_snippets; }
    vorn_ui::EmptyState& empty_state() { return m_empty_state; }
    const vorn_ui::StatusBubble& status_bubble() const { return m_bubble; }
    const WorkspaceLayout& workspace_layout() const { return m_layout; }
    const LayoutMetrics& layout_metrics() const { return m_metrics; }
    /// The region widgets as the last layout pass left them.
    const WorkspaceRegions& regions() const { return m_regions; }
    /// The status bubble's text as of the last update.
    const std::string& status_line() const { return m_status_line; }
    /// What this frame draws: the state, the layout and the widgets shown now.
    WorkspaceView make_view();

    // RootWidget
    /// Per frame: editor-height commands, the empty state's request, the state's own work (seeding,
    /// replies, the document's connections, search), the editor bound to the document's text, and the
    /// status bubble following the status line.
    void update(vorn_ui::UpdateContext& ctx) override;
    bool frame_requested() override;
    std::optional<vorn_actions::ActionContext> take_action_context() override;
    std::vector<std::string> handled_operation_kinds() const override;
    vorn_actions::InvocationOutcome execute_invocation(const vorn_actions::InvocationId& id,
        vorn_actions::InvocationMode mode, const vorn_actions::EncodedAction& action) override;
    vorn_actions::InvocationOutcome invocation_progress(
        const vorn_actions::InvocationId& id, bool cancel) override;
    std::optional<nlohmann::json> automation_state() const override;
    /// The single "Database" provider over the shared search state.
    std::vector<std::shared_ptr<vorn_ui::SearchProvider>> search_providers() override;
    /// The workspace resource: the only one listed at top level.
    std::vector<vorn_actions::ActionResource> resources(vorn_ui::doc::Document* document) override;
    std::vector<vorn_actions::ActionResource> list_resources(
        vorn_ui::doc::Document* document, std::uint64_t start, std::uint64_t page_size) override;
    /// "database", or a resource stored by the last successful search refresh.
    std::optional<vorn_actions::ActionResource> find_resource(
        vorn_ui::doc::Document* document, std::string_view id) override;

    // Widget
    std::string_view type_name() const override { return "DbClientApp"; }
    vorn_ui::Size measure(const vorn_ui::SizeProposal& proposal, vorn_ui::LayoutContext& ctx) override;
    void apply_layout(
        const vorn_ui::LayoutTree& tree, vorn_ui::NodeId node, vorn_ui::LayoutContext& ctx) override;
    void draw(vorn_ui::Scene& scene, vorn_ui::PaintContext& ctx) override;
    vorn_ui::EventResult handle_event(const vorn_ui::Event& event, vorn_ui::EventContext& ctx) override;
    std::optional<vorn_ui::CursorShape> cursor_shape(vorn_ui::Point position) const override;
    std::optional<vorn_ui::Rect> ime_cursor_rect() const override;
    bool perform_action(vorn_ui::a11y::ActionKind kind, const std::optional<std::string>& text) override;
    bool perform_semantic_action(const vorn_ui::a11y::SemanticAction& action) override;
    bool needs_commit() const override;
    std::optional<vorn_ui::WidgetState> get_state() const override;
    void set_state(const vorn_ui::WidgetState& state) override;
    std::optional<std::string> text_review() const override;
    std::vector<vorn_ui::Widget*> children() override;
    bool layout_changed() override;
    bool drag_in_progress() const override;
    bool has_text_focus() const override;
    std::optional<vorn_ui::TextInputKind> text_input_kind() const override;

private:
    // What decides the children: no connections, resize menu open (Query tab only), the active tab.
    using LayoutKey = std::array<std::uint8_t, 3>;

    bool has_connections() const { return !m_state.session.connections().empty(); }
    bool query_tab() const { return m_state.session.tab() == WorkspaceTab::Query; }
    bool editor_shown() const { return has_connections() && query_tab(); }
    LayoutKey layout_key() const;

    // Layout.
    void layout_pass(vorn_ui::TextRenderer& text, const vorn_ui::Theme& theme);

    // Commands of the divider and the resize menu, executed right after the event that made them and
    // at the start of each frame.
    void execute_height_commands();
    void open_resize_menu();
    void follow_status_line(double now);

    // Input (app_input.cpp).
    vorn_ui::EventResult route_event(const vorn_ui::Event& event, vorn_ui::EventContext& ctx);
    bool handle_shortcut(const vorn_ui::KeyEvent& key);
    bool handle_escape();
    vorn_ui::EventResult handle_primary_press(
        const vorn_ui::PointerPressEvent& press, vorn_ui::EventContext& ctx);
    bool handle_wheel(const vorn_ui::WheelEvent& wheel, vorn_ui::TextRenderer& text);
    void select_tab(WorkspaceTab tab);
    void toggle_sidebar();
    void run_query_shortcut();
    void replace_editor_text(const std::string& sql);
    void focus_editor(bool focused);

    WorkspaceState m_state;
    std::shared_ptr<vorn_ui::SearchProvider> m_search_provider;
    QueryEditorChild m_editor;
    QueryDivider m_divider;
    QueryResizeMenu m_resize_menu;
    SnippetsMenu m_snippets;
    vorn_ui::EmptyState m_empty_state;
    vorn_ui::StatusBubble m_bubble {status_bubble_seconds};
    PortalSaveDialog m_save_dialog;

    WorkspaceLayout m_layout;
    LayoutMetrics m_metrics;
    WorkspaceRegions m_regions;
    std::string m_status_line;
    bool m_status_line_known = false;
    WorkspaceHover m_hover;
    double m_now = 0;
    std::optional<double> m_last_tick;
    bool m_relayout_requested = false;
    std::optional<LayoutKey> m_last_layout_key;
};

} // namespace db_client
