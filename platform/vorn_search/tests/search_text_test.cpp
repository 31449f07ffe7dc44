// Search text: normalisation, grams, words, and action targets.

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <vorn_search/search.h>

namespace {

using vorn_ui::index_grams;
using vorn_ui::index_tokens;
using vorn_ui::normalize_search_text;
using vorn_ui::SearchResult;
using Strings = std::vector<std::string>;

TEST(SearchText, NormalisationFoldsCaseMarksWidthAndSpace)
{
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    // Invalid UTF-8 becomes one U+FFFD per offending byte: the two-byte truncation gives two, and
    // the encoded surrogate gives three. Control bytes and NUL pass through; only letters around
    // them are folded.
    const Case cases[] = {
        {"ascii case", "Hello WORLD", "hello world"},
        {"white space collapsed and trimmed", " \t leading\n\n and   trailing \r\n", "leading and trailing"},
        {"empty", "", ""},
        {"only white space", " \t\n ", ""},
        {"precomposed accent", "Caf\u00E9", "cafe"},
        {"decomposed accent", "Cafe\u0301", "cafe"},
        {"accented capitals", "\u00C5NGSTR\u00D6M", "angstrom"},
        {"full-width letters", "\uFF21\uFF22\uFF23", "abc"},
        {"full-width digits", "\uFF11\uFF12", "12"},
        {"ligature", "\uFB01le", "file"},
        {"sharp s folds to ss", "Stra\u00DFe", "strasse"},
        {"greek capital", "\u03A3\u039F\u03A6\u0399\u0391", "\u03C3\u03BF\u03C6\u03B9\u03B1"},
        {"circled digit", "\u2460", "1"},
        {"ideographic space", "a\u3000b", "a b"},
        {"no-break space", "a\u00A0\u00A0b", "a b"},
        {"line separator", "a\u2028b", "a b"},
        {"ogham space mark", "a\u1680b", "a b"},
        {"ascii mixed with unicode", "SELECT  *\tFROM \u00DCnits", "select * from units"},
        {"control byte kept, ascii",
            "a\x01"
            "b",
            "a\x01"
            "b"},
        {"nul kept", std::string("\xC3\x89\0X", 4), std::string("e\0x", 3)},
        {"control byte kept, unicode", "\u00C9\x01", "e\x01"},
        {"invalid byte replaced",
            "a\xFF"
            "b",
            "a\uFFFDb"},
        {"truncated sequence replaced byte by byte", "ab\xE2\x82", "ab\uFFFD\uFFFD"},
        {"lone continuation byte", "\x80Z", "\uFFFDz"},
        {"encoded surrogate rejected", "x\xED\xA0\x80", "x\uFFFD\uFFFD\uFFFD"},
        {"cjk unchanged", "\u65E5\u672C\u8A9E", "\u65E5\u672C\u8A9E"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalize_search_text(c.input), c.expected);
    }
}

TEST(SearchText, NormalisationOfNormalisedTextChangesNothing)
{
    // Each input mixes folds (accent, width, ligature, sharp s, circled digit, invalid byte), so
    // normalising a second time must change nothing.
    for (const char* text :
        {"Caf\u00E9 \uFF21\uFF22\uFF23  \uFB01le", "a\xFF b", "Stra\u00DFe \u2460", "plain"}) {
        SCOPED_TRACE(text);
        const std::string once = normalize_search_text(text);
        EXPECT_EQ(normalize_search_text(once), once);
    }
}

TEST(SearchText, GramsAreTrigramsPerWord)
{
    struct Case {
        const char* name;
        std::string input;
        Strings expected;
    };
    // Grams are taken per whitespace-separated word, by code point: a word of n ≥ 3 code points
    // gives n - 2 trigrams. A shorter word gives itself as one gram, and repeats are kept.
    const Case cases[] = {
        {"empty", "", {}},
        {"one character", "x", {"x"}},
        {"two characters", "ab", {"ab"}},
        {"three characters", "abc", {"abc"}},
        {"one per position", "abcde", {"abc", "bcd", "cde"}},
        {"never across white space", "ab cdef g", {"ab", "cde", "def", "g"}},
        {"runs of white space", "  ab \t cd  ", {"ab", "cd"}},
        {"repeated gram listed each time", "aaaa", {"aaa", "aaa"}},
        {"punctuation is part of a word", "a_b.c", {"a_b", "_b.", "b.c"}},
        {"by code point, not byte", "\u65E5\u672C\u8A9E\u3067\u3059",
            {"\u65E5\u672C\u8A9E", "\u672C\u8A9E\u3067", "\u8A9E\u3067\u3059"}},
        {"highest planes", "\U0010FFFD\U00100000ab", {"\U0010FFFD\U00100000a", "\U00100000ab"}},
        {"short word with a high code point", "a\U0010FFFD \U0010FFFD", {"a\U0010FFFD", "\U0010FFFD"}},
        {"invalid byte counts as a replacement character",
            "\xFF"
            "ab",
            {"\uFFFDab"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(index_grams(c.input), c.expected);
    }
}

TEST(SearchText, TokensAreRunsOfLettersAndDigits)
{
    struct Case {
        const char* name;
        std::string input;
        Strings expected;
    };
    // Words are runs of letters and numbers, with combining marks kept inside a word. A mark with
    // no letter before it is dropped, and an invalid byte splits words.
    const Case cases[] = {
        {"empty", "", {}},
        {"identifier parts", "public.order_items id", {"public", "order", "items", "id"}},
        {"punctuation separates", "hello, world!", {"hello", "world"}},
        {"digits belong to words", "x1 2y 42", {"x1", "2y", "42"}},
        {"repeated word listed each time", "order order", {"order", "order"}},
        {"non-latin letters", "\u65E5\u672C\u8A9E \u00FCber", {"\u65E5\u672C\u8A9E", "\u00FCber"}},
        {"marks stay with their word", "e\u0301te", {"e\u0301te"}},
        {"a leading mark is dropped", "\u0301abc", {"abc"}},
        {"other numbers", "\u00BD cup", {"\u00BD", "cup"}},
        {"invalid byte separates",
            "a\xFF"
            "b",
            {"a", "b"}},
        {"symbols only", "+-*/ \u2192", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(index_tokens(c.input), c.expected);
    }
}

TEST(SearchText, ActionTargetsRoundTrip)
{
    struct Case {
        const char* name;
        std::string resource;
        std::string action;
    };
    // Resource ids may hold slashes, spaces and control bytes, and the action id may be empty.
    // Each must come back unchanged from the target.
    const Case cases[] = {
        {"plain", "connection:1", "connect"},
        {"slashes and spaces", "table:a/b c", "browse"},
        {"control bytes", std::string("x\x01\x1F", 3), "run"},
        {"empty action", "saved:7", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchResult result;
        result.target = SearchResult::action_target(c.resource, c.action);
        // Every action target begins with the same fixed prefix, which action_address looks for.
        ASSERT_TRUE(result.target.starts_with("\x01"
                                              "action\x1F"));
        const auto address = result.action_address();
        ASSERT_TRUE(address.has_value());
        EXPECT_EQ(address->resource_id, c.resource);
        EXPECT_EQ(address->action_id, c.action);
    }
}

TEST(SearchText, OtherTargetsNameNoAction)
{
    // Covered here: an empty target, a non-action address, a plain-text look-alike, the prefix
    // alone, a prefix followed by no separator, a percent-escaped body and a different lead byte.
    // action_address returns nothing for each of them.
    for (const std::string& target :
        {std::string(), std::string("https://example.com/x"), std::string("action/x"),
            std::string("\x01"
                        "action"),
            std::string("\x01"
                        "action\x1F"
                        "no-separator"),
            std::string("\x01"
                        "action\x1F"
                        "a%2fb/c"),
            std::string("\x02"
                        "action\x1F"
                        "a/b")}) {
        SCOPED_TRACE(target);
        SearchResult result;
        result.target = target;
        EXPECT_FALSE(result.action_address().has_value());
    }
}

} // namespace
