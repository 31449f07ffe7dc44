// Proves the test-server plumbing: the PostgreSQL server accepts the exported settings.

#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "test_servers.h"

namespace {

using db_client::testing::postgres_settings;

// Talks to the server through libpq alone, not through the client's engine code, so a failure here
// points at the exported host, port, user, password or database rather than at the client; sslmode
// is forced to disable.
TEST(PgSmoke, PostgresAnswersSelectOne)
{
    DBC_SERVER_OR_SKIP(pg, postgres_settings, "PostgreSQL");
    const std::string port = std::to_string(pg.port);
    // The key and value arrays are read in step by index and must both end in nullptr; the final 0
    // passed to PQconnectdbParams keeps dbname from being taken as a full connection string.
    const char* keys[] = {"host", "port", "user", "password", "dbname", "sslmode", nullptr};
    const char* values[] = {pg.host.c_str(), port.c_str(), pg.user.c_str(), pg.password.c_str(),
        pg.database.c_str(), "disable", nullptr};
    // PQfinish as the deleter closes the connection on every way out of the test, the early return
    // of a failed ASSERT included.
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdbParams(keys, values, 0), &PQfinish);
    ASSERT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
    std::unique_ptr<PGresult, decltype(&PQclear)> result(PQexec(conn.get(), "SELECT 1"), &PQclear);
    ASSERT_EQ(PQresultStatus(result.get()), PGRES_TUPLES_OK) << PQerrorMessage(conn.get());
    EXPECT_STREQ(PQgetvalue(result.get(), 0, 0), "1");
}

// Passes no password key at all, so the connection only succeeds if the server lets nopw_user in
// without one.
TEST(PgSmoke, PostgresPasswordlessUserLogsIn)
{
    DBC_SERVER_OR_SKIP(pg, postgres_settings, "PostgreSQL");
    const std::string port = std::to_string(pg.port);
    const char* keys[] = {"host", "port", "user", "dbname", "sslmode", nullptr};
    const char* values[]
        = {pg.host.c_str(), port.c_str(), pg.nopw_user.c_str(), pg.database.c_str(), "disable", nullptr};
    std::unique_ptr<PGconn, decltype(&PQfinish)> conn(PQconnectdbParams(keys, values, 0), &PQfinish);
    EXPECT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
}

} // namespace
