#pragma once

// The units search text is cut into, shared by the public helpers (which hand out strings) and the
// catalog (which indexes and queries without building a string per unit).
//
// A trigram is packed into one 64-bit code: three code points take 21 bits each. A word of one or two
// code points is its own gram; its code sets the top bit (and, for one code point, the next bit too), so
// no short gram can equal a trigram or another short gram.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vorn_ui::search_detail {

inline constexpr char32_t replacement_character = 0xFFFD;

std::size_t decode_lossy_multibyte(std::string_view text, char32_t& code_point);

/// Decodes the code point at the start of `text` (which must not be empty). Returns its length in
/// bytes; a byte that does not start a well-formed sequence decodes as U+FFFD of length 1.
inline std::size_t decode_lossy(std::string_view text, char32_t& code_point)
{
    const auto first = static_cast<unsigned char>(text.front());
    if (first < 0x80) {
        code_point = first;
        return 1;
    }
    return decode_lossy_multibyte(text, code_point);
}

/// Appends the UTF-8 form of `code_point` (a valid scalar value) to `out`.
void append_utf8(std::string& out, char32_t code_point);

bool is_non_ascii_white_space(char32_t code_point);

/// Whether a code point separates words: the ASCII and Unicode white space and separators.
inline bool is_white_space(char32_t code_point)
{
    if (code_point < 0x80) {
        return code_point == ' ' || (code_point >= '\t' && code_point <= '\r');
    }
    return is_non_ascii_white_space(code_point);
}

/// Replaces `out` with the normalised form of `text` (see normalize_search_text), reusing its storage.
void normalize_into(std::string& out, std::string_view text);

/// The number of code points in `text`, counting each invalid byte as one.
std::size_t count_code_points(std::string_view text);

inline constexpr std::uint64_t short_gram_bit = std::uint64_t {1} << 63U;
inline constexpr std::uint64_t single_gram_bit = std::uint64_t {1} << 62U;

/// The text of a packed gram code.
std::string gram_text(std::uint64_t code);

/// Calls `emit(code)` for every gram of `text`, in order (see index_grams).
template <typename Emit>
void for_each_gram(std::string_view text, Emit&& emit)
{
    char32_t first = 0;
    char32_t second = 0;
    std::size_t in_word = 0;
    const auto end_word = [&] {
        if (in_word == 1) {
            emit(short_gram_bit | single_gram_bit | first);
        } else if (in_word == 2) {
            emit(short_gram_bit | (std::uint64_t {first} << 21U) | second);
        }
        in_word = 0;
    };
    while (!text.empty()) {
        char32_t cp = 0;
        const std::size_t length = decode_lossy(text, cp);
        text.remove_prefix(length);
        if (is_white_space(cp)) {
            end_word();
            continue;
        }
        if (in_word >= 2) {
            emit((std::uint64_t {first} << 42U) | (std::uint64_t {second} << 21U) | cp);
            first = second;
            second = cp;
            in_word = 3;
        } else if (in_word == 1) {
            second = cp;
            in_word = 2;
        } else {
            first = cp;
            in_word = 1;
        }
    }
    end_word();
}

/// Whether a code point belongs to a word (a letter or a digit), continues one (a combining mark) or
/// separates words.
enum class WordClass { Separator, Start, Continue };
WordClass non_ascii_word_class(char32_t code_point);

inline WordClass word_class(char32_t code_point)
{
    if (code_point < 0x80) {
        const bool alnum = (code_point >= 'a' && code_point <= 'z')
            || (code_point >= 'A' && code_point <= 'Z') || (code_point >= '0' && code_point <= '9');
        return alnum ? WordClass::Start : WordClass::Separator;
    }
    return non_ascii_word_class(code_point);
}

/// Calls `emit(token)` for every word of `text`, in order (see index_tokens); each token is a view into
/// `text`.
template <typename Emit>
void for_each_token(std::string_view text, Emit&& emit)
{
    std::size_t start = 0;
    bool inside = false;
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = 0;
        const std::size_t length = decode_lossy(text.substr(pos), cp);
        // An invalid byte decodes as U+FFFD, a symbol, so it always separates.
        const WordClass kind = word_class(cp);
        if (kind == WordClass::Start || (inside && kind == WordClass::Continue)) {
            if (!inside) {
                start = pos;
                inside = true;
            }
        } else if (inside) {
            emit(text.substr(start, pos - start));
            inside = false;
        }
        pos += length;
    }
    if (inside) {
        emit(text.substr(start));
    }
}

} // namespace vorn_ui::search_detail
