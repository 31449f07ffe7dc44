#pragma once

// Everything the application knows, apart from the widgets that draw it: the session, the view-state
// models, the pending confirmation and export, the sidebar, and the flags that tie the session to the
// workspace document and to the framework's operation executor. The root widget owns one and adds its
// widgets; keeping the state headless lets the update cycle, the operations and the demonstration
// start-up be tested without a window.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "document/workspace_document.h"
#include "engines/sqlite/sample_database.h"
#include "search/search_index.h"
#include "session/csv_export.h"
#include "session/session.h"
#include "session/statement_guard.h"
#include "view_models/connection_dialog_model.h"
#include "view_models/grid.h"
#include "view_models/password_prompt_model.h"
#include "view_models/query_height.h"
#include "view_models/schema_tree.h"
#include "view_models/workspace_layout.h"
#include "vorn_actions/host.h"
#include "vorn_actions/invocation_id.h"

namespace db_client {

/// Where the connection list comes from: the shared workspace document (Shared), or the session
/// alone. Fixed for the life of the window.
enum class WorkspaceMode { Shared, Demonstration };

/// The one framework invocation being tracked, and whether it changes what the window shows.
struct OperationInFlight {
    vorn_actions::InvocationId invocation {};
    bool changes_view = false;
};

class WorkspaceState final : public GuardHost {
public:
    WorkspaceState(Session session, WorkspaceMode mode);

    /// A new session with no connections, in document mode: the empty start.
    static Result<WorkspaceState> create_empty();

    WorkspaceMode mode() const { return m_mode; }
    bool demonstration() const { return m_mode == WorkspaceMode::Demonstration; }

    /// The workspace document this state reads and writes. The framework owns it for the life of the
    /// window and attaches it before the first update; null until then (and in headless tests that
    /// need none).
    void attach_document(Document* document) { m_document = document; }
    Document* document() const { return m_document; }

    /// The per-frame work that needs no widget: pending editor-height commands, a new-connection request
    /// from the empty state, first-frame seeding of the editor text (demonstration mode only), polling the
    /// worker, (document mode) following the document's connection list, including connect-after-add, the
    /// password prompt (opened when the active connection's server wanted a password or refused the one
    /// sent, closed once it connects or its connection is gone), and finally refreshing the resources and the search catalog; a new refresh failure becomes the
    /// session's error status.
    void update(double shown_editor_height);

    /// Whether another frame is needed without input: the sidebar animates toward its target, or the
    /// worker has outstanding requests. The status bubble's own need is the caller's to add.
    bool wants_frame(double window_width) const;

    // GuardHost: the editor text is the document's; refusals of a run become the session status.
    std::string editor_text() const override;
    std::optional<EngineKind> active_engine() const override;
    std::optional<std::string>& pending_confirmation() override { return m_pending_confirmation; }
    void run_editor_sql(std::string sql) override;

    Session session;
    SchemaTreeState schema_tree;
    GridState query_grid;
    GridState data_grid;
    /// The result generations the grids last took in, so a new result resets their view once.
    std::uint64_t query_grid_generation = 0;
    std::uint64_t data_grid_generation = 0;
    ConnectionDialogModel dialog;
    /// Asks for the active connection's password when its server wanted one or refused the one given.
    PasswordPromptModel password_prompt;
    QueryHeightChoice editor_height;
    /// A divider or resize-menu command waiting to be executed.
    std::optional<QueryHeightCommand> pending_height_command;
    /// The empty state's "New connection" action fired.
    bool new_connection_requested = false;
    CsvExportState csv_export;
    /// Shows save dialogs for CSV export; null when none is available (export then fails clearly).
    SaveDialogPortal* save_dialog_portal = nullptr;
    SidebarFlap sidebar;
    vorn_actions::ActionHost action_host;
    /// Connect to this connection as soon as the document lists it.
    std::optional<Uuid> connect_after_add;
    bool document_seeded = false;
    std::optional<OperationInFlight> operation_in_flight;
    /// The status bubble keeps showing (status start-up mode).
    bool status_bubble_pinned = false;
    /// The status bubble should restart its visibility on the next frame.
    bool status_bubble_poke_requested = false;
    /// The resources and the search index, shared with the framework's search provider.
    std::shared_ptr<SearchState> search_state = std::make_shared<SearchState>();

private:
    // Opens, updates and closes the password prompt after the connect answers polled this frame.
    void follow_password_prompt();

    std::optional<std::string> m_pending_confirmation;
    WorkspaceMode m_mode;
    Document* m_document = nullptr;
};

/// The Query toolbar's snippets, in menu order: label and SQL text.
struct Snippet {
    const char* label;
    const char* sql;
};
extern const Snippet query_snippets[5];

} // namespace db_client
