#pragma once

// The result type of database-facing and document code is the tree's one result type (vorn_base),
// brought into this namespace so that application code writes `Result<T>`, `fail` and `pass_error`.

#include <vorn_base/result.h>

namespace db_client {

using vorn::fail;
using vorn::pass_error;
using vorn::Result;

} // namespace db_client
