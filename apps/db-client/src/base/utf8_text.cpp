#include "base/utf8_text.h"

#include <cstddef>
#include <cstdint>

namespace db_client {

namespace {

constexpr std::string_view REPLACEMENT_CHARACTER = "\xEF\xBF\xBD";

// The length of the well-formed UTF-8 sequence at the start of bytes, or, when there is none, the
// negated length of its longest valid prefix (at least 1): the bytes one U+FFFD stands for. The
// ranges of the second byte follow the table of well-formed byte sequences in the Unicode standard.
std::ptrdiff_t sequence_length(std::string_view bytes)
{
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        return 1;
    }

    std::size_t length = 0;
    std::uint8_t second_min = 0x80;
    std::uint8_t second_max = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) {
            second_min = 0xA0; // no overlong three-byte forms
        } else if (lead == 0xED) {
            second_max = 0x9F; // no surrogates
        }
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) {
            second_min = 0x90; // no overlong four-byte forms
        } else if (lead == 0xF4) {
            second_max = 0x8F; // nothing above U+10FFFF
        }
    } else {
        return -1; // a continuation byte, an overlong two-byte lead (C0, C1) or F5..FF
    }

    std::size_t valid = 1;
    for (; valid < length; ++valid) {
        if (valid >= bytes.size()) {
            return -static_cast<std::ptrdiff_t>(valid);
        }
        const std::uint8_t b = byte(valid);
        const std::uint8_t min = valid == 1 ? second_min : 0x80;
        const std::uint8_t max = valid == 1 ? second_max : 0xBF;
        if (b < min || b > max) {
            return -static_cast<std::ptrdiff_t>(valid);
        }
    }
    return static_cast<std::ptrdiff_t>(length);
}

} // namespace

bool is_valid_utf8(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::ptrdiff_t length = sequence_length(bytes);
        if (length < 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(length));
    }
    return true;
}

std::string lossy_utf8(std::string_view bytes)
{
    std::string text;
    text.reserve(bytes.size());
    while (!bytes.empty()) {
        // Copy the longest valid run in one go; valid text is the common case.
        std::size_t run = 0;
        std::ptrdiff_t length = 0;
        while (run < bytes.size() && (length = sequence_length(bytes.substr(run))) > 0) {
            run += static_cast<std::size_t>(length);
        }
        text.append(bytes.substr(0, run));
        bytes.remove_prefix(run);
        if (bytes.empty()) {
            break;
        }
        text.append(REPLACEMENT_CHARACTER);
        bytes.remove_prefix(static_cast<std::size_t>(-length));
    }
    return text;
}

} // namespace db_client
