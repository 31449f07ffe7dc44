// The "Database" search on a large schema catalog (300 tables of 20 columns, plus the sample
// connection's other resources): the refresh that follows one editor keystroke (the editor text is not
// searched, so only the fingerprint is compared), the whole update step of such a keystroke frame, the
// refresh of an idle frame, a refresh that has to rebuild the resource items and the whole index, and
// the provider's queries over the built index.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "document/actions.h"
#include "search/action_resources.h"
#include "search/search_index.h"
#include "state/workspace_state.h"

namespace {

using db_client::Document;
using db_client::SchemaCatalog;
using db_client::WorkspaceState;

constexpr int table_count = 300;
constexpr int column_count = 20;

SchemaCatalog large_catalog()
{
    static const char* const types[]
        = {"integer", "text", "numeric(10,2)", "timestamp with time zone", "boolean"};
    db_client::SchemaInfo schema {"public", {}};
    for (int t = 0; t < table_count; ++t) {
        db_client::TableInfo table;
        char name[32];
        std::snprintf(name, sizeof name, "orders_%03d", t);
        table.name = name;
        table.is_view = t % 10 == 9;
        for (int c = 0; c < column_count; ++c) {
            char column[32];
            std::snprintf(column, sizeof column, "amount_%02d", c);
            table.columns.push_back(
                db_client::make_column(column, types[c % 5], std::nullopt, false, c == 0));
        }
        schema.tables.push_back(std::move(table));
    }
    return SchemaCatalog {std::move(schema)};
}

// A document-mode workspace with one open connection whose catalog is the large one, a result, a
// history entry and a few saved queries.
struct LargeWorkspace {
    LargeWorkspace()
        : state(start())
    {
        state.attach_document(&document);
        db_client::ConnectionRecord record;
        record.id = db_client::Uuid::generate_v4();
        record.name = "Warehouse";
        record.engine = db_client::EngineKind::SQLite;
        record.file_path = ":memory:";
        static_cast<void>(db_client::apply_db_action(db_client::add_connection_action(record), document));
        for (int i = 0; i < 5; ++i) {
            static_cast<void>(
                db_client::apply_db_action(db_client::DbAction {db_client::DbAction::SaveQuery {
                                               db_client::Uuid::generate_v4().to_string(),
                                               "Report " + std::to_string(i), "SELECT * FROM orders_001"}},
                    document));
        }
        document.commit();
        state.connect_after_add = record.id;
        state.update(0);
        state.session.wait_for_replies();
        state.session.run_query("SELECT 1");
        state.session.wait_for_replies();
        state.session.apply_reply(db_client::WorkerReply {
            db_client::worker_reply::Connected {"Warehouse", large_catalog(), record.id}});
        state.update(0);
        editor = db_client::editor_text_object(document);
        document.commit();
        if (state.search_state->error()
            || state.search_state->resource_count() < table_count * (column_count + 1)) {
            std::fprintf(stderr, "the large workspace did not build its catalog\n");
            std::abort();
        }
    }

    static WorkspaceState start()
    {
        auto created = WorkspaceState::create_empty();
        if (!created) {
            std::fprintf(stderr, "%s\n", created.error().c_str());
            std::abort();
        }
        return std::move(*created);
    }

    // One typed character, committed as the framework does at the end of the frame.
    void keystroke()
    {
        static_cast<void>(document.splice_text(editor, document.length(editor), 0, "x"));
        document.commit();
    }

    Document document;
    WorkspaceState state;
    vorn_ui::doc::ObjId editor = vorn_ui::doc::ObjId::root();
};

void BM_RefreshAfterKeystroke(benchmark::State& bench)
{
    LargeWorkspace large;
    for (auto _ : bench) {
        bench.PauseTiming();
        large.keystroke();
        bench.ResumeTiming();
        auto refreshed = db_client::refresh_search_catalog(
            *large.state.search_state, large.state.session, &large.document, true);
        benchmark::DoNotOptimize(refreshed);
    }
    bench.counters["resources"] = static_cast<double>(large.state.search_state->resource_count());
}
BENCHMARK(BM_RefreshAfterKeystroke)->Unit(benchmark::kMillisecond);

void BM_RefreshIdleFrame(benchmark::State& bench)
{
    LargeWorkspace large;
    for (auto _ : bench) {
        auto refreshed = db_client::refresh_search_catalog(
            *large.state.search_state, large.state.session, &large.document, true);
        benchmark::DoNotOptimize(refreshed);
    }
}
BENCHMARK(BM_RefreshIdleFrame)->Unit(benchmark::kMicrosecond);

// The application's whole update step in a frame that follows one keystroke: reply polling, the
// connection list read from the document, and the search refresh.
void BM_KeystrokeFrameUpdate(benchmark::State& bench)
{
    LargeWorkspace large;
    const std::uint64_t builds = large.state.search_state->build_count();
    for (auto _ : bench) {
        bench.PauseTiming();
        large.keystroke();
        bench.ResumeTiming();
        large.state.update(0);
    }
    bench.counters["rebuilds"] = static_cast<double>(large.state.search_state->build_count() - builds);
}
BENCHMARK(BM_KeystrokeFrameUpdate)->Unit(benchmark::kMicrosecond);

// A refresh whose fingerprint changed (the document-mode flag flips at every iteration, which changes
// the connections' specs): the resource items and the whole index are built again.
void BM_RefreshRebuild(benchmark::State& bench)
{
    LargeWorkspace large;
    bool document_mode = true;
    for (auto _ : bench) {
        document_mode = !document_mode;
        auto refreshed = db_client::refresh_search_catalog(
            *large.state.search_state, large.state.session, &large.document, document_mode);
        benchmark::DoNotOptimize(refreshed);
    }
}
BENCHMARK(BM_RefreshRebuild)->Unit(benchmark::kMillisecond);

// The parts of a rebuild: the fingerprint, the resource items, and the index refill.
void BM_Fingerprint(benchmark::State& bench)
{
    LargeWorkspace large;
    const auto saved = db_client::load_saved_queries(large.document);
    for (auto _ : bench) {
        auto fingerprint = db_client::search_fingerprint(large.state.session, saved, true);
        benchmark::DoNotOptimize(fingerprint);
    }
}
BENCHMARK(BM_Fingerprint)->Unit(benchmark::kMicrosecond);

void BM_FingerprintMatch(benchmark::State& bench)
{
    LargeWorkspace large;
    const auto saved = db_client::load_saved_queries(large.document);
    const std::string stored = db_client::search_fingerprint(large.state.session, saved, true);
    for (auto _ : bench) {
        bool same = db_client::search_fingerprint_matches(stored, large.state.session, saved, true);
        benchmark::DoNotOptimize(same);
    }
}
BENCHMARK(BM_FingerprintMatch)->Unit(benchmark::kMicrosecond);

void BM_LoadSavedQueries(benchmark::State& bench)
{
    LargeWorkspace large;
    for (auto _ : bench) {
        auto saved = db_client::load_saved_queries(large.document);
        benchmark::DoNotOptimize(saved);
    }
}
BENCHMARK(BM_LoadSavedQueries)->Unit(benchmark::kMicrosecond);

void BM_BuildResourceItems(benchmark::State& bench)
{
    LargeWorkspace large;
    const auto saved = db_client::load_saved_queries(large.document);
    for (auto _ : bench) {
        auto items = db_client::build_resource_items(large.state.session, saved, true);
        benchmark::DoNotOptimize(items);
    }
}
BENCHMARK(BM_BuildResourceItems)->Unit(benchmark::kMillisecond);

void BM_ProviderQuery(benchmark::State& bench)
{
    static const char* const queries[]
        = {"orders_150", "amount", "orders 042 amount 07", "view", "transaction"};
    LargeWorkspace large;
    db_client::DatabaseSearchProvider provider(large.state.search_state);
    const char* query = queries[bench.range(0)];
    std::size_t found = 0;
    for (auto _ : bench) {
        auto results = provider.search(query);
        found = results.size();
        benchmark::DoNotOptimize(results);
    }
    bench.SetLabel(std::string(query) + " -> " + std::to_string(found));
}
BENCHMARK(BM_ProviderQuery)->DenseRange(0, 4)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
