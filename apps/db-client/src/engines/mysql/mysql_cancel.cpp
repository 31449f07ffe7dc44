// Cancelling a MySQL statement. The busy connection cannot be used: the cancel handle keeps the
// connection's cancel target (its options aimed at the address its socket is connected to, its
// 64-bit server id and its local port), and firing it opens a second connection on a short-lived
// detached thread (engines/detached_cancel.h). That connection first makes sure, from the server's
// process list, that the id still names our connection and that it runs a statement, and only then
// stops the statement. Every failure is ignored: the statement then simply runs to its end.

#include <charconv>
#include <optional>

#include <fmt/format.h>

#include "engines/detached_cancel.h"
#include "engines/mysql/mysql_connection.h"

namespace db_client {

namespace {

constexpr const char* CANCEL_THREAD_NAME = "db-mysql-cancel";

// The port at the end of a process list HOST ("127.0.0.1:51234", "[::1]:51234", "host.lan:51234").
std::optional<std::uint16_t> host_port(std::string_view host)
{
    const std::size_t colon = host.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view digits = host.substr(colon + 1);
    std::uint16_t port = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size()) {
        return std::nullopt;
    }
    return port;
}

// What the server's process list says about one connection.
struct ProcessEntry {
    std::optional<std::string> host;
    std::optional<std::string> command;
    std::optional<std::int64_t> query_id;
};

} // namespace

MysqlCancelDelivery deliver_mysql_cancel(const MysqlCancelTarget& target)
{
    using mysql_detail::TextQuery;
    auto connection = mysql_detail::connect(target.options);
    if (!connection) {
        return MysqlCancelDelivery::Failed;
    }
    MYSQL* link = connection->get();
    const char* server = mysql_get_server_info(link);
    const bool mariadb
        = server != nullptr && std::string_view(server).find("MariaDB") != std::string_view::npos;

    // MariaDB names the statement each connection runs by a query id of its own; MySQL does not.
    const std::string look_up
        = fmt::format("SELECT HOST, COMMAND, {} FROM information_schema.PROCESSLIST WHERE ID = {}",
            mariadb ? "QUERY_ID" : "NULL", target.connection_id);
    std::optional<ProcessEntry> entry;
    {
        TextQuery query(link);
        if (!query.start(look_up)) {
            return MysqlCancelDelivery::Failed;
        }
        auto fetched = query.next_row();
        if (!fetched) {
            return MysqlCancelDelivery::Failed;
        }
        if (*fetched && query.row().size() == 3) {
            entry = ProcessEntry {mysql_value_text(query.row()[0]), mysql_value_text(query.row()[1]),
                mysql_value_integer(query.row()[2])};
        }
        if (!query.finish()) {
            return MysqlCancelDelivery::Failed;
        }
    }
    if (!entry || !entry->host || host_port(*entry->host) != target.local_port) {
        return MysqlCancelDelivery::NotThisConnection;
    }
    if (entry->command != "Query") {
        return MysqlCancelDelivery::NothingRunning;
    }
    // On MariaDB the statement is stopped by its own query id: had it ended since the look-up, the
    // request finds nothing to stop instead of hitting whatever the connection runs next.
    const std::string kill = mariadb && entry->query_id ? fmt::format("KILL QUERY ID {}", *entry->query_id)
                                                        : fmt::format("KILL QUERY {}", target.connection_id);
    TextQuery query(link);
    if (!query.start(kill) || !query.finish()) {
        return MysqlCancelDelivery::Failed;
    }
    return MysqlCancelDelivery::Sent;
}

} // namespace db_client

namespace db_client::mysql_detail {

std::shared_ptr<CancelHandle> MysqlConnection::cancel_handle()
{
    return std::make_shared<DetachedCancel>(
        CANCEL_THREAD_NAME, [target = m_cancel_target] { static_cast<void>(deliver_mysql_cancel(*target)); });
}

PastLimitStop MysqlConnection::past_limit_stop(bool stoppable) const
{
    if (!stoppable) {
        return PastLimitStop(CANCEL_THREAD_NAME, nullptr);
    }
    return PastLimitStop(
        CANCEL_THREAD_NAME, [target = m_cancel_target] { static_cast<void>(deliver_mysql_cancel(*target)); });
}

} // namespace db_client::mysql_detail
