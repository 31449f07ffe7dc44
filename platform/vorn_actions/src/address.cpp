/*
 * Joins a resource id and an action id into one "resource/action" text and parses it back. Both
 * parts are percent-escaped with upper-case hex, leaving only unreserved characters raw, so the
 * single raw '/' is always the separator. `decode` accepts only the exact form `encode` produces,
 * so each pair has one spelling, and decoding an encoded pair gives the same two ids back.
 */
#include "vorn_actions/address.h"

#include <utility>

namespace vorn_actions {

namespace {

constexpr char hex_digits[] = "0123456789ABCDEF";

bool is_unreserved(unsigned char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

void append_escaped(std::string& out, std::string_view text)
{
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out.push_back(ch);
        } else {
            out.push_back('%');
            // High nibble first: a '/' (0x2F) becomes "%2F" and a space (0x20) becomes "%20".
            out.push_back(hex_digits[c >> 4U]);
            out.push_back(hex_digits[c & 0x0fU]);
        }
    }
}

// Accepts only upper-case hex digits, so "%2f" is refused; `encode` never writes lower case.
int upper_hex_value(char c)
{
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// Undoes append_escaped, refusing anything it would not have produced.
std::optional<std::string> unescape(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (is_unreserved(c)) {
            out.push_back(text[i]);
            continue;
        }
        // A raw reserved byte is refused, including a stray '%'. A '%' also needs two more
        // characters, so a trailing "%2" is refused.
        if (c != '%' || i + 2 >= text.size()) {
            return std::nullopt;
        }
        const int high = upper_hex_value(text[i + 1]);
        const int low = upper_hex_value(text[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        const auto byte = static_cast<unsigned char>(high * 16 + low);
        // An escaped unreserved byte such as "%41" for 'A' is refused because `encode` writes
        // those bytes raw; this keeps one spelling per address.
        if (is_unreserved(byte)) {
            return std::nullopt;
        }
        out.push_back(static_cast<char>(byte));
        i += 2;
    }
    return out;
}

} // namespace

std::string ActionAddress::encode(std::string_view resource_id, std::string_view action_id)
{
    std::string out;
    // A lower bound only: each escaped byte takes three characters.
    out.reserve(resource_id.size() + action_id.size() + 1);
    append_escaped(out, resource_id);
    out.push_back('/');
    append_escaped(out, action_id);
    return out;
}

std::optional<ActionAddress> ActionAddress::decode(std::string_view encoded)
{
    const auto separator = encoded.find('/');
    // Exactly one raw '/' is allowed, because a '/' inside an id is escaped. "a/b/c" is refused,
    // while "/" decodes to two empty ids.
    if (separator == std::string_view::npos || encoded.find('/', separator + 1) != std::string_view::npos) {
        return std::nullopt;
    }
    auto resource_id = unescape(encoded.substr(0, separator));
    auto action_id = unescape(encoded.substr(separator + 1));
    if (!resource_id || !action_id) {
        return std::nullopt;
    }
    return ActionAddress {std::move(*resource_id), std::move(*action_id)};
}

std::string ActionAddress::encoded() const
{
    return encode(resource_id, action_id);
}

} // namespace vorn_actions
