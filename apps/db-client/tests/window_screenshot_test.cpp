// Screenshots of the real program: the default demonstration start written with --screenshot at
// 1280 x 800 and at 800 x 700, with pinned fonts and a fresh workspace folder. The regions of the window
// are checked where the layout puts them, and pixels are probed inside them.

#include <sys/wait.h>

#include <spawn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <dbc_test/paths.h>
#include <dbc_test/pinned_fonts.h>
#include <gtest/gtest.h>

#include <vorn_ui/text.h>
#include <vorn_ui/theme.h>

#include "screenshot_image.h"
#include "views/workspace_view.h"

extern char** environ;

namespace db_client {
namespace {

namespace fs = std::filesystem;
using vorn_ui::Color;
using UiRect = vorn_ui::Rect;
using testing::composite;
using testing::distance;
using testing::distance_near_rows;
using testing::Image;

bool inherited(const char* entry)
{
    static const char* const dropped[] = {"DB_CLIENT_", "VORN_UI_", "GDK_SCALE=", "SDL_VIDEODRIVER=",
        "FONTCONFIG_FILE=", "XDG_CACHE_HOME=", "DISPLAY=", "WAYLAND_DISPLAY="};
    return std::none_of(std::begin(dropped), std::end(dropped),
        [entry](const char* prefix) { return std::strncmp(entry, prefix, std::strlen(prefix)) == 0; });
}

// Runs the program with `args` in a pinned environment; returns its exit status (-1 when it did not
// exit normally).
int run_program(const std::vector<std::string>& args)
{
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        if (inherited(*e)) {
            env.emplace_back(*e);
        }
    }
    env.push_back("SDL_VIDEODRIVER=offscreen");
    env.push_back("FONTCONFIG_FILE=" + dbc_test::fonts_conf().string());
    env.push_back("XDG_CACHE_HOME=" + dbc_test::font_cache().string());
    std::vector<char*> argv;
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (const std::string& e : env) {
        envp.push_back(const_cast<char*>(e.c_str()));
    }
    envp.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), envp.data()) != 0) {
        return -1;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

struct Shot {
    const char* name;
    double width;
    double height;
    bool wide;
};

class WindowScreenshot : public ::testing::TestWithParam<Shot> { };

TEST_P(WindowScreenshot, DefaultStart)
{
    const Shot shot = GetParam();
    const fs::path folder
        = dbc_test::binary_dir() / "test-tmp" / ("screenshot-" + std::to_string(::getpid()));
    fs::remove_all(folder);
    fs::create_directories(folder / "workspace");
    const fs::path png = folder / (std::string(shot.name) + ".png");
    const std::string size
        = std::to_string(static_cast<int>(shot.width)) + "x" + std::to_string(static_cast<int>(shot.height));
    const fs::path program
        = dbc_test::path_setting("DB_CLIENT_PROGRAM", dbc_test::binary_dir() / "apps/db-client/db-client");
    ASSERT_EQ(run_program({program.string(), "--screenshot", png.string(), "--window-size", size,
                  "--workspace", (folder / "workspace").string()}),
        0);
    const Image image(png);
    ASSERT_TRUE(image.ok()) << png;
    ASSERT_EQ(image.width(), static_cast<int>(shot.width));
    ASSERT_EQ(image.height(), static_cast<int>(shot.height));

    // The regions that follow from the window size and the measured text alone.
    vorn_ui::TextRenderer text;
    const vorn_ui::Theme theme = vorn_ui::Theme::default_theme();
    const auto& colors = theme.colors;
    const LayoutMetrics metrics = measure_layout_metrics(text, theme);
    LayoutInputs inputs;
    inputs.reveal = shot.wide ? 1.0 : 0.0;
    inputs.slide = shot.wide ? 1.0 : 0.0;
    inputs.connection_count = 3;
    const WorkspaceLayout layout = layout_workspace(Rect {0, 0, shot.width, shot.height}, metrics, inputs);
    const Rect& content = layout.content;
    const double t = content.y0 + metrics.top_bar_height + metrics.query_toolbar_height;
    EXPECT_DOUBLE_EQ(content.x0, shot.wide ? 268.0 : 0.0);
    EXPECT_DOUBLE_EQ(layout.sidebar.x1, shot.wide ? 268.0 : 0.0);

    // Top bar and Query toolbar: panel ground; the Run button filled with the accent.
    EXPECT_LE(distance(image.at(content.x1 - 4, metrics.top_bar_height / 2), colors.panel_ground), 2);
    EXPECT_LE(distance(image.at(content.x1 - 4, t - 3), colors.panel_ground), 2);
    const UiRect run = query_toolbar_buttons(layout, text).run;
    EXPECT_DOUBLE_EQ(run.x0, content.x0 + 10);
    EXPECT_LE(distance(image.at(run.x0 + 6, run.center().y), colors.accent), 2) << "Run's accent fill";
    EXPECT_LE(distance(image.at(run.x1 - 4, run.center().y), colors.accent), 2);
    EXPECT_GT(distance(image.at(run.x1 + 3, run.center().y), colors.accent), 40) << "Run ends at its width";

    if (shot.wide) {
        EXPECT_LE(distance(image.at(100, shot.height - 20), colors.panel_ground), 2) << "sidebar ground";
        EXPECT_LE(distance(image.at(267, shot.height - 20), colors.border), 2) << "sidebar edge";
        EXPECT_TRUE(sidebar_toggle_rect(layout, metrics, 1.0).is_empty());
    } else {
        const UiRect toggle = sidebar_toggle_rect(layout, metrics, 0.0);
        ASSERT_FALSE(toggle.is_empty());
        EXPECT_LE(distance(image.at(toggle.x0 + 3, toggle.center().y), colors.card_ground), 2)
            << "toggle card";
        const Color icon = image.at(toggle.center().x, toggle.center().y);
        EXPECT_LT(distance(icon, colors.text_primary), distance(icon, colors.card_ground)) << "toggle icon";
    }

    // The editor starts at t, 8 px inside the content; its ground runs down to its bottom edge, found in
    // the image on the right, where the sample query's lines do not reach.
    const double probe_x = content.x1 - 20;
    const Color editor_ground = image.at(probe_x, t + 3);
    EXPECT_NE(distance(editor_ground, colors.panel_ground), 0) << "the editor is drawn below the toolbar";
    double editor_bottom = t + 3;
    while (editor_bottom < shot.height && distance(image.at(probe_x, editor_bottom), editor_ground) <= 2) {
        editor_bottom += 1;
    }
    editor_bottom += 1; // the editor's one-pixel outline
    const double available = std::max(shot.height - t - 10 - metrics.results_header_height - 56 - 8, 0.0);
    EXPECT_GT(editor_bottom - t, 40.0);
    EXPECT_LE(editor_bottom - t, available + 1);

    // Below it: the divider and the results header on the window ground, then the grid from
    // editor bottom + 8 + 20 g to 8 px above the window's bottom, outlined in the border colour.
    const double grid_top = editor_bottom + 8 + 20 * theme.metrics.grid_gap_unit;
    EXPECT_LE(distance(image.at(probe_x, editor_bottom + 10 + metrics.results_header_height / 2),
                  colors.window_ground),
        2)
        << "results header";
    EXPECT_LE(distance_near_rows(image, probe_x, grid_top + 0.5, colors.border), 10) << "grid top edge";
    EXPECT_LE(distance(image.at(content.x0 + 8.5, shot.height - 40), colors.border), 3) << "grid left edge";
    EXPECT_LE(distance(image.at(probe_x, shot.height - 8.5), colors.border), 3) << "grid bottom edge";
    EXPECT_LE(distance(image.at(probe_x, shot.height - 5), colors.window_ground), 2) << "below the grid";

    // Striped rows: the second row carries the stripe overlay, the first and third do not.
    const double line = text.line_height(vorn_ui::TextStyle {13.0});
    const double header = std::max(line + 12, 30.0);
    const double row = std::max(line + 8, 26.0);
    const double x = content.x0 + 8 + 4;
    const Color ground = colors.grid_ground;
    const Color stripe = composite(ground, colors.stripe_overlay());
    EXPECT_LE(distance(image.at(x, grid_top + header + 0.5 * row), ground), 1) << "row 0";
    EXPECT_LE(distance(image.at(x, grid_top + header + 1.5 * row), stripe), 1) << "row 1";
    EXPECT_LE(distance(image.at(x, grid_top + header + 2.5 * row), ground), 1) << "row 2";
    EXPECT_LE(distance(image.at(x, grid_top + header / 2), colors.panel_ground), 2) << "header band";

    fs::remove_all(folder);
}

INSTANTIATE_TEST_SUITE_P(Sizes, WindowScreenshot,
    ::testing::Values(Shot {"wide_1280x800", 1280, 800, true}, Shot {"narrow_800x700", 800, 700, false}),
    [](const ::testing::TestParamInfo<Shot>& shot_info) { return std::string(shot_info.param.name); });

} // namespace
} // namespace db_client
