#pragma once

#include <string>
#include <utility>

#include <tl/expected.hpp>

namespace vorn_ui {

/// The outcome of toolkit work that can fail: a value, or a message for the user.
template <typename T>
using Expected = tl::expected<T, std::string>;

/// Builds the failure side of an Expected from a message.
inline tl::unexpected<std::string> failure(std::string message)
{
    return tl::unexpected<std::string>(std::move(message));
}

} // namespace vorn_ui
