// The search catalog on the paths a user feels: a refill after a schema loads (every table and column
// of a 300-table database), indexing 10,000 entries, and one query over 10,000 entries per keystroke
// in the command palette (a whole word, a prefix while typing, a misspelt word, two words).

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include <vorn_search/search.h>

namespace {

using vorn_ui::SearchCatalog;
using vorn_ui::SearchEntry;
using vorn_ui::SearchResult;

const char* const words[] = {"customer", "order", "item", "product", "invoice", "payment", "address",
    "account", "user", "session", "event", "audit", "price", "quantity", "status", "created", "updated",
    "name", "email", "phone", "city", "country", "region", "category", "supplier", "shipment", "warehouse",
    "stock", "discount", "employee", "department", "salary", "project", "task", "comment", "tag", "note",
    "file", "image", "rating"};
constexpr std::size_t word_count = std::size(words);
const char* const types[] = {"integer", "bigint", "text", "varchar(255)", "timestamp with time zone",
    "boolean", "numeric(12,2)", "uuid", "jsonb", "date"};

SearchEntry make_entry(
    std::string key, std::string title, std::string subtitle, std::string text, const char* action)
{
    SearchEntry entry;
    entry.result.title = std::move(title);
    entry.result.provider_label = "Database";
    entry.result.subtitle = std::move(subtitle);
    entry.result.target = SearchResult::action_target(key, action);
    entry.key = std::move(key);
    entry.text = std::move(text);
    return entry;
}

// The entries of a schema of `tables` tables with `columns` columns each: one per table, one per column,
// as the application indexes them.
std::vector<SearchEntry> schema_entries(std::size_t tables, std::size_t columns)
{
    std::vector<SearchEntry> entries;
    entries.reserve(tables * (columns + 1));
    for (std::size_t t = 0; t < tables; ++t) {
        const std::string table = std::string(words[t % word_count]) + "_"
            + words[(t / word_count + t) % word_count]
            + (t >= word_count * word_count ? "_" + std::to_string(t) : std::string());
        entries.push_back(make_entry(
            "table:public." + table, table, "public." + table, "public " + table + " Table", "browse"));
        for (std::size_t c = 0; c < columns; ++c) {
            const std::string column
                = std::string(words[(t * 7 + c * 3) % word_count]) + "_" + std::to_string(c);
            const char* type = types[(t + c) % std::size(types)];
            entries.push_back(make_entry("column:public." + table + "." + column, column,
                "public." + table + " \u00B7 " + type, "public " + table + " " + column + " " + type,
                "browse"));
        }
    }
    return entries;
}

std::vector<SearchEntry> ten_thousand_entries()
{
    std::vector<SearchEntry> entries = schema_entries(500, 19);
    entries.resize(10'000);
    return entries;
}

// Refills alternate between two lists that differ in their last entry, as after a query ran, so that
// every refill builds a whole index.
void refill_alternating(benchmark::State& state, const std::vector<SearchEntry>& entries)
{
    std::vector<SearchEntry> changed = entries;
    changed.back().text += " changed";
    SearchCatalog catalog("Database");
    bool flip = false;
    for (auto _ : state) {
        auto result = catalog.refill(flip ? changed : entries);
        benchmark::DoNotOptimize(result);
        flip = !flip;
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(entries.size()));
}

void BM_SearchIndex10k(benchmark::State& state)
{
    refill_alternating(state, ten_thousand_entries());
}
BENCHMARK(BM_SearchIndex10k)->Unit(benchmark::kMillisecond);

void BM_SearchRefillSchema300x20(benchmark::State& state)
{
    refill_alternating(state, schema_entries(300, 20));
}
BENCHMARK(BM_SearchRefillSchema300x20)->Unit(benchmark::kMillisecond);

// A refill with the entries already indexed, as after every keystroke in the editor.
void BM_SearchRefillUnchanged300x20(benchmark::State& state)
{
    const std::vector<SearchEntry> entries = schema_entries(300, 20);
    SearchCatalog catalog("Database");
    for (auto _ : state) {
        auto result = catalog.refill(entries);
        benchmark::DoNotOptimize(result);
    }
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(entries.size()));
}
BENCHMARK(BM_SearchRefillUnchanged300x20)->Unit(benchmark::kMillisecond);

void BM_SearchQuery10k(benchmark::State& state, const char* query)
{
    SearchCatalog catalog("Database");
    if (!catalog.refill(ten_thousand_entries())) {
        state.SkipWithError("refill failed");
        return;
    }
    std::uint64_t matches = 0;
    for (auto _ : state) {
        const vorn_ui::SearchPage page = catalog.query_page(query, std::nullopt, 256, 256);
        matches = page.total_matches;
        benchmark::DoNotOptimize(page);
    }
    state.counters["matches"] = static_cast<double>(matches);
}
BENCHMARK_CAPTURE(BM_SearchQuery10k, exact_word, "warehouse")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchQuery10k, prefix, "ware")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchQuery10k, misspelt, "warehuose")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchQuery10k, two_words, "customer email")->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SearchQuery10k, one_letter, "c")->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
