// The user's statements on PostgreSQL. A statement is prepared (unnamed), described, and then either
// executed for its affected-row count or streamed row by row in binary format through libpq's
// single-row mode. Types without a conversion of their own are looked up (pg_types.cpp) between
// describing and executing, because the connection is busy while it streams.
//
// A stream that hits a result limit is drained: its remaining rows are read and thrown away. For a
// query (run_read_statement) that runs outside a transaction, draining is bounded: when the rest has
// not arrived within DRAIN_PAST_LIMIT_MS, the server's cancel request stops it (past_limit_stop.h),
// the stream ends with the cancellation error, and the result keeps its rows. A statement that may
// change data, or any statement inside the user's open transaction, is always drained: cancelling it
// would undo its changes or abort the transaction.

#include <exception>
#include <memory>

#include <fmt/format.h>

#include "base/utf8_text.h"
#include "engines/past_limit_stop.h"
#include "engines/postgres/pg_connection.h"
#include "engines/postgres/pg_engine.h"

namespace db_client::pg_detail {

namespace {

constexpr std::string_view PREPARE_FAILED_PREFIX = "Only one SQL statement at a time is supported: ";
constexpr std::string_view COPY_REFUSED
    = "COPY to or from the client is not supported here; use a server-side file or psql's \\copy";
constexpr std::string_view MISSING_COLUMN = "PostgreSQL returned a row with a missing column";
// The SQLSTATE of a statement ended by a cancel request (query_canceled).
constexpr std::string_view QUERY_CANCELED = "57014";

bool is_cancellation(const PGresult* result)
{
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    return state != nullptr && std::string_view(state) == QUERY_CANCELED;
}

} // namespace

Result<QueryResult> PgConnection::run_statement(std::string_view sql)
{
    try {
        return run(sql, PastLimit::Drain);
    } catch (const std::exception& error) {
        return fail(fmt::format("running the statement failed: {}", error.what()));
    }
}

Result<QueryResult> PgConnection::run_read_statement(std::string_view sql)
{
    try {
        return run(sql, PastLimit::StopOutsideTransaction);
    } catch (const std::exception& error) {
        return fail(fmt::format("running the statement failed: {}", error.what()));
    }
}

Result<QueryResult> PgConnection::run(std::string_view sql, PastLimit past_limit)
{
    const std::string_view trimmed = trim_statement(sql);
    if (trimmed.empty()) {
        return QueryResult {};
    }
    const Stopwatch stopwatch;
    const std::string text(trimmed);
    // Prepare and describe in one round trip.
    auto prepared = pipeline(2, [&] {
        return PQsendPrepare(conn(), "", text.c_str(), 0, nullptr) == 1
            && PQsendDescribePrepared(conn(), "") == 1;
    });
    if (!prepared) {
        return fail(fmt::format("{}{}", PREPARE_FAILED_PREFIX, prepared.error()));
    }
    if (PQresultStatus((*prepared)[0].get()) != PGRES_COMMAND_OK) {
        return fail(fmt::format("{}{}", PREPARE_FAILED_PREFIX, result_message((*prepared)[0].get(), conn())));
    }
    PgResultHandle description = std::move((*prepared)[1]);
    if (PQresultStatus(description.get()) != PGRES_COMMAND_OK) {
        return fail(result_message(description.get(), conn()));
    }
    const int column_count = PQnfields(description.get());
    if (column_count == 0) {
        return execute_without_rows(stopwatch);
    }

    std::vector<std::string> names;
    std::vector<std::uint32_t> type_oids;
    for (int column = 0; column < column_count; ++column) {
        names.push_back(lossy_utf8(PQfname(description.get(), column)));
        type_oids.push_back(PQftype(description.get(), column));
    }
    description.reset();
    auto types = resolve_types(type_oids);
    if (!types) {
        return pass_error(types);
    }
    // Decided before the statement starts: while it runs, libpq reports it as active either way.
    const bool stoppable
        = past_limit == PastLimit::StopOutsideTransaction && PQtransactionStatus(conn()) == PQTRANS_IDLE;
    return stream_rows(std::move(names), *types, stoppable, stopwatch);
}

Result<QueryResult> PgConnection::execute_without_rows(const Stopwatch& stopwatch)
{
    PgResultHandle result(PQexecPrepared(conn(), "", 0, nullptr, nullptr, nullptr, 0));
    const ExecStatusType status = PQresultStatus(result.get());
    if (is_copy_status(status)) {
        result.reset();
        end_copy(status);
        return fail(std::string(COPY_REFUSED));
    }
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY) {
        return fail(result_message(result.get(), conn()));
    }
    // The statement may have renamed or replaced types, or removed prepared statements
    // (DEALLOCATE, DISCARD).
    m_types.clear();
    const std::string_view command_tag = PQcmdStatus(result.get());
    if (command_tag.starts_with("DEALLOCATE") || command_tag.starts_with("DISCARD")) {
        m_prepared.clear();
    }
    const auto affected = parse_integer<std::uint64_t>(PQcmdTuples(result.get()));
    return affected_rows_result(affected.value_or(0), stopwatch);
}

void PgConnection::end_copy(ExecStatusType status)
{
    if (status == PGRES_COPY_IN || status == PGRES_COPY_BOTH) {
        static_cast<void>(PQputCopyEnd(conn(), "COPY from the client is not supported"));
    }
    if (status == PGRES_COPY_OUT || status == PGRES_COPY_BOTH) {
        char* buffer = nullptr;
        while (PQgetCopyData(conn(), &buffer, 0) > 0) {
            PQfreemem(buffer);
            buffer = nullptr;
        }
    }
    // A COPY inside COPY BOTH or a nested copy state: keep ending until libpq has no more results.
    while (PgResultHandle next {PQgetResult(conn())}) {
        const ExecStatusType next_status = PQresultStatus(next.get());
        if (is_copy_status(next_status)) {
            next.reset();
            end_copy(next_status);
            return;
        }
    }
}

PastLimitStop PgConnection::past_limit_stop(bool stoppable)
{
    if (!stoppable) {
        return PastLimitStop(PG_CANCEL_THREAD_NAME, nullptr);
    }
    // The token is taken here, on the worker thread, and owned by the delivery from then on.
    std::shared_ptr<PGcancel> token(PQgetCancel(conn()), PQfreeCancel);
    if (!token) {
        return PastLimitStop(PG_CANCEL_THREAD_NAME, nullptr);
    }
    return PastLimitStop(PG_CANCEL_THREAD_NAME, [token] {
        char error[256];
        // A request that fails leaves the statement running; its rest is then read to the end.
        static_cast<void>(PQcancel(token.get(), error, sizeof error));
    });
}

Result<QueryResult> PgConnection::stream_rows(std::vector<std::string> names,
    const std::vector<PgType>& types, bool stoppable, const Stopwatch& stopwatch)
{
    PastLimitStop stop = past_limit_stop(stoppable);
    if (PQsendQueryPrepared(conn(), "", 0, nullptr, nullptr, nullptr, 1) == 0) {
        return fail(connection_message(conn()));
    }
    // Without single-row mode the rows arrive in one result, which the loop below reads as well.
    static_cast<void>(PQsetSingleRowMode(conn()));

    const std::size_t column_count = names.size();
    RowCollector rows(std::move(names));
    std::optional<QueryResult> collected;
    std::optional<std::string> error;
    // Whether the error arrived after the result was complete and is a cancellation.
    bool cancelled_after_limit = false;
    // Every result is read, even after the collection stopped: the rest of the stream is drained (or
    // stopped, see above), and an error that arrives late still means the statement failed.
    while (PgResultHandle result {PQgetResult(conn())}) {
        const ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_SINGLE_TUPLE || status == PGRES_TUPLES_OK) {
            if (!collected && !error) {
                collect(result.get(), types, column_count, rows, collected, error, stopwatch);
                if (collected || error) {
                    // Nothing more of this stream will be shown.
                    stop.limit_reached();
                }
            }
            continue;
        }
        if (is_copy_status(status)) {
            result.reset();
            end_copy(status);
            error = error.value_or(std::string(COPY_REFUSED));
            break;
        }
        if (!error) {
            error = result_message(result.get(), conn());
            cancelled_after_limit = collected.has_value() && is_cancellation(result.get());
        }
    }
    // The stream has ended and libpq takes the next statement; a cancellation that was sent has landed.
    const bool stopped = stop.settle();
    if (error && !(stopped && cancelled_after_limit)) {
        return fail(std::move(*error));
    }
    if (collected) {
        return std::move(*collected);
    }
    return rows.finish(stopwatch);
}

void PgConnection::collect(const PGresult* result, const std::vector<PgType>& types, std::size_t column_count,
    RowCollector& rows, std::optional<QueryResult>& collected, std::optional<std::string>& error,
    const Stopwatch& stopwatch)
{
    const int row_count = PQntuples(result);
    if (row_count > 0 && static_cast<std::size_t>(PQnfields(result)) < column_count) {
        error = std::string(MISSING_COLUMN);
        return;
    }
    for (int row = 0; row < row_count; ++row) {
        if (!rows.accepts_another_row()) {
            collected = rows.finish(stopwatch);
            return;
        }
        Row cells;
        cells.reserve(column_count);
        for (std::size_t column = 0; column < column_count; ++column) {
            const int index = static_cast<int>(column);
            if (PQgetisnull(result, row, index)) {
                cells.push_back(Cell::null());
                continue;
            }
            const std::string_view value(
                PQgetvalue(result, row, index), static_cast<std::size_t>(PQgetlength(result, row, index)));
            auto cell = pg_binary_to_cell(types[column], value);
            if (!cell) {
                error = fmt::format("{} (column {})", cell.error(), lossy_utf8(PQfname(result, index)));
                return;
            }
            cells.push_back(std::move(*cell));
        }
        if (!rows.add(std::move(cells))) {
            collected = rows.finish(stopwatch);
            return;
        }
    }
}

} // namespace db_client::pg_detail
