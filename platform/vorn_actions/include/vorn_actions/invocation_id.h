#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace vorn_actions {

/// Identifies one invocation of an action spec from the moment the host queues it until its outcome.
using InvocationId = std::array<std::uint8_t, 16>;

/// A fresh random invocation id (never all zero bytes).
InvocationId new_invocation_id();

/// The 32-digit lower-case hexadecimal form, for logs and the automation protocol.
std::string invocation_id_hex(const InvocationId& id);

} // namespace vorn_actions
