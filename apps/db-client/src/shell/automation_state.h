#pragma once

// The application's state report for automation ("state"): what a test or script needs to see of the
// window without reading pixels. Passwords never appear in it.

#include <nlohmann/json.hpp>

#include "state/workspace_state.h"

namespace db_client {

/// The report: connections (without passwords), the active one and whether it is open, the status and
/// the status line, the tab, the catalog (each schema with whether the tree shows it open), the
/// selected table, the query result and the table's rows as display texts with the current result
/// generation, the page on show ("data_page": loading, shown, has_next, has_previous, caption), the
/// selected table's structure view ("structure": title and each section's rows), the history (each
/// entry with its generation), the pending confirmation, the document's saved queries and editor text
/// ("editor_sql", null without a document), the sidebar, whether the connection dialog is open, and the
/// editor height choice with the height shown now.
nlohmann::json workspace_automation_state(const WorkspaceState& state, double shown_editor_height);

} // namespace db_client
