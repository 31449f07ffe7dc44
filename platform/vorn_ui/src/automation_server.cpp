#include "automation_server.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include "vorn_ui/automation.h"
#include <vorn_base/thread_name.h>
#include <vorn_base/unique_fd.h>

namespace vorn_ui::detail {

namespace {

using Fd = vorn::UniqueFd;
using Clock = std::chrono::steady_clock;

// How long the listening socket rests after accept ran out of descriptors or memory.
constexpr auto accept_pause = std::chrono::milliseconds(250);
// Connections taken from the backlog per wake-up; the rest wait for the next round.
constexpr int accepts_per_wake = 64;

std::string errno_text(int error = errno)
{
    return std::strerror(error);
}

void log_to_stderr(std::string_view line)
{
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
}

// Removes the temporary socket and its private folder on every path out of `listen` that does not
// move the socket into place.
class BindFolder {
public:
    explicit BindFolder(std::string folder)
        : m_folder(std::move(folder))
        , m_socket(m_folder + "/s")
    { }
    ~BindFolder()
    {
        if (!m_socket.empty()) {
            ::unlink(m_socket.c_str());
        }
        ::rmdir(m_folder.c_str());
    }
    BindFolder(const BindFolder&) = delete;
    BindFolder& operator=(const BindFolder&) = delete;

    const std::string& socket() const { return m_socket; }
    /// The socket has been renamed away: only the folder is left to remove.
    void socket_moved() { m_socket.clear(); }

private:
    std::string m_folder;
    std::string m_socket;
};

} // namespace

struct AutomationServer::State {
    struct Client {
        Fd fd;
        std::string in; // received, not yet split into lines
        std::size_t scanned = 0; // the first `scanned` bytes of `in` hold no newline
        std::string out; // replies; the first `out_sent` bytes are already written
        std::size_t out_sent = 0;
        std::size_t waiting = 0; // its lines in `requests`, not yet taken
        bool input_ended = false; // end of input or a read error: nothing more to read
        bool output_failed = false; // the peer cannot receive any more: replies are discarded
        bool closing = false; // protocol error: write what is queued, then close
        bool dropped = false; // too many unread replies: close at once

        std::size_t unsent() const { return out.size() - out_sent; }
        bool has_room() const { return waiting < max_waiting_lines; }
    };

    std::filesystem::path path;
    dev_t device = 0;
    ino_t inode = 0;
    Fd listener;
    Fd wake_fd; // eventfd: stop request, new output, or room for more input
    Waker waker;
    Logger log;
    std::thread thread;

    // I/O thread only.
    std::optional<Clock::time_point> accept_paused_until;
    bool accept_warned = false;

    mutable std::mutex mutex;
    bool stopping = false;
    std::uint64_t next_client = 1;
    std::map<std::uint64_t, Client> clients;
    std::deque<AutomationRequest> requests;

    void signal() const
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_fd.get(), &one, sizeof one);
    }

    void accept_clients()
    {
        for (int i = 0; i < accepts_per_wake; ++i) {
            Fd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (fd.get() < 0) {
                const int error = errno;
                if (error == EINTR || error == ECONNABORTED) {
                    continue;
                }
                if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                    // The pending connection stays in the backlog and keeps the socket readable:
                    // polling it again at once would spin. Rest, then try again.
                    accept_paused_until = Clock::now() + accept_pause;
                    if (!accept_warned) {
                        accept_warned = true;
                        log(fmt::format("automation: cannot accept a client now ({}); retrying while "
                                        "descriptors are short",
                            errno_text(error)));
                    }
                }
                return;
            }
            accept_warned = false;
            ucred peer {};
            socklen_t length = sizeof peer;
            if (::getsockopt(fd.get(), SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0 || length != sizeof peer
                || peer.uid != ::getuid()) {
                // Another user's process: refuse without reading anything it sent.
                continue;
            }
            std::lock_guard lock(mutex);
            clients[next_client++].fd = std::move(fd);
        }
    }

    // Moves complete lines from the client's input to the request queue while it has room.
    bool split_lines(std::uint64_t id, Client& client)
    {
        bool got_lines = false;
        std::size_t start = 0;
        for (;;) {
            if (!client.has_room()) {
                client.scanned = 0;
                break;
            }
            const std::size_t nl = client.in.find('\n', std::max(start, client.scanned));
            if (nl == std::string::npos) {
                client.scanned = client.in.size() - start;
                break;
            }
            std::string line = client.in.substr(start, nl - start);
            if (!line.empty() && line.back() == '\r') {
                line.pop_back();
            }
            if (!line.empty()) {
                requests.push_back(AutomationRequest {id, std::move(line)});
                ++client.waiting;
                got_lines = true;
            }
            start = nl + 1;
        }
        client.in.erase(0, start);
        if (client.has_room() && client.in.size() > max_line_bytes) {
            // Every complete line has been taken, so this is one unfinished line over the limit.
            client.in.clear();
            client.scanned = 0;
            client.out += automation::error_reply("request line too long").dump() + "\n";
            client.closing = true;
        }
        return got_lines;
    }

    // Takes lines held back while the client had no room, then reads at most `read_bytes_per_wake`.
    // Returns true when new lines were queued.
    bool read_client(std::uint64_t id, Client& client)
    {
        bool got_lines = split_lines(id, client);
        std::size_t budget = read_bytes_per_wake;
        char buffer[65536];
        while (!client.input_ended && !client.closing && client.has_room() && budget > 0) {
            const ssize_t n = ::read(client.fd.get(), buffer, std::min(sizeof buffer, budget));
            if (n > 0) {
                client.in.append(buffer, static_cast<std::size_t>(n));
                budget -= static_cast<std::size_t>(n);
                got_lines = split_lines(id, client) || got_lines;
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            }
            client.input_ended = true; // end of input or error
        }
        return got_lines;
    }

    // Writes queued output as far as the socket takes it.
    static void write_client(Client& client)
    {
        while (client.unsent() > 0 && !client.output_failed) {
            const ssize_t n
                = ::send(client.fd.get(), client.out.data() + client.out_sent, client.unsent(), MSG_NOSIGNAL);
            if (n > 0) {
                client.out_sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            }
            // The peer is gone for replies; anything it sent before still runs.
            client.output_failed = true;
        }
        if (client.out_sent == client.out.size() || client.output_failed) {
            client.out.clear();
            client.out_sent = 0;
        } else if (client.out_sent > client.out.size() / 2) {
            client.out.erase(0, client.out_sent);
            client.out_sent = 0;
        }
    }

    static bool finished(const Client& client)
    {
        if (client.dropped) {
            return true;
        }
        if (client.closing) {
            return client.unsent() == 0;
        }
        // At the end of input, the lines still held back are queued before the client goes.
        return client.input_ended && (client.in.empty() || client.has_room());
    }

    static short wanted_events(const Client& client)
    {
        short events = 0;
        if (!client.closing && !client.input_ended && client.has_room()) {
            events = POLLIN;
        }
        if (client.unsent() > 0 && !client.output_failed) {
            events = static_cast<short>(events | POLLOUT);
        }
        return events;
    }

    void run()
    {
        vorn::name_this_thread("vorn-automation");
        for (;;) {
            std::vector<pollfd> fds;
            std::vector<std::uint64_t> ids;
            int timeout_ms = -1;
            if (accept_paused_until && Clock::now() >= *accept_paused_until) {
                accept_paused_until.reset();
            }
            {
                std::lock_guard lock(mutex);
                if (stopping) {
                    // Last replies (the answer to "quit") still go out, as far as the sockets take them.
                    for (auto& entry : clients) {
                        write_client(entry.second);
                    }
                    return;
                }
                fds.push_back(pollfd {wake_fd.get(), POLLIN, 0});
                if (accept_paused_until) {
                    const auto left
                        = std::chrono::ceil<std::chrono::milliseconds>(*accept_paused_until - Clock::now());
                    timeout_ms = static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 1));
                    fds.push_back(pollfd {-1, 0, 0}); // ignored by poll
                } else {
                    fds.push_back(pollfd {listener.get(), POLLIN, 0});
                }
                for (auto& [id, client] : clients) {
                    // A client with nothing to read or write is left out: its hang-up would otherwise
                    // wake the poll over and over while its lines wait for room.
                    if (const short events = wanted_events(client); events != 0) {
                        fds.push_back(pollfd {client.fd.get(), events, 0});
                        ids.push_back(id);
                    }
                }
            }
            if (::poll(fds.data(), fds.size(), timeout_ms) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (fds[0].revents != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto got = ::read(wake_fd.get(), &count, sizeof count);
            }
            if (fds[1].fd >= 0 && fds[1].revents != 0) {
                accept_clients();
            }
            std::map<std::uint64_t, short> ready;
            for (std::size_t i = 0; i < ids.size(); ++i) {
                ready[ids[i]] = fds[i + 2].revents;
            }
            bool got_lines = false;
            {
                std::lock_guard lock(mutex);
                for (auto it = clients.begin(); it != clients.end();) {
                    Client& client = it->second;
                    const auto found = ready.find(it->first);
                    const short revents = found != ready.end() ? found->second : 0;
                    const bool readable = (revents & (POLLIN | POLLHUP | POLLERR)) != 0;
                    if (!client.dropped && !client.closing && client.has_room()
                        && (readable || !client.in.empty())) {
                        got_lines = read_client(it->first, client) || got_lines;
                    }
                    if (!client.dropped) {
                        write_client(client);
                    }
                    it = finished(client) ? clients.erase(it) : std::next(it);
                }
            }
            if (got_lines) {
                waker.wake();
            }
        }
    }
};

AutomationServer::AutomationServer(std::unique_ptr<State> state)
    : m_state(std::move(state))
{ }

vorn::Result<std::unique_ptr<AutomationServer>> AutomationServer::listen(
    const std::filesystem::path& path, Waker waker, Logger log)
{
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string text = path.string();
    if (text.empty() || text.size() >= sizeof address.sun_path) {
        return vorn::fail(fmt::format(
            "automation socket path must be 1 to {} bytes long: {}", sizeof address.sun_path - 1, text));
    }
    std::memcpy(address.sun_path, text.c_str(), text.size() + 1);

    struct stat existing { };
    if (::lstat(text.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            return vorn::fail(fmt::format("automation socket path exists and is not a socket: {}", text));
        }
        // A socket file: replace it only when nobody listens on it any more (the rename below does).
        Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (probe.get() >= 0
            && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return vorn::fail(fmt::format("automation socket is in use by another process: {}", text));
        }
    }

    // The socket is made in a folder only this user can enter, restricted there, and only then moved
    // to its path: nobody else can ever reach it, and the process umask (shared with every other
    // thread creating files) is left alone.
    std::filesystem::path parent = path.parent_path();
    if (parent.empty()) {
        parent = ".";
    }
    std::string folder_template = (parent / ".vorn-XXXXXX").string();
    if (::mkdtemp(folder_template.data()) == nullptr) {
        return vorn::fail(fmt::format("cannot create a private folder for the automation socket in {}: {}",
            parent.string(), errno_text()));
    }
    BindFolder folder(folder_template);
    sockaddr_un bind_address {};
    bind_address.sun_family = AF_UNIX;
    if (folder.socket().size() >= sizeof bind_address.sun_path) {
        return vorn::fail(
            fmt::format("automation socket folder path is too long: {} (at most {} bytes)", parent.string(),
                sizeof bind_address.sun_path - 1 - (folder.socket().size() - parent.string().size())));
    }
    std::memcpy(bind_address.sun_path, folder.socket().c_str(), folder.socket().size() + 1);

    auto state = std::make_unique<State>();
    state->path = path;
    state->waker = std::move(waker);
    state->log = log ? std::move(log) : Logger(log_to_stderr);
    state->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (state->listener.get() < 0) {
        return vorn::fail(fmt::format("cannot create the automation socket: {}", errno_text()));
    }
    if (::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&bind_address), sizeof bind_address)
        != 0) {
        return vorn::fail(fmt::format("cannot bind the automation socket {}: {}", text, errno_text()));
    }
    if (::chmod(folder.socket().c_str(), 0600) != 0 || ::listen(state->listener.get(), 8) != 0) {
        return vorn::fail(fmt::format("cannot listen on the automation socket {}: {}", text, errno_text()));
    }
    state->wake_fd = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (state->wake_fd.get() < 0) {
        return vorn::fail(fmt::format("cannot create the automation wake-up descriptor: {}", errno_text()));
    }
    if (::rename(folder.socket().c_str(), text.c_str()) != 0) {
        return vorn::fail(fmt::format("cannot place the automation socket at {}: {}", text, errno_text()));
    }
    folder.socket_moved();
    struct stat created { };
    if (::lstat(text.c_str(), &created) == 0) {
        state->device = created.st_dev;
        state->inode = created.st_ino;
    }
    State* raw = state.get();
    state->thread = std::thread([raw] { raw->run(); });
    return std::unique_ptr<AutomationServer>(new AutomationServer(std::move(state)));
}

AutomationServer::~AutomationServer()
{
    {
        std::lock_guard lock(m_state->mutex);
        m_state->stopping = true;
    }
    m_state->signal();
    if (m_state->thread.joinable()) {
        m_state->thread.join();
    }
    // Remove the socket file only if it is still ours (not replaced by another process meanwhile).
    struct stat current { };
    const std::string text = m_state->path.string();
    if (::lstat(text.c_str(), &current) == 0 && current.st_dev == m_state->device
        && current.st_ino == m_state->inode) {
        ::unlink(text.c_str());
    }
}

std::vector<AutomationRequest> AutomationServer::take_requests()
{
    std::vector<AutomationRequest> taken;
    bool room_made = false;
    bool more = false;
    {
        std::lock_guard lock(m_state->mutex);
        auto& queue = m_state->requests;
        const std::size_t count = std::min(queue.size(), max_lines_per_take);
        taken.reserve(count);
        for (std::size_t i = 0; i < count; ++i) {
            taken.push_back(std::move(queue.front()));
            queue.pop_front();
            if (auto found = m_state->clients.find(taken.back().client); found != m_state->clients.end()) {
                room_made = room_made || !found->second.has_room();
                --found->second.waiting;
            }
        }
        more = !queue.empty();
    }
    if (room_made) {
        m_state->signal(); // the I/O thread reads what that client held back
    }
    if (more) {
        m_state->waker.wake();
    }
    return taken;
}

void AutomationServer::send(std::uint64_t client, std::string line)
{
    std::string warning;
    {
        std::lock_guard lock(m_state->mutex);
        auto found = m_state->clients.find(client);
        if (found == m_state->clients.end() || found->second.dropped) {
            return;
        }
        State::Client& target = found->second;
        if (target.output_failed) {
            return;
        }
        const std::size_t unsent = target.unsent();
        if (unsent > 0 && unsent + line.size() + 1 > max_queued_output) {
            // The client does not read its replies: holding more would grow without end.
            target.dropped = true;
            target.out.clear();
            target.out_sent = 0;
            target.in.clear();
            std::erase_if(
                m_state->requests, [client](const AutomationRequest& r) { return r.client == client; });
            target.waiting = 0;
            warning = fmt::format(
                "automation: client {} disconnected: it left {} bytes of replies unread", client, unsent);
        } else {
            target.out += line;
            target.out += '\n';
        }
    }
    if (!warning.empty()) {
        m_state->log(warning);
    }
    m_state->signal();
}

std::size_t AutomationServer::client_count() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->clients.size();
}

} // namespace vorn_ui::detail
