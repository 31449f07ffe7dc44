#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vorn_actions/action_spec.h"

namespace vorn_actions {

/// Something a user or an automation can act on: an id unique within its provider, a kind
/// ("database.table"), a title, an optional subtitle, and its action specs in display order.
struct ActionResource {
    std::string id;
    std::string kind;
    std::string title;
    std::optional<std::string> subtitle;
    std::vector<ActionSpec> actions;

    /// The action spec with this id, or null.
    const ActionSpec* find_action(std::string_view action_id) const;
};

namespace resource {

/// The type check a spec applies to what it yields: the action must be of `operation_type` and its
/// payload must be a JSON object. Returns the action unchanged, or a `TypeMismatch` error naming both
/// kinds, or a `Decode` error when the payload is not a JSON object.
InvocationResult enforce_operation_type(EncodedAction action, std::string_view operation_type);

} // namespace resource

} // namespace vorn_actions
