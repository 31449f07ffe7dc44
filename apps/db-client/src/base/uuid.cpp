/*
 * Converts between 16-byte UUIDs and their text forms, with libuuid doing random generation, hex
 * parsing and lower-case formatting. Parsing strips at most one wrapper, a case-insensitive
 * "urn:uuid:" prefix or a pair of braces. canonical_hyphenated then checks the shape of what
 * remains and turns 32 bare digits into the hyphenated layout, so libuuid only ever sees
 * 36-character text. The std::hash specialization at the end lets Uuid key unordered containers.
 */
#include "base/uuid.h"

#include <algorithm>
#include <cctype>

#include <uuid/uuid.h>

namespace db_client {

namespace {

bool is_hex(char c)
{
    return std::isxdigit(static_cast<unsigned char>(c)) != 0;
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix)
{
    if (text.size() < prefix.size()) {
        return false;
    }
    return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    });
}

// Brings a 32-digit or hyphenated form into the 36-character hyphenated form libuuid parses.
std::optional<std::string> canonical_hyphenated(std::string_view text)
{
    // Offsets of the four hyphens in the 36-character form. Every other position must be a hex
    // digit, and the digits keep the case they came in.
    static constexpr std::array<std::size_t, 4> hyphens = {8, 13, 18, 23};
    if (text.size() == 36) {
        for (std::size_t i = 0; i < text.size(); ++i) {
            const bool hyphen_here = std::find(hyphens.begin(), hyphens.end(), i) != hyphens.end();
            if (hyphen_here ? text[i] != '-' : !is_hex(text[i])) {
                return std::nullopt;
            }
        }
        return std::string(text);
    }
    if (text.size() == 32) {
        if (!std::all_of(text.begin(), text.end(), is_hex)) {
            return std::nullopt;
        }
        std::string out;
        out.reserve(36);
        for (std::size_t i = 0; i < text.size(); ++i) {
            // Inserting a hyphen before digits 8, 12, 16 and 20 puts the hyphens at 8, 13, 18 and
            // 23 of the output, because each earlier hyphen shifts the later ones by one: 32
            // digits become the 8-4-4-4-12 layout.
            if (i == 8 || i == 12 || i == 16 || i == 20) {
                out.push_back('-');
            }
            out.push_back(text[i]);
        }
        return out;
    }
    return std::nullopt;
}

} // namespace

Uuid Uuid::generate_v4()
{
    uuid_t raw;
    uuid_generate_random(raw);
    std::array<std::uint8_t, 16> bytes {};
    std::copy(std::begin(raw), std::end(raw), bytes.begin());
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text)
{
    // Only one wrapper is removed. "{urn:uuid:...}" keeps its prefix once the braces go and is 45
    // characters long, while "urn:uuid:{...}" keeps its braces and is 38, so canonical_hyphenated
    // refuses both.
    if (starts_with_ignoring_case(text, "urn:uuid:")) {
        text.remove_prefix(9);
    } else if (text.size() >= 2 && text.front() == '{' && text.back() == '}') {
        text = text.substr(1, text.size() - 2);
    }
    const auto hyphenated = canonical_hyphenated(text);
    if (!hyphenated) {
        return std::nullopt;
    }
    uuid_t raw;
    if (uuid_parse(hyphenated->c_str(), raw) != 0) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 16> bytes {};
    std::copy(std::begin(raw), std::end(raw), bytes.begin());
    return Uuid(bytes);
}

std::string Uuid::to_string() const
{
    uuid_t raw;
    std::copy(m_bytes.begin(), m_bytes.end(), std::begin(raw));
    // uuid_unparse_lower writes 36 characters plus a terminating NUL, hence 37 bytes; the string
    // takes only the 36 characters.
    char text[37];
    uuid_unparse_lower(raw, text);
    return std::string(text, 36);
}

bool Uuid::is_nil() const
{
    return std::all_of(m_bytes.begin(), m_bytes.end(), [](std::uint8_t b) { return b == 0; });
}

} // namespace db_client

std::size_t std::hash<db_client::Uuid>::operator()(const db_client::Uuid& id) const noexcept
{
    // Folds the bytes in order: each byte is XORed into the running value, which is then
    // multiplied, wrapping modulo the width of size_t. Equal UUIDs therefore always hash equally.
    std::size_t h = 14695981039346656037ULL;
    for (const auto b : id.bytes()) {
        h = (h ^ b) * 1099511628211ULL;
    }
    return h;
}
