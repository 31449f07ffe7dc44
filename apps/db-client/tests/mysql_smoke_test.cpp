// Proves the test-server plumbing: the MariaDB server accepts the exported settings.

#include <memory>

#include <gtest/gtest.h>
#include <mysql.h>

#include "test_servers.h"

namespace {

using db_client::testing::mysql_settings;

TEST(MysqlSmoke, MysqlAnswersSelectOne)
{
    // Binds the exported MySQL settings to my, whose host, user, password, database and port feed
    // the connection below.
    DBC_SERVER_OR_SKIP(my, mysql_settings, "MySQL");
    // The deleter closes the handle on every exit, including an ASSERT that returns early.
    std::unique_ptr<MYSQL, decltype(&mysql_close)> conn(mysql_init(nullptr), &mysql_close);
    ASSERT_NE(conn, nullptr);
    // Forces TCP, since the client library otherwise takes the host localhost to mean a local
    // socket.
    const unsigned int tcp = MYSQL_PROTOCOL_TCP;
    mysql_optionsv(conn.get(), MYSQL_OPT_PROTOCOL, &tcp);
    ASSERT_NE(mysql_real_connect(conn.get(), my.host.c_str(), my.user.c_str(), my.password.c_str(),
                  my.database.c_str(), my.port, nullptr, 0),
        nullptr)
        << mysql_error(conn.get());
    ASSERT_EQ(mysql_query(conn.get(), "SELECT 1"), 0) << mysql_error(conn.get());
    std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> result(
        mysql_store_result(conn.get()), &mysql_free_result);
    ASSERT_NE(result, nullptr);
    MYSQL_ROW row = mysql_fetch_row(result.get());
    ASSERT_NE(row, nullptr);
    // The text protocol hands every value over as a string, so the number 1 arrives as "1".
    EXPECT_STREQ(row[0], "1");
}

} // namespace
