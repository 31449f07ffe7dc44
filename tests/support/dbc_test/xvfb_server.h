#pragma once

// A private X server (Xvfb) for tests of the X11 window: it picks a free display number itself and is
// stopped when this object goes. Header-only and free of a test framework, like the rest of this folder.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace dbc_test {

class XvfbServer {
public:
    /// Starts Xvfb with one `width` × `height` screen of 24-bit colour; display() is empty and failure()
    /// says why when it could not start (not installed, or no display number within ten seconds).
    explicit XvfbServer(int width = 1280, int height = 1024)
    {
        int ends[2] = {-1, -1};
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            m_failure = "cannot create a pipe for Xvfb";
            return;
        }
        const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
        // Xvfb writes the display number it chose to descriptor 3, then serves. Without -noreset it would
        // reset, refusing connections meanwhile, each time its last client goes.
        std::vector<std::string> words {
            "Xvfb", "-displayfd", "3", "-nolisten", "tcp", "-noreset", "-screen", "0", screen};
        std::vector<char*> argv;
        for (auto& word : words) {
            argv.push_back(word.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        ::posix_spawn_file_actions_init(&actions);
        ::posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        ::posix_spawn_file_actions_adddup2(&actions, ends[1], 3);
        pid_t pid = -1;
        const int spawned = ::posix_spawnp(&pid, "Xvfb", &actions, nullptr, argv.data(), environ);
        ::posix_spawn_file_actions_destroy(&actions);
        ::close(ends[1]);
        if (spawned != 0) {
            ::close(ends[0]);
            m_failure = "Xvfb is not installed (Debian package xvfb; scripts/setup installs it)";
            return;
        }
        m_pid = pid;
        std::string number;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd readable {ends[0], POLLIN, 0};
            if (::poll(&readable, 1, 100) <= 0) {
                int status = 0;
                if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                    m_pid = -1;
                    break;
                }
                continue;
            }
            char byte = 0;
            if (::read(ends[0], &byte, 1) != 1 || byte == '\n') {
                break;
            }
            number += byte;
        }
        ::close(ends[0]);
        if (number.empty() || number.find_first_not_of("0123456789") != std::string::npos) {
            m_failure = "Xvfb did not start";
            stop();
            return;
        }
        m_display = ":" + number;
    }

    ~XvfbServer() { stop(); }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    /// The display name (":N"), empty when the server did not start.
    const std::string& display() const { return m_display; }
    const std::string& failure() const { return m_failure; }

private:
    void stop()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
        }
    }

    pid_t m_pid = -1;
    std::string m_display;
    std::string m_failure;
};

} // namespace dbc_test
