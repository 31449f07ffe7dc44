// A `SELECT *` on a table of ten million rows on PostgreSQL and on MariaDB: the time until the first
// page of 1000 rows is back and the connection is ready for the next statement. A query whose result
// is full is stopped on the server shortly after (DRAIN_PAST_LIMIT_MS), so this should take well under
// a second; `drained` runs the same statement the way a statement that may change data runs, reading
// every row to the end, which is what the first page cost before.
//
// Needs the test servers' settings in the environment (eval "$(scripts/test-servers env)"); without
// them every benchmark reports an error and skips. The table is built once per run (generate_series
// on PostgreSQL; on MariaDB ten rows doubled twenty times by INSERT ... SELECT, 10,485,760 rows) in a
// scratch schema or database that is dropped when the program ends. Building it takes a while.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "base/uuid.h"
#include "client_comparison.h"
#include "engines/engine.h"

namespace db_client {
namespace {

constexpr std::uint64_t PG_ROWS = 10000000;
constexpr int MYSQL_SEED_ROWS = 10;
constexpr int MYSQL_DOUBLINGS = 20;

// One server with the huge table, built on first use.
class HugeTable {
public:
    HugeTable(EngineKind engine, const std::string& server)
        : m_engine(engine)
    {
        auto record = bench::test_server_record(engine, server);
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
        m_scratch = quote_identifier(engine, "bench_huge_" + Uuid::generate_v4().to_string().substr(0, 8));
        const std::string table = m_scratch + "." + quote_identifier(engine, "huge_rows");
        m_select = "SELECT * FROM " + table;
        std::vector<std::string> setup;
        if (engine == EngineKind::PostgreSQL) {
            setup = {
                fmt::format("CREATE SCHEMA {}", m_scratch),
                fmt::format("CREATE TABLE {} (id bigint, label text, amount double precision)", table),
                fmt::format("INSERT INTO {} SELECT n, 'row ' || n, n * 0.5 FROM generate_series(1, {}) n",
                    table, PG_ROWS),
            };
        } else {
            setup = {
                fmt::format("CREATE DATABASE {}", m_scratch),
                fmt::format(
                    "CREATE TABLE {} (id bigint, label varchar(40), amount double) ENGINE=InnoDB", table),
                fmt::format("INSERT INTO {} SELECT seq, CONCAT('row ', seq), seq * 0.5 FROM seq_1_to_{}",
                    table, MYSQL_SEED_ROWS),
            };
            for (int doubling = 0; doubling < MYSQL_DOUBLINGS; ++doubling) {
                const std::uint64_t rows = static_cast<std::uint64_t>(MYSQL_SEED_ROWS) << doubling;
                setup.push_back(fmt::format("INSERT INTO {0} SELECT id + {1}, CONCAT('row ', id + {1}), "
                                            "(id + {1}) * 0.5 FROM {0}",
                    table, rows));
            }
        }
        for (const std::string& sql : setup) {
            if (auto done = m_admin->run_statement(sql); !done) {
                m_error = done.error();
                return;
            }
        }
        auto counted = m_admin->run_statement("SELECT COUNT(*) FROM " + table);
        if (!counted || counted->rows.size() != 1) {
            m_error = counted ? "the table could not be counted" : counted.error();
            return;
        }
        m_rows = display_text(counted->rows.front().front());
    }

    ~HugeTable()
    {
        if (m_admin && !m_scratch.empty()) {
            const char* kind = m_engine == EngineKind::PostgreSQL ? "SCHEMA" : "DATABASE";
            const char* cascade = m_engine == EngineKind::PostgreSQL ? " CASCADE" : "";
            static_cast<void>(
                m_admin->run_statement(fmt::format("DROP {} IF EXISTS {}{}", kind, m_scratch, cascade)));
        }
    }

    HugeTable(const HugeTable&) = delete;
    HugeTable& operator=(const HugeTable&) = delete;

    const std::string& error() const { return m_error; }
    const ConnectionRecord& record() const { return m_record; }
    const std::string& select() const { return m_select; }
    const std::string& rows() const { return m_rows; }

private:
    EngineKind m_engine;
    ConnectionRecord m_record;
    std::unique_ptr<LiveConnection> m_admin;
    std::string m_scratch;
    std::string m_select;
    std::string m_rows;
    std::string m_error;
};

HugeTable& postgres_table()
{
    static HugeTable table(EngineKind::PostgreSQL, "PG");
    return table;
}

HugeTable& mysql_table()
{
    static HugeTable table(EngineKind::MySQL, "MYSQL");
    return table;
}

// Runs the SELECT on a connection of its own, as a query (`stoppable`) or drained to its end, and
// checks that the connection takes the next statement.
void first_page(benchmark::State& state, HugeTable& (*table)(), bool stoppable)
{
    HugeTable& huge = table();
    if (!huge.error().empty()) {
        state.SkipWithError(huge.error().c_str());
        return;
    }
    auto opened = open_connection(huge.record());
    if (!opened) {
        state.SkipWithError(opened.error().c_str());
        return;
    }
    LiveConnection& connection = **opened;
    double page_ms = 0;
    for (auto _ : state) {
        auto result = stoppable ? connection.run_read_statement(huge.select())
                                : connection.run_statement(huge.select());
        if (!result || result->rows.size() != MAX_RESULT_ROWS) {
            state.SkipWithError(result ? "the first page is not 1000 rows" : result.error().c_str());
            return;
        }
        page_ms = result->elapsed_ms;
        auto next = connection.run_statement("SELECT 1");
        if (!next) {
            state.SkipWithError(("the next statement failed: " + next.error()).c_str());
            return;
        }
    }
    state.counters["page_ms"] = page_ms;
    state.SetLabel(huge.rows() + " rows");
}

void register_engine(const std::string& name, HugeTable& (*table)())
{
    benchmark::RegisterBenchmark(("huge_table_first_page/" + name).c_str(),
        [table](benchmark::State& state) { first_page(state, table, true); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(5);
    benchmark::RegisterBenchmark(("huge_table_drained/" + name).c_str(),
        [table](benchmark::State& state) { first_page(state, table, false); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->Iterations(1);
}

} // namespace
} // namespace db_client

int main(int argc, char** argv)
{
    db_client::register_engine("postgres", db_client::postgres_table);
    db_client::register_engine("mariadb", db_client::mysql_table);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
