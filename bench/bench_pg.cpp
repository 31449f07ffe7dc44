// The PostgreSQL engine against the test server: fetching 1000 rows x 10 mixed columns next to `psql`
// doing the same fetch (client_comparison.h says how the two are compared), and loading the catalog of
// a schema with 200 tables. Needs the test servers' settings in the environment
// (eval "$(scripts/test-servers env)"); without them every benchmark reports an error and skips.
//
// The catalog benchmark loads the whole database, so schemas that other work leaves on the shared
// server count too; its "tables" counter says how many tables the load covered.

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "client_comparison.h"
#include "engines/engine.h"
#include "base/uuid.h"

namespace db_client {
namespace {

constexpr int CATALOG_TABLES = 200;

std::string quoted(std::string_view identifier)
{
    return quote_identifier(EngineKind::PostgreSQL, identifier);
}

// The server and two scratch schemas: one with the rows to fetch, one with the catalog's tables.
// Both are dropped when the program ends.
class BenchServer final : public bench::ComparedServer {
public:
    static bench::ComparedServer& instance()
    {
        static BenchServer server;
        return server;
    }

    const std::string& error() const override { return m_error; }
    Result<std::unique_ptr<LiveConnection>> open() const override { return open_postgres(m_record); }
    const std::string& fetch_sql() const override { return m_fetch_sql; }

    // Runs psql with the fetch repeated; the password reaches psql through its environment, never its
    // command line.
    bool run_client(int queries) const override
    {
        std::vector<std::string> arguments = {"psql", "--no-psqlrc", "--quiet", "--no-align", "--tuples-only",
            "--host=" + m_record.host, "--port=" + std::to_string(m_record.port),
            "--username=" + m_record.user, "--dbname=" + m_record.database};
        for (int i = 0; i < queries; ++i) {
            arguments.push_back("--command=" + m_fetch_sql);
        }
        return bench::run_quietly(
            std::move(arguments), {"PGPASSWORD=" + m_record.password, "PGSSLMODE=disable"});
    }

    ~BenchServer() override
    {
        if (!m_admin) {
            return;
        }
        for (const std::string& schema : m_schemas) {
            static_cast<void>(
                m_admin->run_statement(fmt::format("DROP SCHEMA IF EXISTS {} CASCADE", quoted(schema))));
        }
    }

    BenchServer(const BenchServer&) = delete;
    BenchServer& operator=(const BenchServer&) = delete;

private:
    BenchServer()
    {
        auto record = bench::test_server_record(EngineKind::PostgreSQL, "PG");
        if (!record) {
            m_error = record.error();
            return;
        }
        m_record = std::move(*record);

        auto admin = open_postgres(m_record);
        if (!admin) {
            m_error = admin.error();
            return;
        }
        m_admin = std::move(*admin);
        const std::string id = Uuid::generate_v4().to_string().substr(0, 8);
        const std::string rows_schema = quoted(m_schemas.emplace_back("bench_pg_rows_" + id));
        const std::string catalog_schema = quoted(m_schemas.emplace_back("bench_pg_catalog_" + id));
        m_fetch_sql = fmt::format("SELECT * FROM {}.wide_rows", rows_schema);

        std::vector<std::string> setup = {
            fmt::format("CREATE SCHEMA {}", rows_schema),
            fmt::format("CREATE TABLE {}.wide_rows (id integer PRIMARY KEY, name text, price numeric(10,2), "
                        "ratio double precision, created timestamp with time zone, day date, flag boolean, "
                        "code uuid, tags integer[], amount bigint)",
                rows_schema),
            fmt::format("INSERT INTO {}.wide_rows SELECT n, 'customer ' || n, n * 1.25, n / 7.0, "
                        "'2024-01-01 08:30:00+00'::timestamptz + n * interval '1 minute', "
                        "'2024-01-01'::date + n, n % 2 = 0, md5(n::text)::uuid, ARRAY[n, n + 1, n + 2], "
                        "n * 1000003::bigint FROM generate_series(1, 1000) n",
                rows_schema),
            fmt::format("CREATE SCHEMA {}", catalog_schema),
        };
        for (int table = 0; table < CATALOG_TABLES; ++table) {
            setup.push_back(
                fmt::format("CREATE TABLE {}.t{:03} (id integer PRIMARY KEY, name text NOT NULL, "
                            "parent integer REFERENCES {}.t{:03} (id), created date DEFAULT now())",
                    catalog_schema, table, catalog_schema, table));
        }
        for (const std::string& sql : setup) {
            if (auto done = m_admin->run_statement(sql); !done) {
                m_error = done.error();
                return;
            }
        }
    }

    ConnectionRecord m_record;
    std::unique_ptr<LiveConnection> m_admin;
    std::vector<std::string> m_schemas;
    std::string m_fetch_sql;
    std::string m_error;
};

} // namespace
} // namespace db_client

int main(int argc, char** argv)
{
    db_client::bench::register_comparison(db_client::BenchServer::instance, "psql");
    db_client::bench::register_catalog_load(db_client::BenchServer::instance);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
