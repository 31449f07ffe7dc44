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

bool is_quote(char c)
{
    return c == '\'' || c == '"' || c == '`';
}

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

} // namespace

std::string strip_quotes_and_comments(std::string_view sql)
{
    std::string stripped;
    stripped.reserve(sql.size());
    std::size_t at = 0;
    const std::size_t size = sql.size();
    while (at < size) {
        const char c = sql[at];
        if (is_quote(c)) {
            // Skip to the matching quote; a doubled quote stays inside the section.
            std::size_t scan = at + 1;
            while (scan < size) {
                if (sql[scan] == c) {
                    if (scan + 1 < size && sql[scan + 1] == c) {
                        scan += 2;
                        continue;
                    }
                    break;
                }
                ++scan;
            }
            stripped.push_back(' ');
            at = scan < size ? scan + 1 : size;
        } else if (c == '-' && at + 1 < size && sql[at + 1] == '-') {
            const std::size_t line_end = sql.find('\n', at + 2);
            if (line_end == std::string_view::npos) {
                at = size;
            } else {
                stripped.push_back(' ');
                at = line_end + 1;
            }
        } else if (c == '/' && at + 1 < size && sql[at + 1] == '*') {
            const std::size_t close = sql.find("*/", at + 2);
            if (close == std::string_view::npos) {
                at = size;
            } else {
                stripped.push_back(' ');
                at = close + 2;
            }
        } else {
            stripped.push_back(c);
            ++at;
        }
    }
    return stripped;
}

GuardVerdict classify_statement(std::string_view sql)
{
    const std::string stripped = strip_quotes_and_comments(sql);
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

void guarded_run(GuardHost& host)
{
    std::string sql = host.editor_text();
    if (classify_statement(sql) == GuardVerdict::Safe) {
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
