/*
 * Turns the argument list into LaunchOptions and builds the --help text. Application flags from
 * the descriptor are matched first and take no value; launcher options listed in launcher_flags
 * take one value, either as "--name value" or as "--name=value". help_text renders the same table,
 * then the application's flags and the environment variables.
 */
#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "vorn_ui/launch.h"

namespace vorn_ui::launch {

namespace {

// The largest width or height, in logical pixels, that --window-size accepts.
constexpr std::uint32_t max_window_side = 16384;

struct LauncherFlag {
    std::string_view name;
    std::string_view value_name;
    std::string_view help;
};

// This table decides which names count as launcher options and supplies their help rows. --help
// and --version are matched before the table is consulted, so their entries serve only the help
// text.
constexpr LauncherFlag launcher_flags[] = {
    {"--workspace", "DIR", "workspace folder holding the shared document (default: the user's data folder)"},
    {"--window-size", "WxH", "initial window size in logical pixels, e.g. 1280x800"},
    {"--screenshot", "FILE.png", "render off-screen until the window settles, write a PNG and exit"},
    {"--automation", "SOCKET", "serve the automation protocol on a Unix socket at this path"},
    {"--help", "", "show this help and exit"},
    {"--version", "", "show the version and exit"},
};

// Accepts only digits that from_chars consumes completely, with a value from 1 to max_window_side.
// "800" gives 800, while "800px", "+800", "-1", "0", "17000", an empty string and out-of-range
// numbers all give nullopt.
std::optional<std::uint32_t> parse_side(std::string_view text)
{
    std::uint32_t value = 0;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, value);
    if (text.empty() || ec != std::errc() || ptr != end || value == 0 || value > max_window_side) {
        return std::nullopt;
    }
    return value;
}

} // namespace

vorn::Result<WindowSize> parse_window_size(std::string_view text)
{
    // Splits at the first 'x' or 'X': "1280x800" gives 1280 by 800, and "1280x800x2" fails because
    // its height text is "800x2". Text with no separator goes straight to the error.
    const auto x = text.find_first_of("xX");
    if (x != std::string_view::npos) {
        auto width = parse_side(text.substr(0, x));
        auto height = parse_side(text.substr(x + 1));
        if (width && height) {
            return WindowSize {*width, *height};
        }
    }
    return vorn::fail(
        fmt::format("invalid window size \"{}\": expected WIDTHxHEIGHT with each side from 1 to {}", text,
            max_window_side));
}

vorn::Result<LaunchOptions> parse_command_line(
    const AppDescriptor& descriptor, const std::vector<std::string>& args)
{
    LaunchOptions options;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& word = args[i];
        std::string name = word;
        std::optional<std::string> inline_value;
        // A "--name=value" word is split only when it begins with "--"; "-h=1" stays whole and is
        // then rejected as an unknown option. A value taken from the next word is never split.
        if (const auto eq = word.find('='); word.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = word.substr(0, eq);
            inline_value = word.substr(eq + 1);
        }
        // Application flags are checked before launcher options, so an application flag with a
        // launcher option's name shadows it. Repeating a flag is silently collapsed into one
        // entry.
        if (std::find(descriptor.flags.begin(), descriptor.flags.end(), name) != descriptor.flags.end()) {
            if (inline_value) {
                return vorn::fail(fmt::format("option {} takes no value", name));
            }
            if (std::find(options.app_flags.begin(), options.app_flags.end(), name)
                == options.app_flags.end()) {
                options.app_flags.push_back(name);
            }
            continue;
        }
        if (name == "--help" || name == "-h" || name == "--version") {
            if (inline_value) {
                return vorn::fail(fmt::format("option {} takes no value", name));
            }
            (name == "--version" ? options.version : options.help) = true;
            continue;
        }
        const bool known = std::any_of(std::begin(launcher_flags), std::end(launcher_flags),
            [&](const LauncherFlag& flag) { return flag.name == name; });
        if (!known) {
            return vorn::fail(fmt::format("unknown option \"{}\" (see --help)", word));
        }
        std::string value;
        if (inline_value) {
            value = *inline_value;
        } else if (i + 1 < args.size()) {
            value = args[++i];
        } else {
            return vorn::fail(fmt::format("option {} needs a value", name));
        }
        if (value.empty()) {
            return vorn::fail(fmt::format("option {} needs a non-empty value", name));
        }
        // Each launcher option may appear only once; a second occurrence fails instead of
        // overriding the first.
        auto twice = [&name]() { return vorn::fail(fmt::format("option {} given more than once", name)); };
        if (name == "--workspace") {
            if (options.workspace) {
                return twice();
            }
            options.workspace = value;
        } else if (name == "--window-size") {
            if (options.window_size) {
                return twice();
            }
            auto size = parse_window_size(value);
            if (!size) {
                return vorn::pass_error(size);
            }
            options.window_size = *size;
        } else if (name == "--screenshot") {
            if (options.screenshot) {
                return twice();
            }
            options.screenshot = value;
        } else if (name == "--automation") {
            if (options.automation) {
                return twice();
            }
            // Checked only when the option is actually given, so applications without automation
            // still parse every other option normally.
            if (!descriptor.allow_automation) {
                return vorn::fail("this application does not offer automation");
            }
            options.automation = value;
        }
    }
    return options;
}

// Left columns are padded to 26 characters. An application flag with no FlagHelp entry gets an
// empty description, and the first matching entry wins when several exist.
std::string help_text(const AppDescriptor& descriptor, std::string_view program)
{
    std::string out = fmt::format("Usage: {} [OPTION]...\n", program);
    if (descriptor.description) {
        out += *descriptor.description + "\n";
    }
    auto row = [&out](std::string_view left, std::string_view text) {
        out += fmt::format("  {:<26} {}\n", left, text);
    };
    out += "\nOptions:\n";
    for (const LauncherFlag& flag : launcher_flags) {
        row(flag.value_name.empty() ? std::string(flag.name)
                                    : fmt::format("{} {}", flag.name, flag.value_name),
            flag.help);
    }
    if (!descriptor.flags.empty()) {
        out += "\nApplication options:\n";
        for (const std::string& flag : descriptor.flags) {
            auto help = std::find_if(descriptor.flag_help.begin(), descriptor.flag_help.end(),
                [&](const FlagHelp& h) { return h.flag == flag; });
            row(flag, help != descriptor.flag_help.end() ? help->text : "");
        }
    }
    out += "\nEnvironment:\n";
    row("VORN_UI_SCALE", "window scale factor (default: GDK_SCALE, else 1)");
    row("VORN_UI_THEME", "\"dark\" (default) or \"light\"");
    row("VORN_UI_WINDOW", "\"x11\", \"sdl\" or \"offscreen\" (default: x11 when DISPLAY is set, else SDL)");
    row("SDL_VIDEODRIVER", "video driver, e.g. \"offscreen\" for a window without a display");
    for (const FlagHelp& env : descriptor.environment_help) {
        row(env.flag, env.text);
    }
    return out;
}

} // namespace vorn_ui::launch
