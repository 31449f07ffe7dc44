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
#include <vorn_ui/widgets/tooltip.h>

#include "widgets/connection_dialog.h"
#include "widgets/password_prompt_card.h"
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
    /// When the tooltip of the control under the pointer is due to show; none otherwise.
    std::optional<double> wake_time(double now) const override;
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
    /// Stops the running statement (`cancel_query`); true when a cancellation was requested.
    bool cancel_running_query();
    /// True while an input method composes text in the editor: window keys then stay the editor's.
    bool composing_text() const;
    /// The tooltip follows the control under the pointer at `now` (none while a modal, the Snippets
    /// menu or a confirmation shows, or outside the Query tab).
    void follow_tooltip(double now);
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
    vorn_ui::Tooltip m_tooltip;
    PortalSaveDialog m_save_dialog;

    WorkspaceLayout m_layout;
    LayoutMetrics m_metrics;
    WorkspaceRegions m_regions;
    std::string m_status_line;
    /// Where the status bubble shows its line, as of the last layout pass.
    vorn_ui::Rect m_status_pill;
    bool m_status_line_known = false;
    WorkspaceHover m_hover;
    double m_now = 0;
    std::optional<double> m_last_tick;
    bool m_relayout_requested = false;
    std::optional<LayoutKey> m_last_layout_key;

    // --- Modal layers and the connection list's actions (app_modal.cpp) ----------------------------
public:
    /// The connection dialog and the password prompt, drawn over everything while open.
    ConnectionDialog& connection_dialog() { return m_dialog; }
    PasswordPromptCard& password_prompt_card() { return m_prompt; }
    /// True while the connection dialog or the password prompt shows.
    bool modal_open() const;
    /// The command palette stays closed while a modal shows.
    bool palette_allowed() const override;
    /// The open modal's node (the whole tree while it shows); none with no connections (the empty
    /// state has its own); otherwise the window's node (`workspace_access_node`).
    std::optional<vorn_ui::a11y::AccessNode> accessibility() const override;
    /// The editor's own node goes inside "db.editor.sql"; the divider's and the resize menu's follow the
    /// window's own nodes.
    std::string child_access_slot(const vorn_ui::Widget& child) const override;

private:
    /// The modal that takes input now: the dialog before the prompt; null when neither shows.
    vorn_ui::Widget* active_modal();
    const vorn_ui::Widget* active_modal() const;
    /// Follows the models (a dialog opened by a shortcut, a prompt opened by a reply).
    void sync_modals();
    /// Routing step 1: the event goes to the open modal and ends there.
    vorn_ui::EventResult route_modal(const vorn_ui::Event& event, vorn_ui::EventContext& ctx);
    /// Carries out what the modals asked for: a saved record, a password to try, a cancel.
    void finish_modal_requests();
    /// Any "db.modal." id goes to the open modal and is reported performed; every other id is not.
    bool perform_modal_action(const vorn_ui::a11y::SemanticAction& action);
    /// Lays the modals out over the window (layout pass).
    void lay_out_modals(vorn_ui::TextRenderer& text, const vorn_ui::Theme& theme);
    /// True when a modal opened or closed since the last call (the children change with it).
    bool modal_layout_changed();
    /// Whether the sidebar counts as open for presses: narrow, its mode is open; wide, reveal > 0.5.
    bool sidebar_takes_presses() const;
    /// A press on the connection list: "+ New connection", a row (connect) or its remove button.
    void press_connection_target(const SidebarTarget& target);
    /// "db.connection:" and "db.connection.remove:" actions; nullopt when the id is neither.
    std::optional<bool> perform_connection_action(const vorn_ui::a11y::SemanticAction& action);

    ConnectionDialog m_dialog {m_state.dialog};
    PasswordPromptCard m_prompt {m_state.password_prompt};
    bool m_modal_was_open = false;
    // --- end of modal layers --------------------------------------------------------------------

    // --- Browsing the schema tree (app_browse.cpp) --------------------------------------------------
private:
    /// Press target 11: a primary press on the tree's area while the sidebar is open gives the tree
    /// keyboard focus (taking it from the editor and the divider), highlights the pressed row and
    /// carries out the tree's target under the point.
    void press_schema_tree(vorn_ui::Point point);
    /// Carries out a tree target: toggles a schema or a table's columns, or opens a table (the tree's
    /// selection, `select_table`, and in a narrow window the sidebar closes).
    void apply_schema_tree_target(const SchemaTreeTarget& target);
    /// Routing step 5: a tree key while the tree has focus and shows. True when the key was the tree's.
    bool handle_schema_tree_key(const vorn_ui::KeyEvent& key);
    /// Routing step 6: the wheel over the tree's area scrolls it. True when it was over the area.
    bool handle_schema_tree_wheel(const vorn_ui::WheelEvent& wheel);
    /// Routing step 4: the tree's hover point follows the pointer; none once it left the window.
    void track_schema_tree_pointer(std::optional<vorn_ui::Point> position);
    /// "db.schema:" and "db.table:" actions; nullopt when the id has neither prefix.
    std::optional<bool> perform_schema_tree_action(const vorn_ui::a11y::SemanticAction& action);
    // --- end of schema tree browsing ----------------------------------------------------------------

    // --- The Data tab's pages and the structure view's scrolling (app_data.cpp) ------------------------
private:
    /// Routing step 6 for the Structure tab: a wheel over the structure panel scrolls it.
    bool handle_structure_wheel(const vorn_ui::WheelEvent& wheel, vorn_ui::TextRenderer& text);
    /// Data tab keys: PageDown scrolls the grid by a page, and at its last row moves to the next page;
    /// PageUp likewise upwards and to the previous page. False for every other key or tab.
    bool handle_data_key(const vorn_ui::KeyEvent& key);
    /// Structure tab keys: PageDown and PageUp scroll the structure view by a panel less one row, End
    /// and Home to its end and its top. False for every other key or tab.
    bool handle_structure_key(const vorn_ui::KeyEvent& key, vorn_ui::TextRenderer& text);
    /// A press on a page button of the Data tab; false when the hit is not one.
    bool press_data_page(const WorkspaceHit& hit);
    /// "db.data.next-page" and "db.data.previous-page" (default kind); nullopt when the id is neither.
    std::optional<bool> perform_data_action(const vorn_ui::a11y::SemanticAction& action);
    // --- end of the Data tab's pages ------------------------------------------------------------------

    // --- Selecting and copying cells in the grids (app_grid.cpp) --------------------------------------
private:
    /// The grid of the tab on show with the result it draws: the query results on the Query tab, the
    /// page of the selected table on the Data tab; none otherwise.
    struct ShownGrid {
        GridState& grid;
        const QueryResult& result;
    };
    std::optional<ShownGrid> shown_grid();
    /// A primary press on a grid's rows: the grid takes keyboard focus (the editor, the divider and the
    /// schema tree lose it) and the cell under the point is selected, or with Shift the block from the
    /// selection's anchor to it; holding the button and moving extends the block. False when the hit
    /// is not on a grid's rows.
    bool press_grid(const WorkspaceHit& hit, const vorn_ui::PointerPressEvent& press);
    /// While the button pressed on a cell is held, the block follows the pointer over the rows.
    void drag_grid_selection(vorn_ui::Point point);
    /// Keys of the grid on show while it has keyboard focus (and the editor has not): the arrows, Home
    /// and End (with the command modifier: the first and last row), PageUp and PageDown on the Query tab
    /// (on the Data tab they page), Shift extending the block; the command modifier with A selects
    /// every cell and with C copies the block to `clipboard` as tab-separated text. False for every
    /// other key.
    bool handle_grid_key(const vorn_ui::KeyEvent& key, vorn_ui::Clipboard& clipboard);
    /// Both grids lose keyboard focus (a press elsewhere, the editor taking focus).
    void blur_grids();
    /// Focus and Select on "db.query-results" and "db.data-grid" while their tab shows them: Focus gives
    /// the grid keyboard focus; Select does what a press does, on the cell "row,column" or the block
    /// "row,column:row,column" (zero-based, display rows in the grid's order), the first cell without a
    /// text. Nullopt when the id is neither.
    std::optional<bool> perform_grid_action(const vorn_ui::a11y::SemanticAction& action);

    /// A press on a cell started a drag that has not been replaced by another press.
    bool m_grid_dragging = false;
    // --- end of the grids' selection -------------------------------------------------------------------

    // --- Keys that go through the palette and the invocation path (app_input.cpp) ----------------------
public:
    /// Control+S asked for the name to save the editor's query under: the palette opens at the value of
    /// "Save current query".
    std::optional<vorn_actions::ActionAddress> take_palette_request() override;
    /// Control+Shift+E started "Export CSV" of the current result, run as the palette runs it.
    std::optional<vorn_actions::ControlInvocation> take_control_invocation() override;

private:
    /// Control+S: asks the palette for the query's name; with a blank editor the status says why not.
    void save_query_shortcut();
    /// Control+Shift+E: exports the current result to CSV through the save dialog; when there is no
    /// row-returning result, or other work runs, the status says why not.
    void export_result_shortcut();

    std::optional<vorn_actions::ActionAddress> m_palette_request;
    std::optional<vorn_actions::ControlInvocation> m_control_invocation;
    // --- end of the keys through the palette -------------------------------------------------------------
};

} // namespace db_client
