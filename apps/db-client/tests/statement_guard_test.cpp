/*
 * Checks the statement guard, which lets editor SQL run at once or holds it for confirmation.
 * classify_statement gets a table of texts for SQLite, PostgreSQL and MySQL and for no engine.
 * strip_quotes_and_comments is checked on its own. guarded_run, confirm_pending and
 * dismiss_pending are driven through RecordingHost, which stands for the application state.
 * guarded_run reads the editor text and active engine, then either appends to the run log or
 * stores the text as pending; confirm_pending runs that stored text and clears it, and
 * dismiss_pending clears it without running anything.
 */
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "session/statement_guard.h"

namespace db_client {
namespace {

// Short aliases so each case row reads as name, text, verdict; Confirm names
// GuardVerdict::NeedsConfirmation.
constexpr GuardVerdict Safe = GuardVerdict::Safe;
constexpr GuardVerdict Confirm = GuardVerdict::NeedsConfirmation;
constexpr EngineKind SQLITE = EngineKind::SQLite;
constexpr EngineKind PG = EngineKind::PostgreSQL;
constexpr EngineKind MYSQL = EngineKind::MySQL;

// Each text is classified for every engine: `expected` unless the case names another verdict for that
// engine. Without an engine the text is safe only when it is safe on every engine.
TEST(StatementGuard, ClassifiesEditorTexts)
{
    // One row of the table: on_engine lists per-engine overrides of expected and defaults to
    // empty, so most rows give only name, text and verdict. If an engine were listed twice the
    // later pair would win, since the lookup loop below keeps scanning after a match.
    struct Case {
        const char* name;
        std::string sql;
        GuardVerdict expected;
        std::vector<std::pair<EngineKind, GuardVerdict>> on_engine = {};
    };
    // Among other rows: a text with no first word (empty, a lone semicolon, only comments, a bare
    // number) or whose first word is WITH asks. Words split at underscores, digits and non-ASCII
    // bytes, so update_time and 1update ask, while updates stays safe and crèmedrops splits into
    // cr and medrops. An unterminated literal hides the rest, but an unterminated dollar quote
    // asks. A keyword inside a hash comment, bracketed name or dollar quote still asks on every
    // engine; those constructs only change where quotes and statements begin.
    const std::vector<Case> cases = {
        {"plain read with trailing semicolon", "SELECT * FROM albums;", Safe},
        {"two reads", "select 1; select 2", Confirm},
        {"empty editor", "", Confirm},
        {"only a semicolon", "  ;  ", Confirm},
        {"only white space and comments", "  -- nothing\n /* here */ ", Confirm},
        {"no words", "42", Confirm},
        {"first word WITH", "WITH t AS (SELECT 1) SELECT * FROM t", Confirm},
        {"with in lower case", "with t as (select 1) select * from t", Confirm},
        {"WITH after the first word does not count", "SELECT 1 AS with_x", Safe},
        {"keyword inside a string literal", "SELECT 'DROP TABLE x' AS s", Safe},
        {"keyword in a line comment", "SELECT 1 -- DELETE everything", Safe},
        {"keyword in a block comment", "SELECT 1 /* DROP */", Safe},
        {"doubled quote keeps the literal open", "SELECT 'it''s' FROM t", Safe},
        {"doubled quote hides a keyword", "SELECT 'it''s DROP' FROM t", Safe},
        {"underscore splits an identifier", "SELECT update_time FROM t", Confirm},
        {"keyword inside a longer word", "SELECT * FROM updates", Safe},
        {"created is not create", "SELECT created FROM t", Safe},
        {"case does not matter", "delete from t where id = 1", Confirm},
        {"mixed case keyword", "SELECT 1; dRoP TABLE t", Confirm},
        {"unterminated block comment", "/* unterminated", Confirm},
        {"unterminated block comment after a read", "SELECT 1 /* DROP", Safe},
        {"line comment ends at the line feed", "SELECT 1 -- note\nDELETE FROM t", Confirm},
        {"statement separated inside a line comment only", "SELECT 1 -- ; DROP TABLE t", Safe},
        {"semicolon after a comment line", "SELECT 1 -- note\n; DROP TABLE t", Confirm},
        {"semicolon inside a literal", "SELECT ';' AS s", Safe},
        {"doubled double quote in an identifier", "SELECT \"a\"\"DROP\" FROM t", Safe},
        {"doubled double quote then keyword outside", "SELECT \"a\"\"b\" FROM t; DROP TABLE t", Confirm},
        // To PostgreSQL a back quote is an operator character, not a quote.
        {"backtick identifier with keyword", "SELECT `drop` FROM t", Safe, {{PG, Confirm}}},
        {"doubled backtick in identifier", "SELECT `a``delete` FROM t", Safe, {{PG, Confirm}}},
        {"different quote does not close", "SELECT 'a\" DROP' FROM t", Safe},
        {"unterminated literal swallows the rest", "SELECT 'x; DROP TABLE t", Safe},
        {"nested-looking block comment exposes nothing", "SELECT 1 /* /* DROP */", Safe},
        {"nested-looking block comment ends at the first close", "SELECT 1 /* /* x */ DROP */", Confirm},
        {"comment opener inside a literal", "SELECT '/*' AS a, 'DROP' AS b, '*/' AS c", Safe},
        {"quote inside a block comment", "SELECT 1 /* it's */ FROM t", Safe},
        {"single minus and slash", "SELECT 6/2 - 1", Safe},
        {"keyword glued to trailing digits", "SELECT drop1 FROM t", Confirm},
        {"keyword glued to leading digits", "SELECT 1update FROM t", Confirm},
        {"letters and digits without keyword", "SELECT col2 FROM t3", Safe},
        {"non-ASCII letter separates words", "SELECT * FROM \u00f1update", Confirm},
        {"non-ASCII letter after keyword", "SELECT insert\u00e9 FROM t", Confirm},
        {"non-ASCII letter inside a word", "SELECT cr\u00e8medrops FROM t", Safe},
        {"non-ASCII white space after the semicolon", "SELECT 1;\u00a0\u3000", Safe},
        {"non-ASCII text between semicolons", "SELECT 1; \u00e9", Confirm},
        {"replace keyword", "REPLACE INTO t VALUES (1)", Confirm},
        {"merge keyword", "MERGE INTO t USING s ON true", Confirm},
        {"grant keyword", "GRANT SELECT ON t TO u", Confirm},
        {"revoke keyword", "REVOKE SELECT ON t FROM u", Confirm},
        {"truncate keyword", "TRUNCATE t", Confirm},
        {"alter keyword", "ALTER TABLE t ADD c int", Confirm},
        {"create keyword", "create table t (id int)", Confirm},
        {"insert keyword", "INSERT INTO t VALUES (1)", Confirm},
        {"update keyword", "UPDATE t SET a = 1", Confirm},
        {"pragma read", "PRAGMA table_info(t)", Safe},

        // Executable comments: MySQL and MariaDB run their inside; elsewhere they are comments.
        {"executable comment", "/*!DROP TABLE*/ orders", Safe, {{MYSQL, Confirm}}},
        {"executable comment with a version", "SELECT 1 /*!50001 ; DROP TABLE t */", Safe,
            {{MYSQL, Confirm}}},
        {"MariaDB executable comment", "SELECT 1 /*M!100100 ; DELETE FROM t */", Safe, {{MYSQL, Confirm}}},
        {"executable comment glued to its keyword", "SELECT 1 /*!50001DROP */", Safe, {{MYSQL, Confirm}}},
        {"harmless executable comment", "SELECT 1 /*!50001 , 2 */ FROM t", Safe},
        {"quoted close inside an executable comment", "SELECT /*! '*/' */ 1", Safe},
        {"comment inside an executable comment", "SELECT 1 /*! , 2 /* x */ */", Safe, {{MYSQL, Confirm}}},
        {"line comment inside an executable comment", "SELECT 1 /*! -- x */\n, 2 */", Safe,
            {{MYSQL, Confirm}}},
        {"executable comment inside a literal", "SELECT '/*!DROP TABLE t*/' AS s", Safe},
        // PostgreSQL dollar quotes: a quote inside one opens nothing.
        {"dollar quote hides a quote",
            "EXPLAIN ANALYZE WITH s AS (SELECT $$'$$), d AS (DELETE FROM orders "
            "RETURNING 1) SELECT 1 --'",
            Safe, {{PG, Confirm}}},
        {"tagged dollar quote", "SELECT $q$'$q$ AS a, 1 AS b; DROP TABLE t; --'", Safe, {{PG, Confirm}}},
        {"dollar quote closes only with its own tag",
            "SELECT $a$ $b$ ' $a$ FROM t WHERE c = 1; DROP TABLE t --'", Safe, {{PG, Confirm}}},
        {"keyword inside a dollar quote still asks", "SELECT $$DROP$$", Confirm},
        {"dollar inside a name opens no quote", "SELECT a$b$ FROM t WHERE c = '$b$; DROP TABLE t; --'", Safe},
        {"parameter", "SELECT * FROM t WHERE id = $1", Safe},
        {"dollar after a number", "SELECT 1$$ a $$", Safe, {{PG, Confirm}}},
        {"unterminated dollar quote", "SELECT $$ DROP TABLE t", Confirm},
        // Backslashes: escapes in E'' strings, in MySQL's strings, and in PostgreSQL's plain strings when
        // standard_conforming_strings is off.
        {"backslash before a quote", "SELECT 'a\\' , '; DELETE FROM t; -- '", Safe,
            {{PG, Confirm}, {MYSQL, Confirm}}},
        {"escape string", "SELECT e'\\' , '; DELETE FROM t; -- '", Safe, {{PG, Confirm}, {MYSQL, Confirm}}},
        {"escape string after a number", "SELECT 1e'x'", Safe, {{PG, Confirm}}},
        {"double-quoted string with a backslash", "SELECT \"a\\\" , \"; DELETE FROM t; -- \"", Safe,
            {{MYSQL, Confirm}}},
        {"backslash at the end of a literal", "SELECT 'C:\\' AS path", Safe},
        {"backslash in a quoted name", "SELECT `a\\` FROM t", Safe},
        {"escaped backslash", "SELECT 'a\\\\' FROM t", Safe},
        // PostgreSQL nests block comments.
        {"nested block comment hides a quote", "SELECT 1 /* /* */ ' */ DROP TABLE x --'", Safe,
            {{PG, Confirm}}},
        // MySQL line comments: "#", and "--" only before white space.
        {"hash comment hides a quote", "SELECT 1 # '\nDELETE FROM t -- '", Safe, {{MYSQL, Confirm}}},
        {"keyword in a hash comment still asks", "SELECT 1 # DROP everything", Confirm},
        {"dashes without a space", "SELECT 1 --'\n, 2 '; DROP TABLE t", Safe, {{MYSQL, Confirm}}},
        // SQLite's bracketed names.
        {"bracketed name holds a quote", "SELECT [a'] FROM t; DROP TABLE t; --'", Safe, {{SQLITE, Confirm}}},
        {"keyword in a bracketed name still asks", "SELECT [drop] FROM t", Confirm},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts Safe and turns Confirm once any engine expects Confirm. The executable-comment
        // row expects Safe on SQLite and PostgreSQL but Confirm on MySQL, so the call without an
        // engine must return Confirm.
        GuardVerdict on_any_engine = Safe;
        for (const EngineKind engine : {SQLITE, PG, MYSQL}) {
            // Traced with the engine label, so a failure names both the case and the engine.
            SCOPED_TRACE(engine_label(engine));
            GuardVerdict expected = c.expected;
            // Applies the overrides for this engine only; a row without one keeps c.expected.
            for (const auto& [named, verdict] : c.on_engine) {
                if (named == engine) {
                    expected = verdict;
                }
            }
            EXPECT_EQ(classify_statement(c.sql, engine), expected);
            if (expected == Confirm) {
                on_any_engine = Confirm;
            }
        }
        // std::nullopt stands for no active engine, which must be as strict as the strictest
        // engine.
        EXPECT_EQ(classify_statement(c.sql, std::nullopt), on_any_engine) << "without an engine";
    }
}

TEST(StatementGuard, StripsQuotesAndCommentsToSingleSpaces)
{
    struct Case {
        const char* name;
        std::string sql;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"literal", "a 'b' c", "a   c"},
        {"doubled quote literal", "a 'b''c' d", "a   d"},
        {"empty literal", "a '' b", "a   b"},
        {"unterminated literal", "a 'b", "a  "},
        {"line comment with line feed", "a -- b\nc", "a  c"},
        {"line comment at end", "a -- b", "a "},
        {"block comment", "a /* b */ c", "a   c"},
        {"block comment closed only after its opener", "a /*/ b */c", "a  c"},
        {"unterminated block comment", "a /* b", "a "},
        {"lone minus and slash", "a - b / c", "a - b / c"},
        {"non-ASCII copied", "\u00e9 '\u00e8' \u00ea", "\u00e9   \u00ea"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(strip_quotes_and_comments(c.sql), c.expected);
    }
}

// Stands in for the application state: an editor text, the pending field and a record of runs.
class RecordingHost : public GuardHost {
public:
    std::string editor;
    // Defaults to SQLite, so tests that never set an engine are classified by SQLite's reading;
    // nullopt means no active connection.
    std::optional<EngineKind> engine = EngineKind::SQLite;
    std::optional<std::string> pending;
    // Each text handed to run_editor_sql, in call order; an empty vector means nothing ran.
    std::vector<std::string> runs;

    // Returns a copy, so later changes to editor do not alter a text the guard has already read.
    std::string editor_text() const override { return editor; }
    std::optional<EngineKind> active_engine() const override { return engine; }
    // Returned by reference, so the guard functions set and clear the pending field in place and
    // the tests read it directly.
    std::optional<std::string>& pending_confirmation() override { return pending; }
    void run_editor_sql(std::string sql) override { runs.push_back(std::move(sql)); }
};

TEST(StatementGuard, SafeTextRunsAtOnce)
{
    RecordingHost host;
    host.editor = "SELECT * FROM albums;";
    guarded_run(host);
    EXPECT_EQ(host.runs, std::vector<std::string> {"SELECT * FROM albums;"});
    EXPECT_FALSE(host.pending.has_value());
}

TEST(StatementGuard, UnsafeTextWaitsAsTypedAndRunsOnConfirm)
{
    RecordingHost host;
    host.editor = "-- clean up\nDELETE FROM t WHERE note = 'x' /* old */";
    // The stored text is compared whole with the editor text, line comment, literal and block
    // comment included, so the guard keeps what was typed and not a stripped form.
    guarded_run(host);
    EXPECT_TRUE(host.runs.empty());
    ASSERT_TRUE(host.pending.has_value());
    EXPECT_EQ(*host.pending, host.editor);

    // The editor may change meanwhile: confirming runs the pending text, not the editor's.
    host.editor = "SELECT 1";
    confirm_pending(host);
    EXPECT_EQ(host.runs, std::vector<std::string> {"-- clean up\nDELETE FROM t WHERE note = 'x' /* old */"});
    EXPECT_FALSE(host.pending.has_value());

    // A second confirm finds nothing pending and must not run the same text again.
    confirm_pending(host);
    EXPECT_EQ(host.runs.size(), 1U) << "nothing is pending any more";
}

TEST(StatementGuard, DismissDiscardsWithoutRunning)
{
    RecordingHost host;
    host.editor = "DROP TABLE t";
    guarded_run(host);
    ASSERT_TRUE(host.pending.has_value());
    // Clears the pending text without recording a run; the confirm after it then has nothing to
    // run.
    dismiss_pending(host);
    EXPECT_FALSE(host.pending.has_value());
    confirm_pending(host);
    EXPECT_TRUE(host.runs.empty());
}

TEST(StatementGuard, ReadsTheTextByTheActiveEngine)
{
    RecordingHost host;
    host.editor = "/*!DROP TABLE*/ orders";
    // MySQL runs the inside of an executable comment, so DROP counts and the text waits.
    host.engine = EngineKind::MySQL;
    guarded_run(host);
    EXPECT_EQ(host.pending, std::optional<std::string>(host.editor));
    EXPECT_TRUE(host.runs.empty());

    // To SQLite it is a comment before a name: nothing to confirm (the server reports the error).
    host.pending.reset();
    host.engine = EngineKind::SQLite;
    guarded_run(host);
    EXPECT_FALSE(host.pending.has_value());
    EXPECT_EQ(host.runs, std::vector<std::string> {host.editor});

    // With no active connection every engine's reading counts.
    host.runs.clear();
    host.engine = std::nullopt;
    guarded_run(host);
    EXPECT_EQ(host.pending, std::optional<std::string>(host.editor));
    EXPECT_TRUE(host.runs.empty());
}

TEST(StatementGuard, LaterRunsReplaceOrKeepThePendingText)
{
    RecordingHost host;
    host.editor = "DROP TABLE a";
    guarded_run(host);
    host.editor = "DROP TABLE b";
    // A second unsafe run replaces the pending text instead of queueing it, so only DROP TABLE b
    // remains.
    guarded_run(host);
    EXPECT_EQ(host.pending, std::optional<std::string>("DROP TABLE b"));

    // A safe text runs at once and leaves the pending one in place.
    host.editor = "SELECT 1";
    guarded_run(host);
    EXPECT_EQ(host.runs, std::vector<std::string> {"SELECT 1"});
    EXPECT_EQ(host.pending, std::optional<std::string>("DROP TABLE b"));
}

} // namespace
} // namespace db_client
