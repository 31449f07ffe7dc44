// Cancelling a MySQL statement. The busy connection cannot be used: the cancel handle keeps the
// connection's options and its server thread id, and firing it opens a second connection on a
// short-lived detached thread (engines/detached_cancel.h) that sends KILL QUERY for that id. Every
// failure is ignored: the statement then simply runs to its end.

#include <fmt/format.h>

#include "engines/detached_cancel.h"
#include "engines/mysql/mysql_connection.h"

namespace db_client::mysql_detail {

namespace {

constexpr const char* CANCEL_THREAD_NAME = "db-mysql-cancel";

// Sends KILL QUERY for the server thread over a second connection with the same options.
void deliver_kill(const MysqlOptions& options, std::uint32_t server_id)
{
    if (auto connection = connect(options)) {
        const std::string kill = fmt::format("KILL QUERY {}", server_id);
        TextQuery query(connection->get());
        static_cast<void>(query.start(kill));
        static_cast<void>(query.finish());
    }
}

} // namespace

std::shared_ptr<CancelHandle> MysqlConnection::cancel_handle()
{
    return std::make_shared<DetachedCancel>(
        CANCEL_THREAD_NAME, [options = m_options, id = m_server_id] { deliver_kill(*options, id); });
}

} // namespace db_client::mysql_detail
