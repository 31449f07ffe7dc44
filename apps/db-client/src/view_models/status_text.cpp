/*
 * Builds the short display strings from connection and session state: a connection's subtitle, a
 * table count summed over the catalog's schemas, the status line, the styled results-header status
 * and the Data tab's row-range caption. Each function only reads its arguments and formats the
 * result with fmt. status_line combines the active connection with catalog_table_count and the
 * session status kind.
 */
#include "view_models/status_text.h"

#include <algorithm>

#include <fmt/format.h>

namespace db_client {

std::string connection_subtitle(const ConnectionRecord& connection)
{
    // Every engine other than SQLite gets the server form, so host "db", port 5432 and database
    // "app" give "db:5432/app"; the file path is ignored for those engines.
    if (connection.engine != EngineKind::SQLite) {
        return fmt::format("{}:{}/{}", connection.host, connection.port, connection.database);
    }
    // ":memory:" is tested before the empty check, so that special name never appears as a path.
    if (connection.file_path == ":memory:") {
        return "in-memory";
    }
    if (!connection.file_path.empty()) {
        return connection.file_path;
    }
    return "no file";
}

std::size_t catalog_table_count(const SchemaCatalog& catalog)
{
    std::size_t count = 0;
    // Adds up the table lists of every schema; an empty catalog gives 0.
    for (const auto& schema : catalog) {
        count += schema.tables.size();
    }
    return count;
}

std::string status_line(const Session& session)
{
    std::string context = "No connection";
    // With no active connection the context stays "No connection", and the catalog is not counted.
    if (const ConnectionRecord* active = session.active_connection()) {
        context = fmt::format("{}  \u00b7  {}  \u00b7  {} tables", active->name, engine_label(active->engine),
            catalog_table_count(session.catalog()));
    }
    std::string state;
    const SessionStatus& status = session.status();
    switch (status.kind) {
    case SessionStatus::Kind::None:
        state = "ready";
        break;
    case SessionStatus::Kind::Busy:
        state = "working\u2026";
        break;
    case SessionStatus::Kind::Success:
        // Only Success shows the status's own text here; Busy and Error use fixed words, unlike
        // results_header_status, which shows their text.
        state = status.text;
        break;
    case SessionStatus::Kind::Error:
        state = "error";
        break;
    }
    return fmt::format("{}  \u00b7  {}", context, state);
}

StyledText results_header_status(const SessionStatus& status, bool has_query_result)
{
    switch (status.kind) {
    case SessionStatus::Kind::None:
        return {"Ready", TextRole::Muted};
    case SessionStatus::Kind::Busy:
        return {status.text, TextRole::Accent};
    case SessionStatus::Kind::Success:
        return {status.text, TextRole::Positive};
    case SessionStatus::Kind::Error:
        // Error leaves the switch, so has_query_result picks one of the two danger forms below.
        break;
    }
    // The longer form states that the grid still holds the earlier result while the newer query
    // failed.
    if (has_query_result) {
        return {fmt::format("\u2715 Query failed \u2014 previous result remains visible: {}", status.text),
            TextRole::Danger};
    }
    return {fmt::format("\u2715 {}", status.text), TextRole::Danger};
}

std::string data_header_caption(const std::string& schema, const std::string& table, std::uint64_t offset,
    std::uint64_t rows_shown, std::optional<std::int64_t> total)
{
    // last is the one-based number of the final shown row: offset 100 with 50 rows gives "rows
    // 101–150".
    const std::uint64_t last = offset + rows_shown;
    if (!total) {
        if (rows_shown == 0) {
            return fmt::format("{}.{}   \u00b7   no rows", schema, table);
        }
        return fmt::format("{}.{}   \u00b7   rows {}\u2013{}", schema, table, offset + 1, last);
    }
    // A negative total counts as 0, and the upper bound is cut to the known total: offset 200, 100
    // rows and total 250 give "rows 201–250 of 250".
    const auto known = static_cast<std::uint64_t>(std::max<std::int64_t>(*total, 0));
    return fmt::format(
        "{}.{}   \u00b7   rows {}\u2013{} of {}", schema, table, offset + 1, std::min(known, last), known);
}

} // namespace db_client
