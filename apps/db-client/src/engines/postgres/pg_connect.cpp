// Opening a PostgreSQL connection, and the plumbing every round trip on it uses: plain and named
// statements, pipelines and the messages of failures.

#include <algorithm>

#include <fmt/format.h>

#include "base/secret.h"
#include "base/utf8_text.h"
#include "engines/postgres/pg_connection.h"
#include "engines/postgres/pg_engine.h"

namespace db_client::pg_detail {

namespace {

// SQLSTATE of a prepared statement that does not exist.
constexpr std::string_view UNDEFINED_PREPARED_STATEMENT = "26000";

} // namespace

// libpq ends its messages with a newline; the user sees them without it.
std::string clean_message(const char* message)
{
    std::string_view text = message == nullptr ? std::string_view() : std::string_view(message);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return lossy_utf8(text);
}

std::string connection_message(PGconn* conn)
{
    std::string message = clean_message(PQerrorMessage(conn));
    return message.empty() ? std::string("PostgreSQL connection failed") : message;
}

// The error of a result, or of the connection when the result carries none (or is missing).
std::string result_message(const PGresult* result, PGconn* conn)
{
    if (result != nullptr) {
        std::string message = clean_message(PQresultErrorMessage(result));
        if (!message.empty()) {
            return message;
        }
    }
    return connection_message(conn);
}

bool is_copy_status(ExecStatusType status)
{
    return status == PGRES_COPY_OUT || status == PGRES_COPY_IN || status == PGRES_COPY_BOTH;
}

std::string field_text(const PGresult* result, int row, int column)
{
    return lossy_utf8(std::string_view(
        PQgetvalue(result, row, column), static_cast<std::size_t>(PQgetlength(result, row, column))));
}

Result<bool> parse_bool(std::string_view text)
{
    if (text == "t") {
        return true;
    }
    if (text == "f") {
        return false;
    }
    return fail(fmt::format("unexpected PostgreSQL boolean text \"{}\"", text));
}

PgConnection::PgConnection(PgConnHandle conn)
    : m_conn(std::move(conn))
{ }

Result<PgResultHandle> PgConnection::query(const char* sql, const std::vector<const char*>& params)
{
    PgResultHandle result(PQexecParams(conn(), sql, static_cast<int>(params.size()), nullptr,
        params.empty() ? nullptr : params.data(), nullptr, nullptr, 0));
    if (PQresultStatus(result.get()) != PGRES_TUPLES_OK) {
        return fail(result_message(result.get(), conn()));
    }
    return result;
}

Result<void> PgConnection::command(const std::string& sql)
{
    PgResultHandle result(PQexec(conn(), sql.c_str()));
    if (PQresultStatus(result.get()) != PGRES_COMMAND_OK) {
        return fail(result_message(result.get(), conn()));
    }
    return {};
}

Result<void> PgConnection::ensure_prepared(const NamedStatement& statement)
{
    if (m_prepared.contains(statement.name)) {
        return {};
    }
    PgResultHandle prepared(PQprepare(conn(), statement.name, statement.sql, 0, nullptr));
    if (PQresultStatus(prepared.get()) != PGRES_COMMAND_OK) {
        return fail(result_message(prepared.get(), conn()));
    }
    m_prepared.insert(statement.name);
    return {};
}

bool PgConnection::is_undefined_statement(const PGresult* result)
{
    const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
    return state != nullptr && std::string_view(state) == UNDEFINED_PREPARED_STATEMENT;
}

Result<PgResultHandle> PgConnection::execute_named(
    const NamedStatement& statement, const std::vector<const char*>& params)
{
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (auto ready = ensure_prepared(statement); !ready) {
            return pass_error(ready);
        }
        PgResultHandle result(PQexecPrepared(conn(), statement.name, static_cast<int>(params.size()),
            params.empty() ? nullptr : params.data(), nullptr, nullptr, 0));
        if (PQresultStatus(result.get()) == PGRES_TUPLES_OK) {
            return result;
        }
        // Gone although this connection prepared it: prepare it again, once.
        if (!is_undefined_statement(result.get())) {
            return fail(result_message(result.get(), conn()));
        }
        m_prepared.erase(statement.name);
    }
    return fail(fmt::format("the statement {} could not be prepared", statement.name));
}

} // namespace db_client::pg_detail

namespace db_client {

using pg_detail::connection_message;
using pg_detail::PgConnection;
using pg_detail::PgConnHandle;

std::vector<PgConnectParameter> pg_connect_parameters(const ConnectionRecord& settings)
{
    std::vector<PgConnectParameter> parameters;
    // Room for every pair at once, and the password copied straight into its place: no reallocation
    // or temporary leaves a stray copy of it behind.
    parameters.reserve(13);
    parameters.push_back({"host", settings.host.empty() ? "localhost" : settings.host});
    parameters.push_back({"port", fmt::format("{}", settings.port == 0 ? 5432 : settings.port)});
    if (!settings.user.empty()) {
        parameters.push_back({"user", settings.user});
    }
    if (!settings.password.empty()) {
        parameters.push_back({"password", {}});
        parameters.back().value = settings.password;
    }
    if (!settings.database.empty()) {
        parameters.push_back({"dbname", settings.database});
    }
    parameters.push_back({"connect_timeout", "10"});
    parameters.push_back({"application_name", PG_APPLICATION_NAME});
    parameters.push_back({"client_encoding", "UTF8"});
    parameters.push_back({"sslmode", "disable"});
    parameters.push_back({"keepalives", "1"});
    parameters.push_back({"keepalives_idle", fmt::format("{}", KEEPALIVE_IDLE_SECONDS)});
    parameters.push_back({"keepalives_interval", fmt::format("{}", KEEPALIVE_INTERVAL_SECONDS)});
    parameters.push_back({"keepalives_count", fmt::format("{}", KEEPALIVE_PROBES)});
    return parameters;
}

ConnectFailureReason pg_connect_failure_reason(bool needs_password, bool used_password)
{
    if (needs_password) {
        return ConnectFailureReason::PasswordNeeded;
    }
    if (used_password) {
        return ConnectFailureReason::PasswordRefused;
    }
    return ConnectFailureReason::Other;
}

OpenOutcome connect_postgres(const ConnectionRecord& settings)
{
    if (auto loaded = pg_detail::load_libpq(); !loaded) {
        return tl::unexpected(ConnectFailure(std::move(loaded.error())));
    }
    try {
        std::vector<PgConnectParameter> parameters = pg_connect_parameters(settings);
        // The copies of the password made for libpq are wiped as soon as the connect returns, however
        // it ends. libpq keeps its own copy for as long as the connection is open (and clears it when
        // the connection is finished); nothing in this program holds one meanwhile.
        struct WipeParameters {
            std::vector<PgConnectParameter>& parameters;
            ~WipeParameters()
            {
                for (PgConnectParameter& parameter : parameters) {
                    if (parameter.keyword == "password") {
                        wipe_text(parameter.value);
                    }
                }
            }
        } const wipe {parameters};
        std::vector<const char*> keywords;
        std::vector<const char*> values;
        for (const PgConnectParameter& parameter : parameters) {
            keywords.push_back(parameter.keyword.c_str());
            values.push_back(parameter.value.c_str());
        }
        keywords.push_back(nullptr);
        values.push_back(nullptr);
        // The link has no TLS, and libpq 15 offers no way to refuse an authentication method that
        // sends the password in clear (the require_auth setting arrived with libpq 16): a server set
        // up for "password" authentication receives it as typed. The usual methods (scram-sha-256,
        // md5) never put it on the wire.
        // expand_dbname 0: the database name is a name, never a connection string.
        PgConnHandle conn(PQconnectdbParams(keywords.data(), values.data(), 0));
        if (!conn) {
            return tl::unexpected(ConnectFailure("out of memory opening a PostgreSQL connection"));
        }
        if (PQstatus(conn.get()) != CONNECTION_OK) {
            return tl::unexpected(ConnectFailure(connection_message(conn.get()),
                pg_connect_failure_reason(
                    PQconnectionNeedsPassword(conn.get()) == 1, PQconnectionUsedPassword(conn.get()) == 1)));
        }
        // Server notices (RAISE NOTICE, "drop cascades to ...") have no place in the interface; libpq
        // would otherwise print them on the process's standard error.
        PQsetNoticeProcessor(
            conn.get(), [](void*, const char*) {}, nullptr);
        return std::make_unique<PgConnection>(std::move(conn));
    } catch (const std::exception& error) {
        return tl::unexpected(
            ConnectFailure(fmt::format("opening the PostgreSQL connection failed: {}", error.what())));
    }
}

Result<std::unique_ptr<LiveConnection>> open_postgres(const ConnectionRecord& settings)
{
    return message_only(connect_postgres(settings));
}

} // namespace db_client
