#pragma once

// The one result type of the whole tree: a value, or a message that says what went wrong in words a
// user can read. Code that branches on the kind of a failure uses a small enum as its error type
// instead (`tl::expected<T, Kind>`); everything else returns `vorn::Result<T>`.
//
// Passing an error up takes one line and no macro:
//
//     auto rows = fetch_rows(statement);
//     if (!rows) return vorn::pass_error(rows);

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace vorn {

/// A value of type T, or the message of what went wrong.
template <typename T>
using Result = tl::expected<T, std::string>;

/// The failure side of a Result, from a message.
inline tl::unexpected<std::string> fail(std::string message)
{
    return tl::unexpected<std::string>(std::move(message));
}

/// The failure side of a Result, from a failed Result of any value type: how an error is passed up.
/// The result must hold an error.
template <typename T>
tl::unexpected<std::string> pass_error(const Result<T>& failed)
{
    return tl::unexpected<std::string>(failed.error());
}

/// As above, moving the message out of a failed Result that is no longer needed.
template <typename T>
tl::unexpected<std::string> pass_error(Result<T>&& failed)
{
    return tl::unexpected<std::string>(std::move(failed).error());
}

} // namespace vorn
