/*
 * Turns a WorkspaceState into one JSON object for automation, reading the state without changing
 * it. The object covers the connections, the active connection and status, the tab and schema
 * catalog, and the query and table results as display texts. It also holds paging, the structure
 * view, history, the saved queries and editor text from the shared document, the pending
 * confirmation, the sidebar, the dialog and the editor height. Each helper in the anonymous
 * namespace converts one part, and workspace_automation_state calls them in turn while assembling
 * the report. Absent optionals are written as JSON null, so their keys stay present; only the data
 * page's caption is left out when there is none.
 */
#include "shell/automation_state.h"

#include <string>

#include "document/workspace_document.h"
#include "model/engine_kind.h"
#include "view_models/status_text.h"
#include "widgets/data_grid_view.h"
#include "widgets/structure_panel.h"

namespace db_client {

namespace {

using nlohmann::json;

std::string status_kind_name(SessionStatus::Kind kind)
{
    switch (kind) {
    case SessionStatus::Kind::None:
        return "none";
    case SessionStatus::Kind::Busy:
        return "busy";
    case SessionStatus::Kind::Success:
        return "success";
    case SessionStatus::Kind::Error:
        return "error";
    }
    // A value outside the listed kinds, which only a cast can produce, is reported as "none".
    return "none";
}

std::string tab_name(WorkspaceTab tab)
{
    switch (tab) {
    case WorkspaceTab::Query:
        return "query";
    case WorkspaceTab::Data:
        return "data";
    case WorkspaceTab::Structure:
        return "structure";
    }
    // An unlisted tab value falls back to "query".
    return "query";
}

std::string sidebar_mode_name(SidebarMode mode)
{
    switch (mode) {
    case SidebarMode::Closed:
        return "closed";
    case SidebarMode::Open:
        return "open";
    case SidebarMode::Automatic:
        return "automatic";
    }
    // An unlisted sidebar mode falls back to "automatic".
    return "automatic";
}

// Every field of a connection record except the password.
json connection_json(const ConnectionRecord& record)
{
    // The subtitle is not a stored field: connection_subtitle derives it from the record.
    return json {
        {"id", record.id.to_string()},
        {"name", record.name},
        {"engine", std::string(engine_identifier(record.engine))},
        {"host", record.host},
        {"port", record.port},
        {"database", record.database},
        {"user", record.user},
        {"file_path", record.file_path},
        {"sample", record.is_sample},
        {"connected", record.connected},
        {"subtitle", connection_subtitle(record)},
    };
}

// Nests schemas, their tables and each table's columns as arrays, in the catalog's own order.
json catalog_json(const SchemaCatalog& catalog)
{
    json schemas = json::array();
    for (const SchemaInfo& schema : catalog) {
        json tables = json::array();
        for (const TableInfo& table : schema.tables) {
            json columns = json::array();
            for (const ColumnInfo& column : table.columns) {
                columns.push_back(json {{"name", column.name}, {"type", column.data_type}});
            }
            json entry {{"name", table.name}, {"view", table.is_view}, {"columns", std::move(columns)}};
            // An unknown row count is written as null, so it can be told apart from a count of
            // zero.
            entry["row_count"] = table.row_count ? json(*table.row_count) : json(nullptr);
            tables.push_back(std::move(entry));
        }
        schemas.push_back(json {{"name", schema.name}, {"tables", std::move(tables)}});
    }
    return schemas;
}

json result_json(const std::optional<QueryResult>& result)
{
    // No result gives null, not an empty object.
    if (!result) {
        return nullptr;
    }
    json rows = json::array();
    for (const Row& row : result->rows) {
        json cells = json::array();
        for (const Cell& cell : row) {
            // Cells are written as their display_text, the text the grid shows, rather than typed
            // JSON values.
            cells.push_back(display_text(cell));
        }
        rows.push_back(std::move(cells));
    }
    json report {
        {"columns", result->columns},
        {"rows", std::move(rows)},
        {"returned_rows", result->returned_rows},
        {"truncated", result->truncated},
        {"summary", result_summary(*result)},
    };
    // Null when the result carries no affected-row count.
    report["rows_affected"] = result->rows_affected ? json(*result->rows_affected) : json(nullptr);
    return report;
}

// The structure view of the selected table as its sections' rows of cell texts; null without one.
json structure_json(const Session& session)
{
    // The selection is checked first, so selected_table_info is only called while a table is
    // selected.
    const TableInfo* table = session.selected_table() ? session.selected_table_info() : nullptr;
    if (table == nullptr) {
        return nullptr;
    }
    json sections = json::array();
    for (const StructureSection& section : structure_sections(*table)) {
        json rows = json::array();
        for (const StructureRow& row : section.rows) {
            json cells = json::array();
            for (const StructureCell& cell : row.cells) {
                cells.push_back(cell.text);
            }
            rows.push_back(std::move(cells));
        }
        sections.push_back(json {{"label", section.label}, {"rows", std::move(rows)}});
    }
    return json {{"title", structure_title(*table)}, {"sections", std::move(sections)}};
}

} // namespace

json workspace_automation_state(const WorkspaceState& state, double shown_editor_height)
{
    const Session& session = state.session;
    json connections = json::array();
    for (const ConnectionRecord& record : session.connections()) {
        connections.push_back(connection_json(record));
    }

    json report;
    report["mode"] = state.demonstration() ? "demonstration" : "document";
    report["connections"] = std::move(connections);
    // With no active connection the key is null; otherwise it carries the index, id, name and
    // whether the connection is open.
    if (const ConnectionRecord* active = session.active_connection()) {
        report["active"] = json {
            {"index", session.active()},
            {"id", active->id.to_string()},
            {"name", active->name},
            {"open", session.is_connected()},
        };
    } else {
        report["active"] = nullptr;
    }
    report["status"]
        = json {{"kind", status_kind_name(session.status().kind)}, {"text", session.status().text}};
    report["status_line"] = status_line(session);
    report["tab"] = tab_name(session.tab());
    report["catalog"] = catalog_json(session.catalog());
    // Walks the catalog array just written and adds each schema's open flag, looked up in the
    // schema tree by that schema's name.
    for (json& schema : report["catalog"]) {
        schema["open"] = state.schema_tree.is_schema_open(schema["name"].get<std::string>());
    }
    if (const auto& selected = session.selected_table()) {
        report["selected_table"] = json {{"schema", selected->schema}, {"table", selected->table}};
    } else {
        report["selected_table"] = nullptr;
    }
    // True whenever the session records a running query, whatever its progress.
    report["query_running"] = session.running().has_value();
    report["query_result"] = result_json(session.query_result());
    report["result_generation"] = session.result_generation();
    report["table_rows"] = result_json(session.table_rows());
    report["rows_offset"] = session.rows_offset();
    json page {{"loading", session.rows_page_loading()}, {"shown", session.rows_page_shown()},
        {"has_next", session.has_next_rows_page()}, {"has_previous", session.has_previous_rows_page()}};
    // The caption key is added only when data_page_caption returns one.
    if (const auto caption = data_page_caption(session, state.data_grid)) {
        page["caption"] = *caption;
    }
    report["data_page"] = std::move(page);
    report["structure"] = structure_json(session);

    json history = json::array();
    for (const HistoryEntry& entry : session.history()) {
        history.push_back(json {{"sql", entry.sql}, {"summary", entry.summary},
            {"connection_id", entry.connection_id.to_string()}, {"generation", entry.generation}});
    }
    report["history"] = std::move(history);

    // What the shared document holds now: the saved queries and the editor's text.
    json saved = json::array();
    // Without a document, editor_sql is null and saved_queries stays an empty array.
    if (const Document* document = state.document()) {
        for (const SavedQuery& query : load_saved_queries(*document)) {
            saved.push_back(json {{"id", query.id.to_string()}, {"name", query.name}, {"sql", query.sql}});
        }
        report["editor_sql"] = editor_sql(*document);
    } else {
        report["editor_sql"] = nullptr;
    }
    report["saved_queries"] = std::move(saved);

    // The guard offers the pending text only through its mutable accessor; this reads it and changes nothing.
    auto& host = const_cast<WorkspaceState&>(state);
    const auto& pending = host.pending_confirmation();
    report["pending_confirmation"] = pending ? json(*pending) : json(nullptr);

    report["sidebar"] = json {{"mode", sidebar_mode_name(state.sidebar.mode())},
        {"progress", state.sidebar.progress()}, {"open_when_wide", state.sidebar.open_when_wide()}};
    report["dialog_open"] = state.dialog.is_open();
    // The shown height comes from the caller because it depends on layout; the manual height is
    // null when none is set.
    json height {{"automatic", state.editor_height.is_automatic()}, {"shown", shown_editor_height}};
    height["manual"]
        = state.editor_height.manual_height() ? json(*state.editor_height.manual_height()) : json(nullptr);
    report["editor_height"] = std::move(height);
    return report;
}

} // namespace db_client
