#pragma once

// The save dialog through the `zenity` program, for desktops without a file-chooser portal.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "channel.h"
#include "vorn_ui/portal.h"

namespace vorn_ui::portal::detail {

/// The first executable regular file called `name` in the colon-separated directory list
/// `search_path`; empty entries and relative directories are skipped.
std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view search_path);

/// The arguments after the program name: a save-mode file selection with the title, the suggested
/// name and one --file-filter per filter that has patterns. Every value travels in its own argument.
std::vector<std::string> zenity_arguments(const PickDetails& details);

/// How the program ended and what it wrote.
struct ProgramRun {
    /// The exit status, or -1 when it was ended by a signal.
    int exit_status = -1;
    int signal = 0;
    std::string output;
    std::string errors;
};

/// Reads zenity's answer: status 0 is the path it printed, 1 without a message is a cancel, 1 with a
/// message and everything else is an error with that message.
PickAnswer zenity_answer(const ProgramRun& run);

/// Runs `program` with `arguments` (no shell), stdin from /dev/null, capturing stdout and stderr.
/// While it runs, dropping the receiver of `sender` ends it with SIGTERM.
vorn::Result<ProgramRun> run_program(
    const std::filesystem::path& program, const std::vector<std::string>& arguments, PickSender& sender);

/// Shows the dialog with the zenity at `program` and returns its answer.
PickAnswer run_zenity(const std::filesystem::path& program, const PickDetails& details, PickSender& sender);

} // namespace vorn_ui::portal::detail
