/*
 * Runs zenity as a fallback save dialog and turns its result into a PickAnswer. find_program looks
 * zenity up in a PATH-style list, zenity_arguments builds its command line, and run_program spawns
 * it with stdin on /dev/null and stdout and stderr on pipes. run_program reads both pipes until
 * they close and then waits for the exit, after which zenity_answer reads the status and the
 * captured text. While the child runs, dropping the receiver sends it SIGTERM through the abandon
 * hook, which is cleared before the child is reaped.
 */
#include "zenity_chooser.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include <vorn_base/unique_fd.h>

// Passed to posix_spawn so zenity inherits this process's environment.
extern char** environ;

namespace vorn_ui::portal::detail {

namespace {

/// More than any path or message zenity prints; the rest is read and dropped.
constexpr std::size_t max_captured_bytes = 64 * 1024;

using Fd = vorn::UniqueFd;

struct Pipe {
    Fd read;
    Fd write;
};

vorn::Result<Pipe> make_pipe()
{
    std::array<int, 2> fds {};
    // O_CLOEXEC keeps these ends out of other programs. The child gets only the write ends,
    // through dup2, which clears the flag on the copy.
    if (::pipe2(fds.data(), O_CLOEXEC) != 0) {
        return vorn::fail(fmt::format("Couldn't create a pipe: {}", std::strerror(errno)));
    }
    return Pipe {Fd(fds[0]), Fd(fds[1])};
}

struct SpawnActions {
    posix_spawn_file_actions_t actions {};
    SpawnActions() { posix_spawn_file_actions_init(&actions); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
};

struct SpawnAttributes {
    posix_spawnattr_t attributes {};
    SpawnAttributes() { posix_spawnattr_init(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
};

// For example, at 65000 bytes a 4096-byte read adds only 536, up to the 65536 limit. Later data is
// dropped but still read, so zenity never blocks on a full pipe.
void append_capped(std::string& into, const char* data, std::size_t size)
{
    if (into.size() < max_captured_bytes) {
        into.append(data, std::min(size, max_captured_bytes - into.size()));
    }
}

/// Reads both pipes until both are closed.
void drain(Fd& out, Fd& err, ProgramRun& run)
{
    std::array<char, 4096> buffer {};
    // A pipe that has ended is reset to -1, which poll ignores, so the loop keeps reading the
    // other pipe until both have ended.
    while (out.get() >= 0 || err.get() >= 0) {
        std::array<pollfd, 2> fds {pollfd {out.get(), POLLIN, 0}, pollfd {err.get(), POLLIN, 0}};
        if (::poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            // Any other poll error stops reading and keeps what was captured.
            return;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // revents also reports a hang-up, whose read returns 0 and ends that pipe.
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            Fd& fd = i == 0 ? out : err;
            const ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
            if (got > 0) {
                append_capped(i == 0 ? run.output : run.errors, buffer.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                fd.reset();
            }
        }
    }
}

/// GTK's informational log lines ("Gtk-Message: ... mapped without a transient parent") are not
/// failures; they are left out when deciding whether zenity reported an error.
std::string meaningful_errors(std::string_view errors)
{
    std::string kept;
    // For example, "Gtk-Message: x\nbad file\r\n" gives "bad file"; blank lines are dropped too.
    while (!errors.empty()) {
        const auto end = errors.find('\n');
        std::string_view line = errors.substr(0, end);
        errors = end == std::string_view::npos ? std::string_view {} : errors.substr(end + 1);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) {
            line.remove_suffix(1);
        }
        if (line.empty() || line.find("Gtk-Message:") != std::string_view::npos) {
            continue;
        }
        if (!kept.empty()) {
            kept += '\n';
        }
        kept.append(line);
    }
    return kept;
}

std::string filter_argument(const FileFilter& filter)
{
    // zenity splits the label from the patterns at "|" and the patterns at spaces.
    std::string label = filter.label();
    // For example, label "A|B" with globs *.a and *.b gives "--file-filter=A/B | *.a *.b".
    std::replace(label.begin(), label.end(), '|', '/');
    std::string argument = "--file-filter=" + label + " |";
    for (const auto& pattern : filter.globs()) {
        argument += ' ';
        argument += pattern;
    }
    return argument;
}

} // namespace

std::optional<std::filesystem::path> find_program(std::string_view name, std::string_view search_path)
{
    while (true) {
        const auto colon = search_path.find(':');
        const std::string_view dir = search_path.substr(0, colon);
        // Only absolute entries are searched. An empty or relative entry is skipped, so
        // "bin:/usr/bin" checks only /usr/bin/zenity.
        if (!dir.empty() && dir.front() == '/') {
            std::filesystem::path candidate = std::filesystem::path(dir) / name;
            struct stat info { };
            // The candidate must be a regular file that this process may execute; directories and
            // unexecutable files are passed over.
            if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode)
                && ::access(candidate.c_str(), X_OK) == 0) {
                return candidate;
            }
        }
        if (colon == std::string_view::npos) {
            return std::nullopt;
        }
        search_path.remove_prefix(colon + 1);
    }
}

// accept_label is not passed on, and filters with no globs are left out.
std::vector<std::string> zenity_arguments(const PickDetails& details)
{
    std::vector<std::string> arguments {"--file-selection", "--save"};
    if (!details.title.empty()) {
        arguments.push_back("--title=" + details.title);
    }
    if (!details.suggested_name.empty()) {
        arguments.push_back("--filename=" + details.suggested_name);
    }
    for (const auto& filter : details.filters) {
        if (!filter.globs().empty()) {
            arguments.push_back(filter_argument(filter));
        }
    }
    return arguments;
}

PickAnswer zenity_answer(const ProgramRun& run)
{
    const std::string message = meaningful_errors(run.errors);
    // Exit 0 means a choice. A single trailing newline is removed, and what is left must be one
    // absolute path.
    if (run.exit_status == 0) {
        std::string path = run.output;
        if (!path.empty() && path.back() == '\n') {
            path.pop_back();
        }
        if (path.empty()) {
            return PickFailed {"zenity reported a choice but printed no file name"};
        }
        if (path.front() != '/' || path.find('\n') != std::string::npos) {
            return PickFailed {fmt::format("zenity printed an unusable file name: {}", path)};
        }
        return PickedPath {std::filesystem::path(std::move(path))};
    }
    // Exit 1 counts as a cancel only when stderr holds nothing besides GTK notices; with a message
    // it is reported as a failure.
    if (run.exit_status == 1 && message.empty()) {
        return PickCancelled {};
    }
    // run_program leaves exit_status unset and records the signal when a signal ended the child.
    if (run.exit_status < 0) {
        return PickFailed {fmt::format("zenity was ended by signal {}", run.signal)};
    }
    if (message.empty()) {
        return PickFailed {fmt::format("zenity ended with status {}", run.exit_status)};
    }
    return PickFailed {fmt::format("zenity failed: {}", message)};
}

vorn::Result<ProgramRun> run_program(
    const std::filesystem::path& program, const std::vector<std::string>& arguments, PickSender& sender)
{
    auto out = make_pipe();
    if (!out) {
        return vorn::pass_error(out);
    }
    auto err = make_pipe();
    if (!err) {
        return vorn::pass_error(err);
    }
    SpawnActions actions;
    // stdin is /dev/null, so zenity never reads from this process's input.
    posix_spawn_file_actions_addopen(&actions.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions.actions, out->write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions.actions, err->write.get(), STDERR_FILENO);
    // The dialog inherits none of this process's other descriptors (sockets, database files).
    posix_spawn_file_actions_addclosefrom_np(&actions.actions, STDERR_FILENO + 1);

    SpawnAttributes attributes;
    sigset_t no_signals;
    sigemptyset(&no_signals);
    sigset_t default_signals;
    sigemptyset(&default_signals);
    sigaddset(&default_signals, SIGPIPE);
    // Clears the signal mask and restores SIGPIPE's default, because a spawned child would
    // otherwise inherit a blocked mask or an ignored SIGPIPE from this process.
    posix_spawnattr_setsigmask(&attributes.attributes, &no_signals);
    posix_spawnattr_setsigdefault(&attributes.attributes, &default_signals);
    posix_spawnattr_setflags(&attributes.attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<std::string> owned;
    owned.reserve(arguments.size() + 1);
    // argv[0] is the bare file name, not the full path.
    owned.push_back(program.filename().string());
    owned.insert(owned.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    argv.reserve(owned.size() + 1);
    for (auto& argument : owned) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);

    pid_t pid = 0;
    // posix_spawn returns its error number rather than setting errno, so that number is what gets
    // formatted.
    const int spawned = ::posix_spawn(
        &pid, program.c_str(), &actions.actions, &attributes.attributes, argv.data(), environ);
    if (spawned != 0) {
        return vorn::fail(fmt::format("Couldn't start {}: {}", program.string(), std::strerror(spawned)));
    }
    // The parent's write ends must close, or drain would never see end of file.
    out->write.reset();
    err->write.reset();
    // Dropping the receiver now makes zenity exit, which closes its pipes and ends drain.
    sender.on_abandon([pid] { ::kill(pid, SIGTERM); });

    ProgramRun run;
    drain(out->read, err->read, run);

    // Wait without reaping first, so the abandon hook can never signal a recycled process id.
    siginfo_t info {};
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) { }
    sender.clear_abandon_hook();
    int status = 0;
    // Reaping happens only after the hook is cleared, so pid cannot be reused while the hook might
    // still signal it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) { }
    if (WIFEXITED(status)) {
        run.exit_status = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        run.signal = WTERMSIG(status);
    }
    return run;
}

PickAnswer run_zenity(const std::filesystem::path& program, const PickDetails& details, PickSender& sender)
{
    auto run = run_program(program, zenity_arguments(details), sender);
    if (!run) {
        return PickFailed {run.error()};
    }
    return zenity_answer(*run);
}

} // namespace vorn_ui::portal::detail
