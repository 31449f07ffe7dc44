#pragma once

// RAII owners for the handles of C libraries. A handle goes into its owner the moment it exists,
// before its status is checked, because several libraries hand out a handle even when opening fails:
//
//     std::unique_ptr<sqlite3, Free<sqlite3_close_v2>> db;
//     CHandle<PGresult, PQclear> result(PQexec(conn, sql));

#include <memory>

namespace db_client {

/// Deleter that releases a C handle with the library's own release function; whatever that function
/// returns is ignored.
template <auto ReleaseFn>
struct Free {
    template <typename T>
    void operator()(T* handle) const
    {
        static_cast<void>(ReleaseFn(handle));
    }
};

/// A uniquely owned C handle of type T, released with ReleaseFn.
template <typename T, auto ReleaseFn>
using CHandle = std::unique_ptr<T, Free<ReleaseFn>>;

} // namespace db_client
