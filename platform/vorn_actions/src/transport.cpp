/*
 * Carries an action by running its apply step within the same call, and counts successful and
 * failed applications.
 */
#include "vorn_actions/transport.h"

namespace vorn_actions {

tl::expected<void, ActionError> LocalTransport::carry(
    const ActionEnvelope& envelope, const ApplyStep& apply_here)
{
    // An empty step is refused without touching either counter.
    if (!apply_here) {
        return tl::unexpected(
            ActionError::transport(envelope.action.kind, "nothing to apply the action with"));
    }
    auto applied = apply_here();
    if (!applied) {
        ++m_failed;
        return tl::unexpected(ActionError::apply(envelope.action.kind, std::move(applied.error())));
    }
    ++m_delivered;
    return {};
}

} // namespace vorn_actions
