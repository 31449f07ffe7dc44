#include "automation_server.h"

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fmt/format.h>

#include <vorn_base/thread_name.h>
#include <vorn_base/unique_fd.h>
#include "vorn_ui/automation.h"

namespace vorn_ui::detail {

namespace {

using Fd = vorn::UniqueFd;

std::string errno_text()
{
    return std::strerror(errno);
}

} // namespace

struct AutomationServer::State {
    struct Client {
        Fd fd;
        std::string in;
        std::string out;
        bool closing = false; // write what is queued, then close
    };

    std::filesystem::path path;
    dev_t device = 0;
    ino_t inode = 0;
    Fd listener;
    Fd wake_fd; // eventfd: stop request or new output
    Waker waker;
    std::thread thread;

    mutable std::mutex mutex;
    bool stopping = false;
    std::uint64_t next_client = 1;
    std::map<std::uint64_t, Client> clients;
    std::vector<AutomationRequest> requests;

    void signal() const
    {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_fd.get(), &one, sizeof one);
    }

    void accept_clients()
    {
        for (;;) {
            Fd fd(::accept4(listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (fd.get() < 0) {
                return;
            }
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

    // Reads what a client sent; returns false when the client is gone.
    bool read_client(std::uint64_t id, Client& client)
    {
        char buffer[65536];
        bool got_lines = false;
        for (;;) {
            const ssize_t n = ::read(client.fd.get(), buffer, sizeof buffer);
            if (n > 0) {
                client.in.append(buffer, static_cast<std::size_t>(n));
                std::size_t start = 0;
                for (std::size_t nl = client.in.find('\n'); nl != std::string::npos;
                     nl = client.in.find('\n', start)) {
                    std::string line = client.in.substr(start, nl - start);
                    if (!line.empty() && line.back() == '\r') {
                        line.pop_back();
                    }
                    if (!line.empty()) {
                        requests.push_back(AutomationRequest {id, std::move(line)});
                        got_lines = true;
                    }
                    start = nl + 1;
                }
                client.in.erase(0, start);
                if (client.in.size() > max_line_bytes) {
                    client.in.clear();
                    client.out += automation::error_reply("request line too long").dump() + "\n";
                    client.closing = true;
                    break;
                }
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                break;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (got_lines) {
                waker.wake();
            }
            return false; // end of input or error
        }
        if (got_lines) {
            waker.wake();
        }
        return true;
    }

    // Writes queued output; returns false when the client is gone or finished closing.
    static bool write_client(Client& client)
    {
        while (!client.out.empty()) {
            const ssize_t n = ::send(client.fd.get(), client.out.data(), client.out.size(), MSG_NOSIGNAL);
            if (n > 0) {
                client.out.erase(0, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
        return !client.closing;
    }

    void run()
    {
        vorn::name_this_thread("vorn-automation");
        for (;;) {
            std::vector<pollfd> fds;
            std::vector<std::uint64_t> ids;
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
                fds.push_back(pollfd {listener.get(), POLLIN, 0});
                for (auto& [id, client] : clients) {
                    short events = client.closing ? 0 : POLLIN;
                    if (!client.out.empty()) {
                        events = static_cast<short>(events | POLLOUT);
                    }
                    fds.push_back(pollfd {client.fd.get(), events, 0});
                    ids.push_back(id);
                }
            }
            if (::poll(fds.data(), fds.size(), -1) < 0) {
                if (errno == EINTR) {
                    continue;
                }
                return;
            }
            if (fds[0].revents != 0) {
                std::uint64_t count = 0;
                [[maybe_unused]] auto got = ::read(wake_fd.get(), &count, sizeof count);
            }
            if (fds[1].revents != 0) {
                accept_clients();
            }
            std::lock_guard lock(mutex);
            for (std::size_t i = 0; i < ids.size(); ++i) {
                auto found = clients.find(ids[i]);
                if (found == clients.end()) {
                    continue;
                }
                bool alive = true;
                const short revents = fds[i + 2].revents;
                if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0 && !found->second.closing) {
                    alive = read_client(ids[i], found->second);
                }
                if (alive) {
                    alive = write_client(found->second);
                }
                if (!alive) {
                    clients.erase(found);
                }
            }
        }
    }
};

AutomationServer::AutomationServer(std::unique_ptr<State> state)
    : m_state(std::move(state))
{ }

vorn::Result<std::unique_ptr<AutomationServer>> AutomationServer::listen(
    const std::filesystem::path& path, Waker waker)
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
        // A socket file: replace it only when nobody listens on it any more.
        Fd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (probe.get() >= 0
            && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            return vorn::fail(fmt::format("automation socket is in use by another process: {}", text));
        }
        ::unlink(text.c_str());
    }

    auto state = std::make_unique<State>();
    state->path = path;
    state->waker = std::move(waker);
    state->listener = Fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (state->listener.get() < 0) {
        return vorn::fail(fmt::format("cannot create the automation socket: {}", errno_text()));
    }
    // Owner-only from the moment the file exists: no window in which another user could connect.
    const mode_t old_mask = ::umask(0177);
    const int bound
        = ::bind(state->listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int bind_errno = errno;
    ::umask(old_mask);
    if (bound != 0) {
        return vorn::fail(
            fmt::format("cannot bind the automation socket {}: {}", text, std::strerror(bind_errno)));
    }
    if (::chmod(text.c_str(), 0600) != 0 || ::listen(state->listener.get(), 8) != 0) {
        const std::string why = errno_text();
        ::unlink(text.c_str());
        return vorn::fail(fmt::format("cannot listen on the automation socket {}: {}", text, why));
    }
    struct stat created { };
    if (::lstat(text.c_str(), &created) == 0) {
        state->device = created.st_dev;
        state->inode = created.st_ino;
    }
    state->wake_fd = Fd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (state->wake_fd.get() < 0) {
        ::unlink(text.c_str());
        return vorn::fail(fmt::format("cannot create the automation wake-up descriptor: {}", errno_text()));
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
    std::lock_guard lock(m_state->mutex);
    return std::exchange(m_state->requests, {});
}

void AutomationServer::send(std::uint64_t client, std::string line)
{
    {
        std::lock_guard lock(m_state->mutex);
        auto found = m_state->clients.find(client);
        if (found == m_state->clients.end()) {
            return;
        }
        found->second.out += line;
        found->second.out += '\n';
    }
    m_state->signal();
}

std::size_t AutomationServer::client_count() const
{
    std::lock_guard lock(m_state->mutex);
    return m_state->clients.size();
}

} // namespace vorn_ui::detail
