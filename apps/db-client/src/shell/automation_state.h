#pragma once

// The application's state report for automation ("state"): what a test or script needs to see of the
// window without reading pixels. Passwords never appear in it.

#include <nlohmann/json.hpp>

#include "state/workspace_state.h"

namespace db_client {

/// The report: connections (without passwords), the active one and whether it is open, the status and
/// the status line, the tab, the catalog, the selected table, the query result and the table's rows as
/// display texts, the page on show ("data_page": loading, shown, has_next, has_previous, caption), the
/// selected table's structure view ("structure": title and each section's rows), the history, the
/// pending confirmation, the sidebar, whether the connection dialog is open, and the editor height
/// choice with the height shown now.
nlohmann::json workspace_automation_state(const WorkspaceState& state, double shown_editor_height);

} // namespace db_client
