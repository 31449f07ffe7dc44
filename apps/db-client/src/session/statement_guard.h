#pragma once

// The guard in front of runs from the query editor. It decides from the text alone, without asking
// the database, whether a statement could change data or schema. It is deliberately coarse: only a
// single statement free of the data- and schema-changing keywords runs at once; everything else,
// including whatever it cannot classify, waits for the user's confirmation.

#include <optional>
#include <string>
#include <string_view>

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

/// Classifies an editor text: Safe only for exactly one non-empty statement (pieces between ";"),
/// with at least one word (maximal run of ASCII letters), whose first word is not WITH and none of
/// whose words is ALTER, CREATE, DELETE, DROP, INSERT, REPLACE, TRUNCATE, UPDATE, MERGE, GRANT or
/// REVOKE, compared after ASCII upper-casing. Quotes and comments never count. Never fails.
GuardVerdict classify_statement(std::string_view sql);

/// What the guard works on: the editor, the pending confirmation and the way a text is run. The
/// application state provides it.
class GuardHost {
public:
    virtual ~GuardHost() = default;

    /// The query editor's current text.
    virtual std::string editor_text() const = 0;

    /// The text awaiting confirmation, if any; at most one is pending.
    virtual std::optional<std::string>& pending_confirmation() = 0;

    /// Runs a text on the active connection, reporting refusals through the session status.
    virtual void run_editor_sql(std::string sql) = 0;
};

/// Runs the editor text at once when it is Safe; otherwise makes it, exactly as typed, the pending
/// confirmation (replacing any earlier one). A pending text is left alone when a Safe text runs.
void guarded_run(GuardHost& host);

/// Takes the pending text out, leaving none, and runs it without passing the guard again. Does
/// nothing when none is pending.
void confirm_pending(GuardHost& host);

/// Discards the pending text, if any.
void dismiss_pending(GuardHost& host);

} // namespace db_client
