// The launcher binds an activity journal to the workspace document it opens: the fixture application,
// run as its own process under the offscreen driver, answers "journal" and the search commands over its
// automation socket.

#include <chrono>
#include <cstring>
#include <thread>

#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dbc_test/socket_folder.h>

#include "ui_test_env.h"

namespace vorn_ui::test {
namespace {

using nlohmann::json;

// The fixture process with an automation connection; the process is killed when the test ends.
class FixtureSession {
public:
    // Forks the fixture application, then retries connecting to its automation socket every 50 ms
    // for up to 20 s, since the child needs time to create the socket; if that never works, m_fd
    // stays -1 and connected() is false.
    explicit FixtureSession(const std::filesystem::path& dir)
    {
        const std::string socket = m_sockets.socket("auto.sock").string();
        const std::string workspace = (dir / "ws").string();
        m_pid = ::fork();
        // Child branch: the argument strings are owned by `all`, and argv points into them with a
        // null at the end, as execv requires.
        if (m_pid == 0) {
            std::vector<std::string> all {
                fixture_app().string(), "--automation", socket, "--workspace", workspace};
            std::vector<char*> argv;
            for (auto& arg : all) {
                argv.push_back(arg.data());
            }
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            // The copy leaves the last byte of the zero-initialised path alone, so the path is
            // always terminated; a longer path is cut short.
            std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
            if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                return;
            }
            ::close(m_fd);
            m_fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // SIGKILL ends the child whatever state it is in, and waitpid reaps it so no zombie is left
    // behind.
    ~FixtureSession()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    FixtureSession(const FixtureSession&) = delete;
    FixtureSession& operator=(const FixtureSession&) = delete;

    bool connected() const { return m_fd >= 0; }

    // Sends one request and reads one reply line; null on timeout.
    json request(const json& message)
    {
        const std::string line = message.dump() + "\n";
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising SIGPIPE
        // in the test process.
        if (::send(m_fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
            return nullptr;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (m_buffer.find('\n') == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd pfd {m_fd, POLLIN, 0};
            // The remaining time is recomputed on every pass, so several partial reads still share
            // the one 20 s deadline.
            if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
                return nullptr;
            }
            char chunk[4096];
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            if (n <= 0) {
                return nullptr;
            }
            m_buffer.append(chunk, static_cast<std::size_t>(n));
        }
        const auto end = m_buffer.find('\n');
        // Parsing with exceptions turned off returns a discarded value instead of throwing on a
        // malformed line; that line is still removed from the buffer.
        json reply = json::parse(m_buffer.substr(0, end), nullptr, false);
        m_buffer.erase(0, end + 1);
        return reply;
    }

private:
    // Provides the directory for the socket path used in the constructor.
    dbc_test::SocketFolder m_sockets;
    pid_t m_pid = -1;
    int m_fd = -1;
    std::string m_buffer;
};

TEST(PaletteLaunch, TheLauncherBindsAJournalAndOffersTheSearchCommands)
{
    FixtureSession session(temp_folder("palette-launch"));
    ASSERT_TRUE(session.connected());
    // A freshly opened workspace has an empty journal, with last_sequence 0.
    const json journal = session.request({{"cmd", "journal"}});
    ASSERT_TRUE(journal.value("ok", false)) << journal.dump();
    EXPECT_TRUE(journal.at("entries").empty());
    EXPECT_EQ(journal.at("last_sequence"), 0);

    // The fixture offers no search provider: searching finds nothing, invoking finds no action.
    const json search = session.request({{"cmd", "search"}, {"query", "anything"}});
    ASSERT_TRUE(search.value("ok", false)) << search.dump();
    EXPECT_TRUE(search.at("results").empty());
    // No provider exists, so invoking any resource and action pair is refused.
    const json invoke = session.request({{"cmd", "invoke"}, {"resource_id", "r"}, {"action_id", "a"}});
    EXPECT_FALSE(invoke.value("ok", true));

    // Control+K opens the palette over the window; its nodes join the accessibility tree.
    session.request({{"cmd", "key"}, {"key", "k"}, {"modifiers", {"control"}}});
    // One frame is stepped after the key, so the tree requested next includes the open palette.
    session.request({{"cmd", "step"}, {"frames", 1}});
    const json tree = session.request({{"cmd", "tree"}}).at("tree");
    bool found = false;
    // Only the window's direct children are searched for the palette node.
    for (const json& child : tree.at("children")) {
        found = found || child.value("id", std::string()) == "vorn.palette";
    }
    EXPECT_TRUE(found) << tree.dump();
    session.request({{"cmd", "quit"}});
}

} // namespace
} // namespace vorn_ui::test
