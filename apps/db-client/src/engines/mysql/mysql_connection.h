#pragma once

// The MySQL engine's live connection and the two ways it talks to the server, shared by the files of
// this folder and by nothing else: mysql_connect.cpp opens connections, mysql_statement.cpp streams
// plain text queries (the user's statements), mysql_types.cpp reads prepared statements' rows typed,
// mysql_catalog.cpp reads the catalog and mysql_cancel.cpp builds the cancel handle.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <mysql.h>
#include <tl/expected.hpp>

#include "base/c_handle.h"
#include "base/result_type.h"
#include "engines/engine.h"
#include "engines/mysql/mysql_engine.h"
#include "engines/mysql/mysql_values.h"
#include "engines/past_limit_stop.h"

namespace db_client::mysql_detail {

using MysqlHandle = CHandle<MYSQL, mysql_close>;
using ResultHandle = CHandle<MYSQL_RES, mysql_free_result>;
using StatementHandle = CHandle<MYSQL_STMT, mysql_stmt_close>;

// Loads MariaDB Connector/C (mariadb_entry.cpp) the first time it is called; every later call returns
// the first outcome.
Result<void> load_mariadb();

// Loads and initialises the library once per process (the first call is not thread-safe inside the
// library, so it runs under a static's guard) and the calling thread's state once per thread. Every
// thread that uses the library calls it first.
Result<void> prepare_library_for_this_thread();

// The library's message for a connection, or a generic one when it has none.
std::string library_error(MYSQL* connection);

// The library's message for a prepared statement, or a generic one when it has none.
std::string statement_error(MYSQL_STMT* statement);

// Opens a connection: TCP always with keepalives (KEEPALIVE_* in engine.h), a bounded connect time,
// TLS explicitly off rather than left to the library's default, utf8mb4 so that text arrives as
// UTF-8, several result sets allowed so that a CALL can answer, the client's own packet limit
// (MYSQL_MAX_ALLOWED_PACKET), and only the authentication plugins that never put the password on the wire in
// clear (MYSQL_ALLOWED_AUTH_PLUGINS): the link is unencrypted, so a server that asks for the clear
// text password (mysql_clear_password, the PAM dialog) is refused by the library instead. A failure
// carries the library's message and, for an access denial, whether a password was missing or wrong.
tl::expected<MysqlHandle, ConnectFailure> connect(const MysqlOptions& options);

// One plain text query, streamed. Construct, start() it, read its first result set with next_row(),
// then finish() it: finishing reads and discards whatever the server still sends, so the connection
// is ready for the next command. The destructor finishes a query that was left early.
class TextQuery {
public:
    explicit TextQuery(MYSQL* connection);

    ~TextQuery() { static_cast<void>(finish()); }

    TextQuery(const TextQuery&) = delete;

    TextQuery& operator=(const TextQuery&) = delete;

    Result<void> start(std::string_view sql);

    bool has_result_set() const { return m_result != nullptr; }

    std::uint64_t affected_rows() const { return m_affected_rows; }

    std::vector<std::string> column_names() const;

    // Fetches the next row of the first result set into row(). False at its end.
    Result<bool> next_row();

    // The values of the row last fetched; views into the library's buffer, valid until the next fetch.
    const std::vector<MysqlValue>& row() const { return m_row; }

    Result<void> finish();

private:
    static Result<void> discard_further_results(MYSQL* connection);

    MYSQL* m_connection;
    ResultHandle m_result;
    std::vector<MysqlValue> m_row;
    std::uint64_t m_affected_rows = 0;
    bool m_started = false;
    bool m_first_result_read = false;
    bool m_finished = false;
};

// A prepared statement run with one text parameter at a time, its rows read typed: integers, floats,
// dates and times bound natively, everything else as bytes that grow to the value's length.
class PreparedQuery {
public:
    explicit PreparedQuery(MYSQL* connection);

    PreparedQuery(const PreparedQuery&) = delete;

    PreparedQuery& operator=(const PreparedQuery&) = delete;

    Result<void> prepare(std::string_view sql);

    Result<void> execute(std::string_view parameter);

    // Fetches the next row into row(). False once every row has been read.
    Result<bool> next_row();

    const std::vector<MysqlValue>& row() const { return m_row; }

private:
    enum class Bound : std::uint8_t { Signed, Unsigned, Float, Double, DateTime, Time, Bytes };

    static constexpr unsigned long INITIAL_BYTES = 256;

    struct ColumnBuffer {
        Bound bound = Bound::Bytes;
        std::vector<char> bytes;
        std::int64_t signed_value = 0;
        std::uint64_t unsigned_value = 0;
        float float_value = 0;
        double double_value = 0;
        MYSQL_TIME time {};
        unsigned long length = 0;
        my_bool is_null = 0;
        my_bool error = 0;

        MysqlValue value() const
        {
            if (is_null != 0) {
                return MysqlNull {};
            }
            switch (bound) {
            case Bound::Signed:
                return signed_value;
            case Bound::Unsigned:
                return unsigned_value;
            case Bound::Float:
                return float_value;
            case Bound::Double:
                return double_value;
            case Bound::DateTime:
                return MysqlDateTime {time.year, time.month, time.day, time.hour, time.minute, time.second,
                    static_cast<std::uint32_t>(time.second_part)};
            case Bound::Time:
                return MysqlTime {time.neg != 0, time.day, time.hour, time.minute, time.second,
                    static_cast<std::uint32_t>(time.second_part)};
            case Bound::Bytes:
                break;
            }
            return std::string_view(bytes.data(), std::min<std::size_t>(length, bytes.size()));
        }
    };

    static void bind_column(const MYSQL_FIELD& field, ColumnBuffer& buffer, MYSQL_BIND& bind);

    // A byte value longer than its buffer: grow the buffer to the full length and read the value
    // again. The grown buffers are bound before the next fetch.
    Result<void> refetch_truncated_columns();

    MYSQL* m_connection;
    StatementHandle m_statement;
    std::vector<ColumnBuffer> m_buffers;
    std::vector<MYSQL_BIND> m_binds;
    std::vector<MysqlValue> m_row;
    std::string m_parameter;
    unsigned long m_parameter_length = 0;
    bool m_rebind = false;
};

// Turns on TCP keepalives with the engine's intervals on a connected socket.
Result<void> enable_keepalives(int socket);

// One open connection. It keeps its cancel target (the options it was opened with, in memory only,
// aimed at the address its socket is connected to) so that a cancellation can open a second
// connection to the same server.
class MysqlConnection final : public LiveConnection {
public:
    MysqlConnection(MysqlHandle connection, std::shared_ptr<const MysqlCancelTarget> cancel_target);

    EngineKind engine() const override { return EngineKind::MySQL; }

    Result<SchemaCatalog> load_catalog() override;

    Result<QueryResult> run_statement(std::string_view sql) override;

    Result<QueryResult> run_read_statement(std::string_view sql) override;

    std::shared_ptr<CancelHandle> cancel_handle() override;

    // The catalog read the way it was before it was batched, with three statements (and a count) per
    // table. Kept as the reference the batched catalog is compared with by the tests and the benchmark;
    // the application never calls it.
    Result<SchemaCatalog> load_catalog_per_table();

private:
    // Runs one statement; `may_stop` allows stopping its rest past the limits (mysql_statement.cpp).
    Result<QueryResult> run(std::string_view sql, bool may_stop);

    // The stop of a statement past its limits: KILL QUERY as the cancel handle sends it, or one that
    // never stops unless `stoppable`.
    PastLimitStop past_limit_stop(bool stoppable) const;

    MysqlHandle m_connection;
    std::shared_ptr<const MysqlCancelTarget> m_cancel_target;
};

} // namespace db_client::mysql_detail
