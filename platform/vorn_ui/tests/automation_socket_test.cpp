// The automation socket against clients that misbehave: requests nested without end, clients that never
// read their replies or flood their input, a process out of descriptors, and how the socket file is put
// in place. The server is driven directly here, the test standing in for the interface thread.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <dbc_test/socket_folder.h>
#include <vorn_base/unique_fd.h>

#include "automation_server.h"
#include "vorn_ui/automation.h"

namespace vorn_ui {
namespace {

using detail::AutomationRequest;
using detail::AutomationServer;
using nlohmann::json;
using Fd = vorn::UniqueFd;
namespace fs = std::filesystem;

std::string nested(int depth, std::string_view inside = "1")
{
    // nested(2) is "[[1]]": depth brackets on each side of the inner text.
    return std::string(static_cast<std::size_t>(depth), '[') + std::string(inside)
        + std::string(static_cast<std::size_t>(depth), ']');
}

// ---- parsing requests -------------------------------------------------------------------------

TEST(AutomationRequestParse, NestingIsBoundedAndEverythingShallowerIsKept)
{
    const int limit = automation::max_request_depth;
    struct Case {
        const char* name;
        std::string line;
        const char* error; // null: parses
    };
    // The outer request object is one level. Under it, limit - 1 arrays make limit levels in all
    // and are accepted; limit arrays make limit + 1 levels and are rejected. A line cut short
    // while deeply nested gets the nesting error, not the JSON error.
    const std::vector<Case> cases {
        {"plain request", R"({"cmd":"tree","seq":7})", nullptr},
        {"seq at the deepest level allowed", R"({"cmd":"tree","seq":)" + nested(limit - 1) + "}", nullptr},
        {"seq one level deeper", R"({"cmd":"tree","seq":)" + nested(limit) + "}", "nests more than"},
        {"objects count like arrays",
            R"({"cmd":"tree","seq":)" +
                [&] {
                    std::string text;
                    for (int i = 0; i < limit; ++i) {
                        // limit objects nested under the request object make limit + 1 levels, the
                        // same count that rejects arrays.
                        text += R"({"a":)";
                    }
                    text += "1";
                    text += std::string(static_cast<std::size_t>(limit), '}');
                    return text;
                }()
                + "}",
            "nests more than"},
        {"a hundred thousand levels", R"({"cmd":"tree","seq":)" + nested(100000) + "}", "nests more than"},
        {"brackets inside strings do not count",
            R"({"cmd":"text","text":")" + std::string(1000, '[') + R"("})", nullptr},
        {"escaped quotes keep the string open",
            R"({"cmd":"text","text":"\"\\\")" + std::string(1000, '{') + R"("})", nullptr},
        {"not JSON", R"({"cmd":)", "not valid JSON"},
        {"deep and not JSON", nested(100000).substr(0, 150000), "nests more than"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = automation::parse_request(c.line);
        if (c.error == nullptr) {
            ASSERT_TRUE(parsed) << parsed.error();
            // What parses can be echoed and printed: the reply carries the same seq.
            const json reply = automation::finish_reply(json::object(), *parsed);
            EXPECT_EQ(reply.contains("seq"), parsed->contains("seq"));
            // Dumping and parsing again gives the same value, so the reply can be written as one
            // line.
            EXPECT_EQ(json::parse(reply.dump()), reply);
        } else {
            ASSERT_FALSE(parsed);
            EXPECT_NE(parsed.error().find(c.error), std::string::npos) << parsed.error();
        }
    }
}

// A host with nothing in it, for commands that answer without touching the window.
struct EmptyRoot : RootWidget { };

// A host whose every member gives a fixed answer and touches no window; only deliver keeps a
// record.
class EmptyHost : public automation::Host {
public:
    RootWidget& root() override { return m_root; }
    App& app() override { return m_app; }
    doc::Document* document() override { return nullptr; }
    void deliver(const Event&) override { ++delivered; }
    a11y::AccessNode tree() override { return a11y::AccessNode::make(a11y::Role::Window, "vorn.window", ""); }
    bool perform(const a11y::SemanticAction&, const std::optional<std::string>&) override { return false; }
    vorn::Result<Size> screenshot(const std::filesystem::path&) override { return vorn::fail("no window"); }
    nlohmann::json text_reviews() override { return json::array(); }
    void request_quit() override { }
    std::uint64_t frames_drawn() const override { return 0; }

    // Counts events handed to deliver, so a test can tell whether a request reached the host.
    int delivered = 0;

private:
    EmptyRoot m_root;
    App m_app;
};

TEST(AutomationRequestParse, CountsOutsideIntegerRangeGetErrorsAndInRangeOnesKeepTheirMeaning)
{
    struct Case {
        const char* line;
        const char* error; // null: accepted
        int frames; // for accepted steps
    };
    // 1e300, -1e300 and 3e9 do not fit an int and say "out of range". 20000 fits but is over the
    // step limit. A string is a bad request. 2.0 is taken as 2, and a missing count means one
    // frame. clicks follows the same rules, with 1 to 3 allowed.
    const Case cases[] {
        {R"({"cmd":"step","frames":1e300})", "frames is out of range", 0},
        {R"({"cmd":"step","frames":-1e300})", "frames is out of range", 0},
        {R"({"cmd":"step","frames":3e9})", "frames is out of range", 0},
        {R"({"cmd":"step","frames":20000})", "frames must be from 1 to", 0},
        {R"({"cmd":"step","frames":"two"})", "bad request", 0},
        {R"({"cmd":"step","frames":2.0})", nullptr, 2},
        {R"({"cmd":"step"})", nullptr, 1},
        {R"({"cmd":"pointer","event":"click","x":1,"y":1,"clicks":1e300})", "clicks is out of range", 0},
        {R"({"cmd":"pointer","event":"click","x":1,"y":1,"clicks":4})", "clicks must be 1, 2 or 3", 0},
        {R"({"cmd":"pointer","event":"click","x":1,"y":1,"clicks":2})", nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        // A fresh host for each line, so delivered counts only that line's events.
        EmptyHost host;
        const automation::Reply reply = automation::dispatch_line(c.line, host);
        if (c.error != nullptr) {
            const json* body = std::get_if<json>(&reply);
            ASSERT_NE(body, nullptr);
            EXPECT_EQ(body->value("ok", true), false);
            EXPECT_NE(body->value("error", std::string()).find(c.error), std::string::npos) << body->dump();
            // A rejected request must not reach the host at all.
            EXPECT_EQ(host.delivered, 0);
        } else if (c.frames > 0) {
            // An accepted step is not answered at once; dispatch hands back the frame count to
            // run.
            const auto* step = std::get_if<automation::StepFrames>(&reply);
            ASSERT_NE(step, nullptr);
            EXPECT_EQ(step->frames, c.frames);
        } else {
            const json* body = std::get_if<json>(&reply);
            ASSERT_NE(body, nullptr);
            EXPECT_EQ(body->value("ok", false), true) << body->dump();
            // An accepted click reaches the host as three delivered events.
            EXPECT_EQ(host.delivered, 3);
        }
    }
}

// ---- the server -------------------------------------------------------------------------------

Fd connect_to(const fs::path& path)
{
    Fd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Copies at most one byte less than the field, so the path stays NUL-terminated.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        // An empty descriptor signals failure; callers check that it is not negative.
        return Fd();
    }
    return fd;
}

bool send_all(int fd, std::string_view bytes)
{
    while (!bytes.empty()) {
        // MSG_NOSIGNAL turns a closed peer into an error return and not a SIGPIPE that ends the
        // test process.
        const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        // A send that moves nothing or fails ends the loop with false.
        if (n <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

// Reads one line, waiting at most `seconds`; none on timeout or end of stream.
std::optional<std::string> read_line(int fd, std::string& buffer, double seconds = 10.0)
{
    // The buffer keeps whatever follows the returned line for the next call. Lines split only at
    // '\n', so a '\r' would stay in the line.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (auto nl = buffer.find('\n'); nl != std::string::npos) {
            std::string line = buffer.substr(0, nl);
            buffer.erase(0, nl + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd pfd {fd, POLLIN, 0};
        // The remaining time is measured again on each pass, so several short reads together still
        // keep within one deadline.
        if (left.count() <= 0 || ::poll(&pfd, 1, static_cast<int>(left.count())) <= 0) {
            return std::nullopt;
        }
        char chunk[65536];
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        // Zero means end of stream and a negative value a read error; both give none.
        if (n <= 0) {
            return std::nullopt;
        }
        buffer.append(chunk, static_cast<std::size_t>(n));
    }
}

// True once the peer has closed `fd` (replies still in flight are read and dropped).
bool closed_by_peer(int fd, double seconds = 10.0)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd pfd {fd, POLLIN, 0};
        if (::poll(&pfd, 1, 100) > 0) {
            char chunk[65536];
            // Data still arriving is dropped; only a zero or a failed read counts as closed.
            if (::read(fd, chunk, sizeof chunk) <= 0) {
                return true;
            }
        }
    }
    return false;
}

template <typename Predicate>
bool eventually(Predicate done, double seconds = 10.0)
{
    // Checks every 5 ms until the deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // One last check, so a condition that became true just as the deadline passed still counts.
    return done();
}

std::vector<std::string> folder_entries(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    // Sorted, so comparisons do not depend on the order the directory lists.
    std::sort(names.begin(), names.end());
    return names;
}

struct AutomationServerTest : ::testing::Test {
    dbc_test::SocketFolder folder;
    fs::path path = folder.socket("auto.sock");
    std::mutex log_mutex;
    std::vector<std::string> log_lines;

    std::unique_ptr<AutomationServer> listen()
    {
        // The log callback can run on the server's own thread, so lines are kept under the mutex
        // and logged() hands out a copy.
        auto server = AutomationServer::listen(path, Waker(), [this](std::string_view line) {
            std::lock_guard lock(log_mutex);
            log_lines.emplace_back(line);
        });
        // EXPECT and not ASSERT, because this helper returns a value; a failure gives nullptr,
        // which callers check.
        EXPECT_TRUE(server) << server.error();
        return server ? std::move(*server) : nullptr;
    }

    std::vector<std::string> logged()
    {
        std::lock_guard lock(log_mutex);
        return log_lines;
    }
};

TEST_F(AutomationServerTest, SocketIsOwnerOnlyAndTheUmaskIsNeverChanged)
{
    // Sets a known umask of 022 and keeps the old one to restore and compare at the end.
    const mode_t original = ::umask(022);
    // Another thread watches the process umask while sockets are created over and over.
    std::atomic<bool> stop {false};
    std::atomic<int> other_masks_seen {0};
    std::thread watcher([&] {
        // Any umask line other than 0022 seen at any moment counts, so even a brief change during
        // listen is caught.
        while (!stop) {
            std::ifstream status("/proc/self/status");
            std::string line;
            while (std::getline(status, line)) {
                if (line.rfind("Umask:", 0) == 0 && line.find("0022") == std::string::npos) {
                    ++other_masks_seen;
                }
            }
        }
    });
    // Forty rounds give the watcher many chances to catch a brief change.
    for (int i = 0; i < 40; ++i) {
        auto server = listen();
        ASSERT_NE(server, nullptr);
        struct stat info { };
        ASSERT_EQ(::lstat(path.c_str(), &info), 0);
        EXPECT_TRUE(S_ISSOCK(info.st_mode));
        // Under umask 022 a plain bind would leave 0755; 0600 has to come from the server, and the
        // watcher shows it did not touch the umask to get it.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
        // Nothing is left beside the socket: the private folder it was made in is gone.
        EXPECT_EQ(folder_entries(folder.path()), std::vector<std::string> {"auto.sock"});
        Fd client = connect_to(path);
        EXPECT_GE(client.get(), 0);
    }
    stop = true;
    watcher.join();
    EXPECT_EQ(other_masks_seen.load(), 0);
    // umask hands back the previous mask, which must still be the 022 set above.
    EXPECT_EQ(::umask(original), 022);
    // Each server is destroyed at the end of its round, and destroying it removes the socket file.
    EXPECT_TRUE(folder_entries(folder.path()).empty());
}

TEST_F(AutomationServerTest, WhatAlreadyIsAtThePathDecidesWhetherItStarts)
{
    struct Case {
        const char* name;
        // Returns something to keep alive, such as a second server, for as long as the case runs.
        std::function<std::shared_ptr<void>(const fs::path&)> prepare; // keeps what it made alive
        const char* error; // null: starts and serves
    };
    // A socket file with no listener is replaced. A live listener makes the start fail with "in
    // use". A regular file is never removed, and the start fails with "not a socket".
    const Case cases[] {
        {"nothing", [](const fs::path&) { return std::shared_ptr<void>(); }, nullptr},
        {"a stale socket of a dead process",
            [](const fs::path& at) {
                // The descriptor closes when this lambda returns, which leaves the socket file
                // with nobody listening on it.
                Fd dead(::socket(AF_UNIX, SOCK_STREAM, 0));
                sockaddr_un address {};
                address.sun_family = AF_UNIX;
                std::strncpy(address.sun_path, at.c_str(), sizeof address.sun_path - 1);
                EXPECT_EQ(::bind(dead.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
                return std::shared_ptr<void>();
            },
            nullptr},
        {"a socket another server listens on",
            [](const fs::path& at) {
                auto other = AutomationServer::listen(at, Waker(), [](std::string_view) {});
                EXPECT_TRUE(other);
                // shared_ptr<void> built from the unique_ptr keeps the server's own deleter, so
                // reset stops the other server.
                return std::shared_ptr<void>(other ? std::move(*other) : nullptr);
            },
            "in use"},
        {"a regular file",
            [](const fs::path& at) {
                std::ofstream(at) << "precious";
                return std::shared_ptr<void>();
            },
            "not a socket"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears whatever the previous case left at the path.
        fs::remove(path);
        std::shared_ptr<void> keep = c.prepare(path);
        {
            auto server = AutomationServer::listen(path, Waker(), [](std::string_view) {});
            if (c.error == nullptr) {
                ASSERT_TRUE(server) << server.error();
                Fd client = connect_to(path);
                ASSERT_GE(client.get(), 0);
                ASSERT_TRUE(send_all(client.get(), "{\"cmd\":\"state\"}\n"));
                std::vector<AutomationRequest> got;
                ASSERT_TRUE(eventually([&] {
                    auto more = (*server)->take_requests();
                    got.insert(got.end(), more.begin(), more.end());
                    return !got.empty();
                }));
                // The newline is stripped from the stored line.
                EXPECT_EQ(got[0].line, "{\"cmd\":\"state\"}");
            } else {
                ASSERT_FALSE(server);
                EXPECT_NE(server.error().find(c.error), std::string::npos) << server.error();
            }
        }
        keep.reset();
        if (std::string_view(c.name) == "a regular file") {
            std::ifstream in(path);
            std::string text;
            std::getline(in, text);
            // The failed start must leave the file's content as it was.
            EXPECT_EQ(text, "precious");
        }
        // No private folder is left behind, whatever happened.
        for (const std::string& name : folder_entries(folder.path())) {
            EXPECT_EQ(name.rfind(".vorn-", 0), std::string::npos) << name;
        }
    }
}

TEST_F(AutomationServerTest, LinesAreSplitAcrossReadsAndAnOverlongLineEndsTheClient)
{
    auto server = listen();
    ASSERT_NE(server, nullptr);
    Fd client = connect_to(path);
    ASSERT_GE(client.get(), 0);
    // "\r\n" ends a line with the '\r' dropped, the empty line is skipped, and '{"b"' is held
    // until the rest arrives.
    ASSERT_TRUE(send_all(client.get(), "{\"a\":1}\r\n\n{\"b\""));
    // The pause makes it likely that the two sends arrive in separate reads, so the split line is
    // joined across reads.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(send_all(client.get(), ":2}\n"));
    std::vector<std::string> lines;
    ASSERT_TRUE(eventually([&] {
        for (auto& request : server->take_requests()) {
            lines.push_back(request.line);
        }
        return lines.size() >= 2;
    }));
    EXPECT_EQ(lines, (std::vector<std::string> {"{\"a\":1}", "{\"b\":2}"}));

    Fd long_client = connect_to(path);
    ASSERT_GE(long_client.get(), 0);
    // Sent from another thread, since the send may block once the server stops reading this
    // client.
    std::thread writer(
        [&] { send_all(long_client.get(), std::string(AutomationServer::max_line_bytes + 1, 'x')); });
    std::string buffer;
    const auto reply = read_line(long_client.get(), buffer);
    ::shutdown(long_client.get(), SHUT_RDWR);
    writer.join();
    ASSERT_TRUE(reply);
    EXPECT_NE(reply->find("request line too long"), std::string::npos) << *reply;
    // Nothing of the overlong line is queued as a request.
    EXPECT_TRUE(server->take_requests().empty());
}

TEST_F(AutomationServerTest, EveryLineOfAClientThatClosedStillRuns)
{
    auto server = listen();
    ASSERT_NE(server, nullptr);
    // Every line is sent before the client closes; all of them must still be taken afterwards.
    constexpr int count = 500; // well over what one client may have waiting
    {
        Fd client = connect_to(path);
        ASSERT_GE(client.get(), 0);
        std::string lines;
        for (int i = 0; i < count; ++i) {
            lines += "{\"n\":" + std::to_string(i) + "}\n";
        }
        ASSERT_TRUE(send_all(client.get(), lines));
    }
    std::vector<std::string> got;
    ASSERT_TRUE(eventually([&] {
        auto batch = server->take_requests();
        // Each take is capped at max_lines_per_take, however much is waiting.
        EXPECT_LE(batch.size(), AutomationServer::max_lines_per_take);
        for (auto& request : batch) {
            got.push_back(request.line);
        }
        return got.size() >= static_cast<std::size_t>(count);
    }));
    ASSERT_EQ(got.size(), static_cast<std::size_t>(count));
    EXPECT_EQ(got.back(), "{\"n\":" + std::to_string(count - 1) + "}");
    // Once its lines are taken, the closed client is no longer counted.
    EXPECT_TRUE(eventually([&] { return server->client_count() == 0; }));
}

TEST_F(AutomationServerTest, FloodingClientWaitsItsTurnBehindOthers)
{
    auto server = listen();
    ASSERT_NE(server, nullptr);
    Fd flooder = connect_to(path);
    Fd other = connect_to(path);
    ASSERT_GE(flooder.get(), 0);
    ASSERT_GE(other.get(), 0);
    // Non-blocking, so flood returns as soon as the socket's buffer is full and does not wait on
    // the server.
    ASSERT_EQ(::fcntl(flooder.get(), F_SETFL, O_NONBLOCK), 0);
    const std::string line = "{\"cmd\":\"tree\"}\n";
    auto flood = [&] {
        // As much as the socket takes right now.
        std::string chunk;
        for (int i = 0; i < 1000; ++i) {
            chunk += line;
        }
        // Sends until a call fails, which here means the buffer is full for now.
        while (::send(flooder.get(), chunk.data(), chunk.size(), MSG_NOSIGNAL) > 0) { }
    };
    flood();
    // Give the server time to read everything it is willing to read from the flooder.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    flood();
    ASSERT_TRUE(send_all(other.get(), "{\"cmd\":\"state\"}\n"));
    // Nothing is taken until the server has read the other client's line (its socket holds no unread
    // bytes), so everything of the flooder ahead of it was waiting at that moment.
    ASSERT_TRUE(eventually([&] {
        int unread = -1;
        // SIOCOUTQ gives the bytes in the other client's send queue; zero means the server has
        // read its line.
        return ::ioctl(other.get(), SIOCOUTQ, &unread) == 0 && unread == 0;
    }));

    std::uint64_t other_id = 0;
    std::size_t flood_lines_first = 0;
    ASSERT_TRUE(eventually([&] {
        auto batch = server->take_requests();
        EXPECT_LE(batch.size(), AutomationServer::max_lines_per_take);
        for (auto& request : batch) {
            if (request.line == "{\"cmd\":\"state\"}") {
                other_id = request.client;
                return true;
            }
            ++flood_lines_first;
        }
        // Keeps the flooder's buffer full between takes, so the other line has to win against
        // steady pressure.
        flood();
        return false;
    }));
    EXPECT_NE(other_id, 0u);
    // Lines of the flooder taken before the other client's line are at most max_waiting_lines.
    EXPECT_LE(flood_lines_first, AutomationServer::max_waiting_lines);
    // The flooder is still connected and still served.
    EXPECT_EQ(server->client_count(), 2u);
}

TEST_F(AutomationServerTest, ClientThatNeverReadsIsDroppedAndOthersKeepBeingServed)
{
    auto server = listen();
    ASSERT_NE(server, nullptr);
    Fd silent = connect_to(path);
    Fd polite = connect_to(path);
    ASSERT_GE(silent.get(), 0);
    ASSERT_GE(polite.get(), 0);
    // Non-blocking, so the test loop never waits on the silent client's sends.
    ASSERT_EQ(::fcntl(silent.get(), F_SETFL, O_NONBLOCK), 0);
    // Each request gets a 64 KiB reply that is never read, so the silent client's receive side
    // fills quickly.
    const std::string reply(64 << 10, 'r');
    const std::string line = "{\"cmd\":\"tree\"}\n";

    bool silent_gone = false;
    std::uint64_t silent_id = 0;
    // The loop gives up after 30 seconds, which the assert below reports.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!silent_gone && std::chrono::steady_clock::now() < deadline) {
        const ssize_t sent = ::send(silent.get(), line.data(), line.size(), MSG_NOSIGNAL);
        // Any error other than a full buffer means the server has closed this client.
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            silent_gone = true;
        }
        for (auto& request : server->take_requests()) {
            silent_id = request.client;
            server->send(request.client, reply);
        }
        if (sent <= 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A logged line is the server reporting the disconnect, even before a send fails.
        if (!logged().empty()) {
            silent_gone = true;
        }
    }
    ASSERT_TRUE(silent_gone) << "the client that never reads was never disconnected";
    // Remaining replies are drained until the close shows up.
    EXPECT_TRUE(closed_by_peer(silent.get()));
    EXPECT_TRUE(eventually([&] { return server->client_count() == 1; }));
    const auto lines = logged();
    ASSERT_EQ(lines.size(), 1u);
    // The log names the dropped client by the same number its requests carried.
    EXPECT_NE(lines[0].find(fmt::format("client {} disconnected", silent_id)), std::string::npos) << lines[0];
    // Replies to it are dropped from now on.
    server->send(silent_id, reply);

    ASSERT_TRUE(send_all(polite.get(), "{\"cmd\":\"state\",\"seq\":1}\n"));
    std::vector<AutomationRequest> got;
    ASSERT_TRUE(eventually([&] {
        for (auto& request : server->take_requests()) {
            got.push_back(request);
        }
        return !got.empty();
    }));
    ASSERT_EQ(got.size(), 1u);
    server->send(got[0].client, "{\"ok\":true,\"seq\":1}");
    std::string buffer;
    EXPECT_EQ(read_line(polite.get(), buffer), "{\"ok\":true,\"seq\":1}");
    // Still one log line: the polite client was never dropped.
    EXPECT_EQ(logged().size(), 1u);
}

// The CPU time a thread of this process has used, read through a descriptor opened up front so that it
// can still be read when the process has none left.
class ThreadCpu {
public:
    // A thread names itself once it runs, which may be a moment after it was started: looks for a while.
    explicit ThreadCpu(const std::string& name)
    {
        // Looks for up to 10 seconds, since the thread may set its name only after it starts.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (m_fd.get() < 0 && std::chrono::steady_clock::now() < deadline) {
            // Each thread of the process has a folder here whose comm file holds its name.
            for (const auto& task : fs::directory_iterator("/proc/self/task")) {
                std::ifstream comm(task.path() / "comm");
                std::string found;
                std::getline(comm, found);
                if (found == name) {
                    // Opened once now, so it can still be read after every other descriptor is in
                    // use.
                    m_fd = Fd(::open((task.path() / "stat").c_str(), O_RDONLY | O_CLOEXEC));
                    return;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

    /// User and system time in clock ticks; none when the thread was not found.
    std::optional<long> ticks() const
    {
        char text[1024];
        // pread from offset 0 rereads the current values on each call without reopening the file.
        const ssize_t n = m_fd.get() >= 0 ? ::pread(m_fd.get(), text, sizeof text - 1, 0) : -1;
        if (n <= 0) {
            return std::nullopt;
        }
        const std::string_view all(text, static_cast<std::size_t>(n));
        // After the command name (in parentheses) come the state (field 3) up to utime (14), stime (15).
        std::istringstream rest(std::string(all.substr(all.rfind(')') + 2)));
        std::vector<std::string> fields;
        for (std::string field; rest >> field;) {
            fields.push_back(field);
        }
        // Fewer than 13 fields cannot contain both times.
        if (fields.size() < 13) {
            return std::nullopt;
        }
        return std::stol(fields[11]) + std::stol(fields[12]);
    }

private:
    Fd m_fd;
};

TEST_F(AutomationServerTest, RunningOutOfDescriptorsDoesNotSpinAndClientsAreAcceptedAfterwards)
{
    auto server = listen();
    ASSERT_NE(server, nullptr);
    // The server's I/O thread goes by this name.
    const ThreadCpu io_thread("vorn-automation");
    ASSERT_TRUE(io_thread.ticks());

    rlimit original {};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &original), 0);
    rlimit lowered = original;
    // Lowered to at most 256, so using up every descriptor takes few opens.
    lowered.rlim_cur = std::min<rlim_t>(original.rlim_cur, 256);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
    // The client's end exists before the descriptors run out; the server's end cannot be made.
    Fd waiting(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_GE(waiting.get(), 0);
    std::vector<Fd> fillers;
    // Opens /dev/null until it fails, which leaves the process with no free descriptor.
    for (;;) {
        Fd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (fd.get() < 0) {
            break;
        }
        fillers.push_back(std::move(fd));
    }
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    // The connection completes in the listen queue even though the server cannot accept it yet.
    ASSERT_EQ(::connect(waiting.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_TRUE(send_all(waiting.get(), "{\"cmd\":\"state\"}\n"));

    // The server logs its failure to accept before the measurement starts.
    ASSERT_TRUE(eventually([&] { return !logged().empty(); }));
    const auto before = io_thread.ticks();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const auto after = io_thread.ticks();
    // Descriptors and the limit come back before any assert below can end the test with the
    // process starved.
    fillers.clear();
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &original), 0);

    ASSERT_TRUE(before && after);
    // A thread retrying accept without pause burns the whole wait; resting, it uses next to nothing.
    EXPECT_LT(*after - *before, ::sysconf(_SC_CLK_TCK) / 5) << "ticks used while out of descriptors";
    const auto lines = logged();
    ASSERT_EQ(lines.size(), 1u);
    // Only one line for the whole outage, not one per failed accept.
    EXPECT_NE(lines[0].find("cannot accept"), std::string::npos) << lines[0];

    // With descriptors back, the waiting client is accepted and its request arrives.
    std::vector<AutomationRequest> got;
    // Without a new connection, the waiting client is accepted once descriptors are free.
    ASSERT_TRUE(eventually([&] {
        for (auto& request : server->take_requests()) {
            got.push_back(request);
        }
        return !got.empty();
    }));
    EXPECT_EQ(got[0].line, "{\"cmd\":\"state\"}");
}

} // namespace
} // namespace vorn_ui
