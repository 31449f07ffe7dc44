/*
 * Checks TextRenderer's font choice, metrics, layout cache, elision and caret geometry against the
 * fonts the test environment pins. Layouts come back as shared handles, so a cache hit shows as
 * two calls returning the same pointer. The constructor's number bounds the cache, and the hit,
 * miss and size counters are read back to check that the least recently used entries are evicted.
 */
#include <gtest/gtest.h>

#include "vorn_ui/text.h"

namespace vorn_ui {
namespace {

TEST(Text, AgAtThirteenPixelsMeasuresBetweenFifteenAndEighteenHigh)
{
    TextRenderer text;
    for (FontFamily family : {FontFamily::Ui, FontFamily::Mono}) {
        SCOPED_TRACE(family == FontFamily::Ui ? "ui" : "mono");
        // A 13 pixel font's line height must land between 15 and 18 for both the UI and the mono
        // family.
        const double height = text.line_height(TextStyle {13.0, FontWeight::Regular, family});
        EXPECT_GE(height, 15.0);
        EXPECT_LE(height, 18.0);
    }
}

TEST(Text, PicksInterWhenInstalledAndDejaVuMonoForCode)
{
    TextRenderer text;
    // Exact family names hold because the environment points fontconfig at the tests' own fonts
    // file.
    EXPECT_EQ(text.ui_family(), "Inter");
    EXPECT_EQ(text.mono_family(), "DejaVu Sans Mono");
}

TEST(Text, MeasuresGrowWithTextAndSize)
{
    TextRenderer text;
    const TextStyle small {12};
    const TextStyle large {24};
    EXPECT_EQ(text.measure("", small).width, 0.0);
    EXPECT_LT(text.measure("abc", small).width, text.measure("abcdef", small).width);
    EXPECT_LT(text.measure("abc", small).width, text.measure("abc", large).width);
    EXPECT_LT(text.line_height(small), text.line_height(large));
    // The 0.001 slack lets bold measure equal to regular while still failing if it comes out
    // narrower.
    EXPECT_LT(text.measure("Run", TextStyle {13}).width,
        text.measure("Run", TextStyle {13, FontWeight::Bold}).width + 0.001);
    EXPECT_EQ(text.measure("one\ntwo", small).line_count, 2);
}

TEST(Text, CacheReturnsTheSameLayoutForTheSameKey)
{
    // With the cache bounded at 16, the second identical request must hit and return the same
    // layout object.
    TextRenderer text(16);
    auto first = text.layout("orders", TextStyle {13});
    auto again = text.layout("orders", TextStyle {13});
    EXPECT_EQ(first.get(), again.get());
    EXPECT_EQ(text.cache_hits(), 1u);

    struct Case {
        const char* name;
        std::string text;
        TextStyle style;
        std::optional<double> width;
        TextWrap wrap;
    };
    // Each case differs from the first in one part of the key: text, size, weight, family, or a
    // width together with a wrap mode.
    const Case others[] = {
        {"other text", "Orders", TextStyle {13}, std::nullopt, TextWrap::None},
        {"other size", "orders", TextStyle {13.5}, std::nullopt, TextWrap::None},
        {"other weight", "orders", TextStyle {13, FontWeight::Bold}, std::nullopt, TextWrap::None},
        {"other family", "orders", TextStyle {13, FontWeight::Regular, FontFamily::Mono}, std::nullopt,
            TextWrap::None},
        {"with a width", "orders", TextStyle {13}, 40.0, TextWrap::Elide},
    };
    for (const Case& c : others) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(text.layout(c.text, c.style, c.width, c.wrap).get(), first.get());
    }
    // A width without wrapping changes nothing about the layout, so it shares the entry.
    EXPECT_EQ(text.layout("orders", TextStyle {13}, 40.0, TextWrap::None).get(), first.get());
}

TEST(Text, CacheStaysWithinItsBoundAndKeepsRecentlyUsedEntries)
{
    TextRenderer text(8);
    auto keep = text.layout("kept", TextStyle {13});
    // Each round adds one new cell and then touches kept, so kept is always the most recent and
    // the oldest cell goes once the 8 entries are full; cell 0 is evicted long before the loop
    // ends.
    for (int i = 0; i < 50; ++i) {
        text.layout("cell " + std::to_string(i), TextStyle {13});
        text.layout("kept", TextStyle {13}); // touched every time: never the least recently used
        EXPECT_LE(text.cache_size(), 8u);
    }
    EXPECT_EQ(text.cache_size(), 8u);
    EXPECT_EQ(text.layout("kept", TextStyle {13}).get(), keep.get());
    const auto misses = text.cache_misses();
    text.layout("cell 0", TextStyle {13}); // long evicted
    EXPECT_EQ(text.cache_misses(), misses + 1);
}

TEST(Text, DisabledCacheBuildsEveryTime)
{
    TextRenderer text;
    text.set_cache_enabled(false);
    auto a = text.layout("x", TextStyle {13});
    auto b = text.layout("x", TextStyle {13});
    EXPECT_NE(a.get(), b.get());
    EXPECT_EQ(text.cache_size(), 0u);
}

TEST(Text, ElideToWidth)
{
    TextRenderer text;
    const TextStyle style {13};
    // The ellipsis takes three bytes in UTF-8, which is why its size, not 1, is subtracted below.
    const std::string ellipsis = "\u2026";
    const double wide = text.measure("customers_archive", style).width;
    struct Case {
        const char* name;
        std::string input;
        double width;
        bool unchanged;
    };
    // The multi-byte case has eleven two-byte characters; a cut between a character's two bytes
    // would leave invalid UTF-8, which the layout check below would catch.
    const Case cases[] = {
        {"fits", "customers_archive", wide + 1, true},
        {"too long", "customers_archive", wide / 2, false},
        {"multi-byte characters", "\u00e9\u00e8\u00ea\u00eb\u00e9\u00e8\u00ea\u00eb\u00e9\u00e8\u00ea", 30,
            false},
        {"empty text", "", 10, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string out = text.elide_to_width(c.input, style, c.width);
        if (c.unchanged) {
            EXPECT_EQ(out, c.input);
            continue;
        }
        ASSERT_GE(out.size(), ellipsis.size());
        EXPECT_EQ(out.substr(out.size() - ellipsis.size()), ellipsis);
        EXPECT_LE(text.measure(out, style).width, c.width);
        // The kept part must be a byte-for-byte prefix of the input.
        EXPECT_EQ(c.input.compare(0, out.size() - ellipsis.size(), out, 0, out.size() - ellipsis.size()), 0);
        // Whole characters only: the result is valid UTF-8 that Pango lays out without replacement.
        EXPECT_EQ(text.layout(out, style)->text(), out);
    }
    // A width too narrow even for the ellipsis, or a negative width, yields an empty string.
    EXPECT_EQ(text.elide_to_width("customers", style, 0.5), "");
    EXPECT_EQ(text.elide_to_width("customers", style, -3), "");
}

TEST(Text, InvalidUtf8IsReplacedNotDropped)
{
    TextRenderer text;
    // The literal is split because a hex escape consumes every hex digit after it, so the c and d
    // would otherwise join the escape before them.
    auto layout = text.layout(std::string("ab\xff\xfe"
                                          "cd"),
        TextStyle {13});
    // The invalid bytes must be replaced by a fixed sequence rather than dropped, which also makes
    // the layout wider than plain abcd.
    EXPECT_NE(layout->text().find("\xef\xbf\xbd"), std::string::npos);
    EXPECT_EQ(layout->text().substr(0, 2), "ab");
    EXPECT_GT(layout->metrics().width, text.measure("abcd", TextStyle {13}).width);
}

TEST(Text, CaretPositionsAndHitTestingRoundTrip)
{
    TextRenderer text;
    auto layout = text.layout("SELECT \u00e9t\u00e9", TextStyle {13, FontWeight::Regular, FontFamily::Mono});
    double previous = -1.0;
    // Byte offsets: SELECT and the space take 0 to 6, the first é 7 and 8, t 9, the second é 10
    // and 11, and 12 is the end, so every index here starts a character or is the end.
    for (std::size_t index : {0u, 1u, 6u, 7u, 9u, 10u, 12u}) {
        SCOPED_TRACE(index);
        const Rect caret = layout->caret_rect(index);
        EXPECT_GT(caret.x0, previous);
        previous = caret.x0;
        EXPECT_EQ(layout->hit_test(Point {caret.x0 + 0.5, caret.center().y}), index);
    }
    // A byte inside "é" snaps back to the character's start.
    EXPECT_EQ(layout->caret_rect(8).x0, layout->caret_rect(7).x0);
    // Hit tests beyond the text clamp to its ends: far right and down gives 12, the byte length,
    // and far left gives 0.
    EXPECT_EQ(layout->hit_test(Point {1e9, 1e9}), layout->text().size());
    EXPECT_EQ(layout->hit_test(Point {-50, 0}), 0u);
}

} // namespace
} // namespace vorn_ui
