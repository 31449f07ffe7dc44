#include <vorn_doc/utf8.h>

#include <cstdint>
#include <cstring>

#include <utf8proc.h>

namespace vorn_ui::doc::detail {

namespace {

constexpr char32_t replacement_character = 0xFFFD;

// Decodes one code point at the start of `text`; its length in bytes, or 0 when the bytes there
// do not start a well-formed sequence.
std::size_t decode_one(std::string_view text, char32_t& code_point)
{
    utf8proc_int32_t value = 0;
    const utf8proc_ssize_t length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
        static_cast<utf8proc_ssize_t>(text.size()), &value);
    if (length <= 0) {
        return 0;
    }
    code_point = static_cast<char32_t>(value);
    return static_cast<std::size_t>(length);
}

// The offset of the first byte at or after `offset` that starts no well-formed sequence, or the
// text's size. Runs of ASCII are skipped eight bytes at a time.
std::size_t first_invalid_byte(std::string_view text, std::size_t offset)
{
    constexpr std::uint64_t high_bits = 0x8080808080808080u;
    while (offset < text.size()) {
        if (text.size() - offset >= sizeof(std::uint64_t)) {
            std::uint64_t word = 0;
            std::memcpy(&word, text.data() + offset, sizeof word);
            if ((word & high_bits) == 0) {
                offset += sizeof word;
                continue;
            }
        }
        if (static_cast<unsigned char>(text[offset]) < 0x80u) {
            ++offset;
            continue;
        }
        char32_t code_point = 0;
        const std::size_t length = decode_one(text.substr(offset), code_point);
        if (length == 0) {
            return offset;
        }
        offset += length;
    }
    return text.size();
}

} // namespace

std::u32string decode_utf8_lossy(std::string_view text)
{
    std::u32string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t code_point = 0;
        std::size_t length = decode_one(text, code_point);
        if (length == 0) {
            code_point = replacement_character;
            length = 1;
        }
        out.push_back(code_point);
        text.remove_prefix(length);
    }
    return out;
}

bool is_valid_utf8(std::string_view text)
{
    return first_invalid_byte(text, 0) == text.size();
}

std::string sanitize_utf8(std::string_view text)
{
    std::size_t invalid = first_invalid_byte(text, 0);
    if (invalid == text.size()) {
        return std::string(text);
    }
    // Valid runs are copied whole; each byte that starts no well-formed sequence becomes U+FFFD.
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t run_start = 0;
    while (invalid < text.size()) {
        out.append(text.substr(run_start, invalid - run_start));
        append_utf8(out, replacement_character);
        run_start = invalid + 1;
        invalid = first_invalid_byte(text, run_start);
    }
    out.append(text.substr(run_start));
    return out;
}

void append_utf8(std::string& out, char32_t code_point)
{
    utf8proc_uint8_t buffer[4];
    const utf8proc_ssize_t length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(code_point), buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

std::size_t count_code_points(std::string_view text)
{
    std::size_t count = 0;
    for (const char c : text) {
        // Every byte but a continuation byte (10xxxxxx) starts a code point.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) {
            ++count;
        }
    }
    return count;
}

} // namespace vorn_ui::doc::detail
