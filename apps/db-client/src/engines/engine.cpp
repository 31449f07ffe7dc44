/*
 * Turns a connection record into a live connection by choosing the opener. It narrows a detailed
 * open failure to its message for callers that only show it, meters the time left for one catalog
 * load's row counts, and builds dialect-quoted statements that page through a table.
 * connect_database is the one place that chooses the opener, and open_connection only wraps it
 * with message_only.
 */
#include "engines/engine.h"

#include <algorithm>

#include <fmt/format.h>

namespace db_client {

OpenOutcome connect_database(const ConnectionRecord& settings)
{
    if (settings.is_sample) {
        return open_sample_database();
    }
    switch (settings.engine) {
    case EngineKind::SQLite:
        return open_sqlite(settings);
    case EngineKind::MySQL:
        return connect_mysql(settings);
    case EngineKind::PostgreSQL:
        // PostgreSQL breaks out to the return below, which also serves any engine value outside
        // the named cases, so the function always returns an outcome.
        break;
    }
    return connect_postgres(settings);
}

Result<std::unique_ptr<LiveConnection>> open_connection(const ConnectionRecord& settings)
{
    return message_only(connect_database(settings));
}

Result<std::unique_ptr<LiveConnection>> message_only(OpenOutcome outcome)
{
    if (!outcome) {
        return fail(std::move(outcome.error().message));
    }
    return std::move(*outcome);
}

RowCountBudget::RowCountBudget()
    : m_start(std::chrono::steady_clock::now())
{ }

int RowCountBudget::next_timeout_ms() const
{
    // A count given less than this would only time out: the budget counts as spent.
    constexpr std::int64_t SHORTEST_COUNT_MS = 20;
    const auto spent
        = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start)
              .count();
    // With 2990 ms spent, 10 ms are left, which is below the 20 ms floor, so 0 is returned. With
    // 500 ms spent, the 2500 ms left are capped at 1000.
    const std::int64_t left = ROW_COUNTS_BUDGET_MS - spent;
    if (left < SHORTEST_COUNT_MS) {
        return 0;
    }
    return static_cast<int>(std::min<std::int64_t>(left, ROW_COUNT_TIMEOUT_MS));
}

std::string quote_identifier(EngineKind engine, std::string_view identifier)
{
    const char quote = engine == EngineKind::MySQL ? '`' : '"';
    std::string quoted;
    quoted.reserve(identifier.size() + 2);
    quoted.push_back(quote);
    // Only the dialect's own quote is doubled: for MySQL, a`b becomes `a``b`, while for the other
    // engines a back-quote passes through unchanged and only " is doubled.
    for (const char c : identifier) {
        if (c == quote) {
            quoted.push_back(quote);
        }
        quoted.push_back(c);
    }
    quoted.push_back(quote);
    return quoted;
}

std::string browse_statement(EngineKind engine, std::string_view schema, std::string_view table,
    std::uint64_t limit, std::uint64_t offset)
{
    return fmt::format("SELECT * FROM {}.{} LIMIT {} OFFSET {}", quote_identifier(engine, schema),
        quote_identifier(engine, table), limit, offset);
}

} // namespace db_client
