#pragma once

#include <string>

#include <tl/expected.hpp>

namespace db_client {

/// The outcome of database-facing work: a value, or the message the user sees.
template <typename T>
using Result = tl::expected<T, std::string>;

/// Builds the failure side of a Result from a message.
inline tl::unexpected<std::string> fail(std::string message)
{
    return tl::unexpected<std::string>(std::move(message));
}

} // namespace db_client
