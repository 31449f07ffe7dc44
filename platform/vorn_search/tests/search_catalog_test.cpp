// The search catalog: ranking, paging, cursors, statistics, refill errors and concurrent use.

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <vorn_search/search.h>

namespace {

using vorn_ui::SearchCatalog;
using vorn_ui::SearchCatalogError;
using vorn_ui::SearchCursor;
using vorn_ui::SearchEntry;
using vorn_ui::SearchPage;
using vorn_ui::SearchResult;
using Kind = SearchCatalogError::Kind;

// The title falls back to the key when none is given. The target always names the key's own "open"
// action, which refill checks against the key (see the address-mismatch cases below).
SearchEntry entry(const std::string& key, const std::string& text, const std::string& title = {})
{
    SearchEntry e;
    e.key = key;
    e.text = text;
    e.result.title = title.empty() ? key : title;
    e.result.provider_label = "Database";
    e.result.target = SearchResult::action_target(key, "open");
    return e;
}

// Keeps only the titles, in page order, so ranking can be compared as plain strings.
std::vector<std::string> titles(const SearchPage& page)
{
    std::vector<std::string> out;
    for (const SearchResult& r : page.results) {
        out.push_back(r.title);
    }
    return out;
}

std::vector<std::string> search_titles(const SearchCatalog& catalog, std::string_view query)
{
    // Limit and page size 256 (the page cap) mean one page holds every match of the small corpora
    // used here.
    return titles(catalog.query_page(query, std::nullopt, 256, 256));
}

// Numbered entries whose texts all hold `word`, so that every one matches it equally.
std::vector<SearchEntry> numbered(const std::string& word, int count)
{
    std::vector<SearchEntry> entries;
    for (int i = 0; i < count; ++i) {
        // Entry i gets key and title "word:i" and text "word i", e.g. "item:3" with text "item 3".
        // All entries match the word equally, so results keep insertion order.
        entries.push_back(entry(word + ":" + std::to_string(i), word + " " + std::to_string(i)));
    }
    return entries;
}

// Each test gets a fresh catalog that SetUp refills with the same seven entries before the body
// runs.
class SearchRanking : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The last entry's text is written with an accented letter and full-width letters.
        // Normalisation folds them, which is how "cafe menu" finds it.
        const std::vector<SearchEntry> corpus = {
            entry("orders", "public orders Table"),
            entry("order_items", "public order_items Table"),
            entry("customers", "public customers Table"),
            entry("ordinal", "ordinal"),
            entry("orders.id", "public orders id integer"),
            entry("border", "border"),
            entry("cafe", "Caf\u00E9 \uFF2D\uFF25\uFF2E\uFF35"),
        };
        // refill returns a value-or-error result; a failed refill is a fatal failure here, so the
        // test body is not run.
        ASSERT_TRUE(m_catalog.refill(corpus).has_value());
    }

    SearchCatalog m_catalog {"Database"};
};

TEST_F(SearchRanking, ExactAbovePrefixAboveTrigramsTiesInInsertionOrder)
{
    struct Case {
        const char* name;
        const char* query;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        // order_items holds the word exactly; orders and orders.id start with it (a tie, kept in
        // insertion order); border shares all its trigrams and ordinal a third of them.
        {"word", "order", {"order_items", "orders", "orders.id", "border", "ordinal"}},
        {"query is normalised", "  ORDER ", {"order_items", "orders", "orders.id", "border", "ordinal"}},
        // Both words of the query beat one; a document sharing three of five trigrams still matches.
        {"two words", "orders id", {"orders.id", "orders", "order_items", "border"}},
        {"prefix of several words counts once", "cust", {"customers"}},
        {"exact word in several documents", "table", {"orders", "order_items", "customers"}},
        {"typo finds by trigrams", "custmers", {"customers"}},
        {"accents and width forms", "cafe menu", {"cafe"}},
        {"nothing in common", "zebra", {}},
        {"empty query", "", {}},
        {"white space only", " \t ", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(search_titles(m_catalog, c.query), c.expected);
        // A repeated query gives the same answer (nothing carries over between queries).
        EXPECT_EQ(search_titles(m_catalog, c.query), c.expected);
    }
}

TEST_F(SearchRanking, ScoresFallWithTheTierAndResultsKeepTheirFields)
{
    const SearchPage page = m_catalog.query_page("order", std::nullopt, 10, 10);
    ASSERT_EQ(page.results.size(), 5U);
    // Scores match the five tiers of "order": order_items is exact, orders and orders.id tie as
    // prefixes, then border and ordinal by trigrams. Even the weakest match scores above zero.
    EXPECT_GT(page.results[0].score, page.results[1].score);
    EXPECT_EQ(page.results[1].score, page.results[2].score);
    EXPECT_GT(page.results[2].score, page.results[3].score);
    EXPECT_GT(page.results[3].score, page.results[4].score);
    EXPECT_GT(page.results[4].score, 0.0);

    // The entry's text is not part of its result, so building it with empty text gives the same
    // fields. Only the score is copied from the actual result before the whole result is compared.
    SearchResult expected = entry("order_items", "").result;
    expected.score = page.results[0].score;
    EXPECT_EQ(page.results[0], expected);
}

TEST(SearchNameRanking, NamedTitlesComeFirstTablesAboveColumnsThenTheTextMatch)
{
    // A column ranks below tables (priority -1); the connection is found only by its subtitle's text.
    const auto ranked = [](const std::string& key, const std::string& text, const std::string& title,
                            std::int32_t priority) {
        // Priority is set after construction. Tables use 0 and columns -1, which decides order
        // among titles the query names.
        SearchEntry e = entry(key, text, title);
        e.priority = priority;
        return e;
    };
    SearchCatalog catalog("Database");
    ASSERT_TRUE(catalog
                    .refill({
                        ranked("column/track_catalog/album", "main track_catalog album TEXT", "album", -1),
                        ranked("column/albums/title", "main albums title TEXT", "title", -1),
                        ranked("column/albums/album_id", "main albums album_id INTEGER", "album_id", -1),
                        ranked("relation/albums", "main albums Table", "albums", 0),
                        ranked("connection:1", "Sample albums.db", "Sample", 0),
                    })
                    .has_value());
    struct Case {
        const char* query;
        std::vector<std::string> expected;
    };
    // "albums" names only the table title. The columns whose title is "album" or "album_id" are
    // then ranked by their text alone, which puts "album" last.
    const Case cases[] = {
        // Every title "alb" starts comes first, the table before the columns, then the text matches.
        {"alb", {"albums", "album", "album_id", "title", "Sample"}},
        // An equal title beats a title the query only starts, among columns; the table still leads.
        {"album", {"albums", "album", "album_id", "title", "Sample"}},
        // Only the table is named; the rest follow by how well their texts match.
        {"albums", {"albums", "title", "album_id", "Sample", "album"}},
        {"ALB ", {"albums", "album", "album_id", "title", "Sample"}},
        {"sample", {"Sample"}},
        {"db", {"Sample"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        EXPECT_EQ(search_titles(catalog, c.query), c.expected);
    }
    // A title named by the query scores above every title that is not.
    const SearchPage page = catalog.query_page("alb", std::nullopt, 10, 10);
    ASSERT_EQ(page.results.size(), 5U);
    // Index 2 is the last title "alb" names (album_id) and index 3 the first text-only match
    // (title). The test checks that this boundary is a strict score drop.
    EXPECT_GT(page.results[2].score, page.results[3].score);

    // A refill that changes only a priority is a change the ranking follows.
    ASSERT_TRUE(catalog
                    .refill({
                        ranked("column/track_catalog/album", "main track_catalog album TEXT", "album", 1),
                        ranked("column/albums/title", "main albums title TEXT", "title", -1),
                        ranked("column/albums/album_id", "main albums album_id INTEGER", "album_id", -1),
                        ranked("relation/albums", "main albums Table", "albums", 0),
                        ranked("connection:1", "Sample albums.db", "Sample", 0),
                    })
                    .has_value());
    // With priority 1 the column "album" now outranks the table at 0, while the other column keeps
    // its -1 below it.
    EXPECT_EQ(search_titles(catalog, "alb"),
        (std::vector<std::string> {"album", "albums", "album_id", "title", "Sample"}));
}

TEST(SearchCatalogPaging, PagesFollowCursorsUpToTheLimit)
{
    SearchCatalog catalog("Database");
    ASSERT_TRUE(catalog.refill(numbered("item", 25)).has_value());

    std::vector<std::string> seen;
    std::optional<SearchCursor> cursor;
    int pages = 0;
    // Follows next cursors until none is returned. The pages < 10 guard keeps a cursor chain that
    // never ends from looping forever.
    do {
        // Limit 25 with page size 10 gives pages of 10, 10 and 5, hence the three pages and
        // offsets 0, 10, 20.
        const SearchPage page = catalog.query_page("item", cursor, 25, 10);
        EXPECT_EQ(page.total_matches, 25U);
        EXPECT_FALSE(page.stale_cursor);
        for (const std::string& title : titles(page)) {
            seen.push_back(title);
        }
        cursor = page.next;
        ++pages;
    } while (cursor && pages < 10);
    EXPECT_EQ(pages, 3);
    std::vector<std::string> all;
    for (int i = 0; i < 25; ++i) {
        all.push_back("item:" + std::to_string(i));
    }
    EXPECT_EQ(seen, all);

    struct Case {
        const char* name;
        std::size_t limit;
        std::size_t page_size;
        std::optional<SearchCursor> cursor;
        std::size_t results;
        std::uint64_t total;
        std::optional<std::uint64_t> next_offset;
    };
    // Cursors built by hand with the current generation count as current, so these cases test
    // offsets without staleness.
    const std::uint64_t generation = catalog.generation();
    // Traced: with limit 12 and cursor offset 10, the total is capped at 12 and 12 - 10 = 2
    // results remain, with no next. With offset 5 and page size 5, results are 5..9 and next is
    // 10. A zero page size returns nothing and no next, yet still reports all 25 matches.
    const Case cases[] = {
        {"limit caps the total", 12, 10, SearchCursor {generation, 10}, 2, 12, std::nullopt},
        {"limit smaller than a page", 3, 10, std::nullopt, 3, 3, std::nullopt},
        {"zero limit", 0, 10, std::nullopt, 0, 0, std::nullopt},
        {"zero page size", 25, 0, std::nullopt, 0, 25, std::nullopt},
        {"cursor past the end", 25, 10, SearchCursor {generation, 40}, 0, 25, std::nullopt},
        {"cursor at the end", 25, 10, SearchCursor {generation, 25}, 0, 25, std::nullopt},
        {"middle page", 25, 5, SearchCursor {generation, 5}, 5, 25, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const SearchPage page = catalog.query_page("item", c.cursor, c.limit, c.page_size);
        EXPECT_EQ(page.results.size(), c.results);
        EXPECT_EQ(page.total_matches, c.total);
        EXPECT_FALSE(page.stale_cursor);
        ASSERT_EQ(page.next.has_value(), c.next_offset.has_value());
        if (page.next) {
            EXPECT_EQ(page.next->offset, *c.next_offset);
            EXPECT_EQ(page.next->generation, generation);
        }
    }
}

TEST(SearchCatalogPaging, PageSizeIsCappedAt256)
{
    SearchCatalog catalog("Database");
    ASSERT_TRUE(catalog.refill(numbered("row", 300)).has_value());
    const SearchPage first = catalog.query_page("row", std::nullopt, 1000, 1000);
    EXPECT_EQ(first.total_matches, 300U);
    // 300 matches with a requested page of 1000 are cut to max_search_page (256), so next points
    // at offset 256.
    ASSERT_EQ(first.results.size(), vorn_ui::max_search_page);
    ASSERT_TRUE(first.next.has_value());
    EXPECT_EQ(first.next->offset, 256U);
    const SearchPage rest = catalog.query_page("row", first.next, 1000, 1000);
    // The second page holds the remaining 300 - 256 = 44 rows, ends at row:299 and has no next.
    ASSERT_EQ(rest.results.size(), 44U);
    EXPECT_EQ(rest.results.front().title, "row:256");
    EXPECT_EQ(rest.results.back().title, "row:299");
    EXPECT_FALSE(rest.next.has_value());
}

TEST(SearchCatalogPaging, CursorFromBeforeARefillIsRefused)
{
    SearchCatalog catalog("Database");
    ASSERT_TRUE(catalog.refill(numbered("item", 30)).has_value());
    const SearchPage first = catalog.query_page("item", std::nullopt, 30, 10);
    ASSERT_TRUE(first.next.has_value());
    EXPECT_TRUE(catalog.cursor_is_current(*first.next));

    // Refilling with identical entries still raises the generation, which alone makes the old
    // cursor stale.
    ASSERT_TRUE(catalog.refill(numbered("item", 30)).has_value());
    EXPECT_FALSE(catalog.cursor_is_current(*first.next));
    // A stale cursor gives an empty page with no next and the stale flag set. A query without a
    // cursor then starts over normally.
    const SearchPage stale = catalog.query_page("item", first.next, 30, 10);
    EXPECT_TRUE(stale.stale_cursor);
    EXPECT_TRUE(stale.results.empty());
    EXPECT_FALSE(stale.next.has_value());

    const SearchPage fresh = catalog.query_page("item", std::nullopt, 30, 10);
    EXPECT_FALSE(fresh.stale_cursor);
    EXPECT_EQ(fresh.results.size(), 10U);
    ASSERT_TRUE(fresh.next.has_value());
    EXPECT_TRUE(catalog.cursor_is_current(*fresh.next));
}

TEST(SearchCatalogRefill, AnyChangedEntryFieldIsTakenIn)
{
    std::vector<SearchEntry> base
        = {entry("a", "fruit apple"), entry("b", "fruit banana"), entry("c", "fruit cherry")};
    base[1].result.subtitle = "yellow";
    using Change = void (*)(std::vector<SearchEntry>&);
    struct Case {
        const char* name;
        Change change;
    };
    const Case cases[] = {
        {"nothing", [](std::vector<SearchEntry>&) {}},
        {"text", [](std::vector<SearchEntry>& e) { e[0].text = "fruit apricot"; }},
        {"title", [](std::vector<SearchEntry>& e) { e[0].result.title = "Apple"; }},
        {"subtitle added", [](std::vector<SearchEntry>& e) { e[0].result.subtitle = "red"; }},
        {"subtitle removed", [](std::vector<SearchEntry>& e) { e[1].result.subtitle.reset(); }},
        {"subtitle emptied", [](std::vector<SearchEntry>& e) { e[1].result.subtitle = ""; }},
        {"provider label", [](std::vector<SearchEntry>& e) { e[2].result.provider_label = "Other"; }},
        {"icon", [](std::vector<SearchEntry>& e) { e[2].result.icon = "table"; }},
        {"group", [](std::vector<SearchEntry>& e) { e[2].result.group = "Tables"; }},
        {"shortcut", [](std::vector<SearchEntry>& e) { e[2].result.shortcut = "Ctrl+O"; }},
        {"target action",
            [](std::vector<SearchEntry>& e) {
                e[2].result.target = SearchResult::action_target("c", "run");
            }},
        {"key", [](std::vector<SearchEntry>& e) { e[2] = entry("d", "fruit cherry", "c"); }},
        {"appended", [](std::vector<SearchEntry>& e) { e.push_back(entry("d", "fruit date")); }},
        {"removed", [](std::vector<SearchEntry>& e) { e.pop_back(); }},
        {"reordered", [](std::vector<SearchEntry>& e) { std::swap(e[0], e[2]); }},
    };
    // Each change is judged by comparing a catalog refilled from base then from the changed
    // entries with one filled only from the changed entries. Their results and document counts
    // must agree.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SearchEntry> changed = base;
        c.change(changed);
        SearchCatalog refilled("Database");
        ASSERT_TRUE(refilled.refill(base).has_value());
        ASSERT_TRUE(refilled.refill(changed).has_value());
        // Every successful refill raises the generation by one, even the "nothing" case where the
        // entries are identical.
        EXPECT_EQ(refilled.generation(), 2U);
        SearchCatalog fresh("Database");
        ASSERT_TRUE(fresh.refill(changed).has_value());
        for (const char* query : {"fruit", "apple", "apricot", "date"}) {
            SCOPED_TRACE(query);
            EXPECT_EQ(refilled.query_page(query, std::nullopt, 10, 10).results,
                fresh.query_page(query, std::nullopt, 10, 10).results);
        }
        EXPECT_EQ(refilled.stats().documents, fresh.stats().documents);
    }
}

TEST(SearchCatalogRefill, UnchangedEntriesStillMeetTheLimits)
{
    SearchCatalog catalog("Database");
    const std::vector<SearchEntry> entries = {entry("x", "x"), entry("y", "y")};
    ASSERT_TRUE(catalog.refill(entries).has_value());
    // The first argument caps the document count and the second sets the current generation. With
    // one document allowed, the same two entries now overflow, and the generation stays at 1.
    catalog.set_limits_for_testing(1, catalog.generation());
    const auto result = catalog.refill(entries);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().kind, Kind::NumberOverflow);
    EXPECT_EQ(catalog.generation(), 1U);

    // At generation UINT64_MAX no refill can succeed, yet the previous contents still answer
    // queries.
    catalog.set_limits_for_testing(2, UINT64_MAX);
    const auto exhausted = catalog.refill(entries);
    ASSERT_FALSE(exhausted.has_value());
    EXPECT_EQ(exhausted.error().kind, Kind::GenerationOverflow);
    EXPECT_EQ(search_titles(catalog, "x"), std::vector<std::string> {"x"});
}

TEST(SearchCatalogStats, CountDocumentsDistinctElementsAndCharacters)
{
    SearchCatalog catalog("Database");
    // Before any refill the stats equal a value-initialised SearchStats.
    EXPECT_EQ(catalog.stats(), vorn_ui::SearchStats {});
    ASSERT_TRUE(catalog.refill({entry("a", "ABCD"), entry("b", "abc  x\u00C9"), entry("c", "")}).has_value());
    // "abcd" and "abc xe": 4 + 6 characters; grams abc, bcd, abc, xe; words abcd, abc, xe.
    EXPECT_EQ(catalog.stats(), (vorn_ui::SearchStats {3, 3, 3, 10, 1}));
    // "x" plus the accented capital normalises to "xe", the word the query finds.
    EXPECT_EQ(search_titles(catalog, "xe"), std::vector<std::string> {"b"});

    ASSERT_TRUE(catalog.refill({}).has_value());
    // An empty refill succeeds and clears all counts except the last field, which becomes 2.
    EXPECT_EQ(catalog.stats(), (vorn_ui::SearchStats {0, 0, 0, 0, 2}));
    EXPECT_TRUE(search_titles(catalog, "abc").empty());
}

TEST(SearchCatalogRefill, EveryErrorKeepsThePreviousContents)
{
    auto with_target = [](SearchEntry e, std::string target) {
        e.result.target = std::move(target);
        return e;
    };
    struct Case {
        const char* name;
        std::vector<SearchEntry> entries;
        std::uint64_t max_documents;
        std::uint64_t generation;
        Kind kind;
        std::string key;
    };
    // The cases fix the check order. The address is checked before duplicates, so the second "x"
    // reports a mismatch. With room for two documents, the third entry runs out of numbers before
    // its duplicate key is seen. Errors with no single entry report an empty key.
    const Case cases[] = {
        {"empty key", {entry("x", "x"), with_target(entry("", "y"), SearchResult::action_target("", "open"))},
            UINT64_MAX, 1, Kind::EmptyKey, ""},
        {"no target", {with_target(entry("x", "x"), "")}, UINT64_MAX, 1, Kind::NoAddress, "x"},
        {"not an action target", {with_target(entry("x", "x"), "https://example.com")}, UINT64_MAX, 1,
            Kind::NoAddress, "x"},
        {"malformed address",
            {with_target(entry("x", "x"),
                "\x01"
                "action\x1F"
                "x")},
            UINT64_MAX, 1, Kind::NoAddress, "x"},
        {"address of another resource",
            {with_target(entry("x", "x"), SearchResult::action_target("y", "open"))}, UINT64_MAX, 1,
            Kind::AddressMismatch, "x"},
        {"address differing in case",
            {with_target(entry("x", "x"), SearchResult::action_target("X", "open"))}, UINT64_MAX, 1,
            Kind::AddressMismatch, "x"},
        {"duplicate key", {entry("x", "x"), entry("y", "y"), entry("x", "z")}, UINT64_MAX, 1,
            Kind::DuplicateKey, "x"},
        {"duplicate checked after the address",
            {entry("x", "x"), with_target(entry("x", "x"), SearchResult::action_target("y", "open"))},
            UINT64_MAX, 1, Kind::AddressMismatch, "x"},
        {"document numbers run out", {entry("x", "x"), entry("y", "y"), entry("z", "z")}, 2, 1,
            Kind::NumberOverflow, "z"},
        {"number overflow checked before duplicates", {entry("x", "x"), entry("y", "y"), entry("x", "z")}, 2,
            1, Kind::NumberOverflow, "x"},
        {"generation runs out", {entry("x", "x")}, UINT64_MAX, UINT64_MAX, Kind::GenerationOverflow, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SearchCatalog catalog("Database");
        ASSERT_TRUE(catalog.refill({entry("kept", "kept entry")}).has_value());
        // Limits are set after the kept entry is in, so the previous contents already fit.
        catalog.set_limits_for_testing(c.max_documents, c.generation);
        const vorn_ui::SearchStats before = catalog.stats();

        const auto result = catalog.refill(c.entries);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, c.kind);
        EXPECT_EQ(result.error().key, c.key);
        const std::string message = result.error().message();
        EXPECT_FALSE(message.empty());
        if (!c.key.empty()) {
            // The message quotes the offending key, so a non-empty key must appear between double
            // quotes.
            EXPECT_NE(message.find('"' + c.key + '"'), std::string::npos) << message;
        }

        // On any error, stats, generation and search results stay exactly as before the failed
        // refill.
        EXPECT_EQ(catalog.stats(), before);
        EXPECT_EQ(catalog.generation(), c.generation);
        EXPECT_EQ(search_titles(catalog, "kept"), std::vector<std::string> {"kept"});
    }
}

TEST(SearchCatalogRefill, LimitsAreInclusive)
{
    SearchCatalog catalog("Database");
    // Both limits are reached exactly: two documents with a cap of two succeed, and the generation
    // rises from UINT64_MAX - 1 to UINT64_MAX.
    catalog.set_limits_for_testing(2, UINT64_MAX - 1);
    ASSERT_TRUE(catalog.refill({entry("x", "x"), entry("y", "y")}).has_value());
    EXPECT_EQ(catalog.generation(), UINT64_MAX);
    EXPECT_EQ(catalog.stats().documents, 2U);
}

TEST(SearchCatalogRefill, ErrorMessagesNameTheProblem)
{
    struct Case {
        Kind kind;
        std::string key;
        std::string target_resource;
        std::string expected;
    };
    const Case cases[] = {
        {Kind::EmptyKey, "", "", "an entry has an empty key"},
        {Kind::NoAddress, "t:1", "", "the entry \"t:1\" does not lead to an action"},
        {Kind::AddressMismatch, "t:1", "t:2",
            "the entry \"t:1\" leads to an action of another resource, \"t:2\""},
        {Kind::NumberOverflow, "t:1", "",
            "too many entries: no document number is left for the entry \"t:1\""},
        {Kind::GenerationOverflow, "", "", "the catalog generation cannot be raised any further"},
        {Kind::DuplicateKey, std::string("a\nb\"", 4), "",
            "the key \"a\\x0Ab\\\"\" is used by more than one entry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Errors are built by hand, so message() is tested apart from refill.
        SearchCatalogError error;
        error.kind = c.kind;
        error.key = c.key;
        error.target_resource = c.target_resource;
        EXPECT_EQ(error.message(), c.expected);
    }
}

TEST(SearchCatalogConcurrency, QueriesDuringRefillsSeeOneWholeIndex)
{
    SearchCatalog catalog("Database");
    const std::vector<SearchEntry> alpha = numbered("alpha", 200);
    const std::vector<SearchEntry> beta = numbered("beta", 150);
    ASSERT_TRUE(catalog.refill(alpha).has_value());

    std::atomic<bool> done {false};
    std::atomic<int> inconsistent {0};
    std::atomic<int> failed_refills {0};
    // The writer alternates 200 refills starting with beta. With the first refill that makes 201
    // generations, and all must succeed.
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) {
            if (!catalog.refill(i % 2 == 0 ? beta : alpha).has_value()) {
                ++failed_refills;
            }
        }
        done = true;
    });
    // A reader sees either zero matches (the other corpus is current) or exactly its word's full
    // count. Any title without its prefix, or a document count matching neither corpus, marks a
    // mixed index.
    auto reader = [&](const std::string& word, std::uint64_t size) {
        int rounds = 0;
        // Keeps querying until the writer is done and at least 50 rounds have run, so readers
        // overlap refills even if the writer finishes early.
        while (!done || rounds < 50) {
            ++rounds;
            // Page size 64 is below both corpus sizes, so a page for the current word always has a
            // next cursor to follow.
            const SearchPage page = catalog.query_page(word, std::nullopt, 1000, 64);
            if (page.total_matches != 0 && page.total_matches != size) {
                ++inconsistent;
            }
            for (const SearchResult& r : page.results) {
                if (!r.title.starts_with(word + ":")) {
                    ++inconsistent;
                }
            }
            if (page.next) {
                const SearchPage more = catalog.query_page(word, page.next, 1000, 64);
                // A second page may be stale after a refill in between. A page that is not stale
                // must be non-empty and report the full count.
                if (!more.stale_cursor && (more.results.empty() || more.total_matches != size)) {
                    ++inconsistent;
                }
            }
            const vorn_ui::SearchStats stats = catalog.stats();
            if (stats.documents != alpha.size() && stats.documents != beta.size()) {
                ++inconsistent;
            }
        }
    };
    std::thread first(reader, "alpha", alpha.size());
    std::thread second(reader, "beta", beta.size());
    writer.join();
    first.join();
    second.join();
    EXPECT_EQ(failed_refills, 0);
    EXPECT_EQ(inconsistent, 0);
    EXPECT_EQ(catalog.generation(), 201U);
}

} // namespace
