#pragma once

// What the server benchmarks share: an engine fetching 1000 rows x 10 columns next to the server's
// own command-line client doing the same fetch against the same server.
//
// The client is measured twice: one process running the query once (start-up, connect, fetch, exit),
// and one process running it `queries_per_process` times, from which the cost of one more query in an
// already connected client follows. The engine benchmarks report their time as a ratio to the
// matching client figure (counter "x_<client>": below 1 means faster than the client). All times are
// wall-clock: the client's work happens in another process.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engines/engine.h"
#include "base/result_type.h"

namespace db_client::bench {

inline constexpr int queries_per_process = 20;

/// The value of an environment variable, or none when it is unset or empty.
std::optional<std::string> env(const char* name);

/// The connection settings of a test server from the `DB_CLIENT_TEST_<server>_*` variables
/// (`server` is "PG" or "MYSQL"); an error naming the missing setup when host or port is unset.
Result<ConnectionRecord> test_server_record(EngineKind engine, const std::string& server);

/// Runs a program found on PATH, without a shell, its output thrown away. `environment_overrides`
/// ("NAME=value") replace the variables of the same name. False when it could not run or failed.
bool run_quietly(std::vector<std::string> arguments, const std::vector<std::string>& environment_overrides);

/// A server prepared for the comparison.
class ComparedServer {
public:
    virtual ~ComparedServer() = default;
    /// Why the server cannot be used; empty when it can.
    virtual const std::string& error() const = 0;
    virtual Result<std::unique_ptr<LiveConnection>> open() const = 0;
    /// The statement that fetches the 1000 rows.
    virtual const std::string& fetch_sql() const = 0;
    /// Runs the command-line client once with the fetch repeated `queries` times.
    virtual bool run_client(int queries) const = 0;
};

/// Registers the client and engine benchmarks over the server `server()` returns (created on first
/// use). `client` names the client in benchmark names and counters ("psql", "mariadb").
void register_comparison(ComparedServer& (*server)(), const std::string& client);

/// Registers a benchmark of loading the whole catalog over the same server.
void register_catalog_load(ComparedServer& (*server)());

} // namespace db_client::bench
