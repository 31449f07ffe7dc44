#pragma once

// The launcher: parses the command line, opens the workspace document, creates the window (or an
// off-screen target for --screenshot) and runs the event loop around the application's root widget.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vorn_ui/app.h"
#include <vorn_base/result.h>

namespace vorn_ui::launch {

/// The launcher's reading of the command line.
struct LaunchOptions {
    std::optional<std::filesystem::path> workspace;
    std::optional<WindowSize> window_size;
    std::optional<std::filesystem::path> screenshot;
    std::optional<std::filesystem::path> automation;
    bool help = false;
    bool version = false;
    /// The application's flags that were given, in order, each once.
    std::vector<std::string> app_flags;
};

/// Reads `args` (without the program name). Launcher flags take a value as the next word or after
/// "="; the application's flags take none. Fails with one line naming the offending word for an
/// unknown word, a missing or malformed value, or a launcher flag given twice.
vorn::Result<LaunchOptions> parse_command_line(
    const AppDescriptor& descriptor, const std::vector<std::string>& args);

/// Reads "WxH" (each 1 to 16384); fails with a message for anything else.
vorn::Result<WindowSize> parse_window_size(std::string_view text);

/// The --help text: usage, description, the launcher's flags, the application's flags and the
/// environment variables both read.
std::string help_text(const AppDescriptor& descriptor, std::string_view program);

/// Runs the application and ends the process: exit status 0 after a normal close, --help, --version
/// or a written screenshot; otherwise one line on standard error and a non-zero status.
[[noreturn]] void run_or_exit(const AppDescriptor& descriptor, int argc, char** argv);

/// Runs the application like run_or_exit but returns the exit status instead of ending the process.
int run(const AppDescriptor& descriptor, const std::vector<std::string>& args, std::string_view program);

} // namespace vorn_ui::launch
