// Feeds arbitrary bytes to search text normalisation, gram and word extraction, and a catalog built
// from them. Nothing may crash; normalised text must be valid UTF-8 with single inner spaces and no
// space at either end; grams and words must be non-empty and hold no space; paging must stay within
// its limits and visit every counted match once.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <vorn_search/search.h>

namespace {

// Printing before `abort` puts the broken invariant's name in the fuzzer's crash log next to the
// failing input.
void fail(const char* what)
{
    std::fprintf(stderr, "search text invariant broken: %s\n", what);
    std::abort();
}

void check(bool condition, const char* what)
{
    if (!condition) {
        fail(what);
    }
}

// A strict UTF-8 check: shortest forms only, no surrogates, nothing past U+10FFFF.
bool is_valid_utf8(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size()) {
        const auto b = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        std::uint32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        }
        // Lead bytes 0xC0 and 0xC1 are left out because they could only start an overlong two-byte
        // form of an ASCII character; 0xF5 and above would start values past U+10FFFF.
        if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
            cp = b & 0x1FU;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            cp = b & 0x0FU;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            cp = b & 0x07U;
        } else {
            return false;
        }
        // A multi-byte sequence cut off by the end of the text is invalid, not skipped.
        if (i + length > text.size()) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const auto c = static_cast<unsigned char>(text[i + k]);
            if ((c & 0xC0U) != 0x80U) {
                return false;
            }
            cp = (cp << 6U) | (c & 0x3FU);
        }
        // Catches the overlong and out-of-range forms the lead byte alone cannot rule out: E0 80
        // 80 decodes to 0 (below 0x800), ED A0 80 to the surrogate 0xD800, and F4 90 80 80 to
        // 0x110000.
        if ((length == 3 && cp < 0x800) || (length == 4 && (cp < 0x10000 || cp > 0x10FFFF))
            || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

void check_text(std::string_view input)
{
    const std::string normalized = vorn_ui::normalize_search_text(input);
    check(is_valid_utf8(normalized), "normalised text is not valid UTF-8");
    check(normalized.empty() || (normalized.front() != ' ' && normalized.back() != ' '), "untrimmed");
    // A double space would mean a run of spaces was not collapsed into one.
    check(normalized.find("  ") == std::string::npos, "uncollapsed white space");
    for (const std::string& gram : vorn_ui::index_grams(normalized)) {
        check(!gram.empty() && gram.find(' ') == std::string::npos, "bad gram");
        check(is_valid_utf8(gram), "gram is not valid UTF-8");
    }
    for (const std::string& token : vorn_ui::index_tokens(normalized)) {
        check(!token.empty() && token.find(' ') == std::string::npos, "bad word");
    }
    // Raw input too: the helpers must cope with text nobody normalised.
    for (const std::string& gram : vorn_ui::index_grams(input)) {
        check(!gram.empty(), "empty gram from raw input");
    }
    for (const std::string& token : vorn_ui::index_tokens(input)) {
        check(!token.empty(), "empty word from raw input");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    check_text(input);

    // The first line is the query, the rest are entry texts.
    std::vector<std::string_view> lines;
    // Using `<=` keeps the empty piece after a final newline, and empty input still yields one
    // empty line, so `lines.front()` always exists; "q\na\n" gives "q", "a", "". At most 64 lines
    // are taken.
    for (std::size_t start = 0; start <= input.size() && lines.size() < 64;) {
        // `find` returns npos when no newline is left, and `min` turns that into the end of the
        // input.
        const std::size_t end = std::min(input.find('\n', start), input.size());
        lines.push_back(input.substr(start, end - start));
        start = end + 1;
    }
    std::vector<vorn_ui::SearchEntry> entries;
    for (std::size_t i = 1; i < lines.size(); ++i) {
        vorn_ui::SearchEntry entry;
        entry.key = "entry:" + std::to_string(i);
        entry.text = std::string(lines[i]);
        entry.result.title = entry.key;
        entry.result.target = vorn_ui::SearchResult::action_target(entry.key, "open");
        entries.push_back(std::move(entry));
    }
    vorn_ui::SearchCatalog catalog("Fuzz");
    check(catalog.refill(entries).has_value(), "refill of valid entries failed");

    const std::size_t limit = 40;
    // Derives a page size of 1 to 7 from the input length, so paging is exercised at several
    // sizes; size 10 gives 4.
    const std::size_t page_size = 1 + size % 7;
    std::optional<vorn_ui::SearchCursor> cursor;
    std::uint64_t seen = 0;
    std::uint64_t total = 0;
    // With at most 40 matches and pages of at least one result, 64 rounds are more than enough to
    // reach the last page.
    for (int pages = 0; pages < 64; ++pages) {
        const vorn_ui::SearchPage page = catalog.query_page(lines.front(), cursor, limit, page_size);
        check(!page.stale_cursor, "fresh cursor refused");
        check(page.results.size() <= page_size, "page too large");
        // The match count is capped both by the query limit and by the number of entries.
        check(page.total_matches <= std::min<std::uint64_t>(limit, entries.size()), "too many matches");
        if (pages > 0) {
            check(page.total_matches == total, "total changed between pages");
        }
        total = page.total_matches;
        seen += page.results.size();
        for (std::size_t i = 1; i < page.results.size(); ++i) {
            check(page.results[i - 1].score >= page.results[i].score, "results out of order");
        }
        if (!page.next) {
            break;
        }
        // Each cursor must resume exactly where the results returned so far end.
        check(page.next->offset == seen, "cursor does not follow the page");
        cursor = page.next;
    }
    // After the last page, the results added up across pages must equal the reported match count.
    check(seen == total, "paging did not visit every match");
    return 0;
}
