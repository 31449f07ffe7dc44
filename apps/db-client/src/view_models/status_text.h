#pragma once

// The short texts the workspace composes from the session: a connection's subtitle, the status line
// (also the status bubble's text), the line in the results header, and the caption of the Data tab.

#include <cstdint>
#include <optional>
#include <string>

#include "model/connection_record.h"
#include "session/session.h"

namespace db_client {

/// "host:port/database" for the server engines; for SQLite "in-memory" for ":memory:", the file path,
/// or "no file". Used by the sidebar, the confirmation card, accessibility and search.
std::string connection_subtitle(const ConnectionRecord& connection);

/// Number of tables and views over every schema of a catalog.
std::size_t catalog_table_count(const SchemaCatalog& catalog);

/// "{name}  ·  {engine}  ·  {n} tables  ·  {state}", or "No connection  ·  {state}", where state is
/// "ready", "working…", the success text or "error".
std::string status_line(const Session& session);

/// The colour role a text is drawn in.
enum class TextRole { Muted, Accent, Positive, Danger };

struct StyledText {
    std::string text;
    TextRole role = TextRole::Muted;
    friend bool operator==(const StyledText&, const StyledText&) = default;
};

/// The status shown in the results header: "Ready", the busy or success text, or the error, which
/// says that the previous result remains visible when there is one.
StyledText results_header_status(const SessionStatus& status, bool has_query_result);

/// The Data tab's caption for a page of rows: "schema.table   ·   rows 1–100 of 250". When the
/// catalog does not know the row count (a view, or a count that failed) the total is left out:
/// "schema.table   ·   rows 1–100", or "schema.table   ·   no rows" for an empty page.
std::string data_header_caption(const std::string& schema, const std::string& table, std::uint64_t offset,
    std::uint64_t rows_shown, std::optional<std::int64_t> total);

} // namespace db_client
