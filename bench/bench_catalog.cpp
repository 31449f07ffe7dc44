// Loading the catalog of 200 and of 2,000 tables on PostgreSQL and on MariaDB: the engine's loader,
// which reads all tables with a few statements, next to the per-table statements it replaced (the
// reference the tests compare it with). Each table has five columns, a primary key, a foreign key and
// a second index. Needs the test servers' settings in the environment (eval "$(scripts/test-servers
// env)"); without them every benchmark reports an error and skips.
//
// Each benchmark loads the catalog once untimed on its connection before it measures the loads after
// it (see register_catalog).
//
// The MariaDB tables live in a scratch database of their own, so the catalog holds exactly them. The
// PostgreSQL catalog covers the whole test database, whose other schemas (left by other work on the
// shared server) count too: the "tables" counter says how many tables a load covered. Scratch
// schemas and databases are dropped when the program ends.

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/uuid.h"
#include "client_comparison.h"
#include "engines/engine.h"
#include "engines/mysql/mysql_engine.h"
#include "engines/postgres/pg_engine.h"

namespace db_client {
namespace {

constexpr int SMALL_CATALOG = 200;
constexpr int LARGE_CATALOG = 2000;

// A test server with scratch tables, grown on demand to the size a benchmark needs.
class CatalogServer {
public:
    virtual ~CatalogServer() = default;

    // Makes sure the scratch catalog holds `tables` tables; fails with the server's message.
    Result<void> grow_to(int tables)
    {
        if (!m_error.empty()) {
            return fail(m_error);
        }
        if (m_tables < tables) {
            if (auto grown = add_tables(m_tables, tables); !grown) {
                m_error = grown.error();
                return grown;
            }
            m_tables = tables;
        }
        return {};
    }

    Result<std::unique_ptr<LiveConnection>> open() const
    {
        if (!m_error.empty()) {
            return fail(m_error);
        }
        return open_connection(m_record);
    }

protected:
    // Creates the tables numbered from `first` up to `last` (exclusive).
    virtual Result<void> add_tables(int first, int last) = 0;

    Result<void> run(const std::string& sql)
    {
        auto done = m_admin->run_statement(sql);
        if (!done) {
            return pass_error(done);
        }
        return {};
    }

    ConnectionRecord m_record;
    std::unique_ptr<LiveConnection> m_admin;
    std::string m_error;
    int m_tables = 0;
};

// PostgreSQL: scratch schemas of 200 tables each.
class PgCatalogServer final : public CatalogServer {
public:
    static CatalogServer& instance()
    {
        static PgCatalogServer server;
        return server;
    }

    ~PgCatalogServer() override
    {
        if (!m_admin) {
            return;
        }
        for (const std::string& schema : m_schemas) {
            static_cast<void>(m_admin->run_statement(fmt::format(
                "DROP SCHEMA IF EXISTS {} CASCADE", quote_identifier(EngineKind::PostgreSQL, schema))));
        }
    }

    PgCatalogServer(const PgCatalogServer&) = delete;
    PgCatalogServer& operator=(const PgCatalogServer&) = delete;

private:
    PgCatalogServer()
    {
        auto record = bench::test_server_record(EngineKind::PostgreSQL, "PG");
        if (!record) {
            m_error = record.error();
            return;
        }
        m_record = std::move(*record);
        auto admin = open_connection(m_record);
        if (!admin) {
            m_error = admin.error();
            return;
        }
        m_admin = std::move(*admin);
    }

    Result<void> add_tables(int first, int last) override
    {
        // A schema per 200 tables: dropping one takes a lock per table, index and sequence, and the
        // server's lock table has room for a few thousand.
        for (int from = first; from < last; from += SMALL_CATALOG) {
            if (auto added = add_schema(from, std::min(last, from + SMALL_CATALOG)); !added) {
                return added;
            }
        }
        return {};
    }

    Result<void> add_schema(int first, int last)
    {
        const std::string schema = m_schemas.emplace_back(
            fmt::format("bench_catalog_{}_{}", Uuid::generate_v4().to_string().substr(0, 8), first));
        if (auto created
            = run(fmt::format("CREATE SCHEMA {}", quote_identifier(EngineKind::PostgreSQL, schema)));
            !created) {
            return created;
        }
        // One statement creates them all; the names are built by the server's own quoting.
        return run(fmt::format(
            "DO $$ DECLARE s text := '{}'; t text; BEGIN FOR i IN {}..{} LOOP t := 't' || lpad(i::text, 4, "
            "'0'); EXECUTE format('CREATE TABLE %I.%I (id integer PRIMARY KEY, name text NOT NULL, parent "
            "integer REFERENCES %I.%I (id), created date DEFAULT current_date, amount numeric(10,2))', s, t, "
            "s, t); EXECUTE format('CREATE INDEX ON %I.%I (name, created)', s, t); END LOOP; END $$",
            schema, first, last - 1));
    }

    std::vector<std::string> m_schemas;
};

// MariaDB: one scratch database that holds exactly the benchmark's tables.
class MysqlCatalogServer final : public CatalogServer {
public:
    static CatalogServer& instance()
    {
        static MysqlCatalogServer server;
        return server;
    }

    ~MysqlCatalogServer() override
    {
        if (m_admin && !m_database.empty()) {
            static_cast<void>(m_admin->run_statement(
                fmt::format("DROP DATABASE IF EXISTS {}", quote_identifier(EngineKind::MySQL, m_database))));
        }
    }

    MysqlCatalogServer(const MysqlCatalogServer&) = delete;
    MysqlCatalogServer& operator=(const MysqlCatalogServer&) = delete;

private:
    MysqlCatalogServer()
    {
        auto record = bench::test_server_record(EngineKind::MySQL, "MYSQL");
        if (!record) {
            m_error = record.error();
            return;
        }
        m_record = std::move(*record);
        m_database = fmt::format("bench_catalog_{}", Uuid::generate_v4().to_string().substr(0, 8));
        auto admin = open_connection(m_record);
        if (!admin) {
            m_error = admin.error();
            return;
        }
        m_admin = std::move(*admin);
        if (auto created
            = run(fmt::format("CREATE DATABASE {}", quote_identifier(EngineKind::MySQL, m_database)));
            !created) {
            m_error = created.error();
            m_database.clear();
            return;
        }
        m_record.database = m_database;
        if (auto used = run(fmt::format("USE {}", quote_identifier(EngineKind::MySQL, m_database))); !used) {
            m_error = used.error();
        }
    }

    Result<void> add_tables(int first, int last) override
    {
        for (int table = first; table < last; ++table) {
            const std::string name = quote_identifier(EngineKind::MySQL, fmt::format("t{:04}", table));
            if (auto created = run(fmt::format("CREATE TABLE {0} (id int PRIMARY KEY, name varchar(100) NOT "
                                               "NULL, parent int, created date DEFAULT '2024-01-01', amount "
                                               "decimal(10,2), KEY name_created (name, created), FOREIGN KEY "
                                               "(parent) REFERENCES {0} (id))",
                    name));
                !created) {
                return created;
            }
        }
        return {};
    }

    std::string m_database;
};

using Loader = std::function<Result<SchemaCatalog>(LiveConnection&)>;

void register_catalog(const std::string& engine, CatalogServer& (*server)(), int tables,
    const std::string& loader_name, Loader loader)
{
    benchmark::RegisterBenchmark(fmt::format("catalog_{}_{}_tables_{}", engine, tables, loader_name).c_str(),
        [server, tables, loader](benchmark::State& state) {
            CatalogServer& scratch = server();
            if (auto grown = scratch.grow_to(tables); !grown) {
                state.SkipWithError(grown.error().c_str());
                return;
            }
            auto connection = scratch.open();
            if (!connection) {
                state.SkipWithError(connection.error().c_str());
                return;
            }
            // The first load on a connection also fills the server's caches for this session (the
            // tables' descriptions, the plans of prepared statements); the program reloads the catalog
            // on the same connection after every statement without rows, so the loads after it count.
            if (auto first = loader(**connection); !first) {
                state.SkipWithError(first.error().c_str());
                return;
            }
            std::size_t loaded = 0;
            for (auto _ : state) {
                auto catalog = loader(**connection);
                if (!catalog) {
                    state.SkipWithError(catalog.error().c_str());
                    return;
                }
                loaded = 0;
                for (const SchemaInfo& schema : *catalog) {
                    loaded += schema.tables.size();
                }
                benchmark::DoNotOptimize(catalog);
            }
            state.counters["tables"] = static_cast<double>(loaded);
        })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
}

} // namespace
} // namespace db_client

int main(int argc, char** argv)
{
    using namespace db_client;
    const Loader batched = [](LiveConnection& connection) { return connection.load_catalog(); };
    for (const int tables : {SMALL_CATALOG, LARGE_CATALOG}) {
        register_catalog("pg", PgCatalogServer::instance, tables, "batched", batched);
        register_catalog("pg", PgCatalogServer::instance, tables, "per_table", pg_load_catalog_per_table);
        register_catalog("mariadb", MysqlCatalogServer::instance, tables, "batched", batched);
        register_catalog(
            "mariadb", MysqlCatalogServer::instance, tables, "per_table", mysql_load_catalog_per_table);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
