// The MariaDB Connector/C functions the MySQL engine calls, under their own names and signatures, each
// forwarding to the library that load_mariadb loads at the first connection: a start that opens no
// server never maps it and what it links. The library is not linked, so these are the only definitions
// the linker sees; they are hidden, so they never stand in for the library's own functions inside the
// library.

#include <array>
#include <cstddef>

#include <mysql.h>

#include <vorn_base/lazy_library.h>
#include "engines/mysql/mysql_connection.h"

// Every function: its return type, name, parameters and the arguments it passes on.
#define DBC_MARIADB_FUNCTIONS(X)                                                                            \
    X(my_bool, mariadb_get_info, (MYSQL * mysql, enum mariadb_value value, void* arg), (mysql, value, arg)) \
    X(my_ulonglong, mysql_affected_rows, (MYSQL * mysql), (mysql))                                         \
    X(void, mysql_close, (MYSQL * mysql), (mysql))                                                         \
    X(unsigned int, mysql_errno, (MYSQL * mysql), (mysql))                                                 \
    X(const char*, mysql_error, (MYSQL * mysql), (mysql))                                                  \
    X(MYSQL_FIELD*, mysql_fetch_fields, (MYSQL_RES * res), (res))                                          \
    X(unsigned long*, mysql_fetch_lengths, (MYSQL_RES * res), (res))                                       \
    X(MYSQL_ROW, mysql_fetch_row, (MYSQL_RES * res), (res))                                                \
    X(unsigned int, mysql_field_count, (MYSQL * mysql), (mysql))                                           \
    X(void, mysql_free_result, (MYSQL_RES * res), (res))                                                   \
    X(char*, mysql_get_server_info, (MYSQL * mysql), (mysql))                                              \
    X(my_socket, mysql_get_socket, (MYSQL * mysql), (mysql))                                               \
    X(MYSQL*, mysql_init, (MYSQL * mysql), (mysql))                                                        \
    X(my_bool, mysql_more_results, (MYSQL * mysql), (mysql))                                               \
    X(int, mysql_next_result, (MYSQL * mysql), (mysql))                                                    \
    X(unsigned int, mysql_num_fields, (MYSQL_RES * res), (res))                                            \
    X(int, mysql_options, (MYSQL * mysql, enum mysql_option option, const void* arg), (mysql, option, arg)) \
    X(MYSQL*, mysql_real_connect,                                                                          \
        (MYSQL * mysql, const char* host, const char* user, const char* password, const char* db,         \
            unsigned int port, const char* unix_socket, unsigned long flags),                              \
        (mysql, host, user, password, db, port, unix_socket, flags))                                       \
    X(int, mysql_real_query, (MYSQL * mysql, const char* query, unsigned long length),                     \
        (mysql, query, length))                                                                            \
    X(int, mysql_server_init, (int argc, char** argv, char** groups), (argc, argv, groups))                \
    X(my_bool, mysql_stmt_bind_param, (MYSQL_STMT * stmt, MYSQL_BIND* bind), (stmt, bind))                 \
    X(my_bool, mysql_stmt_bind_result, (MYSQL_STMT * stmt, MYSQL_BIND* bind), (stmt, bind))                \
    X(my_bool, mysql_stmt_close, (MYSQL_STMT * stmt), (stmt))                                              \
    X(unsigned int, mysql_stmt_errno, (MYSQL_STMT * stmt), (stmt))                                         \
    X(const char*, mysql_stmt_error, (MYSQL_STMT * stmt), (stmt))                                          \
    X(int, mysql_stmt_execute, (MYSQL_STMT * stmt), (stmt))                                                \
    X(int, mysql_stmt_fetch, (MYSQL_STMT * stmt), (stmt))                                                  \
    X(int, mysql_stmt_fetch_column,                                                                        \
        (MYSQL_STMT * stmt, MYSQL_BIND* bind, unsigned int column, unsigned long offset),                  \
        (stmt, bind, column, offset))                                                                      \
    X(my_bool, mysql_stmt_free_result, (MYSQL_STMT * stmt), (stmt))                                        \
    X(MYSQL_STMT*, mysql_stmt_init, (MYSQL * mysql), (mysql))                                              \
    X(unsigned long, mysql_stmt_param_count, (MYSQL_STMT * stmt), (stmt))                                  \
    X(int, mysql_stmt_prepare, (MYSQL_STMT * stmt, const char* query, unsigned long length),               \
        (stmt, query, length))                                                                             \
    X(MYSQL_RES*, mysql_stmt_result_metadata, (MYSQL_STMT * stmt), (stmt))                                 \
    X(void, mysql_thread_end, (void), ())                                                                  \
    X(my_bool, mysql_thread_init, (void), ())                                                              \
    X(MYSQL_RES*, mysql_use_result, (MYSQL * mysql), (mysql))

namespace {

// The enumerators come from the function list through VORN_LAZY_INDEX, and lazy_function_count,
// placed after them, sizes SYMBOLS. The indices and the symbol names therefore come from one list,
// and adding or removing a function changes both together.
enum LazyFunction : std::size_t { DBC_MARIADB_FUNCTIONS(VORN_LAZY_INDEX) lazy_function_count };

// The names looked up in the loaded library are generated from the same list through
// VORN_LAZY_SYMBOL. The array has static storage duration, so the name strings it points to stay
// valid for the whole process.
constexpr std::array<const char*, lazy_function_count> SYMBOLS {
    DBC_MARIADB_FUNCTIONS(VORN_LAZY_SYMBOL)};

// The function-local static is initialised on the first call, and the language makes that
// initialisation thread-safe. Whichever thread arrives first, there is one library object, shared
// by load_mariadb and every forwarder.
vorn::LazyLibrary& mariadb_library()
{
    // Never destroyed: a worker thread may still be in the library while the process exits.
    static vorn::LazyLibrary* const library
        = new vorn::LazyLibrary("libmariadb.so.3", "MySQL client library", SYMBOLS);
    return *library;
}

} // namespace

// Returns the outcome of load() on the shared library object, so a caller can turn a missing or
// unusable libmariadb.so.3 into an error before any forwarded function is called.
vorn::Result<void> db_client::mysql_detail::load_mariadb()
{
    return mariadb_library().load();
}

// Defined right before the forwarding expansion and naming the accessor above, so the forwarders
// generated below are given this file's library object.
#define VORN_LAZY_LIBRARY mariadb_library()
extern "C" {
// The extern "C" linkage gives the generated definitions the unmangled C names and signatures of
// the library's functions, so the MySQL engine's calls under those names resolve to these
// forwarders.
DBC_MARIADB_FUNCTIONS(VORN_LAZY_FORWARD)
}
