// End-to-end tests of the launcher and the automation socket against the fixture application, run as
// its own process under SDL's offscreen video driver.

#include <chrono>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dbc_test/socket_folder.h>

#include "ui_test_env.h"

namespace vorn_ui {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Reads the whole file as bytes; a missing file gives an empty string, because the failed stream
// supplies no data.
std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream contents;
    contents << in.rdbuf();
    return contents.str();
}

// The width and height from a PNG file's header, or (0, 0).
std::pair<int, int> png_size(const fs::path& path)
{
    // 24 bytes cover the signature and the header fields read below; bytes 1 to 3 of a PNG
    // signature spell "PNG".
    const std::string bytes = read_file(path);
    if (bytes.size() < 24 || bytes.compare(1, 3, "PNG") != 0) {
        return {0, 0};
    }
    // Reads a big-endian 32-bit value. Offsets 16 and 20 are where the PNG header chunk stores the
    // width and height.
    auto be32 = [&bytes](std::size_t at) {
        int v = 0;
        for (std::size_t i = 0; i < 4; ++i) {
            v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
        }
        return v;
    };
    return {be32(16), be32(20)};
}

// A running fixture process; killed at the end of the test if still alive.
class Fixture {
public:
    // Forks. The child applies env, where nullopt unsets a variable, sends stdout and stderr into
    // files in output_dir, and execs the fixture app with args after its path. If exec fails, the
    // child exits with 127, and wait reports that code.
    Fixture(const std::vector<std::string>& args,
        const std::map<std::string, std::optional<std::string>>& env, const fs::path& output_dir)
        : m_out(output_dir / "stdout.txt")
        , m_err(output_dir / "stderr.txt")
    {
        m_pid = ::fork();
        if (m_pid == 0) {
            for (const auto& [name, value] : env) {
                if (value) {
                    ::setenv(name.c_str(), value->c_str(), 1);
                } else {
                    ::unsetenv(name.c_str());
                }
            }
            const int out = ::open(m_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(m_err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, 1);
            ::dup2(err, 2);
            // argv[0] is the fixture's path, which is also the file execv runs.
            std::vector<std::string> all {test::fixture_app().string()};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : all) {
                argv.push_back(a.data());
            }
            // execv needs the argument array to end with a null pointer.
            argv.push_back(nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
    }
    // Kills only when wait never collected a status, so a process that has already been reaped is
    // not signalled again.
    ~Fixture()
    {
        if (m_pid > 0 && !m_status) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // Copying is deleted because two copies would each kill and reap the same pid.
    Fixture(const Fixture&) = delete;
    Fixture& operator=(const Fixture&) = delete;

    // The exit status, waiting at most `seconds`; none if still running (then it is killed).
    std::optional<int> wait(double seconds = 20.0)
    {
        // Checks with WNOHANG every 20 ms until the deadline, so a slow child never blocks the
        // test past `seconds`.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            int status = 0;
            if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
                // A normal exit gives its exit code, and death by a signal maps to 128 plus the
                // signal number, so a crash never reads as 0.
                m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                return m_status;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return std::nullopt;
    }
    std::string out() const { return read_file(m_out); }
    std::string err() const { return read_file(m_err); }

private:
    pid_t m_pid = -1;
    std::optional<int> m_status;
    fs::path m_out;
    fs::path m_err;
};

// One automation connection, one JSON line each way.
class Client {
public:
    // Retries connect every 50 ms for up to 20 s, because the fixture creates its socket some time
    // after the fork. If it gives up, m_fd stays -1, which connected() reports as false.
    explicit Client(const fs::path& socket_path)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < deadline) {
            m_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address {};
            address.sun_family = AF_UNIX;
            // The address was zero-initialized and at most size - 1 bytes are copied, so the path
            // always ends with a zero byte.
            std::strncpy(address.sun_path, socket_path.c_str(), sizeof address.sun_path - 1);
            if (::connect(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
                return;
            }
            ::close(m_fd);
            m_fd = -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    ~Client()
    {
        if (m_fd >= 0) {
            ::close(m_fd);
        }
    }
    bool connected() const { return m_fd >= 0; }

    // Sends a request and returns the reply (null on timeout or end of stream).
    json request(const json& message, double seconds = 20.0) { return request_line(message.dump(), seconds); }

    // Sends one line as it is and returns the reply (null on timeout or end of stream).
    json request_line(const std::string& text, double seconds = 20.0)
    {
        // The newline ends the request. The loop resends the rest after a partial send.
        // MSG_NOSIGNAL makes a closed peer return an error instead of raising SIGPIPE in the test
        // process.
        const std::string line = text + "\n";
        std::string_view rest = line;
        while (!rest.empty()) {
            const ssize_t n = ::send(m_fd, rest.data(), rest.size(), MSG_NOSIGNAL);
            if (n <= 0) {
                return nullptr;
            }
            rest.remove_prefix(static_cast<std::size_t>(n));
        }
        return read_line(seconds);
    }

    json read_line(double seconds)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        for (;;) {
            // Any complete line already buffered is returned first, so a reply that arrived with
            // an earlier read is not lost.
            if (auto nl = m_buffer.find('\n'); nl != std::string::npos) {
                std::string line = m_buffer.substr(0, nl);
                m_buffer.erase(0, nl + 1);
                // With exceptions turned off, bad JSON gives a discarded value instead of
                // throwing.
                return json::parse(line, nullptr, false);
            }
            // The time left is recomputed on every round, so all the reads share the one deadline.
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return nullptr;
            }
            pollfd pfd {m_fd, POLLIN, 0};
            // A poll timeout (0) or a poll error ends the wait with null.
            if (::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
                return nullptr;
            }
            char chunk[65536];
            const ssize_t n = ::read(m_fd, chunk, sizeof chunk);
            // A read of 0 means the window closed the connection.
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

// Depth-first search by "id" through nested "children" arrays. A node without an id compares as an
// empty string.
const json* find_node(const json& node, const std::string& id)
{
    if (node.value("id", std::string()) == id) {
        return &node;
    }
    const auto children = node.find("children");
    if (children == node.end()) {
        return nullptr;
    }
    for (const json& child : *children) {
        if (const json* found = find_node(child, id)) {
            return found;
        }
    }
    return nullptr;
}

// sockets is declared before socket, so it is built first and can hand out the path that socket is
// initialized with.
struct AutomationE2E : ::testing::Test {
    fs::path dir = test::temp_folder("automation");
    dbc_test::SocketFolder sockets;
    fs::path socket = sockets.socket("auto.sock");

    // Each start passes the automation socket, a workspace under dir and a 500x300 window. Extra
    // flags follow, and env is applied only in the child.
    std::unique_ptr<Fixture> start(
        std::vector<std::string> extra = {}, std::map<std::string, std::optional<std::string>> env = {})
    {
        std::vector<std::string> args {"--automation", socket.string(), "--workspace", (dir / "ws").string(),
            "--window-size", "500x300"};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<Fixture>(args, env, dir);
    }
};

TEST_F(AutomationE2E, RoundTripTreeActionEventsScreenshotStateAndQuit)
{
    auto app = start({"--empty"});
    Client client(socket);
    ASSERT_TRUE(client.connected()) << app->err();

    // The reply echoes the request's seq.
    json tree = client.request(json {{"cmd", "tree"}, {"seq", 1}});
    ASSERT_EQ(tree["ok"], true) << tree.dump();
    EXPECT_EQ(tree["seq"], 1);
    EXPECT_EQ(tree["tree"]["label"], "Fixture");
    const json* counter = find_node(tree["tree"], "fixture.counter");
    ASSERT_NE(counter, nullptr) << tree.dump();
    EXPECT_EQ((*counter)["actions"], json({"default"}));
    EXPECT_NE(find_node(tree["tree"], "fixture.field"), nullptr);

    // An action on an id that does not exist answers with performed false.
    EXPECT_EQ(client.request(json {{"cmd", "action"}, {"id", "fixture.counter"}})["performed"], true);
    EXPECT_EQ(client.request(json {{"cmd", "action"}, {"id", "fixture.nothing"}})["performed"], false);
    json state = client.request(json {{"cmd", "state"}});
    EXPECT_EQ(state["state"]["count"], 1);
    EXPECT_EQ(state["state"]["label"], "Empty start");
    EXPECT_EQ(state["state"]["initial_width"], 500);
    // The state holds the flags that prepare received, so prepare saw --empty before the requests
    // were served.
    EXPECT_EQ(state["state"]["prepared"], json({"--empty"})) << "prepare runs first, with the flags";

    // Pointer events arrive in logical coordinates: a click inside the button counts.
    EXPECT_EQ(
        client.request(json {{"cmd", "pointer"}, {"event", "click"}, {"x", 100}, {"y", 40}})["ok"], true);
    EXPECT_EQ(client.request(json {{"cmd", "wheel"}, {"x", 100}, {"y", 40}, {"dy", 2}})["ok"], true);
    EXPECT_EQ(client.request(json {{"cmd", "text"}, {"text", "h\u00e9llo"}})["ok"], true);
    EXPECT_EQ(client.request(json {{"cmd", "key"}, {"key", "Backspace"}})["ok"], true);
    EXPECT_EQ(client.request(json {{"cmd", "key"}, {"key", "Enter"}})["ok"], true);
    state = client.request(json {{"cmd", "state"}});
    EXPECT_EQ(state["state"]["count"], 3);
    EXPECT_EQ(state["state"]["presses"], 1);
    EXPECT_EQ(state["state"]["last_press"], json({100.0, 40.0}));
    EXPECT_EQ(state["state"]["scrolled"], 2.0);
    EXPECT_EQ(state["state"]["typed"], "h\u00e9ll");

    json review = client.request(json {{"cmd", "review"}});
    ASSERT_EQ(review["reviews"].size(), 1u);
    EXPECT_EQ(review["reviews"][0]["widget"], "TypedField");
    EXPECT_EQ(review["reviews"][0]["text"], "h\u00e9ll");

    // settle waits up to timeout_ms for the window to settle and reports whether it did.
    json settled = client.request(json {{"cmd", "settle"}, {"timeout_ms", 5000}});
    EXPECT_EQ(settled["settled"], true) << settled.dump();
    // step answers with the number of frames it ran.
    json stepped = client.request(json {{"cmd", "step"}, {"frames", 3}});
    EXPECT_EQ(stepped["frames"], 3);

    const fs::path shot = dir / "shot.png";
    json screenshot = client.request(json {{"cmd", "screenshot"}, {"path", shot.string()}});
    ASSERT_EQ(screenshot["ok"], true) << screenshot.dump();
    // The PNG has the size given with --window-size at start.
    EXPECT_EQ(png_size(shot), (std::pair<int, int> {500, 300}));
    // A path in a folder that does not exist answers ok false, and the session goes on.
    json failed_shot = client.request(json {{"cmd", "screenshot"}, {"path", "/nonexistent-dir/x.png"}});
    EXPECT_EQ(failed_shot["ok"], false);

    // A broken line gets an error; the connection keeps working.
    EXPECT_EQ(client.request(json("not an object"))["ok"], false);
    EXPECT_EQ(client.request(json {{"cmd", "state"}})["ok"], true);

    // quit is answered first; then the process exits 0 and removes its socket file.
    EXPECT_EQ(client.request(json {{"cmd", "quit"}})["ok"], true);
    EXPECT_EQ(app->wait(), 0) << app->err();
    EXPECT_FALSE(fs::exists(socket));
}

TEST_F(AutomationE2E, ChangesOfAnotherProcessReachAnIdleWindow)
{
    // The writer and the reader below share one workspace folder, dir/ws, which is how the change
    // travels between them.
    auto writer = start();
    Client to_writer(socket);
    ASSERT_TRUE(to_writer.connected()) << writer->err();
    const fs::path reader_socket = sockets.socket("reader.sock");
    const fs::path reader_output = dir / "reader";
    fs::create_directories(reader_output);
    // The reader gets its own socket and output folder, so its stdout and stderr do not overwrite
    // the writer's.
    Fixture reader(
        {"--automation", reader_socket.string(), "--workspace", (dir / "ws").string()}, {}, reader_output);
    Client to_reader(reader_socket);
    ASSERT_TRUE(to_reader.connected()) << reader.err();
    // Settling first means the baseline count of updates is taken while the reader is idle.
    ASSERT_EQ(to_reader.request(json {{"cmd", "settle"}})["settled"], true);
    const long updates_before = to_reader.request(json {{"cmd", "state"}})["state"]["updates"].get<long>();

    ASSERT_EQ(to_writer.request(json {{"cmd", "action"}, {"id", "fixture.note"}, {"kind", "set-value"},
                  {"text", "from the other window"}})["performed"],
        true);
    // One frame lets the writer apply the set-value, which the next state request confirms.
    ASSERT_EQ(to_writer.request(json {{"cmd", "step"}, {"frames", 1}})["ok"], true);
    EXPECT_EQ(to_writer.request(json {{"cmd", "state"}})["state"]["note"], "from the other window");

    // The reader gets no input at all: only the folder watch can wake it. Wait until the change is on
    // disk, give the reader a moment, then ask once: a state request answers with what the frames
    // before it saw, so the note shows only if a watch-driven frame has run.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    bool on_disk = false;
    while (!on_disk && std::chrono::steady_clock::now() < deadline) {
        // Scans every file in the workspace, since the test does not depend on which file holds
        // the note.
        for (const auto& entry : fs::directory_iterator(dir / "ws")) {
            on_disk = on_disk || read_file(entry.path()).find("from the other window") != std::string::npos;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_TRUE(on_disk);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const json state = to_reader.request(json {{"cmd", "state"}})["state"];
    EXPECT_EQ(state["note"], "from the other window");
    // A higher count of updates shows that the reader ran frames after the change, not just that
    // it loaded the note.
    EXPECT_GT(state["updates"].get<long>(), updates_before);

    to_reader.request(json {{"cmd", "quit"}});
    to_writer.request(json {{"cmd", "quit"}});
    EXPECT_EQ(reader.wait(), 0) << reader.err();
    EXPECT_EQ(writer->wait(), 0) << writer->err();
}

TEST_F(AutomationE2E, SocketIsOwnerOnly)
{
    auto app = start();
    Client client(socket);
    ASSERT_TRUE(client.connected()) << app->err();
    // lstat inspects the path itself rather than anything it might point to.
    struct stat info { };
    ASSERT_EQ(::lstat(socket.c_str(), &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    // Among the permission bits, only read and write for the owner may be set.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    client.request(json {{"cmd", "quit"}});
    EXPECT_EQ(app->wait(), 0);
}

TEST_F(AutomationE2E, PeersOfAnotherUserAreRefused)
{
    // Switching to another user id requires root, so the test is skipped otherwise.
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to connect as another user";
    }
    auto app = start();
    {
        Client owner(socket);
        ASSERT_TRUE(owner.connected()) << app->err();
        ASSERT_EQ(owner.request(json {{"cmd", "state"}})["ok"], true);
        // Let another user through the file permissions, so that only the peer check stands in the way.
        ASSERT_EQ(::chmod(socket.c_str(), 0666), 0);
        ASSERT_EQ(::chmod(sockets.path().c_str(), 0777), 0);
        const pid_t child = ::fork();
        // setgid comes before setuid, because a process that has dropped its user id can no longer
        // change its group. Exit codes 3 and 4 mark setup failures, 1 means the request was
        // answered and 0 means it was not.
        if (child == 0) {
            if (::setgid(65534) != 0 || ::setuid(65534) != 0) {
                ::_exit(3);
            }
            Client stranger(socket);
            if (!stranger.connected()) {
                ::_exit(4);
            }
            // Waits 3 s; null means the connection closed or no reply came in time.
            json answer = stranger.request(json {{"cmd", "quit"}}, 3.0);
            ::_exit(answer.is_null() ? 0 : 1);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's request was answered";
        // The stranger's quit never ran.
        EXPECT_EQ(owner.request(json {{"cmd", "state"}})["ok"], true);
        owner.request(json {{"cmd", "quit"}});
    }
    EXPECT_EQ(app->wait(), 0);
}

TEST_F(AutomationE2E, ClipboardWorksInProcessUnderTheOffscreenDriver)
{
    auto app = start();
    Client client(socket);
    ASSERT_TRUE(client.connected()) << app->err();
    // Types "copied", copies with control-c, replaces the field with ">" and pastes with
    // control-v; the expected ">copied" shows the clipboard carried the text within the one
    // process.
    client.request(json {{"cmd", "text"}, {"text", "copied"}});
    client.request(json {{"cmd", "key"}, {"key", "c"}, {"modifiers", {"control"}}});
    EXPECT_EQ(client.request(json {{"cmd", "action"}, {"id", "fixture.field"}, {"kind", "set-value"},
                  {"text", ">"}})["performed"],
        true);
    client.request(json {{"cmd", "key"}, {"key", "v"}, {"modifiers", {"control"}}});
    EXPECT_EQ(client.request(json {{"cmd", "state"}})["state"]["typed"], ">copied");
    client.request(json {{"cmd", "quit"}});
    EXPECT_EQ(app->wait(), 0);
}

TEST_F(AutomationE2E, DeeplyNestedRequestIsRefusedAndTheWindowKeepsServing)
{
    auto app = start();
    {
        Client first(socket);
        ASSERT_TRUE(first.connected()) << app->err();
        // The seq value nests 100000 arrays. The reply must be an error object that mentions the
        // nesting limit, not a crash, and the same connection must then still answer with seq 2.
        const std::string deep = std::string(100000, '[') + std::string(100000, ']');
        const json reply = first.request_line(R"({"cmd":"tree","seq":)" + deep + "}");
        ASSERT_TRUE(reply.is_object()) << app->err();
        EXPECT_EQ(reply["ok"], false);
        EXPECT_NE(reply.value("error", std::string()).find("nests more than"), std::string::npos) << reply;
        EXPECT_EQ(first.request(json {{"cmd", "state"}, {"seq", 2}})["seq"], 2);
    }
    // A new connection after the first has closed shows that the listener still accepts.
    Client next(socket);
    ASSERT_TRUE(next.connected());
    EXPECT_EQ(next.request(json {{"cmd", "state"}})["ok"], true);
    next.request(json {{"cmd", "quit"}});
    EXPECT_EQ(app->wait(), 0) << app->err();
}

TEST_F(AutomationE2E, ClientThatNeverReadsIsDroppedWhileOthersAreServed)
{
    auto app = start();
    Client polite(socket);
    ASSERT_TRUE(polite.connected()) << app->err();
    // Non-blocking, so send returns EAGAIN once the buffers fill instead of blocking the test.
    const int silent = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    ASSERT_GE(silent, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::connect(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    // Ask for the tree over and over and never read a reply, until the window gives up on this client.
    const std::string line = json {{"cmd", "tree"}}.dump() + "\n";
    bool dropped = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!dropped && std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = ::send(silent, line.data(), line.size(), MSG_NOSIGNAL);
        // Any error other than would-block means the window has closed this connection.
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            dropped = true;
        } else if (n < 0) {
            // When the buffers are full, waits up to 20 ms for room before trying again.
            pollfd pfd {silent, POLLOUT, 0};
            ::poll(&pfd, 1, 20);
        }
    }
    ::close(silent);
    EXPECT_TRUE(dropped) << "the client that never reads was never disconnected";
    // The polite client is still answered, with its own seq.
    EXPECT_EQ(polite.request(json {{"cmd", "state"}, {"seq", 9}})["seq"], 9);
    polite.request(json {{"cmd", "quit"}});
    EXPECT_EQ(app->wait(), 0);
    const std::string err = app->err();
    std::size_t mentions = 0;
    // Counts every "disconnected" in stderr; exactly one means the drop is logged once, not once
    // per queued request.
    for (std::size_t at = err.find("disconnected"); at != std::string::npos;
         at = err.find("disconnected", at + 1)) {
        ++mentions;
    }
    EXPECT_EQ(mentions, 1u) << err;
}

TEST_F(AutomationE2E, ExistingNonSocketPathIsNotTouched)
{
    {
        // A regular file with content sits where the socket should go.
        std::ofstream(socket) << "precious";
    }
    auto app = start();
    // The app refuses to start with exit code 1 and leaves the file's contents as they were.
    EXPECT_EQ(app->wait(), 1);
    EXPECT_NE(app->err().find("not a socket"), std::string::npos) << app->err();
    EXPECT_EQ(read_file(socket), "precious");
}

struct LauncherE2E : ::testing::Test {
    fs::path dir = test::temp_folder("launcher");
};

TEST_F(LauncherE2E, ScreenshotRendersOffscreenUntilSettledAndExits)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::optional<std::string> scale;
        std::pair<int, int> size;
    };
    // Without a flag the window is 640x400. A scale of 2 doubles both sides of the PNG.
    const Case cases[] = {
        {"default size", {}, std::nullopt, {640, 400}},
        {"animated, explicit size", {"--animate", "--window-size", "300x200"}, std::nullopt, {300, 200}},
        {"scale 2 draws at physical resolution", {"--window-size", "300x200"}, "2", {600, 400}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path shot = dir / "screen.png";
        // Removing the old shot first means the size check cannot pass on the previous case's
        // file.
        fs::remove(shot);
        std::vector<std::string> args {"--workspace", (dir / "ws").string(), "--screenshot", shot.string()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // No display at all: --screenshot must not need one.
        Fixture app(args,
            {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", std::nullopt},
                {"VORN_UI_SCALE", c.scale}},
            dir);
        EXPECT_EQ(app.wait(), 0) << app.err();
        EXPECT_EQ(png_size(shot), c.size);
    }
}

TEST_F(LauncherE2E, StartFailuresPrintOneLineAndExitNonZero)
{
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::map<std::string, std::optional<std::string>> env;
        const char* message_part;
    };
    // Each case must exit non-zero and print its message part on a single line of stderr.
    const Case cases[] = {
        {"no display suggests --screenshot", {"--workspace", (dir / "ws").string()},
            {{"DISPLAY", std::nullopt}, {"WAYLAND_DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", std::nullopt},
                {"VORN_UI_WINDOW", std::nullopt}},
            "--screenshot"},
        {"an X display that does not answer", {"--workspace", (dir / "ws").string()},
            {{"DISPLAY", ":4093"}, {"WAYLAND_DISPLAY", std::nullopt}, {"SDL_VIDEODRIVER", std::nullopt},
                {"VORN_UI_WINDOW", std::nullopt}},
            "cannot open the X display \":4093\""},
        {"an unknown kind of window", {"--workspace", (dir / "ws").string()}, {{"VORN_UI_WINDOW", "gl"}},
            "VORN_UI_WINDOW=\"gl\" is not a kind of window"},
        {"bad window size", {"--window-size", "0x0"}, {}, "invalid window size"},
        {"unknown flag", {"--frobnicate"}, {}, "unknown option"},
        {"unwritable screenshot",
            {"--workspace", (dir / "ws").string(), "--screenshot", "/nonexistent/x.png"}, {},
            "/nonexistent/x.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture app(c.args, c.env, dir);
        auto status = app.wait();
        ASSERT_TRUE(status.has_value());
        EXPECT_NE(*status, 0);
        const std::string err = app.err();
        EXPECT_NE(err.find(c.message_part), std::string::npos) << err;
        // Exactly one newline means the failure is a single line.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    }
}

TEST_F(LauncherE2E, HelpAndVersion)
{
    Fixture help({"--help"}, {}, dir);
    EXPECT_EQ(help.wait(), 0);
    const std::string text = help.out();
    // The help text must name these flags, descriptions and variables.
    for (const char* part :
        {"--animate", "request 30 frames at start", "--workspace DIR", "FIXTURE_NOTHING"}) {
        EXPECT_NE(text.find(part), std::string::npos) << part;
    }
    Fixture version({"--version"}, {}, dir);
    EXPECT_EQ(version.wait(), 0);
    // The version output begins with the app id followed by a space.
    EXPECT_EQ(version.out().rfind("org.vorn.fixture-app ", 0), 0u) << version.out();
}

} // namespace
} // namespace vorn_ui
