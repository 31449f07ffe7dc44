// Search text: normalisation and the grams and words it is indexed by.
//
// Pure ASCII text, the common case for schema names, takes a short path that gives exactly what the
// Unicode path gives (compatibility composition leaves ASCII alone and case folding only lowers A-Z);
// everything else goes through utf8proc.

#include "text_units.h"

#include <cstdlib>
#include <memory>
#include <vector>

#include <utf8proc.h>
#include <vorn_search/search.h>

namespace vorn_ui {

namespace search_detail {

namespace {

// utf8proc_map returns a buffer allocated with malloc, so it is released with free.
struct FreeDeleter {
    void operator()(utf8proc_uint8_t* p) const { std::free(p); }
};

// Any byte of 0x80 or more sends the text down the Unicode path; empty text counts as ASCII.
bool is_ascii(std::string_view text)
{
    for (const char ch : text) {
        if (static_cast<unsigned char>(ch) >= 0x80) {
            return false;
        }
    }
    return true;
}

bool is_ascii_space(char ch)
{
    // Space, tab, line feed, vertical tab, form feed and carriage return: the same ASCII set
    // is_white_space accepts, so both paths split words alike.
    return ch == ' ' || (ch >= '\t' && ch <= '\r');
}

// Appends `text` with runs of white space collapsed to one space and no space at either end.
void append_collapsed(std::string& out, std::string_view text)
{
    bool pending_space = false;
    while (!text.empty()) {
        char32_t cp = 0;
        const std::size_t length = decode_lossy(text, cp);
        if (is_white_space(cp)) {
            // A space is only remembered once something has been written, and only written before
            // the next non-space, so "  a \t b " becomes "a b".
            pending_space = !out.empty();
        } else {
            if (pending_space) {
                out.push_back(' ');
            }
            pending_space = false;
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
}

} // namespace

std::size_t decode_lossy_multibyte(std::string_view text, char32_t& code_point)
{
    utf8proc_int32_t value = 0;
    const utf8proc_ssize_t length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
        static_cast<utf8proc_ssize_t>(text.size()), &value);
    // A negative length means the bytes at the start are malformed or truncated; reporting length
    // 1 lets the caller step past a single byte and resynchronise.
    if (length <= 0) {
        code_point = replacement_character;
        return 1;
    }
    code_point = static_cast<char32_t>(value);
    return static_cast<std::size_t>(length);
}

void append_utf8(std::string& out, char32_t code_point)
{
    // Four bytes hold the UTF-8 form of any scalar value.
    utf8proc_uint8_t buffer[4];
    const utf8proc_ssize_t length = utf8proc_encode_char(static_cast<utf8proc_int32_t>(code_point), buffer);
    out.append(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

bool is_non_ascii_white_space(char32_t code_point)
{
    // U+0085 (next line) is a control character rather than a Z category, so it is matched
    // explicitly.
    if (code_point == 0x85) {
        return true;
    }
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(code_point))) {
    case UTF8PROC_CATEGORY_ZS:
    case UTF8PROC_CATEGORY_ZL:
    case UTF8PROC_CATEGORY_ZP:
        return true;
    default:
        return false;
    }
}

WordClass non_ascii_word_class(char32_t code_point)
{
    switch (utf8proc_category(static_cast<utf8proc_int32_t>(code_point))) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
        return WordClass::Start;
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
        return WordClass::Continue;
    // Punctuation, symbols, controls and U+FFFD all land here and split words.
    default:
        return WordClass::Separator;
    }
}

void normalize_into(std::string& out, std::string_view text)
{
    out.clear();
    if (is_ascii(text)) {
        // Each output byte consumes at least one input byte (a space stands for one or more
        // white-space bytes), so the text's size bounds the result; " Foo  Bar " gives "foo bar".
        out.resize(text.size());
        std::size_t length = 0;
        bool pending_space = false;
        for (const char ch : text) {
            if (is_ascii_space(ch)) {
                pending_space = length > 0;
                continue;
            }
            if (pending_space) {
                out[length++] = ' ';
            }
            pending_space = false;
            out[length++] = ch >= 'A' && ch <= 'Z' ? static_cast<char>(ch - 'A' + 'a') : ch;
        }
        out.resize(length);
        return;
    }

    // utf8proc refuses malformed input as a whole, so malformed bytes become U+FFFD first.
    std::string valid;
    valid.reserve(text.size() + 8);
    for (std::string_view rest = text; !rest.empty();) {
        char32_t cp = 0;
        const std::size_t length = decode_lossy(rest, cp);
        // Only an invalid byte decodes to U+FFFD with length 1; a real U+FFFD in the input is
        // three bytes long and copied unchanged.
        if (length == 1 && cp == replacement_character) {
            append_utf8(valid, cp);
        } else {
            valid.append(rest.substr(0, length));
        }
        rest.remove_prefix(length);
    }

    utf8proc_uint8_t* mapped = nullptr;
    // Compatibility composition, case folding and stripping of combining marks, so "É" and "e"
    // normalise alike.
    const utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(valid.data()),
        static_cast<utf8proc_ssize_t>(valid.size()), &mapped,
        static_cast<utf8proc_option_t>(
            UTF8PROC_COMPOSE | UTF8PROC_COMPAT | UTF8PROC_CASEFOLD | UTF8PROC_STRIPMARK));
    // Ownership is taken before the result is checked, so the buffer is freed on every return.
    const std::unique_ptr<utf8proc_uint8_t, FreeDeleter> owner(mapped);
    if (length < 0 || mapped == nullptr) {
        // Only an allocation failure gets here (the input is valid UTF-8): search the text unfolded
        // rather than not at all.
        append_collapsed(out, valid);
        return;
    }
    // Collapsing runs after mapping because compatibility mapping can turn characters such as
    // U+00A0 into plain spaces.
    append_collapsed(
        out, std::string_view(reinterpret_cast<const char*>(mapped), static_cast<std::size_t>(length)));
}

std::size_t count_code_points(std::string_view text)
{
    std::size_t count = 0;
    while (!text.empty()) {
        char32_t cp = 0;
        // An invalid byte advances one byte and counts as one code point.
        text.remove_prefix(decode_lossy(text, cp));
        ++count;
    }
    return count;
}

std::string gram_text(std::uint64_t code)
{
    constexpr std::uint64_t mask = (std::uint64_t {1} << 21U) - 1;
    std::string out;
    // A trigram stores its code points at bits 42, 21 and 0; a two-point short gram uses bits 21
    // and 0, and a one-point gram only bit 0.
    if ((code & short_gram_bit) == 0) {
        append_utf8(out, static_cast<char32_t>((code >> 42U) & mask));
    }
    if ((code & short_gram_bit) == 0 || (code & single_gram_bit) == 0) {
        append_utf8(out, static_cast<char32_t>((code >> 21U) & mask));
    }
    append_utf8(out, static_cast<char32_t>(code & mask));
    return out;
}

} // namespace search_detail

std::string normalize_search_text(std::string_view text)
{
    std::string out;
    search_detail::normalize_into(out, text);
    return out;
}

std::vector<std::string> index_grams(std::string_view normalized)
{
    std::vector<std::string> grams;
    // A word of three or more code points gives its overlapping trigrams and a shorter word one
    // short gram, so "abcd ef" gives "abc", "bcd", "ef".
    search_detail::for_each_gram(
        normalized, [&](std::uint64_t code) { grams.push_back(search_detail::gram_text(code)); });
    return grams;
}

std::vector<std::string> index_tokens(std::string_view normalized)
{
    std::vector<std::string> tokens;
    // Tokens are copied into strings because the views point into normalized; "foo-bar" gives
    // "foo" and "bar".
    search_detail::for_each_token(normalized, [&](std::string_view token) { tokens.emplace_back(token); });
    return tokens;
}

} // namespace vorn_ui
