#include "session/statement_guard.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include <utf8proc.h>

// Every delimiter the guard looks at is ASCII, and no byte of a multi-byte UTF-8 sequence is ASCII,
// so walking bytes gives the same answer as walking characters; non-ASCII bytes are simply copied
// and separate words.

namespace db_client {
namespace {

constexpr std::array<std::string_view, 11> changing_keywords = {"ALTER", "CREATE", "DELETE", "DROP", "INSERT",
    "REPLACE", "TRUNCATE", "UPDATE", "MERGE", "GRANT", "REVOKE"};

bool is_ascii_letter(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

char ascii_upper(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

bool is_unicode_white_space(utf8proc_int32_t cp)
{
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680
        || (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F
        || cp == 0x3000;
}

// True when the piece holds anything but white space. A byte that is not valid UTF-8 counts as
// content.
bool has_content(std::string_view piece)
{
    std::size_t at = 0;
    while (at < piece.size()) {
        utf8proc_int32_t cp = 0;
        const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(piece.data() + at);
        const utf8proc_ssize_t used
            = utf8proc_iterate(bytes, static_cast<utf8proc_ssize_t>(piece.size() - at), &cp);
        if (used <= 0 || !is_unicode_white_space(cp)) {
            return true;
        }
        at += static_cast<std::size_t>(used);
    }
    return false;
}

std::size_t count_statements(std::string_view stripped)
{
    std::size_t count = 0;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = stripped.find(';', start);
        const std::string_view piece
            = stripped.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (has_content(piece)) {
            ++count;
        }
        if (end == std::string_view::npos) {
            return count;
        }
        start = end + 1;
    }
}

std::vector<std::string> upper_case_words(std::string_view stripped)
{
    std::vector<std::string> words;
    std::string current;
    for (const char c : stripped) {
        if (is_ascii_letter(c)) {
            current.push_back(ascii_upper(c));
        } else if (!current.empty()) {
            words.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty()) {
        words.push_back(std::move(current));
    }
    return words;
}

bool is_changing_keyword(std::string_view word)
{
    for (const std::string_view keyword : changing_keywords) {
        if (word == keyword) {
            return true;
        }
    }
    return false;
}

GuardVerdict classify_stripped(std::string_view stripped)
{
    if (count_statements(stripped) != 1) {
        return GuardVerdict::NeedsConfirmation;
    }
    const std::vector<std::string> words = upper_case_words(stripped);
    if (words.empty() || words.front() == "WITH") {
        return GuardVerdict::NeedsConfirmation;
    }
    for (const std::string& word : words) {
        if (is_changing_keyword(word)) {
            return GuardVerdict::NeedsConfirmation;
        }
    }
    return GuardVerdict::Safe;
}

// How one server may read quotes and comments. Each flag adds a rule to the plain reading (quotes ', "
// and ` with doubling, "--" and non-nesting "/* */" comments).
struct Reading {
    // A backslash inside '...' (or "...") takes the next character into the section.
    bool backslash_in_single = false;
    bool backslash_in_double = false;
    // Back quotes enclose names (MySQL, SQLite); to PostgreSQL a back quote is an operator character.
    bool back_quotes = true;
    // SQLite's [name].
    bool brackets = false;
    // PostgreSQL: $$...$$ and $tag$...$tag$, E'...' with backslash escapes, nested block comments.
    bool dollar_quotes = false;
    bool escape_strings = false;
    bool nested_comments = false;
    // MySQL: "#" starts a line comment, "--" does so only before white space or a control character,
    // and the inside of /*! ... */ and /*M! ... */ is statement text.
    bool hash_comments = false;
    bool dash_comment_needs_space = false;
    bool executable_comments = false;
};

constexpr Reading PLAIN_READING {};

// Every reading a server of the engine may apply. A PostgreSQL server reads backslashes in plain strings
// as escapes when standard_conforming_strings is off; a MySQL server does so unless NO_BACKSLASH_ESCAPES
// is set, and reads "..." as a name under ANSI_QUOTES.
std::vector<Reading> readings_of(EngineKind engine)
{
    if (engine == EngineKind::SQLite) {
        Reading sqlite;
        sqlite.brackets = true;
        return {sqlite};
    }
    if (engine == EngineKind::PostgreSQL) {
        Reading postgres;
        postgres.back_quotes = false;
        postgres.dollar_quotes = true;
        postgres.escape_strings = true;
        postgres.nested_comments = true;
        Reading escaping = postgres;
        escaping.backslash_in_single = true;
        return {postgres, escaping};
    }
    Reading mysql;
    mysql.hash_comments = true;
    mysql.dash_comment_needs_space = true;
    mysql.executable_comments = true;
    Reading escaping_both = mysql;
    escaping_both.backslash_in_single = true;
    escaping_both.backslash_in_double = true;
    Reading ansi_quotes = mysql;
    ansi_quotes.backslash_in_single = true;
    return {mysql, escaping_both, ansi_quotes};
}

bool is_ascii_digit(char c)
{
    return c >= '0' && c <= '9';
}

// PostgreSQL's identifier characters: letters, "_" and every byte of a non-ASCII character start a name;
// digits and "$" may follow.
bool starts_name(char c)
{
    return is_ascii_letter(c) || c == '_' || static_cast<unsigned char>(c) >= 0x80;
}

bool continues_name(char c)
{
    return starts_name(c) || is_ascii_digit(c) || c == '$';
}

// What the run of name characters just before the current position started as: PostgreSQL decides a
// "$" and an E'' prefix by it.
enum class Run : std::uint8_t { None, Name, Number };

// Reads the text by one reading: quoted sections and comments become one space (a comment or dollar
// quote running to the end adds nothing), everything else is copied. Nothing when the text is read in a
// way this cannot settle.
class Stripper {
public:
    Stripper(std::string_view sql, const Reading& reading)
        : m_sql(sql)
        , m_reading(reading)
    {
        m_out.reserve(sql.size());
    }

    std::optional<std::string> run()
    {
        while (m_at < m_sql.size()) {
            if (!step()) {
                return std::nullopt;
            }
        }
        return std::move(m_out);
    }

private:
    char at(std::size_t index) const { return index < m_sql.size() ? m_sql[index] : '\0'; }

    bool step()
    {
        const char c = m_sql[m_at];
        const char next = at(m_at + 1);
        if (m_in_executable_comment && c == '*' && next == '/') {
            m_in_executable_comment = false;
            blank(m_at + 2);
            return true;
        }
        if (c == '\'') {
            return single_quoted();
        }
        if (c == '"') {
            skip_quoted('"', m_reading.backslash_in_double);
            return true;
        }
        if (c == '`' && m_reading.back_quotes) {
            skip_quoted('`', false);
            return true;
        }
        if (c == '[' && m_reading.brackets) {
            const std::size_t close = m_sql.find(']', m_at + 1);
            blank(close == std::string_view::npos ? m_sql.size() : close + 1);
            return true;
        }
        if (c == '$' && m_reading.dollar_quotes) {
            return dollar();
        }
        if ((c == '#' && m_reading.hash_comments) || (c == '-' && next == '-' && dash_comment_opens())) {
            // Inside an executable comment, servers differ on whether the line comment hides its end.
            if (m_in_executable_comment) {
                return false;
            }
            line_comment();
            return true;
        }
        if (c == '/' && next == '*') {
            return block_comment();
        }
        copy(c);
        return true;
    }

    // Replaces the text up to `end` by one space.
    void blank(std::size_t end)
    {
        m_out.push_back(' ');
        m_at = end;
        m_run = Run::None;
    }

    void copy(char c)
    {
        if (!continues_name(c)) {
            m_run = Run::None;
        } else if (m_run == Run::None) {
            m_run = starts_name(c) ? Run::Name : Run::Number;
            m_run_length = 0;
        }
        ++m_run_length;
        m_out.push_back(c);
        ++m_at;
    }

    bool dash_comment_opens() const
    {
        if (!m_reading.dash_comment_needs_space) {
            return true;
        }
        const auto after = static_cast<unsigned char>(at(m_at + 2));
        return after <= 0x20 || after == 0x7F;
    }

    void line_comment()
    {
        const std::size_t line_end = m_sql.find('\n', m_at);
        if (line_end == std::string_view::npos) {
            m_at = m_sql.size();
            return;
        }
        blank(line_end + 1);
    }

    // Skips a section opened by `quote` at the current position: a doubled quote stays inside, and
    // with escapes a backslash takes the next character with it.
    void skip_quoted(char quote, bool escapes)
    {
        std::size_t scan = m_at + 1;
        while (scan < m_sql.size()) {
            const char c = m_sql[scan];
            if (escapes && c == '\\') {
                scan += 2;
                continue;
            }
            if (c == quote) {
                if (at(scan + 1) == quote) {
                    scan += 2;
                    continue;
                }
                break;
            }
            ++scan;
        }
        blank(scan < m_sql.size() ? scan + 1 : m_sql.size());
    }

    bool single_quoted()
    {
        bool escapes = m_reading.backslash_in_single;
        if (m_reading.escape_strings && m_at > 0 && (m_sql[m_at - 1] == 'E' || m_sql[m_at - 1] == 'e')) {
            if (m_run == Run::Name && m_run_length == 1) {
                escapes = true; // E'...' standing alone
            } else if (m_run == Run::Number) {
                return false; // 1e'...': a number's exponent or an E'' string, by server version
            }
        }
        skip_quoted('\'', escapes);
        return true;
    }

    // A "$" under PostgreSQL's rules: inside a name it is part of the name; after a number it may
    // belong to either; otherwise "$" and digits are a parameter, and $tag$ opens a dollar quote that
    // only the same $tag$ closes.
    bool dollar()
    {
        if (m_run == Run::Name) {
            copy('$');
            return true;
        }
        if (m_run == Run::Number) {
            return false;
        }
        std::size_t scan = m_at + 1;
        if (starts_name(at(scan))) {
            while (scan < m_sql.size() && continues_name(m_sql[scan]) && m_sql[scan] != '$') {
                ++scan;
            }
        }
        if (at(scan) != '$') {
            // A parameter such as $1, or a lone "$": copied, with the digits that follow it.
            m_out.push_back('$');
            ++m_at;
            m_run = Run::Number;
            m_run_length = 1;
            return true;
        }
        const std::string_view tag = m_sql.substr(m_at, scan + 1 - m_at);
        const std::size_t close = m_sql.find(tag, scan + 1);
        if (close == std::string_view::npos) {
            blank(m_sql.size());
        } else {
            blank(close + tag.size());
        }
        return true;
    }

    bool block_comment()
    {
        if (m_reading.executable_comments) {
            std::size_t body = m_at + 2;
            if (at(body) == 'M' && at(body + 1) == '!') {
                body += 2;
            } else if (at(body) == '!') {
                body += 1;
            } else {
                body = 0;
            }
            if (body != 0) {
                if (m_in_executable_comment) {
                    return false;
                }
                // The optional server version before the statement text.
                while (is_ascii_digit(at(body))) {
                    ++body;
                }
                m_in_executable_comment = true;
                blank(body);
                return true;
            }
            if (m_in_executable_comment) {
                return false; // a comment inside an executable comment: servers differ on where it ends
            }
        }
        std::size_t scan = m_at + 2;
        int depth = 1;
        while (scan + 1 < m_sql.size()) {
            if (m_sql[scan] == '*' && m_sql[scan + 1] == '/') {
                if (--depth == 0) {
                    blank(scan + 2);
                    return true;
                }
                scan += 2;
            } else if (m_reading.nested_comments && m_sql[scan] == '/' && m_sql[scan + 1] == '*') {
                ++depth;
                scan += 2;
            } else {
                ++scan;
            }
        }
        m_at = m_sql.size(); // unterminated: adds nothing
        return true;
    }

    std::string_view m_sql;
    Reading m_reading;
    std::string m_out;
    std::size_t m_at = 0;
    Run m_run = Run::None;
    std::size_t m_run_length = 0;
    bool m_in_executable_comment = false;
};

std::optional<std::string> strip_by_reading(std::string_view sql, const Reading& reading)
{
    return Stripper(sql, reading).run();
}

} // namespace

std::string strip_quotes_and_comments(std::string_view sql)
{
    // The plain reading never meets an ambiguity, so it always gives a text.
    return strip_by_reading(sql, PLAIN_READING).value_or(std::string());
}

GuardVerdict classify_statement(std::string_view sql, std::optional<EngineKind> engine)
{
    if (!engine) {
        for (const EngineKind each : {EngineKind::SQLite, EngineKind::PostgreSQL, EngineKind::MySQL}) {
            if (classify_statement(sql, each) == GuardVerdict::NeedsConfirmation) {
                return GuardVerdict::NeedsConfirmation;
            }
        }
        return GuardVerdict::Safe;
    }
    if (classify_stripped(strip_quotes_and_comments(sql)) == GuardVerdict::NeedsConfirmation) {
        return GuardVerdict::NeedsConfirmation;
    }
    for (const Reading& reading : readings_of(*engine)) {
        const std::optional<std::string> stripped = strip_by_reading(sql, reading);
        if (!stripped || classify_stripped(*stripped) == GuardVerdict::NeedsConfirmation) {
            return GuardVerdict::NeedsConfirmation;
        }
    }
    return GuardVerdict::Safe;
}

void guarded_run(GuardHost& host)
{
    std::string sql = host.editor_text();
    if (classify_statement(sql, host.active_engine()) == GuardVerdict::Safe) {
        host.run_editor_sql(std::move(sql));
    } else {
        host.pending_confirmation() = std::move(sql);
    }
}

void confirm_pending(GuardHost& host)
{
    std::optional<std::string> pending = std::exchange(host.pending_confirmation(), std::nullopt);
    if (pending) {
        host.run_editor_sql(std::move(*pending));
    }
}

void dismiss_pending(GuardHost& host)
{
    host.pending_confirmation().reset();
}

} // namespace db_client
