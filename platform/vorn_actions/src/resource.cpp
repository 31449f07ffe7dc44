/*
 * Finds an action spec by id within a resource, and checks that an encoded action has the expected
 * kind and a JSON object payload.
 */
#include "vorn_actions/resource.h"

#include <algorithm>
#include <utility>

#include <nlohmann/json.hpp>

namespace vorn_actions {

const ActionSpec* ActionResource::find_action(std::string_view action_id) const
{
    // Linear search that returns the first spec whose id matches, or nullptr when none does.
    const auto found = std::find_if(
        actions.begin(), actions.end(), [&](const ActionSpec& spec) { return spec.id() == action_id; });
    return found == actions.end() ? nullptr : &*found;
}

namespace resource {

InvocationResult enforce_operation_type(EncodedAction action, std::string_view operation_type)
{
    if (action.kind != operation_type) {
        return tl::unexpected(ActionError::type_mismatch(action.kind, std::string(operation_type)));
    }
    // Parsing with exceptions off marks bad input as discarded, and an empty payload fails this
    // way. The kind is checked first, so a wrong kind is reported as a mismatch whatever the
    // payload.
    const auto parsed = nlohmann::json::parse(action.payload, nullptr, false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return tl::unexpected(ActionError::decode(action.kind, "the payload is not a JSON object"));
    }
    return action;
}

} // namespace resource

} // namespace vorn_actions
