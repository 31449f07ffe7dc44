/*
 * Tests ActionAddress, which joins a resource id and an action id into one text with a single
 * slash. Decoding accepts only texts the encoder would produce, so each pair of ids has exactly
 * one text.
 */
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "vorn_actions/address.h"

using vorn_actions::ActionAddress;
using namespace std::string_literals;

namespace {

TEST(ActionAddress, EncodesToAStableTextAndBack)
{
    struct Case {
        const char* name;
        std::string resource;
        std::string action;
        std::string encoded;
    };
    // Every byte other than ASCII letters, digits and "-._~" is escaped with upper-case hex. For
    // example, ':' is %3A, '/' is %2F, '%' is %25, a space is %20, and é is its two UTF-8 bytes
    // %C3%A9. The s suffix keeps NUL bytes inside the ids instead of ending the literal. Two empty
    // ids encode to the lone separator.
    const Case cases[] = {
        {"plain ids", "database", "query", "database/query"},
        {"colon in the resource", "connection:0f8e", "connect", "connection%3A0f8e/connect"},
        {"slashes in the resource", "relation/u/a/b", "browse", "relation%2Fu%2Fa%2Fb/browse"},
        {"slash in the action", "r", "a/b", "r/a%2Fb"},
        {"percent sign", "50%", "x", "50%25/x"},
        {"NUL bytes", "a\0b"s, "\0"s, "a%00b/%00"},
        {"empty ids", "", "", "/"},
        {"space and UTF-8", "Query 1 · é", "run", "Query%201%20%C2%B7%20%C3%A9/run"},
        {"unreserved marks stay", "a-b.c_d~e", "Z9", "a-b.c_d~e/Z9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ActionAddress::encode(c.resource, c.action), c.encoded);
        const auto decoded = ActionAddress::decode(c.encoded);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded->resource_id, c.resource);
        EXPECT_EQ(decoded->action_id, c.action);
        EXPECT_EQ(decoded->encoded(), c.encoded);
    }
}

TEST(ActionAddress, RefusesWhatEncodingNeverProduces)
{
    struct Case {
        const char* name;
        std::string text;
    };
    // Each text breaks a rule the encoder keeps. The rules are exactly one separator, upper-case
    // hex, complete two-digit escapes, and no raw colon, space, NUL or non-ASCII byte. An
    // unreserved byte is never escaped, so %41 for A is refused. Empty text has no separator.
    const Case cases[] = {
        {"no separator", "database"},
        {"two separators", "a/b/c"},
        {"raw colon", "connection:1/connect"},
        {"lower-case hex", "a%3a/b"},
        {"escape of an unreserved byte", "%41/b"},
        {"truncated escape", "a%2/b"},
        {"escape at the very end", "a/b%"},
        {"non-hex escape", "a%G0/b"},
        {"raw space", "a b/c"},
        {"raw NUL", "a\0/b"s},
        {"raw non-ASCII byte", "\xc3\xa9/b"},
        {"empty text", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(ActionAddress::decode(c.text).has_value());
    }
}

// Any two byte strings survive the round trip, and any text that decodes is the encoding of what it
// decodes to, so no two addresses share a text.
TEST(ActionAddress, RoundTripsRandomBytesAndDecodesOnlyCanonicalTexts)
{
    // A fixed seed makes every run draw the same cases.
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> length(0, 12);
    std::uniform_int_distribution<int> byte(0, 255);
    // Characters that matter to escaping, plus NUL and 0xff; the s suffix keeps the embedded NUL
    // in the string.
    const std::string alphabet = "%/:aZ0-.~_ \x00\xff"s;
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    for (int round = 0; round < 2000; ++round) {
        std::string resource;
        std::string action;
        for (int i = length(random); i > 0; --i) {
            resource.push_back(static_cast<char>(byte(random)));
        }
        for (int i = length(random); i > 0; --i) {
            action.push_back(static_cast<char>(byte(random)));
        }
        const auto decoded = ActionAddress::decode(ActionAddress::encode(resource, action));
        ASSERT_TRUE(decoded.has_value());
        ASSERT_EQ(decoded->resource_id, resource);
        ASSERT_EQ(decoded->action_id, action);

        std::string text;
        // Most random texts fail to decode; any that do decode must re-encode to exactly the same
        // text.
        for (int i = length(random); i > 0; --i) {
            text.push_back(alphabet[pick(random)]);
        }
        if (const auto parsed = ActionAddress::decode(text)) {
            ASSERT_EQ(parsed->encoded(), text);
        }
    }
}

} // namespace
