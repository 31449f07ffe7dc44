// The libpq functions the PostgreSQL engine calls, under their own names and signatures, each
// forwarding to the library that load_libpq loads at the first connection: a start that opens no server
// never maps libpq and what it links (TLS, Kerberos, LDAP, SASL). The library is not linked, so these
// are the only definitions the linker sees; they are hidden, so they never stand in for the library's
// own functions inside the library.

#include <array>
#include <cstddef>

#include <libpq-fe.h>

#include <vorn_base/lazy_library.h>
#include "engines/postgres/pg_connection.h"

// Every function: its return type, name, parameters and the arguments it passes on.
#define DBC_LIBPQ_FUNCTIONS(X)                                                                              \
    X(int, PQcancel, (PGcancel * cancel, char* errbuf, int errbufsize), (cancel, errbuf, errbufsize))      \
    X(void, PQclear, (PGresult * res), (res))                                                              \
    X(char*, PQcmdStatus, (PGresult * res), (res))                                                         \
    X(char*, PQcmdTuples, (PGresult * res), (res))                                                         \
    X(PGconn*, PQconnectdbParams, (const char* const* keywords, const char* const* values, int expand),    \
        (keywords, values, expand))                                                                        \
    X(int, PQconnectionNeedsPassword, (const PGconn* conn), (conn))                                        \
    X(int, PQconnectionUsedPassword, (const PGconn* conn), (conn))                                         \
    X(int, PQenterPipelineMode, (PGconn * conn), (conn))                                                   \
    X(char*, PQerrorMessage, (const PGconn* conn), (conn))                                                 \
    X(PGresult*, PQexec, (PGconn * conn, const char* query), (conn, query))                                \
    X(PGresult*, PQexecParams,                                                                             \
        (PGconn * conn, const char* command, int count, const Oid* types, const char* const* values,       \
            const int* lengths, const int* formats, int result_format),                                    \
        (conn, command, count, types, values, lengths, formats, result_format))                            \
    X(PGresult*, PQexecPrepared,                                                                           \
        (PGconn * conn, const char* name, int count, const char* const* values, const int* lengths,        \
            const int* formats, int result_format),                                                        \
        (conn, name, count, values, lengths, formats, result_format))                                      \
    X(int, PQexitPipelineMode, (PGconn * conn), (conn))                                                    \
    X(void, PQfinish, (PGconn * conn), (conn))                                                             \
    X(char*, PQfname, (const PGresult* res, int field), (res, field))                                      \
    X(void, PQfreeCancel, (PGcancel * cancel), (cancel))                                                   \
    X(void, PQfreemem, (void* ptr), (ptr))                                                                 \
    X(Oid, PQftype, (const PGresult* res, int field), (res, field))                                        \
    X(PGcancel*, PQgetCancel, (PGconn * conn), (conn))                                                     \
    X(int, PQgetCopyData, (PGconn * conn, char** buffer, int async), (conn, buffer, async))                \
    X(PGresult*, PQgetResult, (PGconn * conn), (conn))                                                     \
    X(int, PQgetisnull, (const PGresult* res, int row, int field), (res, row, field))                      \
    X(int, PQgetlength, (const PGresult* res, int row, int field), (res, row, field))                      \
    X(char*, PQgetvalue, (const PGresult* res, int row, int field), (res, row, field))                     \
    X(int, PQnfields, (const PGresult* res), (res))                                                        \
    X(int, PQntuples, (const PGresult* res), (res))                                                        \
    X(int, PQpipelineSync, (PGconn * conn), (conn))                                                        \
    X(PGresult*, PQprepare,                                                                                \
        (PGconn * conn, const char* name, const char* query, int count, const Oid* types),                 \
        (conn, name, query, count, types))                                                                 \
    X(int, PQputCopyEnd, (PGconn * conn, const char* message), (conn, message))                            \
    X(char*, PQresultErrorField, (const PGresult* res, int code), (res, code))                             \
    X(char*, PQresultErrorMessage, (const PGresult* res), (res))                                           \
    X(ExecStatusType, PQresultStatus, (const PGresult* res), (res))                                        \
    X(int, PQsendDescribePrepared, (PGconn * conn, const char* name), (conn, name))                        \
    X(int, PQsendPrepare, (PGconn * conn, const char* name, const char* query, int count, const Oid* types), \
        (conn, name, query, count, types))                                                                 \
    X(int, PQsendQueryParams,                                                                              \
        (PGconn * conn, const char* command, int count, const Oid* types, const char* const* values,       \
            const int* lengths, const int* formats, int result_format),                                    \
        (conn, command, count, types, values, lengths, formats, result_format))                            \
    X(int, PQsendQueryPrepared,                                                                            \
        (PGconn * conn, const char* name, int count, const char* const* values, const int* lengths,        \
            const int* formats, int result_format),                                                        \
        (conn, name, count, values, lengths, formats, result_format))                                      \
    X(PQnoticeProcessor, PQsetNoticeProcessor, (PGconn * conn, PQnoticeProcessor proc, void* arg),         \
        (conn, proc, arg))                                                                                 \
    X(int, PQsetSingleRowMode, (PGconn * conn), (conn))                                                    \
    X(ConnStatusType, PQstatus, (const PGconn* conn), (conn))                                              \
    X(PGTransactionStatusType, PQtransactionStatus, (const PGconn* conn), (conn))

namespace {

// The function list is expanded three times with a different X each time. Here each entry becomes
// an enumerator in list order, and lazy_function_count, placed after them, counts them and sizes
// the symbol table.
enum LazyFunction : std::size_t { DBC_LIBPQ_FUNCTIONS(VORN_LAZY_INDEX) lazy_function_count };

// Expanded from the same list in the same order, so a function's enumerator is also the index of
// its name here. An entry added to the list gets its enumerator and its name together.
constexpr std::array<const char*, lazy_function_count> SYMBOLS {DBC_LIBPQ_FUNCTIONS(VORN_LAZY_SYMBOL)};

// The object is built on the first call; a function-local static is initialized exactly once, even
// when several threads call at the same time. Its arguments are the file to open, a name for the
// library in words, and the symbol names to look up.
vorn::LazyLibrary& libpq_library()
{
    // Never destroyed: a worker thread may still be in the library while the process exits.
    static vorn::LazyLibrary* const library
        = new vorn::LazyLibrary("libpq.so.5", "PostgreSQL client library", SYMBOLS);
    // Every caller gets this one object: load_libpq directly, and each forwarder through
    // VORN_LAZY_LIBRARY.
    return *library;
}

} // namespace

// Opens the library by its soname with the symbol names listed above; the engine calls it before
// using any libpq function.
vorn::Result<void> db_client::pg_detail::load_libpq()
{
    // The load's Result is returned as is, so its error reaches the caller.
    return libpq_library().load();
}

// The forwarding expansion names the library it calls through this macro, so it is defined just
// before that expansion.
#define VORN_LAZY_LIBRARY libpq_library()
extern "C" {
// C linkage gives these definitions the unmangled names declared in libpq-fe.h, so the engine's
// calls bind to the forwarders. Each forwarder takes its parameters exactly as listed and passes
// the argument list on in that order. Each entry's signature must match the header's declaration,
// or the definition conflicts with it.
DBC_LIBPQ_FUNCTIONS(VORN_LAZY_FORWARD)
}
