#pragma once

// RAII owners for the handles of C libraries, with the platform's one deleter. A handle goes into its owner
// the moment it exists, before its status is checked, because several libraries hand out a handle even
// when opening fails:
//
//     std::unique_ptr<sqlite3, Free<sqlite3_close_v2>> db;
//     CHandle<PGresult, PQclear> result(PQexec(conn, sql));

#include <memory>

#include <vorn_base/c_handle.h>

namespace db_client {

using vorn::Free;

/// A uniquely owned C handle of type T, released with ReleaseFn.
template <typename T, auto ReleaseFn>
using CHandle = std::unique_ptr<T, Free<ReleaseFn>>;

} // namespace db_client
