// Prepared statements whose rows are read typed: integers, floats, dates and times bound natively,
// everything else as bytes that grow to the value's length. Their values go through the same value
// table as text results (mysql_values.h).

#include <algorithm>

#include "engines/mysql/mysql_connection.h"

namespace db_client::mysql_detail {

// Only stores the connection; prepare() must run before execute() or next_row() use the statement.
PreparedQuery::PreparedQuery(MYSQL* connection)
    : m_connection(connection)
{ }

// Builds a fresh statement for sql and binds one typed buffer per result column, so the rows of
// every later execute() land in m_buffers.
Result<void> PreparedQuery::prepare(std::string_view sql)
{
    // Replaces any earlier statement; when none can be allocated, the error comes from the
    // connection because there is no statement to ask.
    m_statement.reset(mysql_stmt_init(m_connection));
    if (!m_statement) {
        return fail(library_error(m_connection));
    }
    if (mysql_stmt_prepare(m_statement.get(), sql.data(), sql.size()) != 0) {
        return fail(statement_error(m_statement.get()));
    }
    // execute() binds exactly one string parameter, so a statement taking any other number of
    // parameters is refused here.
    if (mysql_stmt_param_count(m_statement.get()) != 1) {
        return fail("A catalog statement must take exactly one parameter");
    }
    // A statement that produces no result set has no metadata and is rejected: there would be no
    // columns to bind.
    const ResultHandle metadata(mysql_stmt_result_metadata(m_statement.get()));
    if (!metadata) {
        return fail(statement_error(m_statement.get()));
    }

    const unsigned int count = mysql_num_fields(metadata.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(metadata.get());
    // Sized once: the binds point into these buffers.
    m_buffers = std::vector<ColumnBuffer>(count);
    m_binds = std::vector<MYSQL_BIND>(count);
    for (unsigned int i = 0; i < count; ++i) {
        bind_column(fields[i], m_buffers[i], m_binds[i]);
    }
    if (mysql_stmt_bind_result(m_statement.get(), m_binds.data()) != 0) {
        return fail(statement_error(m_statement.get()));
    }
    return {};
}

Result<void> PreparedQuery::execute(std::string_view parameter)
{
    // Discards what remains of the previous execution's result so the statement can run again.
    mysql_stmt_free_result(m_statement.get());
    // Copied into members because the bind points at these bytes and this length, which must stay
    // put while the statement runs.
    m_parameter.assign(parameter);
    m_parameter_length = m_parameter.size();
    MYSQL_BIND bind {};
    bind.buffer_type = MYSQL_TYPE_STRING;
    bind.buffer = m_parameter.data();
    bind.buffer_length = m_parameter_length;
    bind.length = &m_parameter_length;
    if (mysql_stmt_bind_param(m_statement.get(), &bind) != 0 || mysql_stmt_execute(m_statement.get()) != 0) {
        return fail(statement_error(m_statement.get()));
    }
    return {};
}

// Fetches the next row into row(). False once every row has been read.
Result<bool> PreparedQuery::next_row()
{
    // Grown byte buffers take effect only once the result binding is renewed, and that must happen
    // before the next fetch reads into them.
    if (m_rebind) {
        if (mysql_stmt_bind_result(m_statement.get(), m_binds.data()) != 0) {
            return fail(statement_error(m_statement.get()));
        }
        m_rebind = false;
    }
    const int status = mysql_stmt_fetch(m_statement.get());
    if (status == MYSQL_NO_DATA) {
        return false;
    }
    // A byte column was longer than its buffer: the row is completed column by column before it is
    // exposed.
    if (status == MYSQL_DATA_TRUNCATED) {
        if (auto refetched = refetch_truncated_columns(); !refetched) {
            return pass_error(refetched);
        }
    } else if (status != 0) {
        return fail(statement_error(m_statement.get()));
    }
    m_row.clear();
    for (const ColumnBuffer& buffer : m_buffers) {
        m_row.push_back(buffer.value());
    }
    return true;
}

void PreparedQuery::bind_column(const MYSQL_FIELD& field, ColumnBuffer& buffer, MYSQL_BIND& bind)
{
    bind = MYSQL_BIND {};
    // Length, NULL and truncation flags land in the column's own buffer, where
    // refetch_truncated_columns reads them.
    bind.length = &buffer.length;
    bind.is_null = &buffer.is_null;
    bind.error = &buffer.error;
    switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
    case MYSQL_TYPE_YEAR:
        // Every integer width, YEAR included, is widened to 64 bits; the unsigned flag selects an
        // unsigned field so a BIGINT UNSIGNED above the signed range is not read as negative.
        bind.buffer_type = MYSQL_TYPE_LONGLONG;
        if ((field.flags & UNSIGNED_FLAG) != 0) {
            buffer.bound = Bound::Unsigned;
            bind.buffer = &buffer.unsigned_value;
            bind.is_unsigned = 1;
        } else {
            buffer.bound = Bound::Signed;
            bind.buffer = &buffer.signed_value;
        }
        return;
    case MYSQL_TYPE_FLOAT:
        buffer.bound = Bound::Float;
        bind.buffer_type = MYSQL_TYPE_FLOAT;
        bind.buffer = &buffer.float_value;
        return;
    case MYSQL_TYPE_DOUBLE:
        buffer.bound = Bound::Double;
        bind.buffer_type = MYSQL_TYPE_DOUBLE;
        bind.buffer = &buffer.double_value;
        return;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
        buffer.bound = Bound::DateTime;
        // Dates, datetimes and timestamps all arrive as one MYSQL_TIME; only Bound tells them
        // apart from TIME, which uses the same field.
        bind.buffer_type = MYSQL_TYPE_DATETIME;
        bind.buffer = &buffer.time;
        bind.buffer_length = sizeof(MYSQL_TIME);
        return;
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2:
        buffer.bound = Bound::Time;
        bind.buffer_type = MYSQL_TYPE_TIME;
        bind.buffer = &buffer.time;
        bind.buffer_length = sizeof(MYSQL_TIME);
        return;
    default:
        break;
    }
    // Text, decimals, binary strings, BIT, JSON, ENUM, SET, geometry: the value's own bytes.
    buffer.bound = Bound::Bytes;
    // A value longer than INITIAL_BYTES is reported truncated, and its buffer is grown in
    // refetch_truncated_columns.
    buffer.bytes.resize(INITIAL_BYTES);
    bind.buffer_type = MYSQL_TYPE_STRING;
    bind.buffer = buffer.bytes.data();
    bind.buffer_length = INITIAL_BYTES;
}

// A byte value longer than its buffer: grow the buffer to the full length and read the value
// again. The grown buffers are bound before the next fetch.
Result<void> PreparedQuery::refetch_truncated_columns()
{
    for (std::size_t i = 0; i < m_buffers.size(); ++i) {
        ColumnBuffer& buffer = m_buffers[i];
        // Only columns the fetch flagged as truncated need work; a NULL has nothing to read.
        if (buffer.error == 0 || buffer.is_null != 0) {
            continue;
        }
        // Only byte columns can grow; a truncated number or time, or a reported length that
        // already fits, cannot be repaired.
        if (buffer.bound != Bound::Bytes || buffer.length <= buffer.bytes.size()) {
            return fail("A catalog value does not fit its type");
        }
        // For a 5000-byte value the buffer becomes 5000 bytes, and the whole value is read again
        // from offset 0.
        buffer.bytes.resize(buffer.length);
        m_binds[i].buffer = buffer.bytes.data();
        m_binds[i].buffer_length = buffer.length;
        if (mysql_stmt_fetch_column(m_statement.get(), &m_binds[i], static_cast<unsigned int>(i), 0) != 0) {
            return fail(statement_error(m_statement.get()));
        }
        // Makes next_row renew the result binding so the grown buffer is used from the next fetch
        // on.
        m_rebind = true;
    }
    return {};
}

} // namespace db_client::mysql_detail
