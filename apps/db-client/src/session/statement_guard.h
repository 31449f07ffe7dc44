#pragma once

// The guard in front of runs from the query editor. It decides from the text alone, without asking
// the database, whether a statement could change data or schema. It is deliberately coarse: only a
// single statement free of the data- and schema-changing keywords runs at once; everything else,
// including whatever it cannot classify, waits for the user's confirmation.
//
// Where the text's quoting means different things to different servers (a PostgreSQL dollar quote or
// E'' string, a backslash inside a quoted section, a MySQL executable comment or # comment), the text
// is read by every reading the engine it runs on may apply, and it runs at once only when each of them
// finds it safe. The plain reading below is always one of them, so a text it asks about is always
// asked about.

#include <optional>
#include <string>
#include <string_view>

#include "model/engine_kind.h"

namespace db_client {

/// What the guard decided about an editor text.
enum class GuardVerdict {
    /// A single statement without any of the changing keywords: it runs at once.
    Safe,
    /// Anything else: it runs only after the user confirms it.
    NeedsConfirmation,
};

/// The text with every quoted section (single, double or back quotes, a doubled quote staying
/// inside) and every block comment replaced by one space, and every line comment by one space up
/// to and including its line feed. An unterminated quote becomes one space; an unterminated block
/// comment, or a line comment running to the end, adds nothing. Everything else is kept as is.
std::string strip_quotes_and_comments(std::string_view sql);

/// Classifies an editor text for the engine it will run on: Safe only for exactly one non-empty
/// statement (pieces between ";"), with at least one word (maximal run of ASCII letters), whose first
/// word is not WITH and none of whose words is ALTER, CREATE, DELETE, DROP, INSERT, REPLACE, TRUNCATE,
/// UPDATE, MERGE, GRANT or REVOKE, compared after ASCII upper-casing, under the plain reading and
/// under every reading of quotes and comments that the engine may apply (PostgreSQL: dollar quotes,
/// E'' strings, nested block comments, backslash escapes in plain strings or not, back quotes as no
/// quote; MySQL: backslash escapes or not, double quotes as strings or identifiers, # comments, "--"
/// only before white space, and the inside of /*! */ and /*M! */ as statement text; SQLite: [] quoted
/// names as well). Without an engine, every engine's readings apply. Text read differently by the
/// engine in ways this cannot settle (a PostgreSQL "$" or E'' right after a number, a comment inside
/// an executable comment) needs confirmation. Never fails.
GuardVerdict classify_statement(std::string_view sql, std::optional<EngineKind> engine);

/// What the guard works on: the editor, the pending confirmation and the way a text is run. The
/// application state provides it.
class GuardHost {
public:
    virtual ~GuardHost() = default;

    /// The query editor's current text.
    virtual std::string editor_text() const = 0;

    /// The engine of the connection the text would run on; none when no connection is active.
    virtual std::optional<EngineKind> active_engine() const = 0;

    /// The text awaiting confirmation, if any; at most one is pending.
    virtual std::optional<std::string>& pending_confirmation() = 0;

    /// Runs a text on the active connection, reporting refusals through the session status.
    virtual void run_editor_sql(std::string sql) = 0;
};

/// Runs the editor text at once when it is Safe for the active engine; otherwise makes it, exactly as
/// typed, the pending confirmation (replacing any earlier one). A pending text is left alone when a
/// Safe text runs.
void guarded_run(GuardHost& host);

/// Takes the pending text out, leaving none, and runs it without passing the guard again. Does
/// nothing when none is pending.
void confirm_pending(GuardHost& host);

/// Discards the pending text, if any.
void dismiss_pending(GuardHost& host);

} // namespace db_client
