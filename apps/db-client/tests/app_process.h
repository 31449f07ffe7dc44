#pragma once

// The real db-client program as a child process, and one automation connection to it: used by the
// end-to-end tests and the start-up benchmark. No test framework here, so benchmarks can use it.

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dbc_test/paths.h>
#include <nlohmann/json.hpp>

namespace db_client::testing {

/// The environment that makes the program's window reproducible and headless: the offscreen video
/// driver, the repository's pinned fonts, a font cache inside the build tree, no scale or theme choice.
inline std::map<std::string, std::optional<std::string>> headless_environment(
    const std::filesystem::path& source_dir, const std::filesystem::path& binary_dir)
{
    return {
        {"SDL_VIDEODRIVER", "offscreen"},
        {"VORN_UI_WINDOW", std::nullopt},
        {"FONTCONFIG_FILE", (source_dir / "tests" / "fonts.conf").string()},
        {"XDG_CACHE_HOME", (binary_dir / "test-cache").string()},
        {"VORN_UI_SCALE", std::nullopt},
        {"GDK_SCALE", std::nullopt},
        {"VORN_UI_THEME", std::nullopt},
        {"DB_CLIENT_TABLE", std::nullopt},
        {"DB_CLIENT_TAB", std::nullopt},
        {"DB_CLIENT_MODAL", std::nullopt},
        {"DB_CLIENT_ERROR", std::nullopt},
        {"DB_CLIENT_CONFIRM", std::nullopt},
    };
}

/// The db-client program under test: $DB_CLIENT_PROGRAM when set, else the one at the top of the
/// application's build folder. Throws std::runtime_error when the build folder cannot be found.
inline std::filesystem::path db_client_program()
{
    return dbc_test::path_setting(
        "DB_CLIENT_PROGRAM", dbc_test::binary_dir() / "apps" / "db-client" / "db-client");
}

/// A file's whole contents; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

/// A running program; killed when this goes while it still runs. Its standard output and error go to
/// files in `output_dir`.
class AppProcess {
public:
    AppProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
        const std::map<std::string, std::optional<std::string>>& env, const std::filesystem::path& output_dir)
        : m_err(output_dir / "stderr.txt")
    {
        const std::filesystem::path out = output_dir / "stdout.txt";
        std::vector<std::string> words {program.string()};
        words.insert(words.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        // The environment: this process's, with the given variables set or removed.
        std::map<std::string, std::string> variables;
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string_view text(*entry);
            const std::size_t equals = text.find('=');
            if (equals != std::string_view::npos) {
                variables[std::string(text.substr(0, equals))] = std::string(text.substr(equals + 1));
            }
        }
        for (const auto& [name, value] : env) {
            if (value) {
                variables[name] = *value;
            } else {
                variables.erase(name);
            }
        }
        std::vector<std::string> assignments;
        for (const auto& [name, value] : variables) {
            assignments.push_back(name + "=" + value);
        }
        std::vector<char*> envp;
        for (auto& assignment : assignments) {
            envp.push_back(assignment.data());
        }
        envp.push_back(nullptr);
        // Spawned, not forked: copying the test's own memory for a child that at once runs another
        // program would count in every start-up the tests and benchmarks time.
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::posix_spawn_file_actions_addopen(&actions, 2, m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        pid_t pid = -1;
        if (::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) == 0) {
            m_pid = pid;
        } else {
            m_status = 127;
        }
        ::posix_spawn_file_actions_destroy(&actions);
    }
    AppProcess(const AppProcess&) = delete;
    AppProcess& operator=(const AppProcess&) = delete;
    ~AppProcess()
    {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

    /// The exit status, waiting at most `seconds`; none while it still runs.
    std::optional<int> wait(double seconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (!m_status && std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return m_status;
    }

    /// Sends a signal to the program while it runs; nothing once it has ended.
    void signal(int number)
    {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, number);
        }
    }

    const std::filesystem::path& stderr_path() const { return m_err; }
    /// The program's process id (-1 when it could not be started).
    pid_t pid() const { return m_pid; }

    /// Whether the running program has a file whose name starts with `prefix` ("libpq.so") mapped.
    bool maps_file(std::string_view prefix) const
    {
        std::ifstream maps("/proc/" + std::to_string(m_pid) + "/maps");
        std::string line;
        while (std::getline(maps, line)) {
            const std::size_t slash = line.rfind('/');
            if (slash != std::string::npos && std::string_view(line).substr(slash + 1).starts_with(prefix)) {
                return true;
            }
        }
        return false;
    }

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
    std::filesystem::path m_err;
};

/// One automation connection: a JSON line each way. Connecting retries until the socket appears.
class AutomationClient {
public:
    explicit AutomationClient(const std::filesystem::path& socket_path, double seconds = 20.0)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
            if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                return;
            }
            ::close(m_fd);
            m_fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    AutomationClient(const AutomationClient&) = delete;
    AutomationClient& operator=(const AutomationClient&) = delete;
    ~AutomationClient()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }

    bool connected() const { return m_fd >= 0; }

    /// Sends a request and returns its reply; null on a timeout or a closed connection.
    nlohmann::json request(const nlohmann::json& message, double seconds = 20.0)
    {
        const std::string line = message.dump() + "\n";
        if (::send(m_fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
            return nullptr;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            if (const auto newline = m_buffer.find('\n'); newline != std::string::npos) {
                std::string reply = m_buffer.substr(0, newline);
                m_buffer.erase(0, newline + 1);
                return nlohmann::json::parse(reply, nullptr, false);
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return nullptr;
            }
            pollfd pfd {m_fd, POLLIN, 0};
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
                return nullptr;
            }
            char chunk[65536];
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n <= 0) {
                return nullptr;
            }
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
    }

private:
    int m_fd = -1;
    std::string m_buffer;
};

/// True when a state report shows the demonstration ready: the active connection open and the
/// sample query's result present.
inline bool demonstration_ready(const nlohmann::json& state)
{
    return state.is_object() && state.value("/active/open"_json_pointer, false)
        && state.contains("query_result") && state["query_result"].is_object()
        && !state["query_result"]["rows"].empty();
}

} // namespace db_client::testing
