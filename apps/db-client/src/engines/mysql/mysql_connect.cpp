// Opening a MySQL connection: the options a connection record turns into, the library's per-process
// and per-thread set-up, and the connection itself.

#include <array>
#include <cerrno>
#include <charconv>
#include <memory>
#include <optional>
#include <system_error>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <fmt/format.h>
#include <mysqld_error.h>

#include "base/secret.h"
#include "base/utf8_text.h"
#include "engines/mysql/mysql_connection.h"

namespace db_client {

MysqlOptions mysql_options_for(const ConnectionRecord& settings)
{
    MysqlOptions options;
    // An empty host becomes "localhost"; since connect forces the TCP protocol, even that name is
    // reached over TCP.
    options.host = settings.host.empty() ? std::string("localhost") : settings.host;
    // A port of 0 means the record left it unset, so MYSQL_DEFAULT_PORT is used; any other value
    // passes through unchanged.
    options.port = settings.port == 0 ? MYSQL_DEFAULT_PORT : settings.port;
    options.user = settings.user;
    options.password = settings.password;
    options.database = settings.database;
    return options;
}

// Only an access denial is split further, by whether a password was sent: error
// ER_ACCESS_DENIED_ERROR with an empty password gives PasswordNeeded, with a non-empty one
// PasswordRefused. Every other error number gives Other.
ConnectFailureReason mysql_connect_failure_reason(unsigned int error_number, bool password_sent)
{
    if (error_number != ER_ACCESS_DENIED_ERROR) {
        return ConnectFailureReason::Other;
    }
    return password_sent ? ConnectFailureReason::PasswordRefused : ConnectFailureReason::PasswordNeeded;
}

} // namespace db_client

namespace db_client::mysql_detail {

namespace {

// Gives every thread that uses the library its per-thread state, released when the thread ends.
class LibraryThreadScope {
public:
    LibraryThreadScope() { static_cast<void>(mysql_thread_init()); }
    ~LibraryThreadScope() { mysql_thread_end(); }
    LibraryThreadScope(const LibraryThreadScope&) = delete;
    LibraryThreadScope& operator=(const LibraryThreadScope&) = delete;
};

// An empty user, password or database is passed to the library as null, so the library applies its
// own default instead of an empty string.
const char* null_when_empty(const std::string& text)
{
    return text.empty() ? nullptr : text.c_str();
}

} // namespace

Result<void> prepare_library_for_this_thread()
{
    // load_mariadb must succeed before any library call. A failure is returned as it stands, and
    // every later call repeats that first outcome.
    if (auto loaded = load_mariadb(); !loaded) {
        return loaded;
    }
    // The static's initialiser runs once per process, under the language's guard for concurrent
    // first calls. A failed initialisation is cached, so every later call fails without retrying.
    static const bool library_ready = mysql_library_init(0, nullptr, nullptr) == 0;
    if (!library_ready) {
        return fail("The MySQL client library could not be initialised");
    }
    // Constructed on each thread's first call and destroyed at that thread's exit, so
    // mysql_thread_end runs once per thread that got here.
    thread_local const LibraryThreadScope thread_scope;
    static_cast<void>(thread_scope);
    return {};
}

std::string library_error(MYSQL* connection)
{
    const char* message = mysql_error(connection);
    // A null or empty message falls back to the error number, for example "MySQL error 2013".
    if (message == nullptr || *message == '\0') {
        return fmt::format("MySQL error {}", mysql_errno(connection));
    }
    return lossy_utf8(message);
}

std::string statement_error(MYSQL_STMT* statement)
{
    const char* message = mysql_stmt_error(statement);
    if (message == nullptr || *message == '\0') {
        return fmt::format("MySQL error {}", mysql_stmt_errno(statement));
    }
    return lossy_utf8(message);
}

tl::expected<MysqlHandle, ConnectFailure> connect(const MysqlOptions& options)
{
    if (auto ready = prepare_library_for_this_thread(); !ready) {
        return tl::unexpected(ConnectFailure(std::move(ready.error())));
    }
    // The handle owns the connection, so every early return below closes it through mysql_close.
    MysqlHandle connection(mysql_init(nullptr));
    if (!connection) {
        return tl::unexpected(ConnectFailure("Out of memory while opening a MySQL connection"));
    }

    const unsigned int protocol = MYSQL_PROTOCOL_TCP;
    const unsigned int connect_timeout = MYSQL_CONNECT_TIMEOUT_SECONDS;
    // One zero value serves both TLS options: enforcement off and certificate verification off.
    const my_bool off = 0;
    const unsigned long max_packet = MYSQL_MAX_ALLOWED_PACKET;
    // The chain stops at the first refused option. The failure message does not say which option
    // was refused.
    const bool options_taken = mysql_options(connection.get(), MYSQL_OPT_PROTOCOL, &protocol) == 0
        && mysql_options(connection.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout) == 0
        && mysql_options(connection.get(), MYSQL_OPT_SSL_ENFORCE, &off) == 0
        && mysql_options(connection.get(), MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off) == 0
        && mysql_options(connection.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4") == 0
        && mysql_options(connection.get(), MYSQL_OPT_MAX_ALLOWED_PACKET, &max_packet) == 0
        && mysql_options(connection.get(), MARIADB_OPT_RESTRICTED_AUTH, MYSQL_ALLOWED_AUTH_PLUGINS) == 0;
    if (!options_taken) {
        return tl::unexpected(ConnectFailure("The MySQL client library refused a connection option"));
    }

    // The library keeps its own copy of the password while the connection is open (it needs it to
    // reconnect or change user); mysql_close frees it.
    if (mysql_real_connect(connection.get(), options.host.c_str(), null_when_empty(options.user),
            null_when_empty(options.password), null_when_empty(options.database), options.port, nullptr,
            CLIENT_MULTI_RESULTS)
        == nullptr) {
        // The error number is read while the handle is still open; returning then closes it.
        // Whether a password was sent decides the failure reason.
        return tl::unexpected(ConnectFailure(library_error(connection.get()),
            mysql_connect_failure_reason(mysql_errno(connection.get()), !options.password.empty())));
    }
    // A keepalive failure fails the whole connect even after a successful login, and the handle is
    // closed on return.
    if (auto keepalives = enable_keepalives(mysql_get_socket(connection.get())); !keepalives) {
        return tl::unexpected(ConnectFailure(std::move(keepalives.error())));
    }
    return connection;
}

// The first setsockopt that fails stops the chain, and errno is read straight away so the message
// names that call's error.
Result<void> enable_keepalives(int socket)
{
    const int on = 1;
    const int idle = KEEPALIVE_IDLE_SECONDS;
    const int interval = KEEPALIVE_INTERVAL_SECONDS;
    const int probes = KEEPALIVE_PROBES;
    if (setsockopt(socket, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0
        || setsockopt(socket, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle) != 0
        || setsockopt(socket, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval) != 0
        || setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes) != 0) {
        return fail(fmt::format("TCP keepalives could not be turned on for the MySQL connection: {}",
            std::system_category().message(errno)));
    }
    return {};
}

namespace {

// The server's id of a connection, 64 bits wide: the handshake carries only its low 32 bits.
Result<std::uint64_t> connection_id(MYSQL* connection)
{
    TextQuery query(connection);
    // Every early return leaves through TextQuery's destructor, which finishes the query so the
    // connection stays usable.
    if (auto started = query.start("SELECT CONNECTION_ID()"); !started) {
        return pass_error(started);
    }
    auto fetched = query.next_row();
    if (!fetched) {
        return pass_error(fetched);
    }
    std::optional<std::int64_t> id;
    // The id is taken only from a row with exactly one value. No row, or a row of another width,
    // leaves it empty and fails below.
    if (*fetched && query.row().size() == 1) {
        id = mysql_value_integer(query.row().front());
    }
    if (auto finished = query.finish(); !finished) {
        return pass_error(finished);
    }
    // A negative or unreadable id is rejected, which also makes the unsigned cast below exact.
    if (!id || *id < 0) {
        return fail("The MySQL server did not report the connection's id");
    }
    return static_cast<std::uint64_t>(*id);
}

} // namespace

MysqlConnection::MysqlConnection(
    MysqlHandle connection, std::shared_ptr<const MysqlCancelTarget> cancel_target)
    : m_connection(std::move(connection))
    , m_cancel_target(std::move(cancel_target))
{ }

} // namespace db_client::mysql_detail

namespace db_client {

namespace {

// Options whose password is wiped when they go, however the connect ends.
struct WipedOptions {
    // The options are taken by value, so the password copy wiped in the destructor is this
    // object's own.
    explicit WipedOptions(MysqlOptions taken)
        : options(std::move(taken))
    { }
    MysqlOptions options;
    WipedOptions(const WipedOptions&) = delete;
    WipedOptions& operator=(const WipedOptions&) = delete;
    // Runs on every exit path of connect_mysql, failures included.
    ~WipedOptions() { wipe_text(options.password); }
};

// The cancel target a live connection and its cancel handles share. The last of them to go wipes the
// password's bytes.
std::shared_ptr<const MysqlCancelTarget> shared_target(MysqlCancelTarget target)
{
    // The target is moved onto the heap, and whatever the moved-from argument still holds is
    // wiped.
    auto* owned = new MysqlCancelTarget(std::move(target));
    wipe_text(target.options.password);
    // The deleter wipes the password before freeing, so whichever owner, connection or cancel
    // handle, goes last does the wiping.
    return std::shared_ptr<const MysqlCancelTarget>(owned, [](MysqlCancelTarget* dropped) {
        wipe_text(dropped->options.password);
        delete dropped;
    });
}

} // namespace

Result<MysqlCancelTarget> mysql_cancel_target(
    int socket, const MysqlOptions& options, std::uint64_t connection_id)
{
    sockaddr_storage peer {};
    socklen_t peer_length = sizeof peer;
    sockaddr_storage local {};
    socklen_t local_length = sizeof local;
    // Peer and local addresses come from the connected socket itself, so the cancel target points
    // at the address actually reached, not at the configured host name.
    if (getpeername(socket, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0
        || getsockname(socket, reinterpret_cast<sockaddr*>(&local), &local_length) != 0) {
        return fail(fmt::format(
            "The MySQL connection's address could not be read: {}", std::system_category().message(errno)));
    }
    // Only IPv4 and IPv6 peers are accepted; any other family fails the connect.
    if (peer.ss_family != AF_INET && peer.ss_family != AF_INET6) {
        return fail("The MySQL connection is not a TCP connection");
    }
    std::array<char, NI_MAXHOST> host {};
    std::array<char, NI_MAXSERV> port {};
    std::array<char, NI_MAXSERV> local_port {};
    if (getnameinfo(reinterpret_cast<const sockaddr*>(&peer), peer_length, host.data(), host.size(),
            port.data(), port.size(), NI_NUMERICHOST | NI_NUMERICSERV)
            != 0
        || getnameinfo(reinterpret_cast<const sockaddr*>(&local), local_length, nullptr, 0, local_port.data(),
               local_port.size(), NI_NUMERICSERV)
            != 0) {
        return fail("The MySQL connection's address could not be read");
    }
    // The whole string must parse as a 16-bit number: "3306" gives 3306, while "", "70000" or
    // "33a" give nothing.
    const auto parse_port = [](const char* text) -> std::optional<std::uint16_t> {
        std::uint16_t value = 0;
        const std::string_view digits(text);
        const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error != std::errc() || end != digits.data() + digits.size()) {
            return std::nullopt;
        }
        return value;
    };
    const auto peer_port = parse_port(port.data());
    const auto own_port = parse_port(local_port.data());
    if (!peer_port || !own_port) {
        return fail("The MySQL connection's address could not be read");
    }
    MysqlCancelTarget target;
    // The copy keeps user, password and database, with host and port replaced by the peer's
    // numeric address.
    target.options = options;
    target.options.host = host.data();
    target.options.port = *peer_port;
    target.connection_id = connection_id;
    target.local_port = *own_port;
    return target;
}

// Steps run in order: options, connection, server id, cancel target, shared target. Any failure
// becomes a ConnectFailure, and the open handle closes on return.
OpenOutcome connect_mysql(const ConnectionRecord& settings)
{
    const WipedOptions options(mysql_options_for(settings));
    auto connection = mysql_detail::connect(options.options);
    if (!connection) {
        return tl::unexpected(std::move(connection.error()));
    }
    auto id = mysql_detail::connection_id(connection->get());
    if (!id) {
        return tl::unexpected(ConnectFailure(std::move(id.error())));
    }
    auto target = mysql_cancel_target(mysql_get_socket(connection->get()), options.options, *id);
    if (!target) {
        return tl::unexpected(ConnectFailure(std::move(target.error())));
    }
    // After the move the local target's password is wiped too, so no plain copy outlives this
    // function except the one the shared target owns.
    auto shared = shared_target(std::move(*target));
    wipe_text(target->options.password);
    return std::make_unique<mysql_detail::MysqlConnection>(std::move(*connection), std::move(shared));
}

Result<std::unique_ptr<LiveConnection>> open_mysql(const ConnectionRecord& settings)
{
    // Same connection as connect_mysql; message_only converts its outcome into the plain Result
    // that open_mysql returns.
    return message_only(connect_mysql(settings));
}

} // namespace db_client
