/*
 * Checks lossy_utf8 and is_valid_utf8 against a table of valid and malformed inputs. Each case is
 * a named input with its expected decoding, and U+FFFD stands in for each rejected part.
 */
#include "base/utf8_text.h"

#include <gtest/gtest.h>

namespace db_client {
namespace {

TEST(Utf8Text, LossyDecodingReplacesEachInvalidSequence)
{
    struct Case {
        const char* name;
        // These are string_view fields so the embedded-NUL case can give an explicit length of 3.
        // The other cases convert from literals, which stop at their first NUL.
        std::string_view input;
        std::string_view expected;
    };
    // U+FFFD is EF BF BD.
    const Case cases[] = {
        {"empty", "", ""},
        {"ascii", "plain text", "plain text"},
        {"valid multi-byte", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5",
            "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},
        {"lone continuation byte", "a\x80z", "a\xEF\xBF\xBDz"},
        {"two invalid bytes give two replacements", "\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"truncated three-byte sequence is one replacement", "x\xE2\x82", "x\xEF\xBF\xBD"},
        {"truncated sequence followed by ascii", "\xE2\x82y", "\xEF\xBF\xBDy"},
        {"truncated four-byte sequence is one replacement", "\xF0\x9F\x8E!", "\xEF\xBF\xBD!"},
        {"overlong two-byte lead", "\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"overlong three-byte form", "\xE0\x80\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"surrogate", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"largest code point stays", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
        {"embedded NUL stays", std::string_view("a\0b", 3), std::string_view("a\0b", 3)},
    };
    // The expected strings show that a truncated sequence becomes one replacement, while the
    // overlong, surrogate and out-of-range forms become one replacement per byte.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string decoded = lossy_utf8(c.input);
        EXPECT_EQ(decoded, c.expected);
        EXPECT_TRUE(is_valid_utf8(decoded));
        // Validity must match "decoding changed nothing": each case whose expected output equals
        // its input counts as valid, and each case that changes counts as invalid.
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.expected);
    }
}

} // namespace
} // namespace db_client
