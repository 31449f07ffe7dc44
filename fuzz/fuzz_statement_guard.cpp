// The destructive-statement guard reads whatever the query editor holds, which may come from the shared
// document, a saved query or a collaborator. Reading it must never crash or look past the text, the
// verdict without an engine must be the strictest of the engines' verdicts, and a changing keyword that
// stands outside every quote and comment must always ask for confirmation, whatever surrounds it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "session/statement_guard.h"

namespace {

using db_client::EngineKind;
using db_client::GuardVerdict;

constexpr std::array<EngineKind, 3> ENGINES = {EngineKind::SQLite, EngineKind::PostgreSQL, EngineKind::MySQL};

constexpr std::array<std::string_view, 11> KEYWORDS = {"ALTER", "create", "Delete", "DROP", "insert",
    "REPLACE", "truncate", "UPDATE", "merge", "GRANT", "revoke"};

// Takes bytes from the front of the input.
class Bytes {
public:
    Bytes(const std::uint8_t* data, std::size_t size)
        : m_data(data)
        , m_size(size)
    { }

    bool empty() const { return m_at >= m_size; }

    std::uint8_t next() { return m_at < m_size ? m_data[m_at++] : 0; }

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_at = 0;
};

// Content for a piece: up to `length` bytes, leaving out the ones that would end the piece or that
// servers read differently inside it.
std::string content(Bytes& bytes, std::string_view excluded)
{
    std::string text;
    const std::size_t length = bytes.next() % 24;
    for (std::size_t i = 0; i < length && !bytes.empty(); ++i) {
        const char c = static_cast<char>(bytes.next());
        if (excluded.find(c) == std::string_view::npos) {
            text.push_back(c);
        }
    }
    return text;
}

// A text of pieces that every engine reads the same way (names and numbers, string literals, quoted
// names, line and block comments), with one changing keyword standing on its own among them.
std::string text_with_bare_keyword(Bytes& bytes)
{
    const std::string_view keyword = KEYWORDS[bytes.next() % KEYWORDS.size()];
    const std::size_t keyword_at = bytes.next() % 8;
    std::string text;
    for (std::size_t piece = 0; !bytes.empty() || piece <= keyword_at; ++piece) {
        if (piece == keyword_at) {
            text += keyword;
            text += ' ';
        }
        switch (bytes.next() % 5) {
        case 0: {
            constexpr std::string_view plain = "abcxyz0129_ ,().=*;\n\t";
            std::string words;
            const std::size_t length = bytes.next() % 12;
            for (std::size_t i = 0; i < length; ++i) {
                words.push_back(plain[bytes.next() % plain.size()]);
            }
            text += words;
            break;
        }
        case 1:
            text += "'" + content(bytes, std::string_view("'\\", 2)) + "'";
            break;
        case 2:
            text += "\"" + content(bytes, std::string_view("\"\\", 2)) + "\"";
            break;
        case 3:
            text += "-- " + content(bytes, std::string_view("\n\r", 2)) + "\n";
            break;
        default:
            text += "/* " + content(bytes, std::string_view("*/", 2)) + " */";
            break;
        }
        text += ' ';
        if (piece > 64) {
            break;
        }
    }
    return text;
}

void check_strictest(std::string_view text)
{
    GuardVerdict strictest = GuardVerdict::Safe;
    for (const EngineKind engine : ENGINES) {
        if (db_client::classify_statement(text, engine) == GuardVerdict::NeedsConfirmation) {
            strictest = GuardVerdict::NeedsConfirmation;
        }
    }
    if (db_client::classify_statement(text, std::nullopt) != strictest) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // Any text at all, read straight from the input's own bytes.
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check_strictest(text);
    (void)db_client::strip_quotes_and_comments(text);

    Bytes bytes(data, size);
    const std::string built = text_with_bare_keyword(bytes);
    for (const EngineKind engine : ENGINES) {
        if (db_client::classify_statement(built, engine) != GuardVerdict::NeedsConfirmation) {
            __builtin_trap();
        }
    }
    if (db_client::classify_statement(built, std::nullopt) != GuardVerdict::NeedsConfirmation) {
        __builtin_trap();
    }
    return 0;
}
