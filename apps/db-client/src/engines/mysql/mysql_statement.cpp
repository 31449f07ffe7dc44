// The user's statements on MySQL. They go to the server as plain text queries and are streamed row by
// row (mysql_use_result), so every value arrives as a byte string; only the first result set is
// converted, and whatever the server still sends (the rest of a large result, the extra results of a
// CALL) is read and discarded before the connection is used again. An interrupted statement fails
// with the server's error, which may surface from mysql_real_query or only while its rows are
// fetched; an error at any step is the statement's outcome.
//
// Reading the rest of a huge result can take hours. For a query (run_read_statement) that runs
// outside a transaction, the rest gets DRAIN_PAST_LIMIT_MS once the result is full; then the same
// KILL QUERY as the user's cancel stops it (past_limit_stop.h) while this connection goes on reading,
// the stream ends with the interruption error, and the result keeps its rows. Any other statement, or
// one inside an open transaction, is read to its end as before.

#include <mysqld_error.h>

#include "base/utf8_text.h"
#include "engines/mysql/mysql_connection.h"
#include "engines/past_limit_stop.h"

namespace db_client::mysql_detail {

TextQuery::TextQuery(MYSQL* connection)
    : m_connection(connection)
{ }

Result<void> TextQuery::start(std::string_view sql)
{
    if (mysql_real_query(m_connection, sql.data(), sql.size()) != 0) {
        return fail(library_error(m_connection));
    }
    m_started = true;
    m_result.reset(mysql_use_result(m_connection));
    if (!m_result) {
        if (mysql_field_count(m_connection) != 0) {
            return fail(library_error(m_connection));
        }
        const my_ulonglong affected = mysql_affected_rows(m_connection);
        m_affected_rows = affected == static_cast<my_ulonglong>(-1) ? 0 : affected;
    }
    return {};
}

std::vector<std::string> TextQuery::column_names() const
{
    std::vector<std::string> names;
    if (!m_result) {
        return names;
    }
    const unsigned int count = mysql_num_fields(m_result.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(m_result.get());
    names.reserve(count);
    for (unsigned int i = 0; i < count; ++i) {
        names.push_back(lossy_utf8(std::string_view(fields[i].name, fields[i].name_length)));
    }
    return names;
}

// Fetches the next row of the first result set into row(). False at its end.
Result<bool> TextQuery::next_row()
{
    if (!m_result || m_first_result_read) {
        return false;
    }
    const MYSQL_ROW row = mysql_fetch_row(m_result.get());
    if (row == nullptr) {
        m_first_result_read = true;
        if (mysql_errno(m_connection) != 0) {
            return fail(library_error(m_connection));
        }
        return false;
    }
    const unsigned long* lengths = mysql_fetch_lengths(m_result.get());
    const unsigned int count = mysql_num_fields(m_result.get());
    m_row.clear();
    for (unsigned int i = 0; i < count; ++i) {
        if (row[i] == nullptr) {
            m_row.emplace_back(MysqlNull {});
        } else {
            m_row.emplace_back(std::string_view(row[i], lengths[i]));
        }
    }
    return true;
}

Result<void> TextQuery::finish()
{
    if (!m_started || m_finished) {
        return {};
    }
    m_finished = true;
    if (m_result) {
        if (!m_first_result_read) {
            while (mysql_fetch_row(m_result.get()) != nullptr) { }
            if (mysql_errno(m_connection) != 0) {
                return fail(library_error(m_connection));
            }
        }
        m_result.reset();
    }
    return discard_further_results(m_connection);
}

Result<void> TextQuery::discard_further_results(MYSQL* connection)
{
    while (mysql_more_results(connection)) {
        const int status = mysql_next_result(connection);
        if (status > 0) {
            return fail(library_error(connection));
        }
        if (status < 0) {
            break;
        }
        const ResultHandle extra(mysql_use_result(connection));
        if (extra) {
            while (mysql_fetch_row(extra.get()) != nullptr) { }
            if (mysql_errno(connection) != 0) {
                return fail(library_error(connection));
            }
        } else if (mysql_field_count(connection) != 0) {
            return fail(library_error(connection));
        }
    }
    return {};
}

Result<QueryResult> MysqlConnection::run_statement(std::string_view sql)
{
    return run(sql, false);
}

Result<QueryResult> MysqlConnection::run_read_statement(std::string_view sql)
{
    return run(sql, true);
}

Result<QueryResult> MysqlConnection::run(std::string_view sql, bool may_stop)
{
    const std::string_view statement = trim_statement(sql);
    if (statement.empty()) {
        return QueryResult {};
    }
    if (auto ready = prepare_library_for_this_thread(); !ready) {
        return pass_error(ready);
    }

    const Stopwatch stopwatch;
    // Decided before the statement starts, from the state the server reported with its last answer.
    const bool stoppable = may_stop && (m_connection->server_status & SERVER_STATUS_IN_TRANS) == 0;
    // Declared before the query, so that a query left early on an error finishes (reads its rest)
    // before a pending stop is settled.
    PastLimitStop stop = past_limit_stop(stoppable);
    TextQuery query(m_connection.get());
    if (auto started = query.start(statement); !started) {
        return pass_error(started);
    }
    if (!query.has_result_set()) {
        QueryResult result = affected_rows_result(query.affected_rows(), stopwatch);
        if (auto finished = query.finish(); !finished) {
            return pass_error(finished);
        }
        return result;
    }

    RowCollector rows(query.column_names());
    bool full = false;
    while (true) {
        auto fetched = query.next_row();
        if (!fetched) {
            return pass_error(fetched);
        }
        if (!*fetched) {
            break;
        }
        if (!rows.accepts_another_row()) {
            full = true;
            break;
        }
        Row row;
        row.reserve(query.row().size());
        for (const MysqlValue& value : query.row()) {
            row.push_back(mysql_value_cell(value));
        }
        if (!rows.add(std::move(row))) {
            full = true;
            break;
        }
    }
    QueryResult result = rows.finish(stopwatch);
    if (full) {
        stop.limit_reached();
    }
    // The rest of the result, and any further results, are read and discarded here; an error on
    // the way (a cancellation arriving late, a failing later statement of a CALL) is the outcome,
    // unless it is the interruption of the stop above, which only ended rows nobody will see.
    auto finished = query.finish();
    const unsigned int error_number = mysql_errno(m_connection.get());
    const bool stopped = stop.settle();
    if (!finished && !(stopped && error_number == ER_QUERY_INTERRUPTED)) {
        return pass_error(finished);
    }
    return result;
}

} // namespace db_client::mysql_detail
