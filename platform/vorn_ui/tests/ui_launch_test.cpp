/*
 * Tests parse_command_line, which splits a command line into launcher options and the flags an
 * AppDescriptor declares, returning either the options or a one-line error. Also tests LaunchArgs
 * and help_text. descriptor() supplies a fixed application with two flags, help text for only one
 * of them, and one environment variable.
 */
#include <gtest/gtest.h>

#include "vorn_ui/launch.h"

namespace vorn_ui::launch {
namespace {

AppDescriptor descriptor()
{
    AppDescriptor d;
    d.app_id = "org.example.app";
    d.flags = {"--empty", "--status"};
    d.flag_help = {{"--empty", "start with an empty workspace"}};
    d.environment_help = {{"APP_TABLE", "table to open"}};
    return d;
}

TEST(LaunchOptions, AcceptsTheLauncherAndApplicationFlags)
{
    // Both "--name value" and "--name=value" forms appear here. The repeated application flag
    // "--status" is kept only once, in first-seen order.
    auto options = parse_command_line(descriptor(),
        {"--status", "--workspace", "/tmp/ws", "--window-size=819x600", "--empty", "--screenshot", "out.png",
            "--automation=/tmp/s", "--status"});
    ASSERT_TRUE(options.has_value()) << options.error();
    EXPECT_EQ(options->workspace, std::filesystem::path("/tmp/ws"));
    ASSERT_TRUE(options->window_size.has_value());
    EXPECT_EQ(options->window_size->width, 819u);
    EXPECT_EQ(options->window_size->height, 600u);
    EXPECT_EQ(options->screenshot, std::filesystem::path("out.png"));
    EXPECT_EQ(options->automation, std::filesystem::path("/tmp/s"));
    EXPECT_EQ(options->app_flags, (std::vector<std::string> {"--status", "--empty"}));
    EXPECT_FALSE(options->help);

    // initial_width returns the width given to the constructor, here the parsed 819.
    LaunchArgs args(options->app_flags, 819);
    EXPECT_TRUE(args.has("--empty"));
    EXPECT_FALSE(args.has("--connect"));
    EXPECT_EQ(args.initial_width(), 819u);
}

TEST(LaunchOptions, RefusesBadCommandLinesWithOneClearLine)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message_part;
    };
    // Each refusal must contain its message part. Window sizes need digits, an x and digits with
    // nothing trailing, and zero, negative and very large values are refused. Launcher options
    // given twice are errors, unlike repeated application flags.
    const Case cases[] = {
        {"unknown word", {"--bogus"}, "unknown option \"--bogus\""},
        {"positional word", {"file.sql"}, "unknown option \"file.sql\""},
        {"missing value", {"--workspace"}, "--workspace needs a value"},
        {"empty value", {"--screenshot="}, "needs a non-empty value"},
        {"size without x", {"--window-size", "1280"}, "invalid window size \"1280\""},
        {"size zero", {"--window-size", "0x800"}, "invalid window size"},
        {"size negative", {"--window-size", "-5x800"}, "invalid window size"},
        {"size huge", {"--window-size", "99999x800"}, "invalid window size"},
        {"size trailing junk", {"--window-size", "800x600px"}, "invalid window size"},
        {"given twice", {"--workspace", "a", "--workspace", "b"}, "--workspace given more than once"},
        {"application flag with a value", {"--empty=yes"}, "--empty takes no value"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto options = parse_command_line(descriptor(), c.args);
        ASSERT_FALSE(options.has_value());
        EXPECT_NE(options.error().find(c.message_part), std::string::npos) << options.error();
        // No newline is allowed, so every error message fits on one line.
        EXPECT_EQ(options.error().find('\n'), std::string::npos);
    }
}

TEST(LaunchOptions, AutomationIsRefusedWhenTheApplicationDisallowsIt)
{
    AppDescriptor d = descriptor();
    d.allow_automation = false;
    // With allow_automation false, --automation is refused even when it has a valid value.
    EXPECT_FALSE(parse_command_line(d, {"--automation", "/tmp/x"}).has_value());
}

TEST(LaunchOptions, HelpListsLauncherAndApplicationFlagsAndEnvironment)
{
    const std::string help = help_text(descriptor(), "app");
    // The help must name the launcher options with their argument placeholders, both application
    // flags (including "--status", which has no help text), the application's environment variable
    // and VORN_UI_SCALE.
    for (const char* expected : {"--workspace DIR", "--window-size WxH", "--screenshot FILE.png",
             "--automation SOCKET", "--help", "--version", "--empty", "start with an empty workspace",
             "--status", "APP_TABLE", "VORN_UI_SCALE"}) {
        SCOPED_TRACE(expected);
        EXPECT_NE(help.find(expected), std::string::npos);
    }
}

} // namespace
} // namespace vorn_ui::launch
