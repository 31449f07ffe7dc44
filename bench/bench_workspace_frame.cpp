// Cost of one frame of the default demonstration window at 1280 x 800 with a 1000-row x 12-column
// result in the query grid: the layout pass, the grids' per-frame work and drawing every region into an
// image, measured apart from presenting the finished image to a window.
//   - steady: the same frame again (what a pointer move over the window costs);
//   - scrolling: the grid moves three rows per frame, so every frame shapes new cell texts.
// Run by hand: build/<dir>/bench/bench_workspace_frame [--benchmark_repetitions=9]
// Presenting needs a display (DISPLAY, e.g. an Xvfb server); without one that benchmark is skipped.

#include <cstdlib>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "engines/sqlite/sample_database.h"
#include "state/demo_startup.h"
#include "view_models/status_text.h"
#include "views/workspace_view.h"
#include "vorn_ui/canvas.h"
#include "vorn_ui/text.h"
#include "vorn_ui/theme.h"
#include "vorn_ui/widgets/code_editor.h"
#include "vorn_ui/widgets/status_bubble.h"
#include "widgets/grid_view.h"
#include "window_backend.h"

namespace {

using namespace db_client;

constexpr double width = 1280.0;
constexpr double height = 800.0;

// 1000 rows of 12 columns: integers, reals, short and longer texts, dates and NULLs.
const char* const thousand_rows_sql
    = R"(WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1000)
SELECT i AS id, 'customer ' || i AS name, i * 1.25 AS amount, i % 7 AS bucket,
       'street ' || (i * 37 % 1000) || ', town ' || (i % 53) AS address,
       CASE WHEN i % 5 = 0 THEN NULL ELSE 'note for row ' || i END AS note,
       date('2024-01-01', '+' || i || ' days') AS day, i * i AS square, hex(i * 7919) AS code,
       (i % 2 = 0) AS even, printf('%08d', i * 13) AS padded,
       'a somewhat longer text value that the grid has to cut at sixty characters, row ' || i AS long_text
FROM n)";

// The demonstration window with the big result and everything a frame needs.
struct Frame {
    Frame()
    {
        auto built = build_demonstration_state(
            DemonstrationMode::Default, [](const char*) { return std::optional<std::string>(); });
        if (!built) {
            return;
        }
        state.emplace(std::move(*built));
        state->session.run_query(thousand_rows_sql);
        state->session.wait_for_replies();
        apply_initial_sidebar(*state, width);
        state->sidebar.tick(width, 0);
        editor.set_text(SAMPLE_QUERY);
    }

    std::string check() const
    {
        if (!state) {
            return "the demonstration state could not be built";
        }
        const auto& result = state->session.query_result();
        if (!result || result->rows.size() != 1000 || result->columns.size() != 12) {
            return fmt::format("expected a 1000 x 12 result, status: {}", state->session.status().text);
        }
        return {};
    }

    // Layout, grid preparation and drawing: everything of a frame but presenting.
    void render(vorn_ui::Canvas& canvas)
    {
        metrics = measure_layout_metrics(text, theme);
        const LayoutInputs inputs = workspace_layout_inputs(*state, editor);
        layout = layout_workspace(Rect {0, 0, width, height}, metrics, inputs);
        lay_out_regions(regions, *state, layout, metrics, text);
        editor.set_rect(to_ui_rect(layout.editor));
        prepare_workspace_grids(*state, layout, text, theme);
        status = status_line(state->session);

        const WorkspaceView view {*state, layout, metrics, regions, status, &editor, nullptr, nullptr,
            nullptr, nullptr, &bubble, {}, now};
        vorn_ui::PaintContext ctx {text, theme, 1.0, now};
        draw_workspace(canvas.scene(), ctx, view);
    }

    vorn_ui::TextRenderer text;
    vorn_ui::Theme theme = vorn_ui::Theme::default_theme();
    std::optional<WorkspaceState> state;
    vorn_ui::CodeEditor editor = vorn_ui::CodeEditor::local().with_language(vorn_ui::EditorLanguage::Sql);
    vorn_ui::StatusBubble bubble {1.9};
    LayoutMetrics metrics;
    WorkspaceLayout layout;
    WorkspaceRegions regions;
    std::string status;
    double now = 10.0;
};

void BM_WorkspaceFrameRender(benchmark::State& bench)
{
    const bool scrolling = bench.range(0) != 0;
    Frame frame;
    if (const std::string problem = frame.check(); !problem.empty()) {
        bench.SkipWithError(problem.c_str());
        return;
    }
    auto canvas = vorn_ui::Canvas::create(vorn_ui::Size {width, height}, 1.0);
    if (!canvas) {
        bench.SkipWithError(canvas.error().c_str());
        return;
    }
    frame.bubble.poke(frame.now);
    frame.render(*canvas); // the new result's widths, the font map and the text cache
    const std::size_t rows = frame.state->session.query_result()->rows.size();
    for (auto _ : bench) {
        if (scrolling) {
            GridState& grid = frame.state->query_grid;
            if (grid.row_offset() + grid.visible_rows() >= rows) {
                grid.wheel_lines(1e6, false, rows); // back to the top
            }
            grid.wheel_lines(-1, false, rows);
        }
        frame.render(*canvas);
        benchmark::DoNotOptimize(canvas->pixels());
    }
    bench.counters["visible_rows"] = static_cast<double>(frame.state->query_grid.visible_rows());
    bench.SetLabel(scrolling ? "scrolling 3 rows per frame" : "steady");
}
BENCHMARK(BM_WorkspaceFrameRender)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_WorkspaceFramePresent(benchmark::State& bench)
{
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        bench.SkipWithError("presenting needs a display (set DISPLAY, e.g. to an Xvfb server)");
        return;
    }
    Frame frame;
    if (const std::string problem = frame.check(); !problem.empty()) {
        bench.SkipWithError(problem.c_str());
        return;
    }
    vorn_ui::detail::WindowOptions options;
    options.title = "bench_workspace_frame";
    options.size
        = vorn_ui::WindowSize {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    auto window = vorn_ui::detail::open_window(options);
    if (!window) {
        bench.SkipWithError(window.error().c_str());
        return;
    }
    auto canvas = vorn_ui::Canvas::create((*window)->logical_size(), (*window)->scale());
    if (!canvas) {
        bench.SkipWithError(canvas.error().c_str());
        return;
    }
    frame.render(*canvas);
    for (auto _ : bench) {
        (*window)->present(*canvas);
        (*window)->poll();
    }
    bench.SetLabel((*window)->name());
}
BENCHMARK(BM_WorkspaceFramePresent)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
