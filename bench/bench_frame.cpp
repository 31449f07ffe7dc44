// Cost of a full window frame of a results grid: 1280 x 800 with 40 rows of 10 text cells, drawn with
// and without the text layout cache, and the cost of presenting a finished frame to the window.
// Run by hand: build/<dir>/bench/bench_frame [--benchmark_repetitions=9]
// Presenting needs a display (DISPLAY, e.g. an Xvfb server); without one that benchmark is skipped.

#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "vorn_ui/canvas.h"
#include "vorn_ui/surface.h"
#include "vorn_ui/text.h"
#include "vorn_ui/theme.h"
#include "window_backend.h"

namespace {

using namespace vorn_ui;

// Both benchmarks paint through draw_grid_frame, which fills one Canvas's scene from the cell
// texts that grid_texts builds once. Each benchmark draws a frame before its timed loop, so the
// loop measures steady frames. BM_GridFrame times repeated drawing with the text cache switched on
// or off. BM_PresentFrame draws once and then times only presenting and polling a real window.
constexpr int rows = 40;
constexpr int columns = 10;
constexpr double width = 1280.0;
constexpr double height = 800.0;

// Cells are stored row by row at index r * columns + c. Every third column (c = 0, 3, 6, 9) holds
// a bare number, for example row 3, column 3 gives 3 * 7919 + 3 = 23760, while the other columns
// hold longer labels.
std::vector<std::string> grid_texts()
{
    std::vector<std::string> texts;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            texts.push_back(
                c % 3 == 0 ? fmt::format("{}", r * 7919 + c) : fmt::format("value {}·{} text", r, c));
        }
    }
    return texts;
}

void draw_grid_frame(
    Canvas& canvas, TextRenderer& text, const Theme& theme, const std::vector<std::string>& cells)
{
    Scene& scene = canvas.scene();
    const auto& colors = theme.colors;
    canvas.clear(colors.window_ground);
    const Rect grid {8, 40, width - 8, height - 8};
    scene.fill_rect(grid, colors.grid_ground);
    ClipScope clip(scene, grid);
    // The grid spans x 8 to 1272 and y 40 to 792, so each column is 1264 / 10 = 126.4 wide and
    // each row is (752 - 30) / 40 = 18.05 tall below the header.
    const double column_width = grid.width() / columns;
    const double header = 30.0;
    const double row_height = (grid.height() - header) / rows;
    const TextStyle style {13};
    scene.fill_rect(Rect {grid.x0, grid.y0, grid.x1, grid.y0 + header}, colors.panel_ground);
    for (int c = 0; c < columns; ++c) {
        const double x = grid.x0 + c * column_width;
        // Text is inset 10 pixels on each side, leaving 106.4 pixels, and longer strings are
        // elided so they do not run into the next column.
        text.draw_text_within(scene, fmt::format("column_{}", c), style, Point {x + 10, grid.y0 + 7},
            column_width - 20, colors.text_primary, TextWrap::Elide);
        scene.line(Point {x + column_width, grid.y0}, Point {x + column_width, grid.y0 + header},
            colors.border, 1.0);
    }
    for (int r = 0; r < rows; ++r) {
        const double y = grid.y0 + header + r * row_height;
        // Only odd rows get the stripe, and it is filled before that row's text so the text is
        // drawn over it.
        if (r % 2 == 1) {
            scene.fill_rect(Rect {grid.x0, y, grid.x1, y + row_height}, colors.stripe_overlay());
        }
        for (int c = 0; c < columns; ++c) {
            const std::string& cell = cells[static_cast<std::size_t>(r * columns + c)];
            const double x = grid.x0 + c * column_width;
            text.draw_text_within(scene, cell, style, Point {x + 10, y + 4}, column_width - 20,
                c % 3 == 0 ? colors.number_text() : colors.text_primary, TextWrap::Elide);
        }
    }
    surface::edge_outline(scene, theme, grid, 0.0);
}

void BM_GridFrame(benchmark::State& state)
{
    // Arg(1) runs with the cache on and Arg(0) with it off; the label set at the end tells the two
    // runs apart.
    const bool cached = state.range(0) != 0;
    auto canvas = Canvas::create(Size {width, height}, 1.0);
    TextRenderer text;
    text.set_cache_enabled(cached);
    const Theme theme = Theme::default_theme();
    const auto cells = grid_texts();
    draw_grid_frame(*canvas, text, theme, cells); // warm the cache and the font map
    for (auto _ : state) {
        draw_grid_frame(*canvas, text, theme, cells);
        // Passing the pixels to DoNotOptimize keeps the drawing from being discarded as unused
        // work.
        benchmark::DoNotOptimize(canvas->pixels());
    }
    state.SetLabel(cached ? "text cache on" : "text cache off");
}
BENCHMARK(BM_GridFrame)
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true);

void BM_PresentFrame(benchmark::State& state)
{
    // Either an X11 or a Wayland display variable lets the benchmark run.
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        state.SkipWithError("presenting needs a display (set DISPLAY, e.g. to an Xvfb server)");
        return;
    }
    detail::WindowOptions options;
    options.title = "bench_frame";
    options.size = WindowSize {static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
    auto window = detail::open_window(options);
    if (!window) {
        state.SkipWithError(window.error().c_str());
        return;
    }
    // The canvas takes the window's logical size and scale so the frame matches what present
    // expects.
    auto canvas = Canvas::create((*window)->logical_size(), (*window)->scale());
    TextRenderer text;
    const Theme theme = Theme::default_theme();
    // The frame is drawn only once, outside the loop, so the timing covers presenting and polling
    // without any drawing.
    draw_grid_frame(*canvas, text, theme, grid_texts());
    for (auto _ : state) {
        (*window)->present(*canvas);
        (*window)->poll();
    }
    state.SetLabel((*window)->name());
}
BENCHMARK(BM_PresentFrame)->Unit(benchmark::kMillisecond)->Repetitions(9)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
