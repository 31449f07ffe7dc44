// Fetching 1000 rows x 10 columns with the MySQL engine, next to the `mariadb` command-line client
// doing the same against the same server (client_comparison.h says how the two are compared). Needs the
// test servers' settings in the environment (eval "$(scripts/test-servers env)"); without them every
// benchmark reports an error and skips.

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "client_comparison.h"
#include "engines/engine.h"
#include "base/uuid.h"

namespace db_client {
namespace {

// The server, a scratch database filled with the rows to fetch, and a client option file holding
// the password (mode 0600, removed at exit) so the password never appears on a command line.
class BenchServer final : public bench::ComparedServer {
public:
    static bench::ComparedServer& instance()
    {
        static BenchServer server;
        return server;
    }

    const std::string& error() const override { return m_error; }
    Result<std::unique_ptr<LiveConnection>> open() const override { return open_mysql(m_record); }
    const std::string& fetch_sql() const override { return m_fetch_sql; }

    // Runs the `mariadb` client with the fetch repeated; the password reaches it through the option
    // file, never its command line.
    bool run_client(int queries) const override
    {
        std::string script;
        for (int i = 0; i < queries; ++i) {
            script += m_fetch_sql + ";";
        }
        return bench::run_quietly(
            {
                "mariadb",
                "--defaults-extra-file=" + m_option_file,
                "--protocol=TCP",
                "--host=" + m_record.host,
                "--port=" + std::to_string(m_record.port),
                "--user=" + m_record.user,
                "--database=" + m_record.database,
                "--batch",
                "--quick",
                "--skip-ssl",
                "--execute=" + script,
            },
            {});
    }

    ~BenchServer() override
    {
        if (m_admin) {
            static_cast<void>(m_admin->run_statement(
                "DROP DATABASE IF EXISTS " + quote_identifier(EngineKind::MySQL, m_record.database)));
        }
        if (!m_option_file.empty()) {
            std::remove(m_option_file.c_str());
        }
    }

    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

private:
    BenchServer()
    {
        auto record = bench::test_server_record(EngineKind::MySQL, "MYSQL");
        if (!record) {
            m_error = record.error();
            return;
        }
        m_record = std::move(*record);

        auto admin = open_mysql(m_record);
        if (!admin) {
            m_error = admin.error();
            return;
        }
        m_admin = std::move(*admin);
        const std::string id = Uuid::generate_v4().to_string();
        m_record.database = "dbc_bench_" + id.substr(0, 8);
        const std::string database = quote_identifier(EngineKind::MySQL, m_record.database);
        const std::vector<std::string> setup = {
            "CREATE DATABASE " + database,
            "CREATE TABLE " + database + ".digits (d INT)",
            "INSERT INTO " + database + ".digits VALUES (0), (1), (2), (3), (4), (5), (6), (7), (8), (9)",
            "CREATE TABLE " + database
                + ".wide_rows (id INT PRIMARY KEY, name VARCHAR(40), price DECIMAL(10,2), ratio DOUBLE, "
                  "created DATETIME, day DATE, flag TINYINT(1), note TEXT, code CHAR(8), amount BIGINT)",
            "INSERT INTO " + database
                + ".wide_rows SELECT n, CONCAT('customer ', n), n * 1.25, n / 7, "
                  "TIMESTAMP('2024-01-01 08:30:00') + INTERVAL n MINUTE, DATE('2024-01-01') + INTERVAL n "
                  "DAY, "
                  "n % 2, IF(n % 10 = 0, NULL, REPEAT('note ', 8)), LPAD(n, 8, '0'), n * 1000003 "
                  "FROM (SELECT a.d * 100 + b.d * 10 + c.d AS n FROM "
                + database + ".digits a, " + database + ".digits b, " + database + ".digits c) AS numbers",
        };
        for (const std::string& sql : setup) {
            if (auto done = m_admin->run_statement(sql); !done) {
                m_error = done.error();
                return;
            }
        }

        char path[] = "/tmp/dbc-bench-mysql-XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0) {
            m_error = "cannot create the client option file";
            return;
        }
        m_option_file = path;
        std::string escaped;
        for (const char c : m_record.password) {
            if (c == '"' || c == '\\') {
                escaped.push_back('\\');
            }
            escaped.push_back(c);
        }
        const std::string contents = fmt::format("[client]\npassword=\"{}\"\n", escaped);
        const bool written
            = ::write(fd, contents.data(), contents.size()) == static_cast<ssize_t>(contents.size());
        ::close(fd);
        if (!written) {
            m_error = "cannot write the client option file";
        }
    }

    ConnectionRecord m_record;
    std::unique_ptr<LiveConnection> m_admin;
    std::string m_option_file;
    std::string m_fetch_sql = "SELECT * FROM wide_rows";
    std::string m_error;
};

} // namespace
} // namespace db_client

int main(int argc, char** argv)
{
    db_client::bench::register_comparison(db_client::BenchServer::instance, "mariadb");
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
