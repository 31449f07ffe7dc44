// Opening a MySQL connection: the options a connection record turns into, the library's per-process
// and per-thread set-up, and the connection itself.

#include <memory>

#include <fmt/format.h>
#include <mysqld_error.h>

#include "base/secret.h"
#include "base/utf8_text.h"
#include "engines/mysql/mysql_connection.h"

namespace db_client {

MysqlOptions mysql_options_for(const ConnectionRecord& settings)
{
    MysqlOptions options;
    options.host = settings.host.empty() ? std::string("localhost") : settings.host;
    options.port = settings.port == 0 ? MYSQL_DEFAULT_PORT : settings.port;
    options.user = settings.user;
    options.password = settings.password;
    options.database = settings.database;
    return options;
}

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

const char* null_when_empty(const std::string& text)
{
    return text.empty() ? nullptr : text.c_str();
}

} // namespace

Result<void> prepare_library_for_this_thread()
{
    static const bool library_ready = mysql_library_init(0, nullptr, nullptr) == 0;
    if (!library_ready) {
        return fail("The MySQL client library could not be initialised");
    }
    thread_local const LibraryThreadScope thread_scope;
    static_cast<void>(thread_scope);
    return {};
}

std::string library_error(MYSQL* connection)
{
    const char* message = mysql_error(connection);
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
    MysqlHandle connection(mysql_init(nullptr));
    if (!connection) {
        return tl::unexpected(ConnectFailure("Out of memory while opening a MySQL connection"));
    }

    const unsigned int protocol = MYSQL_PROTOCOL_TCP;
    const unsigned int connect_timeout = MYSQL_CONNECT_TIMEOUT_SECONDS;
    const my_bool off = 0;
    const bool options_taken = mysql_options(connection.get(), MYSQL_OPT_PROTOCOL, &protocol) == 0
        && mysql_options(connection.get(), MYSQL_OPT_CONNECT_TIMEOUT, &connect_timeout) == 0
        && mysql_options(connection.get(), MYSQL_OPT_SSL_ENFORCE, &off) == 0
        && mysql_options(connection.get(), MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &off) == 0
        && mysql_options(connection.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4") == 0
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
        return tl::unexpected(ConnectFailure(library_error(connection.get()),
            mysql_connect_failure_reason(mysql_errno(connection.get()), !options.password.empty())));
    }
    return connection;
}

MysqlConnection::MysqlConnection(MysqlHandle connection, std::shared_ptr<const MysqlOptions> options)
    : m_connection(std::move(connection))
    , m_options(std::move(options))
    , m_server_id(static_cast<std::uint32_t>(mysql_thread_id(m_connection.get())))
{ }

} // namespace db_client::mysql_detail

namespace db_client {

namespace {

// The options a live connection and its cancel handles share. The last of them to go wipes the
// password's bytes; so does the record the options were moved out of.
std::shared_ptr<const MysqlOptions> shared_options(MysqlOptions options)
{
    auto* owned = new MysqlOptions(std::move(options));
    wipe_text(options.password);
    return std::shared_ptr<const MysqlOptions>(owned, [](MysqlOptions* dropped) {
        wipe_text(dropped->password);
        delete dropped;
    });
}

} // namespace

OpenOutcome connect_mysql(const ConnectionRecord& settings)
{
    std::shared_ptr<const MysqlOptions> options = shared_options(mysql_options_for(settings));
    auto connection = mysql_detail::connect(*options);
    if (!connection) {
        return tl::unexpected(std::move(connection.error()));
    }
    return std::make_unique<mysql_detail::MysqlConnection>(std::move(*connection), std::move(options));
}

Result<std::unique_ptr<LiveConnection>> open_mysql(const ConnectionRecord& settings)
{
    return message_only(connect_mysql(settings));
}

} // namespace db_client
