// Cost of the schema tree in one frame of a 1280 x 800 window, for a catalog of 300 tables of 20
// columns each with ten tables' columns open (about 500 rows, of which the sidebar shows the ones in
// view):
//   - prepare: the layout pass's part (measured row heights, rows rebuilt from the catalog, the
//     highlight found again);
//   - draw: painting the rows in view into an image, steady (the same rows again) and scrolling three
//     rows per frame (new texts to shape each frame);
//   - frame: both together, what the tree adds to a frame.
// Run by hand: build/<dir>/bench/bench_schema_tree [--benchmark_repetitions=9]

#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "vorn_ui/canvas.h"
#include "vorn_ui/text.h"
#include "vorn_ui/theme.h"
#include "widgets/schema_tree_panel.h"

namespace {

using namespace db_client;

constexpr int table_count = 300;
constexpr int column_count = 20;
constexpr int open_table_count = 10;
// The tree's area in the 1280 x 800 demonstration window: below three connections and the button.
const Rect tree_area {0, 32 + 44 * 3 + 30 + 16, 268, 800};

SchemaCatalog large_catalog()
{
    static const char* const types[]
        = {"INTEGER", "TEXT", "REAL", "BOOLEAN", "TIMESTAMP", "NUMERIC(12,2)", "BLOB"};
    SchemaCatalog catalog;
    for (int t = 0; t < table_count; ++t) {
        TableInfo table;
        table.name
            = fmt::format("table_{:03}_{}", t, t % 3 == 0 ? "with_a_rather_long_descriptive_name" : "orders");
        table.row_count = t % 10 == 9 ? std::nullopt : std::optional<std::int64_t>(t * 1237);
        table.is_view = t % 10 == 9;
        for (int c = 0; c < column_count; ++c) {
            table.columns.push_back(
                make_column(fmt::format("column_{:02}", c), types[c % 7], std::nullopt, c % 2 == 0, c == 0));
        }
        append_to_schema(catalog, t < table_count / 2 ? "public" : "archive", std::move(table));
    }
    return catalog;
}

struct TreeFrame {
    TreeFrame()
    {
        tree.expand_schema("public");
        tree.expand_schema("archive");
        // Ten tables open, spread over the first screens so their columns are among the rows scrolled.
        for (int t = 0; t < open_table_count; ++t) {
            const SchemaInfo& schema = catalog[0];
            tree.toggle_table({schema.name, schema.tables[static_cast<std::size_t>(t * 7)].name});
        }
        tree.select({catalog[0].name, catalog[0].tables[3].name});
        prepare();
        tree.set_hover_point(std::pair {120.0, tree_area.y0 + 200});
        tree.set_focused(true);
        panel.layout(tree_area);
    }

    void prepare() { prepare_schema_tree(tree, catalog, tree_area, text); }

    void draw(vorn_ui::Canvas& canvas)
    {
        vorn_ui::PaintContext ctx {text, theme, 1.0, 0.0};
        panel.paint(canvas.scene(), ctx, tree);
    }

    void scroll()
    {
        if (tree.scroll_offset() + tree.visible_rows() >= tree.rows().size()) {
            tree.scroll_by_lines(1e6); // back to the top
        }
        tree.scroll_by_lines(-1);
    }

    SchemaCatalog catalog = large_catalog();
    vorn_ui::TextRenderer text;
    vorn_ui::Theme theme = vorn_ui::Theme::default_theme();
    SchemaTreeState tree;
    SchemaTreePanel panel;
};

std::optional<vorn_ui::Canvas> make_canvas(benchmark::State& bench)
{
    auto canvas = vorn_ui::Canvas::create(vorn_ui::Size {1280, 800}, 1.0);
    if (!canvas) {
        bench.SkipWithError(canvas.error().c_str());
        return std::nullopt;
    }
    return std::move(*canvas);
}

void report(benchmark::State& bench, const TreeFrame& frame)
{
    bench.counters["rows"] = static_cast<double>(frame.tree.rows().size());
    bench.counters["visible_rows"] = static_cast<double>(frame.tree.visible_rows());
}

void BM_SchemaTreePrepare(benchmark::State& bench)
{
    TreeFrame frame;
    for (auto _ : bench) {
        frame.prepare();
        benchmark::DoNotOptimize(frame.tree.rows().data());
    }
    report(bench, frame);
}
BENCHMARK(BM_SchemaTreePrepare)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

void BM_SchemaTreeDraw(benchmark::State& bench)
{
    const bool scrolling = bench.range(0) != 0;
    TreeFrame frame;
    auto canvas = make_canvas(bench);
    if (!canvas) {
        return;
    }
    frame.draw(*canvas); // the font map and the first texts
    for (auto _ : bench) {
        if (scrolling) {
            frame.scroll();
        }
        frame.draw(*canvas);
        benchmark::DoNotOptimize(canvas->pixels());
    }
    report(bench, frame);
    bench.SetLabel(scrolling ? "scrolling 3 rows per frame" : "steady");
}
BENCHMARK(BM_SchemaTreeDraw)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_SchemaTreeFrame(benchmark::State& bench)
{
    TreeFrame frame;
    auto canvas = make_canvas(bench);
    if (!canvas) {
        return;
    }
    frame.draw(*canvas);
    for (auto _ : bench) {
        frame.scroll();
        frame.prepare();
        frame.draw(*canvas);
        benchmark::DoNotOptimize(canvas->pixels());
    }
    report(bench, frame);
    bench.SetLabel("prepare and draw, scrolling 3 rows per frame");
}
BENCHMARK(BM_SchemaTreeFrame)->Unit(benchmark::kMicrosecond)->Repetitions(9)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
